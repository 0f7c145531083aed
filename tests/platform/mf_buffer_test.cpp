// Memory and 2-D media buffers: lengths, pitch, the contiguous view and the image helpers.
#include <gtest/gtest.h>
#include <mf/buffer.h>
#include <mferror.h>
#include <wrl/client.h>

#include <numeric>
#include <vector>

#include "plat/mf_test.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kMJPG = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kL8 = 50, kRGB24 = 20, kRGB32 = 22;

// Every test must leave no buffer behind.
class MfBuffer : public ::testing::Test {
protected:
    void SetUp() override { m_live = plat::LiveMediaBufferCount(); }
    void TearDown() override { EXPECT_EQ(plat::LiveMediaBufferCount(), m_live); }

private:
    int64_t m_live = 0;
};

std::vector<BYTE> Pattern(size_t n) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = BYTE(i * 7 + i / 251);
    return v;
}

TEST_F(MfBuffer, MemoryBufferLengthsLocksAndAlignment) {
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(MFCreateMemoryBuffer(100, &b), S_OK);
    DWORD max = 0, cur = 7;
    BYTE* p = nullptr;
    ASSERT_EQ(b->Lock(&p, &max, &cur), S_OK);
    EXPECT_EQ(max, 100u);
    EXPECT_EQ(cur, 0u);
    EXPECT_EQ(std::accumulate(p, p + 100, 0), 0);  // zeroed
    EXPECT_EQ(b->Unlock(), S_OK);
    EXPECT_TRUE(FAILED(b->Unlock()));  // not locked any more

    EXPECT_EQ(b->SetCurrentLength(100), S_OK);
    EXPECT_EQ(b->SetCurrentLength(101), E_INVALIDARG);
    ASSERT_EQ(b->GetCurrentLength(&cur), S_OK);
    EXPECT_EQ(cur, 100u);

    ComPtr<IMF2DBuffer> as2D;
    EXPECT_EQ(b.As(&as2D), E_NOINTERFACE);

    ComPtr<IMFMediaBuffer> aligned;
    ASSERT_EQ(MFCreateAlignedMemoryBuffer(64, MF_512_BYTE_ALIGNMENT, &aligned), S_OK);
    ASSERT_EQ(aligned->Lock(&p, nullptr, nullptr), S_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 512, 0u);
    aligned->Unlock();
    EXPECT_EQ(MFCreateAlignedMemoryBuffer(64, 5, &aligned), E_INVALIDARG);
}

struct PitchCase {
    DWORD fourcc;
    DWORD width, height;
    LONG pitch;            // default pitch of MFCreate2DMediaBuffer
    DWORD contiguous;      // packed bytes
    DWORD allocation;      // pitch x rows over all planes
    DWORD lastPlane;       // offset of the last plane in the allocation
    DWORD lastPlanePacked; // and in the contiguous form
};

TEST_F(MfBuffer, TwoDimensionalLayoutsByFormat) {
    const PitchCase cases[] = {
        {kYUY2, 640, 480, 1280, 614400, 614400, 0, 0},
        {kYUY2, 641, 2, 1296, 2568, 2592, 0, 0},  // odd width rounds up to a whole pixel pair
        {kNV12, 1920, 1080, 1920, 3110400, 3110400, 2073600, 2073600},
        {kNV12, 424, 240, 432, 152640, 155520, 103680, 101760},
        {kI420, 100, 10, 112, 1500, 1680, 1400, 1250},  // chroma planes at half the pitch
        {kL8, 30, 4, 32, 120, 128, 0, 0},
        {kRGB24, 5, 3, 16, 45, 48, 0, 0},
        {kRGB32, 4, 2, 16, 32, 32, 0, 0},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fourcc << std::dec << " " << c.width << "x" << c.height);
        ComPtr<IMFMediaBuffer> b;
        ASSERT_EQ(MFCreate2DMediaBuffer(c.width, c.height, c.fourcc, FALSE, &b), S_OK);
        ComPtr<IMF2DBuffer2> b2;
        ASSERT_EQ(b.As(&b2), S_OK);
        DWORD len = 0;
        ASSERT_EQ(b2->GetContiguousLength(&len), S_OK);
        EXPECT_EQ(len, c.contiguous);
        ASSERT_EQ(b->GetMaxLength(&len), S_OK);
        EXPECT_EQ(len, c.contiguous);
        ASSERT_EQ(b->GetCurrentLength(&len), S_OK);
        EXPECT_EQ(len, c.contiguous);
        BOOL contiguous = FALSE;
        ASSERT_EQ(b2->IsContiguousFormat(&contiguous), S_OK);
        EXPECT_EQ(contiguous, c.contiguous == c.allocation);

        BYTE *scan0 = nullptr, *start = nullptr;
        LONG pitch = 0;
        ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &len), S_OK);
        EXPECT_EQ(pitch, c.pitch);
        EXPECT_EQ(len, c.allocation);
        EXPECT_EQ(scan0, start);
        EXPECT_EQ(b2->Unlock2D(), S_OK);

        // The planes of the packed form land at their padded places and come back unchanged.
        const std::vector<BYTE> image = Pattern(c.contiguous);
        ASSERT_EQ(b2->ContiguousCopyFrom(image.data(), c.contiguous), S_OK);
        ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &len), S_OK);
        EXPECT_EQ(start[c.lastPlane], image[c.lastPlanePacked]);
        b2->Unlock2D();
        BYTE* flat = nullptr;
        ASSERT_EQ(b->Lock(&flat, nullptr, nullptr), S_OK);
        EXPECT_EQ(memcmp(flat, image.data(), c.contiguous), 0);
        b->Unlock();
    }
}

TEST_F(MfBuffer, PaddedBufferCopiesPackedBothWaysWithLengthChecks) {
    // The shape of a padded camera frame: 640x480 YUY2 at pitch 1536.
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(plat::Create2DMediaBufferWithPitch(640, 480, kYUY2, FALSE, 1536, &b), S_OK);
    ComPtr<IMF2DBuffer2> b2;
    ASSERT_EQ(b.As(&b2), S_OK);
    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD len = 0;
    ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &scan0, &pitch, &start, &len), S_OK);
    EXPECT_EQ(pitch, 1536);
    EXPECT_EQ(len, 737280u);
    b2->Unlock2D();

    const std::vector<BYTE> frame = Pattern(614400);
    EXPECT_EQ(b2->ContiguousCopyFrom(frame.data(), 614399), E_INVALIDARG);
    EXPECT_EQ(b2->ContiguousCopyFrom(frame.data(), 614401), E_INVALIDARG);
    ASSERT_EQ(b2->ContiguousCopyFrom(frame.data(), 614400), S_OK);

    // Rows land at the pitch, padding untouched.
    ASSERT_EQ(b2->Lock2D(&scan0, &pitch), S_OK);
    EXPECT_EQ(memcmp(scan0 + 1536 * 479, frame.data() + 1280 * 479, 1280), 0);
    EXPECT_EQ(scan0[1280], 0);
    BYTE* again = nullptr;
    LONG pitch2 = 0;
    ASSERT_EQ(b2->GetScanline0AndPitch(&again, &pitch2), S_OK);
    EXPECT_EQ(again, scan0);
    BYTE* flat = nullptr;
    EXPECT_EQ(b->Lock(&flat, nullptr, nullptr), MF_E_INVALIDREQUEST);  // not while Lock2D is held
    b2->Unlock2D();
    EXPECT_TRUE(FAILED(b2->GetScanline0AndPitch(&again, &pitch2)));

    std::vector<BYTE> out(614400);
    EXPECT_EQ(b2->ContiguousCopyTo(out.data(), 614399), MF_E_BUFFERTOOSMALL);
    ASSERT_EQ(b2->ContiguousCopyTo(out.data(), 614400), S_OK);
    EXPECT_EQ(out, frame);

    // Lock gives a packed copy; what is written there reaches the rows at the last Unlock.
    DWORD max = 0;
    ASSERT_EQ(b->Lock(&flat, &max, &len), S_OK);
    EXPECT_EQ(max, 614400u);
    EXPECT_EQ(memcmp(flat, frame.data(), 614400), 0);
    flat[1280] = 0xAB;  // first byte of row 1
    EXPECT_EQ(b2->Lock2D(&scan0, &pitch), MF_E_INVALIDREQUEST);
    b->Unlock();
    ASSERT_EQ(b2->Lock2D(&scan0, &pitch), S_OK);
    EXPECT_EQ(scan0[1536], 0xAB);
    b2->Unlock2D();

    EXPECT_EQ(plat::Create2DMediaBufferWithPitch(640, 480, kYUY2, FALSE, 1279, &b), E_INVALIDARG);
    EXPECT_EQ(plat::Create2DMediaBufferWithPitch(99, 4, kI420, FALSE, 101, &b), E_INVALIDARG);  // odd pitch
}

TEST_F(MfBuffer, BottomUpAndCopy2DTo) {
    ComPtr<IMFMediaBuffer> up, down;
    ASSERT_EQ(MFCreate2DMediaBuffer(4, 3, kRGB32, TRUE, &up), S_OK);
    ASSERT_EQ(plat::Create2DMediaBufferWithPitch(4, 3, kRGB32, FALSE, 32, &down), S_OK);
    ComPtr<IMF2DBuffer2> up2, down2;
    ASSERT_EQ(up.As(&up2), S_OK);
    ASSERT_EQ(down.As(&down2), S_OK);

    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD len = 0;
    ASSERT_EQ(up2->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan0, &pitch, &start, &len), S_OK);
    EXPECT_EQ(pitch, -16);
    EXPECT_EQ(scan0, start + 32);  // the top row is last in memory
    for (int y = 0; y < 3; ++y) memset(scan0 + y * pitch, 10 + y, 16);
    up2->Unlock2D();

    ASSERT_EQ(up2->Copy2DTo(down2.Get()), S_OK);
    ASSERT_EQ(down2->Lock2D(&scan0, &pitch), S_OK);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(scan0[y * 32], 10 + y) << "row " << y;
    down2->Unlock2D();

    ComPtr<IMFMediaBuffer> other;
    ComPtr<IMF2DBuffer2> other2;
    ASSERT_EQ(MFCreate2DMediaBuffer(4, 4, kRGB32, FALSE, &other), S_OK);
    ASSERT_EQ(other.As(&other2), S_OK);
    EXPECT_EQ(up2->Copy2DTo(other2.Get()), E_INVALIDARG);
    EXPECT_EQ(up2->Lock2DSize(MF2DBuffer_LockFlags(0), &scan0, &pitch, &start, &len), E_INVALIDARG);
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 4, kNV12, TRUE, &other), E_INVALIDARG);  // planar is top-down only
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 4, kMJPG, FALSE, &other), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(MFCreate2DMediaBuffer(0, 4, kYUY2, FALSE, &other), E_INVALIDARG);
    EXPECT_EQ(MFCreate2DMediaBuffer(65536, 65536, kRGB32, FALSE, &other), E_INVALIDARG);  // over 4 GB
}

TEST(MfImage, StrideAndSizeTables) {
    struct Case {
        DWORD fourcc;
        DWORD width, height;
        HRESULT hr;
        LONG stride;
        DWORD size;
    };
    const Case cases[] = {
        {kYUY2, 640, 480, S_OK, 1280, 614400},
        {kNV12, 1920, 1080, S_OK, 1920, 3110400},
        {kI420, 640, 480, S_OK, 640, 460800},
        {kL8, 640, 360, S_OK, 640, 230400},
        {kRGB24, 641, 2, S_OK, 1924, 3848},  // bitmap rows round to 4 bytes
        {kRGB32, 640, 480, S_OK, 2560, 1228800},
        {kMJPG, 640, 480, MF_E_INVALIDMEDIATYPE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fourcc);
        LONG stride = 0;
        DWORD size = 0;
        EXPECT_EQ(MFGetStrideForBitmapInfoHeader(c.fourcc, c.width, &stride), c.hr);
        EXPECT_EQ(MFGetPlaneSize(c.fourcc, c.width, c.height, &size), c.hr);
        const GUID subtype = {c.fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
        UINT32 imageSize = 0;
        EXPECT_EQ(MFCalculateImageSize(subtype, c.width, c.height, &imageSize), c.hr);
        if (c.hr != S_OK) continue;
        EXPECT_EQ(stride, c.stride);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(imageSize, c.size);
    }

    const BYTE src[6] = {1, 2, 3, 4, 5, 6};
    BYTE dst[8] = {};
    ASSERT_EQ(MFCopyImage(dst, 4, src, 3, 2, 2), S_OK);
    const BYTE expected[8] = {1, 2, 0, 0, 4, 5, 0, 0};
    EXPECT_EQ(memcmp(dst, expected, 8), 0);
}

}  // namespace
