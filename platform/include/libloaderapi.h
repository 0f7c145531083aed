// Modules: loading by name, entry points, and the file behind a module handle.
//
// Two kinds of module handle exist here:
// - table modules: named modules whose entry points the platform, the simulation or a test
//   registered (plat/loader.h; the platform registers "powrprof.dll"). LoadLibraryW finds them by
//   file name and counts references; FreeLibrary drops them.
// - shared objects of the process: GetModuleHandleExW by address gives the base address of the
//   object holding the address; GetModuleFileNameW gives its real path. Their references are not
//   counted (FreeLibrary on them succeeds and does nothing); they are never unloaded by these calls.
// Every call may be made from any thread. Failures set the thread's last error (GetLastError).
#pragma once
#include "errhandlingapi.h"
#include "windef.h"
#include "winerror.h"

// Entry points are cast to their real type by the caller. The return type is void here (INT_PTR on
// Windows): the compiler accepts a cast from void (*)() to any function type without a warning.
typedef void(WINAPI* FARPROC)();
typedef void(WINAPI* NEARPROC)();
typedef void(WINAPI* PROC)();

// Reasons of a module's entry callback.
#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif

// LoadLibraryExW flags. All are accepted and change nothing: table modules have no file to map.
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u
#define LOAD_LIBRARY_REQUIRE_SIGNED_TARGET 0x00000080u
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100u
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200u
#define LOAD_LIBRARY_SEARCH_USER_DIRS 0x00000400u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u
#define LOAD_LIBRARY_SAFE_CURRENT_DIRS 0x00002000u

// GetModuleHandleExW flags.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// Loads a table module by its file name: the part after the last '\' or '/', compared without regard
// to case, with ".dll" appended when it has no '.' (a trailing '.' means "no extension"). Each
// successful call adds a reference. Null with ERROR_MOD_NOT_FOUND for an unknown module,
// ERROR_INVALID_PARAMETER for a null or empty name.
HMODULE LoadLibraryW(LPCWSTR fileName);
// The same; file must be null (else ERROR_INVALID_PARAMETER); flags see above.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
// Drops a reference of a table module; at none left, the handle no longer answers GetProcAddress.
// TRUE for a shared-object handle. FALSE with ERROR_MOD_NOT_FOUND for a handle that is neither, or a
// table module without references.
BOOL FreeLibrary(HMODULE module);
// An entry point by its exact (case-sensitive) name: of a loaded table module, or a C (unmangled,
// extern "C") symbol of a shared object. Null with ERROR_PROC_NOT_FOUND for an unknown name or an ordinal, ERROR_MOD_NOT_FOUND for a
// handle that is not a loaded module.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, moduleName is an address: *module gets the base of the
// shared object that holds it (FALSE with ERROR_MOD_NOT_FOUND when none does). Otherwise moduleName is
// a name: a loaded table module (a reference is added unless UNCHANGED_REFCOUNT), or null for the main
// program. *module is null on failure. FALSE with ERROR_INVALID_PARAMETER for a null module pointer or
// PIN together with UNCHANGED_REFCOUNT.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// The path of a module: the real Linux path of a shared object (null module: the main program), or
// "C:\Windows\System32\<name>" for a table module registered by bare name. size is in characters.
// Returns the length copied without the terminator. When the path does not fit, the first size - 1
// characters and a terminator are copied, size is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER (size 0: nothing is written, 0 is returned). 0 with ERROR_MOD_NOT_FOUND
// for an unknown handle, ERROR_INVALID_PARAMETER for a null buffer with a non-zero size.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// The same in UTF-8; size is in bytes and a truncation never splits a character.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// Thread attach and detach calls are never made here; always TRUE.
BOOL DisableThreadLibraryCalls(HMODULE module);

#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleHandleEx GetModuleHandleExW
#define GetModuleFileName GetModuleFileNameW
