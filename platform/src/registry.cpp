// The registry calls of winreg.h over the SQLite store: handles, access rights, denials and the
// choice of store.
//
// One process-wide lock serialises every registry call (the store's connection is single-threaded
// and a call may run several statements); it is also held across fork so that no SQLite state of a
// file store is copied into a child mid-call.
#include <pthread.h>

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plat/config.h"
#include "plat/registry.h"
#include "registry_store.h"

namespace plat::registry {
namespace {

using detail::DeleteMode;
using detail::Name;
using detail::Store;

struct KeyHandle {
    std::shared_ptr<Store> store;
    int64_t id = 0;
    int64_t rootId = 0;
    std::string path;  // case fold of the path below the root, '\' separated
    size_t depth = 0;
    REGSAM access = 0;
};

struct Denial {
    int64_t rootId;
    std::string path;
    unsigned ops;
};

struct State {
    std::mutex mu;
    std::shared_ptr<Store> chosen;    // set by UseMemoryStore / UseFileStore
    std::shared_ptr<Store> fallback;  // the default store, for the path it was opened at
    std::vector<std::weak_ptr<Store>> stores;
    std::unordered_map<uintptr_t, std::shared_ptr<KeyHandle>> handles;
    uintptr_t nextHandle = 0x10000;  // handle values step by 4 and are never reused
    std::vector<Denial> denials;
};

void BeforeFork();
void AfterFork();

// Never destroyed: handles may be closed by static destructors of other units.
State& S() {
    static State* state = [] {
        auto* s = new State();
        pthread_atfork(BeforeFork, AfterFork, AfterFork);
        return s;
    }();
    return *state;
}

void BeforeFork() {
    State& s = S();
    s.mu.lock();
    for (auto& w : s.stores) {
        if (auto store = w.lock()) store->CloseForFork();
    }
}
void AfterFork() { S().mu.unlock(); }

void Remember(State& s, const std::shared_ptr<Store>& store) {
    std::erase_if(s.stores, [](const std::weak_ptr<Store>& w) { return w.expired(); });
    s.stores.push_back(store);
}

std::string DefaultPath() {
    const std::string path = Setting("QSDMFT_REGISTRY", "");
    return path.empty() ? StateDir() + "/registry.db" : path;
}

// The machine's store; caller holds the lock.
std::shared_ptr<Store> CurrentStore(State& s, LONG* error) {
    *error = ERROR_SUCCESS;
    if (s.chosen) return s.chosen;
    const std::string path = DefaultPath();
    if (!s.fallback || s.fallback->path() != path) {
        auto store = Store::OpenFile(path, error);
        if (!store) return nullptr;
        s.fallback = store;
        Remember(s, store);
    }
    return s.fallback;
}

int64_t RootId(HKEY h) {
    if (h == HKEY_LOCAL_MACHINE) return detail::kMachineRootId;
    if (h == HKEY_USERS) return detail::kUsersRootId;
    return 0;
}

// The handle's state; a root key is filled into *root. Caller holds the lock.
const KeyHandle* FindKey(State& s, HKEY h, KeyHandle* root, LONG* error) {
    if (const int64_t id = RootId(h)) {
        root->store = CurrentStore(s, error);
        if (!root->store) return nullptr;
        root->id = root->rootId = id;
        root->access = KEY_ALL_ACCESS;
        return root;
    }
    auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
    if (it == s.handles.end()) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    *error = ERROR_SUCCESS;
    return it->second.get();
}

std::string JoinPath(const std::string& base, const std::vector<Name>& names) {
    std::string path = base;
    for (const Name& n : names) {
        if (!path.empty()) path.push_back('\\');
        path += n.fold;
    }
    return path;
}

bool Denied(const State& s, int64_t rootId, const std::string& path, unsigned op) {
    for (const Denial& d : s.denials) {
        if (d.rootId != rootId || !(d.ops & op)) continue;
        if (d.path.empty() || path == d.path ||
            (path.size() > d.path.size() && path.compare(0, d.path.size(), d.path) == 0 && path[d.path.size()] == '\\'))
            return true;
    }
    return false;
}

REGSAM NormalizeAccess(REGSAM sam) {
    constexpr REGSAM kGeneric = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED;
    REGSAM r = sam & ~(kGeneric | KEY_WOW64_RES);
    if (sam & GENERIC_READ) r |= KEY_READ;
    if (sam & GENERIC_WRITE) r |= KEY_WRITE;
    if (sam & GENERIC_EXECUTE) r |= KEY_EXECUTE;
    if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) r |= KEY_ALL_ACCESS;
    return r;
}

HKEY AddHandle(State& s, KeyHandle key) {
    const uintptr_t value = s.nextHandle;
    s.nextHandle += 4;
    s.handles.emplace(value, std::make_shared<KeyHandle>(std::move(key)));
    return reinterpret_cast<HKEY>(value);
}

// Looks up the handle, checks the access it was opened with and the denials of its key.
struct Call {
    std::unique_lock<std::mutex> lock{S().mu};
    KeyHandle root;
    const KeyHandle* key = nullptr;
    LONG error = ERROR_SUCCESS;

    Call(HKEY h, REGSAM needed, unsigned denyOp) {
        key = FindKey(S(), h, &root, &error);
        if (!key) return;
        if ((key->access & needed) != needed || (denyOp && Denied(S(), key->rootId, key->path, denyOp)))
            error = ERROR_ACCESS_DENIED;
    }
};

LONG CopyName(const std::string& utf8, LPWSTR out, LPDWORD chars) {
    const std::wstring name = detail::WideFromUtf8(utf8);
    if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
    wmemcpy(out, name.c_str(), name.size() + 1);
    *chars = DWORD(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

// ---- test and seeding controls ----------------------------------------------------------------

void UseMemoryStore() {
    State& s = S();
    std::lock_guard lock(s.mu);
    LONG error = ERROR_SUCCESS;
    s.chosen = Store::OpenMemory(&error);
    if (s.chosen) Remember(s, s.chosen);
}

bool UseFileStore(const std::string& path) {
    State& s = S();
    std::lock_guard lock(s.mu);
    LONG error = ERROR_SUCCESS;
    auto store = Store::OpenFile(path, &error);
    if (!store) return false;
    s.chosen = store;
    Remember(s, store);
    return true;
}

void UseDefaultStore() {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.chosen.reset();
    s.fallback.reset();
}

void DenyAccess(HKEY root, std::wstring_view path, unsigned ops) {
    const int64_t rootId = RootId(root);
    std::vector<Name> names;
    if (!rootId || detail::SplitKeyPath(std::wstring(path).c_str(), &names) != ERROR_SUCCESS) return;
    State& s = S();
    std::lock_guard lock(s.mu);
    s.denials.push_back({rootId, JoinPath("", names), ops});
}

void ClearDenials() {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.denials.clear();
}

namespace detail {
LONG WithCurrentStore(const std::function<LONG(Store&)>& fn) {
    State& s = S();
    std::lock_guard lock(s.mu);
    LONG error = ERROR_SUCCESS;
    auto store = CurrentStore(s, &error);
    return store ? fn(*store) : error;
}
}  // namespace detail

}  // namespace plat::registry

// ---- winreg.h ---------------------------------------------------------------------------------

using namespace plat::registry;
using plat::registry::detail::kMaxKeyDepth;

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<detail::Name> names;
    if (LONG rc = detail::SplitKeyPath(subKey, &names); rc != ERROR_SUCCESS) return rc;
    Call call(hKey, 0, 0);
    if (call.error != ERROR_SUCCESS) return call.error;
    const KeyHandle& base = *call.key;
    if (base.depth + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    int64_t id = 0;
    if (LONG rc = base.store->OpenPath(base.id, names, &id); rc != ERROR_SUCCESS) return rc;
    std::string path = JoinPath(base.path, names);
    if (Denied(S(), base.rootId, path, kDenyOpen)) return ERROR_ACCESS_DENIED;
    *result = AddHandle(S(), {base.store, id, base.rootId, std::move(path), base.depth + names.size(),
                              NormalizeAccess(desired)});
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/, DWORD options,
                        REGSAM desired, const struct _SECURITY_ATTRIBUTES* /*security*/, PHKEY result,
                        LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options & (REG_OPTION_CREATE_LINK | REG_OPTION_OPEN_LINK)) return ERROR_NOT_SUPPORTED;
    std::vector<detail::Name> names;
    if (LONG rc = detail::SplitKeyPath(subKey, &names); rc != ERROR_SUCCESS) return rc;
    Call call(hKey, 0, 0);
    if (call.error != ERROR_SUCCESS) return call.error;
    const KeyHandle& base = *call.key;
    if (base.depth + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    std::string path = JoinPath(base.path, names);
    const bool mayCreate =
        (base.access & KEY_CREATE_SUB_KEY) && !Denied(S(), base.rootId, path, kDenyCreate);
    int64_t id = 0;
    bool created = false;
    if (LONG rc = base.store->CreatePath(base.id, names, mayCreate, &id, &created); rc != ERROR_SUCCESS) return rc;
    if (!created && Denied(S(), base.rootId, path, kDenyOpen)) return ERROR_ACCESS_DENIED;
    *result = AddHandle(S(), {base.store, id, base.rootId, std::move(path), base.depth + names.size(),
                              NormalizeAccess(desired)});
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data,
                         LPDWORD size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    detail::Name name;
    if (LONG rc = detail::MakeValueName(valueName, &name); rc != ERROR_SUCCESS) return rc;
    Call call(hKey, KEY_QUERY_VALUE, kDenyRead);
    if (call.error != ERROR_SUCCESS) return call.error;
    return call.key->store->QueryValue(call.key->id, name, type, data, size);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    detail::Name name;
    if (LONG rc = detail::MakeValueName(valueName, &name); rc != ERROR_SUCCESS) return rc;
    Call call(hKey, KEY_SET_VALUE, kDenyWrite);
    if (call.error != ERROR_SUCCESS) return call.error;
    return call.key->store->SetValue(call.key->id, name, type, data, size);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName) {
    detail::Name name;
    if (LONG rc = detail::MakeValueName(valueName, &name); rc != ERROR_SUCCESS) return rc;
    Call call(hKey, KEY_SET_VALUE, kDenyWrite);
    if (call.error != ERROR_SUCCESS) return call.error;
    return call.key->store->DeleteValue(call.key->id, name);
}

namespace {
LSTATUS DeleteKeyAt(HKEY hKey, LPCWSTR subKey, REGSAM needed, DeleteMode mode) {
    std::vector<detail::Name> names;
    if (LONG rc = detail::SplitKeyPath(subKey, &names); rc != ERROR_SUCCESS) return rc;
    Call call(hKey, needed, 0);
    if (call.error != ERROR_SUCCESS) return call.error;
    const KeyHandle& base = *call.key;
    if (Denied(S(), base.rootId, JoinPath(base.path, names), kDenyDelete)) return ERROR_ACCESS_DENIED;
    return base.store->DeleteKey(base.id, names, mode);
}
}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return DeleteKeyAt(hKey, subKey, 0, DeleteMode::kLeaf);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR subKey) {
    return DeleteKeyAt(hKey, subKey, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE,
                       subKey ? DeleteMode::kTree : DeleteMode::kChildren);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD /*reserved*/,
                      LPWSTR keyClass, LPDWORD classChars, PFILETIME lastWriteTime) {
    if (!name || !nameChars) return ERROR_INVALID_PARAMETER;
    Call call(hKey, KEY_ENUMERATE_SUB_KEYS, kDenyRead);
    if (call.error != ERROR_SUCCESS) return call.error;
    std::string found;
    if (LONG rc = call.key->store->EnumKey(call.key->id, index, &found); rc != ERROR_SUCCESS) return rc;
    if (LONG rc = CopyName(found, name, nameChars); rc != ERROR_SUCCESS) return rc;
    if (keyClass && classChars && *classChars) keyClass[0] = 0;  // keys have no class here
    if (classChars) *classChars = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD /*reserved*/, LPDWORD type,
                      LPBYTE data, LPDWORD size) {
    if (!name || !nameChars || (data && !size)) return ERROR_INVALID_PARAMETER;
    Call call(hKey, KEY_QUERY_VALUE, kDenyRead);
    if (call.error != ERROR_SUCCESS) return call.error;
    std::string found;
    DWORD foundType = 0;
    std::vector<BYTE> bytes;
    if (LONG rc = call.key->store->EnumValue(call.key->id, index, &found, &foundType, &bytes); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = CopyName(found, name, nameChars); rc != ERROR_SUCCESS) return rc;
    if (type) *type = foundType;
    const DWORD have = DWORD(bytes.size());
    if (data) {
        if (*size < have) {
            *size = have;
            return ERROR_MORE_DATA;
        }
        if (have) std::memcpy(data, bytes.data(), have);
    }
    if (size) *size = have;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (RootId(hKey)) return ERROR_SUCCESS;
    State& s = S();
    std::lock_guard lock(s.mu);
    return s.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
