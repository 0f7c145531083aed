// Trace logging: the module's text front-ends, scope records and name printers over the system
// trace provider, and the customer event-log events. Any thread may call these.
//
// Every message goes out through TraceMessage with the flags sequence, GUID, time stamp and
// system information (0x2B), and only when the provider is registered and a session has enabled
// the message's flag at the message's level or above. Arguments travel as their bytes: integers
// in their own width (the module's records use 32-bit values), a narrow string with its
// terminating zero, a null narrow string as "NULL" (5 bytes). A wide string travels in the
// platform's own wide form, wchar_t units (4 bytes here) with the terminating zero, so a null wide
// string is L"NULL" as 5 characters (20 bytes here; 10 where wchar_t is 2 bytes); the trace reader
// of this platform decodes wchar_t.
#pragma once
#include <windows.h>
#include <evntrace.h>

#include <array>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

// Control GUID of the module's provider, and the message GUID of messages 10 to 14 below.
DEFINE_GUID(QsTraceControlGuid, 0x27CA4CEF, 0x517B, 0x430B, 0x94, 0xA5, 0x6E, 0xB2, 0x10, 0xAB, 0x2D, 0x81);
DEFINE_GUID(QsTraceLogMessageGuid, 0x41899CB9, 0xD7FE, 0x3A46, 0xF0, 0x45, 0x1D, 0xF8, 0xDF, 0x62, 0x1D, 0x7F);

// Enable-flag bits of this file's messages; the components use 0x40 to 0x2000 for their own.
constexpr ULONG TRACE_FLAG_INFO = 0x1;        // LogInfo, LogInfoWide, entry-callback records
constexpr ULONG TRACE_FLAG_FUNCTION = 0x10;   // FunctionTraceScope
constexpr ULONG TRACE_FLAG_ERROR = 0x20;      // LogError

// Numbered records of the vendor layer's configuration (records 105 to 202 of the BIOS feature
// configuration, 208 of the customer configuration): flag 0x80, level 4 unless a record says
// otherwise; no argument, one or two u32 values, or one wide string.
DEFINE_GUID(QsTraceRecordGuid, 0x6A1D4C52, 0x38E0, 0x4B7F, 0x9C, 0x21, 0x5D, 0x83, 0xE4, 0x0B, 0x7A, 0x16);
constexpr ULONG TRACE_FLAG_CONFIG = 0x80;

// Message numbers under QsTraceLogMessageGuid.
constexpr USHORT TRACE_MSG_INFO = 10;            // narrow text
constexpr USHORT TRACE_MSG_ERROR = 11;           // narrow text
constexpr USHORT TRACE_MSG_INFO_WIDE = 12;       // wide text
constexpr USHORT TRACE_MSG_FUNCTION_ENTRY = 13;  // thread id, minute, second, millisecond, function name
constexpr USHORT TRACE_MSG_FUNCTION_EXIT = 14;   // the same, then elapsed milliseconds

constexpr ULONG QS_TRACE_MESSAGE_FLAGS =
    TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP | TRACE_MESSAGE_SYSTEMINFO;
static_assert(QS_TRACE_MESSAGE_FLAGS == 0x2B);

// The provider state, one per process. Written only by TraceControlCallback (on the tracing
// system's thread) and by registration; read without a lock by every sender.
struct TraceProviderState {
    std::atomic<TRACEHANDLE> registrationHandle{0};  // 0 while not registered
    std::atomic<TRACEHANDLE> loggerHandle{0};        // enabling session; 0 while disabled
    std::atomic<UCHAR> level{0};                     // 2 error, 4 information, 5 verbose
    std::atomic<ULONG> enableFlags{0};
};
extern TraceProviderState g_TraceProvider;

// Provider registration, called by the module entry callback at process attach and detach.
// A second registration while registered does nothing.
void RegisterTraceProvider();
void UnregisterTraceProvider();

// The provider's control callback; its context is a TraceProviderState. Enable (4) stores the
// session's logger handle, level and flags; disable (5) clears them; other codes return
// ERROR_INVALID_PARAMETER and change nothing. Sets *bufferSize to 0.
ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer);

// True when a message of that flag and minimum level would be sent now.
inline bool IsTraceEnabled(ULONG flag, UCHAR level) {
    const TraceProviderState& s = g_TraceProvider;
    return s.registrationHandle.load(std::memory_order_relaxed) != 0 &&
           s.loggerHandle.load(std::memory_order_relaxed) != 0 &&
           (s.enableFlags.load(std::memory_order_relaxed) & flag) != 0 &&
           s.level.load(std::memory_order_relaxed) >= level;
}

namespace tracelog_detail {
struct TraceArg {
    const void* data;
    SIZE_T size;
};
inline TraceArg MakeTraceArg(const char* s) { return s ? TraceArg{s, strlen(s) + 1} : TraceArg{"NULL", 5}; }
inline TraceArg MakeTraceArg(const wchar_t* s) {
    return s ? TraceArg{s, (wcslen(s) + 1) * sizeof(wchar_t)} : TraceArg{L"NULL", sizeof(L"NULL")};
}
inline TraceArg MakeTraceArg(const std::string& s) { return {s.c_str(), s.size() + 1}; }
template <class T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
TraceArg MakeTraceArg(const T& v) {
    return {&v, sizeof(T)};
}
void Send(const GUID& messageGuid, USHORT number, const TraceArg* args, size_t count);
}  // namespace tracelog_detail

// Sends message `number` under `messageGuid` with the arguments in order (at most eight), when
// `flag` is enabled at `level` or above. Each integer travels in the width of its type (pass DWORD
// for a u32 record field); strings as described at the top of this file. Errors of the tracing
// system are ignored.
template <class... Args>
void SendTraceMessage(const GUID& messageGuid, USHORT number, ULONG flag, UCHAR level, const Args&... args) {
    static_assert(sizeof...(Args) <= 8, "a trace record carries at most eight arguments");
    if (!IsTraceEnabled(flag, level)) return;
    const std::array<tracelog_detail::TraceArg, sizeof...(Args)> a{tracelog_detail::MakeTraceArg(args)...};
    tracelog_detail::Send(messageGuid, number, a.data(), a.size());
}

// Narrow information and error text (messages 10 and 11); no prefix or line end is added. The text
// is cut to 1023 bytes; an invalid format sends the empty text.
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Wide information text (message 12), cut to 254 characters; a format that fails sends the empty text.
void LogInfoWide(const wchar_t* format, ...);
// Hex lines of 16 bytes ("<DMFT> 00 01 ... \n") through LogInfo; nothing for length < 1.
void LogHexDump(const BYTE* data, int length);

// Function lines: "[%05d][%02d:%02d:%03d][%s@%d] " (thread id, local minute, second, millisecond,
// function, line) followed by the caller's text, through LogInfo / LogError. `function` is the
// qualified name ("COutPin::InitializeVPAfterEnabled") or a compiler signature
// (__PRETTY_FUNCTION__), from which the qualified name is taken.
void LogFunctionInfo(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogFunctionError(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define DMFT_LOG_FUNC(format, ...) LogFunctionInfo(__PRETTY_FUNCTION__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
#define DMFT_LOG_FUNC_ERROR(format, ...) \
    LogFunctionError(__PRETTY_FUNCTION__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// Failure lines with the source file and line of the caller.
#define DMFT_LOG_FAILED(hr) LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", __FILE__, __LINE__, unsigned(hr))
#define DMFT_LOG_NULLPTR(hr) LogError("<DMFT> %s %d: nullptr error hr = 0x%08X\n", __FILE__, __LINE__, unsigned(hr))
// The return-failure record of the result macros: source file, line, thread, result and message.
#define DMFT_RETURN_IF_FAILED(expr)                                                                   \
    do {                                                                                              \
        const HRESULT qsReturnHr = (expr);                                                            \
        if (FAILED(qsReturnHr)) {                                                                     \
            LogError("%s(%d) tid(%x) %08X %ls\n", __FILE__, __LINE__, unsigned(GetCurrentThreadId()), \
                     unsigned(qsReturnHr), L"");                                                      \
            return qsReturnHr;                                                                        \
        }                                                                                             \
    } while (0)

// Function entry and exit records (messages 13 and 14, flag 0x10, level 4). Stack object; the
// name is not copied (pass a string literal). Elapsed time is the monotonic millisecond tick.
class FunctionTraceScope {
public:
    explicit FunctionTraceScope(const char* functionName) noexcept;
    ~FunctionTraceScope();
    FunctionTraceScope(const FunctionTraceScope&) = delete;
    FunctionTraceScope& operator=(const FunctionTraceScope&) = delete;

private:
    const char* m_functionName;
    DWORD m_startMs;  // GetTickCount at construction
};

// Logs "<Timer> <name> elapsed <ms> ms." (with the result when one was recorded) through LogInfo
// when it ends. Stack object; measures the monotonic clock.
class ElapsedTimer {
public:
    explicit ElapsedTimer(std::string name);
    ~ElapsedTimer();
    ElapsedTimer(const ElapsedTimer&) = delete;
    ElapsedTimer& operator=(const ElapsedTimer&) = delete;
    void SetResult(HRESULT hr);

private:
    std::string m_name;
    ULONGLONG m_startNs;
    HRESULT m_hr = S_OK;
    bool m_hasResult = false;
};

// Customer events of the Zorvi family, reported under the event source "Zorvi Camera".
constexpr DWORD ZORVI_EVENT_CAMERA_START = 1001;
constexpr DWORD ZORVI_EVENT_CAMERA_STOP = 1003;
constexpr DWORD ZORVI_EVENT_HOTKEY_REMIND = 1006;
// Registers the source, reports one information event with that id and deregisters the source.
// Failures are logged ("2 failed to LogEvent. %d", "1 failed to LogEvent. %d") and ignored.
void SendZorviEvent(DWORD eventId);
