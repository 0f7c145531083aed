// The simulated pipeline's concurrent mode: a source thread delivers frames on its own while the
// control thread sends the control requests and plays the scripted actions (PipelineSession.h).
//
// Frame n goes to every stream whose source stream runs when its turn comes; a stream that is
// stopped, paused or being changed gets none, as a driver delivers only on a running stream. A
// frame that arrives while the transform changes the stream is the transform's to drop.
#include <ks.h>
#include <ksmedia.h>
#include <plat/clock.h>

#include <algorithm>
#include <cstring>

#include "PipelineSession.h"

namespace sim::pipeline_detail {

void Session::StreamConcurrently() {
    {
        std::lock_guard lock(m_mu);
        m_sourceDone = false;
        m_actionsDone = m_options.actions.empty() && m_options.controls.empty();
        for (Stream& s : m_streams) {
            s.windowPushed = 0;
            s.windowDelivered = s.report.framesOut;
        }
    }
    try {
        m_sourceThread = std::thread([this] { SourceLoop(); });
    } catch (const std::exception&) {
        std::lock_guard lock(m_mu);
        m_sourceDone = true;
        FailLocked(E_OUTOFMEMORY, "the source thread could not be started");
        return;
    }

    // The control requests and the actions, in frame order (a request before an action of its frame).
    size_t nextControl = 0, nextAction = 0;
    const auto& controls = m_options.controls;
    const auto& actions = m_options.actions;
    while (nextControl < controls.size() || nextAction < actions.size()) {
        const bool control =
            nextAction == actions.size() ||
            (nextControl < controls.size() && controls[nextControl].frameNumber <= actions[nextAction].frameNumber);
        const uint32_t frame = control ? controls[nextControl].frameNumber : actions[nextAction].frameNumber;
        if (!WaitForFrame(frame)) break;
        if (control) {
            SendControls(frame);
            while (nextControl < controls.size() && controls[nextControl].frameNumber == frame) ++nextControl;
        } else {
            PlayAction(nextAction++);
        }
    }

    {
        std::lock_guard lock(m_mu);
        m_actionsDone = true;
        m_cv.notify_all();
    }
    // The source ends by itself after the last frame (or when the session ends); its calls are
    // bounded by the supervisor, so this wait is a step of its own.
    {
        StepScope step(*this, "waiting for the source thread", m_options.callTimeoutMs * 2);
        std::unique_lock lock(m_mu);
        m_cv.wait(lock, [&] { return m_sourceDone || m_aborted; });
    }
    bool done;
    {
        std::lock_guard lock(m_mu);
        done = m_sourceDone;
    }
    if (done) {
        m_sourceThread.join();
    } else {
        // Aborted with the source thread inside the transform: Shutdown wakes it; the join is bounded
        // by the step the supervisor watches.
        StepScope step(*this, "joining the source thread after Shutdown", m_options.callTimeoutMs);
        std::unique_lock lock(m_mu);
        m_cv.wait(lock, [&] { return m_sourceDone; });
        lock.unlock();
        m_sourceThread.join();
    }
    WaitForOutputs({}, true);
    std::lock_guard lock(m_mu);
    if (!SessionEndedLocked() && !m_removed) CheckStallsLocked("the last action");
}

// Returns when the source has pushed frame `frameNumber`, or waits for a stream to run (true), or
// the session ended first.
bool Session::WaitForFrame(uint32_t frameNumber) {
    std::unique_lock lock(m_mu);
    m_cv.wait(lock, [&] {
        return m_report.framesPushed > frameNumber || m_sourceIdle || m_sourceDone || SessionEndedLocked();
    });
    return (m_report.framesPushed > frameNumber || m_sourceIdle) && !SessionEndedLocked();
}

void Session::SourceLoop() {
    const bool paced = m_options.pace == PipelinePace::ProfileRate;
    const uint64_t t0 = plat::MonotonicNs();
    // One beat for every stream: the input rate of the first stream started at set-up.
    uint64_t durationNs = 33'333'333u;
    {
        std::lock_guard lock(m_mu);
        for (const Stream& s : m_streams) {
            if (!s.active || !s.report.inputFormat || s.report.inputFormat->fpsNumerator == 0) continue;
            durationNs =
                uint64_t(s.report.inputFormat->fpsDenominator) * 1'000'000'000u / s.report.inputFormat->fpsNumerator;
            break;
        }
    }
    for (uint32_t n = 0; n < m_options.frameCount;) {
        {
            std::lock_guard lock(m_mu);
            if (SessionEndedLocked() || m_removed || StopAsked()) break;
        }
        if (paced)
            PaceTo(t0 + uint64_t(n) * durationNs, durationNs);
        else
            WaitForRoom(std::min<uint64_t>(durationNs, 5'000'000u));
        bool taken = false;
        for (Stream& s : m_streams) {
            bool active;
            DWORD inputId;
            {
                std::lock_guard lock(m_mu);
                active = s.active && !m_removed;
                inputId = s.report.inputStreamId;
            }
            DeviceStreamState state = DeviceStreamState_Stop;
            if (!active || FAILED(m_source->GetOutputStreamState(inputId, &state)) || state != DeviceStreamState_Run) {
                continue;
            }
            if (!EnsureGenerator(s)) continue;
            PushConcurrent(s, n);
            taken = true;
        }
        std::unique_lock lock(m_mu);
        // As fast as taken, no frame is sent while no stream runs (one is being changed, say): the
        // frame waits for a stream, unless the script has nothing left that could start one.
        if (!taken && !paced && !m_actionsDone && !SessionEndedLocked()) {
            m_sourceIdle = true;  // the script's next step need not wait for this frame
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::nanoseconds(durationNs));
            continue;
        }
        m_sourceIdle = false;
        m_report.framesPushed = ++n;
        m_cv.notify_all();
    }
    for (Stream& s : m_streams) s.generator.reset();
    std::lock_guard lock(m_mu);
    m_sourceDone = true;
    m_cv.notify_all();
}

// A generator for the type the source's stream has now (the handshake may have changed it).
bool Session::EnsureGenerator(Stream& s) {
    ComPtr<IMFMediaType> type;
    VideoFormat format;
    HRESULT hr = m_source->GetOutputCurrentType(s.report.inputStreamId, &type);
    if (SUCCEEDED(hr)) hr = VideoFormatFromMediaType(type.Get(), &format);
    if (FAILED(hr)) return false;
    if (s.generator && s.generator->Format() == format) return true;
    std::unique_ptr<FrameGenerator> generator;
    hr = FrameGenerator::Create(format, WithCameraEncoding(m_options.frameOptions, m_options.profile), &generator);
    if (FAILED(hr)) {
        Fail(hr, Printf("no frames can be made for input stream %u", s.report.inputStreamId));
        return false;
    }
    s.generator = std::move(generator);
    std::lock_guard lock(m_mu);
    s.report.inputFormat = format;
    s.inputFormats.push_back(format);
    return true;
}

void Session::PushConcurrent(Stream& s, uint32_t n) {
    ComPtr<IMFSample> sample;
    HRESULT hr = MakeFrame(s, n, &sample);
    if (FAILED(hr)) return;
    DWORD inputId;
    {
        std::lock_guard lock(m_mu);
        inputId = s.report.inputStreamId;
        s.pushNs[n] = plat::MonotonicNs();
        s.pushed[n] = 1;
    }
    {
        CallScope call(*this, kSourceSlot, Printf("ProcessInput(%u, frame %u)", inputId, n));
        // One reference is handed over: ProcessInput releases it whatever it returns.
        hr = m_transform->ProcessInput(inputId, sample.Detach(), 0);
    }
    std::lock_guard lock(m_mu);
    if (SUCCEEDED(hr)) {
        s.accepted[n] = 1;
        ++s.report.framesIn;
        m_report.maxInFlight = std::max(m_report.maxInFlight, InFlightLocked());
    } else {
        ++s.report.inputFailures;
        // A frame that raced a scripted Shutdown finds no pin: not a failure of the road.
        if (!m_shutdownCalled) FailLocked(hr, Printf("ProcessInput(%u) failed for frame %u", inputId, n));
    }
}

// Frames accepted and not delivered, counting only those newer than the newest delivered frame of
// their stream (older ones were dropped: the road keeps the order).
uint32_t Session::InFlightLocked() const {
    uint32_t total = 0;
    for (const Stream& s : m_streams) {
        if (!s.running) continue;
        for (size_t n = size_t(s.highest + 1); n < s.accepted.size(); ++n) total += s.accepted[n] && !s.delivered[n];
    }
    return total;
}

// AsFastAsTaken: waits while framesInFlight frames are on their way, for at most stallNs without a
// delivery (the transform drops at its entrance without saying so).
void Session::WaitForRoom(uint64_t stallNs) {
    std::unique_lock lock(m_mu);
    uint64_t delivered = 0;
    for (const Stream& s : m_streams) delivered += s.report.framesOut;
    m_cv.wait_for(lock, std::chrono::nanoseconds(stallNs), [&] {
        uint64_t now = 0;
        for (const Stream& s : m_streams) now += s.report.framesOut;
        return SessionEndedLocked() || InFlightLocked() < m_options.framesInFlight || now != delivered;
    });
}

void Session::OpenStallWindowsLocked() {
    for (Stream& s : m_streams) {
        s.windowPushed = m_report.framesPushed;
        s.windowDelivered = s.report.framesOut;
    }
}

// A stream that runs (started, not paused) and was pushed kStallWindow frames since its window
// opened must have delivered one of them.
void Session::CheckStallsLocked(const char* after) {
    for (Stream& s : m_streams) {
        if (!s.active || s.paused || !s.running) continue;
        const uint32_t pushed = m_report.framesPushed - std::min(m_report.framesPushed, s.windowPushed);
        if (pushed < kStallWindow || s.report.framesOut > s.windowDelivered) continue;
        ++s.report.stalls;
        FailLocked(E_UNEXPECTED, Printf("stream %u delivered none of the %u frames pushed after %s",
                                        s.request.outputStreamId, pushed, after));
    }
}

void Session::PlayAction(size_t index) {
    const PipelineAction& action = m_options.actions[index];
    Stream* s = nullptr;
    {
        std::lock_guard lock(m_mu);
        CheckStallsLocked(index == 0 ? "the start" : ActionName(m_options.actions[index - 1].kind));
        s = FindLocked(action.outputStreamId);
        m_report.actions[index].framesPushedAt = m_report.framesPushed;
    }
    const HRESULT hr = PlayActionCall(action, s);
    std::lock_guard lock(m_mu);
    ActionResult& r = m_report.actions[index];
    r.played = true;
    r.result = hr;
    OpenStallWindowsLocked();
}

HRESULT Session::PlayActionCall(const PipelineAction& action, Stream* s) {
    const DWORD id = action.outputStreamId;
    std::optional<DWORD> inputId;
    HRESULT hr = S_OK;
    switch (action.kind) {
    case ActionKind::ChangeType: {
        ComPtr<IMFMediaType> type;
        std::optional<VideoFormat> format;
        PipelineStream want = action.type;
        want.outputStreamId = id;
        if (!FindOutputType(want, &type, &format)) return MF_E_INVALIDMEDIATYPE;
        {
            // Frames of either type may come out while the change is under way.
            std::lock_guard lock(m_mu);
            if (format) s->outputFormats.push_back(*format);
        }
        hr = ChangeState(*s, type.Get(), DeviceStreamState_Run, &inputId);
        if (FAILED(hr)) {
            Fail(hr, Printf("SetOutputStreamState(%u, Run) with a new type failed", id));
            return hr;
        }
        std::lock_guard lock(m_mu);
        s->outputType = type;
        s->report.outputFormat = format;
        return hr;
    }
    case ActionKind::Pause:
    case ActionKind::Resume: {
        const bool pause = action.kind == ActionKind::Pause;
        hr = ChangeState(*s, s->outputType.Get(), pause ? DeviceStreamState_Pause : DeviceStreamState_Run, &inputId);
        if (FAILED(hr)) {
            Fail(hr, Printf("SetOutputStreamState(%u, %s) failed", id, pause ? "Pause" : "Run"));
            return hr;
        }
        std::lock_guard lock(m_mu);
        s->paused = pause;
        return hr;
    }
    case ActionKind::Stop: {
        hr = ChangeState(*s, nullptr, DeviceStreamState_Stop, &inputId);
        std::lock_guard lock(m_mu);
        if (FAILED(hr)) {
            FailLocked(hr, Printf("SetOutputStreamState(%u, Stop) failed", id));
            return hr;
        }
        s->active = false;
        s->running = false;
        s->report.stopped = true;
        return hr;
    }
    case ActionKind::Start: return StartStream(*s) ? S_OK : E_FAIL;
    case ActionKind::Flush: {
        StepScope step(*this, "ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)", m_options.callTimeoutMs);
        hr = m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        if (FAILED(hr)) Fail(hr, "ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH) failed");
        return hr;
    }
    case ActionKind::FlushOutput: {
        StepScope step(*this, Printf("FlushOutputStream(%u)", id), m_options.callTimeoutMs);
        hr = m_transform->FlushOutputStream(id, 0);
        if (FAILED(hr)) Fail(hr, Printf("FlushOutputStream(%u) failed", id));
        return hr;
    }
    case ActionKind::Shutdown: {
        {
            StepScope step(*this, "Shutdown with frames in flight", m_options.callTimeoutMs);
            ShutdownTransform("with frames in flight");
        }
        std::lock_guard lock(m_mu);
        for (Stream& each : m_streams) each.running = false;
        return m_report.shutdownResult.value_or(E_UNEXPECTED);
    }
    case ActionKind::SpontaneousInputState: {
        DWORD input;
        {
            std::lock_guard lock(m_mu);
            input = s->report.inputStreamId;
        }
        ComPtr<IMFMediaType> type;
        hr = m_source->GetOutputCurrentType(input, &type);
        if (FAILED(hr)) return hr;
        StepScope step(*this, Printf("SetInputStreamState(%u) unasked", input), m_options.callTimeoutMs);
        hr = m_transform->SetInputStreamState(input, type.Get(), DeviceStreamState_Run, 0);
        if (FAILED(hr)) Fail(hr, Printf("SetInputStreamState(%u, Run) unasked failed", input));
        return hr;
    }
    case ActionKind::RefuseState: {
        DWORD input;
        {
            std::lock_guard lock(m_mu);
            input = s->report.inputStreamId;
        }
        m_source->RefuseState(input, action.state, action.hr);
        return S_OK;
    }
    case ActionKind::RemoveDevice: {
        {
            std::lock_guard lock(m_mu);
            m_removed = true;
        }
        m_source->Filter()->SetRemoved(true);
        StepScope step(*this, "unplugging the camera", m_options.callTimeoutMs);
        return m_deviceTree && m_deviceTree->Unplug() > 0 ? S_OK : S_FALSE;
    }
    case ActionKind::KsBurst: return SendKsBurst(action.count);
    case ActionKind::Call: {
        StepScope step(*this, "the script's call", m_options.callTimeoutMs);
        action.call();
        return S_OK;
    }
    }
    return E_INVALIDARG;
}

// GETs of the first control the profile serves, back to back, through the transform's IKsControl:
// requests that race the frames' road.
HRESULT Session::SendKsBurst(uint32_t count) {
    if (!m_ksControl) return E_NOINTERFACE;
    const CameraProfile& p = m_options.profile;
    const bool procAmp = !p.videoProcAmpIds.empty();
    if (!procAmp && p.cameraControlIds.empty()) return S_FALSE;
    HRESULT first = S_OK;
    for (uint32_t i = 0; i < count; ++i) {
        KSPROPERTY_VIDEOPROCAMP_S request{};
        request.Property.Set = procAmp ? PROPSETID_VIDCAP_VIDEOPROCAMP : PROPSETID_VIDCAP_CAMERACONTROL;
        request.Property.Id = procAmp ? p.videoProcAmpIds.front() : p.cameraControlIds.front();
        request.Property.Flags = KSPROPERTY_TYPE_GET;
        KSPROPERTY_VIDEOPROCAMP_S data = request;
        ULONG returned = 0;
        HRESULT hr;
        {
            StepScope step(*this, Printf("KsProperty %u of a burst", i), m_options.callTimeoutMs);
            hr = m_ksControl->KsProperty(&request.Property, sizeof request, &data, sizeof data, &returned);
        }
        if (FAILED(hr)) {
            std::lock_guard lock(m_mu);
            ++m_report.ksBurstFailures;
            if (SUCCEEDED(first)) first = hr;
        }
    }
    return first;
}

}  // namespace sim::pipeline_detail
