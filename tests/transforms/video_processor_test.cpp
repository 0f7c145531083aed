// The platform video processor: pixels of a gradient through scaling, cropping, rotation and
// conversion, and the one-frame-at-a-time protocol with length-checked buffers.
#include <combaseapi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "transform_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;
using tftest::FrameSample;
using tftest::Planes;
using tftest::VideoType;
using tftest::WithPlanes;

// Feeds drawn frames to the platform's video processor and checks the pixels, lengths and result
// codes that come back. The tests that look at pixels go one way: create a transform, set its
// input and output types, draw a frame, push it through with RunOnce and lock the output. There
// are no reference images. The expected value is the drawing formula evaluated again at the source
// position an output pixel should come from, or a constant for flat frames. Types must be set
// before the first input, and the protocol test checks that rule and the one-frame limit directly.
ComPtr<IMFTransform> NewProcessor() {
    ComPtr<IMFTransform> t;
    // EXPECT and not ASSERT, because a gtest ASSERT can be used only in a function that returns
    // void.
    EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
    return t;
}

// Luma of the test gradient: rises along x and y, every pixel of a 64x32 frame distinct.
uint8_t Ramp(int x, int y) { return uint8_t(16 + 2 * x + 3 * y); }
// A wide gradient for scaling and cropping: along x only.
uint8_t WideRamp(int x, int w) { return uint8_t(20 + x * 200 / (w - 1)); }

// Fills a planar 4:2:0 frame (NV12 or I420) with luma from fn and neutral chroma.
ComPtr<IMFSample> LumaFrame(const GUID& subtype, UINT32 w, UINT32 h, uint8_t (*fn)(int, int, int)) {
    auto s = FrameSample(subtype, w, h);
    WithPlanes(s.Get(), subtype, h, [&](const Planes& p) {
        // Rows are stepped by pitch and not by width, since the platform may pad each row of a 2-D
        // buffer.
        for (UINT32 y = 0; y < h; ++y)
            for (UINT32 x = 0; x < w; ++x) p.p[0][y * p.pitch[0] + x] = fn(int(x), int(y), int(w));
        // NV12 has one chroma plane with U and V interleaved, so a row is w bytes. I420 has two
        // planes of w / 2 bytes a row. Both have h / 2 chroma rows.
        const int chromaPlanes = subtype == MFVideoFormat_NV12 ? 1 : 2;
        for (int c = 1; c <= chromaPlanes; ++c)
            for (UINT32 y = 0; y < h / 2; ++y)
                std::memset(p.p[c] + y * p.pitch[c], 128, subtype == MFVideoFormat_NV12 ? w : w / 2);
    });
    return s;
}

// Reads one luma byte, locking and unlocking the buffer for each call. The offset x counts bytes,
// so this suits formats with a separate luma plane and not packed ones. The height places the
// chroma planes and has no effect on the byte read.
uint8_t LumaAt(IMFSample* s, const GUID& subtype, UINT32 h, int x, int y) {
    uint8_t v = 0;
    WithPlanes(s, subtype, h, [&](const Planes& p) { v = p.p[0][y * p.pitch[0] + x]; });
    return v;
}

// Sets the input type first and the output type second. It returns void so that ASSERT can be
// used.
void SetTypes(IMFTransform* t, IMFMediaType* in, IMFMediaType* out) {
    ASSERT_EQ(t->SetInputType(0, in, 0), S_OK);
    ASSERT_EQ(t->SetOutputType(0, out, 0), S_OK);
}

TEST(VideoProcessor, ScalesAGradient) {
    auto t = NewProcessor();
    // Both sides shrink by exactly 2, so the aspect ratio is unchanged and output column x lies
    // over source column 2x. For x = 320 the expected luma is 20 + 640 * 200 / 1279 = 120.
    // Neighbouring source columns differ by at most 1, so the tolerance of 2 leaves room for the
    // scaler's filter.
    SetTypes(t.Get(), VideoType(MFVideoFormat_NV12, 1280, 720).Get(), VideoType(MFVideoFormat_NV12, 640, 360).Get());
    auto in = LumaFrame(MFVideoFormat_NV12, 1280, 720, [](int x, int, int w) { return WideRamp(x, w); });
    auto out = FrameSample(MFVideoFormat_NV12, 640, 360);
    ASSERT_EQ(tftest::RunOnce(t.Get(), in.Get(), out.Get()), S_OK);
    DWORD length = 0;
    out->GetTotalLength(&length);
    // Luma plus half as much chroma: 230400 + 115200 = 345600 bytes.
    EXPECT_EQ(length, 640u * 360 * 3 / 2);
    for (int x : {0, 100, 320, 639})
        for (int y : {0, 180, 359})
            EXPECT_NEAR(LumaAt(out.Get(), MFVideoFormat_NV12, 360, x, y), WideRamp(2 * x, 1280), 2) << x << "," << y;
}

// Selects the same source rectangle in two ways and expects the same pixels from both.
TEST(VideoProcessor, CropsByApertureOrByControl) {
    for (bool byControl : {false, true}) {
        auto t = NewProcessor();
        auto inType = VideoType(MFVideoFormat_I420, 640, 480);
        if (!byControl) {
            // The area is an offset and a size, while the RECT further down holds edges: 160 + 320
            // = 480 and 120 + 240 = 360.
            const MFVideoArea area = MakeArea(160, 120, 320, 240);
            inType->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area));
        }
        SetTypes(t.Get(), inType.Get(), VideoType(MFVideoFormat_I420, 320, 240).Get());
        if (byControl) {
            ComPtr<IMFVideoProcessorControl> control;
            ASSERT_EQ(t.As(&control), S_OK);
            RECT r{160, 120, 480, 360};
            ASSERT_EQ(control->SetSourceRectangle(&r), S_OK);
        }
        // The crop is as large as the output, so nothing is resampled and the comparison can be
        // exact. Output column 319 comes from source column 479: 20 + 479 * 200 / 639 = 169.
        auto in = LumaFrame(MFVideoFormat_I420, 640, 480, [](int x, int, int w) { return WideRamp(x, w); });
        auto out = FrameSample(MFVideoFormat_I420, 320, 240);
        ASSERT_EQ(tftest::RunOnce(t.Get(), in.Get(), out.Get()), S_OK);
        // Same size: the crop is exact.
        for (int x : {0, 1, 160, 319})
            EXPECT_EQ(LumaAt(out.Get(), MFVideoFormat_I420, 240, x, 100), WideRamp(160 + x, 640)) << byControl;
    }
}

// The input is I420 and the output NV12, so each turn is combined with a change of chroma layout.
// Luma must still match exactly.
TEST(VideoProcessor, RotatesByEachQuarterTurn) {
    constexpr int W = 64, H = 32;
    for (UINT32 rotation : {0u, 90u, 180u, 270u}) {
        auto t = NewProcessor();
        auto inType = VideoType(MFVideoFormat_I420, W, H);
        inType->SetUINT32(MF_MT_VIDEO_ROTATION, rotation);
        // Only 90 and 270 leave a remainder, and for those the output type must swap its sides:
        // 64x32 becomes 32x64.
        const bool quarter = rotation % 180 != 0;
        const UINT32 ow = quarter ? H : W, oh = quarter ? W : H;
        SetTypes(t.Get(), inType.Get(), VideoType(MFVideoFormat_NV12, ow, oh).Get());
        // The largest value is 16 + 2 * 63 + 3 * 31 = 235, so the gradient never wraps in a byte.
        auto in = LumaFrame(MFVideoFormat_I420, W, H, [](int x, int y, int) { return Ramp(x, y); });
        auto out = FrameSample(MFVideoFormat_NV12, ow, oh);
        ASSERT_EQ(tftest::RunOnce(t.Get(), in.Get(), out.Get()), S_OK);
        int wrong = 0;
        WithPlanes(out.Get(), MFVideoFormat_NV12, oh, [&](const Planes& p) {
            for (int Y = 0; Y < int(oh); ++Y)
                for (int X = 0; X < int(ow); ++X) {
                    int sx = X, sy = Y;  // the source pixel, turning clockwise
                    // Output (0,0) comes from source (0,31), the bottom-left corner, with luma 16
                    // + 93 = 109.
                    if (rotation == 90) sx = Y, sy = H - 1 - X;
                    if (rotation == 180) sx = W - 1 - X, sy = H - 1 - Y;
                    // Output (0,0) comes from source (63,0), the top-right corner, with luma 16 +
                    // 126 = 142.
                    if (rotation == 270) sx = W - 1 - Y, sy = X;
                    // Mismatches are counted, so a wrong turn gives one failure and not up to 2048
                    // of them.
                    wrong += p.p[0][Y * p.pitch[0] + X] != Ramp(sx, sy);
                }
        });
        EXPECT_EQ(wrong, 0) << rotation;
    }
}

TEST(VideoProcessor, ConvertsBetweenFormats) {
    // YUY2 to NV12 at the same size keeps every luma value.
    {
        auto t = NewProcessor();
        SetTypes(t.Get(), VideoType(MFVideoFormat_YUY2, 64, 32).Get(), VideoType(MFVideoFormat_NV12, 64, 32).Get());
        auto in = FrameSample(MFVideoFormat_YUY2, 64, 32);
        WithPlanes(in.Get(), MFVideoFormat_YUY2, 32, [](const Planes& p) {
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 64; ++x) {
                    // YUY2 spends two bytes on a pixel, luma at the even offset and U or V in turn
                    // at the odd one. Pixel 33 has its luma at byte 66.
                    p.p[0][y * p.pitch[0] + 2 * x] = Ramp(x, y);
                    p.p[0][y * p.pitch[0] + 2 * x + 1] = 128;
                }
        });
        auto out = FrameSample(MFVideoFormat_NV12, 64, 32);
        ASSERT_EQ(tftest::RunOnce(t.Get(), in.Get(), out.Get()), S_OK);
        for (int y : {0, 17, 31})
            for (int x : {0, 33, 63}) EXPECT_EQ(LumaAt(out.Get(), MFVideoFormat_NV12, 32, x, y), Ramp(x, y));
    }
    // Grey RGB24 becomes studio-range luma; RGB32 comes back from NV12 close to the grey.
    {
        auto t = NewProcessor();
        SetTypes(t.Get(), VideoType(MFVideoFormat_RGB24, 32, 16).Get(), VideoType(MFVideoFormat_NV12, 32, 16).Get());
        auto in = FrameSample(MFVideoFormat_RGB24, 32, 16);
        WithPlanes(in.Get(), MFVideoFormat_RGB24, 16, [](const Planes& p) {
            // Equal bytes make blue, green and red the same. The frame is flat, so the order of
            // rows does not matter either.
            for (int y = 0; y < 16; ++y) std::memset(p.p[0] + y * p.pitch[0], 200, 32 * 3);
        });
        auto out = FrameSample(MFVideoFormat_NV12, 32, 16);
        ASSERT_EQ(tftest::RunOnce(t.Get(), in.Get(), out.Get()), S_OK);
        // With integer division this is 16 + 43800 / 255 = 187.
        EXPECT_NEAR(LumaAt(out.Get(), MFVideoFormat_NV12, 16, 5, 5), 16 + 200 * 219 / 255, 2);

        auto back = NewProcessor();
        SetTypes(back.Get(), VideoType(MFVideoFormat_NV12, 32, 16).Get(), VideoType(MFVideoFormat_RGB32, 32, 16).Get());
        auto rgb = FrameSample(MFVideoFormat_RGB32, 32, 16);
        // The NV12 result of the first transform is the input here, so the tolerance of 3 has to
        // cover the rounding of both conversions.
        ASSERT_EQ(tftest::RunOnce(back.Get(), out.Get(), rgb.Get()), S_OK);
        WithPlanes(rgb.Get(), MFVideoFormat_RGB32, 16, [](const Planes& p) {
            // Looks at pixel 7 of row 3, bytes 28 to 30. The fourth byte of the pixel is not
            // compared.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.p[0][3 * p.pitch[0] + 4 * 7 + c], 200, 3);
        });
    }
}

TEST(VideoProcessor, DestinationRectangleLeavesTheBorderColour) {
    auto t = NewProcessor();
    SetTypes(t.Get(), VideoType(MFVideoFormat_RGB32, 32, 16).Get(), VideoType(MFVideoFormat_RGB32, 32, 16).Get());
    ComPtr<IMFVideoProcessorControl> control;
    ASSERT_EQ(t.As(&control), S_OK);
    // The whole 32x16 picture goes into the left 16x16 half, which leaves columns 16 to 31 to the
    // border.
    RECT left{0, 0, 16, 16};
    control->SetDestinationRectangle(&left);
    MFARGB border{10, 20, 30, 255};  // blue, green, red, alpha
    control->SetBorderColor(&border);
    auto in = FrameSample(MFVideoFormat_RGB32, 32, 16);
    WithPlanes(in.Get(), MFVideoFormat_RGB32, 16, [](const Planes& p) {
        for (int y = 0; y < 16; ++y) std::memset(p.p[0] + y * p.pitch[0], 200, 32 * 4);
    });
    auto out = FrameSample(MFVideoFormat_RGB32, 32, 16);
    ASSERT_EQ(tftest::RunOnce(t.Get(), in.Get(), out.Get()), S_OK);
    WithPlanes(out.Get(), MFVideoFormat_RGB32, 16, [](const Planes& p) {
        // Row 8 is halfway down. Column 3 lies inside the rectangle and column 24 outside it.
        const BYTE* row = p.p[0] + 8 * p.pitch[0];
        EXPECT_NEAR(row[4 * 3], 200, 3);  // inside the rectangle: the (squeezed) picture
        // The border needs no scaling or format conversion, so its bytes must be exact. RGB32
        // stores blue first, as the colour above does.
        EXPECT_EQ(row[4 * 24 + 0], 10);
        EXPECT_EQ(row[4 * 24 + 1], 20);
        EXPECT_EQ(row[4 * 24 + 2], 30);
    });
}

TEST(VideoProcessor, OneFrameAtATimeWithCheckedBuffers) {
    auto t = NewProcessor();
    auto in = LumaFrame(MFVideoFormat_NV12, 64, 32, [](int x, int y, int) { return Ramp(x, y); });
    // Without types the transform cannot know the frame's layout, so input is refused.
    EXPECT_EQ(t->ProcessInput(0, in.Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    SetTypes(t.Get(), VideoType(MFVideoFormat_NV12, 64, 32).Get(), VideoType(MFVideoFormat_YUY2, 64, 32).Get());
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(t->GetOutputStreamInfo(0, &info), S_OK);
    EXPECT_EQ(info.cbSize, 64u * 32 * 2);
    // With this flag clear the caller must bring the output sample, as each ProcessOutput call
    // here does.
    EXPECT_EQ(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);

    DWORD status = 0;
    auto out = FrameSample(MFVideoFormat_YUY2, 64, 32);
    MFT_OUTPUT_DATA_BUFFER b{0, out.Get(), 0, nullptr};
    EXPECT_EQ(t->ProcessOutput(0, 1, &b, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    in->SetSampleTime(1234);
    in->SetSampleDuration(333);
    ASSERT_EQ(t->ProcessInput(0, in.Get(), 0), S_OK);
    // The first frame is still held, so a second one has to wait until it is drained or flushed.
    EXPECT_EQ(t->ProcessInput(0, in.Get(), 0), MF_E_NOTACCEPTING);

    // A buffer too short for the output frame is refused and the frame stays for a retry.
    ComPtr<IMFMediaBuffer> small;
    // 2048 bytes, half of the 4096 that a 64x32 YUY2 frame needs.
    MFCreateMemoryBuffer(64 * 32, &small);
    ComPtr<IMFSample> shortSample;
    MFCreateSample(&shortSample);
    shortSample->AddBuffer(small.Get());
    MFT_OUTPUT_DATA_BUFFER sb{0, shortSample.Get(), 0, nullptr};
    EXPECT_EQ(t->ProcessOutput(0, 1, &sb, &status), E_INVALIDARG);
    // Starts at 1 so that the 0 checked below must come from the buffer.
    DWORD untouched = 1;
    small->GetCurrentLength(&untouched);
    EXPECT_EQ(untouched, 0u);
    // Succeeds without a new ProcessInput, which shows that the refused call kept the frame.
    ASSERT_EQ(t->ProcessOutput(0, 1, &b, &status), S_OK);
    LONGLONG time = 0, duration = 0;
    EXPECT_EQ(out->GetSampleTime(&time), S_OK);
    EXPECT_EQ(out->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(time, 1234);
    EXPECT_EQ(duration, 333);
    EXPECT_EQ(t->ProcessOutput(0, 1, &b, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);

    // A flush drops the frame held.
    ASSERT_EQ(t->ProcessInput(0, in.Get(), 0), S_OK);
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    EXPECT_EQ(t->ProcessOutput(0, 1, &b, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);

    // An input whose valid length falls short of its type is refused without a read past it.
    ComPtr<IMFMediaBuffer> partial;
    MFCreateMemoryBuffer(64 * 32 * 3 / 2, &partial);
    // Covers the 2048 luma bytes of a 3072-byte NV12 frame and none of its chroma.
    partial->SetCurrentLength(64 * 32);
    ComPtr<IMFSample> partialSample;
    MFCreateSample(&partialSample);
    partialSample->AddBuffer(partial.Get());
    // ProcessInput takes the short sample. The length is checked in ProcessOutput, where the error
    // appears.
    ASSERT_EQ(t->ProcessInput(0, partialSample.Get(), 0), S_OK);
    EXPECT_EQ(t->ProcessOutput(0, 1, &b, &status), E_INVALIDARG);
    // A frame still held would give MF_E_NOTACCEPTING here. A short input is dropped, while a
    // short output buffer leaves the frame in place.
    EXPECT_EQ(t->ProcessInput(0, in.Get(), 0), S_OK);  // the bad frame is gone
}

TEST(VideoProcessor, RefusesTypesItCannotHandle) {
    auto t = NewProcessor();
    struct Case {
        GUID subtype;
        UINT32 w, h;
    } refused[] = {
        {MFVideoFormat_MJPG, 640, 480},  {MFVideoFormat_NV12, 641, 480}, {MFVideoFormat_NV12, 640, 481},
        {MFVideoFormat_YUY2, 9000, 480}, {MFVideoFormat_NV12, 0, 0},
    };
    // The cases are a compressed format, an odd width, an odd height, an excessive width and a
    // missing size. For 0x0 VideoType leaves the frame size attribute out.
    for (const auto& c : refused) {
        EXPECT_EQ(t->SetInputType(0, VideoType(c.subtype, c.w, c.h).Get(), 0), MF_E_INVALIDMEDIATYPE) << c.w;
        EXPECT_EQ(t->SetOutputType(0, VideoType(c.subtype, c.w, c.h).Get(), MFT_SET_TYPE_TEST_ONLY),
                  MF_E_INVALIDMEDIATYPE);
    }
    auto ok = VideoType(MFVideoFormat_RGB24, 33, 17);  // RGB has no chroma to halve
    EXPECT_EQ(t->SetInputType(0, ok.Get(), MFT_SET_TYPE_TEST_ONLY), S_OK);
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(t->GetInputCurrentType(0, &current), MF_E_TRANSFORM_TYPE_NOT_SET);  // a test sets nothing
    ComPtr<IMFMediaType> listed;
    // No type has been accepted yet, so output formats can be listed before the input is known.
    ASSERT_EQ(t->GetOutputAvailableType(0, 0, &listed), S_OK);
    UINT32 w = 0, h = 0;
    EXPECT_NE(MFGetAttributeSize(listed.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);  // subtype only
}

}  // namespace
