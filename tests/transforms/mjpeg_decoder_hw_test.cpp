// The simulated adapter's MJPEG decoder: the asynchronous protocol in order (lock, requests after
// the start, one output per frame, drain, flush, errors, shutdown), its own samples with a device
// manager, and its record on the adapter.
#include <combaseapi.h>
#include <d3d11.h>
#include <gtest/gtest.h>
#include <plat/transforms.h>

#include <chrono>
#include <thread>

#include "jpeg_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;
using tftest::EncodeGradient;
using tftest::JpegSample;
using tftest::VideoType;
using namespace std::chrono_literals;

// Drives the adapter's MJPEG transform through COM as an asynchronous client does. The fixture
// creates and unlocks a fresh transform for each test and takes the event generator from that same
// object. A test sets the types, sends the start of stream and then lets events pace it: a
// need-input event allows one ProcessInput, a have-output event one ProcessOutput. Reading an
// event removes it from the queue, so the order of the Next and Quiet calls is itself part of what
// is checked. The last test leaves the stream alone and looks at how the decoder is listed for an
// adapter.
constexpr MediaEventType kNone = 0xFFFFFFFF;

// Holds one unlocked transform with two more views of it: its event generator and its attribute
// store. GoogleTest builds a new fixture object per test, so no events or types carry over from
// one test to the next.
class HwDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        // Media Foundation has to be running before the transform is created; TearDown holds the
        // matching MFShutdown.
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_MjpegDecoderHwMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
        ASSERT_EQ(t.As(&events), S_OK);
        ComPtr<IMFAttributes> a;
        ASSERT_EQ(t->GetAttributes(&a), S_OK);
        // Until this is set the transform answers MF_E_TRANSFORM_ASYNC_LOCKED to type and stream
        // calls, and Configure would fail.
        a->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
        // Kept so that a test can change a setting while the stream runs, as the bad frame test
        // does.
        attributes = a;
    }
    void TearDown() override {
        ComPtr<IMFShutdown> s;
        // TearDown also runs after a failed SetUp, when t may be null. A test may have shut the
        // transform down already, so the result of a second Shutdown is not looked at.
        if (t && SUCCEEDED(t.As(&s))) s->Shutdown();
        t.Reset();
        events.Reset();
        MFShutdown();
    }

    void Configure(UINT32 w, UINT32 h) {
        // The input type goes first, because the output type is judged against the size and format
        // coming in.
        ASSERT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_MJPG, w, h).Get(), 0), S_OK);
        ASSERT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_YUY2, w, h).Get(), 0), S_OK);
    }
    // The next event's type within a second (kNone when none came), with its status.
    MediaEventType Next(HRESULT* status = nullptr, std::chrono::milliseconds wait = 1000ms) {
        // A steady clock keeps the deadline right if the system time is changed during the wait.
        const auto end = std::chrono::steady_clock::now() + wait;
        do {
            ComPtr<IMFMediaEvent> e;
            // The call does not block. An empty queue and a queue that has failed look the same
            // here: both are polled until the deadline and end as kNone.
            if (events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e) == S_OK) {
                MediaEventType type = kNone;
                e->GetType(&type);
                // Written only when an event came, so the caller's starting value survives a
                // timeout.
                if (status) e->GetStatus(status);
                return type;
            }
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < end);
        return kNone;
    }
    // Shows only that nothing came within 50 ms. An event that does come is consumed, so a failed
    // Quiet also shifts what the following Next calls see.
    MediaEventType Quiet() { return Next(nullptr, 50ms); }
    HRESULT Output(IMFSample* out) {
        // One buffer for stream 0 with the caller's sample in it. The result is returned
        // unchecked, since several tests expect a refusal.
        MFT_OUTPUT_DATA_BUFFER b{0, out, 0, nullptr};
        DWORD status = 0;
        return t->ProcessOutput(0, 1, &b, &status);
    }

    ComPtr<IMFTransform> t;
    ComPtr<IMFMediaEventGenerator> events;
    ComPtr<IMFAttributes> attributes;
};

// Works on a second instance, because SetUp has already unlocked the fixture's own.
TEST_F(HwDecoder, IsLockedUntilUnlocked) {
    ComPtr<IMFTransform> locked;
    ASSERT_EQ(CoCreateInstance(CLSID_MjpegDecoderHwMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&locked)), S_OK);
    ComPtr<IMFAttributes> a;
    ASSERT_EQ(locked->GetAttributes(&a), S_OK);
    // The default of 0 makes a missing attribute fail just as a cleared one would.
    EXPECT_EQ(MFGetAttributeUINT32(a.Get(), MF_TRANSFORM_ASYNC, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(a.Get(), MF_SA_D3D11_AWARE, 0), 1u);
    // The type itself is acceptable: the same call succeeds below once the unlock attribute is
    // set, so the lock is the only reason for this refusal.
    EXPECT_EQ(locked->SetInputType(0, VideoType(MFVideoFormat_MJPG, 64, 64).Get(), 0), MF_E_TRANSFORM_ASYNC_LOCKED);
    EXPECT_EQ(locked->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), MF_E_TRANSFORM_ASYNC_LOCKED);
    a->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
    EXPECT_EQ(locked->SetInputType(0, VideoType(MFVideoFormat_MJPG, 64, 64).Get(), 0), S_OK);
    // TearDown knows nothing of this instance, so it is shut down here.
    ComPtr<IMFShutdown> s;
    locked.As(&s);
    s->Shutdown();
}

TEST_F(HwDecoder, AsksAfterTheStartAndAnswersEachFrameOnce) {
    Configure(320, 240);
    const auto jpeg = EncodeGradient(320, 240, TJSAMP_422);
    EXPECT_EQ(Quiet(), kNone);  // nothing before the start of stream
    // Both types are set and the frame is good; it is refused because no request for input has
    // been made yet.
    EXPECT_EQ(t->ProcessInput(0, JpegSample(jpeg).Get(), 0), MF_E_NOTACCEPTING);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);

    // The same frame decoded by the software decoder, for comparison.
    ComPtr<IMFTransform> sw;
    CoCreateInstance(CLSID_MjpegDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sw));
    sw->SetInputType(0, VideoType(MFVideoFormat_MJPG, 320, 240).Get(), 0);
    sw->SetOutputType(0, VideoType(MFVideoFormat_YUY2, 320, 240).Get(), 0);
    auto expected = tftest::FrameSample(MFVideoFormat_YUY2, 320, 240);
    ASSERT_EQ(tftest::RunOnce(sw.Get(), JpegSample(jpeg).Get(), expected.Get()), S_OK);
    // YUY2 takes two bytes a pixel, so a 320x240 frame is 320 * 240 * 2 = 153600 bytes.
    std::vector<uint8_t> want(320 * 240 * 2), got(want.size());
    ComPtr<IMFMediaBuffer> eb;
    expected->GetBufferByIndex(0, &eb);
    ComPtr<IMF2DBuffer> eb2;
    eb.As(&eb2);
    // The contiguous copy drops any padding between rows, so the later comparison covers picture
    // bytes and not the pitch of either buffer.
    eb2->ContiguousCopyTo(want.data(), DWORD(want.size()));

    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(Next(), METransformNeedInput) << frame;
        EXPECT_EQ(Quiet(), kNone);  // one request at a time
        auto in = JpegSample(jpeg);
        in->SetSampleTime(1000 * frame);
        ASSERT_EQ(t->ProcessInput(0, in.Get(), 0), S_OK);
        // The first ProcessInput used up the request, so the same sample is refused a moment
        // later, whether or not the decode has finished.
        EXPECT_EQ(t->ProcessInput(0, in.Get(), 0), MF_E_NOTACCEPTING);
        ASSERT_EQ(Next(), METransformHaveOutput);
        EXPECT_EQ(Quiet(), kNone);  // the next request waits for this output
        auto out = tftest::FrameSample(MFVideoFormat_YUY2, 320, 240);
        ASSERT_EQ(Output(out.Get()), S_OK);
        EXPECT_EQ(Output(out.Get()), MF_E_TRANSFORM_NEED_MORE_INPUT);  // one output per event
        // The frames carry the times 0, 1000 and 2000. Starting from -1 lets a time that was never
        // written fail even on frame 0.
        LONGLONG time = -1;
        out->GetSampleTime(&time);
        EXPECT_EQ(time, 1000 * frame);
        ComPtr<IMFMediaBuffer> ob;
        out->GetBufferByIndex(0, &ob);
        ComPtr<IMF2DBuffer> ob2;
        ob.As(&ob2);
        ob2->ContiguousCopyTo(got.data(), DWORD(got.size()));
        EXPECT_TRUE(got == want);
    }
}

// A drain does not stop the stream for good: after the held frame is taken and the completion
// event has come, input is asked for again with no new start of stream.
TEST_F(HwDecoder, DrainEndsWithItsEventAndTheRequestsResume) {
    Configure(160, 120);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ASSERT_EQ(Next(), METransformNeedInput);
    ASSERT_EQ(t->ProcessInput(0, JpegSample(EncodeGradient(160, 120, TJSAMP_420)).Get(), 0), S_OK);
    // Sent straight after the input, so the drain may reach the transform before the frame has
    // been decoded. The event order below must hold either way.
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    ASSERT_EQ(Next(), METransformHaveOutput);
    EXPECT_EQ(Quiet(), kNone);  // not complete while a frame is inside
    auto out = tftest::FrameSample(MFVideoFormat_YUY2, 160, 120);
    ASSERT_EQ(Output(out.Get()), S_OK);
    EXPECT_EQ(Next(), METransformDrainComplete);
    EXPECT_EQ(Next(), METransformNeedInput);
}

TEST_F(HwDecoder, FlushDropsTheFrameAndWaitsForTheNextStart) {
    Configure(160, 120);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ASSERT_EQ(Next(), METransformNeedInput);
    ASSERT_EQ(t->ProcessInput(0, JpegSample(EncodeGradient(160, 120, TJSAMP_420)).Get(), 0), S_OK);
    // Waiting for this event first empties the queue, so the Quiet after the flush tests the flush
    // and not a late output event.
    ASSERT_EQ(Next(), METransformHaveOutput);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    auto out = tftest::FrameSample(MFVideoFormat_YUY2, 160, 120);
    // The output event was already delivered, yet the frame behind it is gone. A client must be
    // ready for this answer after a flush.
    EXPECT_EQ(Output(out.Get()), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(Quiet(), kNone);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ASSERT_EQ(Next(), METransformNeedInput);
    ASSERT_EQ(t->ProcessInput(0, JpegSample(EncodeGradient(160, 120, TJSAMP_420)).Get(), 0), S_OK);
    ASSERT_EQ(Next(), METransformHaveOutput);
    EXPECT_EQ(Output(out.Get()), S_OK);  // usable after the flush
}

TEST_F(HwDecoder, ABadFrameIsDroppedOrRaisesTheErrorEvent) {
    Configure(160, 120);
    const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x01};
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ASSERT_EQ(Next(), METransformNeedInput);
    // Even a broken frame is accepted here; the failure shows later, through the events and not
    // through this return value.
    ASSERT_EQ(t->ProcessInput(0, JpegSample(junk).Get(), 0), S_OK);
    EXPECT_EQ(Next(), METransformNeedInput);  // dropped quietly: the next frame is asked for
    // Set in the middle of the stream, and it has to count from the next frame on without a
    // restart.
    attributes->SetUINT32(plat::mft::kRaiseFrameErrors, 1);
    ASSERT_EQ(t->ProcessInput(0, JpegSample(junk).Get(), 0), S_OK);
    HRESULT status = S_OK;
    EXPECT_EQ(Next(&status), MEError);
    EXPECT_EQ(status, MF_E_INVALID_FORMAT);
    // The error event does not end the stream: the next request follows it just as after a quiet
    // drop.
    EXPECT_EQ(Next(), METransformNeedInput);
}

TEST_F(HwDecoder, AfterShutdownEveryCallIsRefused) {
    Configure(160, 120);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ComPtr<IMFShutdown> s;
    ASSERT_EQ(t.As(&s), S_OK);
    MFSHUTDOWN_STATUS st{};
    // Asking for the status is itself an invalid request until Shutdown has been called.
    EXPECT_EQ(s->GetShutdownStatus(&st), MF_E_INVALIDREQUEST);
    ASSERT_EQ(s->Shutdown(), S_OK);
    EXPECT_EQ(s->GetShutdownStatus(&st), S_OK);
    EXPECT_EQ(st, MFSHUTDOWN_COMPLETED);
    // The types are set, the stream was started and the frame is good, so only the shutdown can
    // explain the refusal.
    EXPECT_EQ(t->ProcessInput(0, JpegSample(EncodeGradient(160, 120, TJSAMP_420)).Get(), 0), MF_E_SHUTDOWN);
    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), MF_E_SHUTDOWN);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(t->GetOutputCurrentType(0, &type), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> e;
    // The request raised by the start was never read. After the shutdown the queue answers with
    // the error and not with that event.
    EXPECT_EQ(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e), MF_E_SHUTDOWN);
}

TEST_F(HwDecoder, ProvidesItsOwnSamplesWithADeviceManager) {
    Configure(160, 120);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(t->GetOutputStreamInfo(0, &info), S_OK);
    // Without a device manager the caller has to bring the output sample, as the other tests do.
    EXPECT_EQ(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
    // A real COM object that is not a device manager, so the transform has to query for the
    // interface and report that it is missing.
    ComPtr<IMFAttributes> notAManager;
    MFCreateAttributes(&notAManager, 1);
    EXPECT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(notAManager.Get())), E_NOINTERFACE);
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, &manager), S_OK);
    ComPtr<ID3D11Device> device;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    // The token proves that the caller created the manager. The device must be set before the
    // transform can get one from it.
    ASSERT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(static_cast<IUnknown*>(manager.Get()))), S_OK);
    // Asked again because the flags depend on the manager: the same call gave the opposite answer
    // above.
    ASSERT_EQ(t->GetOutputStreamInfo(0, &info), S_OK);
    EXPECT_NE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    ASSERT_EQ(Next(), METransformNeedInput);
    ASSERT_EQ(t->ProcessInput(0, JpegSample(EncodeGradient(160, 120, TJSAMP_420)).Get(), 0), S_OK);
    ASSERT_EQ(Next(), METransformHaveOutput);
    // The null sample leaves it to the transform to supply one.
    MFT_OUTPUT_DATA_BUFFER b{0, nullptr, 0, nullptr};
    DWORD status = 0;
    ASSERT_EQ(t->ProcessOutput(0, 1, &b, &status), S_OK);
    ASSERT_NE(b.pSample, nullptr);
    DWORD length = 0;
    b.pSample->GetTotalLength(&length);
    // 160 * 120 * 2 = 38400 bytes, the packed YUY2 size even though the frame is in a texture.
    EXPECT_EQ(length, 160u * 120 * 2);
    ComPtr<IMFMediaBuffer> buffer;
    b.pSample->GetBufferByIndex(0, &buffer);
    ComPtr<IMFDXGIBuffer> texture;
    EXPECT_EQ(buffer.As(&texture), S_OK);  // a texture of the manager's device
    // pSample is a raw pointer whose reference now belongs to the caller, so it must be released
    // by hand.
    b.pSample->Release();
}

TEST_F(HwDecoder, IsEnumeratedOnTheSimulatedAdapter) {
    const LUID adapter = plat::mft::SimulatedAdapterLuid();
    // Returns the class of the first decoder listed for the adapter, or GUID_NULL when the list is
    // empty. The flag is written only when something was found, so hw would otherwise keep its
    // earlier value.
    auto first = [&](const LUID& luid, UINT32* hardwareFlag) {
        ComPtr<IMFAttributes> a;
        MFCreateAttributes(&a, 1);
        a->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(&luid), sizeof(luid));
        const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_MJPG};
        const MFT_REGISTER_TYPE_INFO out{MFMediaType_Video, MFVideoFormat_YUY2};
        IMFActivate** list = nullptr;
        UINT32 n = 0;
        EXPECT_EQ(MFTEnum2(MFT_CATEGORY_VIDEO_DECODER, 0x10000047, &in, &out, a.Get(), &list, &n), S_OK);
        GUID clsid = GUID_NULL;
        if (n) {
            list[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
            *hardwareFlag = MFGetAttributeUINT32(list[0], MF_TRANSFORM_FLAGS_Attribute, 0) & MFT_ENUM_FLAG_HARDWARE;
        }
        // The caller owns both a reference to each activation object and the array itself, which
        // comes from the COM allocator.
        for (UINT32 i = 0; i < n; ++i) list[i]->Release();
        CoTaskMemFree(list);
        return clsid;
    };
    UINT32 hw = 0;
    EXPECT_EQ(first(adapter, &hw), CLSID_MjpegDecoderHwMFT);
    EXPECT_EQ(hw, UINT32(MFT_ENUM_FLAG_HARDWARE));
    // Differs from the simulated adapter by one in the low part, which is enough to make it
    // another adapter.
    const LUID other{adapter.LowPart + 1, adapter.HighPart};
    EXPECT_EQ(first(other, &hw), CLSID_MjpegDecoderMFT);  // another adapter: only the software decoder
    EXPECT_EQ(hw, 0u);
    // Moving the simulated adapter moves the hardware decoder with it, so the listing must compare
    // with the current value and not one stored earlier.
    plat::mft::SetSimulatedAdapterLuid(other);
    EXPECT_EQ(first(other, &hw), CLSID_MjpegDecoderHwMFT);
    // The value outlives this test and is put back for later ones. The checks above are EXPECTs,
    // so a failure there still reaches this line.
    plat::mft::SetSimulatedAdapterLuid(adapter);
}

}  // namespace
