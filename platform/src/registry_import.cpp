// Import of registry text ("Windows Registry Editor Version 5.00") to seed a machine's registry.
#include <fstream>
#include <iterator>

#include "plat/registry.h"
#include "registry_store.h"

namespace plat::registry {
namespace {

using detail::Name;
using detail::Store;

constexpr std::wstring_view kHeader = L"Windows Registry Editor Version 5.00";

// Root key names the text may use.
struct RootName {
    std::wstring_view name;
    int64_t id;
};
constexpr RootName kRoots[] = {
    {L"HKEY_LOCAL_MACHINE", detail::kMachineRootId},
    {L"HKLM", detail::kMachineRootId},
    {L"HKEY_USERS", detail::kUsersRootId},
    {L"HKU", detail::kUsersRootId},
};

bool SameFold(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (detail::FoldChar(a[i]) != detail::FoldChar(b[i])) return false;
    return true;
}

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t' || s.back() == L'\r')) s.remove_suffix(1);
    return s;
}

// Text bytes to wide text: UTF-16LE with its byte-order mark, else UTF-8 (mark optional).
std::wstring Decode(std::string_view text) {
    if (text.size() >= 2 && uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) {
        std::wstring out;
        out.reserve(text.size() / 2);
        for (size_t i = 2; i + 1 < text.size(); i += 2) {
            char32_t u = char32_t(uint8_t(text[i]) | (uint8_t(text[i + 1]) << 8));
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < text.size()) {
                const char32_t lo = char32_t(uint8_t(text[i + 2]) | (uint8_t(text[i + 3]) << 8));
                if (lo >= 0xDC00 && lo < 0xE000) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            out.push_back(wchar_t(u));
        }
        return out;
    }
    if (text.size() >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF)
        text.remove_prefix(3);
    return detail::WideFromUtf8(text);
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return int(c - L'0');
    if (c >= L'a' && c <= L'f') return int(c - L'a' + 10);
    if (c >= L'A' && c <= L'F') return int(c - L'A' + 10);
    return -1;
}

// 1 to maxDigits hexadecimal digits, the whole text.
bool ParseHexNumber(std::wstring_view s, size_t maxDigits, uint32_t* v) {
    if (s.empty() || s.size() > maxDigits) return false;
    uint32_t r = 0;
    for (wchar_t c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        r = (r << 4) | uint32_t(d);
    }
    *v = r;
    return true;
}

// "01,ab, 02": bytes of two hexadecimal digits separated by commas; empty text is no byte.
bool ParseHexList(std::wstring_view s, std::vector<BYTE>* out) {
    out->clear();
    s = Trim(s);
    if (s.empty()) return true;
    while (true) {
        const size_t comma = s.find(L',');
        const std::wstring_view item = Trim(s.substr(0, comma));
        uint32_t v = 0;
        if (item.size() != 2 || !ParseHexNumber(item, 2, &v)) return false;
        out->push_back(BYTE(v));
        if (comma == std::wstring_view::npos) return true;
        s.remove_prefix(comma + 1);
    }
}

// A quoted text at the start of s, with the escapes \\ and \"; rest gets what follows it.
bool ParseQuoted(std::wstring_view s, std::wstring* text, std::wstring_view* rest) {
    if (s.empty() || s.front() != L'"') return false;
    text->clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (c == L'"') {
            *rest = s.substr(i + 1);
            return true;
        }
        if (c == L'\\') {
            if (i + 1 >= s.size() || (s[i + 1] != L'\\' && s[i + 1] != L'"')) return false;
            text->push_back(s[++i]);
            continue;
        }
        text->push_back(c);
    }
    return false;
}

void AppendWide(std::vector<BYTE>* out, const wchar_t* s, size_t n) {
    const auto* p = reinterpret_cast<const BYTE*>(s);
    out->insert(out->end(), p, p + n * sizeof(wchar_t));
}

// UTF-16LE bytes (the format's string data) to stored wide characters.
bool Utf16ToStored(const std::vector<BYTE>& in, std::vector<BYTE>* out) {
    if (in.size() % 2) return false;
    std::wstring wide;
    for (size_t i = 0; i + 1 < in.size(); i += 2) {
        char32_t u = char32_t(in[i] | (in[i + 1] << 8));
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < in.size()) {
            const char32_t lo = char32_t(in[i + 2] | (in[i + 3] << 8));
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        wide.push_back(wchar_t(u));
    }
    out->clear();
    AppendWide(out, wide.data(), wide.size());
    return true;
}

class Importer {
public:
    explicit Importer(Store& store) : store_(store) {}

    LONG Run(const std::wstring& text) {
        std::vector<std::wstring_view> lines;
        std::wstring_view all(text);
        while (!all.empty()) {
            const size_t nl = all.find(L'\n');
            lines.push_back(all.substr(0, nl));
            if (nl == std::wstring_view::npos) break;
            all.remove_prefix(nl + 1);
        }
        bool headerSeen = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            line_ = int(i + 1);
            const std::wstring_view line = Trim(lines[i]);
            if (line.empty() || line.front() == L';') continue;
            if (!headerSeen) {
                if (line != kHeader) return Fail("missing the \"Windows Registry Editor Version 5.00\" header");
                headerSeen = true;
                continue;
            }
            LONG rc = ERROR_SUCCESS;
            if (line.front() == L'[') {
                rc = KeyLine(line);
            } else if (line.front() == L'"' || line.front() == L'@') {
                rc = ValueLine(line, lines, &i);
            } else {
                rc = Fail("unrecognised line");
            }
            if (rc != ERROR_SUCCESS) return rc;
        }
        return headerSeen ? ERROR_SUCCESS : Fail("empty text");
    }

    const std::string& error() const { return error_; }

private:
    LONG Fail(const char* why) {
        error_ = "line " + std::to_string(line_) + ": " + why;
        return ERROR_INVALID_DATA;
    }

    LONG KeyLine(std::wstring_view line) {
        if (line.back() != L']') return Fail("key line without a closing bracket");
        std::wstring_view path = line.substr(1, line.size() - 2);
        const bool remove = !path.empty() && path.front() == L'-';
        if (remove) path.remove_prefix(1);
        const size_t sep = path.find(L'\\');
        const std::wstring_view rootName = path.substr(0, sep);
        int64_t rootId = 0;
        for (const RootName& r : kRoots)
            if (SameFold(rootName, r.name)) rootId = r.id;
        if (!rootId) return Fail("unknown root key");
        std::vector<Name> names;
        const std::wstring rest(sep == std::wstring_view::npos ? std::wstring_view() : path.substr(sep + 1));
        if (detail::SplitKeyPath(rest.c_str(), &names) != ERROR_SUCCESS) return Fail("malformed key path");
        key_ = 0;
        if (remove) {
            if (names.empty()) return Fail("a root key cannot be deleted");
            const LONG rc = store_.DeleteKey(rootId, names, detail::DeleteMode::kTree);
            return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
        }
        bool created = false;
        return store_.CreatePath(rootId, names, true, &key_, &created);
    }

    // A value line; hex data may go on over the next lines while a line ends in a backslash.
    LONG ValueLine(std::wstring_view line, const std::vector<std::wstring_view>& lines, size_t* index) {
        if (!key_) return Fail("value outside a key");
        std::wstring nameText;
        std::wstring_view rest;
        if (line.front() == L'@') {
            rest = line.substr(1);
        } else if (!ParseQuoted(line, &nameText, &rest)) {
            return Fail("malformed value name");
        }
        rest = Trim(rest);
        if (rest.empty() || rest.front() != L'=') return Fail("value without '='");
        rest = Trim(rest.substr(1));
        std::wstring joined;
        if (rest.starts_with(L"hex") && rest.ends_with(L'\\')) {
            joined.assign(rest);
            while (!joined.empty() && joined.back() == L'\\') {
                joined.pop_back();
                if (*index + 1 >= lines.size()) return Fail("hex data cut at the end of the text");
                joined += Trim(lines[++*index]);
            }
            rest = joined;
        }
        Name name;
        if (detail::MakeValueName(nameText.c_str(), &name) != ERROR_SUCCESS) return Fail("value name too long");

        if (rest == L"-") {
            const LONG rc = store_.DeleteValue(key_, name);
            return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
        }
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
        if (!rest.empty() && rest.front() == L'"') {
            std::wstring text;
            std::wstring_view after;
            if (!ParseQuoted(rest, &text, &after) || !Trim(after).empty()) return Fail("malformed string data");
            type = REG_SZ;
            AppendWide(&data, text.c_str(), text.size() + 1);
        } else if (rest.starts_with(L"dword:")) {
            uint32_t v = 0;
            if (!ParseHexNumber(rest.substr(6), 8, &v)) return Fail("malformed dword data");
            type = REG_DWORD;
            data.resize(4);
            for (int b = 0; b < 4; ++b) data[size_t(b)] = BYTE(v >> (8 * b));
        } else if (rest.starts_with(L"hex")) {
            rest.remove_prefix(3);
            type = REG_BINARY;
            if (rest.starts_with(L"(")) {
                const size_t close = rest.find(L')');
                if (close == std::wstring_view::npos || !ParseHexNumber(rest.substr(1, close - 1), 8, &type))
                    return Fail("malformed hex type");
                rest.remove_prefix(close + 1);
            }
            if (!rest.starts_with(L":") || !ParseHexList(rest.substr(1), &data)) return Fail("malformed hex data");
            if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
                std::vector<BYTE> stored;
                if (!Utf16ToStored(data, &stored)) return Fail("string data of an odd byte count");
                data.swap(stored);
            }
        } else {
            return Fail("unrecognised value data");
        }
        return store_.SetValue(key_, name, type, data.data(), DWORD(data.size()));
    }

    Store& store_;
    int64_t key_ = 0;
    int line_ = 0;
    std::string error_;
};

}  // namespace

bool ImportRegText(std::string_view text, std::string* error) {
    const std::wstring wide = Decode(text);
    std::string why;
    const LONG rc = detail::WithCurrentStore([&](Store& store) {
        if (LONG begin = store.Begin(); begin != ERROR_SUCCESS) return begin;
        Importer importer(store);
        LONG r = importer.Run(wide);
        if (r == ERROR_SUCCESS) r = store.Commit();
        else store.Rollback();
        why = importer.error();
        if (r != ERROR_SUCCESS && why.empty()) why = "registry error " + std::to_string(r);
        return r;
    });
    if (rc != ERROR_SUCCESS && why.empty()) why = "registry error " + std::to_string(rc);
    if (error) *error = rc == ERROR_SUCCESS ? std::string() : why;
    return rc == ERROR_SUCCESS;
}

bool ImportRegFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ImportRegText(text, error);
}

}  // namespace plat::registry
