// BIOS groups and the BIOS feature configuration through initialisation: machine strings, SMBIOS
// OEM strings and registry values in, the group flags, privacy configuration, BIOS-id options and
// the numbered trace records out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <plat/machine.h>
#include <plat/trace.h>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "module/init_rig.h"
#include "vendor/BiosTables.h"

namespace {

using inittest::InitRig;
using inittest::MakeProfile;
using inittest::Seed;

// Log lines (flags 0x1, 0x20) and the numbered records (flag 0x80) of one initialisation.
class ConfigTrace {
public:
    // The provider is registered before the session enables it, and the sink is attached before
    // events can flow. Build this before Initialize, or the records under test are missed.
    ConfigTrace() {
        RegisterTraceProvider();
        m_session = std::make_unique<plat::TraceSession>();
        m_session->AttachSink(m_sink);
        m_session->EnableProvider(QsTraceControlGuid, TRACE_FLAG_INFO | TRACE_FLAG_ERROR | TRACE_FLAG_CONFIG,
                                  TRACE_LEVEL_VERBOSE);
    }
    // Takes things down in reverse: the session ends while the provider is still registered.
    ~ConfigTrace() {
        m_session.reset();
        UnregisterTraceProvider();
    }
    std::vector<plat::TraceRecord> Records(USHORT number) const { return m_sink->Records(QsTraceRecordGuid, number); }
    bool Has(USHORT number) const { return !Records(number).empty(); }
    // Reads an argument of the first record with this number; later ones are ignored. A record
    // that was not written gives an empty optional, so comparing with std::optional fails cleanly
    // where a dereference would not.
    std::optional<uint32_t> U32(USHORT number, size_t arg = 0) const {
        const auto r = Records(number);
        return r.empty() ? std::nullopt : r.front().ArgU32(arg);
    }
    std::optional<std::wstring> Wide(USHORT number) const {
        const auto r = Records(number);
        return r.empty() ? std::nullopt : r.front().ArgWide(0);
    }
    // Searches for a substring, so a caller need not know the prefix of a log line. Only messages
    // of the TRACE_MSG_INFO kind are looked at.
    bool LoggedContaining(const std::string& text) const {
        for (const std::string& s : m_sink->Strings(QsTraceLogMessageGuid, TRACE_MSG_INFO))
            if (s.find(text) != std::string::npos) return true;
        return false;
    }

private:
    // Shared, because the session is given the sink and the tests read from it here.
    std::shared_ptr<plat::TraceCaptureSink> m_sink = std::make_shared<plat::TraceCaptureSink>();
    std::unique_ptr<plat::TraceSession> m_session;
};

// Builds the settings key of interface 0 of a camera. 0x2C7E and 0x4A13 give
// VID_2C7E&PID_4A13&MI_00, 23 characters, which fits the buffer.
std::string SettingsKey(USHORT vid, USHORT pid) {
    char text[40];
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X&MI_00", unsigned(vid), unsigned(pid));
    return inittest::SettingsKeyText(text);
}

// One simulated computer. The cases fill it with designated initialisers, which must follow the
// order of the members; whatever they leave out keeps its default here.
struct Machine {
    const char* vendor = "Pelkar";
    std::string version;
    uint32_t build = 22631;
    const char* smbios = nullptr;  // OEM strings of a type-11 structure, one per line
    std::string machineKeys = {};  // .reg text of machine-wide keys
    std::string settings = {};     // .reg values of the camera's settings key
};

// Loads the machine into the platform; the returned guard puts the platform back.
struct MachineGuard {
    // Runs on an early return from a failed ASSERT too, so one case cannot leak its machine into
    // the next. Declare it before the rig, so that the reset comes after the rig is destroyed.
    ~MachineGuard() { plat::ResetMachine(); }
};
// The Windows version and SMBIOS table, before the transform is made (it reads the build then).
void ApplyFirmware(const Machine& m) {
    plat::WindowsVersion version;
    version.build = m.build;
    plat::SetMachineWindowsVersion(version);
    // Null means that no SMBIOS table is set at all, which is not the same as a table without
    // strings.
    if (m.smbios) {
        const std::string strings = m.smbios;
        char count[16];
        // The structure's data byte holds the number of strings, taken from the line breaks. Each
        // string must therefore end in one: two lines give "bytes 02", and an unterminated last
        // line would not be counted.
        std::snprintf(count, sizeof count, "bytes %02X\n", unsigned(std::count(strings.begin(), strings.end(), '\n')));
        std::vector<uint8_t> raw;
        std::string error;
        ASSERT_TRUE(plat::BuildSmbiosFromText(std::string("smbios 3.4\nstructure 11 0x000B\n") + count + strings +
                                                  "structure 127 0xFFFF\n",
                                              &raw, &error))
            << error;
        plat::SetMachineSmbios(std::move(raw));
    }
}
// The registry of the machine and the camera's settings key (inside the rig's machine).
void Apply(const Machine& m, USHORT vid, USHORT pid) {
    // The pieces are joined as they stand. machineKeys must open with its own key header, or its
    // values would land in the BIOS key, and must end in a line break so that the settings header
    // starts a new line.
    std::string text = std::string("[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS]\n\"BIOSVendor\"=\"") +
                       m.vendor + "\"\n\"BIOSVersion\"=\"" + m.version + "\"\n" + m.machineKeys;
    // Unlike machineKeys, the settings are bare values and get their header here.
    if (!m.settings.empty()) text += "[" + SettingsKey(vid, pid) + "]\n" + m.settings;
    Seed(text);
}

// Returns 0xFFFFFFFF when the value cannot be read, so a case can expect absence with the same
// comparison it uses for a number.
DWORD ReadWord(HKEY key, const wchar_t* name) {
    DWORD value = 0xFFFFFFFF;
    return ReadRegistryWord(key, name, &value) ? value : 0xFFFFFFFF;
}

// One row of the table test: a machine, a camera module and the checks to run after
// initialisation. The module ids come last so that most rows can leave them out.
struct Case {
    const char* name;
    Machine machine;
    std::function<void(const CQsDMFT&, const ConfigTrace&)> expect;
    USHORT vid = 0x2C7E, pid = 0x4A13;
};

}  // namespace

TEST(BiosLists, MatchingRules) {
    // The longer prefix stands before the shorter one it contains, so the index returned tells
    // which entry was taken.
    const StringListEntry list[] = {ListEntry(L""), ListEntry(L"AB12"), ListEntry(L"AB")};
    // The text fits both AB12 and AB, and index 1 shows that the first fit in list order wins.
    EXPECT_EQ(FindPrefixInList(list, 3, L"ab12xx"), 1);   // empty entry skipped, case ignored
    EXPECT_EQ(FindPrefixInList(list, 3, L"AB1"), 2);      // the longer entry does not fit
    EXPECT_EQ(FindPrefixInList(list, 3, L"XB12"), -1);
    // Null text, a null list and a count of zero each mean no match.
    EXPECT_FALSE(MatchPrefixList(list, 3, nullptr));
    EXPECT_FALSE(MatchPrefixList(nullptr, 3, L"AB"));
    EXPECT_FALSE(MatchPrefixList(list, 0, L"AB"));
    EXPECT_TRUE(MatchStringListNoCase(L"", 0, L"", 0));
    // The lengths must agree. An equal first character is not enough.
    EXPECT_FALSE(MatchStringListNoCase(L"AB", 2, L"AB", 1));
    // Only a to z fold: other characters compare as they are.
    EXPECT_FALSE(MatchStringListNoCase(L"\u00E9", 1, L"\u00C9", 1));
    // Vendors are compared as whole names, ignoring case, so one extra character is a mismatch.
    EXPECT_TRUE(MatchVendorList(L"PELKAR", kNotebookVendors, std::size(kNotebookVendors)));
    EXPECT_FALSE(MatchVendorList(L"Pelkar2", kNotebookVendors, std::size(kNotebookVendors)));
    EXPECT_FALSE(MatchVendorList(nullptr, kNotebookVendors, std::size(kNotebookVendors)));

    wchar_t joined[kJoinedListChars];
    // Two prefixes of 4 characters and a comma make 9. The terminator is not counted.
    EXPECT_EQ(JoinStringList(kGroup3Prefixes, 2, joined), 9u);
    EXPECT_EQ(std::wstring(joined), L"G3A1,G0AX");
    std::wstring longText(2000, L'X');
    const StringListEntry longList[] = {{longText.c_str(), longText.size()}, ListEntry(L"AB")};
    // The 2000-character entry does not fit, so the text is cut to leave the last place for the
    // terminator.
    EXPECT_EQ(JoinStringList(longList, 2, joined), kJoinedListChars - 1);
    EXPECT_EQ(joined[kJoinedListChars - 1], L'\0');
}

TEST(BiosTables, ListsHaveTheirLengthsAndNoRepeats) {
    // Entries of one list must share one length, and no prefix may occur twice in it.
    const auto checkList = [](const StringListEntry* entries, ULONGLONG count, ULONGLONG length, const char* what) {
        std::set<std::wstring> seen;
        for (ULONGLONG i = 0; i < count; ++i) {
            EXPECT_EQ(entries[i].length, length) << what;
            EXPECT_TRUE(seen.insert(entries[i].text).second) << what << " repeats a prefix";
        }
    };
    for (size_t i = 0; i < std::size(kBiosIdLists); ++i)
        checkList(kBiosIdLists[i].entries, kBiosIdLists[i].count, kBiosIdLists[i].prefixLength, "a BIOS-id list");
    // Lists 33 and 34 are tables of their own outside kBiosIdLists, so the loop above does not
    // reach them.
    checkList(kBiosIdList33.entries, kBiosIdList33.count, 4, "list 33");
    checkList(kBiosIdList34.entries, kBiosIdList34.count, 4, "list 34");
    for (size_t row = 0; row < std::size(BiosGroupTable); ++row) {
        const BiosGroup& g = BiosGroupTable[row];
        // The first three groups use three-character prefixes and the later ones four.
        for (ULONGLONG i = 0; i < g.prefixCount; ++i) EXPECT_EQ(g.prefixes[i].length, row < 3 ? 3u : 4u) << row;
    }
    // Row 5 has kind 6, so the kind cannot be taken from the row's position.
    EXPECT_EQ(BiosGroupTable[5].kind, 6u);
}

// Every BIOS-id list of the Pelkar walk is reached by a version that starts with its entry, and a
// match gives the list's records and effect.
TEST(BiosIdLists, EachListIsReachedByItsVersion) {
    for (size_t i = 0; i < std::size(kBiosIdLists); ++i) {
        const BiosIdList& list = kBiosIdLists[i];
        // List numbers count from 1 and indexes from 0: "list 2" is index 1.
        SCOPED_TRACE(std::to_string(i + 1));
        const bool rotate = i == kBiosRotateListIndex;
        // The rotation list works for one module only, so it is run with that module. The other
        // lists use the table's default camera.
        const UsbModuleId module = rotate ? kBiosRotateModule : UsbModuleId{0x2C7E, 0x4A13};
        MachineGuard guard;
        Machine m;
        // The version string is still empty here, which is fine because ApplyFirmware reads only
        // the build and the SMBIOS strings.
        ApplyFirmware(m);
        InitRig rig(MakeProfile(sim::CameraKind::Rgb, module.vid, module.pid, {PIN_CATEGORY_CAPTURE}));
        // Takes the list's first entry, narrowed to char, and adds a tail to show that only the
        // start of the version has to match.
        m.version = std::string(list.entries[0].text, list.entries[0].text + list.entries[0].length) + "Z9WW";
        // list 2's version also matches list 17, which overrides it (checked in its own case)
        if (i == 1) continue;
        Apply(m, module.vid, module.pid);
        ConfigTrace trace;
        ASSERT_EQ(rig.Initialize(), S_OK);
        const CQsDMFT& d = *rig.Dmft();
        // A list owns two consecutive record numbers, and a match must leave both.
        EXPECT_TRUE(trace.Has(list.firstRecord));
        EXPECT_TRUE(trace.Has(USHORT(list.firstRecord + 1)));
        const BiosIdEffect& e = list.effect;
        // A negative value means that the list does not touch this setting, so there is nothing to
        // compare. The same holds for the five checks below.
        if (e.privacyType >= 0) {
            EXPECT_EQ(d.m_dwPrivacyType, UINT32(e.privacyType));
        }
        if (e.privacyImage >= 0) {
            EXPECT_EQ(d.m_dwPrivacyImage, UINT32(e.privacyImage));
        }
        if (e.privacyStatusSupport >= 0) {
            EXPECT_EQ(d.m_bPrivacyStatusSupport, UINT32(e.privacyStatusSupport));
        }
        if (e.kdvMode >= 0) {
            EXPECT_EQ(d.m_bKDVMode, UINT32(e.kdvMode));
        }
        if (e.kdvShutter >= 0) {
            EXPECT_EQ(d.m_bKDVShutter, UINT32(e.kdvShutter));
        }
        if (e.biosPrivacyShutter >= 0) {
            EXPECT_EQ(d.m_bBiosPrivacyShutter, UINT32(e.biosPrivacyShutter));
        }
        // The remaining effects are plain flags without a "leave alone" value, so they are
        // compared for every list, including that they stay off where the list does not ask for
        // them.
        EXPECT_EQ(d.m_deviceConfig.RotateDegree, e.rotate90 ? 1u : 0u);
        EXPECT_EQ(d.m_bNoPrivacyInHLK, e.noPrivacyInHlk);
        EXPECT_EQ(d.m_DisableTouchAE, e.disableTouchAE);
        EXPECT_EQ(d.m_bRemoveSmallYuvFormats, e.removeSmallYuv);
        EXPECT_EQ(d.m_bThreadPoolOverload.load(), e.threadPoolOverload);
    }
}

TEST(BiosFeatureConfig, EdgeCases) {
    // Writes the flags as one digit each, so a single comparison covers those that must be set and
    // those that must stay clear.
    const auto groupFlags = [](const CQsDMFT& d) {
        std::string s;
        for (BYTE b : d.m_biosCustomFlags) s += char('0' + b);
        return s;
    };
    const Case cases[] = {
        {"first group wins", {.version = "g0ax21ww (1.21 )"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             // The version starts with G0A and also with G0AX, a prefix of another group. The
             // second flag and the logged list show that the G0A group was taken, since that other
             // group sets just the first flag in the next case.
             EXPECT_EQ(groupFlags(d), "11000000000000000");
             EXPECT_TRUE(t.LoggedContaining("] Match BIOS Group:0, BIOS List: {G0A}\n"));
         }},
        {"a group by its own prefix", {.version = "G3A1"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(groupFlags(d), "10000000000000000");
             // The number is 0 as in the case before, although the list differs. The log's group
             // number alone therefore does not identify a group.
             EXPECT_TRUE(t.LoggedContaining("Match BIOS Group:0, BIOS List: {G3A1,G0AX}\n"));
         }},
        {"kind-1 group", {.version = "G1A7"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_biosCustomFlags[kBiosFlagAIOBIOSAI], 1);
             EXPECT_TRUE(t.LoggedContaining("Match BIOS Group:1, BIOS List: {G1A}\n"));
         }},
        {"only the skipped group", {.version = "G5A1"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(groupFlags(d), "00000000000000000");
             EXPECT_TRUE(t.LoggedContaining("Not Match BIOS Customization\n"));
         }},
        {"prefix longer than the version", {.version = "G4A"},
         [&](const CQsDMFT& d, const ConfigTrace&) { EXPECT_EQ(groupFlags(d), "00000000000000000"); }},
        {"other vendor", {.vendor = "Tarnwick", .version = "G4A1K1"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(groupFlags(d), "00000000000000000");
             // 1 is the type left when nothing picks another. The old build, the foreign SMBIOS
             // vendor and the KVTR key without a mode end with it too.
             EXPECT_EQ(d.m_dwPrivacyType, 1u);
             EXPECT_FALSE(t.Has(108));  // no list is walked
             EXPECT_TRUE(t.Has(191));
         }},
        {"DebugGLU", {.version = "K1AA", .settings = "\"DebugGLU\"=dword:00000001\n\"PrivacyMode\"=dword:00000003\n"},
         [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bPrivacyStatusSupport, 1u);
             EXPECT_EQ(d.m_bKDVMode, 0u);
             // The seeded mode 3 is rewritten to 2 because KDV mode is off. In the next case KDV
             // mode is on and the 3 stays.
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyMode"), 2u);
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyState"), 0u);
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyStatus"), 1u);
             EXPECT_EQ(t.U32(105), std::optional<uint32_t>(1));
             // K1AA starts with a prefix of list 1, so the missing record shows that the DebugGLU
             // value bypasses the walk.
             EXPECT_FALSE(t.Has(108));
         }},
        {"DebugGLUNewMode", {.version = "", .settings = "\"DebugGLUNewMode\"=dword:00000001\n\"PrivacyMode\"=dword:00000003\n"},
         [&](const CQsDMFT& d, const ConfigTrace&) {
             EXPECT_EQ(d.m_bKDVMode, 1u);
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyMode"), 3u);
             // The state follows the mode: 3 gives 1, while the modes 2 and 0 of the other cases
             // give 0.
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyState"), 1u);
         }},
        {"build 16299", {.version = "K1AA", .build = 16299}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_dwPrivacyType, 1u);
             EXPECT_TRUE(t.Has(106));
             // The version would match list 1, yet on this build the walk does not start.
             EXPECT_FALSE(t.Has(108));
             // The sentinel of ReadWord: the value was not written at all, as opposed to written
             // as 0.
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyStatus"), 0xFFFFFFFFu);
         }},
        {"PrivacyMode 7", {.version = "", .settings = "\"PrivacyMode\"=dword:00000007\n"},
         [&](const CQsDMFT& d, const ConfigTrace&) {
             // An unknown mode is stored as 0, whereas a missing one becomes 2 in the next case.
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyMode"), 0u);
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyState"), 0u);
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyStatus"), 0u);
         }},
        {"PrivacyMode absent", {.version = ""}, [&](const CQsDMFT& d, const ConfigTrace&) {
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyMode"), 2u);
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyState"), 0u);
         }},
        {"list 17 after list 2", {.version = "k2ab34ww"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_TRUE(t.Has(111));
             EXPECT_TRUE(t.Has(143));
             // The record carries the four characters compared, in capitals, and not the version
             // as the registry has it.
             EXPECT_EQ(t.Wide(110), std::optional<std::wstring>(L"K2AB"));
             // Both lists matched, and the values checked from here on are those of list 17, which
             // is applied later.
             EXPECT_EQ(d.m_bKDVMode, 0u);
             EXPECT_EQ(d.m_bPrivacyStatusSupport, 0u);
             EXPECT_EQ(d.m_dwPrivacyType, 4u);
             // Record 191 carries the privacy type after the lists were applied, so it shows 4 as
             // the member does.
             EXPECT_EQ(t.U32(191, 0), std::optional<uint32_t>(4));
             EXPECT_EQ(t.U32(191, 1), std::optional<uint32_t>(0));
         }},
        {"list 1 writes the privacy status", {.version = "K1"}, [&](const CQsDMFT& d, const ConfigTrace&) {
             EXPECT_EQ(d.m_bPrivacyStatusSupport, 1u);
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyStatus"), 1u);
         }},
        {"DISPLAY then Camera",
         {.version = "",
          .machineKeys = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\DISPLAY]\n\"PrivacyShutter\"=dword:00000002\n"
                         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\Camera]\n\"PrivacyShutter\"=dword:00000001\n"},
         [&](const CQsDMFT& d, const ConfigTrace& t) {
             // Both keys hold a value and Camera's 1 replaces DISPLAY's 2. Records 183 and 187
             // keep what each key gave.
             EXPECT_EQ(d.m_dwYelkPrivacyShutter, 1u);
             EXPECT_EQ(d.m_bPrivacyShutter, 1u);
             EXPECT_EQ(t.U32(183), std::optional<uint32_t>(2));
             EXPECT_EQ(t.U32(187), std::optional<uint32_t>(1));
             EXPECT_EQ(t.U32(189), std::optional<uint32_t>(1));
         }},
        {"Camera key without its value",
         {.version = "",
          .machineKeys = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\DISPLAY]\n\"PrivacyShutter\"=dword:00000002\n"
                         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\Camera]\n"},
         [&](const CQsDMFT& d, const ConfigTrace& t) {
             // The Camera key exists but has no value to offer, so the 2 from DISPLAY stands.
             EXPECT_EQ(d.m_dwYelkPrivacyShutter, 2u);
             EXPECT_TRUE(t.Has(188));
         }},
        {"KVTR privacy mode 4",
         {.version = "K8AA", .machineKeys = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVTR\\CameraModuleSetting]\n\"PrivacyMode\"=dword:00000004\n"},
         [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_dwPrivacyType, 6u);
             EXPECT_EQ(d.m_dwPrivacyImage, 9u);
             EXPECT_EQ(d.m_bBiosPrivacyShutter, 0u);  // list 8 set it; the KVTR mode clears it
             // Record 179 holds the mode as read and 180 the privacy type it was turned into: 4
             // becomes 6.
             EXPECT_EQ(t.U32(179), std::optional<uint32_t>(4));
             EXPECT_EQ(t.U32(180), std::optional<uint32_t>(6));
         }},
        {"KVTR key without a mode", {.version = "", .machineKeys = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\KVTR\\CameraModuleSetting]\n"},
         [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_TRUE(t.Has(178));
             EXPECT_TRUE(t.Has(181));
             // The key alone changes nothing. The type keeps the value it has without a KVTR key.
             EXPECT_EQ(d.m_dwPrivacyType, 1u);
         }},
        {"SMBIOS mechanical then electric shutter", {.version = "", .smbios = "string CAM_ST_ME\nstring CAM_ST_EL\n"},
         [&](const CQsDMFT& d, const ConfigTrace&) {
             // Both strings sit in one structure, in this order, and the result is a single type
             // and image.
             EXPECT_EQ(d.m_dwPrivacyType, 4u);
             EXPECT_EQ(d.m_dwPrivacyImage, 2u);
         }},
        {"SMBIOS without shutter", {.version = "", .smbios = "string CAM_ST_NO\n"},
         [&](const CQsDMFT& d, const ConfigTrace&) { EXPECT_EQ(d.m_dwPrivacyType, 0u); }},
        {"SMBIOS of another vendor", {.vendor = "Tarnwick", .version = "", .smbios = "string CAM_ST_ME\n"},
         [&](const CQsDMFT& d, const ConfigTrace&) { EXPECT_EQ(d.m_dwPrivacyType, 1u); }},
        {"class 1", {.version = "k1aa"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             // The type is 0 here, not the usual 1, and even record 191 is missing, which another
             // vendor's machine does write. For this module the version is not looked at, although
             // k1aa starts with a prefix of list 1.
             EXPECT_EQ(d.m_dwPrivacyType, 0u);
             EXPECT_EQ(d.m_dwPrivacyImage, 0u);
             EXPECT_FALSE(t.Has(108));
             EXPECT_FALSE(t.Has(191));
         }, 0x6B1F, 0xC101},
        {"list 11 for another module", {.version = "L2AA"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_deviceConfig.RotateDegree, 0u);
             // The module is tested before the list is searched, so not even the list's first
             // record appears.
             EXPECT_FALSE(t.Has(128));
         }},
        {"second vendor name", {.vendor = "VARNOX", .version = "P1AA"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_TRUE(t.Has(175));
             EXPECT_TRUE(t.Has(108));  // a vendor of the list walks lists 1 to 32 too
             EXPECT_EQ(d.m_dwPrivacyType, 3u);
         }},
        {"fourth vendor name walks lists 1 to 32", {.vendor = "brisco", .version = "K1"},
         [&](const CQsDMFT& d, const ConfigTrace& t) {
             // Record 109 goes with a match in list 1, so the lower-case vendor name was
             // recognised and the list searched.
             EXPECT_TRUE(t.Has(109));
             EXPECT_EQ(d.m_dwPrivacyType, 2u);
         }},
        {"third vendor name", {.vendor = "Orvane", .version = "P2AA"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_TRUE(t.Has(177));
             // The third vendor has a list of its own and does not go through the second vendor's,
             // which writes 175.
             EXPECT_FALSE(t.Has(175));
             EXPECT_EQ(d.m_dwPrivacyImage, 2u);
         }},
        {"cover-detection module", {.version = ""}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             // The version is empty, so the type comes from the module ids alone. The next three
             // cases work in the same way.
             EXPECT_TRUE(t.Has(107));
             EXPECT_EQ(d.m_dwPrivacyType, 4u);
         }, 0x4E2D, 0x4301},
        {"BIOS privacy-shutter module", {.version = ""},
         [&](const CQsDMFT& d, const ConfigTrace&) { EXPECT_EQ(d.m_bBiosPrivacyShutter, 1u); }, 0x4E2D, 0x4401},
        {"KDV status module", {.version = ""}, [&](const CQsDMFT& d, const ConfigTrace&) {
             EXPECT_EQ(d.m_bPrivacyStatusSupport, 1u);
             EXPECT_EQ(d.m_bKDVMode, 1u);
             // The status is stored in the settings key as well as in the member.
             EXPECT_EQ(ReadWord(d.m_hPropertyKey, L"PrivacyStatus"), 1u);
         }, 0x4E2D, 0x4501},
        {"own-vendor privacy module", {.version = ""}, [&](const CQsDMFT& d, const ConfigTrace&) {
             EXPECT_EQ(d.m_dwPrivacyType, 3u);
             EXPECT_EQ(d.m_dwPrivacyImage, 2u);
         }, 0x5E0A, 0x4601},
        // The BIOS-id checks and the two control lists of initialisation.
        {"TNR off", {.vendor = "PELKAR", .version = "n3tf27ww"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bTNROffByBiosId, 1u);
             // The id is the first four characters in capitals: n3tf27ww gives N3TF.
             EXPECT_EQ(t.Wide(194), std::optional<std::wstring>(L"N3TF"));
             EXPECT_TRUE(t.Has(195));
         }},
        {"TNR-off id too short", {.version = "N3T"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bTNROffByBiosId, 0u);
             // Record 194 tells that the check ran and 195 that it matched. Three characters
             // cannot match a four-character id, so only the first appears.
             EXPECT_TRUE(t.Has(194));
             EXPECT_FALSE(t.Has(195));
         }},
        {"hue id, listed module", {.version = "R2NET44W"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bHueSaturationControl, 1u);
             EXPECT_TRUE(t.Has(197));
         }, 0x6B1F, 0xBE04},
        {"hue id, other module", {.version = "R2NET44W"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bHueSaturationControl, 0u);
             // The id matched as in the case before, but the control also needs a listed module,
             // so it stays off.
             EXPECT_TRUE(t.Has(197));
         }},
        {"TNR-40 id", {.version = "Q1AA"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bTNR40ByBiosId, 1u);
             EXPECT_TRUE(t.Has(193));
         }},
        {"RGB blur by two characters", {.version = "q2"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bRGBBlurControl, 1u);
             EXPECT_TRUE(t.Has(199));
             // The two-character match already decides, so the record of a four-character match
             // does not appear.
             EXPECT_FALSE(t.Has(201));
             EXPECT_TRUE(t.Has(202));
         }},
        {"RGB blur by four characters", {.version = "Q3AA01WW"}, [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bRGBBlurControl, 1u);
             EXPECT_TRUE(t.Has(201));
             // Here the two-character prefix does not fit and the longer id, kept in record 200,
             // turns the control on.
             EXPECT_EQ(t.Wide(200), std::optional<std::wstring>(L"Q3AA"));
         }},
        {"no control list on another vendor", {.vendor = "Varnox", .version = "Q3AA"},
         [&](const CQsDMFT& d, const ConfigTrace& t) {
             EXPECT_EQ(d.m_bRGBBlurControl, 0u);
             // The same id matched in the case before. On this vendor the check is not even
             // entered, so its records are missing too.
             EXPECT_FALSE(t.Has(198));
             EXPECT_FALSE(t.Has(192));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineGuard guard;
        // The order of these steps matters. Firmware goes in before the rig is built, registry
        // keys after it, and the trace starts last so that it covers Initialize and nothing
        // earlier.
        ApplyFirmware(c.machine);
        InitRig rig(MakeProfile(sim::CameraKind::Rgb, c.vid, c.pid, {PIN_CATEGORY_CAPTURE}));
        Apply(c.machine, c.vid, c.pid);
        ConfigTrace trace;
        // A failed ASSERT leaves the whole test, so the cases after this one would not run.
        ASSERT_EQ(rig.Initialize(), S_OK);
        c.expect(*rig.Dmft(), trace);
    }
}

// Records of the list 11 rotation survive InitDeviceConfig, which runs later.
TEST(BiosFeatureConfig, RotationOfListElevenIsKept) {
    MachineGuard guard;
    // The machine is given twice because its two halves are applied at different times: firmware
    // before the rig, registry after.
    ApplyFirmware(Machine{.version = "L2AA"});
    InitRig rig(MakeProfile(sim::CameraKind::Rgb, kBiosRotateModule.vid, kBiosRotateModule.pid, {PIN_CATEGORY_CAPTURE}));
    Apply(Machine{.version = "L2AA"}, kBiosRotateModule.vid, kBiosRotateModule.pid);
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* d = rig.Dmft();
    EXPECT_EQ(d->m_deviceConfig.RotateDegree, 1u);
    // The rotation of the list is also the starting value to which later requests are added.
    EXPECT_EQ(d->m_dwRotateValue, 1u);
    // Rotation counts quarter turns: 1 from the list plus 3 requested makes 4, a full circle,
    // which comes back as 0.
    EXPECT_EQ(d->SetRotateValue(3), 0u);  // 1 + 3
}
