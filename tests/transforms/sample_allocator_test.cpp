// Video sample allocators: recycling on the last release, the maximum count, initialisation
// states, the notify callback and the capture face.
#include <gtest/gtest.h>

#include "../platform/mf_callback_util.h"
#include "transform_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;
using tftest::VideoType;

// Exercises the video sample allocator through its three faces: the plain one, the callback one
// and the capture one. The tests follow samples round the pool: initialisation fills it,
// AllocateSample hands one out, and the last release brings it back, raises the free count and
// calls NotifyRelease, which this class merely counts. They also check which arguments
// initialisation refuses and that a sample in use survives both the pool's reset and the allocator
// itself. Initialisation has to come first, since allocation fails without it.
class Notify final : public mftest::Unknown<IMFVideoSampleAllocatorNotify> {
public:
    HRESULT NotifyRelease() override {
        ++released;
        return S_OK;
    }
    std::atomic<int> released{0};
};

ComPtr<IMFVideoSampleAllocatorEx> NewAllocator() {
    ComPtr<IMFVideoSampleAllocatorEx> a;
    EXPECT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&a)), S_OK);
    return a;
}

TEST(SampleAllocator, RecyclesAndReportsEmptyAtTheMaximum) {
    auto a = NewAllocator();
    ComPtr<IMFSample> s;
    EXPECT_EQ(a->AllocateSample(&s), MF_E_NOT_INITIALIZED);
    auto type = VideoType(MFVideoFormat_NV12, 640, 480);
    // One sample to begin with and two at the most. The one made now is the single free sample
    // counted below.
    ASSERT_EQ(a->InitializeSampleAllocatorEx(1, 2, nullptr, type.Get()), S_OK);
    ComPtr<IMFVideoSampleAllocatorCallback> cb;
    ASSERT_EQ(a.As(&cb), S_OK);
    ComPtr<Notify> notify;
    // Attach adopts the new object without adding a reference, so the ComPtr alone accounts for
    // this side's hold on it.
    notify.Attach(new Notify());
    cb->SetCallback(notify.Get());
    LONG free = -1;
    cb->GetFreeSampleCount(&free);
    EXPECT_EQ(free, 1);

    ComPtr<IMFSample> s1, s2, s3;
    ASSERT_EQ(a->AllocateSample(&s1), S_OK);
    ASSERT_EQ(a->AllocateSample(&s2), S_OK);  // made on demand, up to the maximum
    EXPECT_EQ(a->AllocateSample(&s3), MF_E_SAMPLEALLOCATOR_EMPTY);
    EXPECT_EQ(s3, nullptr);

    // The sample has one 2-D buffer big enough for the frame.
    ComPtr<IMFMediaBuffer> b;
    ASSERT_EQ(s1->GetBufferByIndex(0, &b), S_OK);
    ComPtr<IMF2DBuffer> b2;
    EXPECT_EQ(b.As(&b2), S_OK);
    DWORD contiguous = 0;
    b2->GetContiguousLength(&contiguous);
    // 640 * 480 * 3 / 2 = 460800 bytes, the packed NV12 frame.
    EXPECT_EQ(contiguous, 640u * 480 * 3 / 2);
    // Dropped so that the test holds nothing of the sample but s1 when that is released below.
    b.Reset();
    b2.Reset();

    // The last release brings it back, clean; the next allocation hands out that very sample.
    s1->SetUINT32(MF_MT_SAMPLE_SIZE, 7);
    // Kept only to compare addresses. It holds no reference, so the release below really is the
    // last one.
    IMFSample* const first = s1.Get();
    s1.Reset();
    // Checked with no wait, so the callback must have run within the release itself. s2 is still
    // out, which leaves one free sample.
    EXPECT_EQ(notify->released, 1);
    cb->GetFreeSampleCount(&free);
    EXPECT_EQ(free, 1);
    ASSERT_EQ(a->AllocateSample(&s3), S_OK);
    EXPECT_EQ(s3.Get(), first);
    UINT32 count = 99;
    s3->GetCount(&count);
    EXPECT_EQ(count, 0u);
}

TEST(SampleAllocator, SamplesOutliveUninitialiseAndTheAllocator) {
    // Other samples may be alive in the process, so the counts below are all relative to this one.
    const int64_t before = plat::LiveSampleCount();
    ComPtr<IMFSample> out;
    {
        auto a = NewAllocator();
        auto type = VideoType(MFVideoFormat_YUY2, 320, 240);
        ASSERT_EQ(a->InitializeSampleAllocatorEx(3, 3, nullptr, type.Get()), S_OK);
        ASSERT_EQ(a->AllocateSample(&out), S_OK);
        // All three were made by the initialisation; one is handed out and two lie free.
        EXPECT_EQ(plat::LiveSampleCount(), before + 3);
        ASSERT_EQ(a->UninitializeSampleAllocator(), S_OK);
        EXPECT_EQ(plat::LiveSampleCount(), before + 1);  // the free ones went
        ComPtr<IMFSample> none;
        EXPECT_EQ(a->AllocateSample(&none), MF_E_NOT_INITIALIZED);
        // A new initialisation does not take back a sample of the old one.
        ASSERT_EQ(a->InitializeSampleAllocatorEx(1, 1, nullptr, type.Get()), S_OK);
    }
    // The allocator is gone along with the sample of its second initialisation. What remains is
    // the one still held here.
    EXPECT_EQ(plat::LiveSampleCount(), before + 1);
    out.Reset();
    EXPECT_EQ(plat::LiveSampleCount(), before);
}

TEST(SampleAllocator, InitialisationChecks) {
    auto a = NewAllocator();
    auto nv12 = VideoType(MFVideoFormat_NV12, 64, 64);
    // More samples at the start than the maximum allows; the next call has a maximum of zero.
    EXPECT_EQ(a->InitializeSampleAllocatorEx(3, 2, nullptr, nv12.Get()), E_INVALIDARG);
    EXPECT_EQ(a->InitializeSampleAllocatorEx(0, 0, nullptr, nv12.Get()), E_INVALIDARG);
    ComPtr<IMFMediaType> audio;
    MFCreateMediaType(&audio);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    EXPECT_EQ(a->InitializeSampleAllocatorEx(1, 1, nullptr, audio.Get()), MF_E_INVALIDMEDIATYPE);
    // A compressed type needs its sample size.
    auto mjpg = VideoType(MFVideoFormat_MJPG, 64, 64);
    // The size of a compressed frame does not follow from its width and height, so the buffer
    // cannot be sized.
    EXPECT_EQ(a->InitializeSampleAllocatorEx(1, 1, nullptr, mjpg.Get()), MF_E_INVALIDMEDIATYPE);
    mjpg->SetUINT32(MF_MT_SAMPLE_SIZE, 5000);
    ASSERT_EQ(a->InitializeSampleAllocatorEx(1, 1, nullptr, mjpg.Get()), S_OK);
    ComPtr<IMFSample> s;
    ASSERT_EQ(a->AllocateSample(&s), S_OK);
    DWORD length = 0;
    ComPtr<IMFMediaBuffer> b;
    s->GetBufferByIndex(0, &b);
    b->GetMaxLength(&length);
    EXPECT_EQ(length, 5000u);
    // Buffers per sample.
    ComPtr<IMFAttributes> attrs;
    MFCreateAttributes(&attrs, 1);
    attrs->SetUINT32(MF_SA_BUFFERS_PER_SAMPLE, 2);
    // Initialises again over a working pool while a sample of the old one is still held, with no
    // uninitialise in between.
    ASSERT_EQ(a->InitializeSampleAllocatorEx(1, 1, attrs.Get(), nv12.Get()), S_OK);
    ComPtr<IMFSample> s2;
    ASSERT_EQ(a->AllocateSample(&s2), S_OK);
    DWORD buffers = 0;
    s2->GetBufferCount(&buffers);
    EXPECT_EQ(buffers, 2u);
    // Only a DXGI device manager is taken.
    ComPtr<IMFAttributes> notAManager;
    MFCreateAttributes(&notAManager, 1);
    EXPECT_EQ(a->SetDirectXManager(notAManager.Get()), E_NOINTERFACE);
    // Null is accepted, unlike an object of the wrong kind.
    EXPECT_EQ(a->SetDirectXManager(nullptr), S_OK);
}

TEST(SampleAllocator, CaptureFaceMakesItsMinimumUpFront) {
    auto a = NewAllocator();
    ComPtr<IMFVideoCaptureSampleAllocator> capture;
    ASSERT_EQ(a.As(&capture), S_OK);
    auto type = VideoType(MFVideoFormat_YUY2, 1280, 720);
    EXPECT_EQ(capture->InitializeCaptureSampleAllocator(0, 0, 3, 10, nullptr, type.Get()), E_INVALIDARG);
    // Differs from the refused call only in the third argument.
    ASSERT_EQ(capture->InitializeCaptureSampleAllocator(0, 0, 0, 10, nullptr, type.Get()), S_OK);
    ComPtr<IMFVideoSampleAllocatorCallback> cb;
    ASSERT_EQ(a.As(&cb), S_OK);
    LONG free = 0;
    cb->GetFreeSampleCount(&free);
    EXPECT_EQ(free, 10);
    // Holds on to all ten, so none can return to the pool before the eleventh is asked for.
    std::vector<ComPtr<IMFSample>> taken(10);
    for (auto& s : taken) ASSERT_EQ(capture->AllocateSample(&s), S_OK);
    ComPtr<IMFSample> more;
    // The minimum is also the limit on this face: no further sample is made on demand, as the
    // plain one would do below its maximum.
    EXPECT_EQ(capture->AllocateSample(&more), MF_E_SAMPLEALLOCATOR_EMPTY);
}

}  // namespace
