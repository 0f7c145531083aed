// Stream states: the start and stop handshake with the pipeline, the changes that need none, and
// the bad requests that must change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "SimPipeline.h"
#include "module/road_rig.h"

using roadtest::RoadRig;
using Microsoft::WRL::ComPtr;

namespace {

TEST(StreamState, StartHandshakeAsksForTheMappedInputAndMarksTheFirstOutput) {
    moduletest::TraceCapture trace;
    RoadRig rig;
    IMFDeviceTransform* transform = rig.Transform();
    ComPtr<IMFMediaType> wanted = rig.OfferedType(1);  // 1280 x 720

    ASSERT_EQ(transform->SetOutputStreamState(0, wanted.Get(), DeviceStreamState_Run, 0), S_OK);
    ASSERT_TRUE(rig.WaitForEvents(MEUnknown, MEDeviceStreamCreated, 1));

    const std::vector<roadtest::SeenEvent> events = rig.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, METransformInputStreamStateChanged);
    EXPECT_EQ(events[0].streamId, 0u);  // the input stream
    EXPECT_EQ(events[0].preferredState, DeviceStreamState_Run);
    ASSERT_TRUE(events[0].preferredType);
    DWORD flags = 0;
    EXPECT_EQ(events[0].preferredType->IsEqual(wanted.Get(), &flags), S_OK);
    EXPECT_EQ(events[1].extendedType, MEDeviceStreamCreated);
    EXPECT_EQ(events[1].streamId, 0u);  // the output stream

    DeviceStreamState in = DeviceStreamState_Disabled, out = DeviceStreamState_Disabled;
    EXPECT_EQ(transform->GetInputStreamState(0, &in), S_OK);
    EXPECT_EQ(transform->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(in, DeviceStreamState_Run);
    EXPECT_EQ(out, DeviceStreamState_Run);
    EXPECT_EQ(rig.Dmft()->m_dwOutputWidth, 1280u);
    EXPECT_EQ(rig.Dmft()->m_dwInputHeight, 720u);
    // The pipeline's answer cleared the preferred type; a null state pointer is allowed.
    ComPtr<IMFMediaType> preferred;
    EXPECT_EQ(transform->GetInputStreamPreferredState(0, nullptr, &preferred), S_OK);
    EXPECT_EQ(preferred, nullptr);

    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    for (int i = 0; i < 2; ++i) {
        rig.Dmft()->m_bSampleDone = 1;
        ASSERT_EQ(rig.PushFrame(roadtest::NewSample(1000, 1280 * 720 * 2)), S_OK);
        ComPtr<IMFSample> sample;
        ASSERT_EQ(roadtest::TakeOutput(transform, &sample), S_OK);
        ASSERT_TRUE(sample);
        EXPECT_EQ(MFGetAttributeUINT32(sample.Get(), MFSampleExtension_Discontinuity, 0), i == 0 ? 1u : 0u) << i;
    }
}

TEST(StreamState, ChangesThatNeedNoHandshakeSendNoEvent) {
    moduletest::TraceCapture trace;
    RoadRig rig;
    rig.StartStreaming();
    ASSERT_TRUE(rig.WaitForEvents(MEUnknown, MEDeviceStreamCreated, 1));
    IMFDeviceTransform* transform = rig.Transform();
    const size_t before = rig.Events().size();

    // The type it runs, again: kept.
    EXPECT_EQ(rig.Start(0), S_OK);
    EXPECT_TRUE(trace.Logged("<DMFT> Keep old mediatype on input pin 0 \n"));
    // A type the pin does not list: refused, nothing changes.
    ComPtr<IMFMediaType> unlisted = rig.OfferedType(0);
    ASSERT_EQ(MFSetAttributeSize(unlisted.Get(), MF_MT_FRAME_SIZE, 320, 240), S_OK);
    EXPECT_EQ(transform->SetOutputStreamState(0, unlisted.Get(), DeviceStreamState_Run, 0), MF_E_INVALIDMEDIATYPE);

    DeviceStreamState in = DeviceStreamState_Stop, out = DeviceStreamState_Stop;
    EXPECT_EQ(transform->GetInputStreamState(0, &in), S_OK);
    EXPECT_EQ(transform->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(in, DeviceStreamState_Run);
    EXPECT_EQ(out, DeviceStreamState_Run);
    EXPECT_EQ(rig.Events().size(), before);
}

TEST(StreamState, StopOfAStoppedStreamSucceedsWithoutEvent) {
    RoadRig rig;
    EXPECT_EQ(rig.Transform()->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    DeviceStreamState out = DeviceStreamState_Run;
    EXPECT_EQ(rig.Transform()->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(out, DeviceStreamState_Stop);
    EXPECT_TRUE(rig.Events().empty());
}

TEST(StreamState, StopResetsTheFrameNumbering) {
    RoadRig rig;
    rig.StartStreaming();
    IMFDeviceTransform* transform = rig.Transform();
    CQsDMFT* dmft = rig.Dmft();
    for (int i = 0; i < 3; ++i) {
        dmft->m_bSampleDone = 1;
        ASSERT_EQ(rig.PushFrame(roadtest::NewSample()), S_OK);
        ComPtr<IMFSample> sample;
        ASSERT_EQ(roadtest::TakeOutput(transform, &sample), S_OK);
        EXPECT_EQ(dmft->m_dwLastOutputFrame, UINT32(i));
        UINT32 size = 0;
        EXPECT_EQ(sample->GetBlobSize(MFSampleExtension_PipeTiming, &size), MF_E_ATTRIBUTENOTFOUND);
    }

    ASSERT_EQ(transform->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    ASSERT_TRUE(rig.WaitForEvents(MEUnknown, MEDeviceStreamCreated, 2));
    EXPECT_EQ(rig.CountEvents(METransformInputStreamStateChanged), 2u);
    EXPECT_EQ(dmft->m_dwInputFrameCount, 0u);
    EXPECT_EQ(dmft->m_bPreivew.load(), 0u);
    EXPECT_EQ(dmft->m_dmftState.load(), UINT32(DmftState_ChangingResolution));

    ASSERT_EQ(rig.Start(), S_OK);
    ASSERT_EQ(rig.PushFrame(roadtest::NewSample()), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(roadtest::TakeOutput(transform, &sample), S_OK);
    EXPECT_EQ(dmft->m_dwLastOutputFrame, 0u);
    EXPECT_EQ(dmft->m_dwInputFrameCount, 1u);
}

// A stopped stream started again without a type asks the pipeline for the Run state, so both
// pins run afterwards.
TEST(StreamState, RunWithoutATypeAfterAStopAsksForRun) {
    RoadRig rig;
    rig.StartStreaming();
    IMFDeviceTransform* transform = rig.Transform();
    ASSERT_EQ(transform->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    ASSERT_TRUE(rig.WaitForEvents(MEUnknown, MEDeviceStreamCreated, 2));

    ASSERT_EQ(transform->SetOutputStreamState(0, nullptr, DeviceStreamState_Run, 0), S_OK);
    ASSERT_TRUE(rig.WaitForEvents(MEUnknown, MEDeviceStreamCreated, 3));
    const std::vector<roadtest::SeenEvent> events = rig.Events();
    const roadtest::SeenEvent* last = nullptr;
    for (const roadtest::SeenEvent& e : events)
        if (e.type == METransformInputStreamStateChanged) last = &e;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->preferredState, DeviceStreamState_Run);
    DeviceStreamState in = DeviceStreamState_Stop, out = DeviceStreamState_Stop;
    EXPECT_EQ(transform->GetInputStreamState(0, &in), S_OK);
    EXPECT_EQ(transform->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(in, DeviceStreamState_Run);
    EXPECT_EQ(out, DeviceStreamState_Run);
}

TEST(StreamState, ShutdownDuringTheHandshakeWaitReturnsShutdown) {
    RoadRig rig(/*answerRequests=*/false);
    std::future<HRESULT> change = std::async(std::launch::async, [&] { return rig.Start(); });
    ASSERT_TRUE(rig.WaitForEvents(METransformInputStreamStateChanged, GUID_NULL, 1));
    // The change left the main lock for its wait, so Shutdown runs and wakes it.
    EXPECT_EQ(rig.Dmft()->Shutdown(), S_OK);
    EXPECT_EQ(change.get(), MF_E_SHUTDOWN);
}

TEST(StreamState, BadRequestsGetTheirErrorAndChangeNothing) {
    RoadRig rig;
    IMFDeviceTransform* t = rig.Transform();
    ComPtr<IMFMediaType> type = rig.OfferedType(0);
    // Out-of-range states are refused by the code, but the platform's enumeration has no fixed
    // underlying type, so a test cannot make one without undefined behaviour.
    DeviceStreamState state = DeviceStreamState_Pause;  // no pin is in Pause: a mark
    ComPtr<IMFMediaType> out;
    struct Case {
        const char* name;
        HRESULT expected;
        std::function<HRESULT()> call;
    } cases[] = {
        {"output stream without pin", E_INVALIDARG,
         [&] { return t->SetOutputStreamState(9, type.Get(), DeviceStreamState_Run, 0); }},
        {"output state, null out", E_INVALIDARG, [&] { return t->GetOutputStreamState(0, nullptr); }},
        {"output state, unknown stream", MF_E_INVALIDSTREAMNUMBER, [&] { return t->GetOutputStreamState(9, &state); }},
        {"input state, unknown stream", MF_E_INVALIDSTREAMNUMBER, [&] { return t->GetInputStreamState(9, &state); }},
        {"set input, unknown stream", MF_E_INVALIDSTREAMNUMBER,
         [&] { return t->SetInputStreamState(9, type.Get(), DeviceStreamState_Run, 0); }},
        {"preferred, null type pointer", E_INVALIDARG,
         [&] { return t->GetInputStreamPreferredState(0, &state, nullptr); }},
        {"preferred, unknown stream", MF_E_INVALIDSTREAMNUMBER,
         [&] { return t->GetInputStreamPreferredState(9, &state, &out); }},
        {"flush, unknown stream", E_INVALIDARG, [&] { return t->FlushOutputStream(9, 0); }},
        {"pause without type", E_INVALIDARG,
         [&] { return t->SetOutputStreamState(0, nullptr, DeviceStreamState_Pause, 0); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(state, DeviceStreamState_Pause);

    DeviceStreamState in = DeviceStreamState_Run, outState = DeviceStreamState_Run;
    EXPECT_EQ(t->GetInputStreamState(0, &in), S_OK);
    EXPECT_EQ(t->GetOutputStreamState(0, &outState), S_OK);
    EXPECT_EQ(in, DeviceStreamState_Stop);  // a failed change gives both pins their states back
    EXPECT_EQ(outState, DeviceStreamState_Stop);
    EXPECT_TRUE(rig.Events().empty());
}

TEST(StreamState, FlushOutputStreamKeepsARunningStreamRunning) {
    RoadRig rig;
    rig.StartStreaming();
    ASSERT_EQ(rig.PushFrame(roadtest::NewSample()), S_OK);
    EXPECT_EQ(rig.Transform()->FlushOutputStream(0, 0), S_OK);
    DeviceStreamState out = DeviceStreamState_Stop;
    EXPECT_EQ(rig.Transform()->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(out, DeviceStreamState_Run);
    ComPtr<IMFSample> sample;
    EXPECT_EQ(roadtest::TakeOutput(rig.Transform(), &sample), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

// A paused stream is stopped as a running one is, without a type: the pipeline's teardown and an
// application's stop send none.
TEST(StreamState, APausedStreamStopsWithoutAType) {
    RoadRig rig;
    rig.StartStreaming();
    IMFDeviceTransform* t = rig.Transform();
    ASSERT_EQ(t->SetOutputStreamState(0, rig.OfferedType(0).Get(), DeviceStreamState_Pause, 0), S_OK);
    DeviceStreamState in = DeviceStreamState_Run, out = DeviceStreamState_Run;
    EXPECT_EQ(t->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(out, DeviceStreamState_Pause);
    // The rig records a request after answering it, so the pause's request is counted only once
    // the stream-created event that follows it has been seen.
    ASSERT_TRUE(rig.WaitForEvents(MEUnknown, MEDeviceStreamCreated, 2));
    const size_t asked = rig.CountEvents(METransformInputStreamStateChanged);
    EXPECT_EQ(t->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    // The handshake ran (the rig records the event once it has answered it).
    EXPECT_TRUE(rig.WaitForEvents(METransformInputStreamStateChanged, GUID_NULL, asked + 1));
    DeviceStreamState askedFor = DeviceStreamState_Disabled;
    for (const roadtest::SeenEvent& e : rig.Events())
        if (e.type == METransformInputStreamStateChanged) askedFor = e.preferredState;
    EXPECT_EQ(askedFor, DeviceStreamState_Stop);
    EXPECT_EQ(t->GetInputStreamState(0, &in), S_OK);
    EXPECT_EQ(t->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(in, DeviceStreamState_Stop);
    EXPECT_EQ(out, DeviceStreamState_Stop);
    // And it starts again with its type.
    EXPECT_EQ(rig.Start(), S_OK);
    EXPECT_EQ(t->GetOutputStreamState(0, &out), S_OK);
    EXPECT_EQ(out, DeviceStreamState_Run);
}

}  // namespace

namespace {

// The whole road as the camera pipeline drives it: start handshake, frames, stop, shutdown.
TEST(StreamState, SimulatedPipelineSessionRunsClean) {
    moduletest::MachineScope machine;
    sim::PipelineOptions options;
    options.profile = inittest::MakeProfile(sim::CameraKind::Rgb, 0x1234, 0x5678, {PINNAME_VIDEO_CAPTURE});
    options.transform = moduletest::NewTransform();
    options.frameCount = 12;
    const sim::PipelineReport report = sim::RunPipeline(options);
    for (const std::string& error : report.errors) ADD_FAILURE() << error;
    const sim::StreamReport* stream = report.FindStream(0);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->started);
    EXPECT_TRUE(stream->streamCreated);
    EXPECT_TRUE(stream->stopped);
    EXPECT_TRUE(stream->firstMarkedDiscontinuity);
    EXPECT_GT(stream->framesOut, 0u);
    EXPECT_EQ(report.shutdownResult, std::optional<HRESULT>(S_OK));
    EXPECT_TRUE(report.Clean());
}

}  // namespace
