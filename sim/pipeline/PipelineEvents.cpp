// The simulated pipeline's event thread: the input-stream-state handshake and the have-output
// pulls (PipelineSession.h).
#include <plat/clock.h>

#include <algorithm>

#include "PipelineSession.h"

namespace sim::pipeline_detail {

// One turn of the event loop: take the finished event, handle it, then ask for the next. Because
// the next request is made only after HandleEvent returns, this loop handles one event at a time.
// A failure at either end is passed to EndEventLoop and no further request is made.
void Session::OnEventResult(IMFAsyncResult* result) {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = m_generator->EndGetEvent(result, &event);
    if (SUCCEEDED(hr) && event) {
        HandleEvent(event.Get());
        hr = m_generator->BeginGetEvent(m_callback.Get(), nullptr);
    } else if (SUCCEEDED(hr)) {
        // Success without an event would otherwise leave the loop unarmed and nobody told; as a
        // failure it reaches EndEventLoop.
        hr = E_POINTER;
    }
    if (FAILED(hr)) EndEventLoop(hr);
}

void Session::EndEventLoop(HRESULT hr) {
    std::lock_guard lock(m_mu);
    m_loopEnded = true;
    m_report.eventLoopEnded = true;
    // Only the pair is a normal end: MF_E_SHUTDOWN before Shutdown was called is a failure, and so
    // is another code after it.
    if (!(hr == MF_E_SHUTDOWN && m_shutdownCalled)) FailLocked(hr, "the event loop ended before Shutdown");
    m_cv.notify_all();
}

void Session::HandleEvent(IMFMediaEvent* event) {
    // These defaults stand if a getter fails, so such an event is still sorted: with MEUnknown and
    // GUID_NULL it counts among the other events.
    MediaEventType type = MEUnknown;
    GUID extended = GUID_NULL;
    HRESULT status = S_OK;
    (void)event->GetType(&type);
    (void)event->GetExtendedType(&extended);
    (void)event->GetStatus(&status);
    switch (type) {
    case METransformInputStreamStateChanged: AnswerInputStreamState(event); return;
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
        // The event may carry a success status; E_FAIL then stands in, so that the session is
        // failed with a real failure code.
        FailLocked(FAILED(status) ? status : E_FAIL, "the transform sent MEError");
        m_stopRequested = true;
        if (m_stepIsStateChange) m_failFast = true;
        m_cv.notify_all();
        return;
    }
    default: break;
    }
    std::lock_guard lock(m_mu);
    // This event has no MediaEventType of its own: it arrives as MEUnknown and is told apart by
    // its extended GUID.
    if (type == MEUnknown && extended == MEDeviceStreamCreated) {
        ++m_report.streamCreatedEvents;
        UINT32 id = 0;
        if (SUCCEEDED(event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &id))) {
            if (Stream* s = FindLocked(id)) {
                s->report.streamCreated = true;
                ++s->createdEvents;
            }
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
    // Stays empty while the steps succeed. Each step runs only if the one before it did, and hr
    // holds the code of the step that failed, so the block at the end can report both together.
    // The calls themselves are made without m_mu.
    std::string failure;
    if (FAILED(hr)) {
        failure = "METransformInputStreamStateChanged carries no input stream id";
    } else {
        DeviceStreamState state = DeviceStreamState_Stop;
        ComPtr<IMFMediaType> type;
        {
            CallScope call(*this, kEventSlot, Printf("GetInputStreamPreferredState(%u)", inputId));
            hr = m_transform->GetInputStreamPreferredState(inputId, &state, &type);
        }
        if (FAILED(hr)) {
            failure = Printf("GetInputStreamPreferredState(%u) failed", inputId);
        } else if (FAILED(hr = m_source->SetOutputStreamState(inputId, type.Get(), state, 0))) {
            failure = Printf("the source refused state %s on stream %u", StateName(state), inputId);
        } else {
            {
                // Recorded before the answer: the answer releases the waiting change, whose
                // thread reads this as soon as its call returns.
                std::lock_guard lock(m_mu);
                // Outside a change of the control thread nobody waits for the id, so an unasked
                // event leaves m_handshakeInput alone.
                if (m_changing) m_handshakeInput = inputId;
            }
            {
                CallScope call(*this, kEventSlot, Printf("SetInputStreamState(%u)", inputId));
                hr = m_transform->SetInputStreamState(inputId, type.Get(), state, 0);
            }
            if (FAILED(hr)) failure = Printf("SetInputStreamState(%u, %s) failed", inputId, StateName(state));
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

// One have-output event leads to a pull on every running stream, so a stream with nothing ready is
// normal here. The ids are copied under the lock because ProcessOutput is called without it.
void Session::PullOutputs() {
    std::vector<DWORD> ids;
    {
        std::lock_guard lock(m_mu);
        for (const Stream& s : m_streams)
            if (s.running) ids.push_back(s.request.outputStreamId);
    }
    // With a single running stream the loop below is used even when multiBufferOutput is set.
    if (m_options.multiBufferOutput && ids.size() > 1) {
        PullOutputsTogether(ids);
        return;
    }
    for (DWORD id : ids) {
        MFT_OUTPUT_DATA_BUFFER buffer{};
        buffer.dwStreamID = id;
        DWORD status = 0;
        HRESULT hr;
        {
            CallScope call(*this, kEventSlot, Printf("ProcessOutput(%u)", id));
            hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
        }
        {
            std::lock_guard lock(m_mu);
            ++m_report.outputCalls;
        }
        ComPtr<IMFSample> sample;
        // Attach takes over the reference ProcessOutput handed out. It happens before hr is looked
        // at, so each way out of this turn releases the sample.
        sample.Attach(buffer.pSample);
        if (buffer.pEvents) buffer.pEvents->Release();
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) continue;
        if (FAILED(hr)) {
            // After a scripted Shutdown the transform has no pins: no failure of the road.
            if (!ShutDown()) Fail(hr, Printf("ProcessOutput(%u) failed", id));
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

// One ProcessOutput with a buffer per running stream, as a pipeline that serves several streams
// from one output thread calls it.
void Session::PullOutputsTogether(const std::vector<DWORD>& ids) {
    std::vector<MFT_OUTPUT_DATA_BUFFER> buffers(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) buffers[i].dwStreamID = ids[i];
    DWORD status = 0;
    HRESULT hr;
    {
        CallScope call(*this, kEventSlot, Printf("ProcessOutput(%zu buffers)", ids.size()));
        hr = m_transform->ProcessOutput(0, DWORD(buffers.size()), buffers.data(), &status);
    }
    {
        std::lock_guard lock(m_mu);
        ++m_report.outputCalls;
        ++m_report.multiBufferCalls;
    }
    // Samples and event collections of all buffers are taken over first, whatever hr says, so that
    // none leaks on the failure path.
    std::vector<ComPtr<IMFSample>> samples(ids.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        samples[i].Attach(buffers[i].pSample);
        if (buffers[i].pEvents) buffers[i].pEvents->Release();
    }
    if (FAILED(hr) && hr != MF_E_TRANSFORM_NEED_MORE_INPUT && !ShutDown())
        Fail(hr, Printf("ProcessOutput(%zu buffers) failed", ids.size()));
    // Samples are recorded even if the call failed as a whole, but a missing one counts as empty
    // only on success. With three buffers and samples in the first and third, two outputs are
    // recorded and the second stream gets one emptyOutputs.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (samples[i]) {
            RecordOutput(ids[i], samples[i].Get());
        } else if (SUCCEEDED(hr)) {
            std::lock_guard lock(m_mu);
            if (Stream* s = FindLocked(ids[i])) ++s->report.emptyOutputs;
        }
    }
}

// Works in two locked parts: copy the stream's formats, then enter the result. The sample is read
// between them without m_mu, so that other threads are not held up by it.
void Session::RecordOutput(DWORD outputStreamId, IMFSample* sample) {
    // The frame may be of an earlier output type when a change raced this pull: newest first.
    std::vector<VideoFormat> formats;
    std::vector<VideoFormat> inputs;
    {
        std::lock_guard lock(m_mu);
        if (Stream* s = FindLocked(outputStreamId)) {
            formats.assign(s->outputFormats.rbegin(), s->outputFormats.rend());
            if (formats.empty() && s->report.outputFormat) formats.push_back(*s->report.outputFormat);
            inputs = s->inputFormats;
        }
    }
    FrameReport f;
    f.outputStreamId = outputStreamId;
    (void)sample->GetTotalLength(&f.bytes);
    // Tries each type until one yields a counter. With camera input 1280x720 and output types
    // 640x360 (newest) and 1280x720, the first is skipped and the second is read. If none fits,
    // frameNumber stays empty and the frame is counted as unreadable.
    for (const VideoFormat& format : formats) {
        // The counter is drawn at the camera's size: a resized frame carries it scaled, where a
        // reading at the drawn cells would be a false one.
        const bool cameraSize = inputs.empty() || std::any_of(inputs.begin(), inputs.end(), [&](const VideoFormat& in) {
                                    return in.width == format.width && in.height == format.height;
                                });
        if (!cameraSize) continue;
        f.frameNumber = ReadSampleFrameCounter(sample, format);
        if (!f.frameNumber) continue;
        f.gray = SampleIsGray(sample, format);
        break;
    }
    LONGLONG t = 0;
    if (SUCCEEDED(sample->GetSampleTime(&t))) f.sampleTime = t;
    if (SUCCEEDED(sample->GetSampleDuration(&t))) f.sampleDuration = t;
    f.discontinuity = MFGetAttributeUINT32(sample, MFSampleExtension_Discontinuity, 0) != 0;
    // Taken before the lock, so waiting for m_mu does not add to the latency.
    const uint64_t now = plat::MonotonicNs();
    {
        std::lock_guard lock(m_mu);
        // Looked up again, since the lock was released in between; an unknown stream is not
        // recorded and does not reach onFrame.
        Stream* s = FindLocked(outputStreamId);
        if (!s) return;
        StreamReport& r = s->report;
        // The sequence starts at 0 and framesOut is one ahead of it. WaitForRoom and the stall
        // check watch framesOut, so unreadable frames count as deliveries too.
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
            // The bounds test comes first, as a misread counter may lie beyond the vector. A
            // foreign number is kept in order but touches neither delivered nor the latencies.
            if (n >= s->pushed.size() || !s->pushed[n]) {
                ++r.foreign;
            } else {
                if (s->delivered[n]) {
                    f.duplicate = true;
                    ++r.duplicates;
                } else {
                    s->delivered[n] = 1;
                    // Compared with the highest number so far, not the previous one: for 5, 7, 6
                    // only 6 is out of order, and highest stays 7.
                    if (int64_t(n) < s->highest) {
                        f.outOfOrder = true;
                        ++r.outOfOrder;
                    }
                }
                f.latencyNs = now - s->pushNs[n];
                // The first latency sets the minimum outright; a plain min against a zero start
                // would stay at zero.
                r.latencyMinNs = s->latencyCount ? std::min(r.latencyMinNs, f.latencyNs) : f.latencyNs;
                r.latencyMaxNs = std::max(r.latencyMaxNs, f.latencyNs);
                s->latencySum += f.latencyNs;
                ++s->latencyCount;
                s->highest = std::max<int64_t>(s->highest, n);
            }
        }
        m_cv.notify_all();
    }
    // Called after the lock is released, so the callback does not run under m_mu. The sample is
    // still held by the caller here.
    if (m_options.onFrame) m_options.onFrame(f, sample);
}

}  // namespace sim::pipeline_detail
