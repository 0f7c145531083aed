// Classic (message-based) event tracing: provider registration, the enable callback and
// TraceMessage. Providers and sessions meet in the platform's in-process trace hub (plat/trace.h).
#pragma once
#include <cstdarg>

#include "guiddef.h"
#include "windef.h"
#include "winerror.h"

typedef ULONGLONG TRACEHANDLE;
typedef TRACEHANDLE* PTRACEHANDLE;
#define INVALID_PROCESSTRACE_HANDLE ((TRACEHANDLE)INVALID_HANDLE_VALUE)

// Request codes of a provider's control callback.
typedef enum WMIDPREQUESTCODE {
    WMI_GET_ALL_DATA = 0,
    WMI_GET_SINGLE_INSTANCE = 1,
    WMI_SET_SINGLE_INSTANCE = 2,
    WMI_SET_SINGLE_ITEM = 3,
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
    WMI_ENABLE_COLLECTION = 6,
    WMI_DISABLE_COLLECTION = 7,
    WMI_REGINFO = 8,
    WMI_EXECUTE_METHOD = 9,
    WMI_CAPTURE_STATE = 10,
} WMIDPREQUESTCODE;

// The provider's control callback. Buffer points at a WNODE_HEADER whose HistoricalContext is the
// enabling session's logger handle; *BufferSize is its size on entry. Runs on the hub's control
// thread (never on the thread that enables the session), one request at a time.
typedef ULONG(WINAPI* WMIDPREQUEST)(WMIDPREQUESTCODE RequestCode, PVOID RequestContext, ULONG* BufferSize,
                                    PVOID Buffer);

// The header the control callback receives.
typedef struct _WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONGLONG HistoricalContext;  // logger handle of the session
    LARGE_INTEGER TimeStamp;      // 100-ns system time of the request
    GUID Guid;                    // control GUID of the provider
    ULONG ClientContext;
    ULONG Flags;
} WNODE_HEADER, *PWNODE_HEADER;
static_assert(sizeof(WNODE_HEADER) == 48);
static_assert(offsetof(WNODE_HEADER, HistoricalContext) == 8 && offsetof(WNODE_HEADER, Guid) == 24);
#define WNODE_FLAG_TRACED_GUID 0x00020000

typedef struct _TRACE_GUID_REGISTRATION {
    LPCGUID Guid;
    HANDLE RegHandle;  // filled in by RegisterTraceGuidsW
} TRACE_GUID_REGISTRATION, *PTRACE_GUID_REGISTRATION;

// Trace levels.
#define TRACE_LEVEL_NONE 0
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_FATAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

// TraceMessage flags: which fields the hub adds to a record.
#define TRACE_MESSAGE_SEQUENCE 0x0001
#define TRACE_MESSAGE_GUID 0x0002
#define TRACE_MESSAGE_COMPONENTID 0x0004
#define TRACE_MESSAGE_TIMESTAMP 0x0008
#define TRACE_MESSAGE_PERFORMANCE_TIMESTAMP 0x0010
#define TRACE_MESSAGE_SYSTEMINFO 0x0020
#define TRACE_MESSAGE_POINTER32 0x0040
#define TRACE_MESSAGE_POINTER64 0x0080
#define TRACE_MESSAGE_FLAG_MASK 0xFFFF
// Largest total of argument bytes one message may carry.
#define TRACE_MESSAGE_MAXIMUM_SIZE (64 * 1024)

// Registers a provider under ControlGuid. When a session already has that GUID enabled, the
// callback receives WMI_ENABLE_EVENTS before this returns. ERROR_INVALID_PARAMETER for a null
// callback, GUID or handle pointer, or GuidCount > 0 with no registration array.
ULONG RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid, ULONG GuidCount,
                          PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR MofImagePath, LPCWSTR MofResourceName,
                          PTRACEHANDLE RegistrationHandle);
#define RegisterTraceGuids RegisterTraceGuidsW
// After it returns the provider's callback is not called again. ERROR_INVALID_PARAMETER for an
// unknown handle.
ULONG UnregisterTraceGuids(TRACEHANDLE RegistrationHandle);

// Inside the control callback: the session's logger handle from the callback's buffer;
// INVALID_HANDLE_VALUE (last error ERROR_INVALID_PARAMETER) for a null buffer.
TRACEHANDLE GetTraceLoggerHandle(PVOID Buffer);
// Level and enable flags carried by a logger handle; 0 with last error ERROR_INVALID_HANDLE when
// the handle names no open session.
UCHAR GetTraceEnableLevel(TRACEHANDLE SessionHandle);
ULONG GetTraceEnableFlags(TRACEHANDLE SessionHandle);

// Sends message MessageNumber under MessageGuid to the session of LoggerHandle. The variable
// arguments are pairs (const void* data, SIZE_T length) ended by a null data pointer (pass NULL, 0);
// lengths must be SIZE_T values. Returns ERROR_SUCCESS; ERROR_INVALID_HANDLE when no open session
// has that handle; ERROR_INVALID_PARAMETER for a null GUID with TRACE_MESSAGE_GUID, or arguments
// of more than TRACE_MESSAGE_MAXIMUM_SIZE bytes in all (nothing is recorded then).
ULONG TraceMessage(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, USHORT MessageNumber, ...);
ULONG TraceMessageVa(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, USHORT MessageNumber,
                     va_list MessageArgList);
