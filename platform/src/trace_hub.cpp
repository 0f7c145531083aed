// The trace hub: provider registrations, sessions and their enables, TraceMessage, and the sinks.
//
// A logger handle is laid out as the platform's enable context: logger id in bits 0-15, level in
// bits 16-23, enable flags in bits 32-63. So a handle carries what GetTraceEnableLevel and
// GetTraceEnableFlags read, and the logger id names the session its messages go to.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "errhandlingapi.h"
#include "plat/clock.h"
#include "plat/trace.h"
#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "utf8.h"

namespace plat {
namespace {

constexpr TRACEHANDLE MakeLoggerHandle(USHORT loggerId, UCHAR level, ULONG flags) {
    return TRACEHANDLE(loggerId) | (TRACEHANDLE(level) << 16) | (TRACEHANDLE(flags) << 32);
}
constexpr USHORT LoggerIdOf(TRACEHANDLE h) { return USHORT(h & 0xFFFF); }
constexpr UCHAR LevelOf(TRACEHANDLE h) { return UCHAR((h >> 16) & 0xFF); }
constexpr ULONG FlagsOf(TRACEHANDLE h) { return ULONG(h >> 32); }

LONGLONG SystemTime100ns() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return LONGLONG((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Runs control jobs one at a time on one thread. A job started from the control thread itself (a
// callback that unregisters its provider) runs at once.
class ControlThread {
public:
    void Run(const std::function<void()>& fn) {
        if (t_onControlThread) {
            fn();
            return;
        }
        Job job{fn, false, nullptr};
        std::unique_lock lock(m_mutex);
        // A forked child has no control thread yet, whatever its parent had.
        if (m_pid != ::getpid()) {
            m_pid = ::getpid();
            m_queue.clear();
            std::thread(&ControlThread::Loop, this).detach();
        }
        m_queue.push_back(&job);
        m_wake.notify_all();
        m_wake.wait(lock, [&] { return job.done; });
        if (job.error) std::rethrow_exception(job.error);
    }

private:
    struct Job {
        const std::function<void()>& fn;
        bool done = false;
        std::exception_ptr error;
    };

    void Loop() {
        t_onControlThread = true;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_queue.empty(); });
            Job* job = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            try {
                job->fn();
            } catch (...) {
                job->error = std::current_exception();
            }
            lock.lock();
            job->done = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job*> m_queue;
    pid_t m_pid = 0;
    static thread_local bool t_onControlThread;
};

thread_local bool ControlThread::t_onControlThread = false;

struct SessionState {
    explicit SessionState(USHORT id) : loggerId(id) {}
    const USHORT loggerId;
    std::atomic<ULONG> sequence{0};
    std::mutex sinkMutex;
    std::vector<std::shared_ptr<TraceSink>> sinks;
};

struct Provider {
    TRACEHANDLE registration;
    GUID control;
    WMIDPREQUEST callback;
    PVOID context;
};

struct EnableEntry {
    GUID control;
    TRACEHANDLE logger;  // carries the session's logger id, level and flags
};

// Mutations happen only on the control thread; readers on any thread take m_mutex shared.
class Hub {
public:
    static Hub& Get() {
        // Never destroyed: providers and sessions may outlive static destruction order.
        static Hub* hub = new Hub;
        return *hub;
    }

    void Control(const std::function<void()>& fn) { m_control.Run(fn); }

    std::shared_ptr<SessionState> FindSession(USHORT id) {
        std::shared_lock lock(m_mutex);
        auto it = m_sessions.find(id);
        return it == m_sessions.end() ? nullptr : it->second;
    }

    // Control thread only.
    USHORT OpenSession() {
        std::unique_lock lock(m_mutex);
        if (m_sessions.size() >= 0xFFFF) throw std::length_error("every trace logger id is in use");
        do {
            m_nextLoggerId = USHORT(m_nextLoggerId % 0xFFFF + 1);  // 1..65535, 0 is never a logger
        } while (m_sessions.count(m_nextLoggerId));
        m_sessions.emplace(m_nextLoggerId, std::make_shared<SessionState>(m_nextLoggerId));
        return m_nextLoggerId;
    }

    void CloseSession(USHORT id) {
        std::vector<GUID> owned;
        {
            std::shared_lock lock(m_mutex);
            for (const EnableEntry& e : m_enables)
                if (LoggerIdOf(e.logger) == id) owned.push_back(e.control);
        }
        for (const GUID& g : owned) Disable(id, g);
        std::unique_lock lock(m_mutex);
        m_sessions.erase(id);
    }

    ULONG Enable(USHORT id, const GUID& control, ULONG flags, UCHAR level) {
        const TRACEHANDLE logger = MakeLoggerHandle(id, level, flags);
        {
            std::unique_lock lock(m_mutex);
            auto it = std::find_if(m_enables.begin(), m_enables.end(), [&](const EnableEntry& e) { return e.control == control; });
            if (it != m_enables.end())
                it->logger = logger;
            else
                m_enables.push_back({control, logger});
        }
        return Notify(control, WMI_ENABLE_EVENTS, logger);
    }

    ULONG Disable(USHORT id, const GUID& control) {
        TRACEHANDLE logger = 0;
        {
            std::unique_lock lock(m_mutex);
            auto it = std::find_if(m_enables.begin(), m_enables.end(), [&](const EnableEntry& e) {
                return e.control == control && LoggerIdOf(e.logger) == id;
            });
            if (it == m_enables.end()) return ERROR_SUCCESS;
            logger = it->logger;
            m_enables.erase(it);
        }
        return Notify(control, WMI_DISABLE_EVENTS, logger);
    }

    TRACEHANDLE Register(WMIDPREQUEST callback, PVOID context, const GUID& control) {
        Provider p{++m_lastRegistration, control, callback, context};
        TRACEHANDLE logger = 0;
        {
            std::unique_lock lock(m_mutex);
            m_providers.push_back(p);
            for (const EnableEntry& e : m_enables)
                if (e.control == control) logger = e.logger;
        }
        if (logger) Call(p, WMI_ENABLE_EVENTS, logger);
        return p.registration;
    }

    bool Unregister(TRACEHANDLE registration) {
        std::unique_lock lock(m_mutex);
        auto it = std::find_if(m_providers.begin(), m_providers.end(),
                               [&](const Provider& p) { return p.registration == registration; });
        if (it == m_providers.end()) return false;
        m_providers.erase(it);
        return true;
    }

    size_t ProviderCount(const GUID& control) {
        std::shared_lock lock(m_mutex);
        return size_t(std::count_if(m_providers.begin(), m_providers.end(),
                                    [&](const Provider& p) { return p.control == control; }));
    }

private:
    // Calls every provider of the GUID; the first nonzero result is returned.
    ULONG Notify(const GUID& control, WMIDPREQUESTCODE code, TRACEHANDLE logger) {
        std::vector<Provider> targets;
        {
            std::shared_lock lock(m_mutex);
            for (const Provider& p : m_providers)
                if (p.control == control) targets.push_back(p);
        }
        ULONG result = ERROR_SUCCESS;
        for (const Provider& p : targets) {
            const ULONG r = Call(p, code, logger);
            if (result == ERROR_SUCCESS) result = r;
        }
        return result;
    }

    static ULONG Call(const Provider& p, WMIDPREQUESTCODE code, TRACEHANDLE logger) {
        WNODE_HEADER node{};
        node.BufferSize = sizeof(node);
        node.HistoricalContext = logger;
        node.TimeStamp.QuadPart = SystemTime100ns();
        node.Guid = p.control;
        node.Flags = WNODE_FLAG_TRACED_GUID;
        ULONG size = sizeof(node);
        return p.callback(code, p.context, &size, &node);
    }

    ControlThread m_control;
    std::shared_mutex m_mutex;
    std::unordered_map<USHORT, std::shared_ptr<SessionState>> m_sessions;
    std::vector<Provider> m_providers;
    std::vector<EnableEntry> m_enables;
    USHORT m_nextLoggerId = 0;
    TRACEHANDLE m_lastRegistration = 0x7A00;  // control thread only
};

void AppendHex(std::string& out, std::span<const BYTE> bytes, size_t limit) {
    static const char kDigits[] = "0123456789ABCDEF";
    const size_t n = std::min(bytes.size(), limit);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    if (bytes.size() > limit) out += "...";
}

void AppendUtf8(std::string& out, const std::wstring& text) {
    for (wchar_t wc : text) {
        auto c = uint32_t(wc);
        if (!plat::text::IsScalarValue(c)) c = 0xFFFD;
        plat::text::AppendUtf8(out, c);
    }
}

void TrimLineEnds(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

}  // namespace

// --- records ---

std::span<const BYTE> TraceRecord::Arg(size_t i) const {
    if (i >= ends.size()) return {};
    const size_t begin = i ? ends[i - 1] : 0;
    return std::span<const BYTE>(data).subspan(begin, ends[i] - begin);
}

std::optional<std::string> TraceRecord::ArgString(size_t i) const {
    const auto a = Arg(i);
    if (i >= ends.size() || a.empty() || a.back() != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(a.data()), a.size() - 1);
}

std::optional<std::wstring> TraceRecord::ArgWide(size_t i) const {
    const auto a = Arg(i);
    if (i >= ends.size() || a.empty() || a.size() % sizeof(wchar_t) != 0) return std::nullopt;
    std::wstring s(a.size() / sizeof(wchar_t), L'\0');
    std::memcpy(s.data(), a.data(), a.size());
    if (s.back() != L'\0') return std::nullopt;
    s.pop_back();
    return s;
}

std::optional<uint32_t> TraceRecord::ArgU32(size_t i) const {
    const auto a = Arg(i);
    if (i >= ends.size() || a.size() != sizeof(uint32_t)) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, a.data(), sizeof v);
    return v;
}

std::optional<uint64_t> TraceRecord::ArgU64(size_t i) const {
    const auto a = Arg(i);
    if (i >= ends.size() || a.size() != sizeof(uint64_t)) return std::nullopt;
    uint64_t v;
    std::memcpy(&v, a.data(), sizeof v);
    return v;
}

// --- capture sink ---

void TraceCaptureSink::OnRecord(const TraceRecord& record) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

std::vector<TraceRecord> TraceCaptureSink::Records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<TraceRecord> TraceCaptureSink::Records(const GUID& messageGuid, USHORT number) const {
    std::lock_guard lock(m_mutex);
    std::vector<TraceRecord> out;
    for (const TraceRecord& r : m_records)
        if (r.messageGuid == messageGuid && r.messageNumber == number) out.push_back(r);
    return out;
}

std::vector<std::string> TraceCaptureSink::Strings(const GUID& messageGuid, USHORT number, size_t arg) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const TraceRecord& r : m_records)
        if (r.messageGuid == messageGuid && r.messageNumber == number)
            if (auto s = r.ArgString(arg)) out.push_back(std::move(*s));
    return out;
}

std::vector<TraceRecord> TraceCaptureSink::Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_records, {});
}

size_t TraceCaptureSink::Count() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

void TraceCaptureSink::Clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

// --- text sink ---

void TraceTextSink::AddFormat(const GUID& messageGuid, USHORT number, Layout layout, std::string tag) {
    std::lock_guard lock(m_mutex);
    m_formats[{messageGuid, number}] = Format{layout, std::move(tag)};
}

std::string TraceTextSink::FormatLine(const TraceRecord& r) const {
    char head[64];
    {
        // The record's system time shown as local time of day.
        constexpr LONGLONG kEpochDelta100ns = 116444736000000000ll;
        const int64_t wallNs = (r.timeStamp - kEpochDelta100ns) * 100;
        const int64_t localNs = wallNs + int64_t(CurrentClock().LocalOffsetSeconds(wallNs)) * 1000000000ll;
        int64_t secs = localNs / 1000000000ll;
        int64_t ms = (localNs % 1000000000ll) / 1000000ll;
        if (ms < 0) { ms += 1000; --secs; }
        const time_t t = time_t(secs);
        tm local{};
        gmtime_r(&t, &local);
        snprintf(head, sizeof head, "[%06u][%02d:%02d:%02d.%03d] ", r.sequence, local.tm_hour, local.tm_min,
                 local.tm_sec, int(ms));
    }
    std::string line = head;

    std::optional<Format> format;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_formats.find({r.messageGuid, r.messageNumber});
        if (it != m_formats.end()) format = it->second;
    }
    if (format) {
        char buf[96];
        switch (format->layout) {
        case Layout::Text:
            if (auto s = r.ArgString(0); s && r.ArgCount() == 1) {
                TrimLineEnds(*s);
                return line + format->tag + *s;
            }
            break;
        case Layout::WideText:
            if (auto s = r.ArgWide(0); s && r.ArgCount() == 1) {
                line += format->tag;
                AppendUtf8(line, *s);
                TrimLineEnds(line);
                return line;
            }
            break;
        case Layout::FunctionEntry:
        case Layout::FunctionExit: {
            const bool exit = format->layout == Layout::FunctionExit;
            auto tid = r.ArgU32(0), mn = r.ArgU32(1), sec = r.ArgU32(2), ms = r.ArgU32(3);
            auto name = r.ArgString(4);
            auto elapsed = exit ? r.ArgU32(5) : std::optional<uint32_t>(0u);
            if (tid && mn && sec && ms && name && elapsed && r.ArgCount() == (exit ? 6u : 5u)) {
                line += format->tag;
                line += exit ? "<-- " : "--> ";
                line += *name;
                if (exit) {
                    snprintf(buf, sizeof buf, " %u ms", *elapsed);
                    line += buf;
                }
                snprintf(buf, sizeof buf, " (thread %u, %02u:%02u.%03u)", *tid, *mn, *sec, *ms);
                return line + buf;
            }
            break;
        }
        }
    }
    // Unknown message or arguments that do not fit its format: show them raw.
    char id[80];
    const GUID& g = r.messageGuid;
    snprintf(id, sizeof id, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} #%u", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7],
             r.messageNumber);
    line += id;
    for (size_t i = 0; i < r.ArgCount(); ++i) {
        line += ' ';
        AppendHex(line, r.Arg(i), 64);
    }
    return line;
}

void TraceTextSink::OnRecord(const TraceRecord& record) {
    std::string line = FormatLine(record);
    line += '\n';
    std::lock_guard lock(m_mutex);
    fputs(line.c_str(), m_out);
    fflush(m_out);
}

// --- sessions ---

TraceSession::TraceSession() {
    USHORT id = 0;
    Hub::Get().Control([&] { id = Hub::Get().OpenSession(); });
    m_loggerId = id;
}

TraceSession::~TraceSession() {
    Hub::Get().Control([&] { Hub::Get().CloseSession(m_loggerId); });
}

ULONG TraceSession::EnableProvider(const GUID& controlGuid, ULONG enableFlags, UCHAR level) {
    ULONG result = ERROR_SUCCESS;
    Hub::Get().Control([&] { result = Hub::Get().Enable(m_loggerId, controlGuid, enableFlags, level); });
    return result;
}

ULONG TraceSession::DisableProvider(const GUID& controlGuid) {
    ULONG result = ERROR_SUCCESS;
    Hub::Get().Control([&] { result = Hub::Get().Disable(m_loggerId, controlGuid); });
    return result;
}

void TraceSession::AttachSink(std::shared_ptr<TraceSink> sink) {
    if (!sink) return;
    if (auto s = Hub::Get().FindSession(m_loggerId)) {
        std::lock_guard lock(s->sinkMutex);
        s->sinks.push_back(std::move(sink));
    }
}

void TraceSession::DetachSink(const std::shared_ptr<TraceSink>& sink) {
    if (auto s = Hub::Get().FindSession(m_loggerId)) {
        std::lock_guard lock(s->sinkMutex);
        s->sinks.erase(std::remove(s->sinks.begin(), s->sinks.end(), sink), s->sinks.end());
    }
}

size_t TraceProviderCount(const GUID& controlGuid) { return Hub::Get().ProviderCount(controlGuid); }

}  // namespace plat

// --- the platform calls ---

ULONG RegisterTraceGuidsW(WMIDPREQUEST RequestAddress, PVOID RequestContext, LPCGUID ControlGuid, ULONG GuidCount,
                          PTRACE_GUID_REGISTRATION TraceGuidReg, LPCWSTR, LPCWSTR, PTRACEHANDLE RegistrationHandle) {
    if (!RequestAddress || !ControlGuid || !RegistrationHandle || (GuidCount > 0 && !TraceGuidReg))
        return ERROR_INVALID_PARAMETER;
    for (ULONG i = 0; i < GuidCount; ++i)
        if (!TraceGuidReg[i].Guid) return ERROR_INVALID_PARAMETER;
    plat::Hub& hub = plat::Hub::Get();
    hub.Control([&] {
        // The handle is written before a pending enable reaches the callback.
        const GUID control = *ControlGuid;
        *RegistrationHandle = 0;
        for (ULONG i = 0; i < GuidCount; ++i) TraceGuidReg[i].RegHandle = nullptr;
        const TRACEHANDLE h = hub.Register(RequestAddress, RequestContext, control);
        *RegistrationHandle = h;
        for (ULONG i = 0; i < GuidCount; ++i) TraceGuidReg[i].RegHandle = reinterpret_cast<HANDLE>(uintptr_t(h));
    });
    return ERROR_SUCCESS;
}

ULONG UnregisterTraceGuids(TRACEHANDLE RegistrationHandle) {
    bool found = false;
    plat::Hub::Get().Control([&] { found = plat::Hub::Get().Unregister(RegistrationHandle); });
    return found ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

TRACEHANDLE GetTraceLoggerHandle(PVOID Buffer) {
    if (!Buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TRACEHANDLE(uintptr_t(INVALID_HANDLE_VALUE));
    }
    return static_cast<const WNODE_HEADER*>(Buffer)->HistoricalContext;
}

UCHAR GetTraceEnableLevel(TRACEHANDLE SessionHandle) {
    if (!plat::Hub::Get().FindSession(plat::LoggerIdOf(SessionHandle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return plat::LevelOf(SessionHandle);
}

ULONG GetTraceEnableFlags(TRACEHANDLE SessionHandle) {
    if (!plat::Hub::Get().FindSession(plat::LoggerIdOf(SessionHandle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return plat::FlagsOf(SessionHandle);
}

ULONG TraceMessageVa(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, USHORT MessageNumber,
                     va_list MessageArgList) {
    const USHORT id = plat::LoggerIdOf(LoggerHandle);
    std::shared_ptr<plat::SessionState> session = id ? plat::Hub::Get().FindSession(id) : nullptr;
    if (!session) return ERROR_INVALID_HANDLE;
    if ((MessageFlags & TRACE_MESSAGE_GUID) && !MessageGuid) return ERROR_INVALID_PARAMETER;

    plat::TraceRecord r;
    size_t total = 0;
    for (;;) {
        const void* p = va_arg(MessageArgList, const void*);
        if (!p) break;
        const SIZE_T n = va_arg(MessageArgList, SIZE_T);
        if (n > TRACE_MESSAGE_MAXIMUM_SIZE - total) return ERROR_INVALID_PARAMETER;
        total += n;
        r.data.insert(r.data.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
        r.ends.push_back(r.data.size());
    }

    std::vector<std::shared_ptr<plat::TraceSink>> sinks;
    {
        std::lock_guard lock(session->sinkMutex);
        sinks = session->sinks;
    }
    r.loggerId = id;
    r.messageFlags = MessageFlags;
    r.messageNumber = MessageNumber;
    if (MessageFlags & TRACE_MESSAGE_GUID) r.messageGuid = *MessageGuid;
    if (MessageFlags & TRACE_MESSAGE_SEQUENCE) r.sequence = session->sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    if (MessageFlags & TRACE_MESSAGE_TIMESTAMP) r.timeStamp = plat::SystemTime100ns();
    if (MessageFlags & TRACE_MESSAGE_SYSTEMINFO) {
        r.processId = GetCurrentProcessId();
        r.threadId = GetCurrentThreadId();
    }
    for (const auto& s : sinks) s->OnRecord(r);
    return ERROR_SUCCESS;
}

ULONG TraceMessage(TRACEHANDLE LoggerHandle, ULONG MessageFlags, LPCGUID MessageGuid, USHORT MessageNumber, ...) {
    va_list args;
    va_start(args, MessageNumber);
    const ULONG r = TraceMessageVa(LoggerHandle, MessageFlags, MessageGuid, MessageNumber, args);
    va_end(args);
    return r;
}
