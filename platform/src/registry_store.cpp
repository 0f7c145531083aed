// The registry's SQLite store: names, case folding and the statements over the two tables.
#include "registry_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "plat/config.h"
#include "winerror.h"
#include "utf8.h"

namespace plat::registry::detail {

// ---- names ------------------------------------------------------------------------------------

namespace {

// Lower-case ranges and their upper-case offset. step 2 covers every other code point from first
// (the blocks where upper and lower case alternate). Origin: the Unicode case tables for the
// blocks named; compared names are upper-cased as the Windows registry compares them.
struct FoldRange {
    char32_t first;
    char32_t last;
    int32_t delta;
    uint32_t step;
};
constexpr FoldRange kFoldRanges[] = {
    {0x0061, 0x007A, -0x20, 1},   // ASCII a-z
    {0x00E0, 0x00F6, -0x20, 1},   // Latin-1 a-grave .. o-diaeresis
    {0x00F8, 0x00FE, -0x20, 1},   // Latin-1 o-slash .. thorn
    {0x00FF, 0x00FF, 0x79, 1},    // y-diaeresis -> U+0178
    {0x0101, 0x012F, -1, 2},      // Latin Extended-A, lower case on odd code points
    {0x0133, 0x0137, -1, 2},
    {0x013A, 0x0148, -1, 2},      // lower case on even code points
    {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2},
    {0x03B1, 0x03C1, -0x20, 1},   // Greek alpha .. rho
    {0x03C2, 0x03C2, -0x1F, 1},   // final sigma -> capital sigma
    {0x03C3, 0x03CB, -0x20, 1},   // sigma .. upsilon-diaeresis
    {0x0430, 0x044F, -0x20, 1},   // Cyrillic a .. ya
    {0x0450, 0x045F, -0x50, 1},   // Cyrillic ie-grave .. dzhe
};

bool IsCodePoint(char32_t c) { return c <= 0x10FFFF; }

// UTF-8 of a code point; surrogate code points are kept (as three bytes) so any name round-trips.
void AppendUtf8(std::string& out, char32_t c) { plat::text::AppendUtf8(out, uint32_t(c)); }

}  // namespace

wchar_t FoldChar(wchar_t wc) {
    const char32_t c = char32_t(wc);
    if (c < 0x61) return wc;
    for (const FoldRange& r : kFoldRanges) {
        if (c < r.first) break;  // the table is sorted
        if (c <= r.last && (c - r.first) % r.step == 0) return wchar_t(int32_t(c) + r.delta);
    }
    return wc;
}

bool MakeName(const wchar_t* s, size_t n, Name* out) {
    out->given.clear();
    out->fold.clear();
    out->given.reserve(n);
    out->fold.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = char32_t(s[i]);
        if (!IsCodePoint(c)) return false;
        AppendUtf8(out->given, c);
        AppendUtf8(out->fold, char32_t(FoldChar(s[i])));
    }
    return true;
}

std::wstring WideFromUtf8(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        size_t extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        extra = std::min(extra, s.size() - i - 1);  // a cut sequence ends the text
        for (size_t k = 1; k <= extra; ++k) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
        out.push_back(wchar_t(c));
        i += extra + 1;
    }
    return out;
}

LONG SplitKeyPath(const wchar_t* path, std::vector<Name>* out) {
    out->clear();
    if (!path || !*path) return ERROR_SUCCESS;
    if (*path == L'\\') return ERROR_BAD_PATHNAME;
    const wchar_t* seg = path;
    for (const wchar_t* p = path;; ++p) {
        if (*p != L'\\' && *p != 0) continue;
        const size_t n = size_t(p - seg);
        if (n == 0) {
            // One separator may end the path; any other empty segment is malformed.
            if (*p == 0) break;
            return ERROR_BAD_PATHNAME;
        }
        if (n > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
        Name name;
        if (!MakeName(seg, n, &name)) return ERROR_INVALID_PARAMETER;
        out->push_back(std::move(name));
        if (*p == 0) break;
        seg = p + 1;
        if (*seg == 0) break;
    }
    return out->size() > kMaxKeyDepth ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

LONG MakeValueName(const wchar_t* name, Name* out) {
    const size_t n = name ? wcslen(name) : 0;
    if (n > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    return MakeName(name ? name : L"", n, out) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

LONG ErrorFromSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        default:  // busy past the timeout, read-only, disk full, I/O
            return ERROR_REGISTRY_IO_FAILED;
    }
}

// ---- statements and transactions --------------------------------------------------------------

// A cached statement in use: reset and unbound when the scope ends.
class Store::Stmt {
public:
    Stmt(Store* store, const char* sql) : s_(store->Prepare(sql)) {}
    ~Stmt() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return s_ != nullptr; }
    sqlite3_stmt* get() const { return s_; }
    void Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
    void Bind(int i, const std::string& text) { sqlite3_bind_text(s_, i, text.data(), int(text.size()), SQLITE_STATIC); }
    void BindBlob(int i, const BYTE* data, DWORD size) {
        static const BYTE kEmpty = 0;  // a null pointer would bind NULL, not an empty blob
        sqlite3_bind_blob64(s_, i, size ? data : &kEmpty, size, SQLITE_STATIC);
    }
    int Step() { return sqlite3_step(s_); }
    int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
    bool IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
    std::string Text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(s_, col))) : std::string();
    }
    const BYTE* Blob(int col, DWORD* size) const {
        const void* p = sqlite3_column_blob(s_, col);
        *size = DWORD(sqlite3_column_bytes(s_, col));
        return static_cast<const BYTE*>(p);
    }

private:
    sqlite3_stmt* s_;
};

// A write transaction: BEGIN IMMEDIATE outermost (so the write lock is taken, with the busy
// timeout, before anything is read), a savepoint when nested. Rolled back unless committed.
class Store::Txn {
public:
    explicit Txn(Store* store) : store_(store) {
        rc_ = store_->Begin();
        open_ = rc_ == ERROR_SUCCESS;
    }
    ~Txn() {
        if (open_) store_->Rollback();
    }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    LONG status() const { return rc_; }
    LONG Commit() {
        open_ = false;
        return store_->Commit();
    }

private:
    Store* store_;
    LONG rc_;
    bool open_;
};

LONG Store::Begin() {
    if (LONG rc = Ready(); rc != ERROR_SUCCESS) return rc;
    const LONG rc = Exec(txnDepth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT nested");
    if (rc == ERROR_SUCCESS) ++txnDepth_;
    return rc;
}

LONG Store::Commit() {
    if (txnDepth_ <= 0) return ERROR_INVALID_STATE;
    const LONG rc = Exec(txnDepth_ == 1 ? "COMMIT" : "RELEASE nested");
    if (rc != ERROR_SUCCESS) {
        Rollback();
        return rc;
    }
    --txnDepth_;
    return rc;
}

void Store::Rollback() {
    if (txnDepth_ <= 0) return;
    if (txnDepth_ == 1) {
        Exec("ROLLBACK");
    } else {
        Exec("ROLLBACK TO nested");
        Exec("RELEASE nested");
    }
    --txnDepth_;
}

// ---- opening ----------------------------------------------------------------------------------

namespace {
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES reg_keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS reg_values(
  key INTEGER NOT NULL REFERENCES reg_keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
INSERT OR IGNORE INTO reg_keys(id, parent, name, fold) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (2, NULL, 'HKEY_USERS', 'HKEY_USERS');
)sql";
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

std::shared_ptr<Store> Store::OpenMemory(LONG* error) {
    std::shared_ptr<Store> s(new Store());
    s->memory_ = true;
    *error = s->Open();
    return *error == ERROR_SUCCESS ? s : nullptr;
}

std::shared_ptr<Store> Store::OpenFile(const std::string& path, LONG* error) {
    if (path.empty()) {
        *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash), 0700);
    // Create the file owner-only before SQLite does (it would use the umask's mode).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = ERROR_CANTOPEN;
        return nullptr;
    }
    ::close(fd);
    std::shared_ptr<Store> s(new Store());
    s->path_ = path;
    *error = s->Open();
    return *error == ERROR_SUCCESS ? s : nullptr;
}

Store::~Store() { Close(); }

LONG Store::Open() {
    const char* name = memory_ ? ":memory:" : path_.c_str();
    int rc = sqlite3_open_v2(name, &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        rc = sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK && !memory_) {
        // WAL lets readers in other processes go on while one writes; NORMAL syncing is safe with it.
        rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
            rc = sqlite3_exec(db_, rc == SQLITE_OK ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK
                     ? rc
                     : SQLITE_ERROR;
        }
    }
    if (rc != SQLITE_OK) {
        const LONG err = ErrorFromSqlite(rc);
        Close();
        return err;
    }
    return ERROR_SUCCESS;
}

void Store::Close() {
    for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
    stmts_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    txnDepth_ = 0;
}

void Store::CloseForFork() {
    if (!memory_) Close();
}

LONG Store::Ready() {
    if (db_) return ERROR_SUCCESS;
    if (memory_) return ERROR_REGISTRY_IO_FAILED;  // never closed while alive
    return Open();
}

sqlite3_stmt* Store::Prepare(const char* sql) {
    if (Ready() != ERROR_SUCCESS) return nullptr;
    if (auto it = stmts_.find(sql); it != stmts_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) return nullptr;
    stmts_.emplace(sql, stmt);
    return stmt;
}

LONG Store::Exec(const char* sql) {
    Stmt st(this, sql);
    if (!st) return db_ ? ErrorFromSqlite(sqlite3_errcode(db_)) : ERROR_REGISTRY_IO_FAILED;
    return ErrorFromSqlite(st.Step());
}

// ---- keys -------------------------------------------------------------------------------------

LONG Store::KeyExists(int64_t key) {
    Stmt st(this, "SELECT 1 FROM reg_keys WHERE id = ?1");
    if (!st) return ERROR_REGISTRY_IO_FAILED;
    st.Bind(1, key);
    const int rc = st.Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorFromSqlite(rc);
}

LONG Store::ChildId(int64_t parent, const Name& name, int64_t* child) {
    Stmt st(this, "SELECT id FROM reg_keys WHERE parent = ?1 AND fold = ?2");
    if (!st) return ERROR_REGISTRY_IO_FAILED;
    st.Bind(1, parent);
    st.Bind(2, name.fold);
    const int rc = st.Step();
    if (rc == SQLITE_ROW) {
        *child = st.Int(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorFromSqlite(rc);
}

LONG Store::OpenPath(int64_t from, const std::vector<Name>& names, int64_t* key) {
    if (LONG rc = KeyExists(from); rc != ERROR_SUCCESS) return rc;
    int64_t id = from;
    for (const Name& n : names) {
        if (LONG rc = ChildId(id, n, &id); rc != ERROR_SUCCESS) return rc;
    }
    *key = id;
    return ERROR_SUCCESS;
}

LONG Store::CreatePath(int64_t from, const std::vector<Name>& names, bool mayCreate, int64_t* key, bool* created) {
    Txn txn(this);
    if (txn.status() != ERROR_SUCCESS) return txn.status();
    if (LONG rc = KeyExists(from); rc != ERROR_SUCCESS) return rc;
    int64_t id = from;
    bool made = false;
    for (const Name& n : names) {
        LONG rc = ChildId(id, n, &id);
        made = false;
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (!mayCreate) return ERROR_ACCESS_DENIED;
            Stmt ins(this, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
            if (!ins) return ERROR_REGISTRY_IO_FAILED;
            ins.Bind(1, id);
            ins.Bind(2, n.given);
            ins.Bind(3, n.fold);
            if (int s = ins.Step(); s != SQLITE_DONE) return ErrorFromSqlite(s);
            id = sqlite3_last_insert_rowid(db_);
            made = true;
        } else if (rc != ERROR_SUCCESS) {
            return rc;
        }
    }
    if (LONG rc = txn.Commit(); rc != ERROR_SUCCESS) return rc;
    *key = id;
    *created = made;
    return ERROR_SUCCESS;
}

LONG Store::DeleteKey(int64_t from, const std::vector<Name>& names, DeleteMode mode) {
    Txn txn(this);
    if (txn.status() != ERROR_SUCCESS) return txn.status();
    int64_t id = 0;
    if (LONG rc = OpenPath(from, names, &id); rc != ERROR_SUCCESS) return rc;
    const bool root = id == kMachineRootId || id == kUsersRootId;
    if (mode == DeleteMode::kChildren) {
        Stmt keys(this, "DELETE FROM reg_keys WHERE parent = ?1");
        Stmt vals(this, "DELETE FROM reg_values WHERE key = ?1");
        if (!keys || !vals) return ERROR_REGISTRY_IO_FAILED;
        keys.Bind(1, id);
        vals.Bind(1, id);
        if (int s = keys.Step(); s != SQLITE_DONE) return ErrorFromSqlite(s);
        if (int s = vals.Step(); s != SQLITE_DONE) return ErrorFromSqlite(s);
    } else {
        if (root) return ERROR_ACCESS_DENIED;
        if (mode == DeleteMode::kLeaf) {
            Stmt sub(this, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1");
            if (!sub) return ERROR_REGISTRY_IO_FAILED;
            sub.Bind(1, id);
            const int s = sub.Step();
            if (s == SQLITE_ROW) return ERROR_ACCESS_DENIED;
            if (s != SQLITE_DONE) return ErrorFromSqlite(s);
        }
        Stmt del(this, "DELETE FROM reg_keys WHERE id = ?1");
        if (!del) return ERROR_REGISTRY_IO_FAILED;
        del.Bind(1, id);
        if (int s = del.Step(); s != SQLITE_DONE) return ErrorFromSqlite(s);
    }
    return txn.Commit();
}

LONG Store::EnumKey(int64_t key, DWORD index, std::string* name) {
    {
        Stmt st(this, "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
        if (!st) return ERROR_REGISTRY_IO_FAILED;
        st.Bind(1, key);
        st.Bind(2, int64_t(index));
        const int rc = st.Step();
        if (rc == SQLITE_ROW) {
            *name = st.Text(0);
            return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    }
    const LONG rc = KeyExists(key);
    return rc == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : rc;
}

// ---- values -----------------------------------------------------------------------------------

LONG Store::QueryValue(int64_t key, const Name& value, DWORD* type, BYTE* data, DWORD* size) {
    Stmt st(this,
            "SELECT v.type, v.data FROM reg_keys AS k LEFT JOIN reg_values AS v ON v.key = k.id AND v.fold = ?2 "
            "WHERE k.id = ?1");
    if (!st) return ERROR_REGISTRY_IO_FAILED;
    st.Bind(1, key);
    st.Bind(2, value.fold);
    const int rc = st.Step();
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return ErrorFromSqlite(rc);
    if (st.IsNull(0)) return ERROR_FILE_NOT_FOUND;
    if (type) *type = DWORD(st.Int(0));
    DWORD have = 0;
    const BYTE* blob = st.Blob(1, &have);
    if (!data) {
        if (size) *size = have;
        return ERROR_SUCCESS;
    }
    if (*size < have) {
        *size = have;
        return ERROR_MORE_DATA;
    }
    if (have) std::memcpy(data, blob, have);
    *size = have;
    return ERROR_SUCCESS;
}

LONG Store::SetValue(int64_t key, const Name& value, DWORD type, const BYTE* data, DWORD size) {
    // The key's foreign-key constraint turns a write into a deleted key into a failed insert.
    Stmt st(this,
            "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!st) return ERROR_REGISTRY_IO_FAILED;
    st.Bind(1, key);
    st.Bind(2, value.given);
    st.Bind(3, value.fold);
    st.Bind(4, int64_t(type));
    st.BindBlob(5, data, size);
    const int rc = st.Step();
    if (rc == SQLITE_DONE) return ERROR_SUCCESS;
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return ERROR_KEY_DELETED;
    return ErrorFromSqlite(rc);
}

LONG Store::DeleteValue(int64_t key, const Name& value) {
    {
        Stmt st(this, "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2");
        if (!st) return ERROR_REGISTRY_IO_FAILED;
        st.Bind(1, key);
        st.Bind(2, value.fold);
        if (int rc = st.Step(); rc != SQLITE_DONE) return ErrorFromSqlite(rc);
        if (sqlite3_changes(db_) > 0) return ERROR_SUCCESS;
    }
    const LONG rc = KeyExists(key);
    return rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc;
}

LONG Store::EnumValue(int64_t key, DWORD index, std::string* name, DWORD* type, std::vector<BYTE>* data) {
    {
        Stmt st(this, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
        if (!st) return ERROR_REGISTRY_IO_FAILED;
        st.Bind(1, key);
        st.Bind(2, int64_t(index));
        const int rc = st.Step();
        if (rc == SQLITE_ROW) {
            *name = st.Text(0);
            *type = DWORD(st.Int(1));
            DWORD n = 0;
            const BYTE* blob = st.Blob(2, &n);
            data->assign(blob, blob + n);
            return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE) return ErrorFromSqlite(rc);
    }
    const LONG rc = KeyExists(key);
    return rc == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : rc;
}

}  // namespace plat::registry::detail
