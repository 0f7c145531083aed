// The simulated camera pipeline.
//
// Three threads play a session:
// - the control thread (Session::Play) makes every call of the driver's control side in order:
//   set-up, stream-state changes (which block), the frames and their control requests, teardown;
// - the event thread (Session::OnEventResult, on the pipeline's private serial work queue) answers
//   the transform's events: the input-stream-state handshake and the have-output pulls;
// - the supervisor (the caller of RunPipeline) bounds every step of the control thread. A step
//   that overruns fails the run; the supervisor then shuts the transform down to wake it and, when
//   even that does not bring it back, abandons the session.
//
// One mutex (m_mu) guards the report, the stream bookkeeping and the step; it is never held while
// the transform, the source or the host's frame callback is called, so no lock of the pipeline
// sits inside or around a lock of the transform.
#include "SimPipeline.h"

#include <ksmedia.h>
#include <plat/clock.h>
#include <plat/mf_test.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "ModuleLoader.h"
#include "SimDeviceTree.h"
#include "SimSource.h"

using Microsoft::WRL::ComPtr;

namespace sim {
namespace {

using Steady = std::chrono::steady_clock;

// Failure messages kept in a report; later ones are only counted in the last line.
constexpr size_t kMaxErrors = 48;

constexpr HRESULT kTimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* StateName(DeviceStreamState state) {
    switch (state) {
    case DeviceStreamState_Stop: return "Stop";
    case DeviceStreamState_Pause: return "Pause";
    case DeviceStreamState_Run: return "Run";
    case DeviceStreamState_Disabled: return "Disabled";
    }
    return "?";
}

// References an object holds now, besides the one this call adds and drops.
ULONG CountRefs(IUnknown* object) {
    const ULONG n = object->AddRef();
    object->Release();
    return n - 1;
}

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
        std::unique_ptr<FrameGenerator> generator;  // control thread only
        bool running = false;                       // pulled on have-output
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

    bool CheckOptions();
    bool Setup();
    bool QueryFaces();
    bool StartEventLoop();
    bool PrepareStreams();
    bool ChooseOutputType(Stream& s);
    bool StartStream(Stream& s);
    HRESULT ChangeState(Stream& s, IMFMediaType* type, DeviceStreamState state, std::optional<DWORD>* inputId);
    void StreamFrames();
    bool PushFrame(Stream& s, uint32_t n);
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
    PipelineReport m_report;          // guarded
    std::vector<Stream> m_streams;    // the list is fixed; members guarded where noted
    ComPtr<IMFShutdown> m_shutdown;   // guarded (the supervisor may call it)
    std::string m_stepName;           // guarded
    uint32_t m_stepTimeoutMs = 0;     // guarded
    Steady::time_point m_stepDeadline = Steady::time_point::max();  // guarded
    bool m_stepIsStateChange = false;  // guarded
    bool m_failFast = false;          // guarded: the handshake of the current change failed
    bool m_aborted = false;           // guarded: a step overran; the transform was shut down
    bool m_shutdownCalled = false;    // guarded
    bool m_stopRequested = false;     // guarded: MEError
    bool m_loopEnded = false;         // guarded
    bool m_done = false;              // guarded
    Stream* m_changing = nullptr;     // guarded: the stream whose state the control thread changes
    std::optional<DWORD> m_handshakeInput;  // guarded: input stream answered during that change
};

HRESULT EventCallback::Invoke(IMFAsyncResult* result) {
    if (auto session = m_session.lock()) session->OnEventResult(result);
    return S_OK;
}

// ---- steps and supervision ----

void Session::BeginStep(std::string name, uint32_t timeoutMs, bool stateChange) {
    std::lock_guard lock(m_mu);
    m_stepName = std::move(name);
    m_stepTimeoutMs = timeoutMs;
    m_stepDeadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    m_stepIsStateChange = stateChange;
    m_failFast = false;
    m_cv.notify_all();
}

void Session::EndStep() {
    std::lock_guard lock(m_mu);
    m_stepDeadline = Steady::time_point::max();
    m_stepIsStateChange = false;
    m_cv.notify_all();
}

void Session::FailLocked(HRESULT hr, std::string what) {
    if (SUCCEEDED(m_report.result)) m_report.result = FAILED(hr) ? hr : E_FAIL;
    if (m_report.errors.size() < kMaxErrors) {
        m_report.errors.push_back(Printf("%s (hr = 0x%08X)", what.c_str(), unsigned(hr)));
    } else if (m_report.errors.size() == kMaxErrors) {
        m_report.errors.push_back("further failures are not listed");
    }
}

PipelineReport Session::Supervise(std::thread& control) {
    std::unique_lock lock(m_mu);
    bool abandoned = false;
    while (!m_done) {
        const Steady::time_point deadline = m_stepDeadline;
        auto wake = [&] {
            return m_done || m_stepDeadline != deadline || (m_failFast && m_stepIsStateChange && !m_aborted);
        };
        bool woke = true;
        if (deadline == Steady::time_point::max())
            m_cv.wait(lock, wake);
        else
            woke = m_cv.wait_until(lock, deadline, wake);
        if (m_done) break;
        if (woke && !(m_failFast && m_stepIsStateChange && !m_aborted)) continue;  // a new step
        if (!m_aborted) {
            if (!woke)
                FailLocked(kTimedOut, Printf("%s did not return within %u ms", m_stepName.c_str(), m_stepTimeoutMs));
            // Shutting the transform down must wake whatever waits inside it.
            m_aborted = true;
            m_stepDeadline = Steady::now() + std::chrono::milliseconds(m_options.callTimeoutMs);
            lock.unlock();
            ShutdownTransform("to end the overrunning step");
            lock.lock();
        } else if (Steady::now() >= m_stepDeadline) {
            FailLocked(kTimedOut, Printf("%s did not return after Shutdown: the transform is abandoned",
                                         m_stepName.c_str()));
            m_report.abandoned = true;
            abandoned = true;
            break;
        }
    }
    if (abandoned) {
        PipelineReport report = m_report;
        SummariseLocked(report);
        lock.unlock();
        // The control thread owns the session with it; whatever it still does touches only that.
        control.detach();
        return report;
    }
    lock.unlock();
    control.join();
    lock.lock();
    SummariseLocked(m_report);
    return m_report;
}

// ---- the control thread ----

void Session::Play() {
    if (CheckOptions() && Setup() && PrepareStreams()) {
        bool started = true;
        for (Stream& s : m_streams) {
            if (!StartStream(s)) {
                started = false;
                break;
            }
        }
        if (started) {
            HRESULT hr;
            {
                StepScope step(*this, "ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING)", m_options.callTimeoutMs);
                hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
                m_beganStreaming = true;  // the end is announced whatever the begin answered
            }
            if (FAILED(hr))
                Fail(hr, "ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING) failed");
            else if (!Aborted())
                StreamFrames();
        }
    }
    Teardown();
    std::lock_guard lock(m_mu);
    m_done = true;
    m_cv.notify_all();
}

bool Session::CheckOptions() {
    const PipelineOptions& o = m_options;
    const char* problem = nullptr;
    if (!o.transform && o.modulePath.empty())
        problem = "neither a transform nor a module path is given";
    else if (o.streams.empty())
        problem = "no stream is asked for";
    else if (o.callTimeoutMs == 0 || o.outputTimeoutMs == 0)
        problem = "a time-out is zero";
    for (size_t i = 0; !problem && i < o.streams.size(); ++i)
        for (size_t j = i + 1; j < o.streams.size(); ++j)
            if (o.streams[i].outputStreamId == o.streams[j].outputStreamId) problem = "a stream is asked for twice";
    if (problem) Fail(E_INVALIDARG, Printf("options: %s", problem));
    return problem == nullptr;
}

bool Session::Setup() {
    m_samplesAtStart = plat::LiveSampleCount();
    m_buffersAtStart = plat::LiveMediaBufferCount();
    m_eventsAtStart = plat::LiveMediaEventCount();

    HRESULT hr = MFStartup(MF_VERSION);
    if (FAILED(hr)) {
        Fail(hr, "MFStartup failed");
        return false;
    }
    m_mfStarted = true;

    if (m_options.transform) {
        m_transform = m_options.transform;
        m_transformRefsAtStart = CountRefs(m_transform.Get());
    } else {
        StepScope step(*this, "loading the module", m_options.callTimeoutMs);
        hr = m_loader.Load(m_options.modulePath);
        if (FAILED(hr)) {
            Fail(hr, Printf("loading %s failed: %s", m_options.modulePath.c_str(), m_loader.LastError().c_str()));
            return false;
        }
        hr = m_loader.CreateInstance(kDeviceTransformClsid, IID_PPV_ARGS(&m_transform));
        if (FAILED(hr) || !m_transform) {
            Fail(FAILED(hr) ? hr : E_NOINTERFACE, "the class factory did not create the transform");
            return false;
        }
    }
    if (!QueryFaces()) return false;

    hr = SimSource::Create(m_options.profile, &m_source);
    if (FAILED(hr)) {
        Fail(hr, Printf("the source for profile \"%s\" could not be made", m_options.profile.name.c_str()));
        return false;
    }
    if (m_options.registerDevice) {
        hr = SimDeviceTree::Register(m_options.profile, &m_deviceTree);
        if (FAILED(hr)) {
            Fail(hr, "the camera's devnode could not be registered");
            return false;
        }
    }
    hr = MFCreateAttributes(&m_initAttributes, 2);
    if (SUCCEEDED(hr))
        hr = m_initAttributes->SetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, m_source->AsUnknown());
    if (SUCCEEDED(hr))
        hr = m_initAttributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                         m_options.profile.symbolicLink.c_str());
    if (FAILED(hr)) {
        Fail(hr, "the initialisation attributes could not be made");
        return false;
    }
    {
        StepScope step(*this, "InitializeTransform", m_options.callTimeoutMs);
        hr = m_transform->InitializeTransform(m_initAttributes.Get());
    }
    m_initAttributes.Reset();
    if (FAILED(hr)) {
        Fail(hr, "InitializeTransform failed");
        return false;
    }
    if (!StartEventLoop()) return false;

    // The work queue the transform builds its own queues on: the multithreaded queue of the
    // "Capture" class, as the platform's pipeline hands it.
    DWORD taskId = 0;
    hr = MFLockSharedWorkQueue(L"Capture", 0, &taskId, &m_captureQueue);
    if (FAILED(hr)) {
        Fail(hr, "MFLockSharedWorkQueue(\"Capture\") failed");
        return false;
    }
    if (m_realTime) {
        StepScope step(*this, "SetWorkQueueEx", m_options.callTimeoutMs);
        hr = m_realTime->SetWorkQueueEx(m_captureQueue, 0);
        if (FAILED(hr)) Fail(hr, "SetWorkQueueEx failed");
    }
    {
        StepScope step(*this, "ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER)", m_options.callTimeoutMs);
        hr = m_transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0);
        if (FAILED(hr)) Fail(hr, "ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, none) failed");
    }
    return !Aborted();
}

bool Session::QueryFaces() {
    HRESULT hr = m_transform.As(&m_generator);
    if (FAILED(hr)) {
        Fail(hr, "the transform has no IMFMediaEventGenerator");
        return false;
    }
    ComPtr<IMFShutdown> shutdown;
    hr = m_transform.As(&shutdown);
    if (FAILED(hr)) {
        Fail(hr, "the transform has no IMFShutdown");
        return false;
    }
    {
        std::lock_guard lock(m_mu);
        m_shutdown = shutdown;
    }
    hr = m_transform.As(&m_ksControl);
    if (FAILED(hr) && !m_options.controls.empty()) {
        Fail(hr, "the transform has no IKsControl for the control requests");
        return false;
    }
    // The real-time and allocator faces are optional for a device transform.
    (void)m_transform.As(&m_realTime);
    (void)m_transform.As(&m_allocatorControl);
    return true;
}

bool Session::StartEventLoop() {
    HRESULT hr = MFAllocateWorkQueue(&m_eventQueue);
    if (FAILED(hr)) {
        m_eventQueue = 0;
        Fail(hr, "the event thread's work queue could not be made");
        return false;
    }
    m_callback.Attach(new (std::nothrow) EventCallback(weak_from_this(), m_eventQueue));
    if (!m_callback) {
        Fail(E_OUTOFMEMORY, "the event callback could not be made");
        return false;
    }
    hr = m_generator->BeginGetEvent(m_callback.Get(), nullptr);
    if (FAILED(hr)) {
        Fail(hr, "BeginGetEvent failed");
        return false;
    }
    m_loopStarted = true;
    return true;
}

bool Session::PrepareStreams() {
    DWORD inputs = 0, outputs = 0;
    HRESULT hr = m_transform->GetStreamCount(&inputs, &outputs);
    if (FAILED(hr)) {
        Fail(hr, "GetStreamCount failed");
        return false;
    }
    std::vector<DWORD> inputIds(std::max<DWORD>(inputs, 1)), outputIds(std::max<DWORD>(outputs, 1));
    hr = m_transform->GetStreamIDs(inputs, inputIds.data(), outputs, outputIds.data());
    if (FAILED(hr)) {
        Fail(hr, "GetStreamIDs failed");
        return false;
    }
    outputIds.resize(outputs);
    for (const Stream& s : m_streams) {
        if (std::find(outputIds.begin(), outputIds.end(), s.request.outputStreamId) == outputIds.end()) {
            Fail(MF_E_INVALIDSTREAMNUMBER, Printf("the transform has no output stream %u", s.request.outputStreamId));
            return false;
        }
    }
    // Who allocates each stream's samples. No sample allocator exists here, so a stream that
    // would use the pipeline's (usage 0) is given none and allocates as it does without one.
    if (m_allocatorControl) {
        for (DWORD id : outputIds) {
            DWORD inputId = 0;
            MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
            hr = m_allocatorControl->GetAllocatorUsage(id, &inputId, &usage);
            std::lock_guard lock(m_mu);
            if (FAILED(hr)) {
                FailLocked(hr, Printf("GetAllocatorUsage(%u) failed", id));
            } else if (Stream* s = FindLocked(id)) {
                s->report.allocatorUsage = int(usage);
            }
        }
    }
    for (Stream& s : m_streams)
        if (!ChooseOutputType(s)) return false;
    return !Aborted();
}

bool Session::ChooseOutputType(Stream& s) {
    const PipelineStream& want = s.request;
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = m_transform->GetOutputAvailableType(want.outputStreamId, i, &type);
        if (hr == MF_E_NO_MORE_TYPES) break;
        if (FAILED(hr) || !type) {
            Fail(FAILED(hr) ? hr : E_POINTER, Printf("GetOutputAvailableType(%u, %u) failed", want.outputStreamId, i));
            return false;
        }
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0;
        (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
        (void)MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
        if ((want.subtype != GUID_NULL && subtype != want.subtype) || (want.width && width != want.width) ||
            (want.height && height != want.height))
            continue;
        VideoFormat format;
        std::lock_guard lock(m_mu);
        s.outputType = type;
        if (SUCCEEDED(VideoFormatFromMediaType(type.Get(), &format))) s.report.outputFormat = format;
        return true;
    }
    Fail(MF_E_INVALIDMEDIATYPE, Printf("output stream %u offers no type of the asked subtype and size %ux%u",
                                       want.outputStreamId, want.width, want.height));
    return false;
}

// One stream-state change: the call blocks until the event thread has answered the
// input-stream-state event. *inputId gets the input stream that event named, if any came.
HRESULT Session::ChangeState(Stream& s, IMFMediaType* type, DeviceStreamState state, std::optional<DWORD>* inputId) {
    const DWORD id = s.request.outputStreamId;
    {
        std::lock_guard lock(m_mu);
        m_changing = &s;
        m_handshakeInput.reset();
    }
    HRESULT hr;
    {
        StepScope step(*this, Printf("SetOutputStreamState(%u, %s)", id, StateName(state)), m_options.callTimeoutMs,
                       true);
        hr = m_transform->SetOutputStreamState(id, type, state, 0);
    }
    std::lock_guard lock(m_mu);
    m_changing = nullptr;
    *inputId = m_handshakeInput;
    return hr;
}

bool Session::StartStream(Stream& s) {
    const DWORD id = s.request.outputStreamId;
    std::optional<DWORD> inputId;
    HRESULT hr = ChangeState(s, s.outputType.Get(), DeviceStreamState_Run, &inputId);
    if (FAILED(hr)) {
        Fail(hr, Printf("SetOutputStreamState(%u, Run) failed", id));
        return false;
    }
    {
        // Started as the transform sees it, so the teardown stops it whatever follows.
        std::lock_guard lock(m_mu);
        s.report.started = true;
        if (inputId) s.report.inputStreamId = *inputId;
        if (m_aborted) return false;
    }
    if (!inputId) {
        Fail(E_UNEXPECTED, Printf("stream %u started without an input-stream-state event", id));
        return false;
    }
    // The transform announces the rebuilt stream before the call returns; the event may still
    // be on its way to the event thread.
    {
        std::unique_lock lock(m_mu);
        const bool created = m_cv.wait_for(lock, std::chrono::milliseconds(m_options.callTimeoutMs), [&] {
            return s.report.streamCreated || m_aborted || m_loopEnded;
        });
        if (!created || !s.report.streamCreated) {
            FailLocked(kTimedOut, Printf("no MEDeviceStreamCreated came for stream %u", id));
            return false;
        }
    }
    // Frames in the type the handshake gave the source's stream.
    ComPtr<IMFMediaType> inputType;
    hr = m_source->GetOutputCurrentType(*inputId, &inputType);
    VideoFormat format;
    if (SUCCEEDED(hr)) hr = VideoFormatFromMediaType(inputType.Get(), &format);
    std::unique_ptr<FrameGenerator> generator;
    if (SUCCEEDED(hr)) hr = FrameGenerator::Create(format, m_options.frameOptions, &generator);
    if (FAILED(hr)) {
        Fail(hr, Printf("no frames can be made for input stream %u", *inputId));
        return false;
    }
    std::lock_guard lock(m_mu);
    s.generator = std::move(generator);
    s.report.inputFormat = format;
    const size_t n = m_options.frameCount;
    s.pushNs.assign(n, 0);
    s.pushed.assign(n, 0);
    s.accepted.assign(n, 0);
    s.delivered.assign(n, 0);
    s.running = true;
    return true;
}

void Session::StreamFrames() {
    const bool paced = m_options.pace == PipelinePace::ProfileRate;
    const uint64_t t0 = plat::MonotonicNs();
    std::vector<uint32_t> before(m_streams.size());
    for (uint32_t n = 0; n < m_options.frameCount; ++n) {
        {
            std::lock_guard lock(m_mu);
            if (m_aborted || m_stopRequested) break;
            for (size_t i = 0; i < m_streams.size(); ++i) before[i] = m_streams[i].report.framesOut;
        }
        // Every stream runs at its input rate; the first one sets the beat.
        const LONGLONG duration = m_streams.front().generator->FrameDuration();
        if (paced) PaceTo(t0 + uint64_t(m_streams.front().generator->FrameTime(n)) * 100u, uint64_t(duration) * 100u);
        SendControls(n);
        {
            std::lock_guard lock(m_mu);
            m_report.framesPushed = n + 1;
        }
        bool pushed = true;
        for (Stream& s : m_streams)
            if (!(pushed = PushFrame(s, n))) break;
        if (!pushed) break;
        if (!paced) WaitForOutputs(before, false);
    }
    // What is still on its way comes out, or is counted as dropped.
    WaitForOutputs({}, true);
}

bool Session::PushFrame(Stream& s, uint32_t n) {
    ComPtr<IMFSample> sample;
    s.generator->SetGray(m_source->PictureIsGray());
    s.generator->SetBlack(m_source->PictureIsBlack());
    HRESULT hr = s.generator->CreateSample(n, &sample);
    if (FAILED(hr)) {
        Fail(hr, Printf("frame %u of stream %u could not be made", n, s.request.outputStreamId));
        return false;  // the run stops: later frames would fail alike
    }
    {
        std::lock_guard lock(m_mu);
        s.pushNs[n] = plat::MonotonicNs();
        s.pushed[n] = 1;
    }
    {
        StepScope step(*this, Printf("ProcessInput(%u, frame %u)", s.report.inputStreamId, n), m_options.callTimeoutMs);
        // One reference is handed over: ProcessInput releases it whatever it returns.
        hr = m_transform->ProcessInput(s.report.inputStreamId, sample.Detach(), 0);
    }
    std::lock_guard lock(m_mu);
    if (SUCCEEDED(hr)) {
        s.accepted[n] = 1;
        ++s.report.framesIn;
    } else {
        ++s.report.inputFailures;
        FailLocked(hr, Printf("ProcessInput(%u) failed for frame %u", s.report.inputStreamId, n));
    }
    return !m_aborted;
}

void Session::SendControls(uint32_t n) {
    for (size_t i = 0; i < m_options.controls.size(); ++i) {
        const ControlRequest& request = m_options.controls[i];
        if (request.frameNumber != n || !m_ksControl) continue;
        // Copies: the transform may write into both, as into an application's buffers.
        std::vector<uint8_t> property = request.property;
        std::vector<uint8_t> data = request.data;
        ULONG returned = 0;
        HRESULT hr;
        {
            StepScope step(*this, Printf("KsProperty before frame %u", n), m_options.callTimeoutMs);
            hr = m_ksControl->KsProperty(property.empty() ? nullptr : reinterpret_cast<PKSPROPERTY>(property.data()),
                                         ULONG(property.size()), data.empty() ? nullptr : data.data(),
                                         ULONG(data.size()), &returned);
        }
        std::lock_guard lock(m_mu);
        ControlResult& r = m_report.controls[i];
        r.sent = true;
        r.result = hr;
        r.bytesReturned = returned;
        r.data = std::move(data);
    }
}

// Waits until every running stream delivered one more frame than `before` says (or, with
// untilAll, every accepted frame), bounded by outputTimeoutMs without progress.
void Session::WaitForOutputs(const std::vector<uint32_t>& before, bool untilAll) {
    const auto timeout = std::chrono::milliseconds(m_options.outputTimeoutMs);
    std::unique_lock lock(m_mu);
    auto done = [&] {
        if (m_aborted || m_stopRequested || m_loopEnded) return true;
        for (size_t i = 0; i < m_streams.size(); ++i) {
            const Stream& s = m_streams[i];
            if (!s.running) continue;
            const uint32_t target = untilAll ? s.report.framesIn : before[i] + 1;
            if (s.report.framesOut < target) return false;
        }
        return true;
    };
    auto delivered = [&] {
        uint64_t total = 0;
        for (const Stream& s : m_streams) total += s.report.framesOut;
        return total;
    };
    while (!done()) {
        const uint64_t seen = delivered();
        if (!m_cv.wait_for(lock, timeout, [&] { return done() || delivered() != seen; })) return;
    }
}

// Sleeps until the platform clock reaches deadlineNs. A clock that does not move (a test's
// manual clock) ends the wait after capNs plus the output time-out of real time.
void Session::PaceTo(uint64_t deadlineNs, uint64_t capNs) {
    const Steady::time_point giveUp =
        Steady::now() + std::chrono::nanoseconds(capNs) + std::chrono::milliseconds(m_options.outputTimeoutMs);
    std::unique_lock lock(m_mu);
    for (;;) {
        const uint64_t now = plat::MonotonicNs();
        if (now >= deadlineNs || m_aborted || m_stopRequested || Steady::now() >= giveUp) return;
        const auto slice = std::min<uint64_t>(deadlineNs - now, 10'000'000u);
        m_cv.wait_for(lock, std::chrono::nanoseconds(slice));
    }
}

void Session::Teardown() {
    if (m_transform && !Aborted()) {
        for (Stream& s : m_streams) {
            {
                std::lock_guard lock(m_mu);
                if (!s.report.started) continue;
                s.running = false;
            }
            std::optional<DWORD> inputId;
            const HRESULT hr = ChangeState(s, nullptr, DeviceStreamState_Stop, &inputId);
            if (Aborted()) break;
            if (FAILED(hr)) {
                Fail(hr, Printf("SetOutputStreamState(%u, Stop) failed", s.request.outputStreamId));
            } else if (!inputId) {
                Fail(E_UNEXPECTED,
                     Printf("stream %u stopped without an input-stream-state event", s.request.outputStreamId));
            } else {
                std::lock_guard lock(m_mu);
                s.report.stopped = true;
            }
        }
        if (m_beganStreaming && !Aborted()) {
            StepScope step(*this, "ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING)", m_options.callTimeoutMs);
            const HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
            if (FAILED(hr)) Fail(hr, "ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING) failed");
        }
    }
    {
        std::lock_guard lock(m_mu);
        for (Stream& s : m_streams) s.running = false;
    }
    ShutdownTransform("at the end of the session");

    // The transform's Shutdown ends the pending event request with MF_E_SHUTDOWN.
    bool loopEnded = true;
    if (m_loopStarted) {
        std::unique_lock lock(m_mu);
        loopEnded =
            m_cv.wait_for(lock, std::chrono::milliseconds(m_options.callTimeoutMs), [&] { return m_loopEnded; });
        if (!loopEnded) FailLocked(kTimedOut, "the event loop did not end after Shutdown");
    }
    // With the event thread still inside the transform, nothing it uses may go, and the platform
    // (whose shutdown joins that thread) stays up.
    if (loopEnded) {
        StepScope step(*this, "releasing the session", m_options.callTimeoutMs);
        ReleaseAll();
    }
}

// Calls IMFShutdown::Shutdown once, from the control thread at the end or from the supervisor to
// wake a step that overran.
void Session::ShutdownTransform(const char* why) {
    ComPtr<IMFShutdown> shutdown;
    {
        std::lock_guard lock(m_mu);
        if (m_shutdownCalled || !m_shutdown) return;
        m_shutdownCalled = true;
        shutdown = m_shutdown;
    }
    const HRESULT hr = shutdown->Shutdown();
    std::lock_guard lock(m_mu);
    m_report.shutdownResult = hr;
    if (hr != S_OK) FailLocked(FAILED(hr) ? hr : E_FAIL, Printf("Shutdown %s did not succeed", why));
}

void Session::ReleaseAll() {
    for (Stream& s : m_streams) {
        s.outputType.Reset();
        s.generator.reset();
    }
    m_callback.Reset();
    m_generator.Reset();
    m_ksControl.Reset();
    m_realTime.Reset();
    m_allocatorControl.Reset();
    {
        std::lock_guard lock(m_mu);
        m_shutdown.Reset();
    }
    if (m_transform && m_options.transform) {
        const ULONG refs = CountRefs(m_transform.Get());
        std::lock_guard lock(m_mu);
        m_report.transformRefsLeft = int64_t(refs) - int64_t(m_transformRefsAtStart);
        if (m_report.transformRefsLeft != 0)
            FailLocked(E_UNEXPECTED, Printf("the transform holds %lld references more than at the start",
                                            static_cast<long long>(m_report.transformRefsLeft)));
    }
    m_transform.Reset();
    if (m_loader.IsLoaded()) {
        const HRESULT canUnload = m_loader.CanUnloadNow();
        {
            std::lock_guard lock(m_mu);
            m_report.canUnloadNow = canUnload;
            if (canUnload != S_OK)
                FailLocked(E_UNEXPECTED, "DllCanUnloadNow does not allow unloading after the session");
        }
        // A destroyed transform let go of the source too.
        if (canUnload == S_OK && m_source && CountRefs(m_source->AsUnknown()) != 1)
            Fail(E_UNEXPECTED, "the transform kept references to the source after it was destroyed");
        (void)m_loader.Unload();
    }
    m_source.Reset();
    m_deviceTree.reset();
    if (m_eventQueue) MFUnlockWorkQueue(m_eventQueue);
    m_eventQueue = 0;
    if (m_captureQueue) MFUnlockWorkQueue(m_captureQueue);
    m_captureQueue = 0;
    if (m_mfStarted) MFShutdown();
    m_mfStarted = false;

    std::lock_guard lock(m_mu);
    m_report.samplesLeft = plat::LiveSampleCount() - m_samplesAtStart;
    m_report.buffersLeft = plat::LiveMediaBufferCount() - m_buffersAtStart;
    m_report.eventsLeft = plat::LiveMediaEventCount() - m_eventsAtStart;
    if (m_report.samplesLeft || m_report.buffersLeft || m_report.eventsLeft)
        FailLocked(E_UNEXPECTED, Printf("objects left alive: %lld samples, %lld buffers, %lld events",
                                        static_cast<long long>(m_report.samplesLeft),
                                        static_cast<long long>(m_report.buffersLeft),
                                        static_cast<long long>(m_report.eventsLeft)));
}

void Session::SummariseLocked(PipelineReport& report) {
    report.streams.clear();
    for (const Stream& s : m_streams) {
        StreamReport r = s.report;
        r.drops = 0;
        for (size_t n = 0; n < s.accepted.size(); ++n) r.drops += (s.accepted[n] && !s.delivered[n]);
        if (s.latencyCount) r.latencyMeanNs = s.latencySum / s.latencyCount;
        report.streams.push_back(std::move(r));
    }
}

// ---- the event thread ----

void Session::OnEventResult(IMFAsyncResult* result) {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = m_generator->EndGetEvent(result, &event);
    if (SUCCEEDED(hr) && event) {
        HandleEvent(event.Get());
        hr = m_generator->BeginGetEvent(m_callback.Get(), nullptr);
    } else if (SUCCEEDED(hr)) {
        hr = E_POINTER;
    }
    if (FAILED(hr)) EndEventLoop(hr);
}

void Session::EndEventLoop(HRESULT hr) {
    std::lock_guard lock(m_mu);
    m_loopEnded = true;
    m_report.eventLoopEnded = true;
    if (!(hr == MF_E_SHUTDOWN && m_shutdownCalled)) FailLocked(hr, "the event loop ended before Shutdown");
    m_cv.notify_all();
}

void Session::HandleEvent(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    GUID extended = GUID_NULL;
    HRESULT status = S_OK;
    (void)event->GetType(&type);
    (void)event->GetExtendedType(&extended);
    (void)event->GetStatus(&status);
    switch (type) {
    case METransformInputStreamStateChanged:
        AnswerInputStreamState(event);
        return;
    case METransformHaveOutput: {
        {
            std::lock_guard lock(m_mu);
            ++m_report.haveOutputEvents;
        }
        PullOutputs();
        return;
    }
    case METransformNeedInput: {
        std::lock_guard lock(m_mu);
        ++m_report.needInputEvents;
        return;
    }
    case MEError: {
        std::lock_guard lock(m_mu);
        m_report.eventErrors.push_back(status);
        FailLocked(FAILED(status) ? status : E_FAIL, "the transform sent MEError");
        m_stopRequested = true;
        if (m_stepIsStateChange) m_failFast = true;
        m_cv.notify_all();
        return;
    }
    default:
        break;
    }
    std::lock_guard lock(m_mu);
    if (type == MEUnknown && extended == MEDeviceStreamCreated) {
        ++m_report.streamCreatedEvents;
        UINT32 id = 0;
        if (SUCCEEDED(event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &id))) {
            if (Stream* s = FindLocked(id)) s->report.streamCreated = true;
        } else {
            FailLocked(E_INVALIDARG, "MEDeviceStreamCreated carries no stream id");
        }
        m_cv.notify_all();
    } else {
        ++m_report.otherEvents;
    }
}

// The transform asks for the input stream to be set as it prefers: the source's stream first,
// then the transform's input stream, which releases its waiting SetOutputStreamState.
void Session::AnswerInputStreamState(IMFMediaEvent* event) {
    UINT32 inputId = 0;
    HRESULT hr = event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &inputId);
    std::string failure;
    if (FAILED(hr)) {
        failure = "METransformInputStreamStateChanged carries no input stream id";
    } else {
        DeviceStreamState state = DeviceStreamState_Stop;
        ComPtr<IMFMediaType> type;
        hr = m_transform->GetInputStreamPreferredState(inputId, &state, &type);
        if (FAILED(hr)) {
            failure = Printf("GetInputStreamPreferredState(%u) failed", inputId);
        } else if (FAILED(hr = m_source->SetOutputStreamState(inputId, type.Get(), state, 0))) {
            failure = Printf("the source refused state %s on stream %u", StateName(state), inputId);
        } else {
            {
                // Recorded before the answer: the answer releases the waiting change, whose
                // thread reads this as soon as its call returns.
                std::lock_guard lock(m_mu);
                if (m_changing) m_handshakeInput = inputId;
            }
            if (FAILED(hr = m_transform->SetInputStreamState(inputId, type.Get(), state, 0)))
                failure = Printf("SetInputStreamState(%u, %s) failed", inputId, StateName(state));
        }
    }
    std::lock_guard lock(m_mu);
    ++m_report.inputStateEvents;
    if (!failure.empty()) {
        FailLocked(hr, std::move(failure));
        // The waiting change cannot complete: end its step now instead of at its time-out.
        if (m_stepIsStateChange) m_failFast = true;
        m_cv.notify_all();
    }
}

void Session::PullOutputs() {
    std::vector<DWORD> ids;
    {
        std::lock_guard lock(m_mu);
        for (const Stream& s : m_streams)
            if (s.running) ids.push_back(s.request.outputStreamId);
    }
    for (DWORD id : ids) {
        MFT_OUTPUT_DATA_BUFFER buffer{};
        buffer.dwStreamID = id;
        DWORD status = 0;
        const HRESULT hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
        ComPtr<IMFSample> sample;
        sample.Attach(buffer.pSample);
        if (buffer.pEvents) buffer.pEvents->Release();
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) continue;
        if (FAILED(hr)) {
            Fail(hr, Printf("ProcessOutput(%u) failed", id));
            continue;
        }
        if (!sample) {
            std::lock_guard lock(m_mu);
            if (Stream* s = FindLocked(id)) ++s->report.emptyOutputs;
            continue;
        }
        RecordOutput(id, sample.Get());
    }
}

void Session::RecordOutput(DWORD outputStreamId, IMFSample* sample) {
    std::optional<VideoFormat> format;
    {
        std::lock_guard lock(m_mu);
        if (Stream* s = FindLocked(outputStreamId)) format = s->report.outputFormat;
    }
    FrameReport f;
    f.outputStreamId = outputStreamId;
    if (format) {
        f.frameNumber = ReadSampleFrameCounter(sample, *format);
        f.gray = SampleIsGray(sample, *format);
    }
    LONGLONG t = 0;
    if (SUCCEEDED(sample->GetSampleTime(&t))) f.sampleTime = t;
    if (SUCCEEDED(sample->GetSampleDuration(&t))) f.sampleDuration = t;
    (void)sample->GetTotalLength(&f.bytes);
    f.discontinuity = MFGetAttributeUINT32(sample, MFSampleExtension_Discontinuity, 0) != 0;
    const uint64_t now = plat::MonotonicNs();
    {
        std::lock_guard lock(m_mu);
        Stream* s = FindLocked(outputStreamId);
        if (!s) return;
        StreamReport& r = s->report;
        f.sequence = r.framesOut++;
        if (f.gray == true) ++r.grayFrames;
        if (f.discontinuity) {
            ++r.discontinuities;
            if (f.sequence == 0) r.firstMarkedDiscontinuity = true;
        }
        if (!f.frameNumber) {
            ++r.unreadable;
        } else {
            const uint32_t n = *f.frameNumber;
            r.order.push_back(n);
            if (n >= s->pushed.size() || !s->pushed[n]) {
                ++r.foreign;
            } else {
                if (s->delivered[n]) {
                    f.duplicate = true;
                    ++r.duplicates;
                } else {
                    s->delivered[n] = 1;
                    if (int64_t(n) < s->highest) {
                        f.outOfOrder = true;
                        ++r.outOfOrder;
                    }
                }
                f.latencyNs = now - s->pushNs[n];
                r.latencyMinNs = s->latencyCount ? std::min(r.latencyMinNs, f.latencyNs) : f.latencyNs;
                r.latencyMaxNs = std::max(r.latencyMaxNs, f.latencyNs);
                s->latencySum += f.latencyNs;
                ++s->latencyCount;
                s->highest = std::max<int64_t>(s->highest, n);
            }
        }
        m_cv.notify_all();
    }
    if (m_options.onFrame) m_options.onFrame(f, sample);
}

Session::Stream* Session::FindLocked(DWORD outputStreamId) {
    for (Stream& s : m_streams)
        if (s.request.outputStreamId == outputStreamId) return &s;
    return nullptr;
}

}  // namespace

ControlRequest ControlRequest::Make(uint32_t frameNumber, const GUID& set, ULONG id, ULONG flags,
                                    std::vector<uint8_t> data) {
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    p.Flags = flags;
    ControlRequest r;
    r.frameNumber = frameNumber;
    r.property.resize(sizeof p);
    std::memcpy(r.property.data(), &p, sizeof p);
    r.data = std::move(data);
    return r;
}

const StreamReport* PipelineReport::FindStream(DWORD outputStreamId) const {
    for (const StreamReport& s : streams)
        if (s.outputStreamId == outputStreamId) return &s;
    return nullptr;
}

bool PipelineReport::Clean() const {
    if (FAILED(result) || !errors.empty() || abandoned || samplesLeft || buffersLeft || eventsLeft ||
        transformRefsLeft)
        return false;
    for (const StreamReport& s : streams) {
        if (s.outOfOrder || s.duplicates || s.foreign) return false;
        if (s.framesOut > 0 && !s.firstMarkedDiscontinuity) return false;
    }
    return true;
}

PipelineReport RunPipeline(const PipelineOptions& options) {
    if (plat::IsWorkQueueThread()) {
        // It would hold a thread of the pool that its own event thread needs.
        PipelineReport report;
        report.result = E_INVALIDARG;
        report.errors.push_back("the pipeline cannot run on a work-queue thread");
        return report;
    }
    std::shared_ptr<Session> session;
    std::thread control;
    try {
        session = std::make_shared<Session>(options);
        control = std::thread([session] { session->Play(); });
    } catch (const std::exception&) {
        PipelineReport report;
        report.result = E_OUTOFMEMORY;
        report.errors.push_back("the session could not be started");
        return report;
    }
    return session->Supervise(control);
}

}  // namespace sim
