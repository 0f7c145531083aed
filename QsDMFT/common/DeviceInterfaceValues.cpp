// Device-interface and USB hardware key values of the camera.
#include "common/DeviceInterfaceValues.h"

#include <cfgmgr32.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string_view>

#include "ModuleGlobals.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"

namespace {

constexpr wchar_t kColorInfoOverrideName[] = L"FSColorInfoOverride";
// This name is used in the USB hardware key; the other value names here belong to device interface
// keys.
constexpr wchar_t kHardwareColorInfoOverrideName[] = L"UVC-FSColorInfoOverride";
constexpr wchar_t kMjpgTranslationSubTypeName[] = L"MJPGTranslationSubType";
// Read for its absence only: CheckResetBasicSettings ignores the data, and MarkBasicSettingsReset
// creates the value.
constexpr wchar_t kResetBasicSettingsName[] = L"ResetBasicSettings";
constexpr wchar_t kMftClsidChainName[] = L"CameraDeviceMftClsidChain";
constexpr wchar_t kEnableEffectsName[] = L"FSMEnableMSEffects";
constexpr wchar_t kUsbEnumKeyPath[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB";
constexpr wchar_t kDeviceParametersKeyName[] = L"Device Parameters";

// Query is for the existence check; set covers both writing and deleting a value.
constexpr REGSAM kQueryAndSet = KEY_QUERY_VALUE | KEY_SET_VALUE;

// The video-camera interface category in the upper-case form of a device path, and the three
// texts written over it (and everything after it) to reach the camera's category interfaces.
constexpr std::wstring_view kVideoCameraCategory = L"{E5323777-F976-4F5B-9B55-B94699C46E44}";
constexpr std::wstring_view kCategoryTails[3] = {
    L"{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL",  // video camera
    L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\GLOBAL",  // capture
    L"{6994ad05-93ef-11d0-a3cc-00a0c9223196}\\GLOBAL",  // video
};
// Each text is a braced GUID of 38 characters plus the 7 of "\GLOBAL", so a lost or doubled
// character stops the build.
static_assert(kCategoryTails[0].size() == 45 && kCategoryTails[1].size() == 45 && kCategoryTails[2].size() == 45);

// "CameraDeviceMftClsidChain" is read into 512 characters (a 1024-byte buffer where a wide
// character takes 2 bytes): room for thirteen braced class ids.
constexpr size_t kChainChars = 512;

// A device path in a buffer of the helper's own.
struct PathCopy {
    // One place more than the longest accepted path, for the terminator; length does not count it.
    wchar_t text[kDevicePathMaxChars + 1];
    size_t length;
};

// FALSE for a null path or one longer than kDevicePathMaxChars: a cut path names another device.
bool CopyPath(const wchar_t* devicePath, PathCopy* copy) {
    if (!devicePath) {
        LogError("<DMFT> device path is NULL\n");
        return false;
    }
    // Looks one character past the limit: a path of exactly the limit passes, a longer one is
    // recognised without reading on to its end.
    const size_t length = wcsnlen(devicePath, kDevicePathMaxChars + 1);
    if (length > kDevicePathMaxChars) {
        LogError("<DMFT> device path longer than %d characters\n", int(kDevicePathMaxChars));
        return false;
    }
    wmemcpy(copy->text, devicePath, length);
    copy->text[length] = L'\0';
    copy->length = length;
    return true;
}

// Closes the key at the end of its scope.
class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() { Close(); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY Get() const { return m_key; }
    // Closes a held key before handing out the address, so a reused object does not leak its
    // former handle.
    HKEY* Put() {
        Close();
        return &m_key;
    }
    void Close() {
        if (m_key) RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
};

// Never creates a key. The plain result code suits callers for whom a missing interface is normal,
// such as the walk over the category paths.
CONFIGRET OpenInterfaceKeyQuietly(const wchar_t* devicePath, REGSAM access, ScopedKey* key) {
    return CM_Open_Device_Interface_KeyW(devicePath, access, RegDisposition_OpenExisting, key->Put(), 0);
}

// Opens the device interface key; a failure is logged with the rights asked for.
bool OpenInterfaceKey(const wchar_t* devicePath, REGSAM access, ScopedKey* key) {
    const CONFIGRET cr = OpenInterfaceKeyQuietly(devicePath, access, key);
    if (cr == CR_SUCCESS) return true;
    // Only the pure query right is logged as "Query"; any other mask is described as query and
    // set.
    LogError("<DMFT>Open device interface registry key for %s fail, CR = %d\n",
             access == KEY_QUERY_VALUE ? "Query" : "Query and set value", int(cr));
    return false;
}

// Whether the value exists, whatever its size or type (a size-only query reads no data).
bool ValueExists(HKEY key, const wchar_t* name) {
    DWORD size = 0;
    // A query that fails for another reason than absence also counts as not existing, so callers
    // then leave the value alone.
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

// RegSetValueExW creates a missing value and replaces one of another type. Where an absent value
// has to stay absent, the caller must check first, as UpdateExistingOverride does.
void SetOverrideValue(HKEY key, const wchar_t* name) {
    const DWORD value = kColorInfoOverrideBt709;
    const LSTATUS rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (rc != ERROR_SUCCESS) LogError("%ls set fail: %#x\n", name, unsigned(rc));
}

// A failure is logged and not reported back, so the remaining keys are still processed.
void DeleteOverrideValue(HKEY key, const wchar_t* name) {
    const LSTATUS rc = RegDeleteValueW(key, name);
    if (rc == ERROR_SUCCESS)
        LogInfo("%ls delete success\n", name);
    else
        LogError("%ls delete fail: %#x\n", name, unsigned(rc));
}

// Deletes (remove) or overwrites an existing override value; an absent one stays absent.
void UpdateExistingOverride(HKEY key, const wchar_t* name, BOOL remove) {
    if (!ValueExists(key, name)) return;
    if (remove)
        DeleteOverrideValue(key, name);
    else
        SetOverrideValue(key, name);
}

// Step 3 of ChangeColorInfoOverride: the interface keys of the three category paths.
void ChangeCategoryInterfaces(const PathCopy& path, BOOL remove) {
    // The search is case-sensitive and finds the category only in its upper-case form; a path
    // without it has no derived interfaces and the step ends quietly.
    const std::wstring_view text(path.text, path.length);
    const size_t start = text.find(kVideoCameraCategory);
    if (start == std::wstring_view::npos) return;
    for (size_t i = 0; i < std::size(kCategoryTails); ++i) {
        const std::wstring_view tail = kCategoryTails[i];
        // Tested before copying, because the derived path goes into a fixed buffer. With the
        // category at position 100 the result is 145 characters long, whatever followed the
        // category in the original.
        if (start + tail.size() > kDevicePathMaxChars) {
            LogError("<DMFT> FullPath%d too long, skipped\n", int(i + 1));
            continue;
        }
        PathCopy derived;
        // Keeps the part in front of the category, which identifies the device, and replaces
        // everything from there on. If the path already ends in "\GLOBAL" right after the
        // category, the first derived path equals it and the update repeats there: the value is
        // set again, or skipped because it is already gone.
        wmemcpy(derived.text, path.text, start);
        wmemcpy(derived.text + start, tail.data(), tail.size());
        derived.length = start + tail.size();
        derived.text[derived.length] = L'\0';
        LogInfo("<DMFT> FullPath%d=%ls\n", int(i + 1), derived.text);

        // Declared inside the loop, so each interface key is closed before the next one is opened.
        ScopedKey key;
        if (OpenInterfaceKeyQuietly(derived.text, kQueryAndSet, &key) != CR_SUCCESS) continue;
        UpdateExistingOverride(key.Get(), kColorInfoOverrideName, remove);
    }
}

// Step 4 of ChangeColorInfoOverride: "UVC-FSColorInfoOverride" in the USB hardware key of
// interface 0. The copy is upper-cased in place.
void ChangeHardwareKeyColorInfo(PathCopy* path, BOOL remove) {
    DevicePathIds ids;
    if (!ParseDevicePathIds(path->text, &ids)) {  // upper-cases the copy first
        // A path without "VID_" is left without an error line; only one that carries it and still
        // cannot be parsed is logged as a failure.
        if (wcsstr(path->text, L"VID_")) LogError("<DMFT> hardware key: device path not parsed\n");
        return;
    }
    // Only the last character of the instance id decides: an id ending in "&0000" goes on, one
    // ending in "&0002" stops here. The empty case is tested first because the index would
    // otherwise underflow.
    const size_t instanceLength = wcsnlen(ids.instanceId, kInstanceIdMaxLength);
    if (instanceLength == 0 || ids.instanceId[instanceLength - 1] != L'0') {
        LogInfo("not MI_00\n");
        return;
    }
    // Descends one level at a time from the USB branch through the VID/PID key and the instance to
    // "Device Parameters". The parents need only read access; the last key is opened for writing.
    // Nothing is created on the way, and a missing level ends the step with its own log line.
    ScopedKey usb;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUsbEnumKeyPath, 0, KEY_READ, usb.Put());
    if (rc != ERROR_SUCCESS) {
        LogError("open key SYSTEM\\CurrentControlSet\\Enum\\USB fail \n");
        return;
    }
    ScopedKey vidPid;
    rc = RegOpenKeyExW(usb.Get(), ids.vidPid, 0, KEY_READ, vidPid.Put());
    if (rc != ERROR_SUCCESS) {
        LogError("Open key VIDPID failed ,error code is %d  \n", int(rc));
        return;
    }
    ScopedKey instance;
    rc = RegOpenKeyExW(vidPid.Get(), ids.instanceId, 0, KEY_READ, instance.Put());
    if (rc != ERROR_SUCCESS) {
        LogError("Open key InstanceID failed ,error code is %d  \n", int(rc));
        return;
    }
    ScopedKey parameters;
    rc = RegOpenKeyExW(instance.Get(), kDeviceParametersKeyName, 0, kQueryAndSet, parameters.Put());
    if (rc != ERROR_SUCCESS) {
        LogError("Open Parameters failed ,error code is %d  \n", int(rc));
        return;
    }
    // Overwrites or deletes only a value that is already there, so a camera without the hardware
    // override does not gain one.
    UpdateExistingOverride(parameters.Get(), kHardwareColorInfoOverrideName, remove);
}

// Chain types by the platform transform's and this transform's counts among the first three
// entries; values as m_dwDMFTChainType keeps them. The first matching row wins.
struct ChainTypeRow {
    // How often the platform transform's class id stands among the first three entries.
    DWORD platformCount;
    int platformFirst;  // 1: at index 0, 0: not at index 0, -1: either
    DWORD ownCount;
    DWORD type;
};
constexpr ChainTypeRow kChainTypes[] = {
    {1, 1, 1, DMFT_CHAIN_PLATFORM_FIRST},
    {1, 0, 1, DMFT_CHAIN_PLATFORM_LATER},
    {2, -1, 1, DMFT_CHAIN_PLATFORM_TWICE},
};

// The chain [platform, own] gives counts 1 and 1 with the platform first, thus
// DMFT_CHAIN_PLATFORM_FIRST; [own, platform] gives DMFT_CHAIN_PLATFORM_LATER; [platform, platform,
// own] matches the third row. All rows need this transform exactly once, so a chain without it
// falls through to DMFT_CHAIN_OTHER.
DWORD ChainTypeOf(DWORD platformCount, bool platformFirst, DWORD ownCount) {
    for (const ChainTypeRow& row : kChainTypes) {
        if (row.platformCount == platformCount && row.ownCount == ownCount &&
            (row.platformFirst < 0 || (row.platformFirst == 1) == platformFirst))
            return row.type;
    }
    return DMFT_CHAIN_OTHER;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

BOOL DeleteMJPGTranslationSubType(const wchar_t* devicePath) {
    // TRUE means that a value was really removed; an absent value returns FALSE just like a failed
    // open or delete.
    PathCopy path;
    if (!CopyPath(devicePath, &path)) return FALSE;
    ScopedKey key;
    if (!OpenInterfaceKey(path.text, kQueryAndSet, &key)) return FALSE;
    // Presence by a size-only query: a value of any length is deleted.
    if (!ValueExists(key.Get(), kMjpgTranslationSubTypeName)) {
        LogInfo("<DMFT>MJPGTranslationSubType not found.\n");
        return FALSE;
    }
    const LSTATUS rc = RegDeleteValueW(key.Get(), kMjpgTranslationSubTypeName);
    if (rc != ERROR_SUCCESS) {
        LogError("MJPGTranslationSubType delete fail: %#x\n", unsigned(rc));
        return FALSE;
    }
    LogInfo("MJPGTranslationSubType delete success\n");
    return TRUE;
}

// The main interface key decides whether the rest runs. When setting, its value is created if
// missing, while the category and hardware keys are changed only where the value already exists.
// TRUE means the steps were carried through; a single write or delete that failed shows only in
// the log.
BOOL ChangeColorInfoOverride(const wchar_t* devicePath, BOOL remove) {
    PathCopy path;
    if (!CopyPath(devicePath, &path)) return FALSE;
    {
        // The inner scope closes this key before the next step, which may open the same interface
        // again under a derived path.
        ScopedKey key;
        if (!OpenInterfaceKey(path.text, kQueryAndSet, &key)) return FALSE;
        // Looked up before the deletion below, since afterwards the answer would always be absent.
        const bool present = ValueExists(key.Get(), kColorInfoOverrideName);
        if (remove && !present) return FALSE;  // nothing to remove: the other keys stay as they are
        if (remove)
            DeleteOverrideValue(key.Get(), kColorInfoOverrideName);
        else
            SetOverrideValue(key.Get(), kColorInfoOverrideName);
    }
    // Has to run before the hardware step, which upper-cases the path buffer while parsing it;
    // this step builds its paths from the text as it was given.
    ChangeCategoryInterfaces(path, remove);
    ChangeHardwareKeyColorInfo(&path, remove);
    return TRUE;
}

BOOL CheckResetBasicSettings(const wchar_t* devicePath) {
    PathCopy path;
    if (!CopyPath(devicePath, &path)) return FALSE;
    ScopedKey key;
    // Asks for the set right although nothing is written here, so a TRUE also shows that the key
    // can be opened with the rights MarkBasicSettingsReset needs.
    if (!OpenInterfaceKey(path.text, kQueryAndSet, &key)) return FALSE;
    // Only a value known to be absent marks a first run; a refused read is not one.
    DWORD size = 0;
    const LSTATUS query = RegQueryValueExW(key.Get(), kResetBasicSettingsName, nullptr, nullptr, nullptr, &size);
    // Success means the value exists and an earlier run has been recorded; its content does not
    // matter. Other errors are logged and answered the same way, so an unreadable key does not
    // trigger a reset.
    if (query != ERROR_FILE_NOT_FOUND) {
        if (query != ERROR_SUCCESS) LogError("<DMFT>Read ResetBasicSettings fail, Error:%d\n", int(query));
        return FALSE;
    }
    return TRUE;
}

// Kept apart from the check, which writes nothing: until this call succeeds,
// CheckResetBasicSettings goes on reporting a first run.
BOOL MarkBasicSettingsReset(const wchar_t* devicePath) {
    PathCopy path;
    if (!CopyPath(devicePath, &path)) return FALSE;
    ScopedKey key;
    if (!OpenInterfaceKey(path.text, kQueryAndSet, &key)) return FALSE;
    const DWORD one = 1;
    const LSTATUS rc =
        RegSetValueExW(key.Get(), kResetBasicSettingsName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
    if (rc != ERROR_SUCCESS) {
        LogError("<DMFT>Write ResetBasicSettings fail, Error:%d\n", int(rc));
        return FALSE;
    }
    LogInfo("First Initialization, Write ResetBasicSettings Registry\n");
    return TRUE;
}

OwnClsidText GetOwnDmftClsidString() {
    OwnClsidText clsid{};
    // StringFromGUID2 returns 0 when the buffer is too small. The text is then empty and equals no
    // chain entry, because the walk ends at a zero-length string before comparing it.
    if (StringFromGUID2(CLSID_QsDMFT, clsid.text, int(ARRAYSIZE(clsid.text))) == 0) clsid.text[0] = L'\0';
    return clsid;
}

BOOL CheckPlatformDMFTExist(const wchar_t* devicePath, DWORD* chainType) {
    const OwnClsidText own = GetOwnDmftClsidString();
    return CheckPlatformDMFTExist(devicePath, chainType, own.text);
}

// The result tells whether the platform transform is anywhere in the chain, while chainType looks
// at the first three entries. On an early failure chainType is not written, so the caller has to
// initialise it; FALSE alone does not distinguish that from a chain that was read and lacks the
// platform transform.
BOOL CheckPlatformDMFTExist(const wchar_t* devicePath, DWORD* chainType, const wchar_t* ownClsid) {
    PathCopy path;
    if (!chainType || !ownClsid || !CopyPath(devicePath, &path)) return FALSE;
    ScopedKey key;
    if (!OpenInterfaceKey(path.text, KEY_QUERY_VALUE, &key)) return FALSE;

    // One character more than is read, so the last string always ends inside the buffer.
    wchar_t chain[kChainChars + 1] = {};
    DWORD type = REG_NONE;
    // In bytes: the capacity on the way in, the length of the data on the way out. The spare
    // character is left out, so the query cannot fill it. Longer data makes the query fail and
    // takes the error branch below.
    DWORD size = DWORD(kChainChars * sizeof(wchar_t));
    const LSTATUS rc = RegQueryValueExW(key.Get(), kMftClsidChainName, nullptr, &type, reinterpret_cast<BYTE*>(chain), &size);
    if (rc != ERROR_SUCCESS) {
        if (rc == ERROR_FILE_NOT_FOUND)
            LogInfo("<DMFT>CameraDeviceMftClsidChain not found.\n");
        else
            LogError("<DMFT>Read CameraDeviceMftClsidChain fail, Error:%d, data len: %d\n", int(rc), int(size));
        return FALSE;
    }
    if (type != REG_MULTI_SZ) {
        LogError("<DMFT>The value is not of type REG_MULTI_SZ.\n");
        return FALSE;
    }

    // Whole characters of the data only; a cut last character is dropped.
    const size_t chars = size / sizeof(wchar_t);
    // Clears everything behind the whole characters, including half a character from an odd size.
    // With 2-byte characters, 161 bytes give 80 characters and the stray byte in chain[80] is
    // erased. At least one element is always cleared, because chars is at most 512.
    wmemset(chain + chars, L'\0', kChainChars + 1 - chars);
    const std::wstring_view platform(kPlatformDmftClsid);
    const std::wstring_view own(ownClsid);
    BOOL present = FALSE;
    DWORD platformCount = 0;
    DWORD ownCount = 0;
    bool platformFirst = false;
    size_t index = 0;
    // Walks the strings by their lengths: class ids of 38 characters start at positions 0, 39 and
    // 78. The index counts entries, not characters.
    for (size_t pos = 0; pos < chars; ++index) {
        const size_t length = wcsnlen(chain + pos, chars - pos);
        if (length == 0) break;  // an empty string ends the list
        const std::wstring_view entry(chain + pos, length);
        LogInfo("%ls\n", chain + pos);
        // An exact, case-sensitive comparison; the same class id in other letter case does not
        // match.
        const bool isPlatform = entry == platform;
        if (isPlatform) present = TRUE;
        // A platform transform at index 3 or later still makes the result TRUE but adds nothing to
        // the counts, so the type can be DMFT_CHAIN_OTHER even though the function reports it
        // present.
        if (index < 3) {
            if (isPlatform) {
                ++platformCount;
                if (index == 0) platformFirst = true;
            }
            if (entry == own) ++ownCount;
        }
        // Steps over the terminator as well. A last string without one moves pos past chars, which
        // ends the loop.
        pos += length + 1;
    }
    if (present)
        LogInfo("Platform DMFT Exist\n");
    else
        LogInfo("Platform DMFT Not Exist\n");
    *chainType = ChainTypeOf(platformCount, platformFirst, ownCount);
    LogInfo("DMFTChainType:%d\n", int(*chainType));
    return present;
}

BOOL CheckMePSupport(const wchar_t* devicePath) {
    PathCopy path;
    if (!CopyPath(devicePath, &path)) return FALSE;
    ScopedKey key;
    if (!OpenInterfaceKey(path.text, KEY_QUERY_VALUE, &key)) return FALSE;
    DWORD value = 0;  // a shorter value is zero-extended; a longer one is not read
    DWORD size = sizeof(value);
    // The type is not asked for. Data longer than four bytes makes the call fail and counts as not
    // supported.
    const LSTATUS rc = RegQueryValueExW(key.Get(), kEnableEffectsName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    if (rc != ERROR_SUCCESS) {
        if (rc == ERROR_FILE_NOT_FOUND)
            LogInfo("<DMFT>FSMEnableMSEffects not found.\n");
        else
            LogError("<DMFT>Read FSMEnableMSEffects fail, Error:%d\n", int(rc));
        return FALSE;
    }
    LogInfo("<DMFT>Open device interface registry key FSMEnableMSEffects Success, FSMEnableMSEffects = %x\n",
            unsigned(value));
    // Exactly 1 enables the effects; any other number, such as 2, means no.
    return value == 1;
}

// Unlike CheckMePSupport it insists on REG_DWORD and four bytes, logs nothing when the key or
// value is missing, and leaves the caller's variable untouched on failure, so a default set
// beforehand survives.
BOOL ReadInterfaceDword(const wchar_t* devicePath, const wchar_t* name, DWORD* value) {
    PathCopy path;
    if (!name || !value || !CopyPath(devicePath, &path)) return FALSE;
    ScopedKey key;
    if (OpenInterfaceKeyQuietly(path.text, KEY_QUERY_VALUE, &key) != CR_SUCCESS) return FALSE;
    DWORD type = 0, data = 0, size = sizeof(data);
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data))
        return FALSE;
    *value = data;
    return TRUE;
}

BOOL InitMePSupport(const wchar_t* devicePath, wchar_t* instanceId, size_t instanceIdChars) {
    PathCopy path;
    if (!instanceId || !CopyPath(devicePath, &path)) return FALSE;
    // The instance id is built from this upper-cased copy, while the original spelling is kept for
    // the interface property query and CheckMePSupport further down.
    PathCopy upper = path;
    for (size_t i = 0; i < upper.length; ++i) upper.text[i] = wchar_t(std::towupper(wint_t(upper.text[i])));

    // The device instance id: from "USB", the first two '#' become '\' and the third ends it.
    const wchar_t* usb = wcsstr(upper.text, L"USB");
    if (!usb) {
        LogInfo("DeviceInstID not USB device\n");
        return FALSE;
    }
    wchar_t id[kDevicePathMaxChars + 1];
    size_t length = 0;
    int separators = 0;
    // For example, "USB#VID_1234&PID_5678&MI_00#7&1A2B&0&0000#{...}" becomes
    // "USB\VID_1234&PID_5678&MI_00\7&1A2B&0&0000". The third '#' leaves the loop before it is
    // copied. The id cannot outgrow its buffer, which is as large as the path's and receives at
    // most one character for each one read.
    for (const wchar_t* p = usb; *p && separators < 3; ++p) {
        if (*p == L'#' && ++separators == 3) break;
        id[length++] = *p == L'#' ? L'\\' : *p;
    }
    id[length] = L'\0';
    // Fewer than three separators means the id is incomplete. The length must be below the
    // caller's capacity, counted in characters, to leave room for the terminator.
    if (separators < 3 || length >= instanceIdChars) {
        LogError("<DMFT>Get DeviceInst Fail, CR = %d\n", int(CR_INVALID_DEVICE_ID));
        return FALSE;
    }
    // Handed out before the device and package checks, so after a later FALSE the caller still has
    // the instance id; the failures above leave its buffer unwritten.
    wmemcpy(instanceId, id, length + 1);

    DEVINST devInst = 0;
    // The normal flag finds only a device that is currently present, so this confirms the id that
    // was just built. The property below is read through the interface path, not through this
    // handle.
    CONFIGRET cr = CM_Locate_DevNodeW(&devInst, id, CM_LOCATE_DEVNODE_NORMAL);
    if (cr != CR_SUCCESS) {
        LogError("<DMFT>Get DeviceInst Fail, CR = %d\n", int(cr));
        return FALSE;
    }

    DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
    DEVPROP_BOOLEAN installed = DEVPROP_FALSE;
    ULONG size = sizeof(installed);
    // A property that was never set is an error code here and ends the function with FALSE, the
    // same result as a package that is not installed.
    cr = CM_Get_Device_Interface_PropertyW(path.text, &DEVPKEY_QsEffectsPackageInstalled, &type, &installed, &size, 0);
    if (cr != CR_SUCCESS) {
        LogError("<DMFT>Get Device Interface property Fail, CR = %d\n", int(cr));
        return FALSE;
    }
    LogInfo("<DMFT>Get property size = %d, property value = %x\n", int(size), unsigned(installed));
    const bool packageInstalled = installed == DEVPROP_TRUE;
    if (packageInstalled) LogInfo("<DMFT>MEP Installed\n");
    // Called before the two conditions are combined, so the registry setting is logged even when
    // the package is missing.
    const BOOL enabled = CheckMePSupport(path.text);
    if (!packageInstalled || !enabled) return FALSE;
    LogInfo("<DMFT>return MEP support TRUE\n");
    return TRUE;
}

// ---- the colour and MJPEG decision ----------------------------------------------------------

// Fictional ids of this system; no other module list repeats them.
const UsbModuleId kMjpgTranslationModules[4] = {
    {0x7A4D, 0x5E61},
    {0x6B1F, 0x5E62},
    {0xE6C3, 0x5E63},
    {0x2C7E, 0x4A5D},
};

bool IsMjpgTranslationModule(USHORT vid, USHORT pid) { return IsModuleInList(kMjpgTranslationModules, vid, pid); }

// The first matching rule wins. An infrared camera only loses the override. Below
// kColorInfoSetMinBuild the override is removed too, and listed modules also lose the MJPEG value.
// From that build on, a listed module or a chain type of OTHER or PLATFORM_LATER loses both
// values. What remains gets the override set: an unlisted colour camera with the chain [platform,
// own], for instance.
ColorInfoPlan ChooseColorInfoPlan(BOOL isIRCamera, DWORD osBuild, USHORT vid, USHORT pid, DWORD chainType) {
    if (isIRCamera) return {false, TRUE, false};
    const bool listed = IsMjpgTranslationModule(vid, pid);
    if (osBuild < kColorInfoSetMinBuild) return {false, TRUE, listed};
    if (listed || chainType == DMFT_CHAIN_OTHER || chainType == DMFT_CHAIN_PLATFORM_LATER) return {true, TRUE, false};
    return {false, FALSE, false};  // the platform transform leads the chain, or stands in it twice
}

// At most one of the two MJPEG deletions runs, as no plan requests both.
void ApplyColorInfoPlan(const wchar_t* devicePath, BOOL isIRCamera, DWORD osBuild, USHORT vid, USHORT pid,
                        DWORD chainType) {
    const ColorInfoPlan plan = ChooseColorInfoPlan(isIRCamera, osBuild, vid, pid, chainType);
    if (plan.deleteMjpgFirst) DeleteMJPGTranslationSubType(devicePath);
    if (!plan.removeOverride) LogInfo("24H2 change FSColorInfoOverride to BT709\n");
    // The result is not used: removing an override that is absent returns FALSE, and the MJPEG
    // deletion after it must run all the same.
    ChangeColorInfoOverride(devicePath, plan.removeOverride);
    if (plan.deleteMjpgAfter) DeleteMJPGTranslationSubType(devicePath);
}
