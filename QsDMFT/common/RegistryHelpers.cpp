// Registry keys of the module and the typed value helpers.
#include "common/RegistryHelpers.h"

#include <sddl.h>

#include <cstring>
#include <cwctype>
#include <memory>
#include <new>

#include "common/TraceLog.h"

namespace {

// First level of every per-device chain, opened and created as one path below HKEY_USERS.
constexpr const wchar_t* kSoftwareRootPath = L"S-1-5-19\\SOFTWARE\\Quorvex";
constexpr const wchar_t* kDmftKeyName = L"DMFT";
constexpr const wchar_t* kDeviceParametersKeyName = L"Device Parameters";
constexpr const wchar_t* kSettingsKeyName = L"QvxSaveProperty";
constexpr const wchar_t* kHealthKeyName = L"QvxHealth";
// Debug options, below HKEY_LOCAL_MACHINE; read only.
constexpr const wchar_t* kDebugOptionsPath = L"SOFTWARE\\Quorvex\\DMFT";

// The name as the log lines show it (the default value has none).
const wchar_t* Shown(const wchar_t* name) { return name ? name : L""; }

// Closes the key when the scope ends unless it was handed over.
class ScopedKey {
public:
    ScopedKey() = default;
    explicit ScopedKey(HKEY key) : m_key(key) {}
    ~ScopedKey() { reset(); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY get() const { return m_key; }
    HKEY* put() {
        reset();
        return &m_key;
    }
    void reset(HKEY key = nullptr) {
        if (m_key) RegCloseKey(m_key);
        m_key = key;
    }
    HKEY release() {
        HKEY key = m_key;
        m_key = nullptr;
        return key;
    }

private:
    HKEY m_key = nullptr;
};

// Opens or creates one level of a chain with all access; logs its creation or its failure under
// the level's label. Null on failure.
HKEY CreateLevel(HKEY parent, const wchar_t* name, const char* label) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LSTATUS rc = RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                       &key, &disposition);
    if (rc != ERROR_SUCCESS) {
        LogError("create key %s failed ,error code is %d  \n", label, int(rc));
        return nullptr;
    }
    if (disposition == REG_CREATED_NEW_KEY) {
        if (name == kHealthKeyName)
            LogInfo("create QvxHealth \n");
        else
            LogInfo("create key %s \n", label);
    }
    return key;
}

// The device's chain below DMFT ending in leaf and, when sibling is given, the sibling chain,
// opened level by level and interleaved. FALSE when the device's own chain fails (nothing is
// handed out); a failed sibling level only leaves *siblingKey null.
BOOL OpenDeviceChains(const DevicePathIds& ids, const DevicePathIds* sibling, const wchar_t* leaf,
                      HKEY* deviceKey, HKEY* siblingKey) {
    ScopedKey own(CreateLevel(HKEY_USERS, kSoftwareRootPath, "Quorvex"));
    if (!own.get()) return FALSE;
    own.reset(CreateLevel(own.get(), kDmftKeyName, "DMFT"));
    if (!own.get()) return FALSE;

    struct Level {
        const wchar_t* name;
        const wchar_t* siblingName;
        const char* label;
        const char* siblingLabel;
    };
    const Level levels[] = {
        {ids.vidPid, sibling ? sibling->vidPid : nullptr, "VIDPID", "VIDPID2"},
        {ids.instanceId, sibling ? sibling->instanceId : nullptr, "InstanceID", "InstanceID2"},
        {kDeviceParametersKeyName, kDeviceParametersKeyName, "Device Parameters", "Device Parameters2"},
        {leaf, leaf, leaf == kHealthKeyName ? "QvxHealth" : "QvxSaveProperty", "QvxSaveProperty2"},
    };
    ScopedKey sib;
    bool first = true;
    for (const Level& level : levels) {
        ScopedKey next(CreateLevel(own.get(), level.name, level.label));
        if (!next.get()) return FALSE;
        if (sibling) {
            // The sibling chain leaves the device's own below DMFT.
            const HKEY parent = first ? own.get() : sib.get();
            sib.reset(parent ? CreateLevel(parent, level.siblingName, level.siblingLabel) : nullptr);
        }
        own.reset(next.release());
        first = false;
    }
    *deviceKey = own.release();
    if (siblingKey) *siblingKey = sib.release();
    return TRUE;
}

BOOL ReadRaw(HKEY key, const wchar_t* name, void* out, DWORD capacity) {
    DWORD size = capacity;
    return RegQueryValueExW(key, name, nullptr, nullptr, static_cast<BYTE*>(out), &size) == ERROR_SUCCESS;
}

}  // namespace

// ---- device paths and key chains --------------------------------------------------------------

BOOL ParseDevicePathIds(wchar_t* devicePath, DevicePathIds* ids) {
    if (!devicePath || !ids) return FALSE;
    for (wchar_t* p = devicePath; *p; ++p) *p = wchar_t(std::towupper(wint_t(*p)));
    if (!wcsstr(devicePath, L"VID_")) return FALSE;
    const wchar_t* first = wcschr(devicePath, L'#');
    const wchar_t* second = first ? wcschr(first + 1, L'#') : nullptr;
    const wchar_t* third = second ? wcschr(second + 1, L'#') : nullptr;
    if (!third) return FALSE;

    size_t vidPidLength = 0;
    while (vidPidLength < kVidPidLength && first[1 + vidPidLength]) ++vidPidLength;
    const size_t instanceLength = size_t(third - (second + 1));
    if (instanceLength == 0 || instanceLength > kInstanceIdMaxLength) return FALSE;

    DevicePathIds found{};
    wmemcpy(found.vidPid, first + 1, vidPidLength);
    wmemcpy(found.instanceId, second + 1, instanceLength);
    // A separator inside a name would open keys outside the chain.
    if (wcschr(found.vidPid, L'\\') || wcschr(found.instanceId, L'\\')) return FALSE;
    *ids = found;
    return TRUE;
}

BOOL MakeSiblingIds(const DevicePathIds& ids, DevicePathIds* sibling) {
    const size_t instanceLength = wcsnlen(ids.instanceId, kInstanceIdMaxLength);
    if (!sibling || wcsnlen(ids.vidPid, kVidPidLength) < kVidPidLength || instanceLength == 0) return FALSE;
    const wchar_t c = ids.instanceId[instanceLength - 1] == L'0' ? L'2' : L'0';
    *sibling = ids;
    sibling->vidPid[kVidPidLength - 1] = c;
    sibling->instanceId[instanceLength - 1] = c;
    return TRUE;
}

BOOL InitSoftwareKey(wchar_t* devicePath, HKEY* settingsKey, HKEY* siblingKey) {
    if (!devicePath || !settingsKey || !siblingKey) return FALSE;
    DevicePathIds ids;
    const BOOL parsed = ParseDevicePathIds(devicePath, &ids);
    LogInfo("<DMFT> dev_path=%ls\n", devicePath);
    if (!parsed) return FALSE;
    DevicePathIds sibling;
    const BOOL haveSibling = MakeSiblingIds(ids, &sibling);
    LogInfo("wszVIDPID  = %ls  \n", ids.vidPid);
    if (haveSibling)
        LogInfo("wszVIDPID2 = %ls  \n", sibling.vidPid);
    else
        LogError("wszVIDPID2 not derived: VIDPID too short\n");

    HKEY key = nullptr;
    HKEY key2 = nullptr;
    if (!OpenDeviceChains(ids, haveSibling ? &sibling : nullptr, kSettingsKeyName, &key, &key2)) return FALSE;
    *settingsKey = key;
    *siblingKey = key2;
    return TRUE;
}

BOOL InitCrashDetectKey(wchar_t* devicePath, HKEY* healthKey) {
    if (!devicePath || !healthKey) return FALSE;
    DevicePathIds ids;
    const BOOL parsed = ParseDevicePathIds(devicePath, &ids);
    LogInfo("<DMFT> dev_path=%ls\n", devicePath);
    if (!parsed) return FALSE;
    LogInfo("wszVIDPID  = %ls  \n", ids.vidPid);
    HKEY key = nullptr;
    if (!OpenDeviceChains(ids, nullptr, kHealthKeyName, &key, nullptr)) return FALSE;
    *healthKey = key;
    return TRUE;
}

// ---- debug options and the process account ----------------------------------------------------

BOOL ReadDMFTRegistryWord(const wchar_t* valueName, DWORD* value) {
    if (!value) return FALSE;
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDebugOptionsPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return FALSE;
    DWORD read = 0;  // a shorter value is zero-extended
    const BOOL ok = ReadRaw(key.get(), valueName, &read, sizeof(read));
    *value = ok ? read : 0;
    if (ok) LogInfo("ReadRegistryWord %ls: %d\n", Shown(valueName), int(read));
    return ok && read != 0;
}

BOOL ReadDMFTVidPidOverride(DWORD* vid, DWORD* pid) {
    if (!vid || !pid) return FALSE;
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDebugOptionsPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return FALSE;
    const BOOL haveVid = ReadRegistryWord(key.get(), L"VID", vid);
    const BOOL havePid = ReadRegistryWord(key.get(), L"PID", pid);
    return haveVid && havePid && *vid != 0 && *pid != 0;
}

int CheckLocalSystemAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        LogError("Failed to open process token, error: %d \n", int(GetLastError()));
        return 1;
    }
    struct TokenCloser {
        HANDLE h;
        ~TokenCloser() { CloseHandle(h); }
    } closer{token};

    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &length) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        LogError("Failed to get token information buffer size, error: %d \n", int(GetLastError()));
        return 1;
    }
    if (length < sizeof(TOKEN_USER)) {
        LogError("Failed to get token information buffer size, error: %d \n", int(ERROR_INVALID_DATA));
        return 1;
    }
    // TOKEN_USER holds a pointer: keep the buffer pointer-aligned.
    std::unique_ptr<ULONG_PTR[]> buffer(new (std::nothrow) ULONG_PTR[(length + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR)]);
    if (!buffer) {
        LogError("Failed to allocate memory for token information.");
        return 1;
    }
    if (!GetTokenInformation(token, TokenUser, buffer.get(), length, &length)) {
        LogError("Failed to get token information, error: %d \n", int(GetLastError()));
        return 1;
    }
    LPSTR sidText = nullptr;
    if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sidText)) {
        LogError("Failed to convert SID to string, error: %d \n", int(GetLastError()));
        return 1;
    }
    LogInfo("Current Process SID: %s\n", sidText);
    if (strcmp(sidText, "S-1-5-18") == 0)
        LogInfo("Current process is running as Local System account.");
    else if (strcmp(sidText, "S-1-5-19") == 0)
        LogInfo("Current process is running as Local Service account.");
    else
        LogInfo("Current process is running under a different account.");
    LocalFree(sidText);
    return 0;
}

// ---- typed values -----------------------------------------------------------------------------

void WriterRegistryWord(HKEY key, const wchar_t* name, DWORD value) {
    if (!key || !name) return;
    const LSTATUS rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (rc == ERROR_SUCCESS)
        LogInfo("WriterRegistryWord %ls: %d\n", name, int(value));
    else
        LogError("WriterRegistryWord %ls Fail, Error:%d\n", name, int(rc));
}

BOOL ReadRegistryWord(HKEY key, const wchar_t* name, DWORD* value) {
    if (!key || !name || !value) return FALSE;
    DWORD read = 0;
    if (!ReadRaw(key, name, &read, sizeof(read))) return FALSE;
    *value = read;
    LogInfo("ReadRegistryWord %ls: %d\n", name, int(read));
    return TRUE;
}

void WriterRegistryQWord(HKEY key, const wchar_t* name, ULONGLONG value) {
    if (!key || !name) return;
    const LSTATUS rc = RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (rc == ERROR_SUCCESS)
        LogInfo("WriterRegistryQWord %ls: %d\n", name, int(DWORD(value)));
    else
        LogError("WriterRegistryQWord %ls Fail, Error:%d\n", name, int(rc));
}

BOOL ReadRegistryQWord(HKEY key, const wchar_t* name, ULONGLONG* value) {
    if (!key || !name || !value) return FALSE;
    ULONGLONG read = 0;
    if (!ReadRaw(key, name, &read, sizeof(read))) return FALSE;
    *value = read;
    LogInfo("ReadRegistryQWord %ls: %d\n", name, int(DWORD(read)));
    return TRUE;
}

void WriteRegistrySZ(HKEY key, const wchar_t* name, const wchar_t* text) {
    if (!key || !text) return;
    const size_t length = wcslen(text);
    LSTATUS rc = ERROR_INVALID_PARAMETER;
    if (length < UINT32_MAX / sizeof(wchar_t)) {
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                            DWORD((length + 1) * sizeof(wchar_t)));
    }
    if (rc == ERROR_SUCCESS)
        LogInfo("WriteRegistrySZ %ls: %ls\n", Shown(name), text);
    else
        LogError("WriteRegistrySZ %ls Fail, Error:%d\n", Shown(name), int(rc));
}

BOOL ReadRegistrySZ(HKEY key, const wchar_t* name, wchar_t* buffer, DWORD bufferBytes) {
    if (!key || !buffer) return FALSE;
    const DWORD capacity = bufferBytes / sizeof(wchar_t);  // whole characters only
    DWORD size = capacity * sizeof(wchar_t);
    LSTATUS rc = capacity ? RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size)
                          : ERROR_MORE_DATA;
    if (rc == ERROR_SUCCESS) {
        // Complete a cut last character, then make sure the text ends inside the buffer.
        const DWORD chars = (size + sizeof(wchar_t) - 1) / sizeof(wchar_t);
        if (size % sizeof(wchar_t)) memset(reinterpret_cast<BYTE*>(buffer) + size, 0, chars * sizeof(wchar_t) - size);
        if (!(chars && wmemchr(buffer, L'\0', chars))) {
            if (chars < capacity) {
                buffer[chars] = L'\0';
            } else {
                rc = ERROR_MORE_DATA;
                size = (chars + 1) * sizeof(wchar_t);
            }
        }
    } else if (rc == ERROR_MORE_DATA && !capacity) {
        RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
    } else if (rc != ERROR_MORE_DATA) {
        size = 0;
    }
    if (rc != ERROR_SUCCESS) {
        LogError("<DMFT> ReadRegistrySZ failed.Error code: %d,data len: %d\n", int(rc), int(size));
        return FALSE;
    }
    LogInfo("ReadRegistrySZ %ls: %ls\n", Shown(name), buffer);
    return TRUE;
}

void WriteRegistryBinary(HKEY key, const wchar_t* name, const BYTE* data, DWORD size) {
    if (!key || (!data && size)) return;
    const LSTATUS rc = RegSetValueExW(key, name, 0, REG_BINARY, data, size);
    if (rc == ERROR_SUCCESS)
        LogInfo("WriteRegistryBinary %ls: Success, Size=%d\n", Shown(name), int(size));
    else
        LogError("WriteRegistryBinary %ls Fail, Error:%d\n", Shown(name), int(rc));
}

BOOL ReadRegistryBinary(HKEY key, const wchar_t* name, BYTE* data, DWORD* size) {
    if (!key || !data || !size) return FALSE;
    DWORD read = *size;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, nullptr, data, &read);
    if (rc == ERROR_SUCCESS) {
        *size = read;
        LogInfo("ReadRegistryBinary %ls: Success, Size=%d\n", Shown(name), int(read));
        return TRUE;
    }
    if (rc == ERROR_MORE_DATA) {
        *size = read;
        LogError("ReadRegistryBinary %ls: Buffer too small, Required size=%d\n", Shown(name), int(read));
    } else {
        LogError("ReadRegistryBinary %ls failed, Error:%d\n", Shown(name), int(rc));
    }
    return FALSE;
}

BOOL GetRegistryBinarySize(HKEY key, const wchar_t* name, DWORD* size) {
    if (!key || !size) return FALSE;
    DWORD needed = 0;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &needed);
    if (rc != ERROR_SUCCESS) {
        LogError("GetRegistryBinarySize %ls failed, Error:%d\n", Shown(name), int(rc));
        return FALSE;
    }
    *size = needed;
    LogInfo("GetRegistryBinarySize %ls: Size=%d\n", Shown(name), int(needed));
    return TRUE;
}
