// Local heap and the other winbase.h services.
#pragma once
#include "windef.h"
#include "winerror.h"

typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, as the platform's does.
HLOCAL LocalFree(HLOCAL mem);

// Event log. Reports are kept by the platform (plat/eventlog.h reads them back); only the local
// computer's log exists (a null or empty server name).
typedef PVOID PSID;  // as securitybaseapi.h declares it
#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010
// Null on failure (GetLastError: ERROR_INVALID_PARAMETER for a null or empty source name,
// RPC_S_SERVER_UNAVAILABLE for a remote server).
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
BOOL DeregisterEventSource(HANDLE hEventLog);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not an open source, ERROR_INVALID_PARAMETER
// for strings or data announced but not given, or more than 61440 bytes of data.
BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);
#define RegisterEventSource RegisterEventSourceW
#define ReportEvent ReportEventW
#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif
