// Memory and 2-D media buffers: lengths, pitch, the contiguous view, the calls' answers and the
// image helpers, held to the platform's own answers.
#include <gtest/gtest.h>
#include <mf/buffer.h>
#include <mferror.h>
#include <wrl/client.h>

#include <functional>
#include <numeric>
#include <vector>

#include "plat/mf_test.h"

using Microsoft::WRL::ComPtr;

namespace {

// MAKEFOURCC puts the first character in the lowest byte, the order in which Name reads them back.
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kIYUV = MAKEFOURCC('I', 'Y', 'U', 'V');
constexpr DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kMJPG = MAKEFOURCC('M', 'J', 'P', 'G');
constexpr DWORD kH264 = MAKEFOURCC('H', '2', '6', '4');
// These formats are plain small numbers and not four characters, which is why Name treats codes up
// to 255 apart.
constexpr DWORD kL8 = 50, kRGB24 = 20, kARGB32 = 21, kRGB32 = 22;
constexpr HRESULT kNotLocked = HRESULT(0x8007009E);  // ERROR_NOT_LOCKED

// Every test must leave no buffer behind.
class MfBuffer : public ::testing::Test {
protected:
    // The count is compared with its value before the test and not with zero, so a buffer left
    // over from elsewhere is not blamed on this test. TearDown runs after the test body, when its
    // local ComPtrs have already let go.
    void SetUp() override { m_live = plat::LiveMediaBufferCount(); }
    void TearDown() override { EXPECT_EQ(plat::LiveMediaBufferCount(), m_live); }

private:
    int64_t m_live = 0;
};

// With i * 7 alone the bytes would repeat every 256, and rows whose distance is a multiple of 256
// would look alike. The slow i / 251 term breaks that: byte 0 is 0, byte 256 is 1 and byte 1280 is
// 5.
std::vector<BYTE> Pattern(size_t n) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = BYTE(i * 7 + i / 251);
    return v;
}

// The code goes into Data1 and the rest is the fixed base shared by the video subtypes, so the
// same code can be given to the helpers that take a GUID and to those that take a number.
GUID VideoSubtype(DWORD code) {
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

TEST_F(MfBuffer, MemoryBufferLengthsLocksAndAlignment) {
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(MFCreateMemoryBuffer(100, &b), S_OK);
    // The 7 shows that Lock really writes the 0.
    DWORD max = 0, cur = 7;
    BYTE* p = nullptr;
    ASSERT_EQ(b->Lock(&p, &max, &cur), S_OK);
    EXPECT_EQ(max, 100u);
    EXPECT_EQ(cur, 0u);
    EXPECT_EQ(std::accumulate(p, p + 100, 0), 0);  // zeroed
    EXPECT_EQ(b->Unlock(), S_OK);
    EXPECT_EQ(b->Unlock(), S_OK);  // an extra Unlock succeeds, as the platform's does
    ASSERT_EQ(b->Lock(&p, nullptr, nullptr), S_OK);  // and leaves the count usable
    EXPECT_EQ(b->Unlock(), S_OK);

    EXPECT_EQ(b->SetCurrentLength(100), S_OK);
    // The current length may reach the maximum but not pass it, and the refused call leaves the
    // earlier 100 in place.
    EXPECT_EQ(b->SetCurrentLength(101), E_INVALIDARG);
    ASSERT_EQ(b->GetCurrentLength(&cur), S_OK);
    EXPECT_EQ(cur, 100u);

    ComPtr<IMF2DBuffer> as2D;
    // A plain memory buffer has no rows or pitch, so it does not offer the 2-D interface.
    EXPECT_EQ(b.As(&as2D), E_NOINTERFACE);

    ComPtr<IMFMediaBuffer> aligned;
    // The alignment constants are the alignment minus one, usable as a mask: this one is 511.
    ASSERT_EQ(MFCreateAlignedMemoryBuffer(64, MF_512_BYTE_ALIGNMENT, &aligned), S_OK);
    ASSERT_EQ(aligned->Lock(&p, nullptr, nullptr), S_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 512, 0u);
    aligned->Unlock();
    // 5 would mean an alignment of 6, which is no power of two.
    EXPECT_EQ(MFCreateAlignedMemoryBuffer(64, 5, &aligned), E_INVALIDARG);
}

struct SizeCase {
    DWORD fourcc;
    DWORD width, height;
    // For the DIB formats the row is rounded up to 4 bytes: RGB24 at width 321 has 963 bytes, so
    // the stride is -964.
    LONG stride;       // MFGetStrideForBitmapInfoHeader (negative: a bottom-up DIB)
    // NV12 at 321x241 has 77,361 luma bytes and 120 chroma rows of 321, together 115,881. I420 at
    // that size has two chroma planes 160 wide with 121 and 120 rows, which gives 115,921.
    DWORD contiguous;  // MFGetPlaneSize and the 2-D buffer's contiguous length
    // Differs from the contiguous length only for the 4:2:0 formats at odd sizes. There the width
    // is first rounded up to even: 321 becomes 322, 3/2 of that is 483 bytes per row, and 241 rows
    // make 116,403.
    DWORD imageSize;   // MFCalculateImageSize
    // The row rounded up to 64 bytes, or to 128 for the three-plane formats: YUY2 at width 321 has
    // a row of 644 and a pitch of 704.
    LONG pitch;        // the 2-D buffer's pitch
    // Pitch times height, and half as much again for the 4:2:0 formats: NV12 at 321x241 takes 384
    // * 241 * 3 / 2 = 138,816.
    DWORD maxLength;   // the 2-D buffer's padded allocation
};

// The platform's answers. The first rows are its own recorded values; the camera formats at the
// sizes cameras stream, and at an odd size, follow them.
const SizeCase kSizes[] = {
    {kNV12, 650, 850, 650, 828750, 828750, 704, 897600},
    {kNV12, 2, 3, 2, 8, 9, 64, 288},
    {kNV12, 1, 3, 1, 4, 9, 64, 288},  // chroma rows and columns halved downwards
    {kYUY2, 4, 3, 8, 24, 24, 64, 192},
    {kL8, 848, 480, 848, 407040, 407040, 896, 430080},
    {kI420, 3, 5, 3, 20, 30, 128, 960},  // luma rows of the three-plane formats align to 128
    {kIYUV, 3, 5, 3, 20, 30, 128, 960},
    {kYV12, 100, 10, 100, 1500, 1500, 128, 1920},
    {kRGB24, 3, 5, -12, 60, 60, 64, 320},  // DIB rows
    {kRGB32, 3, 1, -12, 12, 12, 64, 64},
    {kARGB32, 3, 1, -12, 12, 12, 64, 64},

    {kYUY2, 640, 480, 1280, 614400, 614400, 1280, 614400},
    {kYUY2, 848, 480, 1696, 814080, 814080, 1728, 829440},
    {kYUY2, 1280, 720, 2560, 1843200, 1843200, 2560, 1843200},
    {kYUY2, 1920, 1080, 3840, 4147200, 4147200, 3840, 4147200},
    {kYUY2, 321, 241, 644, 155204, 155204, 704, 169664},
    {kNV12, 640, 480, 640, 460800, 460800, 640, 460800},
    {kNV12, 848, 480, 848, 610560, 610560, 896, 645120},
    {kNV12, 1280, 720, 1280, 1382400, 1382400, 1280, 1382400},
    {kNV12, 1920, 1080, 1920, 3110400, 3110400, 1920, 3110400},
    {kNV12, 321, 241, 321, 115881, 116403, 384, 138816},
    {kI420, 640, 480, 640, 460800, 460800, 640, 460800},
    {kI420, 848, 480, 848, 610560, 610560, 896, 645120},
    {kI420, 1280, 720, 1280, 1382400, 1382400, 1280, 1382400},
    {kI420, 1920, 1080, 1920, 3110400, 3110400, 1920, 3110400},
    {kI420, 321, 241, 321, 115921, 116403, 384, 138816},
    {kL8, 640, 480, 640, 307200, 307200, 640, 307200},
    {kL8, 848, 480, 848, 407040, 407040, 896, 430080},
    {kL8, 1280, 720, 1280, 921600, 921600, 1280, 921600},
    {kL8, 1920, 1080, 1920, 2073600, 2073600, 1920, 2073600},
    {kL8, 321, 241, 321, 77361, 77361, 384, 92544},
    {kRGB24, 640, 480, -1920, 921600, 921600, 1920, 921600},
    {kRGB24, 848, 480, -2544, 1221120, 1221120, 2560, 1228800},
    {kRGB24, 1280, 720, -3840, 2764800, 2764800, 3840, 2764800},
    {kRGB24, 1920, 1080, -5760, 6220800, 6220800, 5760, 6220800},
    {kRGB24, 321, 241, -964, 232324, 232324, 1024, 246784},
    {kRGB32, 640, 480, -2560, 1228800, 1228800, 2560, 1228800},
    {kRGB32, 848, 480, -3392, 1628160, 1628160, 3392, 1628160},
    {kRGB32, 1280, 720, -5120, 3686400, 3686400, 5120, 3686400},
    {kRGB32, 1920, 1080, -7680, 8294400, 8294400, 7680, 8294400},
    {kRGB32, 321, 241, -1284, 309444, 309444, 1344, 323904},
};

// Labels a failing row, for example "YUY2 640x480", or "50 848x480" for a numeric code.
std::string Name(const SizeCase& c) {
    std::string fourcc;
    if (c.fourcc > 255)
        for (int i = 0; i < 4; ++i) fourcc += char((c.fourcc >> (8 * i)) & 0xFF);
    else
        fourcc = std::to_string(c.fourcc);
    return fourcc + " " + std::to_string(c.width) + "x" + std::to_string(c.height);
}

TEST(MfImage, StridesAndSizesByFormat) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(Name(c));
        LONG stride = 0;
        ASSERT_EQ(MFGetStrideForBitmapInfoHeader(c.fourcc, c.width, &stride), S_OK);
        EXPECT_EQ(stride, c.stride);
        DWORD plane = 0;
        ASSERT_EQ(MFGetPlaneSize(c.fourcc, c.width, c.height, &plane), S_OK);
        EXPECT_EQ(plane, c.contiguous);
        UINT32 image = 0;
        // This helper takes the subtype GUID, while the two above take the bare code.
        ASSERT_EQ(MFCalculateImageSize(VideoSubtype(c.fourcc), c.width, c.height, &image), S_OK);
        EXPECT_EQ(image, c.imageSize);
    }
}

TEST_F(MfBuffer, TwoDimensionalBufferSizesByFormat) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(Name(c));
        ComPtr<IMFMediaBuffer> b;
        ASSERT_EQ(MFCreate2DMediaBuffer(c.width, c.height, c.fourcc, FALSE, &b), S_OK);
        ComPtr<IMF2DBuffer2> b2;
        ASSERT_EQ(b.As(&b2), S_OK);
        DWORD len = 1;
        ASSERT_EQ(b2->GetContiguousLength(&len), S_OK);
        EXPECT_EQ(len, c.contiguous);
        ASSERT_EQ(b->GetMaxLength(&len), S_OK);
        EXPECT_EQ(len, c.maxLength);
        ASSERT_EQ(b->GetCurrentLength(&len), S_OK);
        EXPECT_EQ(len, 0u);  // a new buffer holds nothing yet
        BOOL contiguous = TRUE;
        ASSERT_EQ(b2->IsContiguousFormat(&contiguous), S_OK);
        EXPECT_EQ(contiguous, FALSE);  // even where the pitch equals the row

        BYTE *scan0 = nullptr, *start = nullptr;
        LONG pitch = 0;
        ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &len), S_OK);
        EXPECT_EQ(pitch, c.pitch);
        EXPECT_EQ(len, c.maxLength);
        // These buffers are created top-down, so the first image row is also the first in memory.
        EXPECT_EQ(scan0, start);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(scan0) % 64, 0u);
        EXPECT_EQ(b2->Unlock2D(), S_OK);

        // The packed form lands at the pitch: luma row 1 one pitch on, the chroma after `height`
        // rows (the three-plane formats' second chroma plane after the first's rows at half pitch).
        const std::vector<BYTE> image = Pattern(c.contiguous);
        ASSERT_EQ(b2->ContiguousCopyFrom(image.data(), c.contiguous), S_OK);
        ASSERT_EQ(b->GetCurrentLength(&len), S_OK);
        EXPECT_EQ(len, c.contiguous);
        ASSERT_EQ(b2->Lock2D(&scan0, &pitch), S_OK);
        // The sign only tells the direction of the rows; the size of a packed row is the stride
        // without it.
        const size_t row = size_t(c.stride < 0 ? -c.stride : c.stride);
        // One table size has a single row, and then there is no row 1 to look at.
        if (c.height > 1) {
            EXPECT_EQ(scan0[pitch], image[row]);
        }
        // With one luma row, height / 2 leaves no chroma row to check.
        if (c.fourcc == kNV12 && c.height > 1) {
            EXPECT_EQ(scan0[pitch * LONG(c.height)], image[row * c.height]);
        }
        if ((c.fourcc == kI420 || c.fourcc == kIYUV || c.fourcc == kYV12) && c.width > 1) {
            // An odd height gives the first chroma plane the extra row. At 321x241 it has 121
            // rows, so the second plane starts at 384 * 241 + 192 * 121 = 115,776 in the buffer
            // and at 77,361 + 160 * 121 = 96,721 in the packed image.
            const size_t luma = row * c.height, firstRows = c.height - c.height / 2;
            EXPECT_EQ(scan0[pitch * LONG(c.height)], image[luma]);
            EXPECT_EQ(scan0[size_t(pitch) * c.height + size_t(pitch / 2) * firstRows],
                      image[luma + c.width / 2 * firstRows]);
        }
        b2->Unlock2D();
        BYTE* flat = nullptr;
        DWORD max = 0;
        ASSERT_EQ(b->Lock(&flat, &max, &len), S_OK);
        // Lock reports the packed size as its maximum, although GetMaxLength above gave the padded
        // one.
        EXPECT_EQ(max, c.contiguous);  // the locked bytes are the contiguous form
        EXPECT_EQ(len, c.contiguous);
        EXPECT_EQ(memcmp(flat, image.data(), c.contiguous), 0);
        b->Unlock();
    }
}

// Each case runs on a new NV12 650x850 buffer (contiguous 828,750 bytes, padded 897,600).
TEST_F(MfBuffer, TwoDimensionalCallsAnswerAsThePlatform) {
    // 650 * 850 * 3 / 2 = 828,750; the pitch rounds 650 up to 704, and 704 * 850 * 3 / 2 =
    // 897,600.
    constexpr DWORD kContiguous = 828750, kMax = 897600;
    struct Case {
        const char* what;
        // Both arguments are the same buffer seen through two interfaces, so a case can mix their
        // locks.
        std::function<HRESULT(IMFMediaBuffer*, IMF2DBuffer2*)> call;
        HRESULT expected;
    };
    std::vector<BYTE> bytes(kMax + 1);
    BYTE *scan0 = nullptr, *start = nullptr, *flat = nullptr;
    LONG pitch = 0;
    DWORD len = 0;
    const Case cases[] = {
        {"ContiguousCopyFrom a longer source", [&](auto*, auto* b2) { return b2->ContiguousCopyFrom(bytes.data(), kMax); },
         S_OK},
        {"ContiguousCopyFrom a short source",
         [&](auto*, auto* b2) { return b2->ContiguousCopyFrom(bytes.data(), kContiguous - 1); }, E_INVALIDARG},
        {"ContiguousCopyTo a short destination",
         [&](auto*, auto* b2) { return b2->ContiguousCopyTo(bytes.data(), kContiguous - 1); }, E_INVALIDARG},
        {"ContiguousCopyTo the contiguous length",
         [&](auto*, auto* b2) { return b2->ContiguousCopyTo(bytes.data(), kContiguous); }, S_OK},
        {"Lock2D while locked with Lock",
         [&](auto* b, auto* b2) {
             b->Lock(&flat, nullptr, nullptr);
             // The code is kept until after Unlock, so the case returns the answer of Lock2D and
             // still gives back its own lock.
             const HRESULT hr = b2->Lock2D(&scan0, &pitch);
             b->Unlock();
             return hr;
         },
         MF_E_UNEXPECTED},
        {"Lock2DSize while locked with Lock",
         [&](auto* b, auto* b2) {
             b->Lock(&flat, nullptr, nullptr);
             const HRESULT hr = b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &len);
             b->Unlock();
             return hr;
         },
         MF_E_UNEXPECTED},
        {"Unlock2D without Lock2D", [&](auto*, auto* b2) { return b2->Unlock2D(); }, kNotLocked},
        {"an extra Unlock2D",
         [&](auto*, auto* b2) {
             b2->Lock2D(&scan0, &pitch);
             b2->Unlock2D();
             // The first Unlock2D already matched the lock. Extra unlocks differ by interface:
             // Unlock2D reports an error, while Unlock just succeeds.
             return b2->Unlock2D();
         },
         kNotLocked},
        {"GetScanline0AndPitch while unlocked", [&](auto*, auto* b2) { return b2->GetScanline0AndPitch(&scan0, &pitch); },
         kNotLocked},
        {"Lock2DSize without a start pointer",
         [&](auto*, auto* b2) { return b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, nullptr, &len); },
         E_POINTER},
        {"Lock2DSize without a length",
         [&](auto*, auto* b2) { return b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, nullptr); },
         E_POINTER},
        {"Lock2DSize with no lock type",
         [&](auto*, auto* b2) { return b2->Lock2DSize(MF2DBuffer_LockFlags(0), &scan0, &pitch, &start, &len); },
         E_INVALIDARG},
        {"an extra Unlock", [&](auto* b, auto*) { return b->Unlock(); }, S_OK},
        {"SetCurrentLength to the padded length", [&](auto* b, auto*) { return b->SetCurrentLength(kMax); }, S_OK},
        {"SetCurrentLength past the padded length", [&](auto* b, auto*) { return b->SetCurrentLength(kMax + 1); },
         E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMFMediaBuffer> b;
        // A new buffer per case keeps locks and lengths set by one row from changing the answer of
        // the next.
        ASSERT_EQ(MFCreate2DMediaBuffer(650, 850, kNV12, FALSE, &b), S_OK);
        ComPtr<IMF2DBuffer2> b2;
        ASSERT_EQ(b.As(&b2), S_OK);
        EXPECT_EQ(c.call(b.Get(), b2.Get()), c.expected);
        // No case leaves the buffer locked.
        EXPECT_EQ(b2->Lock2D(&scan0, &pitch), S_OK);
        EXPECT_EQ(b2->Unlock2D(), S_OK);
    }

    // A longer source gives its first contiguous-length bytes.
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(MFCreate2DMediaBuffer(650, 850, kNV12, FALSE, &b), S_OK);
    ComPtr<IMF2DBuffer2> b2;
    ASSERT_EQ(b.As(&b2), S_OK);
    const std::vector<BYTE> image = Pattern(kMax);
    ASSERT_EQ(b2->ContiguousCopyFrom(image.data(), kMax), S_OK);
    std::vector<BYTE> out(kContiguous);
    ASSERT_EQ(b2->ContiguousCopyTo(out.data(), kContiguous), S_OK);
    // The comparison runs over the shorter out, so just the first 828,750 bytes of the source are
    // expected back.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin()));

    ComPtr<IMFMediaBuffer> other;
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 4, kNV12, TRUE, &other), MF_E_INVALIDMEDIATYPE);  // planar: top-down only
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 4, kI420, TRUE, &other), MF_E_INVALIDMEDIATYPE);
    // Compressed frames have no fixed row size from which a pitch could be computed.
    EXPECT_EQ(MFCreate2DMediaBuffer(4, 4, kMJPG, FALSE, &other), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(MFCreate2DMediaBuffer(0, 4, kYUY2, FALSE, &other), E_INVALIDARG);
    // 65536 * 4 * 65536 is 2 to the power 34. Cut to 32 bits that is 0, so the size has to be
    // worked out in a wider type for the refusal to work.
    EXPECT_EQ(MFCreate2DMediaBuffer(65536, 65536, kRGB32, FALSE, &other), E_INVALIDARG);  // over 4 GB
}

TEST_F(MfBuffer, PaddedBufferCopiesPackedBothWays) {
    // The shape of a padded camera frame: 640x480 YUY2 at pitch 1536.
    ComPtr<IMFMediaBuffer> b;
    // The packed row is 640 * 2 = 1280 bytes, so every row carries 256 bytes of padding. By
    // default this size gets a pitch of 1280, where packed and padded offsets are the same and
    // mistakes would not show.
    ASSERT_EQ(plat::Create2DMediaBufferWithPitch(640, 480, kYUY2, FALSE, 1536, &b), S_OK);
    ComPtr<IMF2DBuffer2> b2;
    ASSERT_EQ(b.As(&b2), S_OK);
    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD len = 0;
    ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &scan0, &pitch, &start, &len), S_OK);
    EXPECT_EQ(pitch, 1536);
    // 1536 * 480, padding included.
    EXPECT_EQ(len, 737280u);
    b2->Unlock2D();
    ASSERT_EQ(b->GetMaxLength(&len), S_OK);
    EXPECT_EQ(len, 737280u);

    const std::vector<BYTE> frame = Pattern(614400);
    ASSERT_EQ(b2->ContiguousCopyFrom(frame.data(), 614400), S_OK);

    // Rows land at the pitch, padding untouched.
    ASSERT_EQ(b2->Lock2D(&scan0, &pitch), S_OK);
    // The last row is the one where an error in the pitch has added up the most.
    EXPECT_EQ(memcmp(scan0 + 1536 * 479, frame.data() + 1280 * 479, 1280), 0);
    // This is the first padding byte of row 0. A copy that ignored the pitch would have put the
    // first byte of row 1 here, which is 5 in this pattern.
    EXPECT_EQ(scan0[1280], 0);
    BYTE* again = nullptr;
    LONG pitch2 = 0;
    // This call answers only while a 2-D lock is held, so it comes before Unlock2D.
    ASSERT_EQ(b2->GetScanline0AndPitch(&again, &pitch2), S_OK);
    EXPECT_EQ(again, scan0);
    EXPECT_EQ(pitch2, 1536);
    BYTE* flat = nullptr;
    // The error depends on which lock came first: Lock during Lock2D gives this one, Lock2D during
    // Lock gives MF_E_UNEXPECTED.
    EXPECT_EQ(b->Lock(&flat, nullptr, nullptr), MF_E_INVALIDREQUEST);  // not while Lock2D is held
    b2->Unlock2D();

    std::vector<BYTE> out(614400);
    ASSERT_EQ(b2->ContiguousCopyTo(out.data(), 614400), S_OK);
    EXPECT_EQ(out, frame);

    // Lock gives a packed copy; what is written there reaches the rows at the last Unlock.
    DWORD max = 0;
    ASSERT_EQ(b->Lock(&flat, &max, &len), S_OK);
    EXPECT_EQ(max, 614400u);
    EXPECT_EQ(memcmp(flat, frame.data(), 614400), 0);
    // Offset 1280 in the packed copy is offset 1536 in the buffer, which is where the change must
    // appear after Unlock.
    flat[1280] = 0xAB;  // first byte of row 1
    b->Unlock();
    ASSERT_EQ(b2->Lock2D(&scan0, &pitch), S_OK);
    EXPECT_EQ(scan0[1536], 0xAB);
    b2->Unlock2D();

    // A current length past the contiguous form is not handed out by Lock.
    ASSERT_EQ(b->SetCurrentLength(700000), S_OK);
    ASSERT_EQ(b->Lock(&flat, &max, &len), S_OK);
    // 700,000 is between the packed 614,400 and the padded 737,280, so it can be set, but Lock has
    // only the packed bytes to give and cuts the length to them.
    EXPECT_EQ(len, 614400u);
    b->Unlock();

    // One byte less than the row needs.
    EXPECT_EQ(plat::Create2DMediaBufferWithPitch(640, 480, kYUY2, FALSE, 1279, &b), E_INVALIDARG);
    // 101 would hold the 99 luma bytes, but the chroma rows lie at half the pitch, so it has to be
    // even.
    EXPECT_EQ(plat::Create2DMediaBufferWithPitch(99, 4, kI420, FALSE, 101, &b), E_INVALIDARG);  // odd pitch
}

TEST_F(MfBuffer, BottomUpAndCopy2DTo) {
    ComPtr<IMFMediaBuffer> up, down;
    ASSERT_EQ(MFCreate2DMediaBuffer(4, 3, kRGB32, TRUE, &up), S_OK);
    // The target differs from the source in both pitch and direction, so a plain block copy of the
    // memory could not pass.
    ASSERT_EQ(plat::Create2DMediaBufferWithPitch(4, 3, kRGB32, FALSE, 32, &down), S_OK);
    ComPtr<IMF2DBuffer2> up2, down2;
    ASSERT_EQ(up.As(&up2), S_OK);
    ASSERT_EQ(down.As(&down2), S_OK);

    BYTE *scan0 = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD len = 0;
    ASSERT_EQ(up2->Lock2DSize(MF2DBuffer_LockFlags_Write, &scan0, &pitch, &start, &len), S_OK);
    // Each row of 16 bytes takes 64. The negative sign means that the next row down the image
    // comes earlier in memory.
    EXPECT_EQ(pitch, -64);
    // Three rows, so the top one starts two pitches in: 2 * 64 = 128.
    EXPECT_EQ(scan0, start + 128);  // the top row is last in memory
    EXPECT_EQ(reinterpret_cast<uintptr_t>(scan0) % 64, 0u);
    // Stepping from scan0 by the signed pitch visits the rows from top to bottom and works for
    // either direction. The rows get the values 10, 11 and 12.
    for (int y = 0; y < 3; ++y) memset(scan0 + y * pitch, 10 + y, 16);
    up2->Unlock2D();

    ASSERT_EQ(up2->Copy2DTo(down2.Get()), S_OK);
    ASSERT_EQ(down2->Lock2D(&scan0, &pitch), S_OK);
    // The copy goes by image row, so the top row is first again in the top-down buffer.
    for (int y = 0; y < 3; ++y) EXPECT_EQ(scan0[y * 32], 10 + y) << "row " << y;
    down2->Unlock2D();

    ComPtr<IMFMediaBuffer> other;
    ComPtr<IMF2DBuffer2> other2;
    ASSERT_EQ(MFCreate2DMediaBuffer(4, 4, kRGB32, FALSE, &other), S_OK);
    ASSERT_EQ(other.As(&other2), S_OK);
    // The target has four rows and the source three: images of different size are refused, not
    // cropped.
    EXPECT_EQ(up2->Copy2DTo(other2.Get()), E_INVALIDARG);
}

TEST(MfImage, HelpersRefuseWhatTheyCannotSize) {
    const GUID kAudioPcm = VideoSubtype(1);  // MFAudioFormat_PCM: on the same base, not video
    struct Case {
        const char* what;
        GUID subtype;
    };
    const Case cases[] = {{"audio PCM", kAudioPcm},
                          {"MJPG", VideoSubtype(kMJPG)},
                          {"H264", VideoSubtype(kH264)},
                          {"not on the FOURCC base", GUID{kNV12, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The start value stands out, so a result written on the failing path would be noticed.
        UINT32 size = 1234;
        EXPECT_EQ(MFCalculateImageSize(c.subtype, 640, 480, &size), MF_E_INVALIDMEDIATYPE);
        EXPECT_EQ(size, 1234u);  // left as it was
        // Here just Data1 matches NV12, so the GUID helper above must look at the whole GUID. The
        // helpers below get only the code and would accept it.
        if (c.subtype.Data1 == kNV12) continue;  // a known FOURCC for the helpers that take one
        DWORD plane = 1234;
        LONG stride = 1234;
        EXPECT_EQ(MFGetPlaneSize(c.subtype.Data1, 640, 480, &plane), MF_E_INVALIDMEDIATYPE);
        EXPECT_EQ(MFGetStrideForBitmapInfoHeader(c.subtype.Data1, 640, &stride), MF_E_INVALIDMEDIATYPE);
        EXPECT_EQ(plane, 1234u);
        EXPECT_EQ(stride, 1234);
    }

    const BYTE src[6] = {1, 2, 3, 4, 5, 6};
    BYTE dst[8] = {};
    // Two rows of 2 bytes are copied from a stride of 3 to a stride of 4. Source bytes 3 and 6 are
    // skipped as padding, and the gaps in dst keep their zeros.
    ASSERT_EQ(MFCopyImage(dst, 4, src, 3, 2, 2), S_OK);
    const BYTE expected[8] = {1, 2, 0, 0, 4, 5, 0, 0};
    EXPECT_EQ(memcmp(dst, expected, 8), 0);
}

}  // namespace
