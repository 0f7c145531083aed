// InitializeTransform with its probes, debug options and device configuration: what it binds,
// reads and writes on a simulated camera and machine, and how it copes with missing or malformed
// input.
#include <gtest/gtest.h>

#include <string>

#include "common/DeviceInterfaceValues.h"
#include "controls/IRController.h"
#include "controls/RGBController.h"
#include "module/init_rig.h"
#include "outpin/OutPin.h"
#include "vendor/CustomerConfig.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/QvsIRCam.h"
#include "plat/cm.h"

using inittest::InitRig;
using inittest::RigOptions;
using inittest::Seed;
using Microsoft::WRL::ComPtr;

namespace {

// Tests here build a rig or a bare transform on a simulated machine, seed the registry, files or
// device nodes, run initialisation, and then read the transform's members, the trace and the
// registry. Seeding has to come before the call, because initialisation looks at the machine while
// it runs. A TraceCapture likewise has to exist before the call whose lines it checks. KeyExists
// and ReadValue open keys by path, independently of the handle the transform holds, so they show
// what really reached the registry. The path below is relative to HKEY_USERS.
constexpr wchar_t kThreeStreamSettings[] =
    L"S-1-5-19\\SOFTWARE\\Quorvex\\DMFT\\VID_2C7E&PID_4A13&MI_00\\6&1A2B3C4D&0&0000\\Device Parameters\\QvxSaveProperty";

// Any failure to open counts as absence, so a key that exists but can't be read also gives false.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Gives nullopt when the key or the value is missing, and also when the data is longer than eight
// bytes, since the query then fails with ERROR_MORE_DATA. The registry type is not checked, so a
// DWORD and a QWORD with the same number compare equal.
std::optional<ULONGLONG> ReadValue(HKEY root, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    // Has to start at zero: a four-byte value fills only the low half, so the bytes 01 00 00 00
    // read back as 1 only if the upper half is already clear.
    ULONGLONG value = 0;
    DWORD size = sizeof(value);
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    // Closed before the result is looked at, so that the failing path releases the handle too.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return value;
}

// The ids of this profile, 2C7E and 4A13, are the ones in kThreeStreamSettings; a test that looks
// up settings through that constant needs this camera and no id override.
sim::CameraProfile ThreeStream() { return inittest::LoadProfile(sim::kProfileRgbThreeStream); }

// Covers two separate ways to the same result: no attribute store at all, and a store that lacks
// the source transform. The rig is kept across both failures so that the last call can show they
// left it usable.
TEST(Initialize, NullAttributeStoreOrMissingSourceIsUnexpected) {
    InitRig rig(ThreeStream());
    moduletest::TraceCapture trace;
    EXPECT_EQ(rig.Transform()->InitializeTransform(nullptr), E_UNEXPECTED);
    // Counted before the second failing call, so the single line belongs to the null store alone.
    EXPECT_EQ(trace.Count("<DMFT>Something inportan is NULL so return S_UNEXPECTED\n"), 1u);
    bool nullLine = false;
    // The trace names 0x80070057, which is E_INVALIDARG, although the caller gets E_UNEXPECTED. A
    // substring search is used because the line carries other text around it.
    for (const std::string& line : trace.Lines()) nullLine |= line.find("nullptr error hr = 0x80070057") != std::string::npos;
    EXPECT_TRUE(nullLine);

    ComPtr<IMFAttributes> empty;
    // The 1 is only the initial capacity; the store holds no items, so this call gets past the
    // null check and fails for want of a source.
    ASSERT_EQ(MFCreateAttributes(&empty, 1), S_OK);
    EXPECT_EQ(rig.Transform()->InitializeTransform(empty.Get()), E_UNEXPECTED);
    // The state must still be Constructed here; after a successful call a further one is refused
    // with MF_E_INVALIDREQUEST, as SecondCallChangesNothing shows.
    EXPECT_EQ(rig.Dmft()->m_dmftState.load(), DmftState_Constructed);

    // Neither failure counted as the one initialisation: a proper call still works.
    EXPECT_EQ(rig.Initialize(), S_OK);
}

// The source is present but refuses its KS control interface. The failure must leave neither a
// controller nor input pins behind, so nothing half-built can be used afterwards.
TEST(Initialize, SourceWithoutKsControlIsUnexpected) {
    RigOptions options;
    options.refuseKsControl = true;
    InitRig rig(ThreeStream(), options);
    EXPECT_EQ(rig.Initialize(), E_UNEXPECTED);
    EXPECT_EQ(rig.Dmft()->m_pController, nullptr);
    EXPECT_TRUE(rig.Dmft()->m_InputPins.empty());
}

// Missing extension units are not an error: initialisation still succeeds, and both members point
// to objects in either case, so code that uses them needs no null check. The dummy class is what
// tells the two cases apart.
TEST(Initialize, ExtensionUnitsBindOrFallBackToDummies) {
    struct Case {
        bool units;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        RigOptions options;
        // Both units are switched together, so the rows cover both present and both absent, not a
        // mixture.
        options.vendorUnit = options.extendedUnit = c.units;
        InitRig rig(ThreeStream(), options);
        moduletest::TraceCapture trace;
        ASSERT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* dmft = rig.Dmft();
        ASSERT_NE(dmft->m_pVendorCmdUnit, nullptr);
        ASSERT_NE(dmft->m_pExtendedUnit, nullptr);
        // The cast gives null for any object that is not a dummy. With units absent it is
        // non-null, which makes both sides true; with units present both sides are false.
        EXPECT_EQ(dynamic_cast<ExtUnitDummy*>(dmft->m_pVendorCmdUnit) != nullptr, !c.units);
        EXPECT_EQ(dynamic_cast<ExtUnitDummy*>(dmft->m_pExtendedUnit) != nullptr, !c.units);
        // The algorithms' shared data holds the same pointer and not a second object, so the two
        // must be changed together.
        EXPECT_EQ(dmft->m_algSharedData.pExtendedUnit, dmft->m_pExtendedUnit);
        EXPECT_EQ(dmft->m_algSharedData.usVid, 0x2C7E);
        EXPECT_EQ(dmft->m_algSharedData.usPid, 0x4A13);
        bool vendorLine = false, extendedLine = false;
        for (const std::string& line : trace.Lines()) {
            // Calling rfind with position 0 and comparing with 0 is a starts-with test; the
            // hexadecimal code after the prefix is left out of the comparison.
            vendorLine |= line.rfind("<DMFT>  Vendor cmd is not exist 0x", 0) == 0;
            extendedLine |= line.rfind("<DMFT>  Extended is not exist  0x", 0) == 0;
        }
        EXPECT_EQ(vendorLine, !c.units);
        EXPECT_EQ(extendedLine, !c.units);
        // The chip identity is read through the vendor command unit when there is one.
        EXPECT_EQ(dmft->m_dwICVid, c.units ? 0x7A4D : 0);
        EXPECT_EQ(dmft->m_dwICPid, c.units ? 0x7E42 : 0);
        // Only a real extended unit lists its controls.
        bool dumped = false;
        for (const std::string& line : trace.Lines()) dumped |= line.rfind("<DMFT> Check QvxExtUnit control", 0) == 0;
        EXPECT_EQ(dumped, c.units);
        // Expected in both rows: the full state is reached with dummies as well.
        EXPECT_EQ(dmft->m_dmftState.load(), DmftState_Initialized);
    }
}

// The vendor unit is present, so the identity could have been read; the zeros come from this
// module's ids, for which the read is postponed.
TEST(Initialize, DeferredModulesKeepTheirChipIdentityUnread) {
    RigOptions options;
    options.vendorUnit = true;
    InitRig rig(inittest::MakeProfile(sim::CameraKind::Rgb, 0x6B1F, 0xBD51, {PIN_CATEGORY_CAPTURE}), options);
    moduletest::TraceCapture trace;
    ASSERT_EQ(rig.Initialize(), S_OK);
    // This line separates a postponed read from one that failed, because a failed read leaves the
    // same zeros, as the next test shows.
    EXPECT_TRUE(trace.Logged("<DMFT>Delay GetFWInfo\n"));
    EXPECT_EQ(rig.Dmft()->m_dwICVid, 0);
    EXPECT_EQ(rig.Dmft()->m_dwFWRev, 0);
}

// A truncated answer must not end up as a partly filled identity, and it must not fail
// initialisation either: the fields keep their zeros and the call returns S_OK.
TEST(Initialize, ShortFirmwareAnswerLeavesTheIdentityUnread) {
    RigOptions options;
    options.vendorUnit = true;
    InitRig rig(ThreeStream(), options);
    // Has to be arranged before Initialize, which is where the identity is read.
    rig.VendorUnit()->AnswerShort(sim::kChipDataSelector, KSPROPERTY_TYPE_GET, 3);
    ASSERT_EQ(rig.Initialize(), S_OK);
    EXPECT_EQ(rig.Dmft()->m_dwICVid, 0);
    EXPECT_EQ(rig.Dmft()->m_dwFWRev2, 0);
}

// Checks the extra objects that an infrared camera gets on top of the usual ones.
TEST(Initialize, IrCameraGetsItsCommandObjectAndController) {
    InitRig rig(inittest::LoadProfile(sim::kProfileIr));
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    EXPECT_EQ(dmft->m_bIsIRCamera, 1u);
    ASSERT_NE(dmft->m_pIRCam, nullptr);
    // The command object uses the transform's own unit pointers, real or dummy; replacing a unit
    // in the transform alone would leave the two apart.
    EXPECT_EQ(dmft->m_pIRCam->m_pVendorCmdUnit, dmft->m_pVendorCmdUnit);
    EXPECT_EQ(dmft->m_pIRCam->m_pExtendedUnit, dmft->m_pExtendedUnit);
    // The member is a base class pointer, so only the cast shows which kind of controller was
    // made.
    EXPECT_NE(dynamic_cast<IRController*>(dmft->m_pController), nullptr);
}

// The symbolic link is used when the pipeline passes one; otherwise the source's hardware URL
// takes its place. The two sources differ when the text is too long: from a link the ids are still
// read and a controller is made, though the path is not kept, while a URL of the same text yields
// nothing. A malformed link gives ids of 0 but still a controller and a kept path, only without
// settings keys.
TEST(Initialize, DevicePathFromLinkOrHardwareUrl) {
    struct Case {
        const char* name;
        bool link;              // the pipeline passes the symbolic link
        bool hardwareUrl;       // the source's attributes carry the hardware URL
        std::wstring override;  // replaces the link or the URL when not empty
        USHORT vid, pid;
        bool controller;
        bool pathKept;          // m_pwszDevicePath holds a path
        bool keys;              // the settings keys were opened
        UINT32 dshow;           // m_bIsDShowApp
    };
    // Long enough that the path can't be kept. The ids stand in front of the tail, which is why
    // 1234 and 5678 can still be read from the over-long link.
    const std::wstring longTail(300, L'A');
    const Case cases[] = {
        {"symbolic link", true, true, L"", 0x2C7E, 0x4A13, true, true, true, 0},
        {"hardware URL", false, true, L"", 0x2C7E, 0x4A13, true, true, true, 0},
        {"no path at all", false, false, L"", 0, 0, false, false, false, 0},
        {"over-long link", true, true, L"\\\\?\\USB#VID_1234&PID_5678&MI_00#" + longTail, 0x1234, 0x5678, true, false,
         false, 0},
        {"over-long URL", false, true, L"\\\\?\\USB#VID_1234&PID_5678&MI_00#" + longTail, 0, 0, false, false, false, 0},
        {"malformed link", true, true, L"no device here", 0, 0, true, true, false, 0},
        {"capture category", true, true,
         L"\\\\?\\USB#VID_2C7E&PID_4A13&MI_00#6&1A2B3C4D&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\GLOBAL", 0x2C7E,
         0x4A13, true, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        options.symbolicLink = c.link;
        InitRig rig(ThreeStream(), options);
        ComPtr<IMFAttributes> sourceAttributes;
        ASSERT_EQ(rig.Source().GetAttributes(&sourceAttributes), S_OK);
        // The source carries a URL by default, so the row without any path has to remove it.
        if (!c.hardwareUrl) {
            ASSERT_EQ(sourceAttributes->DeleteItem(MFT_ENUM_HARDWARE_URL_Attribute), S_OK);
        }
        // The replacement text goes wherever this row's path comes from: into the link if one is
        // passed, otherwise into the URL attribute below.
        if (!c.override.empty() && c.link) rig.SetLink(c.override);
        if (!c.override.empty() && !c.link) {
            ASSERT_EQ(sourceAttributes->SetString(MFT_ENUM_HARDWARE_URL_Attribute, c.override.c_str()), S_OK);
        }
        // Every row expects success, including the one with no path: a missing or unusable path
        // costs features, not the initialisation.
        ASSERT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* dmft = rig.Dmft();
        EXPECT_EQ(dmft->m_dwVID, c.vid);
        EXPECT_EQ(dmft->m_dwPID, c.pid);
        EXPECT_EQ(dmft->m_pController != nullptr, c.controller);
        // Must hold before the first character is read below. A path that was not kept shows as an
        // empty string, not as a null pointer.
        ASSERT_NE(dmft->m_pwszDevicePath, nullptr);
        EXPECT_EQ(dmft->m_pwszDevicePath[0] != L'\0', c.pathKept);
        EXPECT_EQ(dmft->m_hPropertyKey != nullptr, c.keys);
        // Only the row whose link ends in the capture category's GUID sets this; an ordinary link
        // leaves it 0.
        EXPECT_EQ(dmft->m_bIsDShowApp, c.dshow);
        EXPECT_EQ(dmft->m_OutputPins.size(), 3u);  // the pins come whatever the path
    }
}

// The state is noted after a first successful call and compared after a refused second one.
// Comparing addresses and handles shows that nothing was rebuilt, which comparing contents would
// miss.
TEST(Initialize, SecondCallChangesNothing) {
    InitRig rig(ThreeStream());
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    BaseController* controller = dmft->m_pController;
    // A copy of the pointers, so that pins replaced or added by the second call would show as a
    // difference.
    const std::vector<COutPin*> pins = dmft->m_OutputPins;
    IMFDeviceTransform* source = dmft->m_spSourceTransform.Get();
    HKEY key = dmft->m_hPropertyKey;
    EXPECT_EQ(rig.Initialize(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(dmft->m_pController, controller);
    EXPECT_EQ(dmft->m_OutputPins, pins);
    EXPECT_EQ(dmft->m_spSourceTransform.Get(), source);
    EXPECT_EQ(dmft->m_hPropertyKey, key);
}

// Traced through the rows: a DelayPreview of 0xfa turns the delay on with 250 ms, while 0 leaves
// it off. A switch counts as on for a nonzero value and is stored as 1, so SaveOutputSample=2
// gives 1. An eight-byte value under a switch name is ignored even though it holds 1. VID without
// PID changes nothing; with both, each id is cut to 16 bits, so 0x00011111 becomes 0x1111.
TEST(Initialize, DebugOptionsFromTheMachineKey) {
    struct Case {
        const char* name;
        std::string values;  // .reg lines under the debug key; empty: no key
        UINT32 saveIn, saveOut, drawRoi, noHealth, delay, delayMs, replace;
        USHORT vid, pid;
    } cases[] = {
        {"no key", "", 0, 0, 0, 0, 0, 0, 0, 0x2C7E, 0x4A13},
        {"delay 0", "\"DelayPreview\"=dword:00000000\n", 0, 0, 0, 0, 0, 0, 0, 0x2C7E, 0x4A13},
        {"delay 250", "\"DelayPreview\"=dword:000000fa\n", 0, 0, 0, 0, 1, 250, 0, 0x2C7E, 0x4A13},
        {"switches", "\"SaveInputSample\"=dword:00000001\n\"SaveOutputSample\"=dword:00000002\n"
                     "\"DrawRoiFromFW\"=dword:00000001\n\"DisableQVXHealth\"=dword:00000001\n",
         1, 1, 1, 1, 0, 0, 0, 0x2C7E, 0x4A13},
        {"longer than 4 bytes", "\"SaveInputSample\"=hex(b):01,00,00,00,00,00,00,00\n", 0, 0, 0, 0, 0, 0, 0, 0x2C7E,
         0x4A13},
        {"VID alone", "\"VID\"=dword:00001111\n", 0, 0, 0, 0, 0, 0, 0, 0x2C7E, 0x4A13},
        {"VID and PID", "\"VID\"=dword:00011111\n\"PID\"=dword:00002222\n", 0, 0, 0, 0, 0, 0, 1, 0x1111, 0x2222},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRig rig(ThreeStream());
        // Skipped for the first row, so that the debug key is really missing there and not just
        // empty.
        if (!c.values.empty()) Seed("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvex\\DMFT]\n" + c.values);
        moduletest::TraceCapture trace;
        ASSERT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* dmft = rig.Dmft();
        EXPECT_EQ(dmft->m_bSaveInputSample, c.saveIn);
        EXPECT_EQ(dmft->m_bSaveOutputSample, c.saveOut);
        EXPECT_EQ(dmft->m_bDrawRoiFromFW, c.drawRoi);
        EXPECT_EQ(dmft->m_bDisableQvxHealth, c.noHealth);
        // Compares two truths, so the line must appear when health is disabled and must be missing
        // otherwise.
        EXPECT_EQ(trace.Logged("Disable Crash Detect\n"), c.noHealth == 1);
        // The same in all rows: none of these values turns crash detection on.
        EXPECT_EQ(dmft->m_bCrashDetectEnabled, 0u);
        EXPECT_EQ(dmft->m_bDelayPreview, c.delay);
        EXPECT_EQ(dmft->m_dwDelayPreviewMs, c.delayMs);
        EXPECT_EQ(dmft->m_bReplaceHwid, c.replace);
        EXPECT_EQ(dmft->m_dwVID, c.vid);
        EXPECT_EQ(dmft->m_dwPID, c.pid);
    }
}

// The override has to take effect before the settings path is built. Otherwise the settings would
// open under the camera's real ids, and this test would find the old key.
TEST(Initialize, IdOverrideMovesTheSettingsKeys) {
    InitRig rig(ThreeStream());
    Seed("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvex\\DMFT]\n\"VID\"=dword:00001111\n\"PID\"=dword:00002222\n"
         "\"CheckRoiType\"=dword:00000001\n");
    ASSERT_EQ(rig.Initialize(), S_OK);
    const std::wstring moved =
        L"S-1-5-19\\SOFTWARE\\Quorvex\\DMFT\\VID_1111&PID_2222&MI_00\\6&1A2B3C4D&0&0000\\Device Parameters\\QvxSaveProperty";
    EXPECT_TRUE(KeyExists(HKEY_USERS, moved));
    // The key of the real ids must not appear even briefly created and left behind, hence the
    // check beside the one for the moved key.
    EXPECT_FALSE(KeyExists(HKEY_USERS, kThreeStreamSettings));
    // The seed did not contain this value, so finding it shows that initialisation also writes
    // under the replaced ids.
    EXPECT_EQ(ReadValue(HKEY_USERS, moved, L"RoiTypeValue"), std::optional<ULONGLONG>(0));
    ASSERT_NE(rig.Dmft()->m_pwszDevicePath, nullptr);
    // The stored path itself carries the new ids, so code that parses it later agrees with m_dwVID
    // and m_dwPID.
    EXPECT_NE(std::wstring(rig.Dmft()->m_pwszDevicePath).find(L"VID_1111&PID_2222"), std::wstring::npos);
}

// An entry inside either job folder sets the flag, be it a file or a directory; a folder that
// exists but is empty does not. The flag changes later behaviour: while it is set, a touch region
// request is passed on as it came.
TEST(Initialize, CertificationJobFoldersSetTheRunFlag) {
    struct Case {
        const char* name;
        const wchar_t* file;    // created under a job folder (null: none)
        const wchar_t* folder;  // created empty (null: none)
        UINT32 running;
        const char* line;
    } cases[] = {
        {"no folders", nullptr, nullptr, 0, "Path not found: [C:\\HLK\\JobsWorkingDir\\JobRuns]\n"},
        {"empty folder", nullptr, L"C:\\HLK\\JobsWorkingDir\\JobRuns", 0, nullptr},
        {"a job file", L"C:\\HLK\\JobsWorkingDir\\JobRuns\\job.log", nullptr, 1, "Find File: job.log\n"},
        {"an ARM job folder", nullptr, L"C:\\Data\\Test\\Bin\\WTT\\JobsWorkingDir\\JobRuns\\run7", 1,
         "Find Directory: run7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRig rig(ThreeStream());
        if (c.file) inittest::MakeFile(c.file);
        if (c.folder) inittest::MakeFolder(c.folder);
        moduletest::TraceCapture trace;
        ASSERT_EQ(rig.Initialize(), S_OK);
        EXPECT_EQ(rig.Dmft()->m_bHLKRunning, c.running);
        // The empty-folder row names no line, so only its flag is checked.
        if (c.line) {
            EXPECT_TRUE(trace.Logged(c.line));
        }
    }
}

// The second and third rows use the same machine and differ only in the module's ids, with hue
// going from 0 to 1; that flag therefore needs both the BIOS id and a listed module. The no-TNR
// flag is set here for an ordinary module.
TEST(Initialize, BiosIdentityFromMachineFixtures) {
    struct Case {
        const char* name;
        std::string fixture;   // machine fixture folder under tests/data
        USHORT vid, pid;
        UINT32 noTnr, hue;
    } cases[] = {
        {"other maker", "machines/win10-19040", 0x2C7E, 0x4A13, 0, 0},
        {"hue id, other module", "machines/win11-26100", 0x2C7E, 0x4A13, 0, 0},
        {"hue id, listed module", "machines/win11-26100", 0x6B1F, 0xBE04, 0, 1},
        {"no-TNR id", "init/pelkar-n3tf", 0x2C7E, 0x4A13, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRig rig(inittest::MakeProfile(sim::CameraKind::Rgb, c.vid, c.pid, {PIN_CATEGORY_CAPTURE}));
        std::string error;
        // Loaded between building the rig and initialising it, because the BIOS strings are read
        // during Initialize.
        ASSERT_TRUE(plat::LoadMachineFixture(std::string(QS_TEST_DATA_DIR) + "/" + c.fixture, &error)) << error;
        moduletest::TraceCapture trace;
        ASSERT_EQ(rig.Initialize(), S_OK);
        EXPECT_EQ(rig.Dmft()->m_bTNROffByBiosId, c.noTnr);
        EXPECT_EQ(rig.Dmft()->m_bHueSaturationControl, c.hue);
        // Logged in every row, also in those that set a flag, so this line does not mean that no
        // BIOS rule applied.
        EXPECT_TRUE(trace.Logged("Not Match BIOS Customization\n"));
        // Clears the fixture so that the next row does not start with this machine's BIOS strings.
        plat::ResetMachine();
    }
}

// The version begins with N3TF and the vendor is Pelkar, a pairing chosen so that a version cut to
// the buffer's length could still look like the no-TNR machine. The flag staying 0 shows that the
// value is dropped whole.
TEST(Initialize, OverlongBiosStringsCountAsAbsent) {
    InitRig rig(ThreeStream());
    const std::string longText(400, 'N');
    Seed("[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS]\n\"BIOSVendor\"=\"Pelkar\"\n\"BIOSVersion\"=\"N3TF" +
         longText + "\"\n");
    moduletest::TraceCapture trace;
    ASSERT_EQ(rig.Initialize(), S_OK);
    EXPECT_EQ(rig.Dmft()->m_bTNROffByBiosId, 0u);  // the version did not fit and was not used
    // The vendor is still there while the version is empty: each string is judged on its own
    // length.
    EXPECT_TRUE(trace.Logged("<DMFT> BIOS vendor: Pelkar, BIOS version: \n"));
}

// The hexadecimal digits after PKV are what is sent: PKV1A2 gives 0x1A2, PKVXYZ has none and gives
// 0, and PKV123456789AB stops after eight digits at 0x12345678. Keys of other makers are skipped,
// but a name too long for the buffer ends the search, so the PKV00B after it is never reached.
TEST(Initialize, DisplayPanelTypeGoesToExtendedControl26) {
    struct Case {
        const char* name;
        std::vector<std::string> subkeys;  // display device ids, in enumeration order
        // The optional keeps "0 was sent" apart from "nothing was sent", which a plain number
        // could not.
        std::optional<int64_t> sent;       // control 26 afterwards; empty: untouched
    };
    // 243 characters in all.
    const std::string longName = "AAA" + std::string(240, '1');  // enumerated first, longer than the buffer
    const Case cases[] = {
        {"maker found", {"ABC123", "PKV1A2"}, 0x1A2},
        {"no digits", {"PKVXYZ"}, 0},
        {"more digits than 32 bits", {"PKV123456789AB"}, 0x12345678},
        {"other makers only", {"ABC123", "XYZ0F1"}, std::nullopt},
        {"name longer than the buffer", {longName, "PKV00B"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        options.extendedUnit = true;
        InitRig rig(ThreeStream(), options);
        std::string text;
        // Each id becomes an empty key; only the key names matter to the search.
        for (const std::string& name : c.subkeys)
            text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\" + name + "]\n";
        Seed(text);
        // Taken before Initialize, as the rows that send nothing must find this value again.
        const std::optional<int64_t> before = rig.ExtendedUnit()->Value(QVX_EXT_NIMBLOT_STATUS_CTL);
        ASSERT_EQ(rig.Initialize(), S_OK);
        // Tests whether a value is present, not whether it is nonzero, so the row that sends 0 is
        // compared with 0 and not with the earlier value.
        EXPECT_EQ(rig.ExtendedUnit()->Value(QVX_EXT_NIMBLOT_STATUS_CTL), c.sent ? c.sent : before);
    }
}

// No settings exist beforehand, so these are the values that apply when nothing was persisted. The
// same TNR level must arrive in three places: the transform's configuration, the process-wide
// g_TNRLevel and the controller.
TEST(Initialize, DeviceConfigurationAndPersistedModesAfterAFirstStart) {
    InitRig rig(ThreeStream());
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    EXPECT_EQ(dmft->m_dwFocusMode, 0x40100u);
    EXPECT_EQ(dmft->m_dwWBMode, 1u);
    EXPECT_EQ(dmft->m_dwExposureMode, 1u);
    EXPECT_EQ(dmft->m_dwLastShutterOnModeSaved, 0u);
    EXPECT_EQ(dmft->m_deviceConfig.TNRLevel, 8u);
    EXPECT_EQ(dmft->m_deviceConfig.PhotoPin, 0u);  // no customer row: the general class offers none
    EXPECT_EQ(g_TNRLevel.load(), 8u);
    EXPECT_EQ(dmft->m_roiRequestDefaults[2], 208u);
    EXPECT_EQ(ReadValue(HKEY_USERS, kThreeStreamSettings, L"BlurControlMode"), std::optional<ULONGLONG>(1));
    // The controller received the configuration.
    ASSERT_NE(dmft->m_pController, nullptr);
    EXPECT_EQ(dmft->m_pController->GetDeviceConfig().TNRLevel, 8u);
    EXPECT_EQ(dmft->m_pController->GetVid(), 0x2C7E);
}

// InitDeviceConfig on a settings key seeded as earlier use of the camera left it.
TEST(InitDeviceConfig, PersistedValuesAndDefaults) {
    // EXT_PHOTOMODE packs two words: the low one holds the value and the high one its type. The
    // bytes 94 11 00 00 01 00 00 00 give 0x1194, a temperature of 4500, with type 1; 03 with type
    // 2 gives preset 3. White balance mode 2 without a photo mode falls back to type 2 and preset
    // 4. Values longer than expected, nine bytes for a mode or five for a word, are ignored in
    // favour of the defaults, while a dword is accepted where eight bytes are usual.
    struct Case {
        const char* name;
        std::string values;  // .reg lines in the settings key; "none": no key at all
        ULONGLONG focus, wb, exposure;
        UINT32 valueType, temperature, preset, lastShutter, faceAE;
    } cases[] = {
        {"no key", "none", 0x40100, 1, 1, 1, 2800, 0, 0, 0},
        {"empty key", "", 0x40100, 1, 1, 1, 2800, 0, 0, 0},
        {"temperature", "\"EXT_WB\"=hex(b):02,00,00,00,00,00,00,00\n\"EXT_PHOTOMODE\"=hex(b):94,11,00,00,01,00,00,00\n",
         0x40100, 2, 1, 1, 4500, 0, 0, 0},
        {"preset", "\"EXT_WB\"=hex(b):02,00,00,00,00,00,00,00\n\"EXT_PHOTOMODE\"=hex(b):03,00,00,00,02,00,00,00\n",
         0x40100, 2, 1, 2, 2800, 3, 0, 0},
        {"no photo mode", "\"EXT_WB\"=hex(b):02,00,00,00,00,00,00,00\n", 0x40100, 2, 1, 2, 2800, 4, 0, 0},
        {"modes and words",
         "\"EXT_FOCUSMODE\"=hex(b):00,02,04,00,00,00,00,00\n\"EXT_EXPOSURE\"=dword:00000002\n"
         "\"LastShutterOnMode\"=dword:00000003\n\"EnableFaceAE\"=dword:00000001\n",
         0x40200, 1, 2, 1, 2800, 0, 3, 1},
        {"oversized values",
         "\"EXT_FOCUSMODE\"=hex(b):01,02,03,04,05,06,07,08,09\n\"LastShutterOnMode\"=hex(b):05,00,00,00,00\n", 0x40100,
         1, 1, 1, 2800, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the transform, so it is destroyed after it: the transform closes its key
        // while the simulated registry still exists.
        moduletest::MachineScope machine;
        ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
        CQsDMFT* dmft = moduletest::AsDMFT(transform);
        // Stays null for the row without a key, which is how InitDeviceConfig is run with no
        // settings to read or write.
        HKEY key = nullptr;
        if (c.values != "none") {
            ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, kThreeStreamSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                      nullptr),
                      ERROR_SUCCESS);
            if (!c.values.empty()) Seed("[" + inittest::SettingsKeyText("VID_2C7E&PID_4A13&MI_00") + "]\n" + c.values);
        }
        dmft->m_hPropertyKey = key;  // the transform closes it
        // Called directly, without Initialize or a camera, so only the key handle set above feeds
        // it.
        dmft->InitDeviceConfig();
        EXPECT_EQ(dmft->m_dwFocusMode, c.focus);
        EXPECT_EQ(dmft->m_dwWBMode, c.wb);
        EXPECT_EQ(dmft->m_dwExposureMode, c.exposure);
        EXPECT_EQ(dmft->m_wbValueType, c.valueType);
        EXPECT_EQ(dmft->m_wbTemperature, c.temperature);
        EXPECT_EQ(dmft->m_wbPreset, c.preset);
        EXPECT_EQ(dmft->m_dwLastShutterOnModeSaved, c.lastShutter);
        EXPECT_EQ(dmft->m_deviceConfig.EnableFaceAE, c.faceAE);
        // Without a key nothing may be written, so the value must be absent; with one, even an
        // empty one, the default of 1 is stored.
        EXPECT_EQ(ReadValue(HKEY_USERS, kThreeStreamSettings, L"BlurControlMode"),
                  key ? std::optional<ULONGLONG>(1) : std::nullopt);
    }
}

// The machine lives outside the loop and the transform inside it, so the second pass meets the
// registry that the first one left, as a restart would.
TEST(InitDeviceConfig, BlurControlModeIsCreatedOnceThenOnlyRead) {
    moduletest::MachineScope machine;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
        CQsDMFT* dmft = moduletest::AsDMFT(transform);
        // Creates the key on the first pass and opens the existing one on the second, with its
        // values intact.
        ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, kThreeStreamSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &dmft->m_hPropertyKey, nullptr),
                  ERROR_SUCCESS);
        moduletest::TraceCapture trace;
        dmft->InitDeviceConfig();
        // Exactly one of the two lines may appear in each pass; a second write would show that the
        // stored value had been overwritten at every start.
        EXPECT_EQ(trace.Logged("WriterRegistryWord BlurControlMode: 1\n"), start == 0);
        EXPECT_EQ(trace.Logged("ReadRegistryWord BlurControlMode: 1\n"), start == 1);
    }
}

}  // namespace

namespace {

// The first-run marker records a reset of the basic settings: when that reset does not succeed
// (this camera lacks the proc-amp face or the settings key it needs), initialisation leaves no
// marker and the next start is still a first run.
TEST(Initialize, FirstRunMarkerWaitsForASuccessfulReset) {
    inittest::InitRig rig(inittest::MakeProfile(sim::CameraKind::Rgb, 0x1234, 0x5678, {PINNAME_VIDEO_CAPTURE}));
    const std::wstring link = rig.Profile().symbolicLink;
    const std::wstring instance = L"USB\\VID_1234&PID_5678&MI_00\\6&1A2B3C4D&0&0000";
    // The node comes first, because the interface registered next is attached to this instance.
    ASSERT_NE(plat::cm::AddDevNode(instance), 0u);
    ASSERT_TRUE(plat::cm::AddDeviceInterface(link, KSCATEGORY_VIDEO_CAMERA, instance));
    // Confirms that the camera starts out as a first run; without this the last check would not
    // show that initialisation left things as they were.
    ASSERT_TRUE(CheckResetBasicSettings(link.c_str()));
    ASSERT_EQ(rig.Initialize(), S_OK);
    // Calls the reset directly to show that it does fail on this camera, so the missing marker has
    // the cause this test is about.
    EXPECT_TRUE(FAILED(rig.Dmft()->ResetBasicSettings()));
    EXPECT_TRUE(CheckResetBasicSettings(link.c_str()));
}

}  // namespace
