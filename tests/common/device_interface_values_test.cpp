// The camera's device-interface and USB hardware key values: the transform chain and its type, the
// colour-description override across the interface, category and hardware keys, the first-run
// marker, the MJPEG translation subtype, the platform-effects probe, and bounded reads of paths and
// values that are too long or malformed.
#include <gtest/gtest.h>

#include <ks.h>
#include <ksmedia.h>

#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "common/DeviceInterfaceValues.h"
#include "plat/cm.h"
#include "plat/registry.h"

namespace {

// Drives the functions that read and change a camera's registry values, against an in-memory
// registry and a made-up device tree. MakeCamera registers a camera whose paths, instance id and
// hardware key share the same parts, so that the tested code can derive one from another. A test
// seeds values, calls a function with the interface path and reads the resulting state back. The
// helpers that take a key also close it, so a new key is opened for each access. Tables that need
// empty keys start each row with Fresh.
constexpr wchar_t kCategoryTail[] = L"{E5323777-F976-4F5B-9B55-B94699C46E44}";
// Stands for the module's own transform wherever a test passes the id itself instead of relying on
// the default argument.
constexpr wchar_t kOwn[] = L"{11111111-2222-3333-4444-555555555555}";
constexpr wchar_t kPlat[] = L"{3D096DDE-8971-4AD5-98F9-C74F56492630}";
constexpr wchar_t kOther[] = L"{ABCDEF01-2345-6789-ABCD-EF0123456789}";
// It has to differ from kColorInfoOverrideBt709, or StateOf could not tell an untouched value from
// a changed one.
constexpr DWORD kOld = 0x11;  // an override value the pipeline did not get from us

// One camera interface: its devnode, its three category interfaces and its USB hardware key.
struct Camera {
    std::wstring instance;     // USB\VID_1234&PID_5678&MI_0n\<serial>
    std::wstring path;         // the video-camera interface (upper case)
    std::wstring capturePath;  // derived path 2
    std::wstring videoPath;    // derived path 3
    std::wstring hardwareKey;  // below HKEY_LOCAL_MACHINE
};

// With mi "00" and serial "6&1A2B3C4D&0&0000", the instance is
// USB\VID_1234&PID_5678&MI_00\6&1A2B3C4D&0&0000, and the paths carry the same parts joined by '#'.
// Another reference replaces GLOBAL in the video-camera path only.
Camera MakeCamera(const std::wstring& mi, const std::wstring& serial, const std::wstring& reference = L"GLOBAL") {
    const std::wstring vidPid = L"VID_1234&PID_5678&MI_" + mi;
    const std::wstring base = L"\\\\?\\USB#" + vidPid + L"#" + serial + L"#";
    // The initialisers follow the order of the fields in Camera. They are all strings, so a
    // swapped pair would still compile.
    Camera c{L"USB\\" + vidPid + L"\\" + serial,
             base + kCategoryTail + L"\\" + reference,
             base + L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\GLOBAL",
             base + L"{6994ad05-93ef-11d0-a3cc-00a0c9223196}\\GLOBAL",
             L"SYSTEM\\CurrentControlSet\\Enum\\USB\\" + vidPid + L"\\" + serial + L"\\Device Parameters"};
    // The devnode comes first because the three interfaces below are attached to it by its
    // instance id.
    EXPECT_NE(plat::cm::AddDevNode(c.instance), 0u);
    EXPECT_TRUE(plat::cm::AddDeviceInterface(c.path, KSCATEGORY_VIDEO_CAMERA, c.instance));
    EXPECT_TRUE(plat::cm::AddDeviceInterface(c.capturePath, KSCATEGORY_CAPTURE, c.instance));
    EXPECT_TRUE(plat::cm::AddDeviceInterface(c.videoPath, KSCATEGORY_VIDEO, c.instance));
    // The hardware key is only created here and closed again. OpenHardware opens it later without
    // creating it.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.hardwareKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    return c;
}

// The caller owns the returned key and normally hands it straight to a helper that closes it. On
// failure the test is marked as failed and the key stays null.
HKEY OpenInterface(const std::wstring& path) {
    HKEY key = nullptr;
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(path.c_str(), KEY_ALL_ACCESS, RegDisposition_OpenExisting, &key, 0),
              CR_SUCCESS);
    return key;
}
HKEY OpenHardware(const Camera& c) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, c.hardwareKey.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    return key;
}

// Takes over the key and closes it, so a call can open it in the argument list. The key must not
// be used afterwards.
void SetRaw(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t size) {
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), DWORD(size)), ERROR_SUCCESS);
    RegCloseKey(key);
}
void SetDword(HKEY key, const wchar_t* name, DWORD value) { SetRaw(key, name, REG_DWORD, &value, sizeof(value)); }
// A stored DWORD, or nullopt when absent.
std::optional<DWORD> GetDword(HKEY key, const wchar_t* name) {
    // The size starts at four bytes. A longer value makes the query fail and is reported like an
    // absent one.
    DWORD value = 0, type = 0, size = sizeof(value);
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    EXPECT_EQ(type, REG_DWORD);
    return value;
}
// Asks for the size only, so a value of whatever type and length counts as present.
bool HasValue(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    const bool present = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

// Ends each entry with a zero and the list with one more. Two braced ids of 38 characters make 39
// + 39 + 1 = 79 characters, and an empty list is a single zero.
std::vector<wchar_t> MultiSz(const std::vector<std::wstring>& entries) {
    std::vector<wchar_t> data;
    for (const auto& e : entries) {
        data.insert(data.end(), e.begin(), e.end());
        data.push_back(L'\0');
    }
    data.push_back(L'\0');
    return data;
}

class DeviceInterfaceValuesTest : public ::testing::Test {
protected:
    // An empty registry and device tree for the next row of a table.
    static void Fresh() {
        // Denials are lifted first, so that none is in force while the store and the tree are
        // replaced.
        plat::registry::ClearDenials();
        plat::registry::UseMemoryStore();
        plat::cm::Reset();
    }

    // Declared before the tree, so the store is built first and destroyed last.
    plat::registry::ScopedMemoryStore m_store;
    plat::cm::ScopedDeviceTree m_tree;
};

// ---- transform chain ------------------------------------------------------------------------------

TEST_F(DeviceInterfaceValuesTest, ChainTypeAndPresenceFollowTheFirstThreeEntries) {
    // The rows show two separate answers. Presence asks whether the platform id stands anywhere in
    // the chain. The type needs exactly one own id within the first three places: with it, a
    // platform id in first place gives 1, one in second place gives 2, and ids in first and third
    // place give 3.
    struct Case {
        std::vector<std::wstring> chain;
        BOOL present;
        DWORD type;
    } cases[] = {
        {{kPlat, kOwn}, TRUE, 1},
        {{kOwn, kPlat}, TRUE, 2},
        {{kOther, kPlat, kOwn}, TRUE, 2},
        {{kPlat, kOwn, kPlat}, TRUE, 3},
        {{kOwn}, FALSE, 0},
        {{kPlat}, TRUE, 0},                         // present without the own transform
        {{kOwn, kOther, kOther, kPlat}, TRUE, 0},   // fourth place: present, not counted
        {{kPlat, kOwn, kOwn}, TRUE, 0},             // own transform twice
        {{kPlat, kPlat, kPlat, kOwn}, TRUE, 0},
        {{L"{3d096dde-8971-4ad5-98f9-c74f56492630}", kOwn}, FALSE, 0},  // exact comparison
        {{}, FALSE, 0},
    };
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    for (const Case& c : cases) {
        const auto data = MultiSz(c.chain);
        SetRaw(OpenInterface(cam.path), L"CameraDeviceMftClsidChain", REG_MULTI_SZ, data.data(),
               data.size() * sizeof(wchar_t));
        // 99 is not a valid result, so the rows that expect 0 prove that the type was written.
        DWORD type = 99;
        EXPECT_EQ(CheckPlatformDMFTExist(cam.path.c_str(), &type, kOwn), c.present) << c.chain.size();
        EXPECT_EQ(type, c.type) << c.chain.size();
    }
}

TEST_F(DeviceInterfaceValuesTest, OwnClassIdIsTheTransformsBracedUpperCaseId) {
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    const OwnClsidText own = GetOwnDmftClsidString();
    // The comparison with chain entries is exact, so the braces and the upper case are part of the
    // contract.
    EXPECT_EQ(std::wstring(own.text), L"{9DF42396-2789-44F7-803B-10299788AF04}");
    const auto data = MultiSz({kPlat, own.text});
    SetRaw(OpenInterface(cam.path), L"CameraDeviceMftClsidChain", REG_MULTI_SZ, data.data(),
           data.size() * sizeof(wchar_t));
    DWORD type = 3;
    // Leaves out the third argument, so the default own id must match the one placed in the chain.
    // The type then changes from 3 to 1.
    EXPECT_TRUE(CheckPlatformDMFTExist(cam.path.c_str(), &type));
    EXPECT_EQ(type, 1u);
}

// An unreadable chain leaves the chain type as it was; a readable but odd one is read within its
// bytes (run under ASan).
TEST_F(DeviceInterfaceValuesTest, UnreadableOrMalformedChainsStayInsideTheirBuffer) {
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    // This value has to survive the next five refused calls and is checked once after them.
    DWORD type = 3;
    EXPECT_FALSE(CheckPlatformDMFTExist(cam.path.c_str(), &type, kOwn));  // absent
    EXPECT_FALSE(CheckPlatformDMFTExist(L"\\\\?\\USB#NOT#REGISTERED#X", &type, kOwn));
    // The text is a valid id, but the value type is REG_SZ, so it is not taken as a chain.
    const std::wstring asSz = kPlat;
    SetRaw(OpenInterface(cam.path), L"CameraDeviceMftClsidChain", REG_SZ, asSz.c_str(),
           (asSz.size() + 1) * sizeof(wchar_t));
    EXPECT_FALSE(CheckPlatformDMFTExist(cam.path.c_str(), &type, kOwn));
    // 600 characters are more than the 512 that are read, so the chain counts as unreadable and
    // not as cut off.
    const std::vector<wchar_t> tooLong(600, L'A');
    SetRaw(OpenInterface(cam.path), L"CameraDeviceMftClsidChain", REG_MULTI_SZ, tooLong.data(),
           tooLong.size() * sizeof(wchar_t));
    EXPECT_FALSE(CheckPlatformDMFTExist(cam.path.c_str(), &type, kOwn));
    EXPECT_EQ(type, 3u);

    // Exactly the read size, no terminator anywhere.
    const std::vector<wchar_t> full(512, L'A');
    SetRaw(OpenInterface(cam.path), L"CameraDeviceMftClsidChain", REG_MULTI_SZ, full.data(),
           full.size() * sizeof(wchar_t));
    EXPECT_FALSE(CheckPlatformDMFTExist(cam.path.c_str(), &type, kOwn));
    // Unlike the refusals above, this chain was read. It holds no known id, so the type is set to
    // 0.
    EXPECT_EQ(type, 0u);
    // Two ids, the last one ended by the end of the data only.
    std::vector<wchar_t> open = MultiSz({kOwn, kPlat});
    // Removes the two closing zeros. The remaining 77 characters end with the closing brace of the
    // platform id.
    open.resize(open.size() - 2);
    SetRaw(OpenInterface(cam.path), L"CameraDeviceMftClsidChain", REG_MULTI_SZ, open.data(),
           open.size() * sizeof(wchar_t));
    EXPECT_TRUE(CheckPlatformDMFTExist(cam.path.c_str(), &type, kOwn));
    EXPECT_EQ(type, 2u);
    // A cut last character is dropped: the platform id is one character short.
    std::vector<BYTE> cut(open.size() * sizeof(wchar_t) - 1);
    // One byte less than 77 characters leaves 76 whole ones, so the platform id loses its brace
    // and no longer matches.
    std::memcpy(cut.data(), open.data(), cut.size());
    SetRaw(OpenInterface(cam.path), L"CameraDeviceMftClsidChain", REG_MULTI_SZ, cut.data(), cut.size());
    EXPECT_FALSE(CheckPlatformDMFTExist(cam.path.c_str(), &type, kOwn));
    EXPECT_EQ(type, 0u);
}

// ---- colour description -----------------------------------------------------------------------

enum class V { Absent, Old, Bt709 };  // state of an override value

// Closes the key in both branches, in the second through SetDword. Absent does not delete
// anything, so the key must not hold the value already.
void Seed(HKEY key, const wchar_t* name, V v) {
    if (v == V::Absent)
        RegCloseKey(key);
    else
        SetDword(key, name, v == V::Old ? kOld : kColorInfoOverrideBt709);
}
// Any number other than the BT.709 one is reported as Old, so the result tells changed from
// unchanged but not which number is stored.
V StateOf(HKEY key, const wchar_t* name) {
    const auto value = GetDword(key, name);
    if (!value) return V::Absent;
    return *value == kColorInfoOverrideBt709 ? V::Bt709 : V::Old;
}

// Setting writes the interface key even when it had no value, while the other three are changed
// only where a value exists. Removal depends on the interface key: without a value there, the call
// returns FALSE and stops.
TEST_F(DeviceInterfaceValuesTest, ColorOverrideForcesTheInterfaceKeyAndChangesOnlyExistingOthers) {
    struct Case {
        const wchar_t* mi;
        BOOL remove;
        V before[4];  // interface key, capture and video interface keys, hardware key
        BOOL result;
        V after[4];
    } cases[] = {
        {L"00", FALSE, {V::Absent, V::Absent, V::Absent, V::Absent}, TRUE, {V::Bt709, V::Absent, V::Absent, V::Absent}},
        {L"00", FALSE, {V::Old, V::Old, V::Old, V::Old}, TRUE, {V::Bt709, V::Bt709, V::Bt709, V::Bt709}},
        {L"00", FALSE, {V::Absent, V::Old, V::Absent, V::Old}, TRUE, {V::Bt709, V::Bt709, V::Absent, V::Bt709}},
        {L"00", TRUE, {V::Old, V::Old, V::Old, V::Old}, TRUE, {V::Absent, V::Absent, V::Absent, V::Absent}},
        {L"00", TRUE, {V::Bt709, V::Absent, V::Old, V::Absent}, TRUE, {V::Absent, V::Absent, V::Absent, V::Absent}},
        // Nothing to remove in the interface key: nothing else is touched.
        {L"00", TRUE, {V::Absent, V::Old, V::Old, V::Old}, FALSE, {V::Absent, V::Old, V::Old, V::Old}},
        // Interface 2 never touches the hardware key.
        {L"02", FALSE, {V::Old, V::Old, V::Old, V::Old}, TRUE, {V::Bt709, V::Bt709, V::Bt709, V::Old}},
        {L"02", TRUE, {V::Old, V::Old, V::Old, V::Old}, TRUE, {V::Absent, V::Absent, V::Absent, V::Old}},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Seed cannot remove what an earlier row wrote, so each row begins with an empty registry
        // and tree.
        Fresh();
        // The second digit of the interface number ends the serial too: "02" gives ...0002.
        const std::wstring serial = std::wstring(L"6&1A2B3C4D&0&000") + c.mi[1];
        const Camera cam = MakeCamera(c.mi, serial);
        Seed(OpenInterface(cam.path), L"FSColorInfoOverride", c.before[0]);
        Seed(OpenInterface(cam.capturePath), L"FSColorInfoOverride", c.before[1]);
        Seed(OpenInterface(cam.videoPath), L"FSColorInfoOverride", c.before[2]);
        Seed(OpenHardware(cam), L"UVC-FSColorInfoOverride", c.before[3]);

        EXPECT_EQ(ChangeColorInfoOverride(cam.path.c_str(), c.remove), c.result) << "row " << row;
        EXPECT_EQ(StateOf(OpenInterface(cam.path), L"FSColorInfoOverride"), c.after[0]) << "row " << row;
        EXPECT_EQ(StateOf(OpenInterface(cam.capturePath), L"FSColorInfoOverride"), c.after[1]) << "row " << row;
        EXPECT_EQ(StateOf(OpenInterface(cam.videoPath), L"FSColorInfoOverride"), c.after[2]) << "row " << row;
        EXPECT_EQ(StateOf(OpenHardware(cam), L"UVC-FSColorInfoOverride"), c.after[3]) << "row " << row;
        ++row;
    }
}

// The first derived path replaces the interface's reference too, so it can be another key.
TEST_F(DeviceInterfaceValuesTest, ColorOverrideReachesTheGlobalVideoCameraInterface) {
    // This camera's own path ends in SVC, so its key differs from that of the GLOBAL path built
    // below.
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000", L"SVC");
    // Cuts the three letters of SVC and puts GLOBAL in their place.
    const std::wstring global = cam.path.substr(0, cam.path.size() - 3) + L"GLOBAL";
    ASSERT_TRUE(plat::cm::AddDeviceInterface(global, KSCATEGORY_VIDEO_CAMERA, cam.instance));
    // The value must exist beforehand, because derived keys are changed only where they already
    // have one.
    SetDword(OpenInterface(global), L"FSColorInfoOverride", kOld);
    EXPECT_TRUE(ChangeColorInfoOverride(cam.path.c_str(), FALSE));
    EXPECT_EQ(StateOf(OpenInterface(global), L"FSColorInfoOverride"), V::Bt709);
}

TEST_F(DeviceInterfaceValuesTest, RefusedKeysEndOnlyTheirOwnStep) {
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    SetDword(OpenHardware(cam), L"UVC-FSColorInfoOverride", kOld);
    SetDword(OpenInterface(cam.capturePath), L"FSColorInfoOverride", kOld);

    // Refuses the whole USB branch, and with it the hardware key. The next denial blocks only the
    // opening of the capture interface key.
    plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\USB", plat::registry::kDenyAll);
    plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, plat::cm::DeviceInterfaceKeyPath(cam.capturePath),
                               plat::registry::kDenyOpen);
    // Still TRUE, because the result follows the interface key and not the two refused ones.
    EXPECT_TRUE(ChangeColorInfoOverride(cam.path.c_str(), FALSE));
    // Lifted before the checks, since StateOf has to open the same keys.
    plat::registry::ClearDenials();
    EXPECT_EQ(StateOf(OpenInterface(cam.path), L"FSColorInfoOverride"), V::Bt709);
    EXPECT_EQ(StateOf(OpenInterface(cam.capturePath), L"FSColorInfoOverride"), V::Old);
    EXPECT_EQ(StateOf(OpenHardware(cam), L"UVC-FSColorInfoOverride"), V::Old);

    // The interface key itself refused: nothing is done.
    plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, plat::cm::DeviceInterfaceKeyPath(cam.path),
                               plat::registry::kDenyOpen);
    EXPECT_FALSE(ChangeColorInfoOverride(cam.path.c_str(), TRUE));
    plat::registry::ClearDenials();
    EXPECT_EQ(StateOf(OpenInterface(cam.path), L"FSColorInfoOverride"), V::Bt709);
}

TEST_F(DeviceInterfaceValuesTest, InitialisationChoosesTheColourAndMjpegActions) {
    // Taken from the module's own table, so the rows keep using a listed device when that table
    // changes.
    const USHORT kListedVid = kMjpgTranslationModules[0].vid, kListedPid = kMjpgTranslationModules[0].pid;
    // The two rows with the listed device differ only in the build, 26051 against 26052, and so
    // pin the limit between two plans. The infrared row has the build and chain type that
    // ApplyColorInfoPlan is later given without infrared, where the override is set.
    struct Case {
        BOOL ir;
        DWORD build;
        USHORT vid, pid;
        DWORD chain;
        ColorInfoPlan plan;
    } cases[] = {
        {TRUE, 26100, 0x1234, 0x5678, 1, {false, TRUE, false}},
        {FALSE, 22631, 0x1234, 0x5678, 1, {false, TRUE, false}},
        {FALSE, 26051, kListedVid, kListedPid, 1, {false, TRUE, true}},
        {FALSE, 26052, kListedVid, kListedPid, 1, {true, TRUE, false}},
        {FALSE, 26100, 0x1234, 0x5678, 0, {true, TRUE, false}},
        {FALSE, 26100, 0x1234, 0x5678, 2, {true, TRUE, false}},
        {FALSE, 26052, 0x1234, 0x5678, 1, {false, FALSE, false}},
        {FALSE, 26100, 0x1234, 0x5678, 3, {false, FALSE, false}},  // also the value of an unread chain
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseColorInfoPlan(c.ir, c.build, c.vid, c.pid, c.chain), c.plan) << c.build << " " << c.chain;
    for (const UsbModuleId& m : kMjpgTranslationModules) EXPECT_TRUE(IsMjpgTranslationModule(m.vid, m.pid));

    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    const std::wstring subtype = L"{47504A4D-0000-0010-8000-00AA00389B71}";
    SetRaw(OpenInterface(cam.path), L"MJPGTranslationSubType", REG_SZ, subtype.c_str(),
           (subtype.size() + 1) * sizeof(wchar_t));
    // Chain type 1 on this build sets the override and keeps the subtype. The second call changes
    // only the chain type to 0, which removes both.
    ApplyColorInfoPlan(cam.path.c_str(), FALSE, 26100, 0x1234, 0x5678, 1);
    EXPECT_EQ(StateOf(OpenInterface(cam.path), L"FSColorInfoOverride"), V::Bt709);
    EXPECT_TRUE(HasValue(OpenInterface(cam.path), L"MJPGTranslationSubType"));
    ApplyColorInfoPlan(cam.path.c_str(), FALSE, 26100, 0x1234, 0x5678, 0);
    EXPECT_EQ(StateOf(OpenInterface(cam.path), L"FSColorInfoOverride"), V::Absent);
    EXPECT_FALSE(HasValue(OpenInterface(cam.path), L"MJPGTranslationSubType"));
}

// ---- first run and MJPEG translation ------------------------------------------------------------

// A first run lasts until its marker is written: the check writes nothing, the marker ends it.
TEST_F(DeviceInterfaceValuesTest, FirstRunLastsUntilItsMarkerIsWritten) {
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    EXPECT_TRUE(CheckResetBasicSettings(cam.path.c_str()));
    // Asked a second time to show that the check itself does not end the first run.
    EXPECT_TRUE(CheckResetBasicSettings(cam.path.c_str()));
    EXPECT_FALSE(HasValue(OpenInterface(cam.path), L"ResetBasicSettings"));
    EXPECT_TRUE(MarkBasicSettingsReset(cam.path.c_str()));
    EXPECT_FALSE(CheckResetBasicSettings(cam.path.c_str()));
    EXPECT_EQ(GetDword(OpenInterface(cam.path), L"ResetBasicSettings"), std::optional<DWORD>(1));

    // Absent interface, refused read or open: never a first run; a refused write leaves no marker.
    EXPECT_FALSE(CheckResetBasicSettings(L"\\\\?\\USB#VID_1234&PID_9999&MI_00#1&2&0&0000#{X}\\GLOBAL"));
    EXPECT_FALSE(MarkBasicSettingsReset(L"\\\\?\\USB#VID_1234&PID_9999&MI_00#1&2&0&0000#{X}\\GLOBAL"));
    const Camera other = MakeCamera(L"02", L"6&1A2B3C4D&0&0002");
    // A value that cannot be read is not taken for a missing one. Otherwise a refused read would
    // look like a first run.
    for (unsigned deny : {plat::registry::kDenyRead, plat::registry::kDenyOpen}) {
        plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, plat::cm::DeviceInterfaceKeyPath(other.path), deny);
        EXPECT_FALSE(CheckResetBasicSettings(other.path.c_str())) << deny;
        plat::registry::ClearDenials();
    }
    plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, plat::cm::DeviceInterfaceKeyPath(other.path),
                               plat::registry::kDenyWrite);
    EXPECT_FALSE(MarkBasicSettingsReset(other.path.c_str()));
    plat::registry::ClearDenials();
    EXPECT_FALSE(HasValue(OpenInterface(other.path), L"ResetBasicSettings"));
    // The refused write left no marker, so the first run goes on and a later attempt can still
    // complete it.
    EXPECT_TRUE(CheckResetBasicSettings(other.path.c_str()));
}

TEST_F(DeviceInterfaceValuesTest, MjpegTranslationSubtypeIsDeletedWhateverItsLength) {
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    // FALSE means that there was nothing to delete. The last call of this test returns it again
    // once the value is gone.
    EXPECT_FALSE(DeleteMJPGTranslationSubType(cam.path.c_str()));
    const std::wstring longText(3000, L'M');  // far beyond a 1024-byte read
    SetRaw(OpenInterface(cam.path), L"MJPGTranslationSubType", REG_SZ, longText.c_str(),
           (longText.size() + 1) * sizeof(wchar_t));
    EXPECT_TRUE(DeleteMJPGTranslationSubType(cam.path.c_str()));
    EXPECT_FALSE(HasValue(OpenInterface(cam.path), L"MJPGTranslationSubType"));
    EXPECT_FALSE(DeleteMJPGTranslationSubType(cam.path.c_str()));
}

// ---- platform effects ----------------------------------------------------------------------------

TEST_F(DeviceInterfaceValuesTest, EffectsNeedThePackagePropertyAndTheEnableValue) {
    // TRUE needs both a one-byte property that is set and a DWORD that is exactly 1. A 2 is
    // refused, and so are eight bytes that begin with 1.
    struct Case {
        std::vector<BYTE> property;  // empty: no property
        std::vector<BYTE> enable;    // empty: no value; 4 bytes are a REG_DWORD
        BOOL result;
    } cases[] = {
        {{0xFF}, {1, 0, 0, 0}, TRUE},
        {{0x00}, {1, 0, 0, 0}, FALSE},  // package not installed, effects enabled
        {{0xFF}, {}, FALSE},
        {{0xFF}, {2, 0, 0, 0}, FALSE},
        {{0xFF}, {1, 0, 0, 0, 0, 0, 0, 0}, FALSE},  // longer than a DWORD: not read
        {{}, {1, 0, 0, 0}, FALSE},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {1, 0, 0, 0}, FALSE},  // not a one-byte property
    };
    int row = 0;
    for (const Case& c : cases) {
        Fresh();
        const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
        if (!c.property.empty()) {
            ASSERT_TRUE(plat::cm::SetDeviceInterfaceProperty(cam.path, DEVPKEY_QsEffectsPackageInstalled,
                                                             DEVPROP_TYPE_BOOLEAN, c.property.data(),
                                                             ULONG(c.property.size())));
        }
        if (!c.enable.empty())
            SetRaw(OpenInterface(cam.path), L"FSMEnableMSEffects", c.enable.size() == 4 ? REG_DWORD : REG_BINARY,
                   c.enable.data(), c.enable.size());
        wchar_t id[MAX_PATH] = {};
        EXPECT_EQ(InitMePSupport(cam.path.c_str(), id, ARRAYSIZE(id)), c.result) << "row " << row;
        // The instance id is filled in for each row, including those that return FALSE.
        EXPECT_EQ(std::wstring(id), cam.instance) << "row " << row;
        ++row;
    }
}

TEST_F(DeviceInterfaceValuesTest, DeviceInstanceIdComesFromTheUsbPath) {
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    // A lower-case path must give the same upper-case id.
    std::wstring lower = cam.path;
    for (auto& ch : lower) ch = wchar_t(towlower(wint_t(ch)));
    wchar_t id[MAX_PATH];
    // Filled without a terminator, so a correct string afterwards proves that the call wrote its
    // own.
    wmemset(id, L'#', ARRAYSIZE(id));
    EXPECT_FALSE(InitMePSupport(lower.c_str(), id, ARRAYSIZE(id)));  // no property: FALSE, id kept
    EXPECT_EQ(std::wstring(id), L"USB\\VID_1234&PID_5678&MI_00\\6&1A2B3C4D&0&0000");

    // Unknown devnode: the id is still left for the notifications.
    wmemset(id, L'#', ARRAYSIZE(id));
    EXPECT_FALSE(InitMePSupport(L"\\\\?\\USB#VID_AAAA&PID_BBBB&MI_00#9&9&0&0000#{X}\\GLOBAL", id, ARRAYSIZE(id)));
    EXPECT_EQ(std::wstring(id), L"USB\\VID_AAAA&PID_BBBB&MI_00\\9&9&0&0000");

    // Not USB, too few separators, or an id that does not fit: the buffer is untouched.
    const wchar_t* refused[] = {
        L"\\\\?\\PCI#VEN_1234&DEV_5678#3&0&0#{X}\\GLOBAL",
        L"\\\\?\\USB#VID_1234&PID_5678&MI_00#6&1A2B3C4D&0&0000",
    };
    for (const wchar_t* path : refused) {
        wchar_t untouched[8];
        wmemset(untouched, L'#', ARRAYSIZE(untouched));
        EXPECT_FALSE(InitMePSupport(path, untouched, ARRAYSIZE(untouched)));
        // The length is given explicitly because an untouched buffer has no terminator to stop at.
        EXPECT_EQ(std::wstring(untouched, ARRAYSIZE(untouched)), std::wstring(8, L'#'));
    }
    // The id has 45 characters and a terminator, far more than eight. It must be refused as a
    // whole and not cut.
    wchar_t small[8];
    wmemset(small, L'#', ARRAYSIZE(small));
    EXPECT_FALSE(InitMePSupport(cam.path.c_str(), small, ARRAYSIZE(small)));
    EXPECT_EQ(std::wstring(small, ARRAYSIZE(small)), std::wstring(8, L'#'));
}

// ---- paths that are too long or odd (run under ASan) -----------------------------------------------

TEST_F(DeviceInterfaceValuesTest, OverLongPathsAreRefusedAndLongOnesStayInTheirBuffers) {
    // The serial of 300 digits alone is longer than the 259 characters allowed for a path.
    const std::wstring tooLong = L"\\\\?\\USB#VID_1234&PID_5678&MI_00#" + std::wstring(300, L'7') + L"#" +
                                 kCategoryTail + L"\\GLOBAL";
    DWORD type = 3;
    wchar_t id[MAX_PATH] = {};
    EXPECT_FALSE(ChangeColorInfoOverride(tooLong.c_str(), FALSE));
    EXPECT_FALSE(CheckResetBasicSettings(tooLong.c_str()));
    EXPECT_FALSE(DeleteMJPGTranslationSubType(tooLong.c_str()));
    EXPECT_FALSE(CheckPlatformDMFTExist(tooLong.c_str(), &type, kOwn));
    EXPECT_FALSE(CheckMePSupport(tooLong.c_str()));
    EXPECT_FALSE(InitMePSupport(tooLong.c_str(), id, ARRAYSIZE(id)));
    EXPECT_EQ(id[0], L'\0');
    EXPECT_FALSE(ChangeColorInfoOverride(nullptr, FALSE));
    EXPECT_FALSE(CheckPlatformDMFTExist(nullptr, &type, kOwn));
    EXPECT_FALSE(InitMePSupport(nullptr, id, ARRAYSIZE(id)));
    // Neither the long path nor the null one may change the type, so it still has the value set at
    // the start.
    EXPECT_EQ(type, 3u);

    // A path ending in the category text so late that the derived paths would not fit in 259
    // characters: they are skipped; the interface key and the hardware key are still served. (255
    // characters: the longest link whose key name the registry takes.)
    const Camera cam = MakeCamera(L"00", L"6&1A2B3C4D&0&0000");
    const std::wstring head = L"\\\\?\\USB#VID_1234&PID_5678&MI_00#6&1A2B3C4D&0&0000#";
    // The head has 50 characters and the category text 38, so 167 letters of padding bring the
    // path to 255.
    const std::wstring edge = head + std::wstring(255 - head.size() - wcslen(kCategoryTail), L'P') + kCategoryTail;
    // A derived path replaces the last 38 characters with 45, a category id and \GLOBAL. That
    // makes 255 - 38 + 45 = 262, which is over the limit of 259.
    ASSERT_GT(edge.size() - wcslen(kCategoryTail) + 45, kDevicePathMaxChars);
    ASSERT_TRUE(plat::cm::AddDeviceInterface(edge, KSCATEGORY_VIDEO_CAMERA, cam.instance));
    SetDword(OpenHardware(cam), L"UVC-FSColorInfoOverride", kOld);
    EXPECT_TRUE(ChangeColorInfoOverride(edge.c_str(), FALSE));
    EXPECT_EQ(StateOf(OpenInterface(edge), L"FSColorInfoOverride"), V::Bt709);
    EXPECT_EQ(StateOf(OpenHardware(cam), L"UVC-FSColorInfoOverride"), V::Bt709);
    EXPECT_FALSE(InitMePSupport(edge.c_str(), id, ARRAYSIZE(id)));  // no property
    // The padding comes after the serial, so the instance id taken from this path is still the
    // camera's.
    EXPECT_EQ(std::wstring(id), cam.instance);
}

}  // namespace
