// Privacy image preparation: sizes, the crop-or-stretch rule, YUY2 and NV12 layouts (checked on
// the pixels of a ramp picture), the JPEG form, and the refusals that leave the destination alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/SystemInfo.h"
#include "frame_fixtures.h"
#include "processors/PrivacyImagePrep.h"

namespace {

constexpr BYTE kUntouched = 0xAB;

// Mean luma of one row or column of a packed frame.
double MeanLumaOfRow(const std::vector<BYTE>& f, UINT32 format, UINT32 w, UINT32 row) {
    double sum = 0;
    for (UINT32 x = 0; x < w; ++x) sum += format == FORMAT_CODE_NV12 ? f[size_t(row) * w + x] : f[(size_t(row) * w + x) * 2];
    return sum / w;
}
double MeanLumaOfColumn(const std::vector<BYTE>& f, UINT32 format, UINT32 w, UINT32 h, UINT32 col) {
    double sum = 0;
    for (UINT32 y = 0; y < h; ++y) sum += format == FORMAT_CODE_NV12 ? f[size_t(y) * w + col] : f[(size_t(y) * w + col) * 2];
    return sum / h;
}

// The ramp's mean over a row of the source, from column x0 for n columns.
double RampRowMean(double x0, double n, double y, UINT32 sw, UINT32 sh) {
    return qs_test::RampLuma(x0 + (n - 1) / 2, y, sw, sh);
}

enum class Fit { Same, Crop, Stretch };

struct FitCase {
    UINT32 sw, sh, dw, dh, format;
    Fit fit;
    UINT32 cropX, cropY;  // for Fit::Crop
};

class ResizeFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(ResizeFitTest, SizesLayoutAndPixelsFollowTheFittingRule) {
    const FitCase& c = GetParam();
    const std::vector<BYTE> jpeg = qs_test::EncodeRampJpeg(c.sw, c.sh);
    const bool nv12 = c.format == FORMAT_CODE_NV12;
    const size_t expectedSize = nv12 ? size_t(c.dw) * c.dh * 3 / 2 : size_t(c.dw) * c.dh * 2;
    std::vector<BYTE> frame(expectedSize + 16, kUntouched);
    UINT32 size = UINT32(jpeg.size());
    ASSERT_TRUE(ResizePrivacyImage(jpeg.data(), c.sw, c.sh, FORMAT_CODE_MJPG, frame.data(), c.dw, c.dh, c.format,
                                   UINT32(frame.size()), &size, 0));
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(frame[expectedSize], kUntouched);  // nothing past the frame

    // Where the first and last rows and columns of the frame come from in the source.
    double x0 = 0, y0 = 0, xScale = 1, yScale = 1;
    if (c.fit == Fit::Crop) {
        x0 = c.cropX;
        y0 = c.cropY;
    } else if (c.fit == Fit::Stretch) {
        xScale = double(c.sw - 1) / (c.dw - 1);
        yScale = double(c.sh - 1) / (c.dh - 1);
    }
    const double tolerance = c.fit == Fit::Stretch ? 2.0 : 1.2;
    const double srcCols = (c.dw - 1) * xScale + 1, srcRows = (c.dh - 1) * yScale + 1;
    EXPECT_NEAR(MeanLumaOfRow(frame, c.format, c.dw, 0), RampRowMean(x0, srcCols, y0, c.sw, c.sh), tolerance);
    EXPECT_NEAR(MeanLumaOfRow(frame, c.format, c.dw, c.dh - 1),
                RampRowMean(x0, srcCols, y0 + (c.dh - 1) * yScale, c.sw, c.sh), tolerance);
    EXPECT_NEAR(MeanLumaOfColumn(frame, c.format, c.dw, c.dh, 0),
                qs_test::RampLuma(x0, y0 + (srcRows - 1) / 2, c.sw, c.sh), tolerance);
    EXPECT_NEAR(MeanLumaOfColumn(frame, c.format, c.dw, c.dh, c.dw - 1),
                qs_test::RampLuma(x0 + (c.dw - 1) * xScale, y0 + (srcRows - 1) / 2, c.sw, c.sh), tolerance);

    // Chroma in its place: YUY2 as Y U Y V, NV12 as the luma plane then U V pairs.
    const size_t mid = size_t(c.dh / 2) * c.dw + c.dw / 2;
    if (nv12) {
        const size_t uv = size_t(c.dw) * c.dh + size_t(c.dh / 4) * c.dw + (c.dw / 2 & ~1u);
        EXPECT_NEAR(frame[uv], qs_test::kRampU, 2);
        EXPECT_NEAR(frame[uv + 1], qs_test::kRampV, 2);
    } else {
        const size_t pair = (mid & ~size_t(1)) * 2;
        EXPECT_NEAR(frame[pair + 1], qs_test::kRampU, 2);
        EXPECT_NEAR(frame[pair + 3], qs_test::kRampV, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeFitTest,
    ::testing::Values(FitCase{1280, 720, 1280, 720, FORMAT_CODE_YUY2, Fit::Same, 0, 0},
                      FitCase{1920, 1080, 1920, 1080, FORMAT_CODE_NV12, Fit::Same, 0, 0},
                      FitCase{1280, 720, 1280, 640, FORMAT_CODE_YUY2, Fit::Crop, 0, 40},
                      FitCase{1280, 720, 1024, 720, FORMAT_CODE_NV12, Fit::Crop, 128, 0},
                      FitCase{640, 480, 640, 361, FORMAT_CODE_YUY2, Fit::Crop, 0, 59},
                      FitCase{1280, 720, 1280, 800, FORMAT_CODE_YUY2, Fit::Stretch, 0, 0},
                      FitCase{640, 480, 864, 486, FORMAT_CODE_NV12, Fit::Stretch, 0, 0},
                      FitCase{1280, 720, 960, 540, FORMAT_CODE_YUY2, Fit::Stretch, 0, 0},
                      FitCase{640, 480, 1280, 720, FORMAT_CODE_MJPG, Fit::Stretch, 0, 0}));

// Camera frames come in other subsamplings and odd sizes too; chroma ends up where YUY2 keeps it.
TEST(ResizePrivacyImage, OtherSubsamplingsAndOddSizesAreDecoded) {
    struct Case {
        int subsamp;
        UINT32 sw, sh, dw, dh;
        BYTE u, v;
    };
    for (const Case& c : {Case{TJSAMP_420, 320, 240, 320, 240, qs_test::kRampU, qs_test::kRampV},
                          Case{TJSAMP_444, 320, 240, 320, 240, qs_test::kRampU, qs_test::kRampV},
                          Case{TJSAMP_GRAY, 320, 240, 320, 240, 128, 128},
                          Case{TJSAMP_420, 321, 241, 320, 240, qs_test::kRampU, qs_test::kRampV},
                          Case{TJSAMP_422, 321, 240, 320, 240, qs_test::kRampU, qs_test::kRampV}}) {
        const std::vector<BYTE> jpeg = qs_test::EncodeRampJpeg(c.sw, c.sh, c.subsamp);
        std::vector<BYTE> frame(size_t(c.dw) * c.dh * 2 + 8, kUntouched);
        UINT32 size = UINT32(jpeg.size());
        ASSERT_TRUE(ResizePrivacyImage(jpeg.data(), c.sw, c.sh, FORMAT_CODE_MJPG, frame.data(), c.dw, c.dh,
                                       FORMAT_CODE_YUY2, UINT32(frame.size()), &size, 0))
            << c.subsamp << " " << c.sw;
        EXPECT_NEAR(MeanLumaOfRow(frame, FORMAT_CODE_YUY2, c.dw, c.dh / 2),
                    qs_test::RampLuma((c.sw - 1) / 2.0, (c.sh - 1) / 2.0, c.sw, c.sh), 1.5);
        const size_t pair = (size_t(c.dh / 2) * c.dw + c.dw / 2) * 2;
        EXPECT_NEAR(frame[pair + 1], c.u, 2);
        EXPECT_NEAR(frame[pair + 3], c.v, 2);
        EXPECT_EQ(frame[size_t(c.dw) * c.dh * 2], kUntouched);
    }
}

TEST(ResizePrivacyImage, AYuy2SourceOfTheSameSizeIsCopiedByteForByte) {
    std::vector<BYTE> source(1280 * 720 * 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = BYTE(i * 7 + i / 2560);
    std::vector<BYTE> frame(source.size(), kUntouched);
    UINT32 size = UINT32(source.size());
    ASSERT_TRUE(ResizePrivacyImage(source.data(), 1280, 720, FORMAT_CODE_YUY2, frame.data(), 1280, 720,
                                   FORMAT_CODE_YUY2, UINT32(frame.size()), &size, 0));
    EXPECT_EQ(size, 1843200u);
    EXPECT_EQ(frame, source);
}

TEST(ResizePrivacyImage, AYuy2SourceOfAnotherSizeIsFittedNotCopied) {
    // Two halves of different brightness: a stretch keeps both, in place.
    std::vector<BYTE> source(64 * 32 * 2);
    for (UINT32 y = 0; y < 32; ++y)
        for (UINT32 x = 0; x < 64; ++x) {
            source[(y * 64 + x) * 2] = x < 32 ? 40 : 200;
            source[(y * 64 + x) * 2 + 1] = (x & 1) ? qs_test::kRampV : qs_test::kRampU;
        }
    std::vector<BYTE> frame(32 * 16 * 3 / 2, kUntouched);
    UINT32 size = UINT32(source.size());
    ASSERT_TRUE(ResizePrivacyImage(source.data(), 64, 32, FORMAT_CODE_YUY2, frame.data(), 32, 16, FORMAT_CODE_NV12,
                                   UINT32(frame.size()), &size, 0));
    EXPECT_EQ(size, 768u);
    EXPECT_NEAR(frame[8 * 32 + 4], 40, 2);
    EXPECT_NEAR(frame[8 * 32 + 28], 200, 2);
    EXPECT_NEAR(frame[32 * 16 + 4 * 32 + 10], qs_test::kRampU, 2);
    EXPECT_NEAR(frame[32 * 16 + 4 * 32 + 11], qs_test::kRampV, 2);
}

// Every refusal leaves the destination and the size as they were.
struct RefusalCase {
    const char* what;
    UINT32 sw, sh, srcFormat, dw, dh, dstFormat;
    int sourceBytes;   // -1: the whole ramp JPEG; else the first n bytes of it, or of a YUY2 frame
    bool garbage;      // the source bytes replaced by non-JPEG data
    UINT32 capacity;   // 0: exactly the frame
};

class ResizeRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ResizeRefusalTest, LeavesTheDestinationUntouched) {
    const RefusalCase& c = GetParam();
    std::vector<BYTE> source;
    if (c.srcFormat == FORMAT_CODE_YUY2) {
        source.assign(size_t(c.sourceBytes), 0x80);
    } else {
        source = qs_test::EncodeRampJpeg(320, 240);
        if (c.sourceBytes >= 0) source.resize(size_t(c.sourceBytes));
        if (c.garbage)
            for (size_t i = 200; i < source.size(); ++i) source[i] = BYTE(i * 31);
    }
    const size_t frameSize = size_t(c.dw) * c.dh * 2;
    std::vector<BYTE> frame(frameSize + 64, kUntouched);
    const UINT32 capacity = c.capacity != 0 ? c.capacity : UINT32(frameSize);
    UINT32 size = UINT32(source.size());
    const UINT32 sizeBefore = size;
    EXPECT_FALSE(ResizePrivacyImage(source.data(), c.sw, c.sh, c.srcFormat, frame.data(), c.dw, c.dh, c.dstFormat,
                                    capacity, &size, 0));
    EXPECT_EQ(size, sizeBefore);
    EXPECT_EQ(frame, std::vector<BYTE>(frameSize + 64, kUntouched));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeRefusalTest,
    ::testing::Values(
        RefusalCase{"I420 source", 320, 240, FORMAT_CODE_I420, 320, 240, FORMAT_CODE_YUY2, -1, false, 0},
        RefusalCase{"I420 destination", 320, 240, FORMAT_CODE_MJPG, 320, 240, FORMAT_CODE_I420, -1, false, 0},
        RefusalCase{"RGB24 destination", 320, 240, FORMAT_CODE_MJPG, 320, 240, FORMAT_CODE_RGB24, -1, false, 0},
        RefusalCase{"odd YUY2 width", 320, 240, FORMAT_CODE_MJPG, 321, 240, FORMAT_CODE_YUY2, -1, false, 0},
        RefusalCase{"odd NV12 height", 320, 240, FORMAT_CODE_MJPG, 320, 241, FORMAT_CODE_NV12, -1, false, 0},
        RefusalCase{"zero destination width", 320, 240, FORMAT_CODE_MJPG, 0, 240, FORMAT_CODE_YUY2, -1, false, 0},
        RefusalCase{"destination one byte short", 320, 240, FORMAT_CODE_MJPG, 320, 240, FORMAT_CODE_YUY2, -1, false,
                    320 * 240 * 2 - 1},
        RefusalCase{"stated size differs from the header", 640, 480, FORMAT_CODE_MJPG, 320, 240, FORMAT_CODE_YUY2, -1,
                    false, 0},
        RefusalCase{"truncated JPEG", 320, 240, FORMAT_CODE_MJPG, 320, 240, FORMAT_CODE_YUY2, 1500, false, 0},
        RefusalCase{"corrupt JPEG", 320, 240, FORMAT_CODE_MJPG, 320, 240, FORMAT_CODE_YUY2, -1, true, 0},
        RefusalCase{"short YUY2 source", 64, 32, FORMAT_CODE_YUY2, 64, 32, FORMAT_CODE_YUY2, 64 * 32 * 2 - 2, false, 0},
        RefusalCase{"oversized source", 9000, 32, FORMAT_CODE_YUY2, 64, 32, FORMAT_CODE_YUY2, 9000 * 32 * 2, false,
                    0}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return "case" + std::to_string(param.index); });

TEST(ResizePrivacyImageToJpeg, MakesAJpegOfTheFrameSizeWithTheAskedInterval) {
    const std::vector<BYTE> jpeg = qs_test::EncodeRampJpeg(640, 480);
    for (UINT32 interval : {0u, 20u, 40u}) {
        std::vector<BYTE> frame(864 * 486 * 2, kUntouched);
        UINT32 size = 0;
        ASSERT_TRUE(ResizePrivacyImageToJpeg(jpeg.data(), UINT32(jpeg.size()), 640, 480, frame.data(), 864, 486,
                                             interval, UINT32(frame.size()), &size));
        ASSERT_GT(size, 0u);
        const qs_test::JpegInfo info = qs_test::ReadJpegInfo(frame.data(), size);
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.width, 864);
        EXPECT_EQ(info.height, 486);
        EXPECT_EQ(info.restartInterval, interval);
        EXPECT_EQ(frame[size], kUntouched);
    }
}

TEST(ResizePrivacyImageToJpeg, AFileThatDoesNotFitLeavesTheDestinationUntouched) {
    const std::vector<BYTE> jpeg = qs_test::EncodeRampJpeg(640, 480);
    std::vector<BYTE> frame(600, kUntouched);
    UINT32 size = 77;
    EXPECT_FALSE(ResizePrivacyImageToJpeg(jpeg.data(), UINT32(jpeg.size()), 640, 480, frame.data(), 640, 480, 40,
                                          UINT32(frame.size()), &size));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(frame, std::vector<BYTE>(600, kUntouched));
}

}  // namespace
