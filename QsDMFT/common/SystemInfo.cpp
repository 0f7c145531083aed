#include "common/SystemInfo.h"

#include <mfapi.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"

namespace {

// The version block. Every transform construction writes the same values; relaxed atomics keep a
// concurrent construction and a later reader free of torn or racing fields.
struct VersionBlock {
    std::atomic<UINT32> driverMajor{0}, driverMinor{0}, driverBuild{0}, driverRevision{0};
    std::atomic<UINT32> osMajor{0}, osMinor{0}, osBuild{0}, osUbr{0};
};
VersionBlock g_versionBlock;

constexpr DWORD kProviderRsmb = 0x52534D42;  // 'RSMB': the raw SMBIOS firmware table
constexpr size_t kRawSmbiosHeader = 8;       // calling method, major, minor, DMI revision, u32 length
constexpr BYTE kOemStringsType = 11;

// SMBIOS OEM strings that name the notebook's camera shutter (whole-string match).
struct ShutterString {
    const char* text;
    BYTE type;
};
constexpr ShutterString kShutterStrings[] = {
    {"CAM_ST_NO", SHUTTER_TYPE_NO},
    {"CAM_ST_ME", SHUTTER_TYPE_ME},
    {"CAM_ST_EL", SHUTTER_TYPE_EL},
    {"CAM_ST_EA", SHUTTER_TYPE_EA},
};

// Media subtypes and their format codes (Media Foundation subtype GUIDs).
struct SubtypeCode {
    const GUID* subtype;
    FormatCode code;
};
const SubtypeCode kSubtypeCodes[] = {
    {&MFVideoFormat_YUY2, FORMAT_CODE_YUY2}, {&MFVideoFormat_MJPG, FORMAT_CODE_MJPG},
    {&MFImageFormat_JPEG, FORMAT_CODE_MJPG}, {&MFVideoFormat_I420, FORMAT_CODE_I420},
    {&MFVideoFormat_RGB24, FORMAT_CODE_RGB24}, {&MFVideoFormat_H264, FORMAT_CODE_H264},
    {&MFVideoFormat_AVC1, FORMAT_CODE_AVC1}, {&MFVideoFormat_YV12, FORMAT_CODE_YV12},
    {&MFVideoFormat_NV12, FORMAT_CODE_NV12}, {&MFVideoFormat_L8, FORMAT_CODE_L8},
};

class RegKey {
public:
    RegKey() = default;
    ~RegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY* put() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Leading decimal digits of a text; saturates at UINT32 max.
UINT32 DecimalPrefix(const wchar_t* text) {
    UINT64 v = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        v = v * 10 + UINT64(*text - L'0');
        if (v > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return UINT32(v);
}

// The shutter type of a raw SMBIOS table of `size` bytes (header included). Every read stays
// inside [0, size) and inside the table length the header states.
BYTE ShutterTypeFromRawSmbios(const BYTE* raw, size_t size) {
    if (size < kRawSmbiosHeader) return SHUTTER_TYPE_NONE;
    UINT32 tableLength;
    std::memcpy(&tableLength, raw + 4, sizeof(tableLength));
    const size_t end = kRawSmbiosHeader + std::min<size_t>(tableLength, size - kRawSmbiosHeader);

    size_t pos = kRawSmbiosHeader;
    while (end - pos >= 4) {  // type, length, handle
        const BYTE type = raw[pos];
        const BYTE length = raw[pos + 1];
        if (length < 4 || length > end - pos) return SHUTTER_TYPE_NONE;  // malformed structure
        const size_t strings = pos + length;

        if (type == kOemStringsType) {
            if (length < 5) return SHUTTER_TYPE_NONE;  // no string count
            const BYTE count = raw[pos + 4];
            BYTE result = SHUTTER_TYPE_NONE;
            size_t s = strings;
            for (int number = 1; number <= count; ++number) {
                // The string set ends at its empty string, or at the table end.
                if (s >= end || raw[s] == 0) break;
                const void* zero = std::memchr(raw + s, 0, end - s);
                if (!zero) break;  // cut by the table end: not a whole string
                const size_t len = size_t(static_cast<const BYTE*>(zero) - (raw + s));
                const char* text = reinterpret_cast<const char*>(raw + s);
                LogInfo("String %d: %.*s\n", number, int(len), text);
                for (const ShutterString& k : kShutterStrings) {
                    if (len == std::strlen(k.text) && std::memcmp(text, k.text, len) == 0) result = k.type;
                }
                s += len + 1;
            }
            return result;
        }

        // Skip the string set: it ends with two zero bytes (just two when it is empty).
        size_t next = 0;
        for (size_t q = strings; q + 1 < end; ++q) {
            if (raw[q] == 0 && raw[q + 1] == 0) {
                next = q + 2;
                break;
            }
        }
        if (next == 0) return SHUTTER_TYPE_NONE;  // no terminator before the table end
        pos = next;
    }
    return SHUTTER_TYPE_NONE;
}

// Up to four hexadecimal digits from text (which ends at its terminator); -1 when there is none.
int HexField(const wchar_t* text) {
    int v = 0, digits = 0;
    for (; digits < 4 && text[digits] != L'\0'; ++digits) {
        const wchar_t c = text[digits];
        int d;
        if (c >= L'0' && c <= L'9') d = c - L'0';
        else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
        else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
        else break;
        v = v * 16 + d;
    }
    return digits == 0 ? -1 : v;  // four digits always fit 16 bits, so no range failure exists
}

wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

// First occurrence of an upper-case ASCII tag in text, ignoring case; null when absent.
const wchar_t* FindTag(const wchar_t* text, const wchar_t* tag) {
    const size_t n = std::wcslen(tag);
    for (const wchar_t* p = text; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] != L'\0' && AsciiUpper(p[i]) == tag[i]) ++i;
        if (i == n) return p;
    }
    return nullptr;
}

// True when text holds at least n characters before its terminator.
bool HasChars(const wchar_t* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (text[i] == L'\0') return false;
    return true;
}

}  // namespace

SystemVersionInfo GetSystemVersionInfo() {
    constexpr auto r = std::memory_order_relaxed;
    const VersionBlock& b = g_versionBlock;
    return {b.driverMajor.load(r), b.driverMinor.load(r), b.driverBuild.load(r), b.driverRevision.load(r),
            b.osMajor.load(r),     b.osMinor.load(r),     b.osBuild.load(r),     b.osUbr.load(r)};
}

void SetSystemVersionInfo(const SystemVersionInfo& info) {
    constexpr auto r = std::memory_order_relaxed;
    VersionBlock& b = g_versionBlock;
    b.driverMajor.store(info.DriverMajor, r);
    b.driverMinor.store(info.DriverMinor, r);
    b.driverBuild.store(info.DriverBuild, r);
    b.driverRevision.store(info.DriverRevision, r);
    b.osMajor.store(info.OsMajor, r);
    b.osMinor.store(info.OsMinor, r);
    b.osBuild.store(info.OsBuild, r);
    b.osUbr.store(info.OsUbr, r);
}

BOOL ReadOsVersion() {
    RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ,
                      key.put()) != ERROR_SUCCESS)
        return FALSE;
    DWORD major = 0, minor = 0, ubr = 0;
    wchar_t build[260] = {};
    const BOOL haveMajor = ReadRegistryWord(key.get(), L"CurrentMajorVersionNumber", &major);
    const BOOL haveMinor = ReadRegistryWord(key.get(), L"CurrentMinorVersionNumber", &minor);
    const BOOL haveBuild = ReadRegistrySZ(key.get(), L"CurrentBuildNumber", build, sizeof(build));
    const BOOL haveUbr = ReadRegistryWord(key.get(), L"UBR", &ubr);
    if (!haveMajor || !haveMinor || !haveBuild || !haveUbr) return FALSE;

    build[ARRAYSIZE(build) - 1] = L'\0';
    const UINT32 buildNumber = DecimalPrefix(build);
    LogInfo("OS Build: %u.%u.%u.%u\n", major, minor, buildNumber, ubr);
    constexpr auto r = std::memory_order_relaxed;
    g_versionBlock.osMajor.store(major, r);
    g_versionBlock.osMinor.store(minor, r);
    g_versionBlock.osBuild.store(buildNumber, r);
    g_versionBlock.osUbr.store(ubr, r);
    return TRUE;
}

BOOL ReadDriverVersion() {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(kModuleFilePath, &handle);
    if (size == 0) {
        LogError("Get File Version Info Size Fail. GetLastError:%u\n", GetLastError());
        return FALSE;
    }
    std::vector<BYTE> data;
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    if (!GetFileVersionInfoW(kModuleFilePath, handle, size, data.data())) return FALSE;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
        return FALSE;

    const UINT32 major = HIWORD(info->dwProductVersionMS);
    const UINT32 minor = LOWORD(info->dwProductVersionMS);
    const UINT32 build = HIWORD(info->dwProductVersionLS);
    const UINT32 revision = LOWORD(info->dwProductVersionLS);
    LogInfo("Driver Version: %u.%u.%u.%u", major, minor, build, revision);
    constexpr auto r = std::memory_order_relaxed;
    g_versionBlock.driverMajor.store(major, r);
    g_versionBlock.driverMinor.store(minor, r);
    g_versionBlock.driverBuild.store(build, r);
    g_versionBlock.driverRevision.store(revision, r);
    return TRUE;
}

BYTE GetPrivacyTypeFromSMBIOSType11Strings() {
    const UINT size = GetSystemFirmwareTable(kProviderRsmb, 0, nullptr, 0);
    if (size == 0) {
        LogError("Failed to get SMBIOS table size.\n");
        return SHUTTER_TYPE_NONE;
    }
    std::vector<BYTE> table;
    try {
        table.resize(size);
    } catch (const std::bad_alloc&) {
        return SHUTTER_TYPE_NONE;
    }
    if (GetSystemFirmwareTable(kProviderRsmb, 0, table.data(), size) != size) {
        LogError("Failed to get SMBIOS table.\n");
        return SHUTTER_TYPE_NONE;
    }
    return ShutterTypeFromRawSmbios(table.data(), table.size());
}

void ParseVidPidFromDevicePath(USHORT* vid, USHORT* pid, const wchar_t* devicePath) {
    LogInfo("<DMFT> dev_path=%ls\n", devicePath ? devicePath : L"(null)");
    if (!devicePath || !vid || !pid) return;
    const wchar_t* vidTag = FindTag(devicePath, L"VID_");
    const wchar_t* pidTag = FindTag(devicePath, L"PID_");
    if (!vidTag || !pidTag) return;

    const int v = HexField(vidTag + 4);
    if (v < 0) {
        LogError("Invalid format for VID or PID.\n");
        return;
    }
    *vid = USHORT(v);
    const int p = HexField(pidTag + 4);
    if (p < 0) {
        LogError("Invalid format for VID or PID.\n");
        return;
    }
    *pid = USHORT(p);
    LogInfo("<DMFT> VID:0x%X, PID:0x%X", unsigned(*vid), unsigned(*pid));
}

void ReplaceVidPidInPath(wchar_t* devicePath, USHORT vid, USHORT pid) {
    if (!devicePath) return;
    wchar_t* vidTag = const_cast<wchar_t*>(FindTag(devicePath, L"VID_"));
    wchar_t* pidTag = const_cast<wchar_t*>(FindTag(devicePath, L"PID_"));
    if (!vidTag || !pidTag || !HasChars(vidTag + 4, 4) || !HasChars(pidTag + 4, 4)) return;
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) {
        const int shift = 12 - 4 * i;
        vidTag[4 + i] = kHex[(vid >> shift) & 0xF];
        pidTag[4 + i] = kHex[(pid >> shift) & 0xF];
    }
}

FormatCode SubtypeToFormatCode(GUID subtype) {
    for (const SubtypeCode& k : kSubtypeCodes)
        if (*k.subtype == subtype) return k.code;
    return FORMAT_CODE_UNKNOWN;
}
