// Folder listings by pattern, over the drive mapping of plat/paths.h.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fileapi.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "notify_internal.h"
#include "plat/paths.h"

namespace {

struct Entry {
    std::wstring name;
    std::wstring folded;
    WIN32_FIND_DATAW data;
};

struct Search {
    std::vector<Entry> entries;
    size_t next = 0;
};

// Open searches; a handle is the address of its Search.
struct Searches {
    std::mutex mutex;
    std::set<Search*> open;
};
Searches& Open() {
    static Searches* s = new Searches();
    return *s;
}

wchar_t FoldChar(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }

// '*' any run, '?' one character, case-insensitive; iterative with one backtrack point.
bool Match(std::wstring_view pattern, std::wstring_view name) {
    size_t p = 0, n = 0, star = std::wstring_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || FoldChar(pattern[p]) == FoldChar(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            mark = n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool NameMatches(std::wstring_view pattern, const std::wstring& name) {
    if (Match(pattern, name)) return true;
    return name.find(L'.') == std::wstring::npos && Match(pattern, name + L".");
}

FILETIME ToFileTime(const timespec& ts) {
    // 100-ns units since 1601-01-01.
    const uint64_t t = uint64_t(int64_t(ts.tv_sec)) * 10000000ull + uint64_t(ts.tv_nsec) / 100 + 116444736000000000ull;
    return FILETIME{DWORD(t & 0xFFFFFFFFu), DWORD(t >> 32)};
}

void Fill(WIN32_FIND_DATAW& d, const std::wstring& name, const struct stat& st, bool isLink) {
    std::memset(&d, 0, sizeof(d));
    DWORD attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
    if (isLink) attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !isLink) attrs |= FILE_ATTRIBUTE_DEVICE;
    d.dwFileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
    d.ftCreationTime = ToFileTime(st.st_mtim);
    d.ftLastAccessTime = ToFileTime(st.st_atim);
    d.ftLastWriteTime = ToFileTime(st.st_mtim);
    const uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    d.nFileSizeHigh = DWORD(size >> 32);
    d.nFileSizeLow = DWORD(size & 0xFFFFFFFFu);
    const size_t n = std::min(name.size(), size_t(MAX_PATH - 1));
    std::copy(name.begin(), name.begin() + ptrdiff_t(n), d.cFileName);
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
    if (!fileName || !findData) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring_view full(fileName);
    const size_t sep = full.find_last_of(L"\\/");
    if (sep == std::wstring_view::npos) return Fail(ERROR_INVALID_NAME);
    const std::wstring_view pattern = full.substr(sep + 1);
    const std::wstring_view folder = full.substr(0, sep + 1);  // "C:\" keeps its separator
    if (pattern.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    const std::string dir = plat::MapWindowsPath(folder);
    if (dir.empty()) return Fail(ERROR_INVALID_NAME);
    const bool atRoot = dir == plat::DriveRoot(folder.empty() ? L'\0' : folder[0]);

    DIR* d = opendir(dir.c_str());
    if (!d) return Fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    auto search = std::make_unique<Search>();
    while (dirent* e = readdir(d)) {
        const std::string narrow = e->d_name;
        const bool dotEntry = narrow == "." || narrow == "..";
        if (dotEntry && atRoot) continue;
        std::wstring name;
        if (!plat::notify::WideFromUtf8Strict(narrow, name) || name.size() >= MAX_PATH) continue;
        if (!NameMatches(pattern, name)) continue;
        const std::string path = dir + "/" + narrow;
        struct stat st {};
        bool isLink = false;
        if (stat(path.c_str(), &st) != 0) {
            if (lstat(path.c_str(), &st) != 0) continue;  // vanished meanwhile
            isLink = true;
        } else {
            struct stat lst {};
            isLink = lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
        }
        Entry entry{name, plat::notify::FoldCase(name), {}};
        Fill(entry.data, name, st, isLink);
        search->entries.push_back(std::move(entry));
    }
    closedir(d);
    // "." and ".." first, then by folded name.
    std::sort(search->entries.begin(), search->entries.end(), [](const Entry& a, const Entry& b) {
        const int ra = a.name == L"." ? 0 : a.name == L".." ? 1 : 2;
        const int rb = b.name == L"." ? 0 : b.name == L".." ? 1 : 2;
        return ra != rb ? ra < rb : a.folded < b.folded;
    });
    if (search->entries.empty()) return Fail(ERROR_FILE_NOT_FOUND);
    *findData = search->entries[0].data;
    search->next = 1;
    Searches& s = Open();
    std::lock_guard<std::mutex> lock(s.mutex);
    Search* raw = search.release();
    s.open.insert(raw);
    return static_cast<HANDLE>(raw);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData) {
    Searches& s = Open();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* search = static_cast<Search*>(findFile);
    if (!s.open.count(search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!findData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *findData = search->entries[search->next++].data;
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    Searches& s = Open();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* search = static_cast<Search*>(findFile);
    if (!s.open.erase(search)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete search;
    return TRUE;
}
