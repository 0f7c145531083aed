// Module loading over a table of named modules, and module identity of the process's shared objects.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <libloaderapi.h>
#include <powersetting.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "notify_internal.h"
#include "plat/loader.h"

namespace {

using plat::notify::FoldCase;

constexpr wchar_t kSystemFolder[] = L"C:\\Windows\\System32\\";

struct Module {
    std::wstring fileFolded;  // lookup name
    std::wstring path;        // what GetModuleFileNameW gives
    std::map<std::string, FARPROC> exports;
    unsigned refs = 0;
    bool live = true;
    bool pinned = false;
};

// Every module record ever made stays allocated, so a handle is never reused for another module and
// a stale handle is recognised.
struct Table {
    std::mutex mutex;
    std::vector<std::unique_ptr<Module>> all;
    std::map<std::wstring, Module*> byName;  // live modules only
    bool builtinsAdded = false;
};

Table& T() {
    static Table* t = new Table();
    return *t;
}

// The file name of a module name: the part after the last separator, with ".dll" when it has no
// extension and without a trailing '.'.
std::wstring FileNameOf(std::wstring_view name) {
    const size_t sep = name.find_last_of(L"\\/");
    std::wstring file(sep == std::wstring_view::npos ? name : name.substr(sep + 1));
    if (file.empty()) return file;
    if (file.back() == L'.')
        file.pop_back();
    else if (file.find(L'.') == std::wstring::npos)
        file += L".dll";
    return file;
}

Module* FindRecord(Table& t, HMODULE h) {
    for (auto& m : t.all)
        if (reinterpret_cast<HMODULE>(m.get()) == h) return m.get();
    return nullptr;
}

bool AddLocked(Table& t, std::wstring_view name, std::vector<plat::loader::Export> exports) {
    const std::wstring file = FileNameOf(name);
    if (file.empty()) return false;
    const std::wstring folded = FoldCase(file);
    Module* m;
    if (auto it = t.byName.find(folded); it != t.byName.end()) {
        m = it->second;
    } else {
        t.all.push_back(std::make_unique<Module>());
        m = t.all.back().get();
        m->fileFolded = folded;
        t.byName[folded] = m;
    }
    const bool hasPath = name.find_first_of(L"\\/") != std::wstring_view::npos;
    m->path = hasPath ? std::wstring(name) : std::wstring(kSystemFolder) + file;
    m->exports.clear();
    for (auto& e : exports) m->exports[e.name] = e.proc;
    return true;
}

void Retire(Table& t, Module* m) {
    m->live = false;
    m->refs = 0;
    m->exports.clear();
    t.byName.erase(m->fileFolded);
}

// The platform's own modules.
void AddBuiltinsLocked(Table& t) {
    using plat::loader::MakeExport;
    AddLocked(t, L"powrprof.dll",
              {MakeExport("PowerRegisterForEffectivePowerModeNotifications",
                          &PowerRegisterForEffectivePowerModeNotifications),
               MakeExport("PowerUnregisterFromEffectivePowerModeNotifications",
                          &PowerUnregisterFromEffectivePowerModeNotifications),
               MakeExport("PowerSettingRegisterNotification", &PowerSettingRegisterNotification),
               MakeExport("PowerSettingUnregisterNotification", &PowerSettingUnregisterNotification)});
    t.builtinsAdded = true;
}

std::unique_lock<std::mutex> Lock(Table& t) {
    std::unique_lock<std::mutex> lock(t.mutex);
    if (!t.builtinsAdded) AddBuiltinsLocked(t);
    return lock;
}

// ---- Shared objects of the process ----

struct ObjectInfo {
    const void* base = nullptr;
    std::string path;  // as the dynamic loader names it; empty for the main program
    bool isMain = false;
};

// The load address of an object's first byte (its ELF header), as dladdr's dli_fbase gives it.
const void* ObjectBase(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && ph.p_offset == 0) return reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr);
    }
    return reinterpret_cast<const void*>(info->dlpi_addr);
}

// Finds the loaded object whose base is the given address; null base: the main program.
std::optional<ObjectInfo> FindObject(const void* base) {
    struct Search {
        const void* base;
        std::optional<ObjectInfo> found;
        bool first = true;
    } search{base, std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            const bool isMain = s->first;
            s->first = false;
            const void* b = ObjectBase(info);
            if ((s->base == nullptr && isMain) || (s->base != nullptr && b == s->base)) {
                s->found = ObjectInfo{b, info->dlpi_name ? info->dlpi_name : "", isMain};
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// The real path of a loaded object.
std::string RealPathOf(const ObjectInfo& obj) {
    const std::string& name = (obj.isMain || obj.path.empty()) ? std::string("/proc/self/exe") : obj.path;
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved)) return resolved;
    return obj.path;
}

bool IsOrdinal(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

// Copies text into a caller's buffer with the truncation rule of GetModuleFileName*.
template <class Char>
DWORD CopyName(const std::basic_string<Char>& text, Char* buffer, DWORD size, size_t cut) {
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() < size) {
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = Char(0);
        SetLastError(ERROR_SUCCESS);
        return DWORD(text.size());
    }
    std::copy(text.begin(), text.begin() + ptrdiff_t(cut), buffer);
    buffer[cut] = Char(0);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// The path of a module handle in wide characters, or nothing for an unknown handle.
std::optional<std::wstring> ModulePath(HMODULE module) {
    {
        Table& t = T();
        auto lock = Lock(t);
        if (Module* m = FindRecord(t, module)) {
            if (!m->live) return std::nullopt;
            return m->path;
        }
    }
    auto obj = FindObject(module);
    if (!obj) return std::nullopt;
    std::wstring wide;
    if (!plat::notify::WideFromUtf8Strict(RealPathOf(*obj), wide)) return std::nullopt;
    return wide;
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
    (void)flags;
    if (!fileName || !fileName[0] || file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring folded = FoldCase(FileNameOf(fileName));
    Table& t = T();
    auto lock = Lock(t);
    auto it = t.byName.find(folded);
    if (it == t.byName.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++it->second->refs;
    return reinterpret_cast<HMODULE>(it->second);
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

BOOL FreeLibrary(HMODULE module) {
    {
        Table& t = T();
        auto lock = Lock(t);
        if (Module* m = FindRecord(t, module)) {
            if (!m->live || m->refs == 0) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return FALSE;
            }
            if (!m->pinned) --m->refs;
            return TRUE;
        }
    }
    if (module && FindObject(module)) return TRUE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    {
        Table& t = T();
        auto lock = Lock(t);
        if (Module* m = FindRecord(t, module)) {
            if (!m->live || m->refs == 0) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return nullptr;
            }
            auto it = IsOrdinal(procName) ? m->exports.end() : m->exports.find(procName);
            if (it == m->exports.end()) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return nullptr;
            }
            return it->second;
        }
    }
    auto obj = FindObject(module);
    if (!obj) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (IsOrdinal(procName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A symbol of a loaded object: a second handle to it that cannot load anything new.
    void* handle = obj->isMain ? dlopen(nullptr, RTLD_LAZY) : dlopen(obj->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    void* sym = handle ? dlsym(handle, procName) : nullptr;
    if (handle) dlclose(handle);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        if (!moduleName || !dladdr(reinterpret_cast<const void*>(moduleName), &info) || !info.dli_fbase) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        *module = static_cast<HMODULE>(info.dli_fbase);
        return TRUE;
    }
    if (!moduleName) {
        auto obj = FindObject(nullptr);
        if (!obj) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        *module = static_cast<HMODULE>(const_cast<void*>(obj->base));
        return TRUE;
    }
    Table& t = T();
    auto lock = Lock(t);
    auto it = t.byName.find(FoldCase(FileNameOf(moduleName)));
    if (it == t.byName.end() || it->second->refs == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    Module* m = it->second;
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++m->refs;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) m->pinned = true;
    *module = reinterpret_cast<HMODULE>(m);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (!fileName && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto path = ModulePath(module);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyName(*path, fileName, size, size ? size - 1 : 0);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (!fileName && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto path = ModulePath(module);
    std::string utf8;
    if (!path || !plat::notify::Utf8FromWideStrict(*path, utf8)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    // Cut before size - 1 bytes, back to the start of a character.
    size_t cut = size ? size - 1 : 0;
    while (cut > 0 && cut < utf8.size() && (uint8_t(utf8[cut]) & 0xC0) == 0x80) --cut;
    return CopyName(utf8, fileName, size, cut);
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
    (void)module;
    return TRUE;
}

namespace plat::loader {

bool RegisterModule(std::wstring_view name, std::vector<Export> exports) {
    Table& t = T();
    auto lock = Lock(t);
    return AddLocked(t, name, std::move(exports));
}

bool UnregisterModule(std::wstring_view name) {
    Table& t = T();
    auto lock = Lock(t);
    auto it = t.byName.find(FoldCase(FileNameOf(name)));
    if (it == t.byName.end()) return false;
    Retire(t, it->second);
    return true;
}

unsigned LoadCount(std::wstring_view name) {
    Table& t = T();
    auto lock = Lock(t);
    auto it = t.byName.find(FoldCase(FileNameOf(name)));
    return it == t.byName.end() ? 0 : it->second->refs;
}

void Reset() {
    Table& t = T();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (auto& m : t.all)
        if (m->live) Retire(t, m.get());
    AddBuiltinsLocked(t);
}

}  // namespace plat::loader
