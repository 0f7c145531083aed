// The simulated pipeline's serial frames: the control thread pushes every frame, with the control
// requests due before it, and waits for it to come out (PipelineSession.h).
#include <plat/clock.h>

#include <algorithm>

#include "PipelineSession.h"

namespace sim::pipeline_detail {

void Session::StreamFrames() {
    const bool paced = m_options.pace == PipelinePace::ProfileRate;
    const uint64_t t0 = plat::MonotonicNs();
    std::vector<uint32_t> before(m_streams.size());
    for (uint32_t n = 0; n < m_options.frameCount; ++n) {
        {
            std::lock_guard lock(m_mu);
            if (m_aborted || m_stopRequested || StopAsked()) break;
            for (size_t i = 0; i < m_streams.size(); ++i) before[i] = m_streams[i].report.framesOut;
        }
        // Every stream runs at its input rate; the first one sets the beat.
        const LONGLONG duration = m_streams.front().generator->FrameDuration();
        if (paced) PaceTo(t0 + uint64_t(m_streams.front().generator->FrameTime(n)) * 100u, uint64_t(duration) * 100u);
        if (m_options.beforeFrame) m_options.beforeFrame(n, *m_source.Get());
        SendControls(n);
        {
            std::lock_guard lock(m_mu);
            m_report.framesPushed = n + 1;
        }
        if (m_source->FramesStopped()) continue;  // the sensor sends nothing
        bool pushed = true;
        for (Stream& s : m_streams)
            if (!(pushed = PushFrame(s, n))) break;
        if (!pushed) break;
        if (!paced) WaitForOutputs(before, false);
    }
    // What is still on its way comes out, or is counted as dropped.
    WaitForOutputs({}, true);
}

// Frame n of the stream as the camera shows its picture now (gray, black or in colour).
HRESULT Session::MakeFrame(Stream& s, uint32_t n, ComPtr<IMFSample>* sample) {
    s.generator->SetGray(m_source->PictureIsGray());
    s.generator->SetBlack(m_source->PictureIsBlack());
    HRESULT hr = s.generator->CreateSample(n, sample->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = m_source->AttachCaptureMetadata(sample->Get(), n);
    if (FAILED(hr)) Fail(hr, Printf("frame %u of stream %u could not be made", n, s.request.outputStreamId));
    return hr;
}

bool Session::PushFrame(Stream& s, uint32_t n) {
    ComPtr<IMFSample> sample;
    HRESULT hr = MakeFrame(s, n, &sample);
    if (FAILED(hr)) return false;  // the run stops: later frames would fail alike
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
        if (now >= deadlineNs || m_aborted || m_stopRequested || StopAsked() || Steady::now() >= giveUp) return;
        const auto slice = std::min<uint64_t>(deadlineNs - now, 10'000'000u);
        m_cv.wait_for(lock, std::chrono::nanoseconds(slice));
    }
}

}  // namespace sim::pipeline_detail
