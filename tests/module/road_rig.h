// A colour camera with one stream, initialised, and a pipeline's event thread that answers the
// transform's input-stream-state requests as the camera pipeline does. Shared by the frame-road
// tests (stream states, ProcessInput/ProcessOutput, shutdown).
#pragma once
#include <gtest/gtest.h>
#include <ksmedia.h>
#include <mferror.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/PipeTiming.h"
#include "module/init_rig.h"
#include "outpin/OutPin.h"
#include "pins/basepin.h"
#include "plat/clock.h"

namespace roadtest {

using Microsoft::WRL::ComPtr;

struct SeenEvent {
    MediaEventType type = MEUnknown;
    GUID extendedType = GUID_NULL;
    UINT32 streamId = 0xFFFFFFFF;  // MF_EVENT_MFT_INPUT_STREAM_ID when present
    // For METransformInputStreamStateChanged: what GetInputStreamPreferredState said.
    DeviceStreamState preferredState = DeviceStreamState_Disabled;
    ComPtr<IMFMediaType> preferredType;
};

// Everything a frame-road test needs; the event thread runs from construction to Shutdown.
class RoadRig {
public:
    explicit RoadRig(bool answerRequests = true)
        : RoadRig(inittest::MakeProfile(sim::CameraKind::Rgb, 0x1234, 0x5678, {PINNAME_VIDEO_CAPTURE}), answerRequests) {}
    // The same over another camera (its stream 0's first type is what Start and NewSample use).
    RoadRig(sim::CameraProfile profile, bool answerRequests) : m_rig(std::move(profile)), m_answer(answerRequests) {
        EXPECT_EQ(m_rig.Initialize(), S_OK);
        EXPECT_EQ(m_rig.Transform()->QueryInterface(IID_PPV_ARGS(&m_events)), S_OK);
        m_thread = std::thread([this] { EventLoop(); });
    }
    ~RoadRig() {
        (void)Dmft()->Shutdown();  // ends the event thread's blocking read
        if (m_thread.joinable()) m_thread.join();
    }
    RoadRig(const RoadRig&) = delete;
    RoadRig& operator=(const RoadRig&) = delete;

    CQsDMFT* Dmft() const { return m_rig.Dmft(); }
    IMFDeviceTransform* Transform() const { return m_rig.Transform(); }
    COutPin* OutPin() const { return Dmft()->FindOutputPinById(0); }
    CInPin* InPin() const { return Dmft()->m_InputPins.empty() ? nullptr : Dmft()->m_InputPins[0]; }

    // A copy of the offered output type at the index (the transform maps it to its own object).
    ComPtr<IMFMediaType> OfferedType(DWORD index) {
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(Transform()->GetOutputAvailableType(0, index, &type), S_OK);
        return type;
    }
    HRESULT Start(DWORD typeIndex = 0) {
        return Transform()->SetOutputStreamState(0, OfferedType(typeIndex).Get(), DeviceStreamState_Run, 0);
    }
    // Starts the stream and sends begin-streaming.
    void StartStreaming() {
        ASSERT_EQ(Start(), S_OK);
        ASSERT_EQ(Transform()->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    }

    // Events seen so far.
    std::vector<SeenEvent> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }
    size_t CountEvents(MediaEventType type, const GUID& extended = GUID_NULL) {
        size_t n = 0;
        for (const SeenEvent& e : Events()) n += e.type == type && e.extendedType == extended;
        return n;
    }
    // Waits (bounded) until `count` events of the kind were seen; false when they did not come.
    bool WaitForEvents(MediaEventType type, const GUID& extended, size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] {
            size_t n = 0;
            for (const SeenEvent& e : m_seen) n += e.type == type && e.extendedType == extended;
            return n >= count;
        });
    }

    // Pushes one frame and waits (bounded) until the output side queued it: on the task road the
    // frame is queued by a worker after ProcessInput returned.
    HRESULT PushFrame(IMFSample* sample) {
        const size_t before = CountEvents(METransformHaveOutput);
        const HRESULT hr = Transform()->ProcessInput(0, sample, 0);
        EXPECT_TRUE(WaitForEvents(METransformHaveOutput, GUID_NULL, before + 1)) << "frame never queued";
        return hr;
    }

private:
    void EventLoop() {
        for (;;) {
            ComPtr<IMFMediaEvent> event;
            if (FAILED(m_events->GetEvent(0, &event))) return;  // MF_E_SHUTDOWN
            SeenEvent seen;
            (void)event->GetType(&seen.type);
            (void)event->GetExtendedType(&seen.extendedType);
            (void)event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &seen.streamId);
            if (seen.type == METransformInputStreamStateChanged) {
                (void)Transform()->GetInputStreamPreferredState(seen.streamId, &seen.preferredState,
                                                                &seen.preferredType);
                if (m_answer)
                    (void)Transform()->SetInputStreamState(seen.streamId, seen.preferredType.Get(),
                                                           seen.preferredState, 0);
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_seen.push_back(std::move(seen));
            m_changed.notify_all();
        }
    }

    inittest::InitRig m_rig;
    bool m_answer;
    ComPtr<IMFMediaEventGenerator> m_events;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SeenEvent> m_seen;
    std::thread m_thread;
};

// A one-buffer sample with a time (when `time` >= 0), handed to ProcessInput with one reference.
// The default size is one 640 x 480 YUY2 frame, the stream's first type.
inline IMFSample* NewSample(LONGLONG time = 1000, DWORD bytes = 640 * 480 * 2) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    EXPECT_EQ(MFCreateMemoryBuffer(bytes, &buffer), S_OK);
    (void)buffer->SetCurrentLength(bytes);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    if (time >= 0) (void)sample->SetSampleTime(time);
    return sample.Detach();
}

// One ProcessOutput for stream 0; the delivered sample (may be null) and the result.
inline HRESULT TakeOutput(IMFDeviceTransform* transform, ComPtr<IMFSample>* delivered) {
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    buffer.dwStreamID = 0;
    DWORD status = 0xFFFF;
    const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
    delivered->Attach(buffer.pSample);
    return hr;
}

}  // namespace roadtest
