/*
 * Counts crashes per module name and exception code in memory and keeps them as one checksummed
 * binary registry value. Loading reads the value, checks size, magic, version and CRC, and only
 * then replaces the header and record list; a missing or damaged value gives way to a fresh one.
 * Counting and disabling change memory alone, so a caller must save afterwards for the change to
 * outlast the process. The health key has to be set before loading or saving. Header and records
 * share one re-entrant lock, and the header's record count must equal the list's size or nothing
 * is serialised.
 */
#include "common/CrashDataManager.h"

#include <array>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/ExceptionHandler.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"

namespace {

constexpr wchar_t kHealthValueName[] = L"HealthData";

// Builds the byte-wise lookup table at compile time: each entry is its index after eight steps of
// the reflected polynomial. Index 0x80 shows it: seven shifts bring it to 1, and the eighth step,
// with the low bit set, gives 0x82F63B78.
constexpr std::array<UINT32, 256> MakeCrc32cTable() {
    std::array<UINT32, 256> table{};
    for (UINT32 i = 0; i < 256; ++i) {
        UINT32 c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<UINT32, 256> kCrc32cTable = MakeCrc32cTable();

// Joins the two halves of a FILETIME into one number of 100-nanosecond units, in UTC, so that one
// second is 10,000,000.
ULONGLONG Now() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Low byte first, whatever the alignment of the target. The stored layout needs this: kVersion
// sits at offset 10 and kLastUpdate at 50, which are not natural boundaries for their sizes.
void PutU32(BYTE* p, UINT32 v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
void PutU64(BYTE* p, ULONGLONG v) {
    for (int i = 0; i < 8; ++i) p[i] = BYTE(v >> (8 * i));
}
// The mirror of PutU32: it starts at the highest byte and shifts it up, so the bytes 78 56 34 12
// give 0x12345678.
UINT32 GetU32(const BYTE* p) {
    UINT32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
ULONGLONG GetU64(const BYTE* p) {
    ULONGLONG v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The stored form of a module name: UTF-16, at most kCrashModuleNameUnits - 1 units (a surrogate
// pair is never split), zero-filled.
void ToStoredName(const wchar_t* module, char16_t (&out)[kCrashModuleNameUnits]) {
    // The zero fill is more than tidiness: SameName compares the whole array, so units left over
    // after the terminator would make equal names differ.
    std::memset(out, 0, sizeof(out));
    size_t n = 0;
    for (const wchar_t* p = module; *p; ++p) {
        const UINT32 c = UINT32(*p);
        const size_t units = c > 0xFFFF ? 2 : 1;
        // Stops before the last unit, which stays zero as terminator. Names that agree in their
        // first 259 units therefore share one stored form and are counted together.
        if (n + units > kCrashModuleNameUnits - 1) break;
        // Splits a value above 0xFFFF into a surrogate pair. For 0x1F600 the remainder is 0xF600,
        // whose upper part 0x3D gives 0xD83D and whose low ten bits 0x200 give 0xDC00 + 0x200 =
        // 0xDE00.
        if (units == 2) {
            out[n++] = char16_t(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(c);
        }
    }
}

// A stored name as wide text for the log (unpaired surrogates become U+FFFD).
std::wstring ToWide(const char16_t* name) {
    std::wstring out;
    // Ends at the terminator or after 260 units, so an array without a zero is not read past its
    // end.
    for (size_t i = 0; i < kCrashModuleNameUnits && name[i]; ++i) {
        const UINT32 u = name[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < kCrashModuleNameUnits && name[i + 1] >= 0xDC00 &&
            name[i + 1] < 0xE000) {
            out += wchar_t(0x10000 + ((u - 0xD800) << 10) + (UINT32(name[i + 1]) - 0xDC00));
            ++i;
        } else {
            out += (u >= 0xD800 && u < 0xE000) ? L'\xFFFD' : wchar_t(u);
        }
    }
    return out;
}

// Compares all 520 bytes, hence case-sensitively, and depends on both names being zero-filled
// after their terminator.
bool SameName(const char16_t* a, const char16_t* b) {
    return std::memcmp(a, b, kCrashModuleNameUnits * sizeof(char16_t)) == 0;
}

// Writes field by field because the struct cannot be copied as a block: after the ten magic bytes
// the compiler aligns the next UINT32, while the stored version follows at once at offset 10.
void SerializeHeader(const CrashDataHeader& h, BYTE* p) {
    using namespace crash_layout;
    std::memcpy(p + kMagic, h.magic, sizeof(h.magic));
    PutU32(p + kVersion, h.version);
    PutU32(p + kOsMajor, h.osMajor);
    PutU32(p + kOsMinor, h.osMinor);
    PutU32(p + kOsBuild, h.osBuild);
    PutU32(p + kOsUbr, h.osUbr);
    PutU32(p + kDriverMajor, h.driverMajor);
    PutU32(p + kDriverMinor, h.driverMinor);
    PutU32(p + kDriverBuild, h.driverBuild);
    PutU32(p + kDriverRevision, h.driverRevision);
    PutU32(p + kRecordCount, h.recordCount);
    PutU64(p + kLastUpdate, h.lastUpdate);
    PutU32(p + kTotalCrashCount, h.totalCrashCount);
    PutU32(p + kChecksum, h.checksum);
}

// Only decodes; magic, version and checksum are judged by DeserializeCrashData. The caller must
// supply at least kHeaderSize bytes.
CrashDataHeader DeserializeHeader(const BYTE* p) {
    using namespace crash_layout;
    CrashDataHeader h{};
    std::memcpy(h.magic, p + kMagic, sizeof(h.magic));
    h.version = GetU32(p + kVersion);
    h.osMajor = GetU32(p + kOsMajor);
    h.osMinor = GetU32(p + kOsMinor);
    h.osBuild = GetU32(p + kOsBuild);
    h.osUbr = GetU32(p + kOsUbr);
    h.driverMajor = GetU32(p + kDriverMajor);
    h.driverMinor = GetU32(p + kDriverMinor);
    h.driverBuild = GetU32(p + kDriverBuild);
    h.driverRevision = GetU32(p + kDriverRevision);
    h.recordCount = GetU32(p + kRecordCount);
    h.lastUpdate = GetU64(p + kLastUpdate);
    h.totalCrashCount = GetU32(p + kTotalCrashCount);
    h.checksum = GetU32(p + kChecksum);
    return h;
}

void SerializeRecord(const CrashRecord& r, BYTE* p) {
    using namespace crash_layout;
    PutU32(p + kRecCode, r.exceptionCode);
    PutU32(p + kRecCount, r.count);
    PutU64(p + kRecLastOccurrence, r.lastOccurrence);
    // Each unit is stored low byte first, so a leading 'A' (0x0041) puts 41 at offset 16 and 00 at
    // offset 17.
    for (size_t i = 0; i < kCrashModuleNameUnits; ++i) {
        p[kRecName + 2 * i] = BYTE(r.moduleName[i]);
        p[kRecName + 2 * i + 1] = BYTE(r.moduleName[i] >> 8);
    }
    PutU32(p + kRecDisabled, r.disabled);
}

// Needs kRecordSize readable bytes at p; DeserializeCrashData has compared the length with the
// record count before it calls this.
CrashRecord DeserializeRecord(const BYTE* p) {
    using namespace crash_layout;
    CrashRecord r{};
    r.exceptionCode = GetU32(p + kRecCode);
    r.count = GetU32(p + kRecCount);
    r.lastOccurrence = GetU64(p + kRecLastOccurrence);
    for (size_t i = 0; i < kCrashModuleNameUnits; ++i)
        r.moduleName[i] = char16_t(p[kRecName + 2 * i] | (p[kRecName + 2 * i + 1] << 8));
    r.moduleName[kCrashModuleNameUnits - 1] = 0;  // a name without terminator is cut at its last unit
    r.disabled = GetU32(p + kRecDisabled);
    return r;
}

void LogFileTime(const char* label, ULONGLONG time) {
    FILETIME ft{DWORD(time), DWORD(time >> 32)};
    // Starts at zero, so a time that cannot be converted is logged as zeros rather than as stray
    // stack contents.
    SYSTEMTIME st{};
    (void)FileTimeToSystemTime(&ft, &st);
    DMFT_LOG_FUNC("%s: %04u-%02u-%02u %02u:%02u:%02u.%03u\n", label, unsigned(st.wYear), unsigned(st.wMonth),
                  unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond),
                  unsigned(st.wMilliseconds));
}

}  // namespace

std::wstring CrashModuleName(const std::string& name) {
    std::wstring out;
    out.reserve(name.size());
    // The cast through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (const char c : name) out += wchar_t(static_cast<unsigned char>(c));
    return out;
}

// Consumes one byte per table lookup. For the single byte 0x7F the index is 0xFF ^ 0x7F = 0x80,
// the running value becomes 0x82F63B78 ^ 0x00FFFFFF = 0x8209C487, and the final inversion gives
// 0x7DF63B78. A length of zero yields 0.
UINT32 Crc32c(const BYTE* data, size_t length) {
    UINT32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = kCrc32cTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

CrashDataManager::CrashDataManager() = default;
CrashDataManager::~CrashDataManager() = default;

// A null key makes both the load and the save return FALSE without touching the registry.
void CrashDataManager::SetHealthKey(HKEY key) {
    CAutoLock lock(&m_lock);
    m_hHealthKey = key;
}

// Expects a name in stored form and the lock held. The pointer leads into m_records, so it must
// not be kept across a push_back, clear or replacement of that vector.
CrashRecord* CrashDataManager::FindRecord(const char16_t* name, DWORD exceptionCode) {
    for (CrashRecord& r : m_records)
        if (r.exceptionCode == exceptionCode && SameName(r.moduleName, name)) return &r;
    return nullptr;
}

BOOL CrashDataManager::SerializeCrashData(std::vector<BYTE>* out) {
    CAutoLock lock(&m_lock);
    // A wrong count would be written into the header and make the value unreadable at the next
    // load, so nothing is produced and the output vector stays as it was.
    if (m_header.recordCount != m_records.size()) {
        DMFT_LOG_FUNC("SerializeCrashData: Record count mismatch: header=%u, vector=%zu\n", m_header.recordCount,
                      m_records.size());
        return FALSE;
    }
    // Two records, for example, take 66 + 2 * 540 = 1146 bytes.
    const size_t size = crash_layout::kHeaderSize + crash_layout::kRecordSize * m_records.size();
    out->assign(size, 0);
    // Works on a copy, because the checksum field must be zero while the CRC runs. The member
    // keeps the checksum of the last load, or 0 after a fresh start, and that is what
    // DumpCrashData logs.
    CrashDataHeader header = m_header;
    header.checksum = 0;
    SerializeHeader(header, out->data());
    for (size_t i = 0; i < m_records.size(); ++i)
        SerializeRecord(m_records[i], out->data() + crash_layout::kHeaderSize + crash_layout::kRecordSize * i);
    const UINT32 crc = Crc32c(out->data(), size);
    // Goes in last: the CRC covers the complete image with these four bytes still zero, and
    // DeserializeCrashData recreates that state to verify it.
    PutU32(out->data() + crash_layout::kChecksum, crc);
    DMFT_LOG_FUNC("SerializeCrashData: Calculated CRC32C = 0x%08X, size = %u\n", crc, unsigned(size));
    return TRUE;
}

BOOL CrashDataManager::DeserializeCrashData(const BYTE* data, size_t length) {
    CAutoLock lock(&m_lock);
    // Must come before any field is decoded, since the header reader does no length check of its
    // own.
    if (!data || length < crash_layout::kHeaderSize) {
        DMFT_LOG_FUNC("Size too small for header\n");
        return FALSE;
    }
    const CrashDataHeader header = DeserializeHeader(data);
    // The magic is compared over all ten bytes, terminator included. Versions 0 and 1 are
    // accepted.
    if (std::memcmp(header.magic, kCrashDataMagic, sizeof(header.magic)) != 0 || header.version >= 2) {
        DMFT_LOG_FUNC("Validate Header Fail\n");
        return FALSE;
    }
    // Calculated in 64 bits because the count comes from the stored data: a count of 0xFFFFFFFF
    // times 540 would wrap in 32 bits and could pass the length check.
    const ULONGLONG expected = crash_layout::kHeaderSize + ULONGLONG(crash_layout::kRecordSize) * header.recordCount;
    if (ULONGLONG(length) < expected) {
        DMFT_LOG_FUNC("Validate data size fail. Expected: %llu, Actual: %llu\n", (unsigned long long)expected,
                      (unsigned long long)length);
        return FALSE;
    }
    // The input is const, so its checksum is zeroed in a copy. The copy ends at the expected size;
    // bytes after the last record are neither checksummed nor read.
    std::vector<BYTE> copy(data, data + size_t(expected));
    PutU32(copy.data() + crash_layout::kChecksum, 0);
    const UINT32 crc = Crc32c(copy.data(), copy.size());
    DMFT_LOG_FUNC("Calculated CRC32C = 0x%08X\n", crc);
    if (crc != header.checksum) {
        DMFT_LOG_FUNC("CRC32C validation failed! Stored:0x%08X, Calculated:0x%08X\n", header.checksum, crc);
        return FALSE;
    }
    DMFT_LOG_FUNC("CRC32C validation succeeded\n");
    std::vector<CrashRecord> records;
    records.reserve(header.recordCount);
    for (size_t i = 0; i < header.recordCount; ++i)
        records.push_back(DeserializeRecord(data + crash_layout::kHeaderSize + crash_layout::kRecordSize * i));
    // The members are replaced only here, after every check and after all records are decoded, so
    // a failed parse leaves the former state in force.
    m_header = header;
    m_records = std::move(records);
    return TRUE;
}

// Memory only; callers save afterwards. Expects the lock held.
void CrashDataManager::InitializeCrashDataInternal() {
    const SystemVersionInfo v = GetSystemVersionInfo();
    // Value initialisation sets recordCount and totalCrashCount to zero, which together with the
    // cleared vector below keeps the count equal to the list's size.
    m_header = CrashDataHeader{};
    std::memcpy(m_header.magic, kCrashDataMagic, sizeof(m_header.magic));
    m_header.version = kCrashDataVersion;
    m_header.osMajor = v.OsMajor;
    m_header.osMinor = v.OsMinor;
    m_header.osBuild = v.OsBuild;
    m_header.osUbr = v.OsUbr;
    m_header.driverMajor = v.DriverMajor;
    m_header.driverMinor = v.DriverMinor;
    m_header.driverBuild = v.DriverBuild;
    m_header.driverRevision = v.DriverRevision;
    m_header.lastUpdate = Now();
    m_records.clear();
}

// Makes earlier counts and disabled marks persistent. The caller holds the lock;
// SerializeCrashData enters it again, which a critical section allows on the same thread.
BOOL CrashDataManager::SaveCrashDataToRegistryInternal() {
    if (!m_hHealthKey) return FALSE;
    std::vector<BYTE> bytes;
    if (!SerializeCrashData(&bytes)) {
        DMFT_LOG_FUNC("Serialize Crash Data Fail\n");
        return FALSE;
    }
    WriteRegistryBinary(m_hHealthKey, kHealthValueName, bytes.data(), DWORD(bytes.size()));
    DMFT_LOG_FUNC("Save Crash Data To Registry Succeed\n");
    return TRUE;
}

// Compares the stored header with the running system, so it is meaningful only after a successful
// parse. The OS and the driver are tested independently: an upgraded driver clears the record even
// when the OS went down.
BOOL CrashDataManager::CheckVersionUpgrade() {
    const SystemVersionInfo v = GetSystemVersionInfo();
    bool upgraded = false;
    bool changed = false;
    // The UBR counts only between equal builds: from 22631.3000 to 26100.100 is an upgrade
    // although the UBR fell. The other branch is reached only with an equal or lower build.
    if (v.OsBuild > m_header.osBuild || (v.OsBuild == m_header.osBuild && v.OsUbr > m_header.osUbr)) {
        DMFT_LOG_FUNC("OS version upgraded: stored Build.%d Rev.%d -> current Build.%d Rev.%d\n\n",
                      int(m_header.osBuild), int(m_header.osUbr), int(v.OsBuild), int(v.OsUbr));
        upgraded = changed = true;
    } else if (v.OsBuild < m_header.osBuild || v.OsUbr < m_header.osUbr) {
        DMFT_LOG_FUNC("OS version downgraded: stored Build.%d Rev.%d -> current Build.%d Rev.%d\n\n",
                      int(m_header.osBuild), int(m_header.osUbr), int(v.OsBuild), int(v.OsUbr));
        // A downgrade is just logged and the header keeps the higher stored number, so returning
        // to that version later does not count as an upgrade.
        changed = true;
    }
    if (v.DriverRevision > m_header.driverRevision) {
        DMFT_LOG_FUNC("Driver version upgraded: stored Rev.%d -> current Rev.%d\n\n", int(m_header.driverRevision),
                      int(v.DriverRevision));
        upgraded = changed = true;
    } else if (v.DriverRevision < m_header.driverRevision) {
        DMFT_LOG_FUNC("Driver version downgraded: stored Rev.%d -> current Rev.%d\n\n", int(m_header.driverRevision),
                      int(v.DriverRevision));
        changed = true;
    }
    if (!changed) DMFT_LOG_FUNC("System and driver version not changed.\n\n");
    if (upgraded) {
        DMFT_LOG_FUNC("Version changed detected. Clear crash data.\n\n");
        // Clearing drops the disabled marks along with the counts, so a module disabled under the
        // old version is no longer reported as disabled.
        InitializeCrashDataInternal();
        (void)SaveCrashDataToRegistryInternal();
    }
    return upgraded ? TRUE : FALSE;
}

BOOL CrashDataManager::LoadCrashDataFromRegistry() {
    CAutoLock lock(&m_lock);
    if (!m_hHealthKey) return FALSE;
    DWORD size = 0;
    if (!GetRegistryBinarySize(m_hHealthKey, kHealthValueName, &size)) {
        InitializeCrashDataInternal();
        (void)SaveCrashDataToRegistryInternal();
        DumpCrashData();
        return TRUE;
    }
    // An empty value is left as it is, in memory and in the registry; only data that was read and
    // failed to parse is replaced.
    if (size == 0) return FALSE;
    std::vector<BYTE> data(size);
    // Starts as the buffer's size and afterwards serves as the length to parse.
    DWORD read = size;
    if (!ReadRegistryBinary(m_hHealthKey, kHealthValueName, data.data(), &read)) return FALSE;
    if (!DeserializeCrashData(data.data(), read)) {
        DMFT_LOG_FUNC("Parsing crash data fail. Clear crash data.\n");
        InitializeCrashDataInternal();
        (void)SaveCrashDataToRegistryInternal();
        return FALSE;
    }
    (void)CheckVersionUpgrade();
    DumpCrashData();
    return TRUE;
}

// Two crashes with one code and then one with another return 1, 2 and 1, because the result
// belongs to the pair of name and code; the module's sum of 3 comes from GetModuleCrashCount.
UINT32 CrashDataManager::AddExceptionRecord(const wchar_t* module, DWORD exceptionCode) {
    if (!module || !*module) return 0;
    CAutoLock lock(&m_lock);
    CrashRecord added{};
    // Converted before the search, so that lookup and insertion use the same shortened,
    // zero-filled form.
    ToStoredName(module, added.moduleName);
    const ULONGLONG now = Now();
    if (CrashRecord* r = FindRecord(added.moduleName, exceptionCode)) {
        ++r->count;
        r->lastOccurrence = now;
        ++m_header.totalCrashCount;
        m_header.lastUpdate = now;
        DMFT_LOG_FUNC("Updated existing module:%ls record, ExceptionCode:%#x\n", module, unsigned(exceptionCode));
        return r->count;
    }
    added.exceptionCode = exceptionCode;
    added.count = 1;
    added.lastOccurrence = now;
    // A new record starts enabled even if the module has disabled ones. IsModuleDisabled still
    // answers TRUE, as one marked record is enough for it.
    m_records.push_back(added);
    // Must follow the push_back at once; a stale count would make every later serialisation fail.
    m_header.recordCount = UINT32(m_records.size());
    ++m_header.totalCrashCount;
    m_header.lastUpdate = now;
    DMFT_LOG_FUNC("Added module:%ls new record, ExceptionCode:%#x\n", module, unsigned(exceptionCode));
    return 1;
}

// Sums over the codes: records of 6 and 4 crashes give 10, which reaches kModuleDisableThreshold.
// The comparison with that threshold is left to the caller.
UINT32 CrashDataManager::GetModuleCrashCount(const wchar_t* module) {
    if (!module || !*module) return 0;
    CAutoLock lock(&m_lock);
    char16_t name[kCrashModuleNameUnits];
    ToStoredName(module, name);
    UINT32 sum = 0;
    for (const CrashRecord& r : m_records)
        if (SameName(r.moduleName, name)) sum += r.count;
    DMFT_LOG_FUNC("GetModuleCrashCount for %ls: %u\n", module, sum);
    return sum;
}

BOOL CrashDataManager::SetModuleDisabled(const wchar_t* module) {
    if (!module) return FALSE;
    CAutoLock lock(&m_lock);
    char16_t name[kCrashModuleNameUnits];
    ToStoredName(module, name);
    bool found = false;
    // No early exit, so all codes of the module get the mark. A module without a record cannot be
    // marked, since the flag lives in the records.
    for (CrashRecord& r : m_records) {
        if (!SameName(r.moduleName, name)) continue;
        r.disabled = 1;
        found = true;
        DMFT_LOG_FUNC("SetModule: %ls record (ExceptionCode: 0x%08X) %s\n", module, unsigned(r.exceptionCode),
                      "DISABLED");
    }
    if (!found) DMFT_LOG_FUNC("No records found for module %ls\n", module);
    return found ? TRUE : FALSE;
}

BOOL CrashDataManager::IsModuleDisabled(const wchar_t* module) {
    if (!module) return FALSE;
    CAutoLock lock(&m_lock);
    char16_t name[kCrashModuleNameUnits];
    ToStoredName(module, name);
    for (const CrashRecord& r : m_records) {
        if (r.disabled && SameName(r.moduleName, name)) {
            DMFT_LOG_FUNC("IsModuleDisabled: Module %ls is DISABLED (found in exception record 0x%08X)\n", module,
                          unsigned(r.exceptionCode));
            return TRUE;
        }
    }
    DMFT_LOG_FUNC("IsModuleDisabled: Module %ls is NOT disabled\n", module);
    return FALSE;
}

void CrashDataManager::DumpCrashData() {
    CAutoLock lock(&m_lock);
    const CrashDataHeader& h = m_header;
    DMFT_LOG_FUNC("Header Information:\n");
    // The precision of ten keeps the output within the magic array.
    DMFT_LOG_FUNC("Magic: %.10s, Version: %u\n", h.magic, h.version);
    DMFT_LOG_FUNC("OS Build: %u.%u.%u.%u\n", h.osMajor, h.osMinor, h.osBuild, h.osUbr);
    DMFT_LOG_FUNC("Driver Version: %u.%u.%u.%u\n", h.driverMajor, h.driverMinor, h.driverBuild, h.driverRevision);
    DMFT_LOG_FUNC("Record Count: %u\n", h.recordCount);
    LogFileTime("Last Update", h.lastUpdate);
    DMFT_LOG_FUNC("Total Crash Count: %u\n", h.totalCrashCount);
    DMFT_LOG_FUNC("Checksum: 0x%08X\n", h.checksum);
    if (m_records.empty()) {
        DMFT_LOG_FUNC("No exception records found.\n\n");
        return;
    }
    DMFT_LOG_FUNC("Exception Records (%zu):\n", m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i) {
        const CrashRecord& r = m_records[i];
        DMFT_LOG_FUNC("Record #%zu:\n", i);
        DMFT_LOG_FUNC("Module Name: %ls\n", ToWide(r.moduleName).c_str());
        DMFT_LOG_FUNC("Exception Code: 0x%08X (%s)\n", unsigned(r.exceptionCode), ExceptionCodeName(r.exceptionCode));
        DMFT_LOG_FUNC("Exception Count: %u\n", r.count);
        LogFileTime("Last Occurrence", r.lastOccurrence);
        DMFT_LOG_FUNC("Disabled: %d\n", int(r.disabled));
    }
}
