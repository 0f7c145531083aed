// The transform's crash-health record: hardware exceptions raised inside the video processors,
// counted per module name and exception code, kept per camera in the REG_BINARY value
// "HealthData" of the camera's health key (...\Device Parameters\QvxHealth). A module that crashed
// ten times in total is marked disabled there, and the output pin stops using it.
//
// Stored layout (little-endian, no padding): a 66-byte header, then `record count` records of
// 540 bytes each; the checksum is the CRC-32C of the whole value computed with its own four bytes
// zeroed. Module names are stored as 260 UTF-16 code units, zero-terminated.
//
// Threads: every operation takes the manager's lock for its whole duration; the operations whose
// names end in Internal expect the caller to hold it (GetLock). The registry's own lock is the
// only one taken inside.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/AutoLock.h"

// The threshold of crashes of one module, summed over its records, that disables it.
inline constexpr UINT32 kModuleDisableThreshold = 10;
// Units of a stored module name, terminator included.
inline constexpr size_t kCrashModuleNameUnits = 260;

// Offsets of the stored header and record.
namespace crash_layout {
inline constexpr size_t kMagic = 0;
inline constexpr size_t kVersion = 10;
inline constexpr size_t kOsMajor = 14;
inline constexpr size_t kOsMinor = 18;
inline constexpr size_t kOsBuild = 22;
inline constexpr size_t kOsUbr = 26;
inline constexpr size_t kDriverMajor = 30;
inline constexpr size_t kDriverMinor = 34;
inline constexpr size_t kDriverBuild = 38;
inline constexpr size_t kDriverRevision = 42;
inline constexpr size_t kRecordCount = 46;
inline constexpr size_t kLastUpdate = 50;
inline constexpr size_t kTotalCrashCount = 58;
inline constexpr size_t kChecksum = 62;
inline constexpr size_t kHeaderSize = 66;

inline constexpr size_t kRecCode = 0;
inline constexpr size_t kRecCount = 4;
inline constexpr size_t kRecLastOccurrence = 8;
inline constexpr size_t kRecName = 16;
inline constexpr size_t kRecDisabled = 536;
inline constexpr size_t kRecordSize = 540;
static_assert(kRecName + kCrashModuleNameUnits * 2 == kRecDisabled && kRecDisabled + 4 == kRecordSize);
static_assert(kChecksum + 4 == kHeaderSize);
}  // namespace crash_layout

// "QVXHealth" and its terminator.
inline constexpr char kCrashDataMagic[10] = "QVXHealth";
inline constexpr UINT32 kCrashDataVersion = 1;

// The record's module name of a processor's narrow name: each character widened as it stands.
std::wstring CrashModuleName(const std::string& name);

// CRC-32C (Castagnoli: reflected polynomial 0x82F63B78, initial value and final XOR 0xFFFFFFFF).
UINT32 Crc32c(const BYTE* data, size_t length);

struct CrashDataHeader {
    char magic[10];
    UINT32 version;
    UINT32 osMajor, osMinor, osBuild, osUbr;
    UINT32 driverMajor, driverMinor, driverBuild, driverRevision;
    UINT32 recordCount;
    ULONGLONG lastUpdate;  // FILETIME, UTC
    UINT32 totalCrashCount;
    UINT32 checksum;
};

struct CrashRecord {
    DWORD exceptionCode;
    UINT32 count;
    ULONGLONG lastOccurrence;                 // FILETIME, UTC
    char16_t moduleName[kCrashModuleNameUnits];  // UTF-16, zero-terminated, the rest zero
    UINT32 disabled;
};

class CrashDataManager {
public:
    CrashDataManager();
    ~CrashDataManager();
    CrashDataManager(const CrashDataManager&) = delete;
    CrashDataManager& operator=(const CrashDataManager&) = delete;

    // The camera's health key; not owned (the transform closes it). Before the load.
    void SetHealthKey(HKEY key);
    // The manager's lock, for callers that run several Internal steps as one.
    CCriticalSection* GetLock() { return &m_lock; }

    // Loads "HealthData": a missing value starts a fresh record (TRUE); a damaged one is replaced
    // by a fresh record (FALSE); an unreadable one is left alone (FALSE); an upgrade of the OS
    // build or UBR, or of the driver revision, clears it. TRUE when the record is in use.
    BOOL LoadCrashDataFromRegistry();
    // Counts one crash of (module, code); the record's new count, 0 for a null or empty name.
    UINT32 AddExceptionRecord(const wchar_t* module, DWORD exceptionCode);
    // The crashes of the module over all its codes.
    UINT32 GetModuleCrashCount(const wchar_t* module);
    // Marks every record of the module disabled; FALSE when it has none.
    BOOL SetModuleDisabled(const wchar_t* module);
    BOOL IsModuleDisabled(const wchar_t* module);
    // Writes "HealthData"; FALSE without a key or when the record does not serialise.
    BOOL SaveCrashDataToRegistryInternal();
    // A fresh header with the current versions and no records.
    void InitializeCrashDataInternal();
    void DumpCrashData();

    // The stored form of the record; FALSE (with the log line) when the header's count differs
    // from the records in memory.
    BOOL SerializeCrashData(std::vector<BYTE>* out);
    // Takes the stored form as the manager's state; FALSE, state unchanged, when it is damaged.
    BOOL DeserializeCrashData(const BYTE* data, size_t length);

private:
    // Clears the record when the OS or the driver went up; TRUE when it did.
    BOOL CheckVersionUpgrade();
    CrashRecord* FindRecord(const char16_t* name, DWORD exceptionCode);

    CCriticalSection m_lock;
    HKEY m_hHealthKey = nullptr;              // guarded by m_lock; not owned
    CrashDataHeader m_header{};               // guarded by m_lock
    std::vector<CrashRecord> m_records;       // guarded by m_lock
};
