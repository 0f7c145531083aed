// The output pin's decoder road with the platform's decoder: camera MJPEG frames decoded to YUY2
// reach the queue once each and in order, on the serial road and on 8 workers; a flush keeps the
// road working; a pin that goes with frames inside the decoder leaves no sample behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "FrameGenerator.h"
#include "outpin/road_test_support.h"

using namespace roadtest;

namespace {

constexpr UINT32 kWidth = 640, kHeight = 480;

class DecoderRoadTest : public PinTest, public ::testing::WithParamInterface<DWORD> {
protected:
    void SetUp() override {
        PinTest::SetUp();
        m_owner->m_bSupportHWMjpegDecode = 1;
        m_owner->m_bHwMjpegDecoderAvailable = 1;
        m_owner->m_bOSBuild19041OrLater = 1;
        ASSERT_EQ(sim::FrameGenerator::Create({sim::PixelFormat::MJPG, kWidth, kHeight}, {}, &m_generator), S_OK);
    }
    ComPtr<HookedOutPin> NewDecodingPin() {
        ComPtr<HookedOutPin> pin = Adopt(new HookedOutPin(m_owner.Get(), nullptr));
        pin->CreatePinQueue(0);
        m_inPin = InPinOfType(m_owner.Get(), m_mjpg.Get());
        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(m_inPin.Get(), m_mjpg.Get(), m_yuy2.Get(), DeviceStreamState_Run),
                  S_OK);
        EXPECT_TRUE(pin->UsesDecoderRoad());
        return pin;
    }
    void Push(COutPin* pin, uint32_t n) {
        ComPtr<IMFSample> frame;
        ASSERT_EQ(m_generator->CreateSample(n, &frame), S_OK);
        PipeTimingBlob blob = {};
        blob.frameNumber = n;
        ASSERT_EQ(WritePipeTiming(frame.Get(), blob), S_OK);
        ASSERT_EQ(pin->AddSample(frame.Get(), m_inPin.Get()), S_OK);
    }
    // Waits (bounded) for `count` queued samples, then takes them: the counters read from the
    // decoded pictures, oldest first (a picture without a counter reads as -1).
    std::vector<int64_t> TakeDecoded(COutPin* pin, size_t count) {
        for (int i = 0; i < 5000 && pin->GetPinQueue()->GetSampleCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<int64_t> counters;
        CAutoLock lock(pin->GetLock());
        for (;;) {
            IMFSample* out = nullptr;
            if (pin->GetPinQueue()->Remove(&out) != S_OK) break;
            const auto counter = sim::ReadSampleFrameCounter(out, {sim::PixelFormat::YUY2, kWidth, kHeight});
            counters.push_back(counter ? int64_t(*counter) : -1);
            out->Release();
        }
        return counters;
    }
    static std::vector<int64_t> Range(int64_t first, int64_t last) {
        std::vector<int64_t> v;
        for (int64_t n = first; n <= last; ++n) v.push_back(n);
        return v;
    }
    // Each frame waits for its predecessor's output (a camera at its pace), so none is dropped.
    void PushAndTake(COutPin* pin, uint32_t first, uint32_t last, std::vector<int64_t>* taken) {
        for (uint32_t n = first; n <= last; ++n) {
            Push(pin, n);
            for (int64_t c : TakeDecoded(pin, 1)) taken->push_back(c);
        }
    }

    ScopedProcessorCount m_cpus{GetParam()};
    std::unique_ptr<sim::FrameGenerator> m_generator;
    ComPtr<CInPin> m_inPin;
    ComPtr<IMFMediaType> m_mjpg = VideoType(MFVideoFormat_MJPG, kWidth, kHeight);
    ComPtr<IMFMediaType> m_yuy2 = VideoType(MFVideoFormat_YUY2, kWidth, kHeight);
};

TEST_P(DecoderRoadTest, EveryFrameIsDecodedOnceAndInOrder) {
    ComPtr<HookedOutPin> pin = NewDecodingPin();
    std::vector<int64_t> taken;
    PushAndTake(pin.Get(), 0, 29, &taken);
    EXPECT_EQ(taken, Range(0, 29));
}

TEST_P(DecoderRoadTest, AFlushKeepsTheRoadDecoding) {
    ComPtr<HookedOutPin> pin = NewDecodingPin();
    std::vector<int64_t> taken;
    PushAndTake(pin.Get(), 0, 4, &taken);
    Push(pin.Get(), 5);  // may be dropped by the flush
    ASSERT_EQ(pin->FlushQueue(), S_OK);
    EXPECT_TRUE(pin->UsesDecoderRoad());
    EXPECT_EQ(pin->GetMjpegDecoder()->GetStatus(), S_OK);
    std::vector<int64_t> after;
    PushAndTake(pin.Get(), 6, 10, &after);
    EXPECT_EQ(taken, Range(0, 4));
    EXPECT_EQ(after, Range(6, 10));
}

TEST_P(DecoderRoadTest, APinThatGoesWithFramesInsideTheDecoderLeavesNoSample) {
    {
        ComPtr<HookedOutPin> pin = NewDecodingPin();
        for (uint32_t n = 0; n < 8; ++n) Push(pin.Get(), n);
    }
    m_inPin.Reset();
    m_generator.reset();
    // Decoded samples go back to their allocator and go with it once nothing holds them.
    for (int i = 0; i < 2000 && SamplesAlive() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(SamplesAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, DecoderRoadTest, ::testing::Values(DWORD(2), DWORD(10)),
                         [](const ::testing::TestParamInfo<DWORD>& p) {
                             return p.param == 2 ? std::string("Serial") : std::string("EightWorkers");
                         });

}  // namespace
