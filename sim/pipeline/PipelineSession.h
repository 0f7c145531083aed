// The simulated pipeline's session: the state its threads share, and the steps each plays. Used
// only by the pipeline's own files (SimPipeline.cpp: set-up, supervision, teardown;
// PipelineEvents.cpp: the event thread; PipelineFrames.cpp: the serial frames;
// PipelineConcurrent.cpp: the source thread and the scripted actions).
//
// Threads: the control thread (Play), the event thread (OnEventResult), the source thread of the
// concurrent mode (SourceLoop) and the supervisor (Supervise). One mutex (m_mu) guards the report,
// the stream bookkeeping, the step and the bounded calls; it is never held while the transform, the
// source or the host's frame callback is called, so no lock of the pipeline sits inside or around a
// lock of the transform.
#pragma once
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FrameGenerator.h"
#include "ModuleLoader.h"
#include "SimDeviceTree.h"
#include "SimPipeline.h"
#include "SimSource.h"

namespace sim::pipeline_detail {

using Microsoft::WRL::ComPtr;
using Steady = std::chrono::steady_clock;

// Failure messages kept in a report; later ones are only counted in the last line.
constexpr size_t kMaxErrors = 48;

constexpr HRESULT kTimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* StateName(DeviceStreamState state);
const char* ActionName(ActionKind kind);
// References an object holds now, besides the one this call adds and drops.
ULONG CountRefs(IUnknown* object);

// Frames pushed after an action before a running stream that delivered nothing counts as stalled
// (the transform drops at most eight in a row at its entrance).
constexpr uint32_t kStallWindow = 12;

class Session;

// The event loop's callback. It holds the session weakly, so that a request the transform never
// completes keeps nothing of the session alive.
class EventCallback final : public IMFAsyncCallback {
public:
    EventCallback(std::weak_ptr<Session> session, DWORD queue) : m_session(std::move(session)), m_queue(queue) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG n = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetParameters(DWORD* flags, DWORD* queue) override {
        if (!flags || !queue) return E_POINTER;
        *flags = 0;
        *queue = m_queue;
        return S_OK;
    }
    HRESULT Invoke(IMFAsyncResult* result) override;

private:
    ~EventCallback() override = default;

    std::atomic<ULONG> m_refs{1};
    const std::weak_ptr<Session> m_session;
    const DWORD m_queue;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(const PipelineOptions& options) : m_options(options) {
        m_report.actions.resize(options.actions.size());
        for (size_t i = 0; i < options.actions.size(); ++i) {
            m_report.actions[i].frameNumber = options.actions[i].frameNumber;
            m_report.actions[i].kind = options.actions[i].kind;
        }
        m_report.controls.resize(options.controls.size());
        for (size_t i = 0; i < options.controls.size(); ++i)
            m_report.controls[i].frameNumber = options.controls[i].frameNumber;
        for (const PipelineStream& request : options.streams) {
            Stream s;
            s.request = request;
            s.report.outputStreamId = request.outputStreamId;
            m_streams.push_back(std::move(s));
        }
    }
    ~Session() {
        // The last owner may be an abandoned control thread; whatever it did not release goes here.
        if (m_eventQueue) MFUnlockWorkQueue(m_eventQueue);
    }

    // Control thread: the whole session.
    void Play();
    // The caller's thread: bounds the control thread's steps; joins or abandons it.
    PipelineReport Supervise(std::thread& control);
    // Event thread.
    void OnEventResult(IMFAsyncResult* result);

private:
    struct Stream {
        PipelineStream request;
        StreamReport report;
        ComPtr<IMFMediaType> outputType;
        std::unique_ptr<FrameGenerator> generator;  // the pushing thread only (control or source)
        bool running = false;                       // guarded: pulled on have-output
        bool active = false;                        // guarded: started and not stopped since
        bool paused = false;                        // guarded: paused by an action
        std::vector<VideoFormat> outputFormats;     // guarded: every output type it had, latest last
        std::vector<VideoFormat> inputFormats;      // guarded: every input format it had, latest last
        uint32_t createdEvents = 0;                 // guarded: MEDeviceStreamCreated events for it
        uint32_t windowPushed = 0;                  // guarded: frames pushed when the stall window began
        uint32_t windowDelivered = 0;               // guarded: frames delivered then
        std::vector<uint64_t> pushNs;               // per frame number
        std::vector<uint8_t> pushed, accepted, delivered;
        int64_t highest = -1;
        uint64_t latencySum = 0;
        uint32_t latencyCount = 0;
    };

    // A step of the control thread that the supervisor bounds, from its start to the next step
    // or to End(). A state-change step ends early when the handshake fails on the event thread.
    class StepScope {
    public:
        StepScope(Session& s, std::string name, uint32_t timeoutMs, bool stateChange = false) : m_s(s) {
            m_s.BeginStep(std::move(name), timeoutMs, stateChange);
        }
        ~StepScope() { m_s.EndStep(); }
        StepScope(const StepScope&) = delete;
        StepScope& operator=(const StepScope&) = delete;

    private:
        Session& m_s;
    };

    void BeginStep(std::string name, uint32_t timeoutMs, bool stateChange);
    void EndStep();
    bool ShutDown() {
        std::lock_guard lock(m_mu);
        return m_shutdownCalled;
    }
    bool Aborted() {
        std::lock_guard lock(m_mu);
        return m_aborted;
    }
    void Fail(HRESULT hr, std::string what) {
        std::lock_guard lock(m_mu);
        FailLocked(hr, std::move(what));
    }
    void FailLocked(HRESULT hr, std::string what);
    Stream* FindLocked(DWORD outputStreamId);

    // A call of the source or event thread that the supervisor bounds (concurrent and serial).
    class CallScope {
    public:
        CallScope(Session& s, int slot, std::string name) : m_s(s), m_slot(slot) {
            m_s.BeginCall(slot, std::move(name));
        }
        ~CallScope() { m_s.EndCall(m_slot); }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Session& m_s;
        const int m_slot;
    };
    enum CallSlot { kSourceSlot = 0, kEventSlot = 1, kSlotCount = 2 };
    void BeginCall(int slot, std::string name);
    void EndCall(int slot);
    // Supervisor, with m_mu held: fails and aborts the run when a bounded call overran.
    bool CheckCallsLocked();

    bool CheckOptions();
    bool Setup();
    bool QueryFaces();
    bool StartEventLoop();
    bool PrepareStreams();
    bool ChooseOutputType(Stream& s);
    bool FindOutputType(const PipelineStream& want, ComPtr<IMFMediaType>* type, std::optional<VideoFormat>* format);
    bool StartStream(Stream& s);
    HRESULT ChangeState(Stream& s, IMFMediaType* type, DeviceStreamState state, std::optional<DWORD>* inputId);
    void StreamFrames();
    HRESULT MakeFrame(Stream& s, uint32_t n, ComPtr<IMFSample>* sample);
    bool PushFrame(Stream& s, uint32_t n);
    // The concurrent mode (PipelineConcurrent.cpp).
    void StreamConcurrently();
    void SourceLoop();
    bool EnsureGenerator(Stream& s);
    void PushConcurrent(Stream& s, uint32_t n);
    void WaitForRoom(uint64_t stallNs);
    uint32_t InFlightLocked() const;
    bool WaitForFrame(uint32_t frameNumber);
    void PlayAction(size_t index);
    HRESULT PlayActionCall(const PipelineAction& action, Stream* s);
    HRESULT SendKsBurst(uint32_t count);
    void OpenStallWindowsLocked();
    void CheckStallsLocked(const char* after);
    // The caller asked the session to stop pushing frames (PipelineOptions::stop).
    bool StopAsked() const { return m_options.stop && m_options.stop->load(std::memory_order_relaxed); }
    bool SessionEndedLocked() const { return m_aborted || m_stopRequested || m_shutdownCalled || m_loopEnded; }
    void SendControls(uint32_t n);
    void WaitForOutputs(const std::vector<uint32_t>& before, bool untilAll);
    void PaceTo(uint64_t deadlineNs, uint64_t capNs);
    void Teardown();
    void ShutdownTransform(const char* why);
    void ReleaseAll();
    void SummariseLocked(PipelineReport& report);

    void HandleEvent(IMFMediaEvent* event);
    void AnswerInputStreamState(IMFMediaEvent* event);
    void PullOutputs();
    void PullOutputsTogether(const std::vector<DWORD>& ids);
    void RecordOutput(DWORD outputStreamId, IMFSample* sample);
    void EndEventLoop(HRESULT hr);

    const PipelineOptions m_options;

    // Control thread's objects. The event thread uses m_transform, m_generator and m_source from
    // the start of the event loop until it ended; they are released only after that.
    ModuleLoader m_loader;
    ComPtr<IMFDeviceTransform> m_transform;
    ComPtr<IMFMediaEventGenerator> m_generator;
    ComPtr<IKsControl> m_ksControl;
    ComPtr<IMFRealTimeClientEx> m_realTime;
    ComPtr<IMFSampleAllocatorControl> m_allocatorControl;
    ComPtr<SimSource> m_source;
    std::unique_ptr<SimDeviceTree> m_deviceTree;
    ComPtr<IMFAttributes> m_initAttributes;
    ComPtr<EventCallback> m_callback;
    DWORD m_eventQueue = 0;
    DWORD m_captureQueue = 0;
    bool m_mfStarted = false;
    bool m_loopStarted = false;
    bool m_beganStreaming = false;
    ULONG m_transformRefsAtStart = 0;
    int64_t m_samplesAtStart = 0, m_buffersAtStart = 0, m_eventsAtStart = 0;

    std::mutex m_mu;
    std::condition_variable m_cv;
    PipelineReport m_report;                                        // guarded
    std::vector<Stream> m_streams;                                  // the list is fixed; members guarded where noted
    ComPtr<IMFShutdown> m_shutdown;                                 // guarded (the supervisor may call it)
    std::string m_stepName;                                         // guarded
    uint32_t m_stepTimeoutMs = 0;                                   // guarded
    Steady::time_point m_stepDeadline = Steady::time_point::max();  // guarded
    bool m_stepIsStateChange = false;                               // guarded
    bool m_failFast = false;          // guarded: the handshake of the current change failed
    bool m_aborted = false;           // guarded: a step overran; the transform was shut down
    bool m_shutdownCalled = false;    // guarded
    bool m_shutdownReturned = false;  // guarded: that call returned and let go of its reference
    bool m_stopRequested = false;     // guarded: MEError
    bool m_loopEnded = false;         // guarded
    bool m_removed = false;           // guarded: the camera was unplugged; it sends no more frames
    std::thread m_sourceThread;       // control thread: started and joined by StreamConcurrently
    bool m_sourceDone = true;
    bool m_sourceIdle = false;  // guarded: the source waits for a stream to run
    bool m_actionsDone =
        true;  // guarded: the control thread played its last action         // guarded: the source thread has ended (or never started)
    std::string m_callName[kSlotCount];                                                                      // guarded
    Steady::time_point m_callDeadline[kSlotCount] = {Steady::time_point::max(), Steady::time_point::max()};  // guarded
    bool m_done = false;                                                                                     // guarded
    Stream* m_changing = nullptr;           // guarded: the stream whose state the control thread changes
    std::optional<DWORD> m_handshakeInput;  // guarded: input stream answered during that change
};

}  // namespace sim::pipeline_detail
