// Seeding the registry from registry text.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/registry.h"

namespace {

// The result of one lookup. The bytes are only filled when the status is ERROR_SUCCESS.
struct Value {
    LSTATUS status = ERROR_SUCCESS;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

// The status is that of the first call that failed, so a missing key and a missing value both come
// back as ERROR_FILE_NOT_FOUND.
Value Read(HKEY root, const wchar_t* path, const wchar_t* name) {
    Value v;
    HKEY key = nullptr;
    v.status = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
    if (v.status != ERROR_SUCCESS) return v;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size; the second fetches the data into
    // a vector of that size.
    v.status = RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
    if (v.status == ERROR_SUCCESS) {
        v.bytes.resize(size);
        v.status = RegQueryValueExW(key, name, nullptr, &v.type, v.bytes.data(), &size);
    }
    RegCloseKey(key);
    return v;
}

// The count is in elements, not bytes, and must include a string's closing zero: L"default" has 7
// letters and is passed with 8.
template <class T>
std::vector<BYTE> Bytes(const T* p, size_t n) {
    const auto* b = reinterpret_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n * sizeof(T));
}

// Covers each value form at least once, including a list continued on the next line and deletions.
// Binary numbers are written low byte first, so hex(b) 88,77,...,11 is 0x1122334455667788. The
// last lines create a key and delete its parent again, so later lines must act on what earlier
// ones made.
constexpr const char* kSeed = R"reg(Windows Registry Editor Version 5.00

; debug options of the module
[HKEY_LOCAL_MACHINE\SOFTWARE\Quorvex\DMFT]
"VID"=dword:00001234
"Text"="C:\\Path with \"quotes\""
@="default"
"Bin"=hex:01,02,\
  ff,00
"Q"=hex(b):88,77,66,55,44,33,22,11
"Multi"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Empty"=hex:
"Gone"=dword:00000001
"Gone"=-

[HKEY_USERS\S-1-5-19\SOFTWARE\Quorvex\Old\Deep]
"x"=dword:1
[-HKEY_USERS\S-1-5-19\SOFTWARE\Quorvex\Old]
)reg";

class RegImportTest : public ::testing::Test {
protected:
    plat::registry::ScopedMemoryStore m_store;
};

TEST_F(RegImportTest, SeedsKeysAndTypedValues) {
    std::string error;
    ASSERT_TRUE(plat::registry::ImportRegText(kSeed, &error)) << error;
    const wchar_t* key = L"SOFTWARE\\Quorvex\\DMFT";
    const DWORD vid = 0x1234;
    const ULONGLONG q = 0x1122334455667788ull;
    const BYTE bin[] = {1, 2, 0xFF, 0};
    // The expected string lengths count closing zeros. The path with its escapes resolved has 21
    // characters, so 22; the multi-string has 6: a, zero, b, c, zero, and the zero that closes the
    // list.
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> bytes;
    } cases[] = {
        {L"VID", REG_DWORD, Bytes(&vid, 1)},
        {L"Text", REG_SZ, Bytes(L"C:\\Path with \"quotes\"", 22)},
        {L"", REG_SZ, Bytes(L"default", 8)},
        {L"Bin", REG_BINARY, Bytes(bin, 4)},
        {L"Q", REG_QWORD, Bytes(&q, 1)},
        {L"Multi", REG_MULTI_SZ, Bytes(L"a\0bc\0", 6)},  // UTF-16 text becomes stored wide characters
        {L"Expand", REG_EXPAND_SZ, Bytes(L"%A%", 4)},
        {L"Empty", REG_BINARY, {}},
    };
    for (const Case& c : cases) {
        const Value v = Read(HKEY_LOCAL_MACHINE, key, c.name);
        ASSERT_EQ(v.status, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.bytes, c.bytes) << c.name;
    }
    // Set and then removed within the same text, so the lines must be applied in order.
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, key, L"Gone").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Quorvex\\Old\\Deep", L"x").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Quorvex", L"").status, ERROR_FILE_NOT_FOUND);  // key stays
}

TEST_F(RegImportTest, MalformedTextChangesNothingAndNamesTheLine) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", "line 1:"},
        {"Windows Registry Editor Version 5.00\n\"v\"=dword:1\n", "line 2: value outside a key"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:123456789\n", "line 3:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:1,02\n", "line 3:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex(7):61,00,00\n", "line 3:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=hex:01,\\\n", "line 3:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"v=\"x\"\n", "line 3:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"a\\q\"\n", "line 3:"},
        {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_CONFIG\\A]\n", "line 2: unknown root key"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "line 2: malformed key path"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A\n", "line 2:"},
        {"Windows Registry Editor Version 5.00\n[-HKEY_USERS]\n", "line 2:"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(plat::registry::ImportRegText(c.body, &error)) << c.body;
        // Matching at position 0 makes this a starts-with test, so the rest of the message may
        // change freely.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.body << " -> " << error;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND) << c.body;
    }
}

TEST_F(RegImportTest, ReadsUtf16FilesWithTheirMark) {
    const std::wstring text =
        L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS]\r\n"
        L"\"BIOSVendor\"=\"Fabrik \u00C9t\u00E9\"\r\n";
    // FF FE marks UTF-16 with the low byte first, the order in which the loop writes each
    // character.
    std::string bytes = "\xFF\xFE";
    // Each character of this text fits one 16-bit unit, so no surrogate pairs are needed: U+00C9
    // becomes the bytes C9 00.
    for (wchar_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char((c >> 8) & 0xFF));
    }
    const auto path = std::filesystem::temp_directory_path() / ("qs-reg-import-" + std::to_string(::getpid()) + ".reg");
    { std::ofstream(path, std::ios::binary) << bytes; }
    std::string error;
    // The stream above was a temporary that ended with its statement, so the file is complete and
    // closed before it is read here.
    EXPECT_TRUE(plat::registry::ImportRegFile(path.string(), &error)) << error;
    std::filesystem::remove(path);
    // Looked up in lower case on purpose, since key and value names match without regard to case.
    const Value v = Read(HKEY_LOCAL_MACHINE, L"hardware\\description\\system\\bios", L"biosvendor");
    ASSERT_EQ(v.status, ERROR_SUCCESS);
    // Ten characters and the closing zero.
    EXPECT_EQ(v.bytes, Bytes(L"Fabrik \u00C9t\u00E9", 11));
    // The file has been removed, so the import has to report failure.
    EXPECT_FALSE(plat::registry::ImportRegFile(path.string(), &error));
}

}  // namespace
