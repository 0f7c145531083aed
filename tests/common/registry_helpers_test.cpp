// The module's registry keys: the per-device chains from device paths, the debug options, the
// process account check and the typed value helpers' bounds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "plat/registry.h"
#include "plat/token.h"
#include "plat/trace.h"

namespace {

// The two paths differ in the MI number and in the last group of the instance id, 0000 against
// 0002. The tests expect each to lead to its own key and, as the sibling, to the key of the other.
constexpr const wchar_t* kPathMi00 =
    L"\\\\?\\USB#VID_1234&PID_5678&MI_00#6&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
constexpr const wchar_t* kPathMi02 =
    L"\\\\?\\USB#VID_1234&PID_5678&MI_02#6&1A2B3C4D&0&0002#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
// Relative to HKEY_USERS, where the per-device chains are created. The debug options have the same
// SOFTWARE tail but lie below HKEY_LOCAL_MACHINE.
constexpr const wchar_t* kDmft = L"S-1-5-19\\SOFTWARE\\Quorvex\\DMFT";
// Marker put into a handle before a call. It differs from null, so a test can tell an output that
// was left alone from one that was set to null.
const HKEY kUntouched = reinterpret_cast<HKEY>(uintptr_t(0xBAD0));

// Every key path below HKEY_USERS, depth first.
void ListKeys(HKEY key, const std::wstring& path, std::vector<std::wstring>* out) {
    // Enumeration goes by index until a call fails, normally because no subkey is left. Keys must
    // not be created or deleted during the walk, since that would shift the indexes.
    for (DWORD i = 0;; ++i) {
        wchar_t name[300];
        // In and out parameter: the capacity before the call, the name's length after it. It has
        // to start at 300 again in each round, or a short name would shrink the room for the next
        // one.
        DWORD chars = 300;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring child = path.empty() ? name : path + L"\\" + name;
        // A key is listed before its subkeys and even if it can't be opened below. With a single
        // chain in the store the last entry is therefore its leaf, which
        // CrashDetectKeyHasNoSibling uses.
        out->push_back(child);
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            ListKeys(sub, child, out);
            RegCloseKey(sub);
        }
    }
}
// The walk starts at the root itself, so an empty result shows that not even an upper level of a
// chain was created.
std::vector<std::wstring> UserKeys() {
    std::vector<std::wstring> keys;
    ListKeys(HKEY_USERS, L"", &keys);
    return keys;
}

// The result has exactly three '#' as long as the arguments hold none: before the device, before
// the instance id and after it. The malformed cases below vary one of these parts at a time.
std::wstring DevicePath(const std::wstring& device, const std::wstring& instance) {
    return L"\\\\?\\USB#" + device + L"#" + instance + L"#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
}

// Builds the expected chain independently of the code under test. The leaf is QvxSaveProperty for
// the settings keys and QvxHealth for the crash record.
std::wstring SettingsPath(const std::wstring& vidPid, const std::wstring& instance, const wchar_t* leaf) {
    return std::wstring(kDmft) + L"\\" + vidPid + L"\\" + instance + L"\\Device Parameters\\" + leaf;
}

// Opens instead of creating, so that the question doesn't bring the key into being. Every failure
// counts as absent, a denied access too.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Gives each test an in-memory registry and a trace session that captures the module's messages. A
// test calls a helper, then checks the store through plain registry calls and the texts through
// Lines or Logged. Both of these empty the sink, so a message can be looked for just once.
class RegistryHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The token hooks outlive a test: the account test leaves a made-up SID in place.
        // Resetting them here and in TearDown keeps that from reaching other tests.
        plat::ResetTokenHooks();
        RegisterTraceProvider();
        m_session = std::make_unique<plat::TraceSession>();
        m_session->AttachSink(m_sink);
        // Information and error messages are both enabled because the tests check texts of both
        // kinds. Without the provider every log check would fail, so SetUp stops here on an error.
        ASSERT_EQ(m_session->EnableProvider(QsTraceControlGuid, TRACE_FLAG_INFO | TRACE_FLAG_ERROR, 4), 0u);
    }
    void TearDown() override {
        // The session ends before the provider it enabled is unregistered, the reverse of the
        // order in SetUp.
        m_session.reset();
        UnregisterTraceProvider();
        plat::ResetTokenHooks();
    }
    // Information and error texts in the order they were sent.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        // Take hands over the captured records and leaves the sink empty, including the records
        // skipped below. The account test relies on this when it expects exactly two lines per
        // round.
        for (const auto& r : m_sink->Take()) {
            if (r.messageGuid != QsTraceLogMessageGuid || (r.messageNumber != 10 && r.messageNumber != 11)) continue;
            lines.push_back(r.ArgString(0).value_or(""));
        }
        return lines;
    }
    // Consumes everything captured so far, even when the line isn't found. A test that looks for
    // several lines has to call Lines once and search that copy.
    bool Logged(const std::string& line) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Opens the key if it already exists, so it also serves to get a writable handle after an
    // import. The caller closes the handle. EXPECT is used because ASSERT can't return from a
    // function with a result.
    static HKEY SeedDebugKey() {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    // As a member it is in place before SetUp runs and until after TearDown, so keys made by one
    // test don't show up in the next.
    plat::registry::ScopedMemoryStore m_store;
    std::shared_ptr<plat::TraceCaptureSink> m_sink = std::make_shared<plat::TraceCaptureSink>();
    std::unique_ptr<plat::TraceSession> m_session;
};

// ---- key chains ---------------------------------------------------------------------------------

TEST_F(RegistryHelpersTest, DevicePathsOpenTheSettingsKeyAndItsSibling) {
    // In the third case the instance id ends in 0005, yet the sibling's ends in 0000. The last
    // group thus follows the sibling's interface number and isn't moved by the distance of two,
    // which would give 0003. The case also shows that lower-case paths lead to upper-case key
    // names.
    struct Case {
        std::wstring path;
        const wchar_t* vidPid;
        const wchar_t* instance;
        const wchar_t* siblingVidPid;
        const wchar_t* siblingInstance;
    } cases[] = {
        {kPathMi00, L"VID_1234&PID_5678&MI_00", L"6&1A2B3C4D&0&0000", L"VID_1234&PID_5678&MI_02", L"6&1A2B3C4D&0&0002"},
        {kPathMi02, L"VID_1234&PID_5678&MI_02", L"6&1A2B3C4D&0&0002", L"VID_1234&PID_5678&MI_00", L"6&1A2B3C4D&0&0000"},
        {DevicePath(L"vid_abcd&pid_ef01&mi_02", L"7&2b&0&0005"), L"VID_ABCD&PID_EF01&MI_02", L"7&2B&0&0005",
         L"VID_ABCD&PID_EF01&MI_00", L"7&2B&0&0000"},
    };
    for (Case& c : cases) {
        // The function writes into the path it is given, so it gets a terminated copy, and c.path
        // keeps the original for the comparison below.
        std::vector<wchar_t> buffer(c.path.begin(), c.path.end());
        buffer.push_back(0);
        HKEY settings = kUntouched, sibling = kUntouched;
        ASSERT_TRUE(InitSoftwareKey(buffer.data(), &settings, &sibling)) << c.path;
        // The marker would mean that the output was never written, null that the key could not be
        // opened. Both have to be ruled out for both handles.
        ASSERT_NE(settings, kUntouched);
        ASSERT_NE(sibling, kUntouched);
        ASSERT_NE(settings, nullptr);
        ASSERT_NE(sibling, nullptr);
        // The caller's path is upper-cased in place.
        std::wstring upper = c.path;
        for (wchar_t& ch : upper) ch = wchar_t(towupper(wint_t(ch)));
        EXPECT_EQ(std::wstring(buffer.data()), upper);

        // Each handle is the key of its chain: a value written through it is found there.
        WriterRegistryQWord(settings, L"CAMERA_ZOOM", 0x100000002ull);
        WriterRegistryWord(sibling, L"EXT_FACEAUTHMODE", 3);
        RegCloseKey(settings);
        RegCloseKey(sibling);
        // The keys are opened again by their full paths. Reading through the old handles would
        // show that they work, but not where they lead.
        HKEY own = nullptr, other = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, SettingsPath(c.vidPid, c.instance, L"QvxSaveProperty").c_str(), 0,
                                KEY_READ, &own),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, SettingsPath(c.siblingVidPid, c.siblingInstance, L"QvxSaveProperty").c_str(),
                                0, KEY_READ, &other),
                  ERROR_SUCCESS);
        ULONGLONG zoom = 0;
        DWORD mode = 0;
        // The name was written in upper case; value names are found without regard to case.
        EXPECT_TRUE(ReadRegistryQWord(own, L"camera_zoom", &zoom));
        EXPECT_EQ(zoom, 0x100000002ull);
        EXPECT_TRUE(ReadRegistryWord(other, L"EXT_FACEAUTHMODE", &mode));
        EXPECT_EQ(mode, 3u);
        RegCloseKey(own);
        RegCloseKey(other);
    }
    // One copy of the lines serves all three searches, since a first call of Logged would have
    // discarded the lines for the other two.
    const auto lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "wszVIDPID  = VID_1234&PID_5678&MI_00  \n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "wszVIDPID2 = VID_1234&PID_5678&MI_02  \n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "create key VIDPID \n"), lines.end());

    // Both interfaces of the first camera share the two chains: nothing else was created.
    const auto keys = UserKeys();
    // Three rounds open six leaf keys, but the first two rounds reach the same pair. That leaves
    // two for the first camera and two for the second.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                            [](const std::wstring& k) { return k.ends_with(L"\\QvxSaveProperty"); }),
              4);
}

TEST_F(RegistryHelpersTest, PathWithoutVidTouchesNothing) {
    // The path has its three '#', a PID and an instance id, so the missing VID is the one reason
    // to refuse it.
    wchar_t path[] = L"\\\\?\\HID#PID_5678&MI_00#6&1A2B3C4D&0&0000#{X}";
    HKEY settings = kUntouched, sibling = kUntouched, health = kUntouched;
    EXPECT_FALSE(InitSoftwareKey(path, &settings, &sibling));
    EXPECT_FALSE(InitCrashDetectKey(path, &health));
    EXPECT_EQ(settings, kUntouched);
    EXPECT_EQ(sibling, kUntouched);
    EXPECT_EQ(health, kUntouched);
    // The refusal has to come before the first key is created; a check made later would leave
    // upper levels such as SOFTWARE behind.
    EXPECT_TRUE(UserKeys().empty());
}

TEST_F(RegistryHelpersTest, DeniedSiblingStillOpensTheDeviceKey) {
    plat::registry::DenyAccess(HKEY_USERS, std::wstring(kDmft) + L"\\VID_1234&PID_5678&MI_02",
                               plat::registry::kDenyOpen | plat::registry::kDenyCreate);
    // A std::wstring offers writable, terminated text through data(), which the in-place
    // upper-casing needs; the constant itself must not be passed.
    std::wstring path = kPathMi00;
    // The starting values are the opposite of what is expected. The settings handle must change
    // from null to a key, the sibling from the marker to null, so neither check can pass on an
    // output that wasn't written.
    HKEY settings = nullptr, sibling = kUntouched;
    ASSERT_TRUE(InitSoftwareKey(path.data(), &settings, &sibling));
    EXPECT_NE(settings, nullptr);
    // A missing sibling is no failure of the call: it returns TRUE with a null handle. Callers
    // have to test that handle before they use or close it.
    EXPECT_EQ(sibling, nullptr);
    EXPECT_TRUE(Logged("create key VIDPID2 failed ,error code is 5  \n"));
    RegCloseKey(settings);
    EXPECT_TRUE(KeyExists(HKEY_USERS, SettingsPath(L"VID_1234&PID_5678&MI_00", L"6&1A2B3C4D&0&0000", L"QvxSaveProperty")));

    // A denied level of the device's own chain fails the call and hands out nothing.
    plat::registry::DenyAccess(HKEY_USERS, std::wstring(kDmft) + L"\\VID_1234&PID_5678&MI_00\\6&1A2B3C4D&0&0000",
                               plat::registry::kDenyOpen);
    path = kPathMi00;
    // The instance key exists since the first half of the test, so refusing to open it is enough
    // to break the chain. On this failure the outputs are left as they were, while a failed
    // sibling is set to null.
    settings = sibling = kUntouched;
    EXPECT_FALSE(InitSoftwareKey(path.data(), &settings, &sibling));
    EXPECT_EQ(settings, kUntouched);
    EXPECT_EQ(sibling, kUntouched);
    EXPECT_TRUE(Logged("create key InstanceID failed ,error code is 5  \n"));
}

TEST_F(RegistryHelpersTest, MalformedPathsStayInTheirBufferAndTheChain) {
    // The long ids sit around two limits. 300 characters exceed the field of 259, 256 fit the
    // field but exceed the 255 that a registry key name may have, and 255 are accepted.
    const std::wstring longId(300, L'A');
    struct Case {
        std::wstring path;
        // The same answer is expected from InitSoftwareKey and InitCrashDetectKey; the flag after
        // it concerns the former alone, which is the one with a sibling output.
        bool opened;
        bool sibling;
    } cases[] = {
        {L"VID_1234&PID_5678&MI_00", false, false},                           // no '#'
        {L"USB#VID_1234&PID_5678&MI_00", false, false},                       // one '#'
        {L"USB#VID_1234&PID_5678&MI_00#6&1A2B3C4D&0&0000", false, false},     // no third '#'
        {L"USB#VID_1234&PID_5678&MI_00##{X}", false, false},                  // empty instance id
        {DevicePath(L"VID_1234&PID_5678&MI_00", longId), false, false},      // instance id over 259
        {DevicePath(L"VID_1234&PID_5678&MI_00", L"6&1A\\..\\X"), false, false},  // separator in the id
        {L"USB#VID_1\\PID_5678&MI_00#6&1A#", false, false},                   // separator in VIDPID
        {DevicePath(L"VID_1234&PID_5678&MI_00", std::wstring(256, L'B')), false, false},  // too long a key name
        {L"#VID_1#X#", true, false},  // VIDPID shorter than its field: no sibling
        {DevicePath(L"VID_1234&PID_5678&MI_00", std::wstring(255, L'C')), true, true},
    };
    // Sixteen of these follow the terminator. Upper-casing doesn't alter the character, and a
    // write beyond the path lowers the count checked below.
    constexpr wchar_t kGuard = L'\x7F';
    for (const Case& c : cases) {
        std::vector<wchar_t> buffer(c.path.begin(), c.path.end());
        buffer.push_back(0);
        buffer.insert(buffer.end(), 16, kGuard);
        HKEY settings = kUntouched, sibling = kUntouched;
        const BOOL opened = InitSoftwareKey(buffer.data(), &settings, &sibling);
        // BOOL is an int and c.opened becomes 0 or 1, so this demands exactly TRUE and not just
        // some nonzero value.
        EXPECT_EQ(opened, c.opened) << c.path;
        EXPECT_EQ(std::count(buffer.end() - 16, buffer.end(), kGuard), 16) << c.path;
        // The terminator must still stand at the original length, for refused paths as well.
        EXPECT_EQ(buffer[c.path.size()], 0) << c.path;
        if (opened) {
            EXPECT_EQ(sibling != nullptr, c.sibling) << c.path;
            RegCloseKey(settings);
            if (sibling) RegCloseKey(sibling);
        } else {
            EXPECT_EQ(settings, kUntouched);
            EXPECT_EQ(sibling, kUntouched);
        }
        HKEY health = kUntouched;
        // This parses the buffer that InitSoftwareKey has already worked on, so a path has to
        // remain usable for a second call.
        EXPECT_EQ(InitCrashDetectKey(buffer.data(), &health), c.opened) << c.path;
        if (c.opened) RegCloseKey(health);
    }
    // Whatever was created lies on a chain: DMFT\VIDPID\InstanceID\Device Parameters\leaf.
    for (const std::wstring& key : UserKeys()) {
        // Keys at or above DMFT are the shared upper levels, such as S-1-5-19\SOFTWARE. They are
        // accepted if the constant begins with them.
        if (!key.starts_with(std::wstring(kDmft) + L"\\")) {
            EXPECT_TRUE(std::wstring(kDmft).starts_with(key)) << key;
            continue;
        }
        const std::wstring rest = key.substr(wcslen(kDmft) + 1);
        // Counts the separators below DMFT: VIDPID has 0, the instance id 1, Device Parameters 2
        // and the leaf 3. An id like 6&1A\..\X taken over as it stands would put the leaf at 5 and
        // fail the check.
        const size_t depth = size_t(std::count(rest.begin(), rest.end(), L'\\'));
        EXPECT_LE(depth, 3u) << key;
        if (depth >= 2) {
            EXPECT_NE(rest.find(L"\\Device Parameters"), std::wstring::npos) << key;
        }
    }
}

TEST_F(RegistryHelpersTest, CrashDetectKeyHasNoSibling) {
    std::wstring path = kPathMi00;
    HKEY health = nullptr;
    ASSERT_TRUE(InitCrashDetectKey(path.data(), &health));
    const BYTE record[] = {1, 2, 3};
    WriteRegistryBinary(health, L"HealthData", record, sizeof record);
    RegCloseKey(health);
    EXPECT_TRUE(Logged("create QvxHealth \n"));
    const auto keys = UserKeys();
    // The whole store holds a single chain here, so the last key of the depth-first list is the
    // leaf that was just opened.
    EXPECT_EQ(keys.back(), SettingsPath(L"VID_1234&PID_5678&MI_00", L"6&1A2B3C4D&0&0000", L"QvxHealth"));
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(), [](const std::wstring& k) { return k.find(L"MI_02") != k.npos; }),
              0);
}

// Uses a file store instead of the fixture's memory store, because after a fork each process has
// its own copy of memory and the child's write would never reach the parent.
TEST(RegistryHelpersFileTest, QwordWrittenByOneProcessIsReadByAnother) {
    // The process id keeps simultaneous runs apart. Removing the folder first clears what an
    // interrupted run with the same id may have left.
    const auto dir = std::filesystem::temp_directory_path() / ("qs-reghelpers-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(plat::registry::UseFileStore((dir / "registry.db").string()));
    std::wstring path = kPathMi00;
    HKEY settings = nullptr, sibling = nullptr;
    // The parent opens its keys before the fork. Its later read goes through a handle older than
    // the child's write, so it must see the file's current content.
    ASSERT_TRUE(InitSoftwareKey(path.data(), &settings, &sibling));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, as a failed expectation in it would not reach the
    // parent. _exit keeps it from running the remaining tests and the exit handlers. The key isn't
    // closed either, so the value must have reached the file when the write returns.
    if (child == 0) {
        // A controller of the same camera in another process opens its own pair of keys.
        std::wstring again = kPathMi00;
        HKEY key = nullptr, key2 = nullptr;
        if (!InitSoftwareKey(again.data(), &key, &key2)) ::_exit(1);
        WriterRegistryQWord(key, L"CAMERA_FOCUS", 0x0000000200000040ull);
        ::_exit(0);
    }
    int status = 0;
    // Waiting for the child makes sure that the write has happened before the value is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ULONGLONG focus = 0;
    EXPECT_TRUE(ReadRegistryQWord(settings, L"CAMERA_FOCUS", &focus));
    EXPECT_EQ(focus, 0x0000000200000040ull);
    RegCloseKey(settings);
    RegCloseKey(sibling);
    // The choice of store holds for the whole process, so it is undone for later tests, after the
    // keys are closed and before the folder goes.
    plat::registry::UseDefaultStore();
    std::filesystem::remove_all(dir);
}

// ---- debug options and the account --------------------------------------------------------------

TEST_F(RegistryHelpersTest, DebugWordIsSetOnlyWhenReadAndNotZero) {
    // 77 is none of the expected results, so it shows whether the output was written at all.
    DWORD out = 77;
    EXPECT_FALSE(ReadDMFTRegistryWord(L"EnableDump", &out));  // no key: untouched
    EXPECT_EQ(out, 77u);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT"));  // and never created

    ASSERT_TRUE(plat::registry::ImportRegText("Windows Registry Editor Version 5.00\n"
                                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvex\\DMFT]\n"
                                              "\"Zero\"=dword:00000000\n\"Five\"=dword:00000005\n"
                                              "\"Wide\"=hex(b):01,00,00,00,00,00,00,00\n\"Short\"=hex:07\n"
                                              "\"VID\"=dword:0000abcd\n\"PID\"=dword:00001234\n"));
    struct Case {
        const wchar_t* name;
        BOOL result;
        DWORD value;
    } cases[] = {{L"Absent", FALSE, 0}, {L"Zero", FALSE, 0}, {L"five", TRUE, 5}, {L"Wide", FALSE, 0}, {L"Short", TRUE, 7}};
    // Once the key exists the output is written even when the result is FALSE: an absent, zero or
    // oversized value gives 0, not 77. Wide fails because its eight bytes don't fit a DWORD; the
    // single byte of Short is extended to 7.
    for (const Case& c : cases) {
        out = 77;
        EXPECT_EQ(ReadDMFTRegistryWord(c.name, &out), c.result) << c.name;
        EXPECT_EQ(out, c.value) << c.name;
    }
    EXPECT_TRUE(Logged("ReadRegistryWord five: 5\n"));

    DWORD vid = 0, pid = 0;
    EXPECT_TRUE(ReadDMFTVidPidOverride(&vid, &pid));
    EXPECT_EQ(vid, 0xABCDu);
    EXPECT_EQ(pid, 0x1234u);
    HKEY key = SeedDebugKey();
    // The override needs both ids, and an id of zero counts as not set. VID stays valid here, so
    // the result depends on PID alone, first zero and then deleted.
    WriterRegistryWord(key, L"PID", 0);
    EXPECT_FALSE(ReadDMFTVidPidOverride(&vid, &pid));
    RegDeleteValueW(key, L"PID");
    EXPECT_FALSE(ReadDMFTVidPidOverride(&vid, &pid));
    RegCloseKey(key);
}

TEST_F(RegistryHelpersTest, AccountCheckNamesTheAccountOrTheFailedStep) {
    struct Account {
        const char* sid;
        const char* line;
    } accounts[] = {
        {"S-1-5-18", "Current process is running as Local System account."},
        {"S-1-5-19", "Current process is running as Local Service account."},
        {"S-1-5-21-1-2-3-1001", "Current process is running under a different account."},
    };
    for (const Account& a : accounts) {
        plat::SetProcessSid(a.sid);
        // The result tells whether the check could be carried out, not which account it found: it
        // is 0 for the ordinary user as well. The account appears in the log alone.
        EXPECT_EQ(CheckLocalSystemAccount(), 0);
        const auto lines = Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], std::string("Current Process SID: ") + a.sid + "\n");
        EXPECT_EQ(lines[1], a.line);
    }
    struct Step {
        plat::TokenStep step;
        const char* line;
    } steps[] = {
        {plat::TokenStep::kOpen, "Failed to open process token, error: 5 \n"},
        {plat::TokenStep::kSizeQuery, "Failed to get token information buffer size, error: 5 \n"},
        {plat::TokenStep::kQuery, "Failed to get token information, error: 5 \n"},
        {plat::TokenStep::kConvert, "Failed to convert SID to string, error: 5 \n"},
    };
    for (const Step& s : steps) {
        plat::FailTokenStep(s.step, ERROR_ACCESS_DENIED);
        EXPECT_EQ(CheckLocalSystemAccount(), 1);
        // Exactly one line means that the function stops at the failed step and neither logs a SID
        // nor names an account.
        EXPECT_EQ(Lines(), std::vector<std::string>{s.line});
        // Zero lifts the failure again. Otherwise the failed open of the first round would hide
        // the three later steps.
        plat::FailTokenStep(s.step, 0);
    }
}

// ---- typed values -------------------------------------------------------------------------------

TEST_F(RegistryHelpersTest, TypedReadsStayInsideTheirBuffers) {
    HKEY key = SeedDebugKey();
    // Stores bytes under a freely chosen type and size. This gives values that the write helpers
    // would not produce, such as a string without a terminator or a DWORD of two bytes.
    auto raw = [&](const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    };
    const std::wstring long150(149, L'x');  // 150 characters with the terminator: 600 bytes
    raw(L"Long", REG_SZ, long150.c_str(), 600);
    // One 'y' followed by 129 zeros. The value takes 130 characters of 4 bytes, yet its text has
    // length 1.
    const wchar_t exact[130] = {L'y'};      // fills a 520-byte buffer, terminator included
    raw(L"Exact", REG_SZ, exact, sizeof exact);
    std::vector<wchar_t> unterminated(130, L'z');  // 520 bytes without a terminator
    raw(L"Unterminated", REG_SZ, unterminated.data(), 520);
    raw(L"Odd", REG_BINARY, "ab", 2);       // half a wide character
    const WORD shortWord = 0xBEEF;
    raw(L"ShortWord", REG_DWORD, &shortWord, sizeof shortWord);
    const DWORD dword = 0x12345678;
    raw(L"Dword", REG_DWORD, &dword, sizeof dword);

    struct SzCase {
        const wchar_t* name;
        BOOL result;
        size_t length;
    } sz[] = {{L"Long", FALSE, 0}, {L"Exact", TRUE, 1}, {L"Unterminated", FALSE, 0}, {L"Odd", TRUE, 1}, {L"None", FALSE, 0}};
    for (const SzCase& c : sz) {
        // 130 characters are the 520 bytes the call is told about, and the last 8 are a guard that
        // no read may touch.
        wchar_t area[130 + 8];
        std::fill(std::begin(area), std::end(area), L'\x7F');
        EXPECT_EQ(ReadRegistrySZ(key, c.name, area, 520), c.result) << c.name;
        EXPECT_TRUE(std::all_of(area + 130, std::end(area), [](wchar_t w) { return w == L'\x7F'; })) << c.name;
        if (c.result) {
            EXPECT_EQ(wcslen(area), c.length) << c.name;
        }
    }
    const auto lines = Lines();
    // 234 is ERROR_MORE_DATA and 2 is ERROR_FILE_NOT_FOUND. The length is the room needed: the
    // unterminated value has 520 bytes and needs another 4 for the terminator, hence 524.
    for (const char* line : {"<DMFT> ReadRegistrySZ failed.Error code: 234,data len: 600\n",
                             "<DMFT> ReadRegistrySZ failed.Error code: 234,data len: 524\n",
                             "<DMFT> ReadRegistrySZ failed.Error code: 2,data len: 0\n"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    wchar_t tiny[1];
    EXPECT_FALSE(ReadRegistrySZ(key, L"Long", tiny, 3));  // less than one character of room

    DWORD word = 0xFFFFFFFF;
    EXPECT_TRUE(ReadRegistryWord(key, L"ShortWord", &word));
    EXPECT_EQ(word, 0xBEEFu);  // zero-extended, no stale high bytes
    ULONGLONG qword = ~0ull;
    EXPECT_TRUE(ReadRegistryQWord(key, L"Dword", &qword));
    EXPECT_EQ(qword, 0x12345678ull);
    word = 5;
    // A failed read leaves the output alone, unlike ReadDMFTRegistryWord, which sets it to 0 once
    // its key exists.
    EXPECT_FALSE(ReadRegistryWord(key, L"Long", &word));
    EXPECT_EQ(word, 5u);
    EXPECT_FALSE(ReadRegistryWord(key, nullptr, &word));
    EXPECT_FALSE(ReadRegistryWord(nullptr, L"Dword", &word));

    // Binary: a short buffer reports the needed size and is left alone.
    BYTE small[4] = {9, 9, 9, 9};
    // In and out parameter: the room before the call, the value's size after it. It has to be set
    // again before the next read, or the 600 reported here would be taken as the room in a buffer
    // of 4 bytes.
    DWORD size = sizeof small;
    EXPECT_FALSE(ReadRegistryBinary(key, L"Long", small, &size));
    EXPECT_EQ(size, 600u);
    EXPECT_EQ(small[0], 9);
    EXPECT_TRUE(Logged("ReadRegistryBinary Long: Buffer too small, Required size=600\n"));
    size = sizeof small;
    // The binary functions don't insist on REG_BINARY: this value is a REG_DWORD, and the one
    // measured next is a REG_SZ.
    EXPECT_TRUE(ReadRegistryBinary(key, L"Dword", small, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(GetRegistryBinarySize(key, L"Long", &size));
    EXPECT_EQ(size, 600u);
    EXPECT_FALSE(GetRegistryBinarySize(key, L"None", &size));
    // A null buffer is refused and not taken as a question for the size; GetRegistryBinarySize is
    // there for that.
    EXPECT_FALSE(ReadRegistryBinary(key, L"Dword", nullptr, &size));
    RegCloseKey(key);
}

TEST_F(RegistryHelpersTest, WritersStoreTheirTypesAndSkipNullArguments) {
    HKEY key = SeedDebugKey();
    WriterRegistryWord(key, L"W", 0x01050202);
    WriterRegistryQWord(key, L"Q", 0xFFFFFFFF00000001ull);
    WriteRegistrySZ(key, L"S", L"Build");
    const BYTE blob[] = {1, 2, 3};
    WriteRegistryBinary(key, L"B", blob, sizeof blob);
    WriteRegistryBinary(key, L"Nothing", nullptr, 0);  // an empty record is a value too
    WriterRegistryWord(key, nullptr, 1);
    WriterRegistryWord(nullptr, L"W", 2);
    // Null data is skipped when a size is stated with it, while null with size 0 above stores an
    // empty value.
    WriteRegistryBinary(key, L"NullData", nullptr, 4);

    struct Case {
        const wchar_t* name;
        DWORD type;
        DWORD size;
    } cases[] = {{L"W", REG_DWORD, 4}, {L"Q", REG_QWORD, 8}, {L"S", REG_SZ, 6 * sizeof(wchar_t)},
                 {L"B", REG_BINARY, 3}, {L"Nothing", REG_BINARY, 0}};
    for (const Case& c : cases) {
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"NullData", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A null name addresses the key's default value, which is where the write with a null name
    // would have gone if it hadn't been skipped.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    const auto lines = Lines();
    // The log shows the low half of the number: 0xFFFFFFFF00000001 appears as 1. The stored value
    // still has its eight bytes.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WriterRegistryQWord Q: 1\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WriteRegistrySZ S: Build\n"), lines.end());
    RegCloseKey(key);

    // A key opened for reading only refuses the write, and says so.
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT", 0, KEY_READ, &reader), ERROR_SUCCESS);
    // The writers return nothing, so the log line with error 5, access denied, is the sign of a
    // refused write.
    WriterRegistryWord(reader, L"W", 1);
    EXPECT_TRUE(Logged("WriterRegistryWord W Fail, Error:5\n"));
    RegCloseKey(reader);
}

}  // namespace
