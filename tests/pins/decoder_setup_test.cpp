// Finding and creating decoders, and the sample allocators with their Direct3D bind flags.
#include <gtest/gtest.h>

#include <codecapi.h>
#include <ksmedia.h>
#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include "fake_decoder.h"
#include "pin_test_support.h"
#include "pins/dmftutils.h"
#include "plat/d3d.h"
#include "support/DxgiDevice.h"

using namespace pintest;
using fakedecoder::DecoderSettings;
using fakedecoder::ScopedFakeDecoder;

namespace {

// Calls the helpers that find a decoder, prepare it, pick its output type and set up a sample
// allocator, and judges each by its HRESULT, its out parameters and the attributes it left behind.
// The fixture gives the tests a 64x32 MJPG input type and a 64x32 YUY2 output type. Transform
// records, the platform-record switch and the simulated device's settings reach beyond one test,
// so they are changed through scoped objects or switched back by hand. Settings that a device is
// to reflect are put in place before that device is built.
class DecoderSetupTest : public PinTest {
protected:
    ComPtr<IMFMediaType> m_mjpg = VideoType(MFVideoFormat_MJPG, 64, 32);
    ComPtr<IMFMediaType> m_yuy2 = VideoType(MFVideoFormat_YUY2, 64, 32);
};

TEST_F(DecoderSetupTest, CreateDecoderHWWithoutAManagerGivesNoDecoder) {
    ComPtr<IMFTransform> decoder;
    UINT32 flag = 9;
    // A null manager is no error: the call answers S_OK and leaves no decoder, so a caller has to
    // test the pointer as well as the HRESULT. The same arguments with a null decoder pointer give
    // E_INVALIDARG.
    EXPECT_EQ(CreateDecoderHW(nullptr, m_mjpg.Get(), m_yuy2.Get(), &decoder, &flag), S_OK);
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(CreateDecoderHW(nullptr, m_mjpg.Get(), m_yuy2.Get(), nullptr, &flag), E_INVALIDARG);
}

TEST_F(DecoderSetupTest, CreateDecoderHWTakesTheFirstThatActivates) {
    qstest::DxgiDevice dx;
    // The platform's hardware decoder is on the simulated adapter; a failing record of higher merit
    // comes first and is skipped.
    fakedecoder::FakeDecoderFactory* failing = new fakedecoder::FakeDecoderFactory(DecoderSettings{}, E_FAIL);
    // The factory's count starts at 0, so this reference takes it to 1 and keeps it alive until
    // the test ends.
    ComPtr<IClassFactory> failingRef(failing);
    plat::mft::TransformRecord record;
    record.clsid = {0x7B3C10F1, 0x2B4D, 0x4E5F, {0x90, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x88}};
    record.name = L"Failing hardware decoder";
    record.category = MFT_CATEGORY_VIDEO_DECODER;
    record.flags = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT;
    record.inputs = {{MFMediaType_Video, MFVideoFormat_MJPG}};
    record.outputs = {{MFMediaType_Video, MFVideoFormat_YUY2}};
    record.merit = 1000;
    // The manager of a DxgiDevice reports this same LUID, so the record belongs to the adapter
    // that the lookup is made for.
    record.adapter = plat::mft::SimulatedAdapterLuid();
    record.factory = failing;
    // Registration lasts as long as this object. It is declared after failingRef and so goes
    // first, while the factory is still alive.
    plat::mft::ScopedRecord scoped(record);

    ComPtr<IMFTransform> decoder;
    UINT32 flag = 0;
    ASSERT_EQ(CreateDecoderHW(dx.manager.Get(), m_mjpg.Get(), m_yuy2.Get(), &decoder, &flag), S_OK);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(flag, UINT32(MFT_ENUM_FLAG_HARDWARE));
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(decoder->GetAttributes(&attributes), S_OK);
    // The value 1 also shows that the failing record did not make this decoder: its settings are
    // the synchronous defaults, and its factory returns E_FAIL before it builds anything.
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_TRANSFORM_ASYNC, 0), 1u);
}

TEST_F(DecoderSetupTest, CreateDecoderSWFindsThePlatformsDecoderOrNone) {
    ComPtr<IMFTransform> decoder;
    ASSERT_EQ(CreateDecoderSW(&decoder, MFVideoFormat_MJPG), S_OK);
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(decoder->GetAttributes(&attributes), S_OK);
    // The default is 0 too, so a software decoder that does not carry the attribute at all passes
    // as synchronous.
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_TRANSFORM_ASYNC, 0), 0u);

    // With the platform's records off, no MJPG decoder is left to find. The switch outlives the
    // test, so the checks up to the line that turns it on again are EXPECTs: a failed one does not
    // leave the test early.
    plat::mft::SetPlatformRecordsEnabled(false);
    decoder.Reset();
    EXPECT_EQ(CreateDecoderSW(&decoder, MFVideoFormat_MJPG), MF_E_TOPO_CODEC_NOT_FOUND);
    EXPECT_EQ(decoder, nullptr);
    plat::mft::SetPlatformRecordsEnabled(true);
    EXPECT_EQ(CreateDecoderSW(nullptr, MFVideoFormat_MJPG), E_INVALIDARG);
}

TEST_F(DecoderSetupTest, PreparationSetsTheAsyncAndLowLatencyAttributesByKind) {
    struct Case {
        const char* name;
        bool async;
        GUID input;
        // Unlock follows async, and low latency follows the H.264 input: a synchronous H.264
        // decoder gives 0, 0, 1 and an asynchronous one 1, 1, 1.
        UINT32 isAsync, unlock, lowLatency;
    } cases[] = {
        {"sync MJPEG", false, MFVideoFormat_MJPG, 0, 0, 0},
        {"sync H.264", false, MFVideoFormat_H264, 0, 0, 1},
        {"async H.264", true, MFVideoFormat_H264, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderSettings settings;
        settings.async = c.async;
        // The raw pointer is kept because Attributes() is not part of IMFTransform. A new decoder
        // has a count of 0, so ref must take hold of it before anything else adds and drops a
        // reference, or that drop would delete it.
        fakedecoder::FakeDecoder* decoder = new fakedecoder::FakeDecoder(settings);
        ComPtr<IMFTransform> ref(decoder);
        DecoderPreparation p;
        p.baseWorkQueueId = MFASYNC_CALLBACK_QUEUE_MULTITHREADED;
        ASSERT_EQ(PrepareDecoderTraits(decoder, c.input, &p), S_OK);
        EXPECT_EQ(p.isAsync, c.isAsync);
        EXPECT_EQ(MFGetAttributeUINT32(decoder->Attributes(), MF_TRANSFORM_ASYNC_UNLOCK, 0), c.unlock);
        EXPECT_EQ(MFGetAttributeUINT32(decoder->Attributes(), CODECAPI_AVLowLatencyMode, 0), c.lowLatency);
        // Fixed streams: the ids stay 0.
        EXPECT_EQ(p.inputStreamId, 0u);
        EXPECT_EQ(p.outputStreamId, 0u);
    }

    // No output type of the wanted subtype.
    DecoderSettings nv12Only;
    nv12Only.outputSubtypes = {MFVideoFormat_NV12};
    ComPtr<IMFTransform> decoder(new fakedecoder::FakeDecoder(nv12Only));
    // The fake offers no output types until it has an input type, so without this step the search
    // would fail for another reason than the missing subtype. The list is now NV12 at index 0 and
    // its end at index 1.
    ASSERT_EQ(decoder->SetInputType(0, m_mjpg.Get(), 0), S_OK);
    ComPtr<IMFMediaType> chosen;
    EXPECT_EQ(FindDecoderOutputType(decoder.Get(), 0, m_yuy2.Get(), &chosen), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(DecoderSetupTest, ConfigureAllocatorChecksTheTypeAndFallsBackToSystemMemory) {
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator)), S_OK);
    ComPtr<IMFMediaType> audio;
    ASSERT_EQ(MFCreateMediaType(&audio), S_OK);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    // The value 7 is neither TRUE nor FALSE, so a refused call that still wrote the flag would
    // show.
    BOOL dx = 7;
    EXPECT_EQ(ConfigureAllocator(audio.Get(), PINNAME_VIDEO_CAPTURE, nullptr, &dx, allocator.Get()),
              MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(dx, 7);

    // No device manager, and one without a format row (RGB24): system memory, flag 0.
    qstest::DxgiDevice device;
    ComPtr<IMFMediaType> rgb24 = VideoType(MFVideoFormat_RGB24, 64, 32);
    for (IUnknown* manager : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(device.manager.Get())}) {
        ComPtr<IMFVideoSampleAllocatorEx> a;
        ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&a)), S_OK);
        dx = 7;
        // Each pass lacks one thing: the first has a usable format but no manager, the second a
        // manager but a format without a DXGI equivalent. Either lack is enough for the fallback.
        IMFMediaType* type = manager ? rgb24.Get() : m_yuy2.Get();
        ASSERT_EQ(ConfigureAllocator(type, PINNAME_VIDEO_CAPTURE, manager, &dx, a.Get()), S_OK);
        EXPECT_EQ(dx, FALSE);
        ComPtr<IMFSample> sample;
        ASSERT_EQ(a->AllocateSample(&sample), S_OK);
        ComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
        ComPtr<IMFDXGIBuffer> texture;
        // Buffers backed by a Direct3D texture expose IMFDXGIBuffer, so a refused query shows that
        // the sample lies in system memory.
        EXPECT_TRUE(FAILED(buffer.As(&texture)));
    }

    // With the device: textures, flag 1.
    ComPtr<IMFVideoSampleAllocatorEx> onDevice;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&onDevice)), S_OK);
    // The last pass of the loop left dx at FALSE, so the TRUE checked below has to come from this
    // call.
    ASSERT_EQ(ConfigureAllocator(m_yuy2.Get(), PINNAME_VIDEO_CAPTURE, device.manager.Get(), &dx, onDevice.Get()), S_OK);
    EXPECT_EQ(dx, TRUE);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(onDevice->AllocateSample(&sample), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    ComPtr<IMFDXGIBuffer> texture;
    EXPECT_EQ(buffer.As(&texture), S_OK);
}

TEST_F(DecoderSetupTest, BindFlagsFollowTheCategoryTheFormatAndTheDevice) {
    constexpr UINT kRt = D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    constexpr UINT kEnc = D3D11_FORMAT_SUPPORT_VIDEO_ENCODER;
    constexpr UINT kTexture = D3D11_FORMAT_SUPPORT_TEXTURE2D;
    struct Case {
        const char* name;
        GUID category;
        GUID subtype;
        UINT support;
        BOOL options4;
        D3D_FEATURE_LEVEL level;
        // Sum of the D3D11 bind flags render target (0x20), shader resource (0x8) and video
        // encoder (0x400): 0x428 is all three, 0x28 the first two.
        UINT32 bindFlags;
    } cases[] = {
        {"record NV12 with encoder and shared NV12, 10_0", PINNAME_VIDEO_CAPTURE, MFVideoFormat_NV12, kRt | kEnc, TRUE,
         D3D_FEATURE_LEVEL_10_0, 0x428},
        {"preview never gets the encoder flag", PINNAME_VIDEO_PREVIEW, MFVideoFormat_NV12, kRt | kEnc, TRUE,
         D3D_FEATURE_LEVEL_11_1, 0x28},
        {"no shared NV12", PINNAME_VIDEO_CAPTURE, MFVideoFormat_NV12, kRt | kEnc, FALSE, D3D_FEATURE_LEVEL_11_1, 0x28},
        {"YUY2 gets no encoder flag", PINNAME_VIDEO_CAPTURE, MFVideoFormat_YUY2, kRt | kEnc, TRUE,
         D3D_FEATURE_LEVEL_11_1, 0x28},
        {"below 10_0 no shader resource", PINNAME_VIDEO_CAPTURE, MFVideoFormat_YUY2, kRt, TRUE, D3D_FEATURE_LEVEL_9_3,
         0x20},
        {"no render target: render target alone", PINNAME_VIDEO_CAPTURE, MFVideoFormat_YUY2, kTexture, TRUE,
         D3D_FEATURE_LEVEL_11_1, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::d3d::DeviceSettings settings;
        settings.featureLevel = c.level;
        // NV12 and YUY2 report the same support, so a difference between two such rows comes from
        // the subtype rule and not from the device.
        settings.formatSupport[DXGI_FORMAT_NV12] = c.support;
        settings.formatSupport[DXGI_FORMAT_YUY2] = c.support;
        settings.extendedNV12SharedTexture = c.options4;
        // Has to be in force before the DxgiDevice below is built. Being declared first, it is
        // also undone after that device has gone.
        plat::d3d::ScopedDeviceSettings scoped(settings);
        qstest::DxgiDevice dx;
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(MFCreateAttributes(&attributes, 8), S_OK);
        ASSERT_EQ(SetAllocatorBindFlags(attributes.Get(), &c.category, c.subtype, dx.manager.Get()), S_OK);
        // Each default in these four checks differs from the expected value, so an attribute that
        // was not set at all fails instead of passing by chance.
        EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_BINDFLAGS, 0), c.bindFlags);
        EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_USAGE, 9), 0u);
        EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 0), 1u);
        EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), QS_SA_D3D11_ALLOCATOR_MARK, 0), 1u);
    }
}

}  // namespace
