// The crash-health record: its stored layout and checksum, what a damaged or outdated record
// becomes on load, and the counting, summing and disabling of modules.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/CrashDataManager.h"
#include "common/SystemInfo.h"
#include "plat/registry.h"

namespace {

using namespace crash_layout;

// Tests how crash counts travel between a manager's memory and one binary registry value. Adding
// records changes the counts, saving writes them as a header followed by fixed-size records, and
// loading checks, accepts, clears or replaces what is stored. The tests call the save function
// with the manager's lock held. Byte helpers edit a stored value and recompute its checksum, so
// that a load reaches the edited field instead of stopping at the checksum. The system version is
// set by hand, because each header is stamped with it and a load compares against it.
constexpr wchar_t kHealthPath[] = L"S-1-5-19\\SOFTWARE\\Quorvex\\DMFT\\Test\\QvxHealth";

// Copies the bytes instead of casting, so the offset need not be aligned. Nothing checks the
// range: the caller must know that b holds four bytes from there on.
UINT32 U32(const std::vector<BYTE>& b, size_t at) {
    UINT32 v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void PutU32(std::vector<BYTE>& b, size_t at, UINT32 v) { std::memcpy(b.data() + at, &v, 4); }

// The checksum a stored value should carry: CRC-32C with its own four bytes zeroed.
UINT32 ExpectedCrc(std::vector<BYTE> b) {
    // b is a copy, so zeroing the field leaves the caller's bytes as they were.
    PutU32(b, kChecksum, 0);
    return Crc32c(b.data(), b.size());
}
// Call this after the last edit, since a later change would make the checksum wrong again.
void Reseal(std::vector<BYTE>& b) { PutU32(b, kChecksum, ExpectedCrc(b)); }

// The OS major and the first three driver parts are fixed, so two versions differ only in build,
// UBR or driver revision.
SystemVersionInfo Versions(UINT32 osBuild, UINT32 osUbr, UINT32 driverRevision) {
    SystemVersionInfo v{};
    v.OsMajor = 10;
    v.OsBuild = osBuild;
    v.OsUbr = osUbr;
    v.DriverMajor = 1;
    v.DriverMinor = 2;
    v.DriverBuild = 3;
    v.DriverRevision = driverRevision;
    return v;
}

class CrashDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any load, because a newly written header records the current version.
        SetSystemVersionInfo(Versions(22631, 4000, 5));
        ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, kHealthPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        if (m_key) RegCloseKey(m_key);
        // The version information outlives the fixture, so it is cleared here to keep it out of
        // later tests.
        SetSystemVersionInfo(SystemVersionInfo{});
    }

    // Asks for the size first and then for the bytes. A missing value gives an empty vector, which
    // the callers' size assertions catch before any field is read.
    std::vector<BYTE> Stored() const {
        DWORD size = 0;
        if (RegQueryValueExW(m_key, L"HealthData", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
        std::vector<BYTE> b(size);
        EXPECT_EQ(RegQueryValueExW(m_key, L"HealthData", nullptr, nullptr, b.data(), &size), ERROR_SUCCESS);
        return b;
    }
    void Store(const std::vector<BYTE>& b) {
        ASSERT_EQ(RegSetValueExW(m_key, L"HealthData", 0, REG_BINARY, b.data(), DWORD(b.size())), ERROR_SUCCESS);
    }
    // A loaded manager on this test's key.
    BOOL Load(CrashDataManager& m) {
        // The key has to be set before loading, as a manager without one loads nothing.
        m.SetHealthKey(m_key);
        return m.LoadCrashDataFromRegistry();
    }
    // A stored record of two modules as the manager writes it.
    std::vector<BYTE> TwoRecordValue() {
        (void)RegDeleteValueW(m_key, L"HealthData");
        CrashDataManager m;
        EXPECT_TRUE(Load(m));
        // The order of the two calls fixes the positions: VP_Privacy becomes the first record and
        // VP_Rotate the second.
        m.AddExceptionRecord(L"VP_Privacy", EXCEPTION_ACCESS_VIOLATION);
        m.AddExceptionRecord(L"VP_Rotate", EXCEPTION_INT_DIVIDE_BY_ZERO);
        CAutoLock lock(m.GetLock());
        EXPECT_TRUE(m.SaveCrashDataToRegistryInternal());
        return Stored();
    }

    plat::registry::ScopedMemoryStore m_registry;
    HKEY m_key = nullptr;
};

TEST(Crc32c, CheckValueAndEmptyInput) {
    const char* text = "123456789";
    // This is the published CRC-32C check value for these nine digits, so a different polynomial
    // or bit order fails here.
    EXPECT_EQ(Crc32c(reinterpret_cast<const BYTE*>(text), 9), 0xE3069283u);
    EXPECT_EQ(Crc32c(nullptr, 0), 0u);
}

TEST_F(CrashDataTest, FreshCameraWritesAnEmptyHeader) {
    CrashDataManager m;
    // An absent value is not an error: the load succeeds and writes a header without records.
    EXPECT_TRUE(Load(m));
    const std::vector<BYTE> b = Stored();
    ASSERT_EQ(b.size(), kHeaderSize);
    // Compares ten bytes, the nine letters and the zero behind them.
    EXPECT_EQ(std::memcmp(b.data(), "QVXHealth\0", 10), 0);
    EXPECT_EQ(U32(b, kVersion), 1u);
    EXPECT_EQ(U32(b, kOsMajor), 10u);
    EXPECT_EQ(U32(b, kOsBuild), 22631u);
    EXPECT_EQ(U32(b, kOsUbr), 4000u);
    EXPECT_EQ(U32(b, kDriverMajor), 1u);
    EXPECT_EQ(U32(b, kDriverBuild), 3u);
    EXPECT_EQ(U32(b, kDriverRevision), 5u);
    EXPECT_EQ(U32(b, kRecordCount), 0u);
    EXPECT_EQ(U32(b, kTotalCrashCount), 0u);
    // The time is stored in eight bytes. Joining both halves with OR shows that it was set,
    // whatever its value.
    EXPECT_NE(U32(b, kLastUpdate) | U32(b, kLastUpdate + 4), 0u);
    EXPECT_EQ(U32(b, kChecksum), ExpectedCrc(b));
}

TEST_F(CrashDataTest, TwoRecordsSerialiseToTheirLayout) {
    const std::vector<BYTE> b = TwoRecordValue();
    // A literal and not a sum of the layout constants, so a changed header or record size is
    // noticed here.
    ASSERT_EQ(b.size(), 1146u);
    EXPECT_EQ(U32(b, kChecksum), ExpectedCrc(b));
    EXPECT_EQ(U32(b, kRecordCount), 2u);
    EXPECT_EQ(U32(b, kTotalCrashCount), 2u);
    const size_t second = kHeaderSize + kRecordSize;
    EXPECT_EQ(U32(b, kHeaderSize + kRecCode), EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(U32(b, second + kRecCode), EXCEPTION_INT_DIVIDE_BY_ZERO);
    EXPECT_EQ(U32(b, second + kRecCount), 1u);
    EXPECT_EQ(U32(b, second + kRecDisabled), 0u);
    // "VP_Rotate" in UTF-16LE, then zeros to the end of the name.
    const char* name = "VP_Rotate";
    for (size_t i = 0; i < kCrashModuleNameUnits; ++i) {
        const BYTE expected = i < 9 ? BYTE(name[i]) : 0;
        ASSERT_EQ(b[second + kRecName + 2 * i], expected) << i;
        ASSERT_EQ(b[second + kRecName + 2 * i + 1], 0) << i;
    }
}

TEST_F(CrashDataTest, DamagedRecordsAreReplaced) {
    const std::vector<BYTE> good = TwoRecordValue();
    struct Damage {
        const char* name;
        std::vector<BYTE> bytes;
    };
    std::vector<Damage> cases;
    // One byte less than a header, so not even the fixed fields are complete.
    cases.push_back({"short", std::vector<BYTE>(good.begin(), good.begin() + kHeaderSize - 1)});
    {
        std::vector<BYTE> b = good;
        b[0] = 'q';
        Reseal(b);
        cases.push_back({"bad magic", b});
    }
    {
        std::vector<BYTE> b = good;
        PutU32(b, kVersion, 2);
        Reseal(b);
        cases.push_back({"version 2", b});
    }
    {
        std::vector<BYTE> b = good;
        // The value holds bytes for two records only, so a count of three would read past its end.
        PutU32(b, kRecordCount, 3);
        Reseal(b);
        cases.push_back({"count too high", b});
    }
    {
        std::vector<BYTE> b = good;
        PutU32(b, kRecordCount, 0xFFFFFFFFu);  // a size that does not fit in 32 bits
        Reseal(b);
        cases.push_back({"count overflowing", b});
    }
    {
        std::vector<BYTE> b = good;
        // Left without a new checksum on purpose: the layout is still valid and only the checksum
        // can reveal the change.
        b[kHeaderSize + kRecName] ^= 0x01;
        cases.push_back({"flipped byte", b});
    }
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.bytes);
        CrashDataManager m;
        // A damaged value makes the load return FALSE, but it still leaves a valid empty record
        // behind, as the checks below show.
        EXPECT_FALSE(Load(m));
        const std::vector<BYTE> b = Stored();
        ASSERT_EQ(b.size(), kHeaderSize);
        EXPECT_EQ(U32(b, kRecordCount), 0u);
        EXPECT_EQ(U32(b, kChecksum), ExpectedCrc(b));
        EXPECT_EQ(m.GetModuleCrashCount(L"VP_Privacy"), 0u);
    }
}

TEST_F(CrashDataTest, TrailingBytesAndVersionZeroLoad) {
    std::vector<BYTE> b = TwoRecordValue();
    // The checksum is not renewed, yet the value loads. It therefore covers only the header and
    // the counted records, here 1146 of the 1147 bytes.
    b.push_back(0xAB);
    Store(b);
    CrashDataManager m;
    EXPECT_TRUE(Load(m));
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_Rotate"), 1u);

    b.pop_back();
    // Version 0 is accepted like version 1, while the damage test shows that version 2 is refused.
    PutU32(b, kVersion, 0);
    Reseal(b);
    Store(b);
    CrashDataManager old;
    EXPECT_TRUE(Load(old));
    EXPECT_EQ(old.GetModuleCrashCount(L"VP_Privacy"), 1u);
}

TEST_F(CrashDataTest, UpgradesClearAndDowngradesKeep) {
    struct Case {
        const char* name;
        SystemVersionInfo current;
        bool cleared;
    };
    // The UBR matters only between equal builds. Build 26100 with UBR 1 clears a record of 22631
    // with UBR 4000, and build 19045 with UBR 9000 keeps it.
    const Case cases[] = {
        {"same", Versions(22631, 4000, 5), false},
        {"UBR up", Versions(22631, 4100, 5), true},
        {"build up", Versions(26100, 1, 5), true},
        {"build down", Versions(19045, 9000, 5), false},
        {"UBR down", Versions(22631, 3999, 5), false},
        {"revision up", Versions(22631, 4000, 6), true},
        {"revision down", Versions(22631, 4000, 4), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the base version first, because TwoRecordValue stamps the current version into
        // the record. The row's version is set only for the load that follows.
        SetSystemVersionInfo(Versions(22631, 4000, 5));
        Store(TwoRecordValue());
        SetSystemVersionInfo(c.current);
        CrashDataManager m;
        // Clearing after an upgrade is a normal load and returns TRUE, unlike replacing a damaged
        // record.
        EXPECT_TRUE(Load(m));
        EXPECT_EQ(m.GetModuleCrashCount(L"VP_Privacy"), c.cleared ? 0u : 1u);
        const std::vector<BYTE> b = Stored();
        EXPECT_EQ(b.size(), c.cleared ? kHeaderSize : 1146u);
        if (c.cleared) {
            // The new header carries the current version, so the next load under it sees no
            // further upgrade.
            EXPECT_EQ(U32(b, kOsBuild), c.current.OsBuild);
            EXPECT_EQ(U32(b, kOsUbr), c.current.OsUbr);
            EXPECT_EQ(U32(b, kDriverRevision), c.current.DriverRevision);
        }
    }
}

TEST_F(CrashDataTest, CrashesCountPerCodeAndSumPerModule) {
    CrashDataManager m;
    ASSERT_TRUE(Load(m));
    // The returned number counts one module with one exception code. It runs 1, 2, 3 here and
    // starts again at 1 for the other code below.
    for (UINT32 i = 1; i <= 3; ++i) EXPECT_EQ(m.AddExceptionRecord(L"VP_Privacy", EXCEPTION_ACCESS_VIOLATION), i);
    for (UINT32 i = 1; i <= 2; ++i) EXPECT_EQ(m.AddExceptionRecord(L"VP_Privacy", EXCEPTION_INT_DIVIDE_BY_ZERO), i);
    EXPECT_EQ(m.AddExceptionRecord(L"vp_privacy", EXCEPTION_ACCESS_VIOLATION), 1u);  // names are case-sensitive
    // An empty or null name returns 0 and leaves no record, which is why the total further down is
    // 3 + 2 + 1 = 6.
    EXPECT_EQ(m.AddExceptionRecord(L"", EXCEPTION_ACCESS_VIOLATION), 0u);
    EXPECT_EQ(m.AddExceptionRecord(nullptr, EXCEPTION_ACCESS_VIOLATION), 0u);
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_Privacy"), 5u);
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_Rotate"), 0u);

    EXPECT_FALSE(m.IsModuleDisabled(L"VP_Privacy"));
    // A module without any record has nothing to carry the flag, so disabling it fails.
    EXPECT_FALSE(m.SetModuleDisabled(L"VP_Rotate"));
    EXPECT_TRUE(m.SetModuleDisabled(L"VP_Privacy"));
    EXPECT_TRUE(m.IsModuleDisabled(L"VP_Privacy"));
    EXPECT_FALSE(m.IsModuleDisabled(L"vp_privacy"));
    {
        CAutoLock lock(m.GetLock());
        ASSERT_TRUE(m.SaveCrashDataToRegistryInternal());
    }
    const std::vector<BYTE> b = Stored();
    ASSERT_EQ(b.size(), kHeaderSize + 3 * kRecordSize);
    EXPECT_EQ(U32(b, kTotalCrashCount), 6u);
    EXPECT_EQ(U32(b, kHeaderSize + kRecCount), 3u);
    EXPECT_EQ(U32(b, kHeaderSize + kRecDisabled), 1u);
    // Disabling marks each record of the module. Its two records carry the flag, while the third,
    // under the lower-case name, does not.
    EXPECT_EQ(U32(b, kHeaderSize + kRecordSize + kRecDisabled), 1u);
    EXPECT_EQ(U32(b, kHeaderSize + 2 * kRecordSize + kRecDisabled), 0u);

    CrashDataManager reloaded;
    EXPECT_TRUE(Load(reloaded));
    EXPECT_TRUE(reloaded.IsModuleDisabled(L"VP_Privacy"));
    EXPECT_EQ(reloaded.GetModuleCrashCount(L"VP_Privacy"), 5u);
}

TEST_F(CrashDataTest, LongNamesAreCutAt259Units) {
    // Of the 300 units 259 are kept, and with the terminator they fill the 260 units of the field.
    const std::wstring longName(300, L'M');
    CrashDataManager m;
    ASSERT_TRUE(Load(m));
    EXPECT_EQ(m.AddExceptionRecord(longName.c_str(), EXCEPTION_ACCESS_VIOLATION), 1u);
    // The same name again finds its record under the stored, cut form.
    EXPECT_EQ(m.AddExceptionRecord(longName.c_str(), EXCEPTION_ACCESS_VIOLATION), 2u);
    {
        CAutoLock lock(m.GetLock());
        ASSERT_TRUE(m.SaveCrashDataToRegistryInternal());
    }
    std::vector<BYTE> b = Stored();
    ASSERT_EQ(b.size(), kHeaderSize + kRecordSize);
    for (size_t i = 0; i < kCrashModuleNameUnits; ++i)
        ASSERT_EQ(b[kHeaderSize + kRecName + 2 * i], i < 259 ? 'M' : 0) << i;

    // A stored name without a terminator among its 260 units loads cut at unit 259.
    b[kHeaderSize + kRecName + 2 * 259] = 'M';
    Reseal(b);
    Store(b);
    CrashDataManager reloaded;
    ASSERT_TRUE(Load(reloaded));
    // The count of 2 is found under 259 letters, so the load put the terminator back and did not
    // read on into the next field.
    EXPECT_EQ(reloaded.GetModuleCrashCount(std::wstring(259, L'M').c_str()), 2u);
}

TEST_F(CrashDataTest, NamesOutsideTheBasicPlaneUseSurrogatePairs) {
    CrashDataManager m;
    ASSERT_TRUE(Load(m));
    // U+1F4F7 less 0x10000 is 0xF4F7. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0xF7, give 0xDCF7.
    m.AddExceptionRecord(L"VP_\U0001F4F7", EXCEPTION_ACCESS_VIOLATION);
    {
        CAutoLock lock(m.GetLock());
        ASSERT_TRUE(m.SaveCrashDataToRegistryInternal());
    }
    const std::vector<BYTE> b = Stored();
    ASSERT_EQ(b.size(), kHeaderSize + kRecordSize);
    // "VP_" takes bytes 0 to 5, so the pair stands in bytes 6 to 9 and the terminator follows.
    const BYTE* name = b.data() + kHeaderSize + kRecName;
    EXPECT_EQ(name[6] | (name[7] << 8), 0xD83D);
    EXPECT_EQ(name[8] | (name[9] << 8), 0xDCF7);
    EXPECT_EQ(name[10] | name[11], 0);
}

TEST_F(CrashDataTest, NoKeyLoadsNothing) {
    CrashDataManager m;
    EXPECT_FALSE(m.LoadCrashDataFromRegistry());
    CAutoLock lock(m.GetLock());
    EXPECT_FALSE(m.SaveCrashDataToRegistryInternal());
}

}  // namespace
