// The output pin's processor stages: the stage runner with processors that drop, fail and change
// the frame's format; privacy failing closed; the blur report's layout; DoTransform's refusals;
// the full-processing decision; the processor list's lookups.
#include <gtest/gtest.h>
#include <windows.h>
#include <ksmedia.h>
#include <mfapi.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/PipeTiming.h"
#include "outpin/OutPin.h"
#include "pins/pin_test_support.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/SampleManager.h"
#include "processors/VP_Privacy.h"

namespace {

using namespace pintest;

enum class Does { Pass, Drop, Fail, ChangeFormat };

// A processor that records its runs and does one thing to the frame.
class FakeProcessor final : public CBaseVideoProcessor {
public:
    FakeProcessor(const char* name, UINT32 stage, Does does, std::vector<std::string>* runs)
        : CBaseVideoProcessor(GUID_NULL, 0), m_does(does), m_runs(runs) {
        m_name = name;
        m_priority = stage;
        SetEnableProcess(TRUE);
    }
    void OnPropertyChange(BaseProperty*) override {}
    HRESULT ChangeMediaType(IMFMediaType*) override { return S_OK; }
    HRESULT Process(CSampleManager* manager) override {
        m_runs->push_back(m_name);
        switch (m_does) {
        case Does::Pass: return S_OK;
        case Does::Drop: return E_DROPFRAME;
        case Does::Fail: return E_FAIL;
        case Does::ChangeFormat: {
            // The frame becomes an NV12 frame of another sample, as a converting processor does.
            ComPtr<IMFSample> converted = NewSample();
            ComPtr<IMFMediaType> nv12 = VideoType(MFVideoFormat_NV12, 64, 32);
            IMFSample* held = nullptr;
            EXPECT_EQ(manager->ExportSample(&held, nullptr), S_OK);
            return manager->ImportSample(converted.Get(), nv12.Get());
        }
        }
        return E_UNEXPECTED;
    }
    HRESULT Process(IMFSample**, IMFMediaType*) override { return E_NOTIMPL; }
    HRESULT Process(BYTE*, UINT32, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT Process() override { return E_NOTIMPL; }
    BOOL GetEnableProcess() override { return !CrashDisablesProcess() && m_bEnableProcess.load(); }

private:
    Does m_does;
    std::vector<std::string>* m_runs;
};

class ProcessorStagesTest : public PinTest {
protected:
    ComPtr<COutPin> Pin() { return Adopt(new COutPin(0, m_owner.Get(), nullptr)); }
};

struct StageCase {
    const char* what;
    std::vector<std::tuple<const char*, UINT32, Does, BOOL>> processors;  // name, stage, does, enabled
    HRESULT expected;
    std::vector<std::string> ran;
    bool replaced;  // the caller's sample is another one afterwards
};

TEST_F(ProcessorStagesTest, StagesRunInOrderAndTheRunnerRulesHold) {
    const StageCase cases[] = {
        {"stage order over list order; the changed frame goes on",
         {{"VP_PTZ", 3, Does::Pass, TRUE}, {"VP_Change", 1, Does::ChangeFormat, TRUE}, {"VP_SwShutter", 0, Does::Pass, TRUE}},
         S_OK, {"VP_SwShutter", "VP_Change", "VP_PTZ"}, true},
        {"a failure drops the frame and ends the run",
         {{"VP_Change", 1, Does::ChangeFormat, TRUE}, {"VP_Fail", 2, Does::Fail, TRUE}, {"VP_PTZ", 3, Does::Pass, TRUE}},
         E_DROPFRAME, {"VP_Change", "VP_Fail"}, true},
        {"a processor's own drop ends the run",
         {{"VP_Drop", 2, Does::Drop, TRUE}, {"VP_PTZ", 3, Does::Pass, TRUE}}, E_DROPFRAME, {"VP_Drop"}, false},
        {"a stage-0 success other than the shutter detector ends the run",
         {{"VP_Other", 0, Does::Pass, TRUE}, {"VP_Change", 1, Does::ChangeFormat, TRUE}}, S_OK, {"VP_Other"}, false},
        {"disabled processors are skipped",
         {{"VP_Fail", 2, Does::Fail, FALSE}, {"VP_Change", 1, Does::ChangeFormat, FALSE}, {"VP_PTZ", 3, Does::Pass, TRUE}},
         S_OK, {"VP_PTZ"}, false},
        {"nothing enabled", {{"VP_Fail", 2, Does::Fail, FALSE}}, S_OK, {}, false},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> runs;
        ComPtr<COutPin> pin = Pin();
        for (const auto& [name, stage, does, enabled] : c.processors) {
            auto* p = new FakeProcessor(name, stage, does, &runs);
            p->SetEnableProcess(enabled);
            ASSERT_EQ(pin->AddVideoProcessor(p), S_OK);
        }
        ComPtr<IMFSample> given = NewSample();
        ComPtr<IMFMediaType> yuy2 = VideoType(MFVideoFormat_YUY2, 64, 32);
        IMFSample* sample = given.Get();
        sample->AddRef();  // the runner's caller reference
        EXPECT_EQ(pin->ProcessSample(sample, yuy2.Get()), c.expected);
        EXPECT_EQ(runs, c.ran);
        EXPECT_EQ(sample != given.Get(), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(RefCount(given.Get()), 1u);  // the runner gave up the old one
        }
        sample->Release();
    }
}

TEST_F(ProcessorStagesTest, PrivacyFailsClosed) {
    ComPtr<COutPin> pin = Pin();
    auto* privacy = new VP_Privacy(nullptr);
    std::vector<std::string> runs;
    ASSERT_EQ(pin->AddVideoProcessor(new FakeProcessor("VP_SwShutter", 0, Does::Pass, &runs)), S_OK);
    ASSERT_EQ(pin->AddVideoProcessor(privacy), S_OK);
    ComPtr<IMFMediaType> yuy2 = VideoType(MFVideoFormat_YUY2, 64, 32);
    auto run = [&] {
        ComPtr<IMFSample> s = NewSample();
        IMFSample* raw = s.Detach();
        const HRESULT hr = pin->ProcessSample(raw, yuy2.Get());
        raw->Release();
        return hr;
    };
    EXPECT_FALSE(pin->IsPrivacyWanted());
    EXPECT_EQ(run(), S_OK);
    ComPtr<IMFSample> live = NewSample();
    EXPECT_TRUE(pin->PassesPrivacyGate(live.Get()));

    // Wanted, but the processor crashed: it does not run, and the frame is not let through.
    privacy->SetEnableProcess(TRUE);
    privacy->SetCrashDetected();
    EXPECT_TRUE(pin->IsPrivacyWanted());
    EXPECT_TRUE(pin->NeedFullProcess());
    EXPECT_EQ(run(), E_DROPFRAME);
    // A live frame that left the stages before privacy was wanted is stopped at the hand-over.
    EXPECT_FALSE(pin->PassesPrivacyGate(live.Get()));
}

TEST_F(ProcessorStagesTest, FullProcessingWhileAProcessorIsEnabled) {
    ComPtr<COutPin> pin = Pin();
    EXPECT_FALSE(pin->NeedFullProcess());
    std::vector<std::string> runs;
    auto* p = new FakeProcessor("VP_PTZ", 3, Does::Pass, &runs);
    p->SetEnableProcess(FALSE);
    ASSERT_EQ(pin->AddVideoProcessor(p), S_OK);
    EXPECT_FALSE(pin->NeedFullProcess());
    p->SetEnableProcess(TRUE);
    EXPECT_TRUE(pin->NeedFullProcess());
}

TEST_F(ProcessorStagesTest, ProcessorListLookupsAreExact) {
    ComPtr<COutPin> pin = Pin();
    std::vector<std::string> runs;
    EXPECT_EQ(pin->AddVideoProcessor(nullptr), E_POINTER);
    EXPECT_EQ(pin->GetVideoProcessorCount(), 0u);
    auto* face = new FakeProcessor("VP_FaceROI", 2, Does::Pass, &runs);
    ASSERT_EQ(pin->AddVideoProcessor(face), S_OK);
    EXPECT_EQ(pin->GetVideoProcessor("VP_FaceROI"), face);
    EXPECT_EQ(pin->GetVideoProcessor("VP_FaceRO"), nullptr);
    EXPECT_EQ(pin->GetVideoProcessor("VP_FaceROIs"), nullptr);
}

TEST(BlurFrameRateReport, FieldsSitAtTheirOffsets) {
    const UINT32 defaults[6] = {1, 30, 208, 316, 128, 196};
    struct Case {
        LONGLONG intervalMs;
        UINT32 below, fps;
    };
    for (const Case c : {Case{100, 1, 10}, Case{33, 0, 0}, Case{0, 0, 0}}) {
        BlurFrameRateReport report;
        std::memset(&report, 0xEE, sizeof(report));
        FillBlurFrameRateReport(&report, c.intervalMs, 18, 30, defaults);
        BYTE bytes[112];
        std::memcpy(bytes, &report, sizeof(bytes));
        auto u32 = [&](size_t at) {
            UINT32 v;
            std::memcpy(&v, bytes + at, 4);
            return v;
        };
        EXPECT_EQ(u32(24), c.below);
        EXPECT_EQ(u32(48), c.fps);
        EXPECT_EQ(u32(52), c.below ? 30u : 0u);
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(u32(72 + 4 * i), c.below ? defaults[i] : 0u);
        // Every other byte is zero.
        for (size_t at = 0; at < sizeof(bytes); ++at) {
            const bool named = (at >= 24 && at < 28) || (at >= 48 && at < 56) || (at >= 72 && at < 96);
            if (!named) {
                EXPECT_EQ(bytes[at], 0) << "offset " << at;
            }
        }
    }
}

TEST_F(ProcessorStagesTest, DoTransformRefusesStillPinsAndOtherFormats) {
    struct Case {
        GUID category;
        GUID subtype;
        HRESULT expected;
    };
    const Case cases[] = {
        {PINNAME_IMAGE, MFVideoFormat_YUY2, E_FAIL},      {PINNAME_VIDEO_STILL, MFVideoFormat_NV12, E_FAIL},
        {PINNAME_VIDEO_CAPTURE, MFVideoFormat_L8, E_FAIL}, {PINNAME_VIDEO_CAPTURE, MFVideoFormat_RGB24, E_FAIL},
        {PINNAME_VIDEO_CAPTURE, MFVideoFormat_YUY2, S_OK}, {PINNAME_VIDEO_CAPTURE, MFVideoFormat_MJPG, S_OK},
        {GUID_NULL, MFVideoFormat_NV12, S_OK},
    };
    for (const Case& c : cases) {
        ComPtr<COutPin> pin = Pin();
        if (c.category != GUID_NULL) {
            ASSERT_EQ(pin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, c.category), S_OK);
        }
        ComPtr<IMFMediaType> in = VideoType(c.subtype, 64, 32);
        ComPtr<IMFMediaType> out = VideoType(MFVideoFormat_YUY2, 64, 32);
        ComPtr<IMFSample> given = NewSample();
        IMFSample* sample = given.Get();
        EXPECT_EQ(pin->DoTransform(sample, in.Get(), out.Get()), c.expected);
        EXPECT_EQ(sample, given.Get());
    }
}

// A pin whose face-detection state the test can see.
class FaceDetectPin final : public COutPin {
public:
    explicit FaceDetectPin(CQsDMFT* owner) : COutPin(0, owner, nullptr) {}
    void GiveBuffer(UINT32 bytes) {
        m_pFaceDetectBuffer = new BYTE[bytes]();
        m_nFaceDetectBufferSize = bytes;
    }
    std::vector<BYTE> Copied() const {
        return m_pFaceDetectBuffer ? std::vector<BYTE>(m_pFaceDetectBuffer, m_pFaceDetectBuffer + m_nFaceDetectBufferSize)
                                   : std::vector<BYTE>();
    }
    bool WorkerStarted() const { return m_hFaceDetectThread.load() != nullptr; }
    static std::mutex& FaceLock() { return m_faceDetectLock; }
};

ComPtr<IMFSample> FilledSample(BYTE value, DWORD bytes) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    EXPECT_EQ(MFCreateMemoryBuffer(bytes, &buffer), S_OK);
    BYTE* p = nullptr;
    EXPECT_EQ(buffer->Lock(&p, nullptr, nullptr), S_OK);
    std::memset(p, value, bytes);
    buffer->Unlock();
    EXPECT_EQ(buffer->SetCurrentLength(bytes), S_OK);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    return sample;
}

TEST_F(ProcessorStagesTest, FaceDetectionCopiesGrowSkipWhenBusyAndTheWorkerStartsOnce) {
    ComPtr<FaceDetectPin> pin(new FaceDetectPin(m_owner.Get()));
    ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_YUY2, 8, 4);
    auto run = [&](BYTE value, DWORD bytes) {
        ComPtr<IMFSample> s = FilledSample(value, bytes);
        IMFSample* raw = s.Get();
        EXPECT_EQ(pin->DoGlobalTransform(raw, type.Get(), type.Get()), S_OK);
        EXPECT_EQ(raw, s.Get());
    };
    // Nothing asks for a copy: no copy, no worker.
    pin->GiveBuffer(16);
    run(0x11, 64);
    EXPECT_EQ(pin->Copied(), std::vector<BYTE>(16, 0));
    EXPECT_FALSE(pin->WorkerStarted());

    // Face tracking: the buffer grows to the frame and holds it; the worker starts.
    m_owner->m_bEnableFaceTracking = 1;
    run(0x22, 64);
    EXPECT_EQ(pin->Copied(), std::vector<BYTE>(64, 0x22));
    EXPECT_TRUE(pin->WorkerStarted());

    // A copy in progress elsewhere: this frame is skipped, not waited for.
    {
        std::lock_guard<std::mutex> busy(FaceDetectPin::FaceLock());
        run(0x33, 64);
    }
    EXPECT_EQ(pin->Copied(), std::vector<BYTE>(64, 0x22));

    // Photo mode without tracking, blur or light correction stops the worker for good.
    m_owner->m_bEnableFaceTracking = 0;
    m_owner->m_bIsPhotoMode = 1;
    run(0x44, 64);
    EXPECT_FALSE(pin->WorkerStarted());
    m_owner->m_bIsPhotoMode = 0;
    m_owner->m_bEnableFaceTracking = 1;
    run(0x55, 64);
    EXPECT_EQ(pin->Copied(), std::vector<BYTE>(64, 0x55));
    EXPECT_FALSE(pin->WorkerStarted());
    m_owner->m_bEnableFaceTracking = 0;
}

}  // namespace
