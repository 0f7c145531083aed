// The table of named modules behind libloaderapi.h, and its test and simulation controls.
//
// A table module has a name and entry points. The platform registers "powrprof.dll" with its power
// entry points (powersetting.h). Every function may be called from any thread.
#pragma once
#include <libloaderapi.h>

#include <string>
#include <string_view>
#include <vector>

namespace plat::loader {

struct Export {
    std::string name;  // case-sensitive, as GetProcAddress is asked
    FARPROC proc;
};
// An export of any function: plat::loader::MakeExport("Name", &Function).
template <class F>
Export MakeExport(std::string name, F* function) {
    return Export{std::move(name), reinterpret_cast<FARPROC>(function)};
}

// Registers a module (or replaces the entry points of one with the same file name). name is a file
// name ("vendor.dll"), optionally with a Windows path, which GetModuleFileNameW then gives; a bare
// name is placed in "C:\Windows\System32\". Its references are kept when it is replaced. False for an
// empty file name.
bool RegisterModule(std::wstring_view name, std::vector<Export> exports);
// Removes a module: LoadLibraryW no longer finds it, and handles to it stop answering. False when
// absent.
bool UnregisterModule(std::wstring_view name);
// References held by LoadLibraryW/GetModuleHandleExW and not yet freed; 0 for an unknown module.
unsigned LoadCount(std::wstring_view name);

// Back to the platform's own modules, without references.
void Reset();

class ScopedModuleTable {
public:
    ScopedModuleTable() { Reset(); }
    ~ScopedModuleTable() { Reset(); }
    ScopedModuleTable(const ScopedModuleTable&) = delete;
    ScopedModuleTable& operator=(const ScopedModuleTable&) = delete;
};

}  // namespace plat::loader
