// The simulated camera pipeline: set-up, supervision and teardown of a session, and the public
// entry point. The threads and the lock of a session are described in PipelineSession.h.
#include "SimPipeline.h"

#include <ksmedia.h>
#include <plat/clock.h>
#include <plat/mf_test.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "PipelineSession.h"

namespace sim {
namespace pipeline_detail {

// Formats into a fixed 512-byte buffer. vsnprintf cuts longer text at 511 characters and still
// terminates it, so a long module path or loader message shortens the result instead of
// overrunning the array.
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
    // Reached only by a value that none of the cases names. The callers format the result with %s,
    // so it must be a string and never null.
    return "?";
}

const char* ActionName(ActionKind kind) {
    switch (kind) {
    case ActionKind::ChangeType: return "ChangeType";
    case ActionKind::Pause: return "Pause";
    case ActionKind::Resume: return "Resume";
    case ActionKind::Stop: return "Stop";
    case ActionKind::Start: return "Start";
    case ActionKind::Flush: return "Flush";
    case ActionKind::FlushOutput: return "FlushOutput";
    case ActionKind::Shutdown: return "Shutdown";
    case ActionKind::SpontaneousInputState: return "SpontaneousInputState";
    case ActionKind::RefuseState: return "RefuseState";
    case ActionKind::RemoveDevice: return "RemoveDevice";
    case ActionKind::KsBurst: return "KsBurst";
    case ActionKind::Call: return "Call";
    }
    return "?";
}

// AddRef returns the count with the reference just added, so one is taken off: for an object with
// two holders AddRef gives 3 and the result is 2. The figure is a snapshot that another thread's
// AddRef or Release can change at once.
ULONG CountRefs(IUnknown* object) {
    const ULONG n = object->AddRef();
    object->Release();
    return n - 1;
}

HRESULT EventCallback::Invoke(IMFAsyncResult* result) {
    // The lock turns the weak pointer into an owner for the length of the call, so the session
    // cannot be destroyed while OnEventResult runs. A result that comes after the session is gone
    // is dropped.
    if (auto session = m_session.lock()) session->OnEventResult(result);
    return S_OK;
}

// ---- steps and supervision ----

void Session::BeginStep(std::string name, uint32_t timeoutMs, bool stateChange) {
    // Called through StepScope on the control thread. One set of step fields exists, so steps must
    // follow each other and not nest: an inner step would replace the outer one's deadline, and
    // its end would clear it.
    std::lock_guard lock(m_mu);
    m_stepName = std::move(name);
    m_stepTimeoutMs = timeoutMs;
    m_stepDeadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    m_stepIsStateChange = stateChange;
    // A failed handshake belongs to one state change. Left set, it would make Supervise abort the
    // next state-change step as soon as that began.
    m_failFast = false;
    // Supervise sleeps on the previous deadline; the wake-up makes it take over the new one.
    m_cv.notify_all();
}

void Session::EndStep() {
    std::lock_guard lock(m_mu);
    // The maximum time point stands for no deadline, so between steps Supervise wakes only for its
    // poll. The step's name stays as it was.
    m_stepDeadline = Steady::time_point::max();
    m_stepIsStateChange = false;
    m_cv.notify_all();
}

void Session::FailLocked(HRESULT hr, std::string what) {
    // The first failure decides the report's result and later ones only add messages. A success
    // code passed as a failure, such as S_FALSE, becomes E_FAIL here, while the message still
    // shows the code that was passed.
    if (SUCCEEDED(m_report.result)) m_report.result = FAILED(hr) ? hr : E_FAIL;
    if (m_report.errors.size() < kMaxErrors) {
        m_report.errors.push_back(Printf("%s (hr = 0x%08X)", what.c_str(), unsigned(hr)));
    } else if (m_report.errors.size() == kMaxErrors) {
        // With kMaxErrors at 48, entries 1 to 48 are real messages and entry 49 is this line. The
        // size is then 49, which matches neither test, so further messages are discarded.
        m_report.errors.push_back("further failures are not listed");
    }
}

// Marks a call of the source or event thread as running. Each slot holds one call, so a thread
// must end its call before it begins another. No notification is needed, because Supervise looks
// at the slots on every poll.
void Session::BeginCall(int slot, std::string name) {
    std::lock_guard lock(m_mu);
    m_callName[slot] = std::move(name);
    m_callDeadline[slot] = Steady::now() + std::chrono::milliseconds(m_options.callTimeoutMs);
}

void Session::EndCall(int slot) {
    std::lock_guard lock(m_mu);
    m_callDeadline[slot] = Steady::time_point::max();
}

// Reports at most one overrun per call and returns true for it. An idle slot's deadline is the
// maximum time point, so it is passed over. The caller aborts the run on true and asks no more
// after that, so a second slot that is late at the same moment is not reported.
bool Session::CheckCallsLocked() {
    const Steady::time_point now = Steady::now();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (m_callDeadline[slot] > now) continue;
        FailLocked(kTimedOut,
                   Printf("%s did not return within %u ms", m_callName[slot].c_str(), m_options.callTimeoutMs));
        m_callDeadline[slot] = Steady::time_point::max();  // reported once
        return true;
    }
    return false;
}

// Runs on the caller's thread until Play sets m_done. A first overrun, or a failed handshake
// during a state change, aborts the run and shuts the transform down to free the stuck thread. If
// a step's deadline passes after the abort, the control thread is given up and a report is
// returned without it.
PipelineReport Session::Supervise(std::thread& control) {
    // The source and event threads' calls are looked at this often.
    constexpr auto kCallPoll = std::chrono::milliseconds(20);
    std::unique_lock lock(m_mu);
    bool abandoned = false;
    while (!m_done) {
        // This copy tells a new step from the old one: BeginStep and EndStep both change
        // m_stepDeadline, and the predicate wakes when it differs from the copy.
        const Steady::time_point deadline = m_stepDeadline;
        auto wake = [&] {
            return m_done || m_stepDeadline != deadline || (m_failFast && m_stepIsStateChange && !m_aborted);
        };
        const Steady::time_point poll = Steady::now() + kCallPoll;
        // The wait ends at the earlier of the step's deadline and the next poll. With a step due
        // in 5000 ms it still returns after 20 ms, so an overrunning source or event call is found
        // long before the step's own time is up.
        bool woke = m_cv.wait_until(lock, std::min(deadline, poll), wake);
        if (m_done) break;
        bool callOverran = false;
        // Neither the predicate nor the step's deadline ended the wait, so it was the poll. After
        // an abort the calls are no longer checked, since the transform has already been told to
        // shut down.
        if (!woke && Steady::now() < deadline) {
            callOverran = !m_aborted && CheckCallsLocked();
            if (!callOverran) continue;  // only the poll
        }
        if (woke && !(m_failFast && m_stepIsStateChange && !m_aborted)) continue;  // a new step
        if (!m_aborted) {
            if (!woke && !callOverran)
                FailLocked(kTimedOut, Printf("%s did not return within %u ms", m_stepName.c_str(), m_stepTimeoutMs));
            // Shutting the transform down must wake whatever waits inside it.
            m_aborted = true;
            // The step gets one more call time-out to come back once Shutdown has woken it. If
            // this passes as well, the next rounds of the loop abandon the control thread.
            m_stepDeadline = Steady::now() + std::chrono::milliseconds(m_options.callTimeoutMs);
            // ShutdownTransform takes m_mu itself, and the threads that Shutdown wakes need the
            // mutex to record their results and leave.
            lock.unlock();
            ShutdownTransform("to end the overrunning step");
            lock.lock();
        } else if (Steady::now() >= m_stepDeadline) {
            FailLocked(kTimedOut,
                       Printf("%s did not return after Shutdown: the transform is abandoned", m_stepName.c_str()));
            m_report.abandoned = true;
            abandoned = true;
            break;
        }
    }
    if (abandoned) {
        // The abandoned control thread can still write to m_report later, so the caller gets a
        // copy made and summarised while the mutex is held.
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
    // The event thread may still be running if its loop did not end in time, so the summary is
    // made under the lock even though the control thread has been joined.
    SummariseLocked(m_report);
    return m_report;
}

// ---- the control thread ----

void Session::Play() {
    // The chain stops at the first step that fails, and each step has recorded its own failure by
    // then. Whatever the outcome, control reaches Teardown and then m_done, without which
    // Supervise would wait on.
    if (CheckOptions() && Setup() && PrepareStreams()) {
        bool started = true;
        for (Stream& s : m_streams) {
            // Streams not marked for set-up are left for a later action. The first stream that
            // cannot start ends the run before streaming begins; those already started are still
            // active and are stopped by Teardown.
            if (s.request.startAtSetup && !StartStream(s)) {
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
            else if (!Aborted() && m_options.mode == PipelineMode::Concurrent)
                StreamConcurrently();
            else if (!Aborted())
                StreamFrames();
        }
    }
    Teardown();
    std::lock_guard lock(m_mu);
    // Set only after Teardown, so that the leak counts and the shutdown result are in the report
    // when Supervise leaves its loop.
    m_done = true;
    m_cv.notify_all();
}

// Runs before anything is acquired. A single message is reported however many options are wrong:
// the "!problem" guards end the loops and skip the later checks once something was found.
bool Session::CheckOptions() {
    const PipelineOptions& o = m_options;
    const char* problem = nullptr;
    if (!o.transform && o.modulePath.empty())
        problem = "neither a transform nor a module path is given";
    else if (o.streams.empty())
        problem = "no stream is asked for";
    else if (o.callTimeoutMs == 0 || o.outputTimeoutMs == 0)
        problem = "a time-out is zero";
    // Compares each pair of streams once. Ids 0, 1, 0 are refused when i is 0 and j is 2.
    // FindLocked returns the first stream with an id, so a second one with the same id could never
    // be reached.
    for (size_t i = 0; !problem && i < o.streams.size(); ++i)
        for (size_t j = i + 1; j < o.streams.size(); ++j)
            if (o.streams[i].outputStreamId == o.streams[j].outputStreamId) problem = "a stream is asked for twice";
    const bool concurrent = o.mode == PipelineMode::Concurrent;
    if (!problem && !concurrent && !o.actions.empty()) problem = "scripted actions need the concurrent mode";
    if (!problem && !concurrent && o.multiBufferOutput) problem = "several output buffers need the concurrent mode";
    if (!problem && concurrent && o.framesInFlight == 0) problem = "no frame may be in flight";
    for (size_t i = 0; !problem && i < o.streams.size(); ++i)
        if (!o.streams[i].startAtSetup && !concurrent) problem = "a stream started later needs the concurrent mode";
    if (!problem &&
        std::none_of(o.streams.begin(), o.streams.end(), [](const PipelineStream& s) { return s.startAtSetup; }))
        problem = "no stream starts at set-up";
    for (size_t i = 0; !problem && i < o.actions.size(); ++i) {
        const PipelineAction& a = o.actions[i];
        // Equal frame numbers are allowed, so several actions may share a frame: 5, 5, 9 passes,
        // while 5, 3 is refused.
        if (i > 0 && a.frameNumber < o.actions[i - 1].frameNumber) problem = "actions are not in frame order";
        // These kinds act on the whole session. Their outputStreamId is ignored here, while every
        // other kind must name one of the requested streams.
        const bool global = a.kind == ActionKind::Flush || a.kind == ActionKind::Shutdown ||
                            a.kind == ActionKind::RemoveDevice || a.kind == ActionKind::KsBurst ||
                            a.kind == ActionKind::Call;
        if (!global && std::none_of(o.streams.begin(), o.streams.end(),
                                    [&](const PipelineStream& s) { return s.outputStreamId == a.outputStreamId; }))
            problem = "an action names a stream that is not asked for";
        if (a.kind == ActionKind::Call && !a.call) problem = "a Call action without a call";
        if (a.kind == ActionKind::RemoveDevice && !o.registerDevice) problem = "a removal needs the registered device";
    }
    if (problem) Fail(E_INVALIDARG, Printf("options: %s", problem));
    return problem == nullptr;
}

bool Session::Setup() {
    // Baselines for ReleaseAll, which reports differences: 4 samples alive now and 6 at the end
    // give samplesLeft = 2. They are read before the session makes its first object.
    m_samplesAtStart = plat::LiveSampleCount();
    m_buffersAtStart = plat::LiveMediaBufferCount();
    m_eventsAtStart = plat::LiveMediaEventCount();

    HRESULT hr = MFStartup(MF_VERSION);
    if (FAILED(hr)) {
        Fail(hr, "MFStartup failed");
        return false;
    }
    // Set only after MFStartup succeeded, so that ReleaseAll calls MFShutdown exactly when there
    // is a start-up to undo.
    m_mfStarted = true;

    if (m_options.transform) {
        m_transform = m_options.transform;
        // Counted while both m_options.transform and m_transform hold a reference. ReleaseAll
        // counts again in the same situation, so a transform whose references balance gives a
        // difference of zero.
        m_transformRefsAtStart = CountRefs(m_transform.Get());
    } else {
        // One step covers both the loading and the creation of the object, so the two share a
        // single time-out.
        StepScope step(*this, "loading the module", m_options.callTimeoutMs);
        hr = m_loader.Load(m_options.modulePath);
        if (FAILED(hr)) {
            Fail(hr, Printf("loading %s failed: %s", m_options.modulePath.c_str(), m_loader.LastError().c_str()));
            return false;
        }
        hr = m_loader.CreateInstance(kDeviceTransformClsid, IID_PPV_ARGS(&m_transform));
        // A factory that reports success but hands back no object is treated as a failure too,
        // with E_NOINTERFACE in place of its success code.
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
    // Registered before InitializeTransform, which is given the symbolic link from the same
    // profile.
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
    // Dropped whatever InitializeTransform answered. The store holds a reference to the source,
    // and ReleaseAll expects to find only the session's own once a module's transform is
    // destroyed.
    m_initAttributes.Reset();
    if (FAILED(hr)) {
        Fail(hr, "InitializeTransform failed");
        return false;
    }
    // The hook runs on the control thread without m_mu, after initialisation and before the first
    // event is requested.
    if (m_options.afterInitialize) m_options.afterInitialize();
    // The loop must run before any stream starts: SetOutputStreamState blocks until the event
    // thread has answered the transform's input-stream-state event.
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
        // A failure here or in the next message spoils the report's result but does not end the
        // set-up. Only an abort does, through the return value below.
        hr = m_realTime->SetWorkQueueEx(m_captureQueue, 0);
        if (FAILED(hr)) Fail(hr, "SetWorkQueueEx failed");
    }
    {
        StepScope step(*this, "ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER)", m_options.callTimeoutMs);
        // A null manager tells the transform that there is no Direct3D device, so it has to work
        // on samples in system memory.
        hr = m_transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0);
        if (FAILED(hr)) Fail(hr, "ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, none) failed");
    }
    return !Aborted();
}

// Fetches the interfaces the later steps call. It comes first after the transform is obtained
// because the supervisor can end a hanging step only through m_shutdown; until that is set,
// ShutdownTransform returns without doing anything.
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
        // The supervisor may read m_shutdown at any moment, so the pointer is published under the
        // lock, after the query has finished outside it.
        std::lock_guard lock(m_mu);
        m_shutdown = shutdown;
    }
    hr = m_transform.As(&m_ksControl);
    // Without control requests the interface is optional: m_ksControl then stays null, and
    // SendControls skips its work.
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
        // Zero means that no queue is held. Both ReleaseAll and the destructor test for it before
        // unlocking.
        m_eventQueue = 0;
        Fail(hr, "the event thread's work queue could not be made");
        return false;
    }
    // A new EventCallback starts with one reference, and Attach takes that one over without adding
    // another. weak_from_this gives a usable pointer only because RunPipeline creates the session
    // with make_shared.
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
    // Set only once a request is pending. Teardown waits for the end of the loop if this is set,
    // and would otherwise wait a whole time-out for a loop that never began.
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
    // At least one element each, so that data() is a valid pointer even when the transform reports
    // no streams.
    std::vector<DWORD> inputIds(std::max<DWORD>(inputs, 1)), outputIds(std::max<DWORD>(outputs, 1));
    hr = m_transform->GetStreamIDs(inputs, inputIds.data(), outputs, outputIds.data());
    if (FAILED(hr)) {
        Fail(hr, "GetStreamIDs failed");
        return false;
    }
    // Removes the padding element. With zero outputs the array would still hold one 0, and a
    // request for stream 0 would seem to match a real stream.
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
            // Taken only after GetAllocatorUsage has returned, because m_mu is never held during a
            // call into the transform. A failed query is recorded, but the other streams are still
            // asked.
            std::lock_guard lock(m_mu);
            if (FAILED(hr)) {
                FailLocked(hr, Printf("GetAllocatorUsage(%u) failed", id));
            } else if (Stream* s = FindLocked(id)) {
                // Every output of the transform is queried, but only the streams asked for in the
                // options have a report to fill.
                s->report.allocatorUsage = int(usage);
            }
        }
    }
    for (Stream& s : m_streams)
        if (!ChooseOutputType(s)) return false;
    return !Aborted();
}

bool Session::ChooseOutputType(Stream& s) {
    ComPtr<IMFMediaType> type;
    std::optional<VideoFormat> format;
    // The search calls the transform and so runs without the lock. Its results go into the stream
    // together once it has succeeded, and StartStream later passes the type on.
    if (!FindOutputType(s.request, &type, &format)) return false;
    std::lock_guard lock(m_mu);
    s.outputType = type;
    s.report.outputFormat = format;
    return true;
}

// The first type the transform offers on the stream that matches `want`.
bool Session::FindOutputType(const PipelineStream& want, ComPtr<IMFMediaType>* chosen,
                             std::optional<VideoFormat>* chosenFormat) {
    // The index has no upper limit; the transform ends the list with MF_E_NO_MORE_TYPES. Any other
    // failure, or a success without a type, ends the search as an error.
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = m_transform->GetOutputAvailableType(want.outputStreamId, i, &type);
        if (hr == MF_E_NO_MORE_TYPES) break;
        if (FAILED(hr) || !type) {
            Fail(FAILED(hr) ? hr : E_POINTER, Printf("GetOutputAvailableType(%u, %u) failed", want.outputStreamId, i));
            return false;
        }
        // Defaults for a type that lacks these attributes. It then fails to match any subtype or
        // size that was asked for, but still matches a request that leaves them open.
        GUID subtype = GUID_NULL;
        UINT32 width = 0, height = 0;
        (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
        (void)MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height);
        // GUID_NULL and a zero width or height mean "any". A request for width 1280 and height 0
        // takes 1280x720 or 1280x960, whichever is offered first.
        if ((want.subtype != GUID_NULL && subtype != want.subtype) || (want.width && width != want.width) ||
            (want.height && height != want.height))
            continue;
        VideoFormat format;
        chosenFormat->reset();
        // A type that cannot be expressed as a VideoFormat is still chosen; the format then stays
        // empty and StartStream adds nothing to the output history.
        if (SUCCEEDED(VideoFormatFromMediaType(type.Get(), &format))) *chosenFormat = format;
        *chosen = type;
        return true;
    }
    Fail(MF_E_INVALIDMEDIATYPE, Printf("output stream %u offers no type of the asked subtype and size %ux%u",
                                       want.outputStreamId, want.width, want.height));
    return false;
}

// One stream-state change: the call blocks until the event thread has answered the
// input-stream-state event. *inputId gets the input stream that event named, if any came.
HRESULT Session::ChangeState(Stream& s, IMFMediaType* type, DeviceStreamState state, std::optional<DWORD>* inputId) {
    // The caller must not hold m_mu: it is taken here, and the event thread needs it to answer
    // while the call blocks. There is one m_changing, so two changes must not overlap. A null type
    // is passed when the stream is stopped.
    const DWORD id = s.request.outputStreamId;
    {
        std::lock_guard lock(m_mu);
        // Set before the call, since the event thread can receive the input-stream-state event
        // while SetOutputStreamState is still running. Clearing the old answer keeps an earlier
        // change's input stream from being taken for this one's.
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

// Starts or restarts one stream: change the state, wait for the created event, read the input type
// that the handshake settled, then set up the frame records. The stream counts as running only
// after all of that succeeded.
bool Session::StartStream(Stream& s) {
    const DWORD id = s.request.outputStreamId;
    std::optional<DWORD> inputId;
    uint32_t createdBefore = 0;
    {
        std::lock_guard lock(m_mu);
        // Read before the state change because the event may be handled before that call returns.
        // On a restart the count might already be 1, and the wait below then needs 2.
        createdBefore = s.createdEvents;
    }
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
        const bool created = m_cv.wait_for(lock, std::chrono::milliseconds(m_options.callTimeoutMs),
                                           [&] { return s.createdEvents > createdBefore || m_aborted || m_loopEnded; });
        // The wait also succeeds on an abort or at the end of the event loop, so the count is
        // looked at again to tell whether the event really came.
        if (!created || s.createdEvents == createdBefore) {
            FailLocked(kTimedOut, Printf("no MEDeviceStreamCreated came for stream %u", id));
            return false;
        }
    }
    // Frames in the type the handshake gave the source's stream.
    ComPtr<IMFMediaType> inputType;
    // The source is asked and the generator built without m_mu; both results are stored together
    // under the lock further down.
    hr = m_source->GetOutputCurrentType(*inputId, &inputType);
    VideoFormat format;
    if (SUCCEEDED(hr)) hr = VideoFormatFromMediaType(inputType.Get(), &format);
    // The serial mode's control thread pushes with its generator; the concurrent mode's source
    // thread makes its own for whatever type the source's stream has (EnsureGenerator).
    const bool serial = m_options.mode == PipelineMode::Serial;
    std::unique_ptr<FrameGenerator> generator;
    if (SUCCEEDED(hr) && serial)
        hr = FrameGenerator::Create(format, WithCameraEncoding(m_options.frameOptions, m_options.profile), &generator);
    if (FAILED(hr)) {
        Fail(hr, Printf("no frames can be made for input stream %u", *inputId));
        return false;
    }
    std::lock_guard lock(m_mu);
    if (serial) s.generator = std::move(generator);
    s.report.inputFormat = format;
    // Every start adds an entry, even when the format is the same as before, so the latest start
    // is always the last element.
    s.inputFormats.push_back(format);
    const size_t n = m_options.frameCount;
    if (s.pushed.empty()) {  // a restarted stream keeps its frames' record
        // These four vectors are indexed by frame number, so they have one entry for each of the
        // frameCount frames. PushFrame writes to them without a range check.
        s.pushNs.assign(n, 0);
        s.pushed.assign(n, 0);
        s.accepted.assign(n, 0);
        s.delivered.assign(n, 0);
    }
    if (s.report.outputFormat) s.outputFormats.push_back(*s.report.outputFormat);
    // From here WaitForOutputs expects frames from this stream; one that is not running is left
    // out of its count.
    s.running = true;
    s.active = true;
    s.paused = false;
    return true;
}

void Session::Teardown() {
    // After an abort or an earlier Shutdown the transform gets no more stream changes or messages.
    // Only the waiting and the releasing below remain.
    if (m_transform && !Aborted() && !ShutDown()) {
        for (Stream& s : m_streams) {
            {
                std::lock_guard lock(m_mu);
                // Skips streams that never started or were already stopped.
                if (!s.active) continue;
                // Cleared before the stop, so that the stream no longer counts as one to pull
                // outputs from while it is being stopped.
                s.running = false;
            }
            std::optional<DWORD> inputId;
            const HRESULT hr = ChangeState(s, nullptr, DeviceStreamState_Stop, &inputId);
            // The supervisor has shut the transform down during this call, so its result says
            // nothing about the stream. The overrun itself is already in the report.
            if (Aborted()) break;
            if (FAILED(hr)) {
                Fail(hr, Printf("SetOutputStreamState(%u, Stop) failed", s.request.outputStreamId));
            } else if (!inputId) {
                Fail(E_UNEXPECTED,
                     Printf("stream %u stopped without an input-stream-state event", s.request.outputStreamId));
            } else {
                std::lock_guard lock(m_mu);
                // Reported as stopped only when the call succeeded and the input-stream-state
                // event was seen.
                s.report.stopped = true;
                s.active = false;
            }
        }
        if (m_beganStreaming && !Aborted() && !ShutDown()) {
            StepScope step(*this, "ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING)", m_options.callTimeoutMs);
            const HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
            if (FAILED(hr)) Fail(hr, "ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING) failed");
        }
    }
    {
        std::lock_guard lock(m_mu);
        // Covers streams that the loop above did not reach, as after an abort.
        for (Stream& s : m_streams) s.running = false;
    }
    // Does nothing if the supervisor or an action has already called Shutdown.
    ShutdownTransform("at the end of the session");

    // The transform's Shutdown ends the pending event request with MF_E_SHUTDOWN.
    bool loopEnded = true;
    if (m_loopStarted) {
        std::unique_lock lock(m_mu);
        // A loop that never started counts as ended, so a session whose set-up failed early goes
        // straight on to the release.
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
        // The flag is tested and set under one lock, so when the control thread and the supervisor
        // arrive together only one of them makes the call. It also returns here if set-up never
        // got as far as finding the interface.
        if (m_shutdownCalled || !m_shutdown) return;
        m_shutdownCalled = true;
        // The local reference keeps the interface valid for the call, which is made without m_mu
        // because it can wait for threads that need the mutex.
        shutdown = m_shutdown;
    }
    const HRESULT hr = shutdown->Shutdown();
    shutdown.Reset();  // before the end is announced: the teardown counts the transform's references
    std::lock_guard lock(m_mu);
    m_report.shutdownResult = hr;
    m_shutdownReturned = true;
    m_cv.notify_all();
    // Only S_OK passes. Another success code, such as S_FALSE, is recorded as E_FAIL.
    if (hr != S_OK) FailLocked(FAILED(hr) ? hr : E_FAIL, Printf("Shutdown %s did not succeed", why));
}

void Session::ReleaseAll() {
    {
        // Shutdown may still be returning on the supervisor (its call woke the control thread).
        std::unique_lock lock(m_mu);
        // Without this wait the supervisor's local reference could still be alive when the
        // transform's references are counted below, and would show up as a leak.
        if (m_shutdownCalled && !m_cv.wait_for(lock, std::chrono::milliseconds(m_options.callTimeoutMs),
                                               [&] { return m_shutdownReturned; }))
            FailLocked(kTimedOut, "Shutdown did not return");
    }
    // From here the order matters: first everything that refers to the transform, then the
    // transform, its module, the source, the queues and finally the platform. The live objects are
    // counted last.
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
        // All the session's other interfaces have been released by now. A start count of 3 and a
        // count of 4 here give transformRefsLeft = 1. A negative number means one release too many
        // and is a failure as well.
        const ULONG refs = CountRefs(m_transform.Get());
        std::lock_guard lock(m_mu);
        m_report.transformRefsLeft = int64_t(refs) - int64_t(m_transformRefsAtStart);
        if (m_report.transformRefsLeft != 0)
            FailLocked(E_UNEXPECTED, Printf("the transform holds %lld references more than at the start",
                                            static_cast<long long>(m_report.transformRefsLeft)));
    }
    // A transform made by the module must be gone before the module is asked whether it can be
    // unloaded, and before it is unloaded, since its code lies there.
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
    // Zeroed so that the destructor does not unlock the same queue a second time.
    m_eventQueue = 0;
    if (m_captureQueue) MFUnlockWorkQueue(m_captureQueue);
    m_captureQueue = 0;
    if (m_mfStarted) MFShutdown();
    m_mfStarted = false;

    std::lock_guard lock(m_mu);
    // Read after every release above, so what remains beyond the baselines was kept by something
    // outside the session's own members.
    m_report.samplesLeft = plat::LiveSampleCount() - m_samplesAtStart;
    m_report.buffersLeft = plat::LiveMediaBufferCount() - m_buffersAtStart;
    m_report.eventsLeft = plat::LiveMediaEventCount() - m_eventsAtStart;
    if (m_report.samplesLeft || m_report.buffersLeft || m_report.eventsLeft)
        FailLocked(E_UNEXPECTED,
                   Printf("objects left alive: %lld samples, %lld buffers, %lld events",
                          static_cast<long long>(m_report.samplesLeft), static_cast<long long>(m_report.buffersLeft),
                          static_cast<long long>(m_report.eventsLeft)));
}

// Rebuilds the report's stream list from the live bookkeeping. The caller holds m_mu, and `report`
// may be m_report itself or the copy made for an abandoned run.
void Session::SummariseLocked(PipelineReport& report) {
    report.streams.clear();
    for (const Stream& s : m_streams) {
        StreamReport r = s.report;
        r.drops = 0;
        uint32_t accepted = 0;
        for (size_t n = 0; n < s.accepted.size(); ++n) {
            accepted += s.accepted[n] ? 1 : 0;
            // A drop is a frame that the transform accepted but never delivered. With accepted 1,
            // 1, 1, 0 and delivered 1, 0, 1, 0 the sum is 1: the refused fourth frame does not
            // count.
            r.drops += (s.accepted[n] && !s.delivered[n]);
        }
        // A frame whose number cannot be read (a zoomed or turned picture) was delivered all the
        // same: then only the count of deliveries tells the drops.
        if (r.unreadable) r.drops = accepted > r.framesOut ? accepted - r.framesOut : 0;
        // Skipped when no latency was measured, which also avoids a division by zero. The mean is
        // rounded down to whole nanoseconds.
        if (s.latencyCount) r.latencyMeanNs = s.latencySum / s.latencyCount;
        report.streams.push_back(std::move(r));
    }
}

// The caller holds m_mu. The pointer stays valid after the lock is released because the stream
// list does not change once the session is built. An unknown id gives null.
Session::Stream* Session::FindLocked(DWORD outputStreamId) {
    for (Stream& s : m_streams)
        if (s.request.outputStreamId == outputStreamId) return &s;
    return nullptr;
}

}  // namespace pipeline_detail

using pipeline_detail::Session;

ControlRequest ControlRequest::Make(uint32_t frameNumber, const GUID& set, ULONG id, ULONG flags,
                                    std::vector<uint8_t> data) {
    // Zeroed first, then copied as raw bytes, because KsProperty takes the request header as a
    // plain buffer with a length. The payload stays apart in `data` and is passed as the second
    // buffer.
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
    // The pointer refers into this report's own vector, so it is good only while the report exists
    // and its list is unchanged. Null means that the session had no such stream.
    for (const StreamReport& s : streams)
        if (s.outputStreamId == outputStreamId) return &s;
    return nullptr;
}

bool PipelineReport::Clean() const {
    // The leak counts are differences, so a negative value fails here just as a positive one does.
    if (FAILED(result) || !errors.empty() || abandoned || samplesLeft || buffersLeft || eventsLeft || transformRefsLeft)
        return false;
    for (const StreamReport& s : streams) {
        // Dropped frames are not tested, so a run that lost frames but kept their order can still
        // pass.
        if (s.outOfOrder || s.duplicates || s.foreign || s.stalls) return false;
        // A stream that delivered nothing has no first frame to mark, so the discontinuity is only
        // required of streams with output.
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
        // The lambda holds its own shared_ptr, so an abandoned control thread keeps the session
        // alive after this function has returned.
        control = std::thread([session] { session->Play(); });
    } catch (const std::exception&) {
        PipelineReport report;
        // Stands for both a failed allocation and a thread that could not be created. In either
        // case Play has not run, so there is nothing to tear down.
        report.result = E_OUTOFMEMORY;
        report.errors.push_back("the session could not be started");
        return report;
    }
    // The calling thread becomes the supervisor and blocks here until the session is finished or
    // abandoned.
    return session->Supervise(control);
}

}  // namespace sim
