// The sample manager: lending a frame as a sample or as one locked contiguous buffer, and the
// changes between the two shapes.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "frame_fixtures.h"
#include "processors/SampleManager.h"

namespace {

using qs_test::ComPtr;

// A memory buffer that counts its locks and can refuse the first ones.
class SpyBuffer final : public IMFMediaBuffer {
public:
    SpyBuffer(DWORD maxLength, DWORD currentLength) : m_data(maxLength, 0x5A), m_current(currentLength) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFMediaBuffer)) {
            *ppv = static_cast<IMFMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const LONG left = --m_refs;
        if (left == 0) delete this;
        return ULONG(left);
    }
    HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
        if (m_failLocks > 0) {
            --m_failLocks;
            return E_FAIL;
        }
        ++m_locks;
        *data = m_data.data();
        if (maxLength != nullptr) *maxLength = DWORD(m_data.size());
        if (currentLength != nullptr) *currentLength = m_current;
        return S_OK;
    }
    HRESULT Unlock() override {
        ++m_unlocks;
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* length) override {
        *length = m_current;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD length) override {
        if (length > m_data.size()) return E_INVALIDARG;
        m_current = length;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* length) override {
        *length = DWORD(m_data.size());
        return S_OK;
    }

    int m_locks = 0, m_unlocks = 0, m_failLocks = 0;
    std::vector<BYTE> m_data;
    DWORD m_current;

private:
    ~SpyBuffer() = default;
    std::atomic<LONG> m_refs{1};
};

ComPtr<IMFSample> SampleOver(SpyBuffer* buffer, bool withTiming = true) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    sample->AddBuffer(buffer);
    if (withTiming) {
        const UINT8 timing[kPipeTimingBlobSize] = {};
        sample->SetBlob(MFSampleExtension_PipeTiming, timing, sizeof(timing));
    }
    return sample;
}

ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

class SampleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        spy = new SpyBuffer(4096, 3000);
        sample = SampleOver(spy);
        type = qs_test::MakeVideoType(MFVideoFormat_YUY2, 40, 30);
    }
    void TearDown() override { spy->Release(); }

    SpyBuffer* spy = nullptr;  // one reference of the test's own
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaType> type;
};

TEST_F(SampleManagerTest, ExportSampleWithoutALoanHandsOutWhatItWasGiven) {
    CSampleManager manager(sample.Get(), type.Get());
    IMFSample* s = nullptr;
    IMFMediaType* t = nullptr;
    EXPECT_EQ(manager.ExportSample(&s, &t), S_OK);
    EXPECT_EQ(s, sample.Get());
    EXPECT_EQ(t, type.Get());
    EXPECT_EQ(spy->m_locks, 0);
}

TEST_F(SampleManagerTest, TwoBufferLoansTakeOneLockAndExportRestoresTheLength) {
    CSampleManager manager(sample.Get(), type.Get());
    BYTE* data1 = nullptr;
    BYTE* data2 = nullptr;
    UINT32 w = 0, h = 0, length = 0, maxLength = 0;
    ASSERT_EQ(manager.ExportSampleBuffer(&data1, &w, &h, &length, &maxLength), S_OK);
    EXPECT_EQ(w, 40u);
    EXPECT_EQ(h, 30u);
    EXPECT_EQ(length, 3000u);
    EXPECT_EQ(maxLength, 4096u);
    EXPECT_EQ(data1, spy->m_data.data());

    spy->SetCurrentLength(100);  // what a processor's own length change would do meanwhile
    ASSERT_EQ(manager.ExportSampleBuffer(&data2, &w, &h, &length), S_OK);
    EXPECT_EQ(data2, data1);
    EXPECT_EQ(spy->m_locks, 1);

    IMFSample* s = nullptr;
    ASSERT_EQ(manager.ExportSample(&s, nullptr), S_OK);
    EXPECT_EQ(s, sample.Get());
    EXPECT_EQ(spy->m_unlocks, 1);
    EXPECT_EQ(spy->m_current, 3000u);
    EXPECT_EQ(manager.GetHoldType(), CSampleManager::HOLD_SAMPLE);
}

TEST_F(SampleManagerTest, ALoanLeftOpenIsUnlockedWhenTheManagerEnds) {
    {
        CSampleManager manager(sample.Get(), type.Get());
        BYTE* data = nullptr;
        UINT32 w = 0, h = 0, length = 0;
        ASSERT_EQ(manager.ExportSampleBuffer(&data, &w, &h, &length), S_OK);
    }
    EXPECT_EQ(spy->m_locks, 1);
    EXPECT_EQ(spy->m_unlocks, 1);
}

TEST_F(SampleManagerTest, ASampleWithoutTheTimingRecordIsNotLent) {
    SpyBuffer* bare = new SpyBuffer(64, 64);
    ComPtr<IMFSample> untimed = SampleOver(bare, false);
    CSampleManager manager(untimed.Get(), type.Get());
    BYTE* data = nullptr;
    UINT32 w = 0, h = 0, length = 0;
    EXPECT_EQ(manager.ExportSampleBuffer(&data, &w, &h, &length), E_FAIL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(bare->m_locks, 0);
    bare->Release();
}

TEST_F(SampleManagerTest, ALockRefusedOnceIsRetriedAndTwiceFails) {
    for (int refusals : {1, 2}) {
        SpyBuffer* busy = new SpyBuffer(64, 64);
        busy->m_failLocks = refusals;
        ComPtr<IMFSample> s = SampleOver(busy);
        {
            CSampleManager manager(s.Get(), type.Get());
            BYTE* data = nullptr;
            UINT32 w = 0, h = 0, length = 0;
            const HRESULT hr = manager.ExportSampleBuffer(&data, &w, &h, &length);
            if (refusals == 1) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(data, busy->m_data.data());
            } else {
                EXPECT_EQ(hr, E_FAIL);
                // The failed loan still gives the buffer back on the next export, without an unlock.
                IMFSample* out = nullptr;
                EXPECT_EQ(manager.ExportSample(&out, nullptr), S_OK);
                EXPECT_EQ(busy->m_unlocks, 0);
            }
        }
        EXPECT_EQ(busy->m_locks, busy->m_unlocks);
        busy->Release();
    }
}

TEST_F(SampleManagerTest, ImportOfTheHeldSampleChangesNothing) {
    CSampleManager manager(sample.Get(), type.Get());
    const ULONG before = RefCount(sample.Get());
    ComPtr<IMFMediaType> other = qs_test::MakeVideoType(MFVideoFormat_NV12, 8, 8);
    EXPECT_EQ(manager.ImportSample(sample.Get(), other.Get()), S_OK);
    EXPECT_EQ(RefCount(sample.Get()), before);
    IMFSample* s = nullptr;
    IMFMediaType* t = nullptr;
    manager.ExportSample(&s, &t);
    EXPECT_EQ(t, type.Get());
}

TEST_F(SampleManagerTest, ImportOfANewSampleMovesTheReferencesAndTheSize) {
    ComPtr<IMFSample> next = qs_test::MakeFrameSample(std::vector<BYTE>(12 * 10 * 2), 12 * 10 * 2);
    ComPtr<IMFMediaType> nextType = qs_test::MakeVideoType(MFVideoFormat_YUY2, 12, 10);
    ComPtr<IMFMediaType> sizeless;
    MFCreateMediaType(&sizeless);
    const ULONG oldSample = RefCount(sample.Get()), oldType = RefCount(type.Get());
    const ULONG newSample = RefCount(next.Get()), newType = RefCount(nextType.Get());
    {
        CSampleManager manager(sample.Get(), type.Get());
        EXPECT_EQ(manager.ImportSample(next.Get(), nextType.Get()), S_OK);
        EXPECT_EQ(RefCount(sample.Get()), oldSample);
        EXPECT_EQ(RefCount(type.Get()), oldType);
        EXPECT_EQ(RefCount(next.Get()), newSample + 1);
        EXPECT_EQ(RefCount(nextType.Get()), newType + 1);

        BYTE* data = nullptr;
        UINT32 w = 0, h = 0, length = 0;
        ASSERT_EQ(manager.ExportSampleBuffer(&data, &w, &h, &length), S_OK);
        EXPECT_EQ(w, 12u);
        EXPECT_EQ(h, 10u);
        EXPECT_EQ(length, 240u);

        // A type without a frame size keeps the size it had.
        IMFSample* s = nullptr;
        manager.ExportSample(&s, nullptr);
        ComPtr<IMFSample> third = qs_test::MakeFrameSample(std::vector<BYTE>(8), 8);
        EXPECT_EQ(manager.ImportSample(third.Get(), sizeless.Get()), S_OK);
        ASSERT_EQ(manager.ExportSampleBuffer(&data, &w, &h, &length), S_OK);
        EXPECT_EQ(w, 12u);
        EXPECT_EQ(h, 10u);
    }
    EXPECT_EQ(RefCount(next.Get()), newSample);
    EXPECT_EQ(RefCount(nextType.Get()), newType);
}

TEST(SampleManager, ASampleInSeveralBuffersIsLentAsOne) {
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    sample->AddBuffer(qs_test::MakeBuffer({1, 2, 3, 4}, 16).Get());
    sample->AddBuffer(qs_test::MakeBuffer({5, 6, 7}, 16).Get());
    const UINT8 timing[kPipeTimingBlobSize] = {};
    sample->SetBlob(MFSampleExtension_PipeTiming, timing, sizeof(timing));
    ComPtr<IMFMediaType> type = qs_test::MakeVideoType(MFVideoFormat_L8, 7, 1);

    CSampleManager manager(sample.Get(), type.Get());
    BYTE* data = nullptr;
    UINT32 w = 0, h = 0, length = 0;
    ASSERT_EQ(manager.ExportSampleBuffer(&data, &w, &h, &length), S_OK);
    ASSERT_EQ(length, 7u);
    EXPECT_EQ(std::vector<BYTE>(data, data + length), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7}));
    DWORD count = 0;
    sample->GetBufferCount(&count);
    EXPECT_EQ(count, 1u);
}

TEST(SampleManager, NoSampleRefusesBothExports) {
    CSampleManager manager(nullptr, nullptr);
    IMFSample* s = nullptr;
    BYTE* data = nullptr;
    UINT32 w = 0, h = 0, length = 0;
    EXPECT_EQ(manager.ExportSample(&s, nullptr), E_FAIL);
    EXPECT_EQ(manager.ExportSampleBuffer(&data, &w, &h, &length), E_FAIL);
}

}  // namespace
