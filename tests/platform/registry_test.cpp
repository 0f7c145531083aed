// The registry over its SQLite store: keys, typed values, access rights, denials, deleted keys and
// sharing one file between processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/registry.h"
#include "support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;

// Closes the key at the end of the scope.
struct Key {
    // Null means that nothing is held; the destructor closes only a non-null handle.
    HKEY h = nullptr;
    Key() = default;
    // A copy would close the same handle a second time.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h) RegCloseKey(h);
    }
    // For calls that return a handle through a pointer. It does not close what is already held, so
    // it should only be used on an empty Key.
    HKEY* put() { return &h; }
};

// With the defaults this asks for full access and does not report whether the key was new. It
// opens the key if it exists and creates any missing levels otherwise.
LSTATUS Create(HKEY parent, const wchar_t* path, Key* key, DWORD* disposition = nullptr, REGSAM sam = KEY_ALL_ACCESS) {
    return RegCreateKeyExW(parent, path, 0, nullptr, 0, sam, nullptr, key->put(), disposition);
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD v) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// Any failure counts as absence, a refused access included, so it suits only checks where the two
// need not be told apart.
bool KeyExists(HKEY root, const wchar_t* path) {
    Key k;
    return RegOpenKeyExW(root, path, 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

// Enumerates by rising index until a call fails. As every error ends the loop, a key that may not
// be read looks like one without subkeys.
std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Reset on each pass, because the call replaces the buffer size with the length of the
        // name. 256 holds the longest key name, 255 characters, and its terminator.
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, chars);
    }
    return names;
}

// A fresh folder per test, removed at the end.
struct TempDir {
    // Declared before the path, which is initialised from it; members are initialised in the order
    // of their declaration.
    qstest::TempDir dir{"qs-registry-"};
    const fs::path path{dir.Path()};
};

class RegistryTest : public ::testing::Test {
protected:
    // Each test gets a memory store of its own, so keys made by one test are not seen by the next.
    plat::registry::ScopedMemoryStore m_store;
};

TEST_F(RegistryTest, CreatesSeveralLevelsAndReportsTheDisposition) {
    Key a, b;
    DWORD disposition = 0;
    // One call makes all three levels, and the disposition describes the last of them.
    ASSERT_EQ(Create(HKEY_USERS, L"S-1-5-19\\Software\\Maker", &a, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Other case and a closing backslash still lead to the same key, so it is opened and not
    // created.
    ASSERT_EQ(Create(HKEY_USERS, L"s-1-5-19\\SOFTWARE\\maker\\", &b, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // One key, but a handle per call, so both Key objects can close theirs.
    EXPECT_NE(a.h, b.h);

    // Names keep the case they were created with; the roots are apart.
    Key users;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, L"S-1-5-19", 0, KEY_READ, users.put()), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(users.h), std::vector<std::wstring>{L"Software"});
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"S-1-5-19"));

    Key missing;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, L"S-1-5-19\\Nothing", 0, KEY_READ, missing.put()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.h, nullptr);
}

TEST_F(RegistryTest, RejectsMalformedKeyPaths) {
    // Empty segments are refused wherever they stand, while a single closing backslash is allowed.
    // The length limit holds for each segment: 256 characters fail, but 255 behind "A\" pass
    // although the whole path is 257 long.
    struct Case {
        std::wstring path;
        LSTATUS expected;
    } cases[] = {
        {L"\\A", ERROR_BAD_PATHNAME},
        {L"A\\\\B", ERROR_BAD_PATHNAME},
        {L"A\\B\\\\", ERROR_BAD_PATHNAME},
        {std::wstring(256, L'k'), ERROR_INVALID_PARAMETER},
        {L"A\\" + std::wstring(255, L'k'), ERROR_SUCCESS},
        {L"A\\B\\", ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        Key k;
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, c.path.c_str(), &k), c.expected) << c.path.size();
        // A handle comes back exactly when the call succeeds.
        EXPECT_EQ(k.h == nullptr, c.expected != ERROR_SUCCESS);
    }
    // A failed call created nothing.
    EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"A"});
    Key a;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"A", 0, KEY_READ, a.put()), ERROR_SUCCESS);
    // B and the key with the 255-character name, both from the accepted rows.
    EXPECT_EQ(SubkeyNames(a.h).size(), 2u);
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Values", &k), ERROR_SUCCESS);
    const wchar_t text[] = L"text";
    // With the zero that the compiler appends, the literal holds six characters: a, zero, b, c,
    // zero, zero.
    const wchar_t multi[] = L"a\0bc\0";  // two strings and the closing zero
    const BYTE binary[] = {0, 1, 2, 0xFF};
    const DWORD dword = 0x01050202;
    const ULONGLONG qword = 0x1122334455667788ull;
    struct Case {
        const wchar_t* name;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {L"Sz", REG_SZ, text, sizeof text},
        {L"Expand", REG_EXPAND_SZ, text, sizeof text},
        {L"Multi", REG_MULTI_SZ, multi, sizeof multi},
        {L"Bin", REG_BINARY, binary, sizeof binary},
        {L"Dword", REG_DWORD, &dword, sizeof dword},
        {L"Qword", REG_QWORD, &qword, sizeof qword},
        {L"Empty", REG_BINARY, nullptr, 0},
        {L"", REG_SZ, text, sizeof text},  // the default value
    };
    EXPECT_EQ(sizeof text, 5 * sizeof(WCHAR));  // a REG_SZ of n characters holds (n + 1) WCHARs
    // All values are written before the first is read, so a value that overwrote another would be
    // noticed.
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValueExW(k.h, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
    for (const Case& c : cases) {
        // 99 is the type of none of the cases, so the comparison below proves that the query
        // filled it in.
        DWORD type = 99, size = 0;
        ASSERT_EQ(RegQueryValueExW(k.h, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.size);
        // One byte more than the value needs. It has to keep its 0xEE, which shows that the query
        // wrote nothing past the size it reported.
        std::vector<BYTE> got(size + 1, 0xEE);
        ASSERT_EQ(RegQueryValueExW(k.h, c.name, nullptr, &type, got.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(size, c.size);
        // The empty value has a null data pointer, which memcmp must not be given.
        if (c.size) {
            EXPECT_EQ(memcmp(got.data(), c.data, c.size), 0) << c.name;
        }
        EXPECT_EQ(got[c.size], 0xEE);
    }
    // A null name is the default value too.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k.h, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
}

TEST_F(RegistryTest, QueryReportsMissingValuesAndShortBuffers) {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q", &k), ERROR_SUCCESS);
    const BYTE data[600] = {1, 2, 3};
    ASSERT_EQ(RegSetValueExW(k.h, L"Big", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);

    // 80 bytes short of the 600 stored. The fill pattern shows whether a refused query touched the
    // buffer.
    BYTE small[520];
    memset(small, 0xAB, sizeof small);
    DWORD size = sizeof small, type = 0;
    EXPECT_EQ(RegQueryValueExW(k.h, L"Big", nullptr, &type, small, &size), ERROR_MORE_DATA);
    // On ERROR_MORE_DATA the size is the one needed, so a caller can allocate it and ask again;
    // the type is filled in too.
    EXPECT_EQ(size, 600u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(small[0], 0xAB);  // the buffer is left alone

    size = 4;
    type = 77;
    EXPECT_EQ(RegQueryValueExW(k.h, L"Absent", nullptr, &type, small, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size is refused, as its length would be unknown. With neither, as in the
    // next call, the query only tells whether the value exists.
    EXPECT_EQ(RegQueryValueExW(k.h, L"Big", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(k.h, L"Big", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(k.h, L"Absent"), ERROR_FILE_NOT_FOUND);
    // Stored as Big and deleted as BIG: deletion ignores case as lookup does.
    EXPECT_EQ(RegDeleteValueW(k.h, L"BIG"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(k.h, L"Big", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirOwn) {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\\u00C4rger\\\u0141\u00F3d\u017A", &k), ERROR_SUCCESS);
    // Each letter is asked for in the opposite case, such as U+0142 for U+0141, so folding has to
    // reach beyond ASCII.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\\u00E4RGER\\\u0142\u00D3D\u0179"));
    // Folding changes case only and does not strip accents: A is not the same letter as U+00C4.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\ARGER"));

    // Harder pairs: both small sigmas have to match the one capital, and U+00FF has its capital at
    // U+0178, outside the Latin-1 range.
    struct Case {
        const wchar_t* stored;
        const wchar_t* asked;
    } cases[] = {
        {L"CameraStatus", L"CAMERASTATUS"},
        {L"\u00E9t\u00E9", L"\u00C9T\u00C9"},
        {L"\u0444\u043E\u0442\u043E", L"\u0424\u041E\u0422\u041E"},  // Cyrillic
        {L"\u03C3\u03B5\u03C2", L"\u03A3\u0395\u03A3"},              // Greek, final sigma
        {L"\u00FFy", L"\u0178Y"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SetDword(k.h, c.stored, 7), ERROR_SUCCESS);
        DWORD v = 0, size = sizeof v;
        EXPECT_EQ(RegQueryValueExW(k.h, c.asked, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS)
            << c.stored;
        EXPECT_EQ(v, 7u);
    }
    // Writing under another case updates the value, which keeps its first name.
    ASSERT_EQ(SetDword(k.h, L"CAMERASTATUS", 8), ERROR_SUCCESS);
    wchar_t name[64];
    DWORD chars = 64, type = 0, v = 0, size = sizeof v;
    // Index 0 is the value stored first. Updating it under another case must neither add an entry
    // nor move it, so it shows the first spelling with the new number.
    ASSERT_EQ(RegEnumValueW(k.h, 0, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"CameraStatus");
    EXPECT_EQ(v, 8u);
}

TEST_F(RegistryTest, SqlLookingNamesAreStoredLiterally) {
    // Quotes, a statement end, a comment mark, printf codes and LIKE wildcards: each would change
    // its meaning if a name were pasted into SQL or a format string.
    const wchar_t* names[] = {L"x'); DROP TABLE reg_keys;--", L"\" OR 1=1 --", L"%s%n%ls", L"a%'_"};
    Key k;
    ASSERT_EQ(Create(HKEY_USERS, names[0], &k), ERROR_SUCCESS);
    for (const wchar_t* n : names) ASSERT_EQ(SetDword(k.h, n, 1), ERROR_SUCCESS);
    // The first text also serves as a key name and must come back as the only key below the root.
    EXPECT_EQ(SubkeyNames(HKEY_USERS), std::vector<std::wstring>{names[0]});
    for (DWORD i = 0; i < 4; ++i) {
        wchar_t name[64];
        DWORD chars = 64;
        ASSERT_EQ(RegEnumValueW(k.h, i, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_STREQ(name, names[i]);
    }
    // "_" and "%" are no wildcards: only the exact (case-folded) name matches.
    DWORD size = 0;
    // Taken as a LIKE pattern, the stored name a%'_ would match aX'_, because the percent sign
    // could stand for the X.
    EXPECT_EQ(RegQueryValueExW(k.h, L"aX'_", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumeratesKeysInNameOrderAndValuesInStorageOrder) {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"E", &k), ERROR_SUCCESS);
    for (const wchar_t* sub : {L"beta", L"Alpha", L"GAMMA"}) {
        Key s;
        ASSERT_EQ(Create(k.h, sub, &s), ERROR_SUCCESS);
    }
    // Sorted without regard to case. By plain character codes GAMMA would come before beta, as
    // capitals precede small letters.
    EXPECT_EQ(SubkeyNames(k.h), (std::vector<std::wstring>{L"Alpha", L"beta", L"GAMMA"}));
    wchar_t name[8];
    DWORD chars = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(k.h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Restored, because the call before used a size of 5; the next error must come from the index,
    // and 3 is one past the last of three keys.
    chars = 8;
    EXPECT_EQ(RegEnumKeyExW(k.h, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    for (const wchar_t* v : {L"z", L"a", L"m"}) ASSERT_EQ(SetDword(k.h, v, 1), ERROR_SUCCESS);
    std::wstring order;
    for (DWORD i = 0;; ++i) {
        chars = 8;
        DWORD size = 2;  // too small for the data
        BYTE data[4];
        const LSTATUS rc = RegEnumValueW(k.h, i, name, &chars, nullptr, nullptr, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // The short data buffer is the only problem here, so the size becomes the 4 bytes needed
        // and the name is still filled in, which the next lines rely on.
        ASSERT_EQ(rc, ERROR_MORE_DATA);
        EXPECT_EQ(size, 4u);
        order += name;
    }
    // The values were written as z, a, m and come back in that order, unlike the keys above, which
    // are sorted.
    EXPECT_EQ(order, L"zam");
}

TEST_F(RegistryTest, HandlesAllowOnlyTheAccessTheyWereOpenedWith) {
    Key full;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT", &full), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(full.h, L"V", 5), ERROR_SUCCESS);

    // Three handles to one key that differ only in the rights asked for. Opening with no rights at
    // all succeeds; it is the later use that is refused.
    Key reader, writer, none;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT", 0, KEY_READ, reader.put()), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT", 0, KEY_WRITE, writer.put()), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvex\\DMFT", 0, 0, none.put()), ERROR_SUCCESS);

    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(reader.h, L"V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(reader.h, L"V", 6), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader.h, L"V"), ERROR_ACCESS_DENIED);
    Key sub;
    // Sub does not exist yet, so this call would have to create it, which a read handle may not
    // do.
    EXPECT_EQ(Create(reader.h, L"Sub", &sub), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(reader.h, nullptr), ERROR_ACCESS_DENIED);

    // Writing does not include reading, so the same query that the reader was allowed fails here.
    EXPECT_EQ(RegQueryValueExW(writer.h, L"V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(writer.h, L"V", 6), ERROR_SUCCESS);
    // A write handle may create the subkey, and the new handle can have full access although its
    // parent has not.
    EXPECT_EQ(Create(writer.h, L"Sub", &sub), ERROR_SUCCESS);
    wchar_t name[8];
    DWORD chars = 8;
    EXPECT_EQ(RegEnumKeyExW(writer.h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegEnumKeyExW(none.h, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);

    // Opening an existing subkey needs nothing of the parent handle; generic rights map to key rights.
    Key again, generic;
    // The same call as the one refused above. It succeeds now because Sub exists and only has to
    // be opened.
    EXPECT_EQ(Create(reader.h, L"Sub", &again), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(none.h, L"Sub", 0, GENERIC_READ, generic.put()), ERROR_SUCCESS);
    // Asking for a value that is not there tells the cases apart: without the read right the
    // answer would be ERROR_ACCESS_DENIED.
    EXPECT_EQ(RegQueryValueExW(generic.h, L"X", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // A made-up number that no open call returned. It must be recognised as no handle and not be
    // followed as a pointer.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(uintptr_t(0x12345))), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(reinterpret_cast<HKEY>(uintptr_t(0x12345)), L"V", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DenialsCoverWholeSegmentsBelowTheirPrefix) {
    plat::registry::DenyAccess(HKEY_USERS, L"s-1-5-19\\software\\q\\dmft\\VID_1&MI_02",
                               plat::registry::kDenyOpen | plat::registry::kDenyCreate);
    Key own, sibling, below, near;
    // The denied key is the parent of the one asked for, so a denial covers everything below its
    // path as well.
    EXPECT_EQ(Create(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Q\\DMFT\\VID_1&MI_02\\X", &below), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(KeyExists(HKEY_USERS, L"S-1-5-19"));  // all or nothing
    EXPECT_EQ(Create(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Q\\DMFT\\VID_1&MI_00", &own), ERROR_SUCCESS);
    // This name begins with the denied text, but its last segment is longer. Denials compare whole
    // segments, so it is not covered.
    EXPECT_EQ(Create(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Q\\DMFT\\VID_1&MI_020", &near), ERROR_SUCCESS);
    Key dmft;
    ASSERT_EQ(Create(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Q\\DMFT", &dmft), ERROR_SUCCESS);
    // Opened relative to a handle and in another case. The denial still applies, because the full
    // path counts and not the part given in this call.
    EXPECT_EQ(Create(dmft.h, L"vid_1&mi_02", &sibling), ERROR_ACCESS_DENIED);
    EXPECT_EQ(sibling.h, nullptr);

    // A write denial leaves reads alone; the same path under the other root is not covered.
    plat::registry::DenyAccess(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Q\\DMFT\\VID_1&MI_00", plat::registry::kDenyWrite);
    // This handle was opened with full access before the denial was set, so denials are checked on
    // use and not only on opening.
    EXPECT_EQ(SetDword(own.h, L"V", 1), ERROR_ACCESS_DENIED);
    DWORD size = 0;
    // ERROR_FILE_NOT_FOUND means that the read was let through and found no such value.
    EXPECT_EQ(RegQueryValueExW(own.h, L"V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    Key machine;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"S-1-5-19\\SOFTWARE\\Q\\DMFT\\VID_1&MI_02", &machine), ERROR_SUCCESS);

    plat::registry::ClearDenials();
    EXPECT_EQ(Create(dmft.h, L"VID_1&MI_02", &sibling), ERROR_SUCCESS);
}

TEST_F(RegistryTest, HandlesOfDeletedKeysReportDeletion) {
    Key parent, child;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{X}", &parent), ERROR_SUCCESS);
    ASSERT_EQ(Create(parent.h, L"InProcServer32", &child), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(child.h, L"V", 1), ERROR_SUCCESS);

    // RegDeleteKeyW removes only a key without subkeys; RegDeleteTreeW below takes the whole
    // branch.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{X}"), ERROR_ACCESS_DENIED);  // has subkeys
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{Y}"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"software\\classes\\clsid\\{x}"), ERROR_SUCCESS);

    DWORD size = 0;
    // The handle itself is still valid, so the error is ERROR_KEY_DELETED and not
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegQueryValueExW(child.h, L"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(SetDword(child.h, L"V", 2), ERROR_KEY_DELETED);
    Key sub;
    EXPECT_EQ(Create(parent.h, L"Again", &sub), ERROR_KEY_DELETED);

    // The same path made again is a new key: the old handles stay deleted.
    Key fresh;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{X}\\InProcServer32", &fresh), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(child.h, L"V", 2), ERROR_KEY_DELETED);
    // The new key starts empty; the value of its deleted namesake does not come back.
    EXPECT_EQ(RegQueryValueExW(fresh.h, L"V", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // The handle of a deleted key must still be closed. It is then set to null so that the
    // destructor does not close it a second time.
    EXPECT_EQ(RegCloseKey(child.h), ERROR_SUCCESS);
    child.h = nullptr;

    // A null subkey empties the key and keeps it; roots stay.
    Key clsid;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", 0, KEY_ALL_ACCESS, clsid.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(clsid.h, L"W", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(clsid.h, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(clsid.h).empty());
    EXPECT_EQ(RegQueryValueExW(clsid.h, L"W", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // An empty name stands for the key of the handle itself. That is refused for a root but works
    // for an ordinary key without subkeys, as the next call shows.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(clsid.h, L""), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID"));
}

TEST_F(RegistryTest, OneHandleServesSeveralThreads) {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Threads", &k), ERROR_SUCCESS);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads with 200 rounds each share one handle. Each has a value and a subkey named
    // after itself, so a number read back that differs from the one just written means that calls
    // got mixed up.
    for (int t = 0; t < 4; ++t) {
        // The loop counter is captured by value, since it changes while the threads run.
        threads.emplace_back([&, t] {
            const std::wstring name = L"T" + std::to_wstring(t);
            for (DWORD i = 0; i < 200; ++i) {
                DWORD v = 0, size = sizeof v;
                if (SetDword(k.h, name.c_str(), i) != ERROR_SUCCESS ||
                    RegQueryValueExW(k.h, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) !=
                        ERROR_SUCCESS ||
                    v != i)
                    ++failures;
                // Opened and closed again in each round, so handles come and go in all threads
                // while the shared one is in use.
                Key sub;
                if (Create(k.h, name.c_str(), &sub) != ERROR_SUCCESS) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // T0 to T3: the 200 calls of each thread made its key once and opened it after that.
    EXPECT_EQ(SubkeyNames(k.h).size(), 4u);
}

// ---- the file store -----------------------------------------------------------------------------

TEST(RegistryFileTest, TheDefaultStoreFollowsTheSettings) {
    // Declared first and thus destroyed last, after the keys and the settings that point into the
    // folder.
    TempDir dir;
    {
        qstest::ScopedEnv state("QSDMFT_STATE_DIR", (dir.path / "state").string());
        qstest::ScopedEnv registry("QSDMFT_REGISTRY", std::nullopt);
        plat::registry::UseDefaultStore();
        {
            Key k;
            ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Default", &k), ERROR_SUCCESS);
            // The first use made both the state folder and the file in it.
            EXPECT_TRUE(fs::exists(dir.path / "state" / "registry.db"));
            EXPECT_EQ(fs::status(dir.path / "state" / "registry.db").permissions() & fs::perms::others_all,
                      fs::perms::none);

            // Another file by setting: the open handle stays with the store it was opened in.
            ::setenv("QSDMFT_REGISTRY", (dir.path / "other.db").c_str(), 1);
            // The changed setting takes effect on the next call, without choosing the store again.
            // The other file does not have the key.
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Default"));
            EXPECT_EQ(SetDword(k.h, L"V", 1), ERROR_SUCCESS);
            ::unsetenv("QSDMFT_REGISTRY");
            // With the setting gone, the first file is used again and still holds its key.
            EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Default"));
        }
        // A path below a plain file, and a file that is no database, are refused.
        { std::ofstream(dir.path / "plain") << "not a database, not a folder"; }
        // The parent of this path is a plain file, so no folder can be made for the database.
        EXPECT_FALSE(plat::registry::UseFileStore((dir.path / "plain" / "registry.db").string()));
        EXPECT_FALSE(plat::registry::UseFileStore((dir.path / "plain").string()));
    }
    // By now the settings of this test have ended, so the tests that follow do not go on with a
    // store in the folder about to be removed.
    plat::registry::UseDefaultStore();
}

TEST(RegistryFileTest, ProcessesShareOneFile) {
    TempDir dir;
    const std::string db = (dir.path / "registry.db").string();
    ASSERT_TRUE(plat::registry::UseFileStore(db));
    Key k;
    ASSERT_EQ(Create(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Shared", &k), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k.h, L"FromParent", 41), ERROR_SUCCESS);

    // The child uses the handle it inherited and a fresh one; both reach the same file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not use gtest checks, as their results would stay in its own memory. It
    // reports by bits: 1 for a wrong value read through the inherited handle, 2 for a failed write
    // through its own.
    if (child == 0) {
        DWORD v = 0, size = sizeof v;
        int rc = RegQueryValueExW(k.h, L"FromParent", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) ==
                         ERROR_SUCCESS && v == 41 ? 0 : 1;
        HKEY own = nullptr;
        const ULONGLONG q = 0xA1B2C3D4E5F60718ull;
        // KEY_SET_VALUE alone is enough to write the value; the handle needs no right to read.
        if (RegOpenKeyExW(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Shared", 0, KEY_SET_VALUE, &own) != ERROR_SUCCESS ||
            RegSetValueExW(own, L"FromChild", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&q), sizeof q) !=
                ERROR_SUCCESS)
            rc |= 2;
        RegCloseKey(own);
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ULONGLONG q = 0;
    DWORD type = 0, size = sizeof q;
    // Read through the parent's old handle, so a connection opened before the fork has to see what
    // another process wrote later.
    ASSERT_EQ(RegQueryValueExW(k.h, L"FromChild", nullptr, &type, reinterpret_cast<BYTE*>(&q), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_QWORD);
    EXPECT_EQ(q, 0xA1B2C3D4E5F60718ull);

    // A second connection to the file in this process sees the same keys at once.
    Key viaSecond;
    // Opens the same file once more and makes it the current store, while the earlier handle stays
    // with the connection it came from.
    ASSERT_TRUE(plat::registry::UseFileStore(db));
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Shared", 0, KEY_ALL_ACCESS, viaSecond.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(viaSecond.h, L"Second", 3), ERROR_SUCCESS);
    DWORD v = 0;
    size = sizeof v;
    // Written through the new handle and read through the old one, so neither side may answer from
    // a stale copy.
    EXPECT_EQ(RegQueryValueExW(k.h, L"Second", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 3u);
    // Leaves the test's file before its folder is removed, so later tests start from the default
    // store.
    plat::registry::UseDefaultStore();
}

}  // namespace
