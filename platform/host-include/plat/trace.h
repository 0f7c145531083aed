// The in-process trace hub behind evntrace.h. Providers register by control GUID; a TraceSession
// (a test or the host) enables them by flags and level and receives their messages as records,
// which it hands to the sinks attached to it: a capture sink for tests, a text sink for the host.
//
// Control requests (enable, disable, registration, unregistration, session close) run one at a
// time on the hub's own control thread, as a system thread calls a provider's callback; the
// calling thread waits for them. Messages are delivered on the sending thread.
#pragma once
#include <evntrace.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// One message as a session receives it. Fields the message flags did not ask for are zero.
struct TraceRecord {
    USHORT loggerId = 0;
    ULONG messageFlags = 0;  // as passed to TraceMessage
    GUID messageGuid{};      // TRACE_MESSAGE_GUID
    USHORT messageNumber = 0;
    ULONG sequence = 0;       // TRACE_MESSAGE_SEQUENCE: 1, 2, ... within the session
    LONGLONG timeStamp = 0;   // TRACE_MESSAGE_TIMESTAMP: system time in 100-ns units since 1601
    DWORD processId = 0;      // TRACE_MESSAGE_SYSTEMINFO
    DWORD threadId = 0;       // TRACE_MESSAGE_SYSTEMINFO
    std::vector<BYTE> data;   // the argument bytes, back to back
    std::vector<size_t> ends; // end offset of each argument in data

    size_t ArgCount() const { return ends.size(); }
    std::span<const BYTE> Arg(size_t i) const;
    // Decoders; nullopt when the argument is missing or not of that form. A narrow string is its
    // bytes with a terminating zero; a wide string is wchar_t units with a terminating zero.
    std::optional<std::string> ArgString(size_t i) const;
    std::optional<std::wstring> ArgWide(size_t i) const;
    std::optional<uint32_t> ArgU32(size_t i) const;
    std::optional<uint64_t> ArgU64(size_t i) const;
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Called on the sending thread, by several threads at once.
    virtual void OnRecord(const TraceRecord& record) = 0;
};

// Keeps every record it receives. Thread-safe.
class TraceCaptureSink final : public TraceSink {
public:
    void OnRecord(const TraceRecord& record) override;
    std::vector<TraceRecord> Records() const;
    std::vector<TraceRecord> Records(const GUID& messageGuid, USHORT number) const;
    // Argument `arg` of every record with that GUID and number that carries a narrow string there.
    std::vector<std::string> Strings(const GUID& messageGuid, USHORT number, size_t arg = 0) const;
    std::vector<TraceRecord> Take();
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<TraceRecord> m_records;
};

// Prints one line per record: "[sequence][hh:mm:ss.mmm] " and the message laid out by the format
// registered for its GUID and number, or the GUID, number and argument bytes in hexadecimal.
// Thread-safe; lines are never interleaved.
class TraceTextSink final : public TraceSink {
public:
    enum class Layout {
        Text,           // one narrow string; line ends are trimmed
        WideText,       // one wide string, printed as UTF-8
        FunctionEntry,  // thread id, minute, second, millisecond (u32 each), function name
        FunctionExit,   // the same, then elapsed milliseconds (u32)
    };
    explicit TraceTextSink(FILE* out = stderr) : m_out(out) {}
    // The tag, when given, is printed before the message (for example "ERROR ").
    void AddFormat(const GUID& messageGuid, USHORT number, Layout layout, std::string tag = {});
    void OnRecord(const TraceRecord& record) override;
    // The line OnRecord prints, without its line end.
    std::string FormatLine(const TraceRecord& record) const;

private:
    struct Format {
        Layout layout;
        std::string tag;
    };
    FILE* m_out;
    mutable std::mutex m_mutex;
    std::map<std::pair<GUID, USHORT>, Format> m_formats;
};

// A trace session with its own logger. Any thread may use it; not copyable.
class TraceSession {
public:
    // Opens a logger; std::length_error when all 65535 logger ids are in use.
    TraceSession();
    // Disables every provider this session enabled (their callbacks run), then closes the logger:
    // later messages sent to its handle fail with ERROR_INVALID_HANDLE.
    ~TraceSession();
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    USHORT LoggerId() const { return m_loggerId; }
    // Enables every provider registered under the control GUID, and those that register later.
    // Each provider's callback gets WMI_ENABLE_EVENTS with this session's logger handle, which
    // carries the level and flags. A provider enabled by another session moves to this one (a
    // classic provider has one session at a time). Returns ERROR_SUCCESS or the first nonzero
    // callback result.
    ULONG EnableProvider(const GUID& controlGuid, ULONG enableFlags, UCHAR level);
    // Sends WMI_DISABLE_EVENTS to the providers of the GUID when this session has it enabled.
    ULONG DisableProvider(const GUID& controlGuid);

    // A record being delivered while a sink is detached may still reach it.
    void AttachSink(std::shared_ptr<TraceSink> sink);
    void DetachSink(const std::shared_ptr<TraceSink>& sink);

private:
    USHORT m_loggerId;
};

// Number of providers registered under the control GUID now.
size_t TraceProviderCount(const GUID& controlGuid);

}  // namespace plat
