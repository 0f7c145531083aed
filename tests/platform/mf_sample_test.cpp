// Samples: time, duration, the buffer list, contiguous conversion and copies.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <vector>

#include "plat/mf_test.h"

using Microsoft::WRL::ComPtr;

namespace {

// Attribute key under which the first test stores 9 on one sample and reads it back from another.
DEFINE_GUID(kKey, 0x6D1C5C31, 0x0F0B, 0x4D9E, 0x9C, 0x1B, 0x2C, 0x42, 0x7E, 0x11, 0x50, 0x0A);

// Gives each test a fresh sample and checks afterwards that the live buffer and sample counts are
// back where they began. A test's local pointers are gone before TearDown runs, so a reference
// leaked by the sample or its buffers shows up there.
class MfSample : public ::testing::Test {
protected:
    void SetUp() override {
        // The baseline is read before the sample is created, so it excludes m_sample. Comparing
        // with a baseline instead of zero allows for objects that were already alive.
        m_buffers = plat::LiveMediaBufferCount();
        m_samples = plat::LiveSampleCount();
        ASSERT_EQ(MFCreateSample(&m_sample), S_OK);
    }
    void TearDown() override {
        // The sample goes first: it counts as live itself and holds references to the buffers
        // added to it.
        m_sample.Reset();
        EXPECT_EQ(plat::LiveMediaBufferCount(), m_buffers);
        EXPECT_EQ(plat::LiveSampleCount(), m_samples);
    }

    // A memory buffer holding the bytes given.
    static ComPtr<IMFMediaBuffer> Buffer(const std::vector<BYTE>& bytes, DWORD extra = 0) {
        ComPtr<IMFMediaBuffer> b;
        // The extra bytes raise the capacity but not the length: {1, 2, 3} with extra 5 gives
        // capacity 8 and length 3.
        EXPECT_EQ(MFCreateMemoryBuffer(DWORD(bytes.size()) + extra, &b), S_OK);
        BYTE* p = nullptr;
        EXPECT_EQ(b->Lock(&p, nullptr, nullptr), S_OK);
        std::copy(bytes.begin(), bytes.end(), p);
        b->Unlock();
        // A new memory buffer has length 0 and writing through the locked pointer does not change
        // that, so without this call the bytes would not count as data.
        b->SetCurrentLength(DWORD(bytes.size()));
        return b;
    }
    static std::vector<BYTE> Contents(IMFMediaBuffer* b) {
        BYTE* p = nullptr;
        DWORD len = 0;
        EXPECT_EQ(b->Lock(&p, nullptr, &len), S_OK);
        // Takes the current length, not the capacity, and copies before Unlock because p is valid
        // only while the buffer is locked.
        std::vector<BYTE> v(p, p + len);
        b->Unlock();
        return v;
    }

    ComPtr<IMFSample> m_sample;

private:
    int64_t m_buffers = 0;
    int64_t m_samples = 0;
};

TEST_F(MfSample, TimeDurationFlagsAndAttributes) {
    LONGLONG t = 0;
    // Unset time and duration give errors of their own, so a caller can tell them from a stored 0.
    EXPECT_EQ(m_sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(m_sample->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
    ASSERT_EQ(m_sample->SetSampleTime(-5), S_OK);
    ASSERT_EQ(m_sample->SetSampleDuration(333333), S_OK);
    ASSERT_EQ(m_sample->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, -5);
    ASSERT_EQ(m_sample->GetSampleDuration(&t), S_OK);
    EXPECT_EQ(t, 333333);
    // Starts at 1 so that reading 0 proves the call wrote it.
    DWORD flags = 1;
    ASSERT_EQ(m_sample->GetSampleFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u);

    // The sample is an attribute store; its items copy to another sample.
    ComPtr<IMFAttributes> attrs;
    ASSERT_EQ(m_sample.As(&attrs), S_OK);
    ASSERT_EQ(attrs->SetUINT32(kKey, 9), S_OK);
    ComPtr<IMFSample> other;
    ASSERT_EQ(MFCreateSample(&other), S_OK);
    ASSERT_EQ(m_sample->CopyAllItems(other.Get()), S_OK);
    // The default 0 would come back if the key were missing, so 9 proves the copy.
    EXPECT_EQ(MFGetAttributeUINT32(other.Get(), kKey, 0), 9u);
    EXPECT_EQ(other->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);  // time is not an attribute
}

TEST_F(MfSample, BufferListAndContiguousConversion) {
    ComPtr<IMFMediaBuffer> only;
    EXPECT_EQ(m_sample->ConvertToContiguousBuffer(&only), E_UNEXPECTED);
    EXPECT_EQ(m_sample->GetBufferCount(nullptr), E_POINTER);
    EXPECT_EQ(m_sample->AddBuffer(nullptr), E_INVALIDARG);

    auto a = Buffer({1, 2, 3}, 5);
    ASSERT_EQ(m_sample->AddBuffer(a.Get()), S_OK);
    ASSERT_EQ(m_sample->ConvertToContiguousBuffer(&only), S_OK);
    EXPECT_EQ(only.Get(), a.Get());  // one buffer: that very buffer

    // The temporary pointer ends with this statement; the sample's own reference keeps the buffer
    // alive.
    ASSERT_EQ(m_sample->AddBuffer(Buffer({4, 5}).Get()), S_OK);
    ASSERT_EQ(m_sample->AddBuffer(Buffer({6}).Get()), S_OK);
    DWORD n = 0, total = 0;
    ASSERT_EQ(m_sample->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(m_sample->GetTotalLength(&total), S_OK);
    // Lengths are added, not capacities: 3 + 2 + 1 = 6, where the capacity of a would make it 11.
    EXPECT_EQ(total, 6u);
    ComPtr<IMFMediaBuffer> b;
    EXPECT_EQ(m_sample->GetBufferByIndex(3, &b), E_INVALIDARG);
    EXPECT_EQ(m_sample->RemoveBufferByIndex(3), E_INVALIDARG);

    // Without an out-pointer the buffers are still joined in place.
    ASSERT_EQ(m_sample->ConvertToContiguousBuffer(nullptr), S_OK);
    ASSERT_EQ(m_sample->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 1u);
    ComPtr<IMFMediaBuffer> joined;
    ASSERT_EQ(m_sample->ConvertToContiguousBuffer(&joined), S_OK);
    // The capacity of a is 8, enough for all six bytes, yet the joined data goes into a different
    // buffer.
    EXPECT_NE(joined.Get(), a.Get());
    EXPECT_EQ(Contents(joined.Get()), (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(m_sample->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 1u);  // the joined buffer replaced the three
    ASSERT_EQ(m_sample->GetBufferByIndex(0, &b), S_OK);
    EXPECT_EQ(b.Get(), joined.Get());

    ASSERT_EQ(m_sample->RemoveBufferByIndex(0), S_OK);
    ASSERT_EQ(m_sample->AddBuffer(a.Get()), S_OK);
    ASSERT_EQ(m_sample->RemoveAllBuffers(), S_OK);
    ASSERT_EQ(m_sample->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 0u);
}

TEST_F(MfSample, CopyToBufferChecksTheDestination) {
    ASSERT_EQ(m_sample->AddBuffer(Buffer({1, 2, 3}).Get()), S_OK);
    auto own = Buffer({9, 9});
    ASSERT_EQ(m_sample->AddBuffer(own.Get()), S_OK);

    EXPECT_EQ(m_sample->CopyToBuffer(nullptr), E_INVALIDARG);
    // A buffer in the sample's own list would be source and destination at once, so it is refused.
    EXPECT_EQ(m_sample->CopyToBuffer(own.Get()), E_INVALIDARG);
    // Capacity 4 is one byte short of the 3 + 2 bytes in the sample.
    auto small = Buffer({7, 7, 7, 7});
    EXPECT_EQ(m_sample->CopyToBuffer(small.Get()), MF_E_BUFFERTOOSMALL);
    DWORD len = 1;
    ASSERT_EQ(small->GetCurrentLength(&len), S_OK);
    EXPECT_EQ(len, 0u);  // its old data is no longer valid

    ComPtr<IMFMediaBuffer> big;
    // Capacity equal to the total is the smallest that succeeds. The copy also sets the length,
    // which Contents relies on.
    ASSERT_EQ(MFCreateMemoryBuffer(5, &big), S_OK);
    ASSERT_EQ(m_sample->CopyToBuffer(big.Get()), S_OK);
    EXPECT_EQ(Contents(big.Get()), (std::vector<BYTE>{1, 2, 3, 9, 9}));
}

TEST_F(MfSample, PaddedTwoDimensionalBufferCopiesOutPacked) {
    // 640x480 YUY2 rows at pitch 1536, each row filled with its row number.
    ComPtr<IMFMediaBuffer> padded;
    // YUY2 takes 2 bytes per pixel, so a row has 640 * 2 = 1280 bytes of picture and 256 of
    // padding. Packed, 480 rows make 614400 bytes.
    ASSERT_EQ(plat::Create2DMediaBufferWithPitch(640, 480, MAKEFOURCC('Y', 'U', 'Y', '2'), FALSE, 1536, &padded),
              S_OK);
    ComPtr<IMF2DBuffer> p2;
    ASSERT_EQ(padded.As(&p2), S_OK);
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(p2->Lock2D(&scan0, &pitch), S_OK);
    // The padding gets the row number too. If it were copied along, offset 1280 would still hold
    // row 0's value 0 instead of row 1's 1.
    for (int y = 0; y < 480; ++y) memset(scan0 + y * pitch, y & 0xFF, 1536);
    p2->Unlock2D();
    ASSERT_EQ(padded->SetCurrentLength(614400), S_OK);  // a new 2-D buffer holds nothing
    ASSERT_EQ(m_sample->AddBuffer(padded.Get()), S_OK);

    DWORD total = 0;
    ASSERT_EQ(m_sample->GetTotalLength(&total), S_OK);
    EXPECT_EQ(total, 614400u);
    ComPtr<IMFMediaBuffer> packed;
    ASSERT_EQ(MFCreateMemoryBuffer(614400, &packed), S_OK);
    ASSERT_EQ(m_sample->CopyToBuffer(packed.Get()), S_OK);
    const std::vector<BYTE> out = Contents(packed.Get());
    ASSERT_EQ(out.size(), 614400u);
    for (int y : {0, 1, 239, 479}) {
        // Checks the first and last byte of a packed row. Row numbers wrap at 256, so row 479
        // holds 223, and its last byte, at offset 614399, is the end of the data.
        EXPECT_EQ(out[size_t(y) * 1280], BYTE(y)) << "row " << y;
        EXPECT_EQ(out[size_t(y) * 1280 + 1279], BYTE(y)) << "row " << y;
    }
}

}  // namespace
