// The registry store behind winreg.h, and its test and seeding controls.
//
// By default the machine's registry is the SQLite file named by the setting QSDMFT_REGISTRY, else
// <StateDir()>/registry.db; the setting is looked at whenever a root key is used, so a test that
// points QSDMFT_STATE_DIR elsewhere gets a fresh registry. Several processes share one file (WAL
// journal, busy timeout); a forked child reopens the file on its first registry call. Handles keep
// the store they were opened in: switching stores never redirects an open handle.
#pragma once
#include <windef.h>
#include <winreg.h>

#include <string>
#include <string_view>

namespace plat::registry {

// A fresh, empty in-memory registry becomes the machine's registry (for this process only).
void UseMemoryStore();
// The registry in the given database file (created when missing). False, with the store
// unchanged, when the file cannot be opened as a registry.
bool UseFileStore(const std::string& path);
// Back to the default store chosen by the settings.
void UseDefaultStore();

// Operations a denial refuses with ERROR_ACCESS_DENIED.
enum DenyOp : unsigned {
    kDenyOpen = 1u << 0,    // opening an existing key (RegOpenKeyExW, RegCreateKeyExW)
    kDenyCreate = 1u << 1,  // creating a key
    kDenyRead = 1u << 2,    // querying or enumerating values and subkeys
    kDenyWrite = 1u << 3,   // setting or deleting values
    kDenyDelete = 1u << 4,  // deleting keys
    kDenyAll = 0x1Fu,
};
// Refuses the operations on the key root\path and every key below it ('\' separated, case-
// insensitive, whole segments: "A\B" covers "A\B\C" but not "A\BC"). An empty path covers the root.
void DenyAccess(HKEY root, std::wstring_view path, unsigned ops);
void ClearDenials();

// Imports registry text in the "Windows Registry Editor Version 5.00" format into the current
// store, as one transaction: [key], [-key], "name"="text", @= (default value), dword:, hex:,
// hex(N): (string types 1, 2 and 7 as UTF-16LE bytes, as the format has them), "name"=- . Roots
// HKEY_LOCAL_MACHINE and HKEY_USERS. On failure nothing is changed and *error (optional) gets
// "line N: reason".
bool ImportRegText(std::string_view text, std::string* error = nullptr);
// The same from a file in UTF-8 (with or without a byte-order mark) or UTF-16LE with its mark.
bool ImportRegFile(const std::string& path, std::string* error = nullptr);

// Test scope: a fresh in-memory registry without denials, back to the default store at the end.
class ScopedMemoryStore {
public:
    ScopedMemoryStore() {
        ClearDenials();
        UseMemoryStore();
    }
    ~ScopedMemoryStore() {
        ClearDenials();
        UseDefaultStore();
    }
    ScopedMemoryStore(const ScopedMemoryStore&) = delete;
    ScopedMemoryStore& operator=(const ScopedMemoryStore&) = delete;
};

}  // namespace plat::registry
