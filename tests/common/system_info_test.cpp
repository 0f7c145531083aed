// Windows and module versions, the SMBIOS shutter type, USB ids in device paths, format codes.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QsDMFTVersion.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/trace.h"
#include "support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;

using qstest::ScopedEnv;

// The build folder: QS_BUILD_DIR, else the folder above the test program's own (build/tests/x).
std::string BuildDir() {
    // An empty variable counts as unset. Without it the path of the running program decides:
    // build/tests/x gives build after two steps up. The result is empty if that link can't be
    // read.
    if (const char* dir = std::getenv("QS_BUILD_DIR"); dir && *dir) return dir;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().parent_path().string();
}

std::string MachineDir(const char* name) {
    // The fallback is relative, so without the variable the tests have to be started from the
    // folder that contains tests/data.
    const char* data = std::getenv("QS_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/machines/" + name;
}

// A fresh state folder, drive C, registry and machine per test, and the module's text messages.
class SystemInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        plat::ResetMachine();
        RegisterTraceProvider();
        m_session.AttachSink(m_sink);
        m_session.EnableProvider(QsTraceControlGuid, TRACE_FLAG_INFO | TRACE_FLAG_ERROR, 4);
        // The version block belongs to the module and outlives a test. Clearing it lets a test
        // take a zero as not yet read.
        SetSystemVersionInfo({});
    }
    void TearDown() override {
        m_session.DetachSink(m_sink);
        plat::ResetMachine();
    }

    void LoadMachine(const char* name) {
        std::string error;
        ASSERT_TRUE(plat::LoadMachineFixture(MachineDir(name), &error)) << error;
    }
    // Searches both message kinds and leaves the records in the sink, so several texts can be
    // checked in a row. A test that expects a text to be absent has to clear the sink first.
    bool Logged(const std::string& text) const {
        for (const USHORT number : {TRACE_MSG_INFO, TRACE_MSG_ERROR})
            for (const std::string& s : m_sink->Strings(QsTraceLogMessageGuid, number))
                if (s == text) return true;
        return false;
    }

    // Must stay the first member: the two environment settings below take their values from its
    // path, and members are destroyed in reverse order, so the folder outlasts them.
    qstest::TempDir m_dir{"qs-sysinfo-"};
    ScopedEnv m_state{"QSDMFT_STATE_DIR", m_dir.Path() + "/state"};
    ScopedEnv m_driveC{"QSDMFT_DRIVE_C", m_dir.Path() + "/c"};
    plat::registry::ScopedMemoryStore m_registry;
    plat::TraceSession m_session;
    std::shared_ptr<plat::TraceCaptureSink> m_sink = std::make_shared<plat::TraceCaptureSink>();
};

// ---------------------------------------------------------------------------------------------
// Versions

TEST_F(SystemInfo, OsVersionIsReadWholeOrNotAtAll) {
    LoadMachine("win11-26100");
    ASSERT_TRUE(ReadOsVersion());
    SystemVersionInfo v = GetSystemVersionInfo();
    EXPECT_EQ(v.OsMajor, 10u);
    EXPECT_EQ(v.OsMinor, 0u);
    EXPECT_EQ(v.OsBuild, 26100u);
    EXPECT_EQ(v.OsUbr, 1234u);
    EXPECT_TRUE(Logged("OS Build: 10.0.26100.1234\n"));

    // Build 19040 has no "UBR": nothing of it reaches the block.
    LoadMachine("win10-19040");
    // The build number of this machine can be read, but a missing part makes the whole read fail.
    // The block keeps 26100 and 1234 from the machine before, never a mix of the two.
    EXPECT_FALSE(ReadOsVersion());
    v = GetSystemVersionInfo();
    EXPECT_EQ(v.OsBuild, 26100u);
    EXPECT_EQ(v.OsUbr, 1234u);
}

TEST_F(SystemInfo, DriverVersionComesFromTheModuleFile) {
    // Nothing has been put on the test's drive C yet, so the lookup ends with error 2, file not
    // found, and the block stays zero.
    EXPECT_FALSE(ReadDriverVersion());
    EXPECT_TRUE(Logged("Get File Version Info Size Fail. GetLastError:2\n"));
    EXPECT_EQ(GetSystemVersionInfo().DriverMajor, 0u);

    const fs::path system32 = m_dir.Path() + "/c/Windows/System32";
    fs::create_directories(system32);
    // The module is looked up under its DLL name in System32. The link lets a library from the
    // build folder answer to that name, so the version is read from a real file.
    fs::create_symlink(fs::path(BuildDir()) / "fixtures/libQsVersionFixture.so", system32 / "QsDMFTNB.dll");

    ASSERT_TRUE(ReadDriverVersion());
    const SystemVersionInfo v = GetSystemVersionInfo();
    EXPECT_EQ(v.DriverMajor, unsigned(QSDMFT_VERSION_MAJOR));
    EXPECT_EQ(v.DriverMinor, unsigned(QSDMFT_VERSION_MINOR));
    EXPECT_EQ(v.DriverBuild, unsigned(QSDMFT_VERSION_BUILD));
    EXPECT_EQ(v.DriverRevision, unsigned(QSDMFT_VERSION_REVISION));
    EXPECT_TRUE(Logged(std::string("Driver Version: ") + QSDMFT_VERSION_TEXT));
}

// ---------------------------------------------------------------------------------------------
// SMBIOS shutter type

// One structure: type, length (4 + formatted bytes), handle 0x1234, formatted bytes, raw string set.
void AddStructure(std::vector<uint8_t>& t, uint8_t type, std::vector<uint8_t> formatted, const std::string& strings) {
    t.push_back(type);
    // The length covers the four header bytes and the formatted part but not the strings. A reader
    // has to search for the end of those itself.
    t.push_back(uint8_t(4 + formatted.size()));
    t.push_back(0x34);
    t.push_back(0x12);
    t.insert(t.end(), formatted.begin(), formatted.end());
    // The strings go in unchanged, without an added double zero, so that a test can leave the end
    // out on purpose.
    t.insert(t.end(), strings.begin(), strings.end());
}

// Raw firmware data: the 8-byte header (stating `claimed` table bytes, or the real count) and the table.
std::vector<uint8_t> Raw(const std::vector<uint8_t>& table, int64_t claimed = -1) {
    // A negative claim means the true size. The count goes into bytes 4 to 7 of the header, lowest
    // byte first, and may disagree with the bytes that really follow.
    const uint32_t n = claimed < 0 ? uint32_t(table.size()) : uint32_t(claimed);
    const uint8_t header[8] = {0, 3, 4, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    std::vector<uint8_t> raw(sizeof header + table.size());
    std::copy(std::begin(header), std::end(header), raw.begin());
    std::copy(table.begin(), table.end(), raw.begin() + sizeof header);
    return raw;
}

using namespace std::string_literals;

// The strings need the s suffix, since a plain literal would end at its first embedded zero. Type
// 11 comes second, so the walk has to get past the BIOS structure's strings to reach it, and type
// 127 marks the end of the table.
std::vector<uint8_t> BiosThenOem(uint8_t count, const std::string& oemStrings) {
    std::vector<uint8_t> t;
    AddStructure(t, 0, {1, 2}, "Pelkar\0N5DET31W\0\0"s);
    AddStructure(t, 11, {count}, oemStrings);
    AddStructure(t, 127, {}, "\0\0"s);
    return t;
}

TEST_F(SystemInfo, ShutterTypeFromMachineFixtures) {
    const struct {
        const char* machine;
        BYTE type;
    } cases[] = {
        {"win11-26100", SHUTTER_TYPE_EA},  // CAM_ST_ME then CAM_ST_EA; the first structure is type 11
        {"win11-22631", SHUTTER_TYPE_ME},
        {"win10-19040", SHUTTER_TYPE_NONE},  // only other strings
    };
    for (const auto& k : cases) {
        LoadMachine(k.machine);
        EXPECT_EQ(GetPrivacyTypeFromSMBIOSType11Strings(), k.type) << k.machine;
    }
    EXPECT_TRUE(Logged("String 2: Board R3\n"));
}

TEST_F(SystemInfo, ShutterTypeWalkStaysInsideTheTable) {
    std::vector<uint8_t> noTerminator;  // a BIOS structure whose strings run to the end
    AddStructure(noTerminator, 0, {1}, "Pelkar\0CAM_ST_ME"s);
    std::vector<uint8_t> shortLength = BiosThenOem(1, "CAM_ST_NO\0\0"s);
    // Byte 1 is the length of the leading BIOS structure. Less than the four header bytes can't be
    // stepped over, so the walk has to end before it reaches the OEM strings.
    shortLength[1] = 3;
    std::vector<uint8_t> noCount;
    // With length 4 the structure ends before its count. Reading the count anyway would take the
    // 'C' of the first string as a number.
    AddStructure(noCount, 11, {}, "CAM_ST_NO\0\0"s);
    std::vector<uint8_t> lengthPastEnd;
    AddStructure(lengthPastEnd, 11, {1}, ""s);
    lengthPastEnd[1] = 200;
    std::vector<uint8_t> cutString;  // the last string loses its terminator
    AddStructure(cutString, 11, {2}, "CAM_ST_EL\0CAM_ST_EA"s);

    // A stated length is cut to the bytes present, so 4096 still finds the string. A smaller one
    // is obeyed: the BIOS structure takes 6 bytes and its strings 17, together 23, so a limit of
    // 20 ends the walk before type 11. Among several matches the last one counts, and a string
    // without its terminator is ignored.
    const struct {
        const char* what;
        std::vector<uint8_t> raw;
        BYTE type;
    } cases[] = {
        {"first match is replaced by a later one", Raw(BiosThenOem(3, "CAM_ST_EL\0x\0CAM_ST_NO\0\0"s)), SHUTTER_TYPE_NO},
        {"a later non-match keeps the match", Raw(BiosThenOem(2, "CAM_ST_EL\0CAM_ST_E\0\0"s)), SHUTTER_TYPE_EL},
        {"whole-string comparison", Raw(BiosThenOem(2, "CAM_ST_EAX\0cam_st_ea\0\0"s)), SHUTTER_TYPE_NONE},
        {"count beyond the strings stops at the set's end", Raw(BiosThenOem(9, "CAM_ST_ME\0\0"s)), SHUTTER_TYPE_ME},
        {"count zero reads no string", Raw(BiosThenOem(0, "CAM_ST_ME\0\0"s)), SHUTTER_TYPE_NONE},
        {"stated length beyond the buffer", Raw(BiosThenOem(1, "CAM_ST_EA\0\0"s), 4096), SHUTTER_TYPE_EA},
        {"stated length hides the OEM strings", Raw(BiosThenOem(1, "CAM_ST_EA\0\0"s), 20), SHUTTER_TYPE_NONE},
        {"string set without its double zero", Raw(noTerminator), SHUTTER_TYPE_NONE},
        {"structure length below 4", Raw(shortLength), SHUTTER_TYPE_NONE},
        {"OEM structure without a count", Raw(noCount), SHUTTER_TYPE_NONE},
        {"structure length beyond the table", Raw(lengthPastEnd), SHUTTER_TYPE_NONE},
        {"unterminated last string", Raw(cutString), SHUTTER_TYPE_EL},
        {"header only", Raw({}), SHUTTER_TYPE_NONE},
        {"shorter than the header", {0, 3, 4}, SHUTTER_TYPE_NONE},
    };
    for (const auto& k : cases) {
        plat::SetMachineSmbios(k.raw);
        EXPECT_EQ(GetPrivacyTypeFromSMBIOSType11Strings(), k.type) << k.what;
    }

    // Every cut of a good table, still stating its full length, reads nothing beyond the cut.
    const std::vector<uint8_t> good = Raw(BiosThenOem(2, "CAM_ST_ME\0CAM_ST_EA\0\0"s));
    // The header was built for the full table, so each shorter cut overstates its length.
    // Depending on the cut, neither, the first or both strings are complete, which gives the three
    // accepted results. A cut of 0 is left to the empty table below.
    for (size_t cut = 1; cut <= good.size(); ++cut) {
        plat::SetMachineSmbios(std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        const BYTE type = GetPrivacyTypeFromSMBIOSType11Strings();
        EXPECT_TRUE(type == SHUTTER_TYPE_NONE || type == SHUTTER_TYPE_ME || type == SHUTTER_TYPE_EA) << cut;
    }

    plat::SetMachineSmbios({});
    EXPECT_EQ(GetPrivacyTypeFromSMBIOSType11Strings(), SHUTTER_TYPE_NONE);
    EXPECT_TRUE(Logged("Failed to get SMBIOS table size.\n"));
}

// ---------------------------------------------------------------------------------------------
// USB ids in device paths

TEST_F(SystemInfo, VidPidParsing) {
    constexpr USHORT kUntouched = 0xEEEE;
    // VID is handled first, wherever it stands in the text. A bad VID leaves both outputs alone
    // although the PID is good, while a bad PID comes after the VID was stored. If either field is
    // missing nothing is stored and no error is logged.
    const struct {
        const wchar_t* path;
        USHORT vid, pid;
        bool invalid;  // "Invalid format for VID or PID." is logged
    } cases[] = {
        {L"\\\\?\\usb#vid_1234&pid_abcd&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}", 0x1234, 0xABCD, false},
        {L"USB#VID_12&PID_0034", 0x12, 0x34, false},  // "12&P": digits stop at '&'
        {L"USB#VID_XYZW&PID_0034", kUntouched, kUntouched, true},
        {L"USB#VID_1234&PID_", 0x1234, kUntouched, true},
        {L"USB#PID_5678&VID_1", 0x1, 0x5678, false},  // the field ends with the text
        {L"USB#VID_1234", kUntouched, kUntouched, false},
        {L"", kUntouched, kUntouched, false},
    };
    for (const auto& k : cases) {
        // Logged doesn't remove records, so without this the error line of one row would still be
        // found in the rows after it.
        m_sink->Clear();
        USHORT vid = kUntouched, pid = kUntouched;
        ParseVidPidFromDevicePath(&vid, &pid, k.path);
        EXPECT_EQ(vid, k.vid) << testing::PrintToString(std::wstring(k.path));
        EXPECT_EQ(pid, k.pid) << testing::PrintToString(std::wstring(k.path));
        EXPECT_EQ(Logged("Invalid format for VID or PID.\n"), k.invalid) << testing::PrintToString(std::wstring(k.path));
    }
    USHORT vid = kUntouched, pid = kUntouched;
    ParseVidPidFromDevicePath(&vid, &pid, nullptr);
    EXPECT_EQ(vid, kUntouched);
    // The path is logged as given, in lower case, while the ids are printed in upper-case hex.
    ParseVidPidFromDevicePath(&vid, &pid, L"usb#vid_1234&pid_abcd");
    EXPECT_TRUE(Logged("<DMFT> dev_path=usb#vid_1234&pid_abcd\n"));
    EXPECT_TRUE(Logged("<DMFT> VID:0x1234, PID:0xABCD"));
}

TEST_F(SystemInfo, VidPidReplacement) {
    // The ids are written as four digits, 0xB as 000B, so the text keeps its length and can be
    // changed in place. The prefixes keep their case. If one of the two fields is missing or too
    // short the other isn't replaced either, as with PID_56.
    const struct {
        const wchar_t* before;
        const wchar_t* after;
    } cases[] = {
        {L"\\\\?\\USB#VID_1234&PID_5678&MI_00#6&1A2B3C4D&0&0000#{E5323777}\\GLOBAL",
         L"\\\\?\\USB#VID_000B&PID_001C&MI_00#6&1A2B3C4D&0&0000#{E5323777}\\GLOBAL"},
        // Symbolic links are lower case; the override must still reach the key path.
        {L"\\\\?\\usb#vid_1234&pid_5678&mi_02#6&1a2b&0&0002", L"\\\\?\\usb#vid_000B&pid_001C&mi_02#6&1a2b&0&0002"},
        {L"USB#VID_1234&PID_56", L"USB#VID_1234&PID_56"},  // no room for four digits: unchanged
        {L"USB#VID_1234&MI_00", L"USB#VID_1234&MI_00"},
    };
    for (const auto& k : cases) {
        std::wstring path = k.before;
        ReplaceVidPidInPath(path.data(), 0xB, 0x1C);
        EXPECT_EQ(path, k.after);
        EXPECT_EQ(path.size(), std::wcslen(path.c_str()));  // no terminator written inside
    }
    // There is nothing to compare here; the call just has to return.
    ReplaceVidPidInPath(nullptr, 1, 2);
}

// ---------------------------------------------------------------------------------------------
// Format codes

TEST(FormatCodes, SubtypesMapToTheirCodes) {
    // The mapping can't be reversed: MJPG and JPEG share one code, while H264 and AVC1 have one
    // each. A valid video format without a code, such as ARGB32, gives the same result as
    // GUID_NULL.
    const struct {
        GUID subtype;
        FormatCode code;
    } cases[] = {
        {MFVideoFormat_YUY2, FORMAT_CODE_YUY2}, {MFVideoFormat_MJPG, FORMAT_CODE_MJPG},
        {MFImageFormat_JPEG, FORMAT_CODE_MJPG}, {MFVideoFormat_I420, FORMAT_CODE_I420},
        {MFVideoFormat_RGB24, FORMAT_CODE_RGB24}, {MFVideoFormat_H264, FORMAT_CODE_H264},
        {MFVideoFormat_AVC1, FORMAT_CODE_AVC1}, {MFVideoFormat_YV12, FORMAT_CODE_YV12},
        {MFVideoFormat_NV12, FORMAT_CODE_NV12}, {MFVideoFormat_L8, FORMAT_CODE_L8},
        {MFVideoFormat_ARGB32, FORMAT_CODE_UNKNOWN}, {GUID_NULL, FORMAT_CODE_UNKNOWN},
    };
    for (const auto& k : cases) EXPECT_EQ(SubtypeToFormatCode(k.subtype), k.code) << std::hex << k.code;
}

}  // namespace
