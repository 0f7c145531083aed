// The Configuration Manager over a simulated device tree; interface keys live in the registry.
#include <cfgmgr32.h>
#include <devpkey.h>
#include <winreg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "notify_internal.h"
#include "plat/cm.h"

namespace {

using plat::notify::FoldCase;

constexpr DEVINST kRootDevInst = 1;
constexpr wchar_t kRootInstanceId[] = L"HTREE\\ROOT\\0";
constexpr wchar_t kDeviceClassesKey[] = L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";

struct PropKey {
    GUID fmtid;
    DEVPROPID pid;
    bool operator<(const PropKey& o) const { return pid != o.pid ? pid < o.pid : fmtid < o.fmtid; }
};
PropKey KeyOf(const DEVPROPKEY& k) { return PropKey{k.fmtid, k.pid}; }

struct PropValue {
    DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
    std::vector<BYTE> data;
};
using PropMap = std::map<PropKey, PropValue>;

struct DevNode {
    DEVINST inst = 0;
    std::wstring id;  // as given
    std::vector<std::wstring> hardwareIds;
    PropMap props;
};

struct Interface {
    std::wstring link;  // as given
    GUID cls{};
    std::wstring devFolded;
    PropMap props;
};

struct Registration {
    uint64_t channel = 0;
    bool allInstances = false;
    std::wstring idFolded;
    PCM_NOTIFY_CALLBACK callback = nullptr;
    PVOID context = nullptr;
};

// The tree and the registrations, under one lock. Callbacks run on the dispatcher thread, never
// under this lock.
struct State {
    std::mutex mutex;
    std::map<std::wstring, DevNode> nodes;  // by folded id
    std::map<DEVINST, std::wstring> nodeByInst;
    std::map<std::wstring, Interface> interfaces;  // by folded link
    std::map<uintptr_t, Registration> registrations;
    DEVINST lastInst = kRootDevInst;
    uintptr_t lastHandle = 0;
    CONFIGRET registrationFailure = CR_SUCCESS;
};

State& S() {
    static State* s = new State();  // outlives every static destructor that may still call in
    return *s;
}

bool ValidId(std::wstring_view id) {
    return !id.empty() && id.size() < MAX_DEVICE_ID_LEN && id.find(L'\0') == std::wstring_view::npos;
}

PropValue StringValue(std::wstring_view text) {
    PropValue v;
    v.type = DEVPROP_TYPE_STRING;
    v.data.resize((text.size() + 1) * sizeof(WCHAR));
    std::memcpy(v.data.data(), text.data(), text.size() * sizeof(WCHAR));
    return v;
}

PropValue StringListValue(const std::vector<std::wstring>& list) {
    std::wstring joined;
    for (const auto& s : list) {
        joined += s;
        joined += L'\0';
    }
    joined += L'\0';
    PropValue v;
    v.type = DEVPROP_TYPE_STRING_LIST;
    v.data.resize(joined.size() * sizeof(WCHAR));
    std::memcpy(v.data.data(), joined.data(), v.data.size());
    return v;
}

PropValue BytesValue(DEVPROPTYPE type, const void* data, size_t size) {
    PropValue v;
    v.type = type;
    v.data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    return v;
}

bool IsKey(const DEVPROPKEY& a, const DEVPROPKEY& b) { return IsEqualDevPropKey(a, b); }

std::wstring BracedGuid(const GUID& g) {
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, unsigned(g.Data2),
                  unsigned(g.Data3), unsigned(g.Data4[0]), unsigned(g.Data4[1]), unsigned(g.Data4[2]),
                  unsigned(g.Data4[3]), unsigned(g.Data4[4]), unsigned(g.Data4[5]), unsigned(g.Data4[6]),
                  unsigned(g.Data4[7]));
    return text;
}

std::wstring KeyPathOf(const Interface& itf) {
    std::wstring_view rest(itf.link);
    static constexpr std::wstring_view kPrefix = L"\\\\?\\";
    if (rest.substr(0, kPrefix.size()) == kPrefix) rest.remove_prefix(kPrefix.size());
    const size_t slash = rest.find(L'\\');
    const std::wstring_view base = rest.substr(0, slash);
    const std::wstring_view ref = slash == std::wstring_view::npos ? std::wstring_view() : rest.substr(slash + 1);
    std::wstring path = kDeviceClassesKey;
    path += BracedGuid(itf.cls);
    path += L"\\##?#";
    path += base;
    path += L"\\#";
    path += ref;
    path += L"\\Device Parameters";
    return path;
}

// Copies a property out with the size rules of the CM_Get_*_PropertyW calls.
CONFIGRET CopyOut(const PropValue& v, DEVPROPTYPE* type, PBYTE buffer, PULONG size) {
    *type = v.type;
    const ULONG needed = ULONG(v.data.size());
    if (*size < needed) {
        *size = needed;
        return CR_BUFFER_SMALL;
    }
    if (needed) std::memcpy(buffer, v.data.data(), needed);
    *size = needed;
    return CR_SUCCESS;
}

CONFIGRET CheckPropertyArgs(const DEVPROPKEY* key, DEVPROPTYPE* type, PBYTE buffer, PULONG size, ULONG flags) {
    if (!key || !type || !size) return CR_INVALID_POINTER;
    if (!buffer && *size != 0) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    return CR_SUCCESS;
}

CONFIGRET NoValue(DEVPROPTYPE* type, PULONG size) {
    *type = DEVPROP_TYPE_EMPTY;
    *size = 0;
    return CR_NO_SUCH_VALUE;
}

const PropValue* Find(const PropMap& props, const DEVPROPKEY& key) {
    auto it = props.find(KeyOf(key));
    return it == props.end() ? nullptr : &it->second;
}

bool StoreProp(PropMap& props, const DEVPROPKEY& key, DEVPROPTYPE type, const void* data, ULONG size) {
    if (!data && size) return false;
    if (type == DEVPROP_TYPE_EMPTY) {
        props.erase(KeyOf(key));
    } else {
        props[KeyOf(key)] = BytesValue(type, data, size);
    }
    return true;
}

CONFIGRET RegistryError(LSTATUS st) {
    switch (st) {
        case ERROR_FILE_NOT_FOUND:
            return CR_NO_SUCH_REGISTRY_KEY;
        case ERROR_ACCESS_DENIED:
            return CR_ACCESS_DENIED;
        default:
            return CR_REGISTRY_ERROR;
    }
}

}  // namespace

// ---- Calls ----

CONFIGRET CM_Locate_DevNodeW(PDEVINST devInst, DEVINSTID_W deviceId, ULONG flags) {
    if (!devInst) return CR_INVALID_POINTER;
    *devInst = 0;
    if (flags & ~CM_LOCATE_DEVNODE_BITS) return CR_INVALID_FLAG;
    if (!deviceId || !deviceId[0]) {
        *devInst = kRootDevInst;
        return CR_SUCCESS;
    }
    const size_t len = wcsnlen(deviceId, MAX_DEVICE_ID_LEN);
    if (len >= MAX_DEVICE_ID_LEN) return CR_INVALID_DEVICE_ID;
    const std::wstring folded = FoldCase(std::wstring_view(deviceId, len));
    if (folded == FoldCase(kRootInstanceId)) {
        *devInst = kRootDevInst;
        return CR_SUCCESS;
    }
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(folded);
    if (it == s.nodes.end()) return CR_NO_SUCH_DEVNODE;
    *devInst = it->second.inst;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_PropertyW(DEVINST devInst, const DEVPROPKEY* propertyKey, DEVPROPTYPE* propertyType,
                                   PBYTE propertyBuffer, PULONG propertyBufferSize, ULONG flags) {
    if (CONFIGRET cr = CheckPropertyArgs(propertyKey, propertyType, propertyBuffer, propertyBufferSize, flags))
        return cr;
    if (devInst == 0) return CR_INVALID_DEVNODE;
    if (devInst == kRootDevInst) {
        if (IsKey(*propertyKey, DEVPKEY_Device_InstanceId))
            return CopyOut(StringValue(kRootInstanceId), propertyType, propertyBuffer, propertyBufferSize);
        return NoValue(propertyType, propertyBufferSize);
    }
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto byInst = s.nodeByInst.find(devInst);
    if (byInst == s.nodeByInst.end()) return CR_NO_SUCH_DEVNODE;
    const DevNode& node = s.nodes.at(byInst->second);
    if (IsKey(*propertyKey, DEVPKEY_Device_InstanceId))
        return CopyOut(StringValue(node.id), propertyType, propertyBuffer, propertyBufferSize);
    if (IsKey(*propertyKey, DEVPKEY_Device_HardwareIds)) {
        if (node.hardwareIds.empty()) return NoValue(propertyType, propertyBufferSize);
        return CopyOut(StringListValue(node.hardwareIds), propertyType, propertyBuffer, propertyBufferSize);
    }
    if (const PropValue* v = Find(node.props, *propertyKey))
        return CopyOut(*v, propertyType, propertyBuffer, propertyBufferSize);
    return NoValue(propertyType, propertyBufferSize);
}

CONFIGRET CM_Get_Device_Interface_PropertyW(LPCWSTR deviceInterface, const DEVPROPKEY* propertyKey,
                                            DEVPROPTYPE* propertyType, PBYTE propertyBuffer,
                                            PULONG propertyBufferSize, ULONG flags) {
    if (!deviceInterface) return CR_INVALID_POINTER;
    if (CONFIGRET cr = CheckPropertyArgs(propertyKey, propertyType, propertyBuffer, propertyBufferSize, flags))
        return cr;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.interfaces.find(FoldCase(deviceInterface));
    if (it == s.interfaces.end()) return CR_NO_SUCH_DEVICE_INTERFACE;
    const Interface& itf = it->second;
    if (IsKey(*propertyKey, DEVPKEY_Device_InstanceId))
        return CopyOut(StringValue(s.nodes.at(itf.devFolded).id), propertyType, propertyBuffer, propertyBufferSize);
    if (IsKey(*propertyKey, DEVPKEY_DeviceInterface_ClassGuid))
        return CopyOut(BytesValue(DEVPROP_TYPE_GUID, &itf.cls, sizeof(GUID)), propertyType, propertyBuffer,
                       propertyBufferSize);
    if (IsKey(*propertyKey, DEVPKEY_DeviceInterface_Enabled)) {
        const DEVPROP_BOOLEAN on = DEVPROP_TRUE;
        return CopyOut(BytesValue(DEVPROP_TYPE_BOOLEAN, &on, 1), propertyType, propertyBuffer, propertyBufferSize);
    }
    if (const PropValue* v = Find(itf.props, *propertyKey))
        return CopyOut(*v, propertyType, propertyBuffer, propertyBufferSize);
    return NoValue(propertyType, propertyBufferSize);
}

CONFIGRET CM_Open_Device_Interface_KeyW(LPCWSTR deviceInterface, REGSAM samDesired, REGDISPOSITION disposition,
                                        PHKEY key, ULONG flags) {
    if (!key) return CR_INVALID_POINTER;
    *key = nullptr;
    if (!deviceInterface) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    if (disposition != RegDisposition_OpenAlways && disposition != RegDisposition_OpenExisting)
        return CR_INVALID_DATA;
    std::wstring path;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.interfaces.find(FoldCase(deviceInterface));
        if (it == s.interfaces.end()) return CR_NO_SUCH_DEVICE_INTERFACE;
        path = KeyPathOf(it->second);
    }
    HKEY opened = nullptr;
    const LSTATUS st =
        disposition == RegDisposition_OpenExisting
            ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &opened)
            : RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, samDesired, nullptr, &opened, nullptr);
    if (st != ERROR_SUCCESS) return RegistryError(st);
    *key = opened;
    return CR_SUCCESS;
}

CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context, PCM_NOTIFY_CALLBACK callback,
                                   PHCMNOTIFICATION notifyContext) {
    if (!notifyContext) return CR_INVALID_POINTER;
    *notifyContext = nullptr;
    if (!filter || !callback) return CR_INVALID_POINTER;
    if (filter->cbSize != sizeof(CM_NOTIFY_FILTER)) return CR_INVALID_STRUCTURE_SIZE;
    if (filter->Reserved != 0) return CR_INVALID_DATA;
    Registration reg;
    switch (filter->FilterType) {
        case CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE: {
            if (filter->Flags & ~CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES) return CR_INVALID_FLAG;
            const WCHAR* id = filter->u.DeviceInstance.InstanceId;
            const size_t len = wcsnlen(id, MAX_DEVICE_ID_LEN);
            if (len >= MAX_DEVICE_ID_LEN) return CR_INVALID_DATA;
            reg.allInstances = (filter->Flags & CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES) != 0;
            if (reg.allInstances != (len == 0)) return CR_INVALID_DATA;
            reg.idFolded = FoldCase(std::wstring_view(id, len));
            break;
        }
        case CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE:
        case CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE:
            return CR_CALL_NOT_IMPLEMENTED;
        default:
            return CR_INVALID_DATA;
    }
    reg.callback = callback;
    reg.context = context;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.registrationFailure != CR_SUCCESS) return s.registrationFailure;
    reg.channel = plat::notify::OpenChannel();
    const uintptr_t handle = ++s.lastHandle;
    s.registrations.emplace(handle, std::move(reg));
    *notifyContext = reinterpret_cast<HCMNOTIFICATION>(handle);
    return CR_SUCCESS;
}

CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION notifyContext) {
    if (!notifyContext) return CR_INVALID_POINTER;
    uint64_t channel;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.registrations.find(reinterpret_cast<uintptr_t>(notifyContext));
        if (it == s.registrations.end()) return CR_INVALID_DATA;
        channel = it->second.channel;
        s.registrations.erase(it);
    }
    plat::notify::Close(channel);  // outside the lock: a running callback may call in
    return CR_SUCCESS;
}

// ---- Simulation controls ----

namespace plat::cm {

DEVINST AddDevNode(std::wstring_view instanceId, const std::vector<std::wstring>& hardwareIds) {
    if (!ValidId(instanceId)) return 0;
    const std::wstring folded = FoldCase(instanceId);
    if (folded == FoldCase(kRootInstanceId)) return 0;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    DevNode& node = s.nodes[folded];
    if (node.inst == 0) {
        node.inst = ++s.lastInst;
        node.id = std::wstring(instanceId);
        s.nodeByInst[node.inst] = folded;
    }
    node.hardwareIds = hardwareIds;
    return node.inst;
}

bool RemoveDevNode(std::wstring_view instanceId) {
    const std::wstring folded = FoldCase(instanceId);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(folded);
    if (it == s.nodes.end()) return false;
    for (auto itf = s.interfaces.begin(); itf != s.interfaces.end();)
        itf = itf->second.devFolded == folded ? s.interfaces.erase(itf) : std::next(itf);
    s.nodeByInst.erase(it->second.inst);
    s.nodes.erase(it);
    return true;
}

bool SetDevNodeProperty(std::wstring_view instanceId, const DEVPROPKEY& key, DEVPROPTYPE type, const void* data,
                        ULONG size) {
    if (IsKey(key, DEVPKEY_Device_InstanceId) || IsKey(key, DEVPKEY_Device_HardwareIds)) return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(FoldCase(instanceId));
    if (it == s.nodes.end()) return false;
    return StoreProp(it->second.props, key, type, data, size);
}

bool AddDeviceInterface(std::wstring_view symbolicLink, const GUID& interfaceClass, std::wstring_view instanceId) {
    if (symbolicLink.empty() || symbolicLink.size() >= MAX_PATH ||
        symbolicLink.find(L'\0') != std::wstring_view::npos)
        return false;
    Interface itf;
    itf.link = std::wstring(symbolicLink);
    itf.cls = interfaceClass;
    itf.devFolded = FoldCase(instanceId);
    const std::wstring folded = FoldCase(symbolicLink);
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.nodes.count(itf.devFolded)) return false;
        auto old = s.interfaces.find(folded);
        if (old != s.interfaces.end()) itf.props = old->second.props;
    }
    // The key first, outside the tree's lock; the interface appears only once its key exists.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPathOf(itf).c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.nodes.count(itf.devFolded)) return false;  // removed meanwhile
    s.interfaces[folded] = std::move(itf);
    return true;
}

bool RemoveDeviceInterface(std::wstring_view symbolicLink) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.interfaces.erase(FoldCase(symbolicLink)) != 0;
}

bool SetDeviceInterfaceProperty(std::wstring_view symbolicLink, const DEVPROPKEY& key, DEVPROPTYPE type,
                                const void* data, ULONG size) {
    if (IsKey(key, DEVPKEY_Device_InstanceId) || IsKey(key, DEVPKEY_DeviceInterface_ClassGuid) ||
        IsKey(key, DEVPKEY_DeviceInterface_Enabled))
        return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.interfaces.find(FoldCase(symbolicLink));
    if (it == s.interfaces.end()) return false;
    return StoreProp(it->second.props, key, type, data, size);
}

std::wstring DeviceInterfaceKeyPath(std::wstring_view symbolicLink) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.interfaces.find(FoldCase(symbolicLink));
    return it == s.interfaces.end() ? std::wstring() : KeyPathOf(it->second);
}

size_t FireDeviceInstanceEvent(std::wstring_view instanceId, CM_NOTIFY_ACTION action) {
    // The event data: header, then the id and its terminator.
    const size_t idOffset = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInstance.InstanceId);
    const size_t bytes = idOffset + (instanceId.size() + 1) * sizeof(WCHAR);
    const size_t total = std::max(bytes, sizeof(CM_NOTIFY_EVENT_DATA));
    const std::wstring folded = FoldCase(instanceId);

    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t queued = 0;
    for (const auto& [handle, reg] : s.registrations) {
        if (!reg.allInstances && reg.idFolded != folded) continue;
        // Each callback gets its own copy: the data are not const for the callback.
        auto data = std::make_shared<std::vector<uint64_t>>((total + 7) / 8, 0);
        auto* event = reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(data->data());
        event->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
        event->Reserved = 0;
        std::memcpy(reinterpret_cast<BYTE*>(event) + idOffset, instanceId.data(), instanceId.size() * sizeof(WCHAR));
        const auto h = reinterpret_cast<HCMNOTIFICATION>(handle);
        plat::notify::Post(reg.channel, [h, cb = reg.callback, ctx = reg.context, action, data, bytes] {
            cb(h, ctx, action, reinterpret_cast<CM_NOTIFY_EVENT_DATA*>(data->data()), DWORD(bytes));
        });
        ++queued;
    }
    return queued;
}

void WaitForNotifications() { plat::notify::WaitIdle(); }

void SetRegistrationFailure(CONFIGRET cr) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.registrationFailure = cr;
}

size_t RegistrationCount() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.registrations.size();
}

void Reset() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.nodes.clear();
    s.nodeByInst.clear();
    s.interfaces.clear();
    s.registrationFailure = CR_SUCCESS;
}

}  // namespace plat::cm
