// The converting tees of the pin queue's chain (builds before 19041): the video-processor tee on
// a gradient, attributes and times, a refused pair, a flush; the decoder tee with a decoder the
// tests steer and with the platform's decoder, a stream change that chains a video processor.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <mfapi.h>
#include <mferror.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "FrameGenerator.h"
#include "fake_decoder.h"
#include "pin_test_support.h"
#include "pins/dmfthelpers.h"
#include "support/DxgiDevice.h"

using namespace pintest;
using fakedecoder::DecoderSettings;
using fakedecoder::ScopedFakeDecoder;

namespace {

// {0D1E2F30-4152-4637-8899-AABBCCDDEEF0}: an item only the input sample carries.
DEFINE_GUID(kInputOnlyKey, 0x0D1E2F30, 0x4152, 0x4637, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0);

// Polls for work that finishes on other threads. With 2000 rounds of at least 2 ms it gives up
// after no less than 4 seconds, so a broken chain fails the test instead of hanging it, and a
// quick one costs next to nothing.
template <class F>
bool Eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more look after the last sleep, so a change during that sleep still counts.
    return condition();
}

// An NV12 frame whose luma rises from left to right (value = x * 255 / (width - 1)).
ComPtr<IMFSample> GradientNv12(UINT32 width, UINT32 height) {
    // NV12 has one luma byte per pixel and half as many chroma bytes: 1920 by 1080 gives 2073600 +
    // 1036800 = 3110400. Both dimensions have to be even for this to come out whole.
    const DWORD bytes = width * height * 3 / 2;
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    EXPECT_EQ(MFCreateMemoryBuffer(bytes, &buffer), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    // Rows are packed with no padding, so the pitch equals the width. At width 1920, x = 960 gives
    // 244800 / 1919 = 127 and the last column gives 255, so the value always fits a byte. The
    // width must be at least 2, or the divisor is zero.
    for (UINT32 y = 0; y < height; ++y)
        for (UINT32 x = 0; x < width; ++x) data[y * width + x] = BYTE(x * 255 / (width - 1));
    // 128 is the neutral chroma value, so the picture is pure grey and the luma ramp is all there
    // is to check.
    std::fill(data + width * height, data + bytes, BYTE(128));
    buffer->Unlock();
    // A new memory buffer has a current length of 0, whatever its capacity. Without this call a
    // consumer would take the frame for empty.
    buffer->SetCurrentLength(bytes);
    sample->AddBuffer(buffer.Get());
    return sample;
}

class ConvertingTeeTest : public PinTest {
protected:
    ComPtr<CPinQueue> NewQueue() {
        ComPtr<CPinQueue> queue;
        queue.Attach(new CPinQueue(0, m_owner.Get()));
        return queue;
    }
    // Inserts as the output pin does: the consumer's reference only for a sample the list took.
    static void InsertAsPin(CPinQueue* queue, IMFSample* sample, HRESULT expected = S_OK) {
        // Starts as TRUE so that the check below shows Insert wrote FALSE, on the failing
        // insertions as well as the successful ones.
        BOOL stored = TRUE;
        // ASSERT leaves just this helper, not the calling test, which goes on with its next step
        // after a mismatch.
        ASSERT_EQ(queue->Insert(sample, &stored), expected);
        EXPECT_FALSE(stored);  // a converting chain never queues the inserted sample
    }
    // Waits (bounded) for n queued samples and takes them, oldest first.
    static std::vector<ComPtr<IMFSample>> Take(CPinQueue* queue, size_t n) {
        // On a timeout this records a failure and still returns what is there, so callers check
        // the size before they index the result.
        EXPECT_TRUE(Eventually([&] { return queue->GetSampleCount() >= n; })) << "only " << queue->GetSampleCount();
        std::vector<ComPtr<IMFSample>> out;
        // Empties the queue, so more than n samples can come back if further ones arrived in the
        // meantime.
        for (;;) {
            IMFSample* s = nullptr;
            if (queue->Remove(&s) != S_OK) break;
            ComPtr<IMFSample> held;
            held.Attach(s);  // the consumer's reference
            // The vector adds its own reference and `held` drops its one at the end of the round,
            // so each sample leaves with exactly one. The reference check in the gradient test
            // depends on that.
            out.push_back(held);
        }
        return out;
    }
    static DWORD Length(IMFSample* s) {
        DWORD length = 0;
        s->GetTotalLength(&length);
        return length;
    }
};

TEST_F(ConvertingTeeTest, TheVideoProcessorTeeScalesAGradient) {
    ComPtr<CPinQueue> queue = NewQueue();
    // The third argument is where the asynchronous decoder tests pass a DXGI device manager; with
    // null the chain gets no device.
    ASSERT_EQ(queue->RecreateTee(VideoType(MFVideoFormat_NV12, 1920, 1080).Get(),
                                 VideoType(MFVideoFormat_NV12, 1280, 720).Get(), nullptr),
              S_OK);
    ASSERT_TRUE(queue->HasConvertingTee());
    ComPtr<IMFSample> input = GradientNv12(1920, 1080);
    input->SetSampleTime(1234);
    input->SetSampleDuration(333);
    input->SetUINT32(kInputOnlyKey, 5);
    InsertAsPin(queue.Get(), input.Get());
    std::vector<ComPtr<IMFSample>> out = Take(queue.Get(), 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].Get(), input.Get());
    EXPECT_EQ(Length(out[0].Get()), 1280u * 720u * 3u / 2u);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(out[0]->ConvertToContiguousBuffer(&buffer), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    // Reads the middle row, where row 360 starts at 360 * 1280. Scaling keeps the ramp's
    // proportions, so x = 640 should read 163200 / 1279 = 127 and the ends 0 and 255. The
    // tolerance of 3 leaves room for the scaler's filtering and rounding.
    for (UINT32 x : {0u, 320u, 640u, 960u, 1279u})
        EXPECT_NEAR(int(data[360 * 1280 + x]), int(x * 255 / 1279), 3) << "x " << x;
    buffer->Unlock();
    // Time, duration and the input's items come along; the input keeps no extra reference and
    // the queued sample only the consumer's.
    LONGLONG value = 0;
    EXPECT_EQ(out[0]->GetSampleTime(&value), S_OK);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(out[0]->GetSampleDuration(&value), S_OK);
    EXPECT_EQ(value, 333);
    EXPECT_EQ(MFGetAttributeUINT32(out[0].Get(), kInputOnlyKey, 0), 5u);
    EXPECT_EQ(RefCount(input.Get()), 1u);
    EXPECT_EQ(RefCount(out[0].Get()), 1u);

    // A sample without time and duration gives one without them.
    InsertAsPin(queue.Get(), GradientNv12(1920, 1080).Get());
    out = Take(queue.Get(), 1);
    ASSERT_EQ(out.size(), 1u);
    // A missing time has to stay missing: a time of 0 would be a valid timestamp and would claim
    // something the input never said.
    EXPECT_EQ(out[0]->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(out[0]->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);

    // A flush leaves the tee working.
    queue->Flush();
    InsertAsPin(queue.Get(), GradientNv12(1920, 1080).Get());
    EXPECT_EQ(Take(queue.Get(), 1).size(), 1u);
    // The test lets go of its own samples and then of the queue, so any sample still alive after
    // that is held by the chain. The count is polled because the last references may be dropped on
    // another thread.
    out.clear();
    input.Reset();
    queue.Reset();
    EXPECT_TRUE(Eventually([&] { return SamplesAlive() == 0; }));
}

TEST_F(ConvertingTeeTest, AnUncompressedSubtypeChangeIsConvertedAndARefusedPairLeavesNoChain) {
    ComPtr<CPinQueue> queue = NewQueue();
    ASSERT_EQ(queue->RecreateTee(VideoType(MFVideoFormat_NV12, 640, 480).Get(),
                                 VideoType(MFVideoFormat_YUY2, 640, 480).Get(), nullptr),
              S_OK);
    InsertAsPin(queue.Get(), GradientNv12(640, 480).Get());
    std::vector<ComPtr<IMFSample>> out = Take(queue.Get(), 1);
    ASSERT_EQ(out.size(), 1u);
    // YUY2 takes 2 bytes per pixel, 614400 in all, against 460800 for the NV12 input, so the
    // length alone shows that a conversion took place.
    EXPECT_EQ(Length(out[0].Get()), 640u * 480u * 2u);

    // The video processor takes no L8: the rebuild fails and the queue has no chain.
    EXPECT_TRUE(FAILED(queue->RecreateTee(VideoType(MFVideoFormat_L8, 640, 480).Get(),
                                          VideoType(MFVideoFormat_YUY2, 640, 480).Get(), nullptr)));
    // The NV12 to YUY2 chain worked a moment ago, but a failed rebuild doesn't bring it back.
    // Until a later RecreateTee succeeds, Insert answers E_UNEXPECTED.
    EXPECT_FALSE(queue->HasHeadTee());
    ComPtr<IMFSample> sample = NewSample();
    EXPECT_EQ(queue->Insert(sample.Get()), E_UNEXPECTED);
}

TEST_F(ConvertingTeeTest, ADecoderTeeTakesNoUncompressedInput) {
    ComPtr<CDecoderTee> tee =
        Adopt(new CDecoderTee(nullptr, MFASYNC_CALLBACK_QUEUE_MULTITHREADED, PINNAME_VIDEO_CAPTURE));
    EXPECT_EQ(
        tee->SetMediaTypes(VideoType(MFVideoFormat_YUY2, 64, 32).Get(), VideoType(MFVideoFormat_NV12, 64, 32).Get()),
        MF_E_NOT_AVAILABLE);
    // No queue owns this tee, so the test shuts it down itself, even though its types were
    // refused.
    tee->ShutdownTee();
}

TEST_F(ConvertingTeeTest, TheDecoderTeeDecodesCameraMjpegInOrder) {
    std::unique_ptr<sim::FrameGenerator> generator;
    ASSERT_EQ(sim::FrameGenerator::Create({sim::PixelFormat::MJPG, 640, 480}, {}, &generator), S_OK);
    for (GUID subtype : {MFVideoFormat_NV12, MFVideoFormat_YUY2}) {
        ComPtr<CPinQueue> queue = NewQueue();
        ASSERT_EQ(queue->RecreateTee(VideoType(MFVideoFormat_MJPG, 640, 480).Get(), VideoType(subtype, 640, 480).Get(),
                                     nullptr),
                  S_OK);
        // static_cast checks nothing at run time. It relies on an MJPG input type making the head
        // of the chain a CDecoderTee.
        auto* tee = static_cast<CDecoderTee*>(queue->GetHeadTee());
        EXPECT_FALSE(tee->HasChainedProcessor());  // the decoder gives both types itself
        std::vector<uint32_t> counters;
        for (uint32_t n = 0; n < 10; ++n) {
            ComPtr<IMFSample> frame;
            ASSERT_EQ(generator->CreateSample(n, &frame), S_OK);
            InsertAsPin(queue.Get(), frame.Get());
            // Waits for each output before the next frame goes in, so the decoder has to deliver a
            // frame without being pushed by a later one.
            for (ComPtr<IMFSample>& s : Take(queue.Get(), 1)) {
                const auto counter = sim::ReadSampleFrameCounter(
                    s.Get(),
                    {subtype == MFVideoFormat_NV12 ? sim::PixelFormat::NV12 : sim::PixelFormat::YUY2, 640, 480});
                // 999 marks a frame whose counter couldn't be read. It lies outside 0 to 9, so the
                // comparison below fails and shows the position.
                counters.push_back(counter ? *counter : 999);
            }
        }
        // Comparing the whole list catches a lost, repeated or swapped frame in one check.
        EXPECT_EQ(counters, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        // A flush keeps it decoding.
        queue->Flush();
        ComPtr<IMFSample> frame;
        ASSERT_EQ(generator->CreateSample(10, &frame), S_OK);
        InsertAsPin(queue.Get(), frame.Get());
        EXPECT_EQ(Take(queue.Get(), 1).size(), 1u);
    }
}

TEST_F(ConvertingTeeTest, AFrameOfAnotherSizeChainsAVideoProcessorToTheNegotiatedSize) {
    std::unique_ptr<sim::FrameGenerator> generator;
    // The frames are 320 by 240 while the types below promise 640 by 480. The mismatch is not
    // visible in the negotiation and comes to light when the decoder meets a real frame.
    ASSERT_EQ(sim::FrameGenerator::Create({sim::PixelFormat::MJPG, 320, 240}, {}, &generator), S_OK);
    ComPtr<CPinQueue> queue = NewQueue();
    ASSERT_EQ(queue->RecreateTee(VideoType(MFVideoFormat_MJPG, 640, 480).Get(),
                                 VideoType(MFVideoFormat_YUY2, 640, 480).Get(), nullptr),
              S_OK);
    auto* tee = static_cast<CDecoderTee*>(queue->GetHeadTee());
    // The first frame brings about the stream change and the later ones go through the chain it
    // leaves behind. Each has to come out at 614400 bytes; an unscaled YUY2 frame would have
    // 153600.
    for (uint32_t n = 0; n < 3; ++n) {
        ComPtr<IMFSample> frame;
        ASSERT_EQ(generator->CreateSample(n, &frame), S_OK);
        InsertAsPin(queue.Get(), frame.Get());
        std::vector<ComPtr<IMFSample>> out = Take(queue.Get(), 1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(Length(out[0].Get()), 640u * 480u * 2u);  // the chain's size, not the frame's
    }
    EXPECT_TRUE(tee->HasChainedProcessor());
}

TEST_F(ConvertingTeeTest, AnAsynchronousDecoderIsFedOldestFirstAsItAsks) {
    DecoderSettings settings;
    settings.async = true;
    // Has to exist before RecreateTee, which is where the tee gets its decoder; fake.Last() then
    // returns the instance the tee is using.
    ScopedFakeDecoder fake(settings, true);
    qstest::DxgiDevice dx;
    ComPtr<CPinQueue> queue = NewQueue();
    ASSERT_EQ(queue->RecreateTee(VideoType(MFVideoFormat_MJPG, 64, 32).Get(),
                                 VideoType(MFVideoFormat_YUY2, 64, 32).Get(), dx.manager.Get()),
              S_OK);
    ComPtr<fakedecoder::FakeDecoder> decoder = fake.Last();
    ASSERT_NE(decoder, nullptr);
    auto* tee = static_cast<CDecoderTee*>(queue->GetHeadTee());
    // Keeps the inputs alive to the end of the test, so the pointers compared with Fed() can't
    // belong to a newer sample at a reused address.
    std::vector<ComPtr<IMFSample>> inputs;
    for (LONGLONG t = 1; t <= 2; ++t) {
        inputs.push_back(NewSample());
        inputs.back()->SetSampleTime(t);
        InsertAsPin(queue.Get(), inputs.back().Get());
    }
    // An asynchronous decoder may be fed only after it has asked for input, so both samples wait
    // in the tee until RequestInput.
    EXPECT_TRUE(decoder->Fed().empty());
    EXPECT_EQ(tee->QueuedInputCount(), 2u);
    decoder->RequestInput(2);
    ASSERT_TRUE(Eventually([&] { return decoder->Fed().size() == 2; }));
    // Compared by identity: the tee passes on the very samples that were inserted. Times 1 and 2
    // then show that the outputs keep the same order.
    EXPECT_EQ(decoder->Fed()[0], inputs[0].Get());
    EXPECT_EQ(decoder->Fed()[1], inputs[1].Get());
    decoder->EmitOutput();
    decoder->EmitOutput();
    std::vector<ComPtr<IMFSample>> out = Take(queue.Get(), 2);
    ASSERT_EQ(out.size(), 2u);
    LONGLONG t = 0;
    out[0]->GetSampleTime(&t);
    EXPECT_EQ(t, 1);
    out[1]->GetSampleTime(&t);
    EXPECT_EQ(t, 2);

    // An error event latches: every later insertion returns its status.
    decoder->RaiseError(MF_E_INVALID_FORMAT);
    // The error event reaches the tee on another thread, so the test waits for the status before
    // it inserts; an earlier insertion could still succeed.
    ASSERT_TRUE(Eventually([&] { return tee->GetStatus() == MF_E_INVALID_FORMAT; }));
    ComPtr<IMFSample> late = NewSample();
    InsertAsPin(queue.Get(), late.Get(), MF_E_INVALID_FORMAT);
}

TEST_F(ConvertingTeeTest, AfterShutdownAnEventFindsNoTee) {
    DecoderSettings settings;
    settings.async = true;
    ScopedFakeDecoder fake(settings, true);
    qstest::DxgiDevice dx;
    ComPtr<CPinQueue> queue = NewQueue();
    ASSERT_EQ(queue->RecreateTee(VideoType(MFVideoFormat_MJPG, 64, 32).Get(),
                                 VideoType(MFVideoFormat_YUY2, 64, 32).Get(), dx.manager.Get()),
              S_OK);
    ComPtr<fakedecoder::FakeDecoder> decoder = fake.Last();
    // Makes the fake let go of the decoder, so that in the end `decoder` holds the one remaining
    // reference.
    fake.Forget();
    // An own reference keeps the tee alive after the shutdown. It stays at the head of the queue,
    // which is why the later Insert reports MF_E_SHUTDOWN and not the E_UNEXPECTED of a queue
    // without a chain.
    ComPtr<Ctee> tee = queue->GetHeadTee();
    tee->ShutdownTee();
    decoder->RequestInput(1);  // answered by the detached callback with MF_E_SHUTDOWN
    ComPtr<IMFSample> sample = NewSample();
    InsertAsPin(queue.Get(), sample.Get(), MF_E_SHUTDOWN);
    EXPECT_TRUE(decoder->Fed().empty());
    // The chain goes with the queue; the decoder with the tee.
    tee.Reset();
    queue.Reset();
    // A count of 1 means that the tee and its callback have both released the decoder. It is
    // polled because an event still being handled can hold a reference for a moment.
    EXPECT_TRUE(Eventually([&] { return RefCount(static_cast<IMFTransform*>(decoder.Get())) == 1u; }));
}

}  // namespace
