// Samples in and out: ProcessInput's pacing and timing record, ProcessOutput's cases, and the
// pipeline's messages and allocator calls.
#include <gtest/gtest.h>

#include <functional>

#include "module/road_rig.h"
#include "common/RegistryHelpers.h"
#include "processors/BaseVideoProcessor.h"

using roadtest::RoadRig;
using Microsoft::WRL::ComPtr;

namespace {

// An input pin that records what it is handed and answers with a chosen result, standing in for
// the output side so the pacing flags move only by ProcessInput.
class RecordingInPin final : public CInPin {
public:
    RecordingInPin(IMFAttributes* store, CQsDMFT* owner) : CInPin(store, 0, owner) {}
    HRESULT ForwardSample(IMFSample* sample) override {
        ++forwarded;
        PipeTimingBlob blob;
        if (ReadPipeTiming(sample, &blob)) frames.push_back(blob.frameNumber);
        return result;
    }
    HRESULT result = S_OK;
    int forwarded = 0;
    std::vector<UINT32> frames;

private:
    ~RecordingInPin() override = default;
};

// A streaming camera whose input pin 0 is the recording pin, on a manual clock.
class PacingRig {
public:
    PacingRig() {
        CQsDMFT* dmft = rig.Dmft();
        EXPECT_EQ(MFCreateAttributes(&store, 1), S_OK);
        pin = new RecordingInPin(store.Get(), dmft);
        pin->AddRef();
        original = dmft->m_InputPins.at(0);
        dmft->m_InputPins[0] = pin;
        EXPECT_EQ(rig.Transform()->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    }
    ~PacingRig() {
        rig.Dmft()->m_InputPins[0] = original;
        pin->Release();
    }
    PacingRig(const PacingRig&) = delete;
    PacingRig& operator=(const PacingRig&) = delete;

    void SetFlags(BYTE skip, BYTE taken, BYTE done, UINT32 drops) {
        CQsDMFT* d = rig.Dmft();
        d->m_bSkipNextSample = skip;
        d->m_bOutputTaken = taken;
        d->m_bSampleDone = done;
        d->m_nDropCount = drops;
    }
    HRESULT Push(LONGLONG time = 1000) { return rig.Transform()->ProcessInput(0, roadtest::NewSample(time), 0); }

    plat::ManualClock clock;
    plat::ScopedClock useClock{clock};
    RoadRig rig;
    ComPtr<IMFAttributes> store;
    RecordingInPin* pin = nullptr;
    CInPin* original = nullptr;
};

TEST(InputPacing, TableOfDropsAndHandOvers) {
    struct Row {
        const char* name;
        BYTE serial, skip, taken, done;
        UINT32 drops;
        HRESULT forwardResult;
        bool handedOver;
        BYTE skipAfter, doneAfter;
        UINT32 dropsAfter;
    } rows[] = {
        {"skip flag drops once", 0, 1, 1, 1, 3, S_OK, false, 0, 1, 3},
        {"busy, first drop", 0, 0, 0, 0, 0, S_OK, false, 0, 0, 1},
        {"busy, eighth drop", 0, 0, 0, 0, 7, S_OK, false, 0, 0, 8},
        {"busy, ninth goes through", 0, 0, 0, 0, 8, S_OK, true, 0, 0, 0},
        {"output taken unblocks", 0, 0, 1, 0, 3, S_OK, true, 0, 0, 0},
        {"sample done unblocks", 0, 0, 0, 1, 0, S_OK, true, 0, 0, 0},
        {"serial, after six drops one extra drop", 1, 0, 1, 0, 6, S_OK, true, 1, 0, 0},
        {"serial, after five drops none", 1, 0, 1, 0, 5, S_OK, true, 0, 0, 0},
        {"serial, ninth after eight drops", 1, 0, 0, 0, 8, S_OK, true, 1, 0, 0},
        {"dropped frame is success", 0, 0, 0, 1, 0, E_DROPFRAME, true, 0, 1, 0},
        {"failure sets sample done", 0, 0, 0, 1, 0, E_FAIL, true, 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PacingRig p;
        p.rig.Dmft()->m_bRunSyncProcess = row.serial;
        p.pin->result = row.forwardResult;
        p.SetFlags(row.skip, row.taken, row.done, row.drops);
        const HRESULT expected = row.forwardResult == E_DROPFRAME ? S_OK : row.forwardResult;
        EXPECT_EQ(p.Push(), row.handedOver ? expected : S_OK);
        EXPECT_EQ(p.pin->forwarded, row.handedOver ? 1 : 0);
        EXPECT_EQ(p.rig.Dmft()->m_bSkipNextSample.load(), row.skipAfter);
        EXPECT_EQ(p.rig.Dmft()->m_bSampleDone.load(), row.doneAfter);
        EXPECT_EQ(p.rig.Dmft()->m_nDropCount.load(), row.dropsAfter);
    }
}

TEST(InputPacing, EightDropsInARowThenTheNinthIsHandedOver) {
    PacingRig p;
    p.SetFlags(0, 0, 0, 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p.Push(), S_OK);
    EXPECT_EQ(p.pin->forwarded, 0);
    EXPECT_EQ(p.Push(), S_OK);
    EXPECT_EQ(p.pin->forwarded, 1);
    EXPECT_EQ(p.rig.Dmft()->m_nDropCount.load(), 0u);
}

TEST(InputPacing, SerialRoadSkipsTheSampleAfterALongDropRun) {
    PacingRig p;
    p.rig.Dmft()->m_bRunSyncProcess = 1;
    p.SetFlags(0, 0, 0, 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.Push(), S_OK);  // eight drops, then a hand-over
    EXPECT_EQ(p.pin->forwarded, 1);
    p.rig.Dmft()->m_bOutputTaken = 1;  // the output side is idle again
    p.rig.Dmft()->m_bSampleDone = 1;
    EXPECT_EQ(p.Push(), S_OK);
    EXPECT_EQ(p.pin->forwarded, 1);  // the scheduled extra drop
    EXPECT_EQ(p.Push(), S_OK);
    EXPECT_EQ(p.pin->forwarded, 2);
}

// An IR camera hands every sample over; a drop on the output side is no failure there either,
// while a real failure comes back unchanged.
TEST(InputPacing, IrRoadCountsADropAsSuccess) {
    const struct {
        HRESULT forwarded;
        HRESULT returned;
    } cases[] = {{S_OK, S_OK}, {E_DROPFRAME, S_OK}, {E_FAIL, E_FAIL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(unsigned(c.forwarded));
        PacingRig p;
        p.rig.Dmft()->m_bIsIRCamera = 1;
        p.pin->result = c.forwarded;
        EXPECT_EQ(p.Push(), c.returned);
        EXPECT_EQ(p.pin->forwarded, 1);
    }
}

// ProcessInput takes the decoder road exactly when the output pin does: a pipe flag without a
// hardware decoder on the pin leaves the sample on the paced road, with no need-input event.
TEST(InputPacing, DecoderRoadFollowsTheOutputPinsPredicate) {
    PacingRig p;
    CQsDMFT* dmft = p.rig.Dmft();
    dmft->m_bUsePipe = 1;
    dmft->m_bHwMjpegDecoderAvailable = 1;
    ASSERT_FALSE(p.rig.OutPin()->UsesDecoderRoad());
    const size_t needInput = p.rig.CountEvents(METransformNeedInput);
    p.SetFlags(0, 0, 1, 0);
    EXPECT_EQ(p.Push(), S_OK);
    EXPECT_EQ(p.pin->forwarded, 1);
    EXPECT_EQ(dmft->m_bSampleDone.load(), 0);  // the paced road cleared it for the hand-over
    EXPECT_EQ(p.rig.CountEvents(METransformNeedInput), needInput);
}

TEST(InputPacing, DropsWithoutATimeStampAreNotFailures) {
    PacingRig p;
    p.SetFlags(0, 0, 0, 0);
    EXPECT_EQ(p.Push(/*time=*/-1), S_OK);
    EXPECT_EQ(p.pin->forwarded, 0);
}

TEST(InputPacing, TimingRecordNumbersFramesWhilePreviewing) {
    PacingRig p;
    CQsDMFT* dmft = p.rig.Dmft();
    dmft->m_bPreivew = 1;
    for (int i = 0; i < 3; ++i) {
        p.SetFlags(0, 1, 1, 0);
        p.clock.AdvanceMs(33);
        ASSERT_EQ(p.Push(), S_OK);
    }
    EXPECT_EQ(p.pin->frames, (std::vector<UINT32>{0, 1, 2}));
    EXPECT_EQ(dmft->m_dmftState.load(), UINT32(DmftState_Previewing));
    EXPECT_EQ(dmft->m_llLastInputTime, MFGetSystemTime());
}

TEST(InputPacing, BadInputIsRefusedAndReleased) {
    PacingRig p;
    IMFDeviceTransform* t = p.rig.Transform();
    // Unknown stream: refused, the sample's reference still taken over.
    ComPtr<IMFSample> kept;
    kept.Attach(roadtest::NewSample());
    kept->AddRef();
    EXPECT_EQ(t->ProcessInput(7, kept.Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(kept->AddRef(), 2u);
    kept->Release();
    EXPECT_EQ(t->ProcessInput(0, nullptr, 0), E_POINTER);
    // A sample without a buffer: refused, the pacing state untouched.
    IMFSample* empty = nullptr;
    ASSERT_EQ(MFCreateSample(&empty), S_OK);
    p.SetFlags(0, 0, 0, 4);
    EXPECT_EQ(t->ProcessInput(0, empty, 0), E_INVALIDARG);
    EXPECT_EQ(p.rig.Dmft()->m_nDropCount.load(), 4u);
    EXPECT_EQ(p.pin->forwarded, 0);
    // Outside begin/end streaming every sample is dropped quietly.
    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
    p.SetFlags(0, 1, 1, 0);
    EXPECT_EQ(p.Push(), S_OK);
    EXPECT_EQ(p.pin->forwarded, 0);
}

// ---- ProcessOutput.

class OutputRig {
public:
    OutputRig() { rig.StartStreaming(); }
    HRESULT Push(LONGLONG time = 1000) {
        rig.Dmft()->m_bSampleDone = 1;  // the output side has finished the last sample
        return rig.PushFrame(roadtest::NewSample(time));
    }
    size_t Queued() { return rig.OutPin()->GetPinQueue()->GetSampleCount(); }

    plat::ManualClock clock;
    plat::ScopedClock useClock{clock};
    RoadRig rig;
};

TEST(ProcessOutput, DeliversTheOldestAndResetsPacing) {
    for (UINT32 serial : {0u, 1u}) {
        SCOPED_TRACE(serial ? "serial road" : "road the output pin chose");
        OutputRig o;
        o.rig.Dmft()->m_bRunSyncProcess = serial;
        ASSERT_EQ(o.Push(111), S_OK);
        ASSERT_EQ(o.Push(222), S_OK);
        ASSERT_EQ(o.Queued(), 2u);
        CQsDMFT* dmft = o.rig.Dmft();
        dmft->m_bOutputTaken = 0;
        dmft->m_nDropCount = 3;
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        buffer.dwStatus = 0xAB;
        DWORD status = 0xFF;
        ASSERT_EQ(o.rig.Transform()->ProcessOutput(0, 1, &buffer, &status), S_OK);
        ComPtr<IMFSample> sample;
        sample.Attach(buffer.pSample);
        ASSERT_TRUE(sample);
        LONGLONG time = 0;
        EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
        EXPECT_EQ(time, 111);
        EXPECT_EQ(buffer.dwStatus, 0u);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(dmft->m_bOutputTaken.load(), 1u);
        EXPECT_EQ(dmft->m_nDropCount.load(), 0u);
        EXPECT_EQ(o.Queued(), 1u);
    }
}

TEST(ProcessOutput, FillsAMissingTimeStamp) {
    OutputRig o;
    ASSERT_EQ(o.Push(/*time=*/-1), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(roadtest::TakeOutput(o.rig.Transform(), &sample), S_OK);
    LONGLONG time = 0;
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, MFGetSystemTime());
}

TEST(ProcessOutput, CasesWithoutASample) {
    OutputRig o;
    IMFDeviceTransform* t = o.rig.Transform();
    ComPtr<IMFSample> sample;
    EXPECT_EQ(roadtest::TakeOutput(t, &sample), MF_E_TRANSFORM_NEED_MORE_INPUT);  // empty queue
    EXPECT_FALSE(sample);

    MFT_OUTPUT_DATA_BUFFER buffers[2] = {};
    DWORD status = 0;
    EXPECT_EQ(t->ProcessOutput(0, 2, buffers, &status), E_INVALIDARG);  // more buffers than pins
    buffers[0].dwStreamID = 4;
    EXPECT_EQ(t->ProcessOutput(0, 1, buffers, &status), E_INVALIDARG);  // no such pin
    EXPECT_EQ(t->ProcessOutput(0, 1, nullptr, &status), E_POINTER);
    buffers[0].dwStreamID = 0;
    EXPECT_EQ(t->ProcessOutput(0, 1, buffers, nullptr), E_POINTER);
    EXPECT_EQ(t->ProcessOutput(0, 0, nullptr, &status), S_OK);

    // A stopped stream is served without a sample and still counts as taken.
    ASSERT_EQ(o.Push(), S_OK);
    ASSERT_EQ(t->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    o.rig.Dmft()->m_bOutputTaken = 0;
    EXPECT_EQ(roadtest::TakeOutput(t, &sample), S_OK);
    EXPECT_FALSE(sample);
    EXPECT_EQ(o.rig.Dmft()->m_bOutputTaken.load(), 1u);
}

TEST(ProcessOutput, DelayHoldsFramesForTheConfiguredTimeWithinItsBound) {
    struct Case {
        UINT32 delayMs;
        UINT32 heldMs;  // how long the first frame is held
    } cases[] = {{500, 500}, {600000, CQsDMFT::kMaxDelayPreviewMs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        OutputRig o;
        IMFDeviceTransform* t = o.rig.Transform();
        o.rig.Dmft()->m_bDelayPreview = 1;
        o.rig.Dmft()->m_dwDelayPreviewMs = c.delayMs;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(o.Push(10), S_OK);
        EXPECT_EQ(roadtest::TakeOutput(t, &sample), MF_E_TRANSFORM_NEED_MORE_INPUT);
        o.clock.AdvanceMs(c.heldMs - 1);
        ASSERT_EQ(o.Push(20), S_OK);
        EXPECT_EQ(roadtest::TakeOutput(t, &sample), MF_E_TRANSFORM_NEED_MORE_INPUT);
        o.clock.AdvanceMs(1);
        ASSERT_EQ(o.Push(30), S_OK);
        ASSERT_EQ(roadtest::TakeOutput(t, &sample), S_OK);
        ASSERT_TRUE(sample);
        // The held frame leaves with the time of the frame taken from the queue in this call.
        LONGLONG time = 0;
        EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
        EXPECT_EQ(time, 30);
        EXPECT_EQ(MFGetAttributeUINT32(sample.Get(), MFSampleExtension_Discontinuity, 0), 1u);
    }
}

// The delay queue holds at most 64 samples, whatever the delay: the 65th held sample sends the
// oldest on.
TEST(ProcessOutput, DelayQueueHoldsAtMost64Samples) {
    OutputRig o;
    CQsDMFT* dmft = o.rig.Dmft();
    dmft->m_bDelayPreview = 1;
    dmft->m_dwDelayPreviewMs = CQsDMFT::kMaxDelayPreviewMs;
    ComPtr<IMFSample> sample;
    for (size_t i = 0; i < CQsDMFT::kMaxDelayedSamples; ++i) {
        ASSERT_EQ(o.Push(LONGLONG(i)), S_OK);
        ASSERT_EQ(roadtest::TakeOutput(o.rig.Transform(), &sample), MF_E_TRANSFORM_NEED_MORE_INPUT) << i;
    }
    ASSERT_EQ(o.Push(1000), S_OK);
    ASSERT_EQ(roadtest::TakeOutput(o.rig.Transform(), &sample), S_OK);
    ASSERT_TRUE(sample);
    LONGLONG time = -1;
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 1000);  // the oldest held sample, with the time of the one just taken
}

// A buffer that already holds a sample is refused: the caller's sample is neither replaced nor
// released, and the queue keeps its sample.
TEST(ProcessOutput, ABufferAlreadyHoldingASampleIsRefused) {
    OutputRig o;
    ASSERT_EQ(o.Push(), S_OK);
    ComPtr<IMFSample> mine;
    mine.Attach(roadtest::NewSample());
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    buffer.pSample = mine.Get();
    DWORD status = 0;
    EXPECT_EQ(o.rig.Transform()->ProcessOutput(0, 1, &buffer, &status), E_INVALIDARG);
    EXPECT_EQ(buffer.pSample, mine.Get());
    EXPECT_EQ(mine->AddRef(), 2u);
    mine->Release();
    EXPECT_EQ(o.Queued(), 1u);
}

// End to end: a frame whose buffer holds fewer bytes than the running type needs (a 640x480 YUY2
// frame under 1280x720) is dropped, ProcessInput still succeeds, and the next whole frame comes out.
TEST(ProcessOutput, AFrameShortOfTheRunningTypeNeverLeaves) {
    RoadRig rig;
    IMFDeviceTransform* t = rig.Transform();
    ComPtr<IMFMediaType> type = rig.OfferedType(1);
    UINT32 width = 0, height = 0;
    ASSERT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    ASSERT_EQ(width * height, 1280u * 720u);
    ASSERT_EQ(t->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0), S_OK);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);

    rig.Dmft()->m_bSampleDone = 1;
    EXPECT_EQ(t->ProcessInput(0, roadtest::NewSample(1000, 640 * 480 * 2), 0), S_OK);
    rig.Dmft()->m_bSampleDone = 1;
    ASSERT_EQ(rig.PushFrame(roadtest::NewSample(2000, 1280 * 720 * 2)), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(roadtest::TakeOutput(t, &sample), S_OK);
    ASSERT_TRUE(sample);
    LONGLONG time = 0;
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 2000);
    DWORD length = 0;
    EXPECT_EQ(sample->GetTotalLength(&length), S_OK);
    EXPECT_EQ(length, 1280u * 720u * 2);
    EXPECT_EQ(roadtest::TakeOutput(t, &sample), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(rig.CountEvents(MEError), 0u);
}

// A sample the delay holds was taken from the queue: it counts as output taken, so the input side
// goes on handing frames over instead of dropping the ones that follow.
TEST(ProcessOutput, AHeldSampleCountsAsTaken) {
    OutputRig o;
    CQsDMFT* dmft = o.rig.Dmft();
    dmft->m_bDelayPreview = 1;
    dmft->m_dwDelayPreviewMs = 1;
    ASSERT_EQ(o.Push(10), S_OK);
    dmft->m_bOutputTaken = 0;
    dmft->m_nDropCount = 3;
    ComPtr<IMFSample> sample;
    EXPECT_EQ(roadtest::TakeOutput(o.rig.Transform(), &sample), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_FALSE(sample);
    EXPECT_EQ(dmft->m_bOutputTaken.load(), 1u);
    EXPECT_EQ(dmft->m_nDropCount.load(), 0u);
}

// ---- ProcessMessage and allocator control.

// A COM object that answers for the listed interfaces only.
class FakeUnknown final : public IUnknown {
public:
    explicit FakeUnknown(std::vector<IID> iids) : m_iids(std::move(iids)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        bool listed = riid == IID_IUnknown;
        for (const IID& iid : m_iids) listed = listed || iid == riid;
        if (!listed) return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

private:
    ~FakeUnknown() = default;
    std::atomic<ULONG> m_refs{1};
    std::vector<IID> m_iids;
};

TEST(ProcessMessage, EveryMessageSucceedsAndMovesTheStreamingState) {
    RoadRig rig(false);
    IMFDeviceTransform* t = rig.Transform();
    CQsDMFT* dmft = rig.Dmft();
    struct Case {
        MFT_MESSAGE_TYPE message;
        DWORD streamingAfter;
    } cases[] = {
        {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 2}, {MFT_MESSAGE_COMMAND_DRAIN, 2},
        {MFT_MESSAGE_DROP_SAMPLES, 2},           {MFT_MESSAGE_COMMAND_TICK, 2},
        {MFT_MESSAGE_NOTIFY_START_OF_STREAM, 2}, {MFT_MESSAGE_COMMAND_MARKER, 2},
        {MFT_MESSAGE_COMMAND_FLUSH, 2},          {MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0},
        {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 2}, {MFT_MESSAGE_NOTIFY_END_STREAMING, 0},
        {MFT_MESSAGE_TYPE(0x7777), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t->ProcessMessage(c.message, 0), S_OK) << c.message;
        EXPECT_EQ(dmft->m_dwStreamingState.load(), c.streamingAfter) << c.message;
    }
    EXPECT_EQ(dmft->m_dwFocusMode, 0x40100u);
    EXPECT_EQ(dmft->m_dwExposureMode, 1u);
    EXPECT_EQ(dmft->m_dwWBMode, 1u);
    ASSERT_NE(dmft->m_hPropertyKey, nullptr);
    ULONGLONG focus = 0, exposure = 0;
    EXPECT_TRUE(ReadRegistryQWord(dmft->m_hPropertyKey, L"EXT_FOCUSMODE", &focus));
    EXPECT_TRUE(ReadRegistryQWord(dmft->m_hPropertyKey, L"EXT_EXPOSURE", &exposure));
    EXPECT_EQ(focus, 0x40100u);
    EXPECT_EQ(exposure, 1u);
    DWORD faceAuth = 0;
    EXPECT_FALSE(ReadRegistryWord(dmft->m_hPropertyKey, L"EXT_FACEAUTHMODE", &faceAuth));  // IR cameras only
    EXPECT_TRUE(rig.Events().empty());  // no marker (or any) event
}

TEST(ProcessMessage, EndStreamingOnAnIrCameraResetsFaceAuthentication) {
    inittest::InitRig rig(inittest::MakeProfile(sim::CameraKind::Ir, 0x1234, 0x5678, {PINNAME_VIDEO_CAPTURE}));
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    ASSERT_EQ(dmft->m_bIsIRCamera, 1u);
    ASSERT_NE(dmft->m_hPropertyKey, nullptr);
    EXPECT_EQ(rig.Transform()->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
    ULONGLONG faceAuth = 0, focus = 0;
    EXPECT_TRUE(ReadRegistryQWord(dmft->m_hPropertyKey, L"EXT_FACEAUTHMODE", &faceAuth));
    EXPECT_TRUE(ReadRegistryQWord(dmft->m_hPropertyKey, L"EXT_FOCUSMODE", &focus));
    EXPECT_EQ(faceAuth, 1u);
    EXPECT_EQ(focus, 0x40100u);
}

TEST(ProcessMessage, DeviceManagerOnlyAfterAskingForItsInterface) {
    RoadRig rig(false);
    IMFDeviceTransform* t = rig.Transform();
    CQsDMFT* dmft = rig.Dmft();
    ComPtr<IUnknown> dxgi;
    dxgi.Attach(new FakeUnknown({IID_IMFDXGIDeviceManager}));
    ComPtr<IUnknown> other;
    other.Attach(new FakeUnknown({}));

    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(dxgi.Get())), S_OK);
    ComPtr<IUnknown> current;
    EXPECT_EQ(dmft->GetD3DDeviceManager(&current), S_OK);
    EXPECT_EQ(current, dxgi);
    EXPECT_EQ(dmft->m_bDXGIManager, 1u);

    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(other.Get())), E_NOINTERFACE);
    EXPECT_EQ(dmft->GetD3DDeviceManager(&current), S_OK);
    EXPECT_EQ(current, dxgi);  // the old one stays

    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), S_OK);
    EXPECT_EQ(dmft->GetD3DDeviceManager(&current), S_OK);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(dmft->m_bDXGIManager, 1u);  // never cleared
}

TEST(AllocatorControl, RequestsAreCheckedAndAnsweredByUsage) {
    RoadRig rig(false);
    ComPtr<IMFSampleAllocatorControl> control;
    ASSERT_EQ(rig.Transform()->QueryInterface(IID_PPV_ARGS(&control)), S_OK);
    ComPtr<IUnknown> notAllocator;
    notAllocator.Attach(new FakeUnknown({}));

    EXPECT_EQ(control->SetDefaultAllocator(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(control->SetDefaultAllocator(5, notAllocator.Get()), E_INVALIDARG);
    EXPECT_EQ(control->SetDefaultAllocator(0, notAllocator.Get()), E_NOINTERFACE);
    EXPECT_EQ(rig.Dmft()->m_spDefaultAllocator, nullptr);

    MFSampleAllocatorUsage usage = MFSampleAllocatorUsage_UsesProvidedAllocator;
    DWORD input = 0xEE;
    EXPECT_EQ(control->GetAllocatorUsage(0, &input, nullptr), E_INVALIDARG);
    EXPECT_EQ(control->GetAllocatorUsage(5, &input, &usage), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(control->GetAllocatorUsage(0, nullptr, &usage), E_INVALIDARG);  // usage 2 needs it
    EXPECT_EQ(control->GetAllocatorUsage(0, &input, &usage), S_OK);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_DoesNotAllocate);
    EXPECT_EQ(input, 0u);
}

}  // namespace
