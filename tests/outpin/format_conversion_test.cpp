// Format conversion: the empty converter table leaves every frame as it was; the registered
// converters turn ramp frames into the pixels each pair should give; the resizer serves other
// sizes; a destination too small is refused with the frame unchanged.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <plat/mf_test.h>

#include <string>
#include <vector>

#include "common/SystemInfo.h"
#include "outpin/OutPin.h"
#include "outpin/conversion_test_support.h"

using namespace convtest;
using namespace pintest;

namespace {

constexpr UINT32 kW = 64, kH = 32;

class FormatConversionTest : public PinTest {
protected:
    void SetUp() override {
        PinTest::SetUp();
        m_dmft = Adopt(new CQsDMFT());
        m_pin = Adopt(new COutPin(0, m_dmft.Get(), nullptr));
    }
    void TearDown() override {
        GetFormatConverterTable().Clear();
        m_pin.Reset();
        m_dmft.Reset();
        PinTest::TearDown();
    }
    // Converts `sample` from (in, w x h) to (out, W x H); the sample's identity must not change.
    HRESULT Convert(ComPtr<IMFSample>& sample, const GUID& in, UINT32 w, UINT32 h, const GUID& out, UINT32 W,
                    UINT32 H) {
        ComPtr<IMFMediaType> from = VideoType(in, w, h), to = VideoType(out, W, H);
        IMFSample* raw = sample.Get();
        raw->AddRef();
        const HRESULT hr = m_pin->ConvertSampleFormat(raw, from.Get(), to.Get());
        EXPECT_EQ(raw, sample.Get()) << "the sample object stays the same";
        raw->Release();
        return hr;
    }
    ComPtr<CQsDMFT> m_dmft;
    ComPtr<COutPin> m_pin;
};

TEST_F(FormatConversionTest, TheEmptyTableLeavesFramesAsTheyWere) {
    // A one-byte-per-pixel frame in a YUY2 sample is expanded without any converter.
    {
        std::vector<BYTE> l8 = RampL8(640, 480);
        ComPtr<IMFSample> s = SampleOf(l8, 640 * 480 * 2);
        ASSERT_EQ(Convert(s, MFVideoFormat_YUY2, 640, 480, MFVideoFormat_YUY2, 640, 480), S_OK);
        const std::vector<BYTE> out = SampleBytes(s.Get());
        ASSERT_EQ(out.size(), 614400u);
        for (size_t i = 0; i < l8.size(); i += 997) {
            EXPECT_EQ(out[2 * i], l8[i]) << i;
            EXPECT_EQ(out[2 * i + 1], 0x80) << i;
        }
    }
    struct Case {
        const char* name;
        GUID in, out;
        UINT32 imageSet;
        std::vector<BYTE> frame;
        HRESULT expected;
    } cases[] = {
        {"whole YUY2 to YUY2", MFVideoFormat_YUY2, MFVideoFormat_YUY2, 0, RampYuy2(kW, kH), S_OK},
        {"NV12 to YUY2, set 0", MFVideoFormat_NV12, MFVideoFormat_YUY2, 0, RampNv12(kW, kH), E_FAIL},
        {"MJPG to RGB24, set 0", MFVideoFormat_MJPG, MFVideoFormat_RGB24, 0, std::vector<BYTE>(300, 0x11), E_FAIL},
        {"RGB32 source", MFVideoFormat_RGB32, MFVideoFormat_YUY2, 0, std::vector<BYTE>(kW * kH * 4, 7), S_FALSE},
        {"RGB32 destination", MFVideoFormat_YUY2, MFVideoFormat_RGB32, 0, RampYuy2(kW, kH), S_FALSE},
        // Image set 1: the resizer, which reads no NV12.
        {"NV12 to YUY2, set 1", MFVideoFormat_NV12, MFVideoFormat_YUY2, 1, RampNv12(kW, kH), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dmft->m_dwPrivacyImage = c.imageSet;
        ComPtr<IMFSample> s = SampleOf(c.frame, kW * kH * 3);
        EXPECT_EQ(Convert(s, c.in, kW, kH, c.out, kW, kH), c.expected);
        EXPECT_EQ(SampleBytes(s.Get()), c.frame) << "bytes and length unchanged";
    }
}

TEST_F(FormatConversionTest, TheResizerServesOtherSizesAndImageSets) {
    struct Case {
        const char* name;
        UINT32 imageSet;
        UINT32 W, H;
        GUID out;
        size_t bytes;
    } cases[] = {
        {"YUY2 at half size", 0, kW / 2, kH / 2, MFVideoFormat_YUY2, kW * kH / 2},
        {"NV12 at twice the width", 0, kW * 2, kH, MFVideoFormat_NV12, kW * kH * 3},
        {"NV12 at the same size, set 1", 1, kW, kH, MFVideoFormat_NV12, kW * kH * 3 / 2},
        {"YUY2 at the same size, set 3", 3, kW, kH, MFVideoFormat_YUY2, kW * kH * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dmft->m_dwPrivacyImage = c.imageSet;
        ComPtr<IMFSample> s = SampleOf(RampYuy2(kW, kH), kW * kH * 6);
        ASSERT_EQ(Convert(s, MFVideoFormat_YUY2, kW, kH, c.out, c.W, c.H), S_OK);
        const std::vector<BYTE> out = SampleBytes(s.Get());
        ASSERT_EQ(out.size(), c.bytes);
        // Luma of the top-left pixel survives any fit.
        EXPECT_NEAR(out[0], RampLuma(0, 0), 4);
    }
}

TEST_F(FormatConversionTest, ADestinationTooSmallIsRefusedWithTheFrameUnchanged) {
    RegisteredConverters converters;
    // NV12 to YUY2 needs 4096 bytes; the buffer holds the NV12 frame's 3072.
    const std::vector<BYTE> nv12 = RampNv12(kW, kH);
    ComPtr<IMFSample> s = SampleOf(nv12);
    EXPECT_EQ(Convert(s, MFVideoFormat_NV12, kW, kH, MFVideoFormat_YUY2, kW, kH), E_FAIL);
    EXPECT_EQ(SampleBytes(s.Get()), nv12);
    // A resize to a larger frame the same way.
    ComPtr<IMFSample> r = SampleOf(RampYuy2(kW, kH));
    EXPECT_EQ(Convert(r, MFVideoFormat_YUY2, kW, kH, MFVideoFormat_YUY2, kW * 2, kH * 2), E_FAIL);
    EXPECT_EQ(SampleBytes(r.Get()), RampYuy2(kW, kH));
}

// Each registered pair on the ramp: exact where the formats carry the same samples, within a
// stated tolerance where JPEG or RGB is involved.
TEST_F(FormatConversionTest, EveryRegisteredPairGivesTheRampsPixels) {
    RegisteredConverters converters;
    const std::vector<BYTE> yuy2 = RampYuy2(kW, kH), nv12 = RampNv12(kW, kH), l8 = RampL8(kW, kH);
    const size_t lumaBytes = kW * kH;
    struct Case {
        const char* name;
        GUID in, out;
        const std::vector<BYTE>* source;
        const std::vector<BYTE>* expected;  // null: checked below
    } cases[] = {
        {"YUY2 to NV12", MFVideoFormat_YUY2, MFVideoFormat_NV12, &yuy2, &nv12},
        {"NV12 to YUY2", MFVideoFormat_NV12, MFVideoFormat_YUY2, &nv12, &yuy2},
        {"L8 to NV12", MFVideoFormat_L8, MFVideoFormat_NV12, &l8, nullptr},
        {"L8 to YUY2", MFVideoFormat_L8, MFVideoFormat_YUY2, &l8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFSample> s = SampleOf(*c.source, kW * kH * 3);
        ASSERT_EQ(Convert(s, c.in, kW, kH, c.out, kW, kH), S_OK);
        const std::vector<BYTE> out = SampleBytes(s.Get());
        if (c.expected) {
            EXPECT_EQ(out, *c.expected);
            continue;
        }
        // Grey: luma unchanged, every chroma byte neutral.
        if (c.out == MFVideoFormat_NV12) {
            ASSERT_EQ(out.size(), lumaBytes * 3 / 2);
            EXPECT_TRUE(std::equal(l8.begin(), l8.end(), out.begin()));
            for (size_t i = lumaBytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x80) << i;
        } else {
            ASSERT_EQ(out.size(), lumaBytes * 2);
            for (size_t i = 0; i < lumaBytes; ++i) {
                ASSERT_EQ(out[2 * i], l8[i]) << i;
                ASSERT_EQ(out[2 * i + 1], 0x80) << i;
            }
        }
    }

    // To RGB24 (BT.601 studio range): a grey ramp gives R = G = B = (Y - 16) x 255 / 219, within 2.
    for (const GUID& in : {MFVideoFormat_YUY2, MFVideoFormat_NV12}) {
        SCOPED_TRACE(in == MFVideoFormat_YUY2 ? "YUY2 to RGB24" : "NV12 to RGB24");
        std::vector<BYTE> grey = in == MFVideoFormat_YUY2 ? yuy2 : nv12;
        if (in == MFVideoFormat_YUY2) {
            for (size_t i = 1; i < grey.size(); i += 2) grey[i] = 0x80;
        } else {
            std::fill(grey.begin() + lumaBytes, grey.end(), 0x80);
        }
        ComPtr<IMFSample> s = SampleOf(grey, kW * kH * 3);
        ASSERT_EQ(Convert(s, in, kW, kH, MFVideoFormat_RGB24, kW, kH), S_OK);
        const std::vector<BYTE> rgb = SampleBytes(s.Get());
        ASSERT_EQ(rgb.size(), lumaBytes * 3);
        for (UINT32 y = 0; y < kH; ++y)
            for (UINT32 x = 0; x < kW; ++x) {
                const int expected = (int(RampLuma(x, y)) - 16) * 255 / 219;
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(rgb[(size_t(y) * kW + x) * 3 + k], expected, 2) << x << "," << y;
            }
    }

    // To MJPG with the camera's restart interval, and back through the decoder (to YUY2, NV12 and,
    // in two steps, RGB24): within a JPEG's error of the ramp.
    for (const GUID& in : {MFVideoFormat_YUY2, MFVideoFormat_NV12}) {
        SCOPED_TRACE(in == MFVideoFormat_YUY2 ? "YUY2 to MJPG and back" : "NV12 to MJPG and back");
        // The camera's frames carry a restart interval of 2 MCUs.
        const BYTE dri[] = {0xFF, 0xD8, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02, 0xFF, 0xDA};
        ComPtr<IMFSample> camera = SampleOf(std::vector<BYTE>(dri, dri + sizeof dri));
        IMFSample* raw = camera.Get();
        ComPtr<IMFMediaType> mjpg = VideoType(MFVideoFormat_MJPG, kW, kH);
        ASSERT_EQ(m_pin->ResaveJpegRestartMarker(raw, mjpg.Get(), mjpg.Get()), S_OK);

        ComPtr<IMFSample> s = SampleOf(in == MFVideoFormat_YUY2 ? yuy2 : nv12, kW * kH * 3);
        ASSERT_EQ(Convert(s, in, kW, kH, MFVideoFormat_MJPG, kW, kH), S_OK);
        const std::vector<BYTE> jpeg = SampleBytes(s.Get());
        ASSERT_GT(jpeg.size(), 100u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        UINT32 interval = 0;
        EXPECT_TRUE(COutPin::CheckJpegRestartMarker(jpeg.data(), INT32(jpeg.size()), &interval));
        EXPECT_EQ(interval, 2u);

        for (const GUID& back : {MFVideoFormat_YUY2, MFVideoFormat_NV12, MFVideoFormat_RGB24}) {
            ComPtr<IMFSample> d = SampleOf(jpeg, kW * kH * 3);
            ASSERT_EQ(Convert(d, MFVideoFormat_MJPG, kW, kH, back, kW, kH), S_OK);
            const std::vector<BYTE> out = SampleBytes(d.Get());
            if (back == MFVideoFormat_RGB24) {
                ASSERT_EQ(out.size(), lumaBytes * 3);
                continue;  // the colour maths was checked above; here the two-step road serves it
            }
            const std::vector<BYTE>& ramp = back == MFVideoFormat_YUY2 ? yuy2 : nv12;
            ASSERT_EQ(out.size(), ramp.size());
            const Difference d2 = Compare(out.data(), ramp.data(), ramp.size());
            EXPECT_LE(d2.mean, 2.0);
            EXPECT_LE(d2.largest, 16);
        }
    }
}

TEST_F(FormatConversionTest, AFrameInA2DBufferGetsAMemoryBufferOfItsNewFormat) {
    RegisteredConverters converters;
    // An NV12 frame at pitch 128 (its rows are 64 bytes): read packed, written into a new buffer.
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(plat::Create2DMediaBufferWithPitch(kW, kH, MFVideoFormat_NV12.Data1, FALSE, 128, &buffer), S_OK);
    ComPtr<IMF2DBuffer> buffer2d;
    ASSERT_EQ(buffer.As(&buffer2d), S_OK);
    ASSERT_EQ(buffer2d->ContiguousCopyFrom(RampNv12(kW, kH).data(), kW * kH * 3 / 2), S_OK);
    ComPtr<IMFSample> s;
    ASSERT_EQ(MFCreateSample(&s), S_OK);
    ASSERT_EQ(s->AddBuffer(buffer.Get()), S_OK);
    ASSERT_EQ(Convert(s, MFVideoFormat_NV12, kW, kH, MFVideoFormat_YUY2, kW, kH), S_OK);
    ComPtr<IMFMediaBuffer> now;
    ASSERT_EQ(s->GetBufferByIndex(0, &now), S_OK);
    ComPtr<IMF2DBuffer> now2d;
    EXPECT_FALSE(SUCCEEDED(now.As(&now2d))) << "a memory buffer";
    EXPECT_EQ(SampleBytes(s.Get()), RampYuy2(kW, kH));
}

TEST_F(FormatConversionTest, MjpgToRgb24RunsThroughYuy2OnlyWhenBothStepsExist) {
    // Only the first step registered: nothing is written, the frame stays.
    GetFormatConverterTable().Register(FORMAT_CODE_MJPG, FORMAT_CODE_YUY2, ConvertMjpgToYuy2);
    std::vector<BYTE> yuy2 = RampYuy2(kW, kH);
    UINT32 size = kW * kH * 3;
    std::vector<BYTE> jpeg(size);
    ASSERT_TRUE(ConvertYuy2ToMjpg(yuy2.data(), kW, kH, UINT32(yuy2.size()), jpeg.data(), &size, 0, 0));
    jpeg.resize(size);
    ComPtr<IMFSample> s = SampleOf(jpeg, kW * kH * 3);
    EXPECT_EQ(Convert(s, MFVideoFormat_MJPG, kW, kH, MFVideoFormat_RGB24, kW, kH), E_FAIL);
    EXPECT_EQ(SampleBytes(s.Get()), jpeg);
    // Both steps: an RGB24 frame.
    GetFormatConverterTable().Register(FORMAT_CODE_YUY2, FORMAT_CODE_RGB24, ConvertYuy2ToRgb24);
    EXPECT_EQ(Convert(s, MFVideoFormat_MJPG, kW, kH, MFVideoFormat_RGB24, kW, kH), S_OK);
    EXPECT_EQ(SampleBytes(s.Get()).size(), size_t(kW) * kH * 3);
}

TEST_F(FormatConversionTest, ConversionWorkBuffersAreReused) {
    RegisteredConverters converters;
    const std::vector<BYTE> yuy2 = RampYuy2(1280, 720);
    for (int i = 0; i < 200; ++i) {
        ComPtr<IMFSample> s = SampleOf(yuy2, 1280 * 720 * 3);
        ASSERT_EQ(Convert(s, MFVideoFormat_YUY2, 1280, 720, MFVideoFormat_NV12, 1280, 720), S_OK);
    }
    // Two work buffers a conversion, reused from the first conversion on.
    EXPECT_EQ(m_pin->GetWorkBufferPool().BlocksAllocated(), 2u);
    EXPECT_EQ(m_pin->GetWorkBufferPool().IdleBlocks(), 2u);
}

}  // namespace
