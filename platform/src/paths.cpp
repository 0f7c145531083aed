#include "plat/paths.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "plat/config.h"
#include "utf8.h"

namespace plat {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// UTF-8 of one code point; false for surrogates and values beyond U+10FFFF.
bool AppendUtf8(uint32_t cp, std::string& out) {
    if (!text::IsScalarValue(cp)) return false;
    text::AppendUtf8(out, cp);
    return true;
}

// ASCII case folding of a path segment (drive paths compare without regard to case).
std::string Folded(std::string_view segment) {
    std::string out(segment);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Folders mapped on their own: the folded drive letter and segments of the Windows folder, and its
// Linux folder.
struct FolderMappings {
    std::mutex mutex;
    std::map<std::vector<std::string>, std::string> folders;
};
FolderMappings& Mappings() {
    static FolderMappings* m = new FolderMappings();
    return *m;
}

// The letter and the folded segments of an absolute drive path; false when it is not one.
bool SplitWindowsPath(std::string_view path, char* letter, std::vector<std::string_view>* segments) {
    if (path.size() < 2 || !IsAsciiLetter(uint8_t(path[0])) || path[1] != ':') return false;
    if (path.size() > 2 && !IsSeparator(path[2])) return false;  // "C:x" is relative to the drive
    if (path.find('\0') != std::string_view::npos) return false;
    *letter = char(path[0] & ~0x20);
    size_t pos = 2;
    while (pos < path.size()) {
        while (pos < path.size() && IsSeparator(path[pos])) ++pos;
        size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::string_view seg = path.substr(pos, end - pos);
        pos = end;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (segments->empty()) return false;
            segments->pop_back();
            continue;
        }
        segments->push_back(seg);
    }
    return true;
}

std::vector<std::string> MappingKey(char letter, const std::vector<std::string_view>& segments, size_t count) {
    std::vector<std::string> key{std::string(1, letter)};
    for (size_t i = 0; i < count; ++i) key.push_back(Folded(segments[i]));
    return key;
}

}  // namespace

bool MapFolder(std::string_view windowsFolder, const std::string& linuxFolder) {
    char letter = 0;
    std::vector<std::string_view> segments;
    if (linuxFolder.empty() || !SplitWindowsPath(windowsFolder, &letter, &segments) || segments.empty()) return false;
    FolderMappings& m = Mappings();
    std::lock_guard lock(m.mutex);
    m.folders[MappingKey(letter, segments, segments.size())] = linuxFolder;
    return true;
}

void ClearFolderMappings() {
    FolderMappings& m = Mappings();
    std::lock_guard lock(m.mutex);
    m.folders.clear();
}

std::string DriveRoot(wchar_t letter) {
    const uint32_t c = uint32_t(letter);
    if (!IsAsciiLetter(c)) return {};
    const char upper = char(c & ~0x20u);
    const char lower = char(c | 0x20u);
    const std::string name = std::string("QSDMFT_DRIVE_") + upper;
    std::string root = Setting(name.c_str(), "");
    if (root.empty()) return StateDir() + "/drive_" + lower;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string MapWindowsPath(std::string_view path) {
    char letter = 0;
    std::vector<std::string_view> segments;
    if (!SplitWindowsPath(path, &letter, &segments)) return {};

    // The deepest mapped folder that holds the path, else the drive's root.
    std::string out;
    size_t used = 0;
    {
        FolderMappings& m = Mappings();
        std::lock_guard lock(m.mutex);
        for (size_t n = segments.size(); n > 0 && out.empty(); --n) {
            const auto it = m.folders.find(MappingKey(letter, segments, n));
            if (it != m.folders.end()) {
                out = it->second;
                used = n;
            }
        }
    }
    if (out.empty()) out = DriveRoot(wchar_t(letter));
    if (out.empty()) return {};
    for (size_t i = used; i < segments.size(); ++i) {
        if (out.back() != '/') out += '/';
        out.append(segments[i]);
    }
    return out;
}

std::string MapWindowsPath(std::wstring_view path) {
    std::string utf8;
    utf8.reserve(path.size());
    for (const wchar_t ch : path) {
        if (ch == L'\0' || !AppendUtf8(uint32_t(ch), utf8)) return {};
    }
    return MapWindowsPath(std::string_view(utf8));
}

}  // namespace plat
