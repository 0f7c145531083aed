// The merge step: a frame it drops leaves no error and no gap in the order, and keeps every
// reference right; a frame it cannot convert to the output format is dropped, not mislabelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outpin/road_test_support.h"
#include "processors/BaseVideoProcessor.h"
#include "vendor/vendor_rig.h"

using namespace roadtest;

namespace {

class MergeStepTest : public OwnedPinTest {
protected:
    // A running pin for `road` on its own transform, fed by an input pin of `inType`.
    ComPtr<COutPin> RunningPin(const Road& road, IMFMediaType* inType, IMFMediaType* outType) {
        ScopedProcessorCount processors(road.processors);
        ComPtr<COutPin> pin = Adopt(new COutPin(0, NewOwner(), nullptr));
        Run(pin.Get(), inType, outType);
        return pin;
    }
};

TEST_F(MergeStepTest, ADroppedFrameIsNoErrorAndLeavesNoGapInTheOrder) {
    ComPtr<IMFMediaType> nv12 = VideoType(MFVideoFormat_NV12, 8, 4);
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        ComPtr<COutPin> pin = RunningPin(road, nv12.Get(), nv12.Get());
        for (UINT32 i = 1; i <= 5; ++i) {
            ComPtr<IMFSample> frame = Frame(i, i == 3 ? 0 : 64);  // frame 3 has no buffer
            m_transform->m_bSampleDone = 0;
            const HRESULT hr = pin->AddSample(frame.Get(), m_inPin.Get());
            // The serial road reports the drop to ProcessInput, which counts it as success.
            EXPECT_EQ(hr, (i == 3 && road.workers == 1) ? E_DROPFRAME : S_OK) << i;
        }
        ASSERT_TRUE(Settle(pin.Get()));
        EXPECT_EQ(m_transform->m_bSampleDone.load(), 1);
        EXPECT_EQ(DrainQueue(pin.Get()), (std::vector<UINT32>{1, 2, 4, 5}));
        const std::vector<QueuedEvent> events = DrainEvents(m_transform.Get());
        EXPECT_EQ(CountEvents(events, MEError), 0u);
        EXPECT_EQ(CountEvents(events, METransformHaveOutput), 4u);
        EXPECT_EQ(SamplesAlive(), 0);
    }
}

TEST_F(MergeStepTest, AFrameThatCannotBeConvertedIsDroppedNotMislabelled) {
    ComPtr<IMFMediaType> nv12 = VideoType(MFVideoFormat_NV12, 8, 4);
    ComPtr<IMFMediaType> yuy2 = VideoType(MFVideoFormat_YUY2, 8, 4);
    struct Case {
        const char* name;
        IMFMediaType* in;
        IMFMediaType* out;
        bool queued;
    } cases[] = {
        {"unchanged NV12", nv12.Get(), nv12.Get(), true},
        {"unchanged YUY2", yuy2.Get(), yuy2.Get(), true},
        {"NV12 to YUY2 without a converter", nv12.Get(), yuy2.Get(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<COutPin> pin = RunningPin(kRoads[0], c.in, c.out);
        ComPtr<IMFSample> frame = Frame(1, 256);
        EXPECT_EQ(pin->AddSample(frame.Get(), m_inPin.Get()), c.queued ? S_OK : E_DROPFRAME);
        EXPECT_EQ(DrainQueue(pin.Get()).size(), c.queued ? 1u : 0u);
        EXPECT_EQ(RefCount(frame.Get()), 1u);
        EXPECT_EQ(CountEvents(DrainEvents(m_transform.Get()), MEError), 0u);
    }
}

TEST_F(MergeStepTest, TheInsertStampsTheTimingRecord) {
    ComPtr<IMFMediaType> nv12 = VideoType(MFVideoFormat_NV12, 8, 4);
    ComPtr<COutPin> pin = RunningPin(kRoads[0], nv12.Get(), nv12.Get());
    ComPtr<IMFSample> frame = Frame(1);
    ASSERT_EQ(pin->AddSample(frame.Get(), m_inPin.Get()), S_OK);
    PipeTimingBlob blob;
    ASSERT_TRUE(ReadPipeTiming(frame.Get(), &blob));
    EXPECT_NE(blob.outPinTime, 0u);
    EXPECT_NE(blob.queueInsertTime, 0u);
    EXPECT_GE(blob.queueInsertTime, blob.outPinTime);
    DrainQueue(pin.Get());
}

}  // namespace

namespace {

// On the decoder pipe the first frame clears bit 0 of chip register 0x410000B2 once, when the
// customisation asked for it; other frames and the other roads leave the chip alone.
TEST_F(MergeStepTest, TheRegisterFixOfTheDecoderPipeRunsOnceWhenAsked) {
    struct Case {
        const char* name;
        UINT32 hwDecode;
        UINT32 pending;
        BYTE after;
        size_t writes;
    } cases[] = {
        {"decoder pipe, asked", 1, 1, 0x02, 1},
        {"decoder pipe, not asked", 1, 0, 0x03, 0},
        {"no decoder pipe, asked", 0, 1, 0x03, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vendortest::VendorRig rig;
        rig.Chip().SetMemoryByte(0x410000B2, 0x03);
        CQsDMFT* dmft = rig.Dmft();
        dmft->m_bSupportHWMjpegDecode = c.hwDecode;
        dmft->m_bPipeRegisterFixPending = c.pending;
        ComPtr<COutPin> pin = Adopt(new COutPin(0, dmft, nullptr));
        for (UINT32 i = 1; i <= 2; ++i) (void)pin->AddSampleInternal_Merge(Frame(i).Get(), nullptr, {});
        EXPECT_EQ(rig.Chip().MemoryByte(0x410000B2), c.after);
        EXPECT_EQ(rig.Chip().MemoryWrites().size(), c.writes);
        EXPECT_EQ(dmft->m_bPipeRegisterFixPending.load(), c.hwDecode ? 0u : c.pending);
    }
}

}  // namespace

namespace {

// Before build 19041 the chain holds a converting tee for a pair of different formats: the merge
// step leaves the conversion to it (the frame reaches the chain as the input type), and what the
// queue serves is the output type.
TEST_F(MergeStepTest, AConvertingChainIsLeftToConvert) {
    ScopedProcessorCount processors(2);
    ComPtr<COutPin> pin = Adopt(new COutPin(0, NewOwner(), nullptr));
    m_transform->m_bOSBuild19041OrLater = 0;
    ComPtr<IMFMediaType> nv12 = VideoType(MFVideoFormat_NV12, 64, 32), yuy2 = VideoType(MFVideoFormat_YUY2, 64, 32);
    Run(pin.Get(), nv12.Get(), yuy2.Get());
    {
        CAutoLock lock(pin->GetLock());
        ASSERT_TRUE(pin->GetPinQueue()->HasConvertingTee());
    }
    // An empty converter table: a conversion by the merge step would fail and drop the frame.
    ComPtr<IMFSample> frame = Frame(1, 64 * 32 * 3 / 2);
    ASSERT_EQ(pin->AddSample(frame.Get(), m_inPin.Get()), S_OK);
    CAutoLock lock(pin->GetLock());
    ComPtr<IMFSample> out;
    ASSERT_EQ(pin->GetPinQueue()->Remove(&out), S_OK);
    DWORD length = 0;
    ASSERT_EQ(out->GetTotalLength(&length), S_OK);
    EXPECT_EQ(length, 64u * 32 * 2) << "the tee's YUY2 frame";
}

}  // namespace
