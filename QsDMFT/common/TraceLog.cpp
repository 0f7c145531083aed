#include "common/TraceLog.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

TraceProviderState g_TraceProvider;

namespace {

constexpr size_t kNarrowBufferBytes = 1024;  // text is cut to 1023 bytes
constexpr size_t kWideBufferChars = 256;
constexpr size_t kWideTextMax = 254;         // wide text is cut to 254 characters
constexpr size_t kWideRetryMaxChars = 64 * 1024;

void SendNarrow(USHORT number, const char* text) {
    const tracelog_detail::TraceArg arg = tracelog_detail::MakeTraceArg(text);
    tracelog_detail::Send(QsTraceLogMessageGuid, number, &arg, 1);
}

__attribute__((format(printf, 2, 0))) void FormatNarrow(char (&buffer)[kNarrowBufferBytes], const char* format,
                                                        va_list args) {
    // vsnprintf keeps the first 1023 bytes of a longer text and terminates it.
    if (!format || vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
}

// The function's qualified name out of a compiler signature such as
// "virtual HRESULT COutPin::Start(DWORD)"; a plain name is copied as it is.
void QualifiedName(const char* function, char* out, size_t outSize) {
    if (!function) function = "NULL";
    const char* open = strchr(function, '(');
    // "operator()" carries its own parentheses before the parameter list.
    if (open && open - function >= 8 && strncmp(open - 8, "operator", 8) == 0 && open[1] == ')')
        open = strchr(open + 2, '(');
    const char* end = open ? open : function + strlen(function);
    const char* begin = end;
    int depth = 0;
    while (begin > function) {
        const char c = begin[-1];
        if (c == '>') ++depth;
        else if (c == '<') --depth;
        else if (c == ' ' && depth <= 0) break;
        --begin;
    }
    while (begin < end && (*begin == '*' || *begin == '&')) ++begin;
    snprintf(out, outSize, "%.*s", int(end - begin), begin);
}

__attribute__((format(printf, 4, 0))) void FormatFunctionLine(char (&buffer)[kNarrowBufferBytes],
                                                              const char* function, int line, const char* format,
                                                              va_list args) {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    char name[256];
    QualifiedName(function, name, sizeof name);
    int used = snprintf(buffer, sizeof buffer, "[%05d][%02d:%02d:%03d][%s@%d] ", int(GetCurrentThreadId()),
                        st.wMinute, st.wSecond, st.wMilliseconds, name, line);
    if (used < 0) used = 0;
    if (size_t(used) >= sizeof buffer - 1) return;  // the prefix alone fills the text
    if (!format || vsnprintf(buffer + used, sizeof buffer - size_t(used), format, args) < 0) buffer[used] = '\0';
}

}  // namespace

namespace tracelog_detail {
void Send(const GUID& messageGuid, USHORT number, const TraceArg* args, size_t count) {
    const TRACEHANDLE logger = g_TraceProvider.loggerHandle.load(std::memory_order_relaxed);
    if (!logger) return;
    // TraceMessage takes its arguments as (pointer, length) pairs ended by a null pointer. The
    // module's records carry at most eight arguments.
    const void* p[8] = {};
    SIZE_T n[8] = {};
    const size_t c = count < 8 ? count : 8;
    for (size_t i = 0; i < c; ++i) {
        p[i] = args[i].data;
        n[i] = args[i].size;
    }
    // Unused slots hold null pointers, so the list ends right after the last argument.
    TraceMessage(logger, QS_TRACE_MESSAGE_FLAGS, &messageGuid, number, p[0], n[0], p[1], n[1], p[2], n[2], p[3], n[3],
                 p[4], n[4], p[5], n[5], p[6], n[6], p[7], n[7], nullptr, SIZE_T(0));
}
}  // namespace tracelog_detail

// --- provider ---

ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer) {
    auto* state = static_cast<TraceProviderState*>(context);
    if (bufferSize) *bufferSize = 0;
    switch (requestCode) {
    case WMI_ENABLE_EVENTS: {
        if (!state || !buffer) return ERROR_INVALID_PARAMETER;
        const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        state->level.store(GetTraceEnableLevel(logger), std::memory_order_relaxed);
        state->enableFlags.store(GetTraceEnableFlags(logger), std::memory_order_relaxed);
        state->loggerHandle.store(logger, std::memory_order_relaxed);
        return ERROR_SUCCESS;
    }
    case WMI_DISABLE_EVENTS:
        if (!state) return ERROR_INVALID_PARAMETER;
        state->loggerHandle.store(0, std::memory_order_relaxed);
        state->level.store(0, std::memory_order_relaxed);
        state->enableFlags.store(0, std::memory_order_relaxed);
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

void RegisterTraceProvider() {
    if (g_TraceProvider.registrationHandle.load(std::memory_order_relaxed)) return;
    TRACE_GUID_REGISTRATION reg{&QsTraceControlGuid, nullptr};
    TRACEHANDLE handle = 0;
    if (RegisterTraceGuidsW(TraceControlCallback, &g_TraceProvider, &QsTraceControlGuid, 1, &reg, nullptr, nullptr,
                            &handle) == ERROR_SUCCESS)
        g_TraceProvider.registrationHandle.store(handle, std::memory_order_relaxed);
}

void UnregisterTraceProvider() {
    const TRACEHANDLE handle = g_TraceProvider.registrationHandle.load(std::memory_order_relaxed);
    if (handle) UnregisterTraceGuids(handle);
    g_TraceProvider.registrationHandle.store(0, std::memory_order_relaxed);
    g_TraceProvider.loggerHandle.store(0, std::memory_order_relaxed);
    g_TraceProvider.level.store(0, std::memory_order_relaxed);
    g_TraceProvider.enableFlags.store(0, std::memory_order_relaxed);
}

// --- text front-ends ---

void LogInfo(const char* format, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO, TRACE_LEVEL_INFORMATION)) return;
    char buffer[kNarrowBufferBytes] = {};
    va_list args;
    va_start(args, format);
    FormatNarrow(buffer, format, args);
    va_end(args);
    SendNarrow(TRACE_MSG_INFO, buffer);
}

void LogError(const char* format, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_ERROR, TRACE_LEVEL_ERROR)) return;
    char buffer[kNarrowBufferBytes] = {};
    va_list args;
    va_start(args, format);
    FormatNarrow(buffer, format, args);
    va_end(args);
    SendNarrow(TRACE_MSG_ERROR, buffer);
}

void LogInfoWide(const wchar_t* format, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO, TRACE_LEVEL_INFORMATION)) return;
    wchar_t buffer[kWideBufferChars] = {};
    if (format) {
        va_list args;
        va_start(args, format);
        va_list retry;
        va_copy(retry, args);
        int n = vswprintf(buffer, kWideTextMax + 1, format, args);
        va_end(args);
        if (n < 0) {
            // The C library reports a text that does not fit as a failure and leaves the buffer
            // unspecified: format again into a larger buffer and keep the beginning. A format that
            // fails at every size sends the empty text.
            wmemset(buffer, L'\0', kWideBufferChars);
            for (size_t cap = 4 * kWideBufferChars; cap <= kWideRetryMaxChars && n < 0; cap *= 4) {
                std::unique_ptr<wchar_t[]> big(new (std::nothrow) wchar_t[cap]);
                if (!big) break;
                va_list again;
                va_copy(again, retry);
                n = vswprintf(big.get(), cap, format, again);
                va_end(again);
                if (n >= 0) wmemcpy(buffer, big.get(), size_t(n) < kWideTextMax ? size_t(n) : kWideTextMax);
            }
        }
        va_end(retry);
    }
    buffer[kWideTextMax] = L'\0';
    const tracelog_detail::TraceArg arg = tracelog_detail::MakeTraceArg(static_cast<const wchar_t*>(buffer));
    tracelog_detail::Send(QsTraceLogMessageGuid, TRACE_MSG_INFO_WIDE, &arg, 1);
}

void LogHexDump(const BYTE* data, int length) {
    if (length < 1 || !data || !IsTraceEnabled(TRACE_FLAG_INFO, TRACE_LEVEL_INFORMATION)) return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char line[16 * 3 + 1];
    size_t used = 0;
    for (int i = 0; i < length; ++i) {
        line[used++] = kDigits[data[i] >> 4];
        line[used++] = kDigits[data[i] & 0xF];
        line[used++] = ' ';
        if (used == 16 * 3) {
            line[used] = '\0';
            LogInfo("<DMFT> %s\n", line);
            used = 0;
        }
    }
    if (used) {
        line[used] = '\0';
        LogInfo("<DMFT> %s\n", line);
    }
}

void LogFunctionInfo(const char* function, int line, const char* format, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_INFO, TRACE_LEVEL_INFORMATION)) return;
    char buffer[kNarrowBufferBytes] = {};
    va_list args;
    va_start(args, format);
    FormatFunctionLine(buffer, function, line, format, args);
    va_end(args);
    SendNarrow(TRACE_MSG_INFO, buffer);
}

void LogFunctionError(const char* function, int line, const char* format, ...) {
    if (!IsTraceEnabled(TRACE_FLAG_ERROR, TRACE_LEVEL_ERROR)) return;
    char buffer[kNarrowBufferBytes] = {};
    va_list args;
    va_start(args, format);
    FormatFunctionLine(buffer, function, line, format, args);
    va_end(args);
    SendNarrow(TRACE_MSG_ERROR, buffer);
}

// --- scope objects ---

FunctionTraceScope::FunctionTraceScope(const char* functionName) noexcept
    : m_functionName(functionName), m_startMs(GetTickCount()) {
    if (!IsTraceEnabled(TRACE_FLAG_FUNCTION, TRACE_LEVEL_INFORMATION)) return;
    SYSTEMTIME st{};
    GetLocalTime(&st);
    SendTraceMessage(QsTraceLogMessageGuid, TRACE_MSG_FUNCTION_ENTRY, TRACE_FLAG_FUNCTION, TRACE_LEVEL_INFORMATION,
                     DWORD(GetCurrentThreadId()), DWORD(st.wMinute), DWORD(st.wSecond), DWORD(st.wMilliseconds),
                     m_functionName);
}

FunctionTraceScope::~FunctionTraceScope() {
    if (!IsTraceEnabled(TRACE_FLAG_FUNCTION, TRACE_LEVEL_INFORMATION)) return;
    SYSTEMTIME st{};
    GetLocalTime(&st);
    const DWORD elapsedMs = GetTickCount() - m_startMs;  // wraps correctly across the 32-bit tick
    SendTraceMessage(QsTraceLogMessageGuid, TRACE_MSG_FUNCTION_EXIT, TRACE_FLAG_FUNCTION, TRACE_LEVEL_INFORMATION,
                     DWORD(GetCurrentThreadId()), DWORD(st.wMinute), DWORD(st.wSecond), DWORD(st.wMilliseconds),
                     m_functionName, elapsedMs);
}

namespace {
// Nanoseconds of the monotonic performance counter.
ULONGLONG MonotonicNanoseconds() {
    LARGE_INTEGER count{}, frequency{};
    if (!QueryPerformanceCounter(&count) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        return ULONGLONG(GetTickCount64()) * 1000000ull;
    const auto c = ULONGLONG(count.QuadPart), f = ULONGLONG(frequency.QuadPart);
    return c / f * 1000000000ull + c % f * 1000000000ull / f;
}
}  // namespace

ElapsedTimer::ElapsedTimer(std::string name) : m_name(std::move(name)), m_startNs(MonotonicNanoseconds()) {}

void ElapsedTimer::SetResult(HRESULT hr) {
    m_hr = hr;
    m_hasResult = true;
}

ElapsedTimer::~ElapsedTimer() {
    const double ms = double(MonotonicNanoseconds() - m_startNs) / 1000000.0;
    if (m_hasResult)
        LogInfo("<Timer> %s elapsed %.2f ms; hr=0x%08X (%s).\n", m_name.c_str(), ms, unsigned(m_hr),
                m_hr >= 0 ? "SUCCEEDED" : "FAILED");
    else
        LogInfo("<Timer> %s elapsed %.2f ms.\n", m_name.c_str(), ms);
}

// --- event log ---

void SendZorviEvent(DWORD eventId) {
    HANDLE source = RegisterEventSourceW(nullptr, L"Zorvi Camera");
    if (!source) {
        LogError("2 failed to LogEvent. %d", int(GetLastError()));
        return;
    }
    if (!ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, eventId, nullptr, 0, 0, nullptr, nullptr))
        LogError("1 failed to LogEvent. %d", int(GetLastError()));
    DeregisterEventSource(source);
}
