// The decoder wrapper of the output pin's decoder pipe: the decoder it chooses, how it feeds a
// synchronous and an asynchronous decoder, what it delivers, its failures, flush, stop and
// shutdown, with a decoder the tests steer and with the platform's own decoders.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <mfapi.h>
#include <mferror.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/PipeTiming.h"
#include "fake_decoder.h"
#include "pin_test_support.h"
#include "pins/MftMjpgDecoder.h"
#include "FrameGenerator.h"
#include "support/DxgiDevice.h"

using namespace pintest;
using fakedecoder::DecoderSettings;
using fakedecoder::FakeDecoder;
using fakedecoder::ScopedFakeDecoder;

namespace {

// Collects the decoded samples the wrapper hands over.
class Sink {
public:
    // Static, so that it fits a plain function pointer; the owner given at initialisation brings
    // the Sink back. It may run on a worker thread, hence the lock.
    static HRESULT Receive(void* owner, IMFSample* sample) {
        Sink* sink = static_cast<Sink*>(owner);
        std::lock_guard<std::mutex> guard(sink->m_lock);
        // Attach takes over the reference without adding one. Building the ComPtr from the pointer
        // would add a second, and the sample would leak.
        ComPtr<IMFSample> held;
        held.Attach(sample);  // the handed-over reference
        sink->m_samples.push_back(held);
        sink->m_changed.notify_all();
        return S_OK;
    }
    // Waits (bounded) for n samples in all.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> guard(m_lock);
        // Counts all samples since the last Clear, not just new ones: a test that has seen two and
        // wants one more waits for 3. After ten seconds without them the answer is false.
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_samples.size() >= n; });
    }
    std::vector<ComPtr<IMFSample>> Samples() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_samples;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_samples.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ComPtr<IMFSample>> m_samples;
};

// Waits (bounded) for a condition that another thread makes true.
template <class F>
bool Eventually(F condition) {
    // At least 4 seconds in all, 2000 rounds of 2 ms. The check after the loop catches a condition
    // that came true during the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

LONGLONG TimeOf(IMFSample* sample) {
    // Stays -1 when the sample has no time, which matches none of the times used in these tests.
    LONGLONG t = -1;
    (void)sample->GetSampleTime(&t);
    return t;
}

class MjpgDecoderTest : public PinTest {
protected:
    ComPtr<MftMjpgDecoder> NewWrapper(IUnknown* deviceManager = nullptr) {
        ComPtr<MftMjpgDecoder> wrapper =
            Adopt(new MftMjpgDecoder(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, PINNAME_VIDEO_PREVIEW));
        // Set before initialisation, because that is where the manager decides between a hardware
        // and a software decoder.
        wrapper->SetD3DManager(deviceManager);
        return wrapper;
    }
    // Null types stand for the fixture's MJPG input and YUY2 output. The wrapper gets a bare
    // pointer to m_sink, so it must have stopped delivering before the fixture goes.
    HRESULT Init(MftMjpgDecoder* wrapper, IMFMediaType* in = nullptr, IMFMediaType* out = nullptr) {
        return wrapper->MftInitWithCallbackForTesting(in ? in : m_mjpg.Get(), out ? out : m_yuy2.Get(), &m_sink,
                                                      &Sink::Receive);
    }
    // A compressed frame, known by its time.
    static ComPtr<IMFSample> Frame(LONGLONG time) {
        ComPtr<IMFSample> sample = NewSample();
        sample->SetSampleTime(time);
        // The remaining fields stay zero, so a decoderInTime other than 0 on a frame later on was
        // written by the wrapper.
        PipeTimingBlob blob = {};
        blob.frameNumber = UINT32(time);
        (void)WritePipeTiming(sample.Get(), blob);
        return sample;
    }
    ComPtr<IMFMediaType> m_mjpg = VideoType(MFVideoFormat_MJPG, 64, 32);
    ComPtr<IMFMediaType> m_yuy2 = VideoType(MFVideoFormat_YUY2, 64, 32);
    Sink m_sink;
};

TEST_F(MjpgDecoderTest, AnUncompressedInputIsRefusedWithoutADecoder) {
    ScopedFakeDecoder fake(DecoderSettings{});
    ComPtr<MftMjpgDecoder> wrapper = NewWrapper();
    EXPECT_EQ(Init(wrapper.Get(), m_yuy2.Get(), m_yuy2.Get()), MF_E_NOT_AVAILABLE);
    // The fake remembers each decoder it makes, so null here shows that the input was refused
    // before one was created.
    EXPECT_EQ(fake.Last(), nullptr);
    EXPECT_EQ(wrapper->MftShutdown(), S_OK);
}

TEST_F(MjpgDecoderTest, WithoutADeviceManagerTheSoftwareDecoderIsUsed) {
    ScopedFakeDecoder fake(DecoderSettings{});
    ComPtr<MftMjpgDecoder> wrapper = NewWrapper();
    moduletest::TraceCapture trace;
    ASSERT_EQ(Init(wrapper.Get()), S_OK);
    // Logged even though there is no hardware decoder: without a manager CreateDecoderHW answers
    // S_OK and a null decoder, and the software search follows.
    EXPECT_TRUE(trace.Logged("CreateDecoderHW Success\n"));
    ASSERT_NE(fake.Last(), nullptr);
    EXPECT_EQ(wrapper->GetHardwareFlag(), 0u);
    EXPECT_FALSE(wrapper->IsAsync());
    // Begin streaming, then start of stream.
    const std::vector<MFT_MESSAGE_TYPE> messages = fake.Last()->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    EXPECT_EQ(messages[1], MFT_MESSAGE_NOTIFY_START_OF_STREAM);
    wrapper->MftShutdown();
}

TEST_F(MjpgDecoderTest, ASynchronousDecoderDeliversEveryFrameInOrderTheLastOneToo) {
    ScopedFakeDecoder fake(DecoderSettings{});
    ComPtr<MftMjpgDecoder> wrapper = NewWrapper();
    ASSERT_EQ(Init(wrapper.Get()), S_OK);
    // The decoder holds one frame at a time; frames that it refuses wait, oldest first.
    for (LONGLONG t = 1; t <= 20; ++t) ASSERT_EQ(wrapper->ProcessInput(Frame(t).Get()), S_OK);
    // What waits is fed by the next input; the last input needs no successor.
    ASSERT_TRUE(Eventually([&] {
        // While frames wait, another input gives the wrapper the occasion to feed them. These
        // extra frames carry time 100 and come after 1 to 20, so they do not disturb the first
        // twenty outputs.
        if (wrapper->QueuedInputCount() > 0) (void)wrapper->ProcessInput(Frame(100).Get());
        return m_sink.Samples().size() >= 20;
    }));
    const std::vector<ComPtr<IMFSample>> out = m_sink.Samples();
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(TimeOf(out[i].Get()), LONGLONG(i + 1));
    // The decoder-input stamp of each fed frame.
    PipeTimingBlob blob;
    ASSERT_TRUE(ReadPipeTiming(out[0].Get(), &blob));
    EXPECT_NE(blob.decoderInTime, 0u);
    wrapper->MftShutdown();
}

TEST_F(MjpgDecoderTest, TheOnlyFrameOfASynchronousDecoderComesOutWithoutASuccessor) {
    ScopedFakeDecoder fake(DecoderSettings{});
    ComPtr<MftMjpgDecoder> wrapper = NewWrapper();
    ASSERT_EQ(Init(wrapper.Get()), S_OK);
    // No second input follows, so the wrapper has to fetch the output on account of this one
    // alone.
    ASSERT_EQ(wrapper->ProcessInput(Frame(7).Get()), S_OK);
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_EQ(TimeOf(m_sink.Samples()[0].Get()), 7);
    wrapper->MftShutdown();
}

// Runs the wrapper on an asynchronous hardware fake. The test decides when the wrapper may feed,
// with RequestInput, and when an output is due, with EmitOutput, and so can stop between the two.
class AsyncWrapperTest : public MjpgDecoderTest {
protected:
    void SetUp() override {
        MjpgDecoderTest::SetUp();
        DecoderSettings settings;
        settings.async = true;
        // The fake must be installed before Init looks for a decoder. The wrapper also needs a
        // device manager, since without one the hardware search finds nothing.
        m_fake = std::make_unique<ScopedFakeDecoder>(settings, true);
        m_wrapper = NewWrapper(m_dx.manager.Get());
        ASSERT_EQ(Init(m_wrapper.Get()), S_OK);
        m_decoder = m_fake->Last();
        ASSERT_NE(m_decoder, nullptr);
    }
    void TearDown() override {
        // The wrapper is shut down first, so that it no longer listens to the decoder. The
        // references and the record are then dropped, and the base fixture goes last.
        m_wrapper->MftShutdown();
        m_wrapper.Reset();
        m_decoder.Reset();
        m_fake.reset();
        MjpgDecoderTest::TearDown();
    }
    std::vector<LONGLONG> FedTimes() {
        std::vector<LONGLONG> times;
        // The fed list holds bare pointers. Reading a time through them is valid because m_frames
        // keeps each frame sent with Input.
        for (IMFSample* s : m_decoder->Fed()) times.push_back(TimeOf(s));
        return times;
    }
    qstest::DxgiDevice m_dx;
    std::unique_ptr<ScopedFakeDecoder> m_fake;
    ComPtr<MftMjpgDecoder> m_wrapper;
    ComPtr<FakeDecoder> m_decoder;
    std::vector<ComPtr<IMFSample>> m_frames;  // the frames stay alive for the identity checks
    void Input(LONGLONG t) {
        m_frames.push_back(Frame(t));
        ASSERT_EQ(m_wrapper->ProcessInput(m_frames.back().Get()), S_OK);
    }
};

TEST_F(AsyncWrapperTest, InputsWaitForRequestsAndTheOldestIsDroppedBeyondTwo) {
    EXPECT_EQ(m_wrapper->GetHardwareFlag(), UINT32(MFT_ENUM_FLAG_HARDWARE));
    EXPECT_TRUE(m_wrapper->IsAsync());
    EXPECT_EQ(MFGetAttributeUINT32(m_decoder->Attributes(), MF_TRANSFORM_ASYNC_UNLOCK, 0), 1u);

    moduletest::TraceCapture trace;
    // The steps build on each other: each row starts from the state that the row before it left.
    // Times 1 to 7 are the frames A to G.
    struct Step {
        const char* name;
        LONGLONG input;  // 0: a request instead
        int requests;
        std::vector<LONGLONG> fed;  // every frame fed so far, in order
        size_t waiting;
        LONG open;  // requests not answered yet
    } steps[] = {
        {"A without a request waits", 1, 0, {}, 1, 0},
        {"B waits", 2, 0, {}, 2, 0},
        {"C drops A, the oldest", 3, 0, {}, 2, 0},
        {"a request takes B, the oldest waiting", 0, 1, {2}, 1, 0},
        {"two requests: C, and one stays open", 0, 2, {2, 3}, 0, 1},
        {"D is fed at once", 4, 0, {2, 3, 4}, 0, 0},
        {"E, F, G: E dropped", 5, 0, {2, 3, 4}, 1, 0},
        {"F", 6, 0, {2, 3, 4}, 2, 0},
        {"G", 7, 0, {2, 3, 4}, 2, 0},
        {"three requests take F and G, one stays open", 0, 3, {2, 3, 4, 6, 7}, 0, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.input) {
            // Feeding happens within ProcessInput when a request is open, so the checks below can
            // follow at once. Requests arrive through the event queue on another thread and have
            // to be waited for.
            Input(s.input);
        } else {
            m_decoder->RequestInput(s.requests);
            ASSERT_TRUE(Eventually([&] {
                // The number of fed frames alone is not enough. In the last step two of the three
                // requests take frames 6 and 7, and the third may still be on its way when both
                // have been fed.
                return m_decoder->Fed().size() == s.fed.size() && m_wrapper->PendingInputRequests() == s.open;
            }));
        }
        EXPECT_EQ(m_wrapper->PendingInputRequests(), s.open);
        EXPECT_EQ(FedTimes(), s.fed);
        EXPECT_EQ(m_wrapper->QueuedInputCount(), s.waiting);
    }
    EXPECT_TRUE(trace.Logged("<MJPG> Drop m_InputSampleList\n"));
    // The fed frames carry their decoder-input stamp.
    PipeTimingBlob blob;
    ASSERT_TRUE(ReadPipeTiming(m_decoder->Fed()[0], &blob));
    EXPECT_NE(blob.decoderInTime, 0u);
}

TEST_F(AsyncWrapperTest, EachHaveOutputDeliversOneFrameInOrder) {
    m_decoder->RequestInput(3);
    // All three requests must have arrived before the first input. Otherwise the frames would wait
    // in the wrapper, where the third pushes out the first.
    ASSERT_TRUE(Eventually([&] { return m_wrapper->PendingInputRequests() == 3; }));
    for (LONGLONG t = 1; t <= 3; ++t) Input(t);
    for (int i = 0; i < 3; ++i) m_decoder->EmitOutput();
    ASSERT_TRUE(m_sink.WaitFor(3));
    const std::vector<ComPtr<IMFSample>> out = m_sink.Samples();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(TimeOf(out[i].Get()), LONGLONG(i + 1));
}

TEST_F(AsyncWrapperTest, AnErrorEventLatchesItsStatus) {
    m_decoder->RaiseError(MF_E_INVALID_FORMAT);
    ASSERT_TRUE(Eventually([&] { return m_wrapper->GetStatus() == MF_E_INVALID_FORMAT; }));
    ComPtr<IMFSample> frame = Frame(1);
    // The status stays: a later input gets the same error back and is not queued either.
    EXPECT_EQ(m_wrapper->ProcessInput(frame.Get()), MF_E_INVALID_FORMAT);
    EXPECT_EQ(m_wrapper->QueuedInputCount(), 0u);
}

TEST_F(AsyncWrapperTest, AFlushDropsWhatWaitsAndStartsTheDecoderAgain) {
    Input(1);
    Input(2);
    // Both frames are still in the wrapper's own queue, as no request was made. That is why
    // neither 1 nor 2 shows up among the fed times below.
    EXPECT_EQ(m_wrapper->Flush(), S_OK);
    EXPECT_EQ(m_wrapper->QueuedInputCount(), 0u);
    const std::vector<MFT_MESSAGE_TYPE> messages = m_decoder->Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], MFT_MESSAGE_COMMAND_FLUSH);
    EXPECT_EQ(messages.back(), MFT_MESSAGE_NOTIFY_START_OF_STREAM);
    // Usable again: a request takes the next input, and its output arrives.
    m_decoder->RequestInput(1);
    // Without this wait, frame 3 might be queued instead of fed, and the check of the fed times
    // right after it could come too early.
    ASSERT_TRUE(Eventually([&] { return m_wrapper->PendingInputRequests() == 1; }));
    Input(3);
    EXPECT_EQ(FedTimes(), (std::vector<LONGLONG>{3}));
    m_decoder->EmitOutput();
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_EQ(TimeOf(m_sink.Samples()[0].Get()), 3);
    EXPECT_EQ(m_wrapper->GetStatus(), S_OK);
}

TEST_F(AsyncWrapperTest, AfterStopNothingIsQueuedOrDelivered) {
    m_decoder->RequestInput(1);
    ASSERT_TRUE(Eventually([&] { return m_wrapper->PendingInputRequests() == 1; }));
    // Fed at once to the open request, so the stop finds a frame inside the decoder and not just
    // in the wrapper's queue.
    Input(1);
    EXPECT_EQ(m_wrapper->StopStreaming(), S_OK);
    m_decoder->EmitOutput();  // the frame fed before the stop
    ComPtr<IMFSample> late = Frame(2);
    EXPECT_EQ(m_wrapper->ProcessInput(late.Get()), MF_E_SHUTDOWN);
    EXPECT_EQ(m_wrapper->QueuedInputCount(), 0u);
    // That nothing arrives cannot be waited for, so a stray delivery gets 50 ms to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_sink.Samples().empty());
    // End of stream, flush, end of streaming after the start messages; then shut down.
    const std::vector<MFT_MESSAGE_TYPE> messages = m_decoder->Messages();
    // Two messages from the start and three from the stop. Their order counts, so they are checked
    // by index.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[2], MFT_MESSAGE_NOTIFY_END_OF_STREAM);
    EXPECT_EQ(messages[3], MFT_MESSAGE_COMMAND_FLUSH);
    EXPECT_EQ(messages[4], MFT_MESSAGE_NOTIFY_END_STREAMING);
    EXPECT_TRUE(m_decoder->IsShutDown());
}

TEST_F(MjpgDecoderTest, AStreamChangeRenegotiatesAndDeliversTheFrame) {
    DecoderSettings settings;
    settings.streamChangeWidth = 32;
    settings.streamChangeHeight = 16;
    ScopedFakeDecoder fake(settings);
    ComPtr<MftMjpgDecoder> wrapper = NewWrapper();
    ASSERT_EQ(Init(wrapper.Get()), S_OK);
    ComPtr<FakeDecoder> decoder = fake.Last();
    // Init has already set an output type, so the change is measured against this number and not
    // against 0.
    const int setsBefore = decoder->OutputTypeSets();
    // The first ProcessOutput reports the change and keeps frame 5. Once the wrapper has set the
    // 32x16 type, a second call returns that frame, so it arrives without another input.
    ASSERT_EQ(wrapper->ProcessInput(Frame(5).Get()), S_OK);
    ASSERT_TRUE(m_sink.WaitFor(1));
    EXPECT_EQ(TimeOf(m_sink.Samples()[0].Get()), 5);
    // The 64x32 type was refused, the offered 32x16 one set.
    EXPECT_EQ(decoder->OutputTypeSets(), setsBefore + 1);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(decoder->GetOutputCurrentType(0, &current), S_OK);
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &w, &h);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    wrapper->MftShutdown();
}

TEST_F(MjpgDecoderTest, TheWrapperGoesAfterShutdownWhileTheDecoderStillHoldsItsCallback) {
    DecoderSettings settings;
    settings.async = true;
    ScopedFakeDecoder fake(settings, true);
    qstest::DxgiDevice dx;
    ComPtr<FakeDecoder> decoder;
    {
        ComPtr<MftMjpgDecoder> wrapper = NewWrapper(dx.manager.Get());
        ASSERT_EQ(Init(wrapper.Get()), S_OK);
        decoder = fake.Last();
        // The factory would otherwise hold a reference of its own, and the count checked below
        // could not fall to 1.
        fake.Forget();
        EXPECT_EQ(wrapper->MftShutdown(), S_OK);
    }
    // The wrapper released its decoder: only this test holds it now (once the event request that
    // the shutdown cancelled has let its state go).
    EXPECT_TRUE(Eventually([&] { return RefCount(static_cast<IMFTransform*>(decoder.Get())) == 1u; }));
    // Drops the last reference, which runs the destructor. A total of 0 then also shows that no
    // other decoder is left alive in the process.
    decoder.Reset();
    EXPECT_EQ(fakedecoder::LiveDecoders(), 0);
}

// The platform's own decoders behind the wrapper: a camera frame decoded to YUY2 whose counter
// reads back, by the software decoder and by the simulated adapter's asynchronous decoder.
TEST_F(MjpgDecoderTest, ThePlatformDecodersDecodeACameraFrame) {
    for (bool hardware : {false, true}) {
        SCOPED_TRACE(hardware ? "hardware" : "software");
        qstest::DxgiDevice dx;
        std::unique_ptr<sim::FrameGenerator> generator;
        ASSERT_EQ(sim::FrameGenerator::Create({sim::PixelFormat::MJPG, 640, 480}, {}, &generator), S_OK);
        ComPtr<IMFMediaType> in = VideoType(MFVideoFormat_MJPG, 640, 480);
        ComPtr<IMFMediaType> out = VideoType(MFVideoFormat_YUY2, 640, 480);
        ComPtr<MftMjpgDecoder> wrapper = NewWrapper(hardware ? dx.manager.Get() : nullptr);
        // Both passes share the sink. Samples left from the software pass would satisfy WaitFor at
        // once and be read as the hardware results.
        m_sink.Clear();
        ASSERT_EQ(wrapper->MftInitWithCallbackForTesting(in.Get(), out.Get(), &m_sink, &Sink::Receive), S_OK);
        EXPECT_EQ(wrapper->GetHardwareFlag() != 0, hardware);
        for (uint32_t n = 0; n < 3; ++n) {
            ComPtr<IMFSample> frame;
            ASSERT_EQ(generator->CreateSample(n, &frame), S_OK);
            ASSERT_EQ(wrapper->ProcessInput(frame.Get()), S_OK);
            // Waiting after each input keeps one frame on its way at a time, so none is dropped
            // from the wrapper's queue. For n = 2 the sink must hold 3 samples.
            ASSERT_TRUE(m_sink.WaitFor(n + 1));
        }
        const std::vector<ComPtr<IMFSample>> decoded = m_sink.Samples();
        for (uint32_t n = 0; n < 3; ++n) {
            // The counter is read from the decoded YUY2 picture itself, so a match shows that the
            // content was decoded and that the frames came in order.
            EXPECT_EQ(sim::ReadSampleFrameCounter(decoded[n].Get(), {sim::PixelFormat::YUY2, 640, 480}), n);
        }
        // Ends delivery before the next pass clears the sink, so no late sample can land among the
        // new ones.
        wrapper->MftShutdown();
    }
}

}  // namespace
