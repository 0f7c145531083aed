// The trace hub (provider registration, sessions, TraceMessage, sinks) and the event log.
#include <gtest/gtest.h>
#include <windows.h>
#include <evntrace.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/eventlog.h"
#include "plat/trace.h"

namespace {

DEFINE_GUID(kControl, 0x0C1A55E5, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
DEFINE_GUID(kMessages, 0x0E55A6E5, 0x7777, 0x4888, 0x99, 0x99, 0xAA, 0xAA, 0xBB, 0xBB, 0xCC, 0xCC);

// A provider that keeps what its callback saw, as a real one keeps its enable state.
struct FakeProvider {
    // One callback invocation; sizeIn is the size passed in, read before the callback sets it to
    // zero.
    struct Call {
        WMIDPREQUESTCODE code;
        TRACEHANDLE logger;
        UCHAR level;
        ULONG flags;
        ULONG sizeIn;
        DWORD threadId;
    };
    // Guards calls, because the callback can run on a thread other than the test's.
    std::mutex mutex;
    std::vector<Call> calls;
    // Atomic so that a test can read it without the mutex. Zero means disabled.
    std::atomic<TRACEHANDLE> logger{0};
    TRACEHANDLE registration = 0;

    // The buffer yields only the logger handle; level and flags are then looked up from that
    // handle. It is static because the API takes a plain function pointer, so the object arrives
    // as the context argument.
    static ULONG WINAPI Callback(WMIDPREQUESTCODE code, PVOID ctx, ULONG* size, PVOID buffer) {
        auto* self = static_cast<FakeProvider*>(ctx);
        const TRACEHANDLE h = GetTraceLoggerHandle(buffer);
        std::lock_guard lock(self->mutex);
        self->calls.push_back({code, h, GetTraceEnableLevel(h), GetTraceEnableFlags(h), *size, GetCurrentThreadId()});
        self->logger = code == WMI_ENABLE_EVENTS ? h : 0;
        *size = 0;
        return ERROR_SUCCESS;
    }
    // Registers this object's address as the callback context. Nothing here unregisters it on
    // destruction, so a test must call UnregisterTraceGuids before the provider goes out of scope.
    ULONG Register() {
        TRACE_GUID_REGISTRATION reg{&kControl, nullptr};
        return RegisterTraceGuidsW(Callback, this, &kControl, 1, &reg, nullptr, nullptr, &registration);
    }
    // Returns a copy made under the lock, so the caller can inspect it while the callback adds
    // more.
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Follows one session from enabling to closing. The callback has finished by the time
// EnableProvider or DisableProvider returns, which is why the calls can be checked right away
// without waiting.
TEST(TraceHub, SessionEnablesFromItsControlThreadAndReceivesRecords) {
    plat::ManualClock clock;
    plat::ScopedClock use(clock);
    FakeProvider provider;
    ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
    ASSERT_NE(provider.registration, 0u);
    EXPECT_EQ(plat::TraceProviderCount(kControl), 1u);

    // Shared with the session and declared outside its scope, so the sink outlives the session.
    auto sink = std::make_shared<plat::TraceCaptureSink>();
    {
        plat::TraceSession session;
        session.AttachSink(sink);
        ASSERT_EQ(session.EnableProvider(kControl, 0x21, TRACE_LEVEL_INFORMATION), ERROR_SUCCESS);
        auto calls = provider.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].code, WMI_ENABLE_EVENTS);
        EXPECT_EQ(calls[0].level, TRACE_LEVEL_INFORMATION);
        EXPECT_EQ(calls[0].flags, 0x21u);
        EXPECT_EQ(calls[0].sizeIn, sizeof(WNODE_HEADER));
        // The callback runs on another thread, so a provider can't rely on the caller's
        // thread-local state or on locks the caller holds.
        EXPECT_NE(calls[0].threadId, GetCurrentThreadId());

        const char text[] = "hello";
        // Has no zero byte, so reading this argument as a string has to fail below.
        const DWORD value = 0xA1B2C3D4;
        const TRACEHANDLE h = provider.logger;
        // Arguments are pairs of pointer and length, ended by a null pointer. The last length is
        // written as SIZE_T(0) because a bare 0 would pass through the variable arguments as an
        // int, which may be narrower than the type read. The text goes in with its terminator, 6
        // bytes.
        ASSERT_EQ(TraceMessage(h, 0x2B, &kMessages, 10, text, sizeof text, &value, sizeof value, nullptr, SIZE_T(0)),
                  ERROR_SUCCESS);
        clock.AdvanceMs(5);
        ASSERT_EQ(TraceMessage(h, 0x2B, &kMessages, 11, nullptr, SIZE_T(0)), ERROR_SUCCESS);
        // Without TRACE_MESSAGE_SEQUENCE / GUID the record leaves those fields empty.
        ASSERT_EQ(TraceMessage(h, TRACE_MESSAGE_TIMESTAMP, &kMessages, 12, nullptr, SIZE_T(0)), ERROR_SUCCESS);

        const auto records = sink->Records();
        ASSERT_EQ(records.size(), 3u);
        const plat::TraceRecord& r = records[0];
        EXPECT_EQ(r.messageGuid, kMessages);
        EXPECT_EQ(r.messageNumber, 10);
        EXPECT_EQ(r.messageFlags, 0x2Bu);
        EXPECT_EQ(r.sequence, 1u);
        EXPECT_EQ(records[1].sequence, 2u);
        // Timestamps count 100-ns units, 10000 to the millisecond, so 5 ms makes 50000.
        EXPECT_EQ(records[1].timeStamp - r.timeStamp, 5 * 10000);
        // The clock has moved on by 5 ms since the first record, so that is taken off again. The
        // constant is the distance from 1601 to 1970 in 100-ns units, which turns Unix time into
        // system time.
        EXPECT_EQ(r.timeStamp, clock.WallNs() / 100 - 5 * 10000 + 116444736000000000ll);
        EXPECT_EQ(r.threadId, GetCurrentThreadId());
        EXPECT_EQ(r.processId, GetCurrentProcessId());
        ASSERT_EQ(r.ArgCount(), 2u);
        EXPECT_EQ(r.ArgString(0), "hello");
        EXPECT_EQ(r.ArgU32(1), 0xA1B2C3D4u);
        // The text is 6 bytes long and a 32-bit read needs 4, so the typed getter gives no value;
        // neither does an index past the last argument.
        EXPECT_EQ(r.ArgU32(0), std::nullopt);
        EXPECT_EQ(r.ArgString(1), std::nullopt);  // no terminating zero
        EXPECT_EQ(r.ArgString(2), std::nullopt);
        EXPECT_EQ(records[1].ArgCount(), 0u);
        // Real sequence numbers start at 1, so 0 marks a record sent without one.
        EXPECT_EQ(records[2].sequence, 0u);
        EXPECT_EQ(records[2].messageGuid, GUID_NULL);

        ASSERT_EQ(session.DisableProvider(kControl), ERROR_SUCCESS);
        calls = provider.Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].code, WMI_DISABLE_EVENTS);
        EXPECT_EQ(provider.logger, 0u);

        // A session that closes disables what it still has enabled.
        ASSERT_EQ(session.EnableProvider(kControl, 0x1, TRACE_LEVEL_VERBOSE), ERROR_SUCCESS);
    }
    const auto calls = provider.Calls();
    // Enable, disable, enable, and the disable that came from closing the session. calls[2]
    // therefore holds the last handle the session gave out.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].code, WMI_DISABLE_EVENTS);
    // The closed session's handle is no longer valid.
    const char x[] = "x";
    EXPECT_EQ(TraceMessage(calls[2].logger, 0x2B, &kMessages, 10, x, sizeof x, nullptr, SIZE_T(0)),
              ERROR_INVALID_HANDLE);
    // Level 0 is also what a failed lookup returns, so the last error has to be checked too.
    EXPECT_EQ(GetTraceEnableLevel(calls[2].logger), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    EXPECT_EQ(UnregisterTraceGuids(provider.registration), ERROR_SUCCESS);
    // A registration can be released once; the second attempt finds nothing to remove.
    EXPECT_EQ(UnregisterTraceGuids(provider.registration), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(plat::TraceProviderCount(kControl), 0u);
}

// The enable request is kept by the session, not by a provider. It reaches a provider that
// registers later, and does so before RegisterTraceGuidsW returns.
TEST(TraceHub, ProviderRegisteringIntoAnEnabledSessionIsEnabledAtOnce) {
    plat::TraceSession session;
    ASSERT_EQ(session.EnableProvider(kControl, 0x10, TRACE_LEVEL_ERROR), ERROR_SUCCESS);  // nobody registered yet
    FakeProvider provider;
    ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
    auto calls = provider.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].flags, 0x10u);
    EXPECT_EQ(calls[0].level, TRACE_LEVEL_ERROR);
    ASSERT_EQ(UnregisterTraceGuids(provider.registration), ERROR_SUCCESS);
    // After unregistration the callback is not called again.
    ASSERT_EQ(session.DisableProvider(kControl), ERROR_SUCCESS);
    // Still the single enable call: unregistering made no disable callback of its own either.
    EXPECT_EQ(provider.Calls().size(), 1u);
}

TEST(TraceHub, RejectsBadCallsAndDetachedSinksReceiveNothing) {
    TRACEHANDLE h = 0;
    TRACE_GUID_REGISTRATION reg{&kControl, nullptr};
    // The callback, the control GUID and the registration array are each left out in turn.
    EXPECT_EQ(RegisterTraceGuidsW(nullptr, nullptr, &kControl, 1, &reg, nullptr, nullptr, &h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterTraceGuidsW(FakeProvider::Callback, nullptr, nullptr, 1, &reg, nullptr, nullptr, &h),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterTraceGuidsW(FakeProvider::Callback, nullptr, &kControl, 1, nullptr, nullptr, nullptr, &h),
              ERROR_INVALID_PARAMETER);
    // No buffer gives the invalid-handle value, not 0.
    EXPECT_EQ(GetTraceLoggerHandle(nullptr), TRACEHANDLE(uintptr_t(INVALID_HANDLE_VALUE)));
    EXPECT_EQ(TraceMessage(0, 0x2B, &kMessages, 10, nullptr, SIZE_T(0)), ERROR_INVALID_HANDLE);

    FakeProvider provider;
    ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
    plat::TraceSession session;
    auto sink = std::make_shared<plat::TraceCaptureSink>();
    session.AttachSink(sink);
    ASSERT_EQ(session.EnableProvider(kControl, 0x1, TRACE_LEVEL_INFORMATION), ERROR_SUCCESS);
    const TRACEHANDLE logger = provider.logger;
    // The flag asks for a message GUID but none is passed.
    EXPECT_EQ(TraceMessage(logger, TRACE_MESSAGE_GUID, nullptr, 10, nullptr, SIZE_T(0)), ERROR_INVALID_PARAMETER);
    // Each half fits the limit by itself but the two together exceed it, so the check has to be on
    // the sum of the arguments.
    std::vector<BYTE> big(TRACE_MESSAGE_MAXIMUM_SIZE / 2 + 1);
    EXPECT_EQ(TraceMessage(logger, 0x2B, &kMessages, 10, big.data(), big.size(), big.data(), big.size(), nullptr,
                           SIZE_T(0)),
              ERROR_INVALID_PARAMETER);
    // Refused messages must not reach the sink, not even in part.
    EXPECT_EQ(sink->Count(), 0u);

    EXPECT_EQ(TraceMessage(logger, 0x2B, &kMessages, 10, nullptr, SIZE_T(0)), ERROR_SUCCESS);
    session.DetachSink(sink);
    // Sending still succeeds without a sink; the record just isn't delivered, so the count stays
    // at 1.
    EXPECT_EQ(TraceMessage(logger, 0x2B, &kMessages, 10, nullptr, SIZE_T(0)), ERROR_SUCCESS);
    EXPECT_EQ(sink->Count(), 1u);
    ASSERT_EQ(UnregisterTraceGuids(provider.registration), ERROR_SUCCESS);
}

// Four threads send 200 messages each. Exactly 800 records, with no number repeated and none
// outside 1 to 800, means none was lost and the sequence has no gaps.
TEST(TraceHub, ManyThreadsSendIntoOneSession) {
    FakeProvider provider;
    ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
    plat::TraceSession session;
    auto sink = std::make_shared<plat::TraceCaptureSink>();
    session.AttachSink(sink);
    ASSERT_EQ(session.EnableProvider(kControl, 0x1, TRACE_LEVEL_INFORMATION), ERROR_SUCCESS);
    const TRACEHANDLE logger = provider.logger;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (DWORD i = 0; i < 200; ++i) TraceMessage(logger, 0x2B, &kMessages, 10, &i, sizeof i, nullptr, SIZE_T(0));
        });
    // All senders must have finished before the records are taken, or the count could fall short.
    for (auto& t : threads) t.join();
    const auto records = sink->Take();
    ASSERT_EQ(records.size(), 800u);
    // One slot more than there are records, so a sequence number can serve as the index; slot 0
    // stays unused.
    std::vector<bool> seen(801);
    for (const auto& r : records) {
        // The range checks are fatal because the number is used as an index right after.
        ASSERT_GE(r.sequence, 1u);
        ASSERT_LE(r.sequence, 800u);
        EXPECT_FALSE(seen[r.sequence]) << r.sequence;
        seen[r.sequence] = true;
    }
    // Take hands over the records and leaves the sink empty.
    EXPECT_EQ(sink->Count(), 0u);
    ASSERT_EQ(UnregisterTraceGuids(provider.registration), ERROR_SUCCESS);
}

// Builds a record by hand so that formatting can be tested without a session. The arguments are
// joined in data, and ends holds the offset where each one stops: lengths 4 and 0 give ends 4 and
// 4, so an empty argument is still counted.
plat::TraceRecord MakeRecord(USHORT number, std::vector<std::vector<BYTE>> args) {
    plat::TraceRecord r;
    r.messageGuid = kMessages;
    r.messageNumber = number;
    r.sequence = 42;
    // 2026-01-01 10:20:30.456 UTC as 100-ns system time.
    r.timeStamp = (1767262830ll * 1000 + 456) * 10000 + 116444736000000000ll;
    for (auto& a : args) {
        r.data.insert(r.data.end(), a.begin(), a.end());
        r.ends.push_back(r.data.size());
    }
    return r;
}
// The + 1 keeps the terminating zero, which is part of a string argument.
std::vector<BYTE> Str(const char* s) { return {s, s + strlen(s) + 1}; }
// Counts in wchar_t units, so the byte length follows the platform's character size, terminator
// included.
std::vector<BYTE> Wide(const wchar_t* s) {
    const auto* b = reinterpret_cast<const BYTE*>(s);
    return {b, b + (wcslen(s) + 1) * sizeof(wchar_t)};
}
// Bytes in the machine's own order, so 1 shows up as 01000000 in the raw output below.
std::vector<BYTE> U32(uint32_t v) {
    const auto* b = reinterpret_cast<const BYTE*>(&v);
    return {b, b + 4};
}

TEST(TraceTextSink, PrintsTheRegisteredLayouts) {
    plat::ManualClock clock;
    plat::ScopedClock use(clock);
    // Only FormatLine is called here, so the lines are compared as strings and not read back from
    // stdout.
    plat::TraceTextSink sink(stdout);
    using L = plat::TraceTextSink::Layout;
    sink.AddFormat(kMessages, 10, L::Text);
    sink.AddFormat(kMessages, 11, L::Text, "ERROR ");
    sink.AddFormat(kMessages, 12, L::WideText);
    // Entry takes five arguments: thread, minutes, seconds, milliseconds, name. Exit adds the
    // elapsed milliseconds as a sixth.
    sink.AddFormat(kMessages, 13, L::FunctionEntry);
    sink.AddFormat(kMessages, 14, L::FunctionExit);
    // Newlines at the end of the text are dropped, wide text comes out as UTF-8, and milliseconds
    // are padded to three digits, so 20, 31, 5 prints as 20:31.005. The raw form writes each
    // argument in hexadecimal after a space, which is why the empty second argument of message 99
    // leaves a trailing space.
    struct Case {
        plat::TraceRecord record;
        const char* line;
    } cases[] = {
        {MakeRecord(10, {Str("<DMFT> started\n\n")}), "[000042][10:20:30.456] <DMFT> started"},
        {MakeRecord(11, {Str("bad")}), "[000042][10:20:30.456] ERROR bad"},
        {MakeRecord(12, {Wide(L"caf\u00e9 \u20ac")}), "[000042][10:20:30.456] caf\xC3\xA9 \xE2\x82\xAC"},
        {MakeRecord(13, {U32(77), U32(20), U32(30), U32(456), Str("COutPin::Start")}),
         "[000042][10:20:30.456] --> COutPin::Start (thread 77, 20:30.456)"},
        {MakeRecord(14, {U32(77), U32(20), U32(31), U32(5), Str("COutPin::Start"), U32(549)}),
         "[000042][10:20:30.456] <-- COutPin::Start 549 ms (thread 77, 20:31.005)"},
        // Arguments that do not fit the layout, and unknown numbers, are shown raw.
        {MakeRecord(13, {Str("x")}),
         "[000042][10:20:30.456] {0E55A6E5-7777-4888-9999-AAAABBBBCCCC} #13 7800"},
        {MakeRecord(99, {U32(1), {}}), "[000042][10:20:30.456] {0E55A6E5-7777-4888-9999-AAAABBBBCCCC} #99 01000000 "},
    };
    for (const Case& c : cases) EXPECT_EQ(sink.FormatLine(c.record), c.line);
    // Local time of day follows the clock's offset.
    clock.SetLocalOffsetSeconds(3600);
    // The offset is applied when the line is formatted: the same record now shows 11:20 where it
    // showed 10:20.
    EXPECT_EQ(sink.FormatLine(cases[1].record), "[000042][11:20:30.456] ERROR bad");
}

// The recorded events and the injected failures are process-wide, so the test clears the events at
// both ends and sets each failure back to 0 once it has been seen.
TEST(EventLog, RecordsReportsAndInjectsFailures) {
    constexpr DWORD kLogFileFull = 1502;
    plat::ClearRecordedEvents();
    HANDLE h = RegisterEventSourceW(nullptr, L"Test Source");
    ASSERT_NE(h, nullptr);
    LPCWSTR strings[] = {L"one", L"two"};
    BYTE data[] = {1, 2, 3};
    ASSERT_TRUE(ReportEventW(h, EVENTLOG_WARNING_TYPE, 7, 1234, nullptr, 2, sizeof data, strings, data));
    // Claims one string but passes no array.
    EXPECT_FALSE(ReportEventW(h, EVENTLOG_WARNING_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    plat::SetEventReportFailure(kLogFileFull);
    EXPECT_FALSE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(kLogFileFull));
    plat::SetEventReportFailure(0);
    EXPECT_EQ(plat::OpenEventSourceCount(), 1u);
    ASSERT_TRUE(DeregisterEventSource(h));
    EXPECT_EQ(plat::OpenEventSourceCount(), 0u);
    // The handle is dead after the first call: a second release fails, and so does reporting
    // through it.
    EXPECT_FALSE(DeregisterEventSource(h));
    EXPECT_FALSE(ReportEventW(h, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    const auto events = plat::RecordedEvents();
    // Only the first report counts; the malformed one, the one made to fail and the one on the
    // closed handle leave no entry.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, L"Test Source");
    EXPECT_EQ(events[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(events[0].category, 7);
    EXPECT_EQ(events[0].eventId, 1234u);
    // Compares copies held by the log, independent of the arrays passed to ReportEventW.
    EXPECT_EQ(events[0].strings, (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_EQ(events[0].data, (std::vector<BYTE>{1, 2, 3}));

    plat::SetEventSourceRegistrationFailure(ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegisterEventSourceW(nullptr, L"Test Source"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    plat::SetEventSourceRegistrationFailure(0);
    // A server name is refused: only the local log is available.
    EXPECT_EQ(RegisterEventSourceW(L"\\\\elsewhere", L"Test Source"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(RegisterEventSourceW(nullptr, L""), nullptr);
    // Failed registrations must not leave a source counted as open.
    EXPECT_EQ(plat::OpenEventSourceCount(), 0u);
    plat::ClearRecordedEvents();
}

}  // namespace
