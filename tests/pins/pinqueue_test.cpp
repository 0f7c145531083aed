// The pin queue and its tee chain: order, have-output events, references, the chain-building
// rules and what a rebuild keeps.
#include <gtest/gtest.h>
#include <windows.h>
#include <ksmedia.h>
#include <mfapi.h>

#include "pin_test_support.h"
#include "outpin/OutPin.h"
#include "pins/dmfthelpers.h"

using namespace pintest;

namespace {

class PinQueueTest : public PinTest {
protected:
    ComPtr<CPinQueue> NewQueue() {
        ComPtr<CPinQueue> queue;
        queue.Attach(new CPinQueue(0, m_owner.Get()));  // starts with one reference
        return queue;
    }
    // A queue serving its types unchanged.
    ComPtr<CPinQueue> NullTeeQueue() {
        ComPtr<CPinQueue> queue = NewQueue();
        EXPECT_EQ(queue->RecreateTeeByAllocatorMode(nullptr, nullptr, nullptr, MFSampleAllocatorUsage_DoesNotAllocate,
                                                    nullptr),
                  S_OK);
        return queue;
    }
    // Inserts as the output pin does: the chain takes the list's reference, the consumer's is added.
    void InsertAsPin(CPinQueue* queue, IMFSample* sample) {
        ASSERT_EQ(queue->Insert(sample), S_OK);
        sample->AddRef();
    }
};

TEST_F(PinQueueTest, RemoveFromAnEmptyQueue) {
    ComPtr<CPinQueue> queue = NullTeeQueue();
    IMFSample* out = reinterpret_cast<IMFSample*>(0x1);
    EXPECT_EQ(queue->Remove(&out), MF_E_TRANSFORM_NEED_MORE_INPUT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(queue->Remove(nullptr), E_INVALIDARG);
}

TEST_F(PinQueueTest, SamplesLeaveInOrderWithOneHaveOutputEach) {
    ComPtr<CPinQueue> queue = NullTeeQueue();
    DrainEvents(m_owner.Get());
    ComPtr<IMFSample> samples[3] = {NewSample(), NewSample(), NewSample()};
    for (ComPtr<IMFSample>& s : samples) InsertAsPin(queue.Get(), s.Get());
    const std::vector<QueuedEvent> events = DrainEvents(m_owner.Get());
    ASSERT_EQ(events.size(), 3u);
    for (const QueuedEvent& e : events) {
        EXPECT_EQ(e.type, METransformHaveOutput);
        EXPECT_EQ(e.status, S_OK);
    }

    for (ComPtr<IMFSample>& expected : samples) {
        IMFSample* out = nullptr;
        ASSERT_EQ(queue->Remove(&out), S_OK);
        EXPECT_EQ(out, expected.Get());
        // The consumer now holds exactly one reference besides ours.
        EXPECT_EQ(RefCount(out), 2u);
        out->Release();
    }
    EXPECT_EQ(queue->GetSampleCount(), 0u);

    // A null sample queues nothing and raises no event.
    EXPECT_EQ(queue->Insert(nullptr), S_OK);
    EXPECT_EQ(queue->GetSampleCount(), 0u);
    EXPECT_TRUE(DrainEvents(m_owner.Get()).empty());
}

TEST_F(PinQueueTest, FlushAndDestructionReleaseBothReferences) {
    {
        ComPtr<CPinQueue> queue = NullTeeQueue();
        for (int i = 0; i < 3; ++i) InsertAsPin(queue.Get(), NewSample().Get());
        EXPECT_EQ(SamplesAlive(), 3);
        queue->Flush();
        EXPECT_EQ(SamplesAlive(), 0);
        EXPECT_EQ(queue->GetSampleCount(), 0u);
        // The chain stays: samples inserted later are served again.
        EXPECT_TRUE(queue->HasHeadTee());
        InsertAsPin(queue.Get(), NewSample().Get());
        InsertAsPin(queue.Get(), NewSample().Get());
        EXPECT_EQ(SamplesAlive(), 2);
    }
    // Nobody consumes what a destroyed queue held.
    EXPECT_EQ(SamplesAlive(), 0);
}

TEST_F(PinQueueTest, InsertNeedsAChain) {
    ComPtr<CPinQueue> queue = NewQueue();
    ComPtr<IMFSample> sample = NewSample();
    EXPECT_EQ(queue->Insert(sample.Get()), E_UNEXPECTED);
    EXPECT_EQ(RefCount(sample.Get()), 1u);
}

TEST_F(PinQueueTest, ChainChoiceByTypes) {
    auto nv12 = [](UINT32 w, UINT32 h, UINT32 num = 30, UINT32 den = 1) {
        return VideoType(MFVideoFormat_NV12, w, h, num, den);
    };
    auto with = [](ComPtr<IMFMediaType> type, REFGUID key, UINT32 value) {
        EXPECT_EQ(type->SetUINT32(key, value), S_OK);
        return type;
    };
    auto withAperture = [](ComPtr<IMFMediaType> type, MFVideoArea area) {
        EXPECT_EQ(type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<const UINT8*>(&area), sizeof(area)),
                  S_OK);
        return type;
    };
    ComPtr<IMFMediaType> noSize = nv12(1280, 720);
    noSize->DeleteItem(MF_MT_FRAME_SIZE);
    ComPtr<IMFMediaType> noMajor = nv12(1280, 720);
    noMajor->DeleteItem(MF_MT_MAJOR_TYPE);
    ComPtr<IMFMediaType> noRate = nv12(1280, 720);
    noRate->DeleteItem(MF_MT_FRAME_RATE);
    ComPtr<IMFMediaType> audio = nv12(1280, 720);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);

    struct Case {
        const char* name;
        ComPtr<IMFMediaType> in, out;
        HRESULT classify;
        TeeChainKind kind;
    } cases[] = {
        {"equal NV12 720p", nv12(1280, 720), nv12(1280, 720), S_OK, TeeChainKind::NullTee},
        {"no input type", nullptr, nv12(1280, 720), S_OK, TeeChainKind::NullTee},
        {"major type unreadable", noMajor, nv12(1280, 720), S_OK, TeeChainKind::NullTee},
        {"major types differ", audio, nv12(1280, 720), S_OK, TeeChainKind::NullTee},
        {"MJPG to NV12", VideoType(MFVideoFormat_MJPG, 1280, 720), nv12(1280, 720), S_OK, TeeChainKind::DecoderTee},
        // An uncompressed subtype change is the video processor's: no decoder takes YUY2.
        {"YUY2 to NV12", VideoType(MFVideoFormat_YUY2, 1280, 720), nv12(1280, 720), S_OK,
         TeeChainKind::VideoProcessorTee},
        {"no input frame size", noSize, nv12(1280, 720), MF_E_ATTRIBUTENOTFOUND, TeeChainKind::NullTee},
        {"1080p to 720p", nv12(1920, 1080), nv12(1280, 720), S_OK, TeeChainKind::VideoProcessorTee},
        {"rotation 90", nv12(1280, 720), with(nv12(1280, 720), MF_MT_VIDEO_ROTATION, 90), S_OK,
         TeeChainKind::VideoProcessorTee},
        {"rotation 0 counts as none", nv12(1280, 720), with(nv12(1280, 720), MF_MT_VIDEO_ROTATION, 0), S_OK,
         TeeChainKind::NullTee},
        {"30/1 and 60/2 are one rate", nv12(1280, 720), nv12(1280, 720, 60, 2), S_OK, TeeChainKind::NullTee},
        {"30/1 and 15/1", nv12(1280, 720), nv12(1280, 720, 15, 1), S_OK, TeeChainKind::VideoProcessorTee},
        // 32-bit products would wrap here and call 30000/1001 and 30000000/1000999 different.
        {"large equal ratios", nv12(1280, 720, 30000, 1001), nv12(1280, 720, 30000000, 1001000), S_OK,
         TeeChainKind::NullTee},
        {"no rate counts as 1/1", noRate, nv12(1280, 720, 1, 1), S_OK, TeeChainKind::NullTee},
        {"nominal range", nv12(1280, 720), with(nv12(1280, 720), MF_MT_VIDEO_NOMINAL_RANGE, 2), S_OK,
         TeeChainKind::VideoProcessorTee},
        {"primaries", nv12(1280, 720), with(nv12(1280, 720), MF_MT_VIDEO_PRIMARIES, 2), S_OK,
         TeeChainKind::VideoProcessorTee},
        {"interlace mode", nv12(1280, 720), with(nv12(1280, 720), MF_MT_INTERLACE_MODE, 2), S_OK,
         TeeChainKind::VideoProcessorTee},
        {"full-frame aperture and none", withAperture(nv12(1280, 720), MakeArea(0, 0, 1280, 720)), nv12(1280, 720),
         S_OK, TeeChainKind::NullTee},
        {"cropping aperture", nv12(1280, 720), withAperture(nv12(1280, 720), MakeArea(0, 40, 1280, 640)), S_OK,
         TeeChainKind::VideoProcessorTee},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TeeChainKind kind = TeeChainKind::NullTee;
        EXPECT_EQ(CPinQueue::ClassifyTeeChain(c.in.Get(), c.out.Get(), &kind), c.classify);
        if (SUCCEEDED(c.classify)) {
            EXPECT_EQ(kind, c.kind);
        }

        // Below the allocator-usage builds the rebuild follows the choice, with the platform's
        // video processor or decoder.
        ComPtr<CPinQueue> queue = NewQueue();
        EXPECT_EQ(queue->RecreateTee(c.in.Get(), c.out.Get(), nullptr), c.classify);
        EXPECT_EQ(queue->HasHeadTee(), SUCCEEDED(c.classify));
        EXPECT_EQ(queue->HasConvertingTee(), SUCCEEDED(c.classify) && c.kind != TeeChainKind::NullTee);

        // From build 19041 the chain follows the allocator usage: the null tee whatever the types.
        EXPECT_EQ(queue->RecreateTeeByAllocatorMode(c.in.Get(), c.out.Get(), nullptr,
                                                    MFSampleAllocatorUsage_DoesNotAllocate, nullptr),
                  S_OK);
        EXPECT_TRUE(queue->HasHeadTee());
    }
}

TEST_F(PinQueueTest, AllocatorUsagesWithoutACopyingTeeAreReported) {
    ComPtr<CPinQueue> queue = NewQueue();
    for (MFSampleAllocatorUsage usage :
         {MFSampleAllocatorUsage_UsesProvidedAllocator, MFSampleAllocatorUsage_UsesCustomAllocator}) {
        EXPECT_EQ(queue->RecreateTeeByAllocatorMode(nullptr, nullptr, nullptr, usage, nullptr),
                  E_TEE_CONVERSION_UNAVAILABLE);
        EXPECT_FALSE(queue->HasHeadTee());
    }
}

TEST_F(PinQueueTest, ARebuildKeepsQueuedSamples) {
    ComPtr<CPinQueue> queue = NullTeeQueue();
    ComPtr<IMFSample> first = NewSample(), second = NewSample();
    InsertAsPin(queue.Get(), first.Get());
    ASSERT_EQ(queue->RecreateTee(VideoType(MFVideoFormat_YUY2, 640, 480).Get(),
                                 VideoType(MFVideoFormat_YUY2, 640, 480).Get(), nullptr),
              S_OK);
    InsertAsPin(queue.Get(), second.Get());
    ASSERT_EQ(queue->GetSampleCount(), 2u);
    IMFSample* out = nullptr;
    ASSERT_EQ(queue->Remove(&out), S_OK);
    EXPECT_EQ(out, first.Get());
    out->Release();
    queue->Flush();
    EXPECT_EQ(RefCount(second.Get()), 1u);
}

TEST_F(PinQueueTest, NullTeeCutOffItsQueueRefusesSamples) {
    ComPtr<CPinQueue> queue = NewQueue();
    ComPtr<CNullTee> chain = Adopt(new CNullTee(queue.Get()));
    ComPtr<IMFSample> sample = NewSample();
    ASSERT_EQ(chain->DeliverSample(sample.Get()), S_OK);
    EXPECT_EQ(queue->GetSampleCount(), 1u);
    chain->DetachQueue();  // what a rebuild or the queue's end does to the old chain
    EXPECT_EQ(chain->DeliverSample(sample.Get()), E_UNEXPECTED);
    EXPECT_EQ(queue->GetSampleCount(), 1u);
    IMFSample* out = nullptr;
    ASSERT_EQ(queue->Remove(&out), S_OK);  // the list's reference goes; ours stays
    EXPECT_EQ(RefCount(sample.Get()), 1u);
}

// {5A3C0F11-8E2B-4C7D-9A61-2F4B8D0E7C35}: an item the test tee carries over.
DEFINE_GUID(kStampKey, 0x5A3C0F11, 0x8E2B, 0x4C7D, 0x9A, 0x61, 0x2F, 0x4B, 0x8D, 0x0E, 0x7C, 0x35);

// A converting tee that stamps a new sample per input, or yields nothing, or fails.
class StampTee final : public CWrapTee {
public:
    enum class Mode { NewSample, NoOutput, Fail };
    StampTee(Ctee* wrapped, Mode mode) : CWrapTee(wrapped), m_mode(mode) {}
    HRESULT TransformSample(IMFSample* in, IMFSample** out) override {
        *out = nullptr;
        if (m_mode == Mode::Fail) return E_FAIL;
        if (m_mode == Mode::NoOutput) return S_OK;
        HRESULT hr = MFCreateSample(out);
        if (SUCCEEDED(hr)) hr = in->CopyAllItems(*out);
        return hr;
    }

private:
    Mode m_mode;
};

TEST_F(PinQueueTest, WrapTeeHandsItsOutputToTheNullTee) {
    ComPtr<CPinQueue> queue = NewQueue();
    ComPtr<CNullTee> nullTee = Adopt(new CNullTee(queue.Get()));
    DrainEvents(m_owner.Get());
    struct Case {
        StampTee::Mode mode;
        HRESULT result;
        size_t queued;
    } cases[] = {
        {StampTee::Mode::NewSample, S_OK, 1},
        {StampTee::Mode::NoOutput, S_OK, 0},
        {StampTee::Mode::Fail, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        ComPtr<CWrapTee> tee = Adopt<CWrapTee>(new StampTee(nullTee.Get(), c.mode));
        ComPtr<IMFSample> input = NewSample();
        ASSERT_EQ(input->SetUINT32(kStampKey, 7), S_OK);
        EXPECT_EQ(tee->DeliverSample(input.Get()), c.result);
        EXPECT_EQ(queue->GetSampleCount(), c.queued);
        EXPECT_EQ(CountEvents(DrainEvents(m_owner.Get()), METransformHaveOutput), c.queued);
        if (c.queued) {
            IMFSample* out = nullptr;
            ASSERT_EQ(queue->Remove(&out), S_OK);
            EXPECT_NE(out, input.Get());
            EXPECT_EQ(MFGetAttributeUINT32(out, kStampKey, 0), 7u);
            EXPECT_EQ(RefCount(out), 1u);  // the tee's own stayed as the consumer's
            out->Release();
        }
        EXPECT_EQ(RefCount(input.Get()), 1u);
        EXPECT_EQ(tee->DeliverSample(nullptr), S_OK);
    }
    EXPECT_EQ(SamplesAlive(), 0);
}

TEST_F(PinQueueTest, StreamCategoryIsReadOnceTheTransformCanGiveIt) {
    ComPtr<CPinQueue> queue = NewQueue();
    // The transform has no output stream 0 yet: nothing cached, the next call asks again.
    EXPECT_EQ(queue->GetStreamCategory(), GUID_NULL);

    COutPin* pin = new COutPin(0, m_owner.Get(), nullptr);
    pin->AddRef();  // the transform's list holds it, as its pin creation would
    ASSERT_EQ(pin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_PREVIEW), S_OK);
    m_owner->m_OutputPins.push_back(pin);
    EXPECT_EQ(queue->GetStreamCategory(), PINNAME_VIDEO_PREVIEW);
    // Cached: a later change of the stream's attributes is not seen.
    ASSERT_EQ(pin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, PINNAME_VIDEO_CAPTURE), S_OK);
    EXPECT_EQ(queue->GetStreamCategory(), PINNAME_VIDEO_PREVIEW);
    m_owner->Shutdown();  // releases the pin, which holds the transform

    ComPtr<CPinQueue> orphan;
    orphan.Attach(new CPinQueue(0, nullptr));
    EXPECT_EQ(orphan->GetStreamCategory(), GUID_NULL);
}

}  // namespace
