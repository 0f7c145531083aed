// The registry's SQLite store (internal to the platform library).
//
// Schema: reg_keys(id, parent, name, fold) and reg_values(key, name, fold, type, data); names are
// kept as given (UTF-8) and compared through their case fold. Ids are never reused, so a handle to
// a deleted key stays deleted even when a key of the same path is created again. Deleting a key
// removes its subtree and values by cascade. Every name is bound as a statement parameter.
//
// A Store is not locked by itself: every call expects the registry lock of registry.cpp.
#pragma once
#include <sqlite3.h>
#include <windef.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plat::registry::detail {

// Fixed ids of the root keys.
inline constexpr int64_t kMachineRootId = 1;
inline constexpr int64_t kUsersRootId = 2;

// Windows limits: characters of one key name, of a value name, and levels below a root.
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;
inline constexpr size_t kMaxKeyDepth = 512;

// A key or value name as given and in its case fold, both UTF-8.
struct Name {
    std::string given;
    std::string fold;
};

// The upper-case fold of one character (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic).
wchar_t FoldChar(wchar_t c);
// Fills out from n wide characters; false when one is not a Unicode code point.
bool MakeName(const wchar_t* s, size_t n, Name* out);
// UTF-8 (as MakeName writes it) back to wide text.
std::wstring WideFromUtf8(std::string_view s);
// Splits a '\' separated key path into names: ERROR_BAD_PATHNAME for a leading separator or an
// empty segment (one trailing separator is allowed), ERROR_INVALID_PARAMETER for a name longer
// than kMaxKeyNameChars or a character outside Unicode. Null or empty gives no segment.
LONG SplitKeyPath(const wchar_t* path, std::vector<Name>* out);
// A value name (null or empty: the default value); ERROR_INVALID_PARAMETER when too long.
LONG MakeValueName(const wchar_t* name, Name* out);

// How DeleteKey treats the key it reaches.
enum class DeleteMode {
    kLeaf,      // only a key without subkeys (ERROR_ACCESS_DENIED otherwise)
    kTree,      // the key and everything below it
    kChildren,  // everything below the key and its values; the key stays
};

class Store {
public:
    // Opens a fresh in-memory store, or the database file (created owner-only when missing).
    static std::shared_ptr<Store> OpenMemory(LONG* error);
    static std::shared_ptr<Store> OpenFile(const std::string& path, LONG* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const { return path_; }  // empty for an in-memory store
    // Closes the connection of a file store before fork, so that no SQLite state of the file
    // crosses into the child; parent and child reopen it on their next call. Memory stores stay.
    void CloseForFork();

    // ERROR_SUCCESS or ERROR_KEY_DELETED.
    LONG KeyExists(int64_t key);
    // Walks the names below from; ERROR_FILE_NOT_FOUND when a level is missing.
    LONG OpenPath(int64_t from, const std::vector<Name>& names, int64_t* key);
    // Walks and creates missing levels (all or nothing); mayCreate false refuses any creation
    // with ERROR_ACCESS_DENIED. created tells whether the last level was created.
    LONG CreatePath(int64_t from, const std::vector<Name>& names, bool mayCreate, int64_t* key, bool* created);
    // RegQueryValueExW semantics for data and size.
    LONG QueryValue(int64_t key, const Name& value, DWORD* type, BYTE* data, DWORD* size);
    LONG SetValue(int64_t key, const Name& value, DWORD type, const BYTE* data, DWORD size);
    LONG DeleteValue(int64_t key, const Name& value);
    LONG DeleteKey(int64_t from, const std::vector<Name>& names, DeleteMode mode);
    // The index-th subkey in fold order, or value in storage order; ERROR_NO_MORE_ITEMS past the end.
    LONG EnumKey(int64_t key, DWORD index, std::string* name);
    LONG EnumValue(int64_t key, DWORD index, std::string* name, DWORD* type, std::vector<BYTE>* data);

    // A transaction around several calls (import); calls inside join it.
    LONG Begin();
    LONG Commit();
    void Rollback();

private:
    class Txn;
    class Stmt;
    Store() = default;
    LONG Open();
    void Close();
    LONG Ready();
    sqlite3_stmt* Prepare(const char* sql);
    LONG Exec(const char* sql);
    LONG ChildId(int64_t parent, const Name& name, int64_t* child);

    std::string path_;
    bool memory_ = false;
    sqlite3* db_ = nullptr;
    int txnDepth_ = 0;
    std::unordered_map<const char*, sqlite3_stmt*> stmts_;  // keyed by the SQL text's address
};

// The Win32 error code for an SQLite result.
LONG ErrorFromSqlite(int rc);

// Runs fn on the machine's current store with the registry lock held (registry.cpp).
LONG WithCurrentStore(const std::function<LONG(Store&)>& fn);

}  // namespace plat::registry::detail
