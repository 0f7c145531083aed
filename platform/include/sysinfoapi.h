// Time of day, tick counts and (below) system information.
#pragma once
#include "windef.h"
#include "winerror.h"

// Local wall time from the platform clock (plat/clock.h), with milliseconds.
void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTime(LPSYSTEMTIME st);
// 100-ns intervals since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(LPFILETIME ft);
void GetSystemTimePreciseAsFileTime(LPFILETIME ft);
// Milliseconds of the monotonic clock; the 32-bit form wraps.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Windows version of the machine (plat/machine.h), as the system reports it without compatibility
// shims. dwOSVersionInfoSize must be sizeof(OSVERSIONINFOW) or sizeof(OSVERSIONINFOEXW); the
// extended fields are written only for the extended record.
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_SUITE_SINGLEUSERTS 0x00000100

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;
// Widths of this platform: WCHAR is 4 bytes, so the records are larger than on Windows.
static_assert(sizeof(OSVERSIONINFOW) == 20 + 128 * sizeof(WCHAR));
static_assert(sizeof(OSVERSIONINFOEXW) == sizeof(OSVERSIONINFOW) + 8);
static_assert(offsetof(OSVERSIONINFOEXW, wServicePackMajor) == sizeof(OSVERSIONINFOW));

// FALSE with ERROR_INVALID_PARAMETER for a null record, ERROR_INSUFFICIENT_BUFFER for another size.
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// System firmware tables. Only the raw SMBIOS provider 'RSMB' (table id ignored) is kept: the
// machine's SMBIOS data (plat/machine.h), the 8-byte header then the structure table.
// Returns the bytes written, or the bytes needed (ERROR_INSUFFICIENT_BUFFER) when the buffer is null
// or too small, or 0 with ERROR_INVALID_PARAMETER for another provider and ERROR_NOT_FOUND when
// the machine has no table.
UINT GetSystemFirmwareTable(DWORD firmwareTableProviderSignature, DWORD firmwareTableID,
                            PVOID firmwareTableBuffer, DWORD bufferSize);
// The table ids of a provider, one DWORD each ('RSMB': the single id 0); sizes as above.
UINT EnumSystemFirmwareTables(DWORD firmwareTableProviderSignature, PVOID firmwareTableEnumBuffer,
                              DWORD bufferSize);

// Processor and memory facts of the machine. dwNumberOfProcessors is the machine's processor count,
// or the simulated machine's (plat::SetMachineProcessorCount).
typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
void GetSystemInfo(LPSYSTEM_INFO info);
void GetNativeSystemInfo(LPSYSTEM_INFO info);
