#include "plat/paths.h"

#include <cstdint>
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

}  // namespace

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
    if (path.size() < 2 || !IsAsciiLetter(uint8_t(path[0])) || path[1] != ':') return {};
    if (path.size() > 2 && !IsSeparator(path[2])) return {};  // "C:x" is relative to the drive
    if (path.find('\0') != std::string_view::npos) return {};

    // Fold the segments after "C:"; ".." may only remove a segment it follows.
    std::vector<std::string_view> segments;
    size_t pos = 2;
    while (pos < path.size()) {
        while (pos < path.size() && IsSeparator(path[pos])) ++pos;
        size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::string_view seg = path.substr(pos, end - pos);
        pos = end;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (segments.empty()) return {};
            segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }

    std::string out = DriveRoot(wchar_t(uint8_t(path[0])));
    if (out.empty()) return {};
    for (const std::string_view seg : segments) {
        if (out.back() != '/') out += '/';
        out.append(seg);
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
