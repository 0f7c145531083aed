// The simulated machine: Windows version, SMBIOS table and machine fixtures.
#include "plat/machine.h"

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "errhandlingapi.h"
#include "plat/registry.h"
#include "sysinfoapi.h"
#include "winreg.h"

namespace plat {
namespace {

struct Machine {
    std::mutex lock;
    WindowsVersion version;
    std::vector<uint8_t> smbios;
};

Machine& TheMachine() {
    static Machine m;
    return m;
}

std::string_view Trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// A whole token as a decimal or 0x-prefixed hexadecimal number no larger than max.
std::optional<uint32_t> ParseNumber(std::string_view s, uint32_t max) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (const char c : s) {
        uint32_t d;
        if (c >= '0' && c <= '9') d = uint32_t(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
        else return std::nullopt;
        v = v * uint64_t(base) + d;
        if (v > max) return std::nullopt;
    }
    return uint32_t(v);
}

bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

bool ReadFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *content = ss.str();
    return !in.bad();
}

// Everything a fixture says, read and checked before any of it is applied.
struct Fixture {
    WindowsVersion version;
    std::optional<uint32_t> ubr;
    std::string registryFile;  // empty: no seed
    std::vector<uint8_t> smbios;
};

bool ParseIni(const std::string& text, const std::string& folder, Fixture* f, std::string* error) {
    std::istringstream in(text);
    std::string line;
    std::string section;
    std::string smbiosFile;
    bool haveMajor = false, haveMinor = false, haveBuild = false;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        std::string_view s = line;
        // A ';' or '#' at the start or after blank space begins a comment.
        for (size_t i = 0; i < s.size(); ++i) {
            if ((s[i] == ';' || s[i] == '#') && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
                s = s.substr(0, i);
                break;
            }
        }
        s = Trim(s);
        const std::string where = "machine.ini line " + std::to_string(lineNo);
        if (s.empty()) continue;
        if (s.front() == '[') {
            if (s.back() != ']') return Fail(error, where + ": bad section");
            section = std::string(Trim(s.substr(1, s.size() - 2)));
            continue;
        }
        const size_t eq = s.find('=');
        if (eq == std::string_view::npos) return Fail(error, where + ": expected key = value");
        const std::string key = section + "." + std::string(Trim(s.substr(0, eq)));
        const std::string_view value = Trim(s.substr(eq + 1));

        struct NumberKey {
            const char* name;
            uint32_t max;
        };
        // Numeric keys of [windows] and the widths of the fields they fill.
        static const NumberKey kNumbers[] = {
            {"windows.major", 0xFFFFFFFFu},          {"windows.minor", 0xFFFFFFFFu},
            {"windows.build", 0xFFFFFFFFu},          {"windows.ubr", 0xFFFFFFFFu},
            {"windows.platform_id", 0xFFFFFFFFu},    {"windows.product_type", 0xFFu},
            {"windows.service_pack_major", 0xFFFFu}, {"windows.service_pack_minor", 0xFFFFu},
            {"windows.suite_mask", 0xFFFFu},
        };
        const NumberKey* numeric = nullptr;
        for (const NumberKey& k : kNumbers)
            if (key == k.name) numeric = &k;
        if (numeric) {
            const std::optional<uint32_t> v = ParseNumber(value, numeric->max);
            if (!v) return Fail(error, where + ": bad number for " + key);
            if (key == "windows.major") f->version.major = *v, haveMajor = true;
            else if (key == "windows.minor") f->version.minor = *v, haveMinor = true;
            else if (key == "windows.build") f->version.build = *v, haveBuild = true;
            else if (key == "windows.ubr") f->ubr = *v;
            else if (key == "windows.platform_id") f->version.platformId = *v;
            else if (key == "windows.product_type") f->version.productType = uint8_t(*v);
            else if (key == "windows.service_pack_major") f->version.servicePackMajor = uint16_t(*v);
            else if (key == "windows.service_pack_minor") f->version.servicePackMinor = uint16_t(*v);
            else f->version.suiteMask = uint16_t(*v);
        } else if (key == "windows.csd_version") {
            if (value.size() > 127) return Fail(error, where + ": csd_version is longer than 127 characters");
            f->version.csdVersion.clear();
            for (const char c : value) {
                if (uint8_t(c) >= 0x80) return Fail(error, where + ": csd_version must be ASCII");
                f->version.csdVersion += wchar_t(c);
            }
        } else if (key == "files.registry") {
            if (value.empty()) return Fail(error, where + ": empty file name");
            f->registryFile = value.front() == '/' ? std::string(value) : folder + "/" + std::string(value);
        } else if (key == "files.smbios") {
            if (value.empty()) return Fail(error, where + ": empty file name");
            smbiosFile = value.front() == '/' ? std::string(value) : folder + "/" + std::string(value);
        } else {
            return Fail(error, where + ": unknown key " + key);
        }
    }
    if (!haveMajor || !haveMinor || !haveBuild) return Fail(error, "machine.ini: [windows] needs major, minor and build");

    if (!smbiosFile.empty()) {
        std::string content;
        if (!ReadFile(smbiosFile, &content)) return Fail(error, "cannot read " + smbiosFile);
        const bool raw = smbiosFile.size() >= 4 && smbiosFile.compare(smbiosFile.size() - 4, 4, ".bin") == 0;
        if (raw) {
            f->smbios.assign(content.begin(), content.end());
        } else {
            std::string why;
            if (!BuildSmbiosFromText(content, &f->smbios, &why)) return Fail(error, smbiosFile + ": " + why);
        }
    }
    if (!f->registryFile.empty()) {
        std::ifstream probe(f->registryFile);
        if (!probe) return Fail(error, "cannot read " + f->registryFile);
    }
    return true;
}

class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Imports the seed (one transaction), then writes the version values under CurrentVersion.
bool ApplyRegistry(const Fixture& f, std::string* error) {
    if (!f.registryFile.empty()) {
        std::string why;
        if (!registry::ImportRegFile(f.registryFile, &why)) return Fail(error, f.registryFile + ": " + why);
    }
    Key key;
    LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
    if (st != ERROR_SUCCESS) return Fail(error, "cannot create the CurrentVersion key, error " + std::to_string(st));
    const auto setDword = [&](const wchar_t* name, uint32_t v) {
        return RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    };
    const std::wstring build = std::to_wstring(f.version.build);
    const auto setText = [&](const wchar_t* name, const std::wstring& text) {
        return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD((text.size() + 1) * sizeof(wchar_t)));
    };
    const LSTATUS results[] = {
        setDword(L"CurrentMajorVersionNumber", f.version.major),
        setDword(L"CurrentMinorVersionNumber", f.version.minor),
        setText(L"CurrentBuildNumber", build),
        setText(L"CurrentBuild", build),
    };
    for (const LSTATUS r : results)
        if (r != ERROR_SUCCESS) return Fail(error, "cannot write a CurrentVersion value, error " + std::to_string(r));
    // A machine without an update revision has no "UBR", whatever an earlier fixture left.
    st = f.ubr ? setDword(L"UBR", *f.ubr) : RegDeleteValueW(key.get(), L"UBR");
    if (st != ERROR_SUCCESS && !(st == ERROR_FILE_NOT_FOUND && !f.ubr))
        return Fail(error, "cannot write UBR, error " + std::to_string(st));
    return true;
}

}  // namespace

WindowsVersion MachineWindowsVersion() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.version;
}

void SetMachineWindowsVersion(const WindowsVersion& version) {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.version = version;
}

std::vector<uint8_t> MachineSmbios() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.smbios;
}

void SetMachineSmbios(std::vector<uint8_t> raw) {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.smbios = std::move(raw);
}

void ResetMachine() {
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.version = WindowsVersion{};
    m.smbios.clear();
}

bool BuildSmbiosFromText(std::string_view text, std::vector<uint8_t>* raw, std::string* error) {
    struct Structure {
        uint8_t type = 0;
        uint16_t handle = 0;
        std::vector<uint8_t> formatted;
        std::vector<std::string> strings;
    };
    uint8_t major = 3, minor = 4;
    std::vector<Structure> structures;

    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const std::string where = "line " + std::to_string(lineNo);

        line = Trim(line);
        if (line.empty() || line.front() == '#') continue;
        const size_t sp = line.find_first_of(" \t");
        const std::string_view word = line.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos ? std::string_view() : Trim(line.substr(sp));
        // Space-separated tokens of the rest of the line, comments cut.
        std::vector<std::string_view> tokens;
        if (word != "string") {
            std::string_view r = rest.substr(0, rest.find('#'));
            while (!(r = Trim(r)).empty()) {
                const size_t e = r.find_first_of(" \t");
                tokens.push_back(r.substr(0, e));
                r = e == std::string_view::npos ? std::string_view() : r.substr(e);
            }
        }

        if (word == "smbios") {
            const size_t dot = rest.find('.');
            const auto ma = ParseNumber(rest.substr(0, dot), 0xFF);
            const auto mi = dot == std::string_view::npos ? std::nullopt : ParseNumber(rest.substr(dot + 1), 0xFF);
            if (!ma || !mi) return Fail(error, where + ": expected smbios <major>.<minor>");
            major = uint8_t(*ma);
            minor = uint8_t(*mi);
        } else if (word == "structure") {
            const auto type = tokens.size() == 2 ? ParseNumber(tokens[0], 0xFF) : std::nullopt;
            const auto handle = tokens.size() == 2 ? ParseNumber(tokens[1], 0xFFFF) : std::nullopt;
            if (!type || !handle) return Fail(error, where + ": expected structure <type> <handle>");
            structures.push_back({uint8_t(*type), uint16_t(*handle), {}, {}});
        } else if (word == "bytes" || word == "string") {
            if (structures.empty()) return Fail(error, where + ": " + std::string(word) + " before any structure");
            Structure& s = structures.back();
            if (word == "string") {
                if (rest.empty()) return Fail(error, where + ": empty string");
                s.strings.emplace_back(rest);
                continue;
            }
            for (const std::string_view t : tokens) {
                const auto b = t.size() <= 2 ? ParseNumber("0x" + std::string(t), 0xFF) : std::nullopt;
                if (!b) return Fail(error, where + ": bad hex byte " + std::string(t));
                s.formatted.push_back(uint8_t(*b));
            }
            if (s.formatted.size() > 251) return Fail(error, where + ": formatted area over 251 bytes");
        } else {
            return Fail(error, where + ": unknown line");
        }
    }

    std::vector<uint8_t> out(8, 0);
    out[1] = major;
    out[2] = minor;
    for (const Structure& s : structures) {
        out.push_back(s.type);
        out.push_back(uint8_t(4 + s.formatted.size()));
        out.push_back(uint8_t(s.handle & 0xFF));
        out.push_back(uint8_t(s.handle >> 8));
        out.insert(out.end(), s.formatted.begin(), s.formatted.end());
        for (const std::string& str : s.strings) {
            out.insert(out.end(), str.begin(), str.end());
            out.push_back(0);
        }
        if (s.strings.empty()) out.push_back(0);
        out.push_back(0);
    }
    const uint32_t tableLength = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(tableLength >> (8 * i));
    *raw = std::move(out);
    return true;
}

bool LoadMachineFixture(const std::string& folder, std::string* error) {
    std::string ini;
    if (!ReadFile(folder + "/machine.ini", &ini)) return Fail(error, "cannot read " + folder + "/machine.ini");
    Fixture f;
    if (!ParseIni(ini, folder, &f, error)) return false;
    if (!ApplyRegistry(f, error)) return false;
    Machine& m = TheMachine();
    std::lock_guard<std::mutex> guard(m.lock);
    m.version = f.version;
    m.smbios = std::move(f.smbios);
    return true;
}

}  // namespace plat

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const plat::WindowsVersion v = plat::MachineWindowsVersion();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platformId;
    const size_t n = std::min(v.csdVersion.size(), ARRAYSIZE(info->szCSDVersion) - 1);
    std::wmemcpy(info->szCSDVersion, v.csdVersion.data(), n);
    std::wmemset(info->szCSDVersion + n, L'\0', ARRAYSIZE(info->szCSDVersion) - n);
    if (size == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = v.servicePackMajor;
        ex->wServicePackMinor = v.servicePackMinor;
        ex->wSuiteMask = v.suiteMask;
        ex->wProductType = v.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}
