// The video-processor interface: the stage runner's rules, the base class's defaults, and the
// guarded calls turning C++ exceptions into results.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_fixtures.h"
#include "processors/BaseVideoProcessor.h"
#include "stage_runner.h"

namespace {

using qs_test::ComPtr;

// A processor that records its calls and answers what it is told.
class FakeProcessor final : public CBaseVideoProcessor {
public:
    enum class Throw { None, BadAlloc, OutOfRange, Runtime };

    FakeProcessor(const char* name, UINT32 stage, BOOL enabled, HRESULT result, std::vector<std::string>* calls)
        : CBaseVideoProcessor(GUID_NULL, 0), m_result(result), m_calls(calls) {
        m_name = name;
        m_priority = stage;
        SetEnableProcess(enabled);
    }

    void OnPropertyChange(BaseProperty*) override {}
    HRESULT ChangeMediaType(IMFMediaType*) override {
        ThrowIfAsked();
        return S_OK;
    }
    HRESULT Process(CSampleManager* manager) override {
        if (manager == nullptr) return S_FALSE;
        if (m_calls != nullptr) m_calls->push_back(m_name);
        ThrowIfAsked();
        return m_result;
    }
    HRESULT Process(IMFSample**, IMFMediaType*) override { return m_result; }
    HRESULT Process(BYTE*, UINT32, UINT32, UINT32*) override { return m_result; }
    HRESULT Process() override { return E_NOTIMPL; }
    BOOL GetEnableProcess() override {
        if (CrashDisablesProcess()) return FALSE;
        return m_bEnableProcess.load() != 0;
    }

    Throw m_throw = Throw::None;

private:
    void ThrowIfAsked() {
        switch (m_throw) {
        case Throw::None: return;
        case Throw::BadAlloc: throw std::bad_alloc();
        case Throw::OutOfRange: throw std::out_of_range("index");
        case Throw::Runtime: throw std::runtime_error("processor fault");
        }
    }

    HRESULT m_result;
    std::vector<std::string>* m_calls;
};

struct ProcessorSpec {
    const char* name;
    UINT32 stage;
    BOOL enabled;
    HRESULT result;
};

struct RunnerCase {
    const char* what;
    std::vector<ProcessorSpec> processors;
    HRESULT expected;
    std::vector<std::string> ran;
};

class StageRunnerTest : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(StageRunnerTest, RunsStagesInOrderAndStopsAsTheRulesSay) {
    const RunnerCase& c = GetParam();
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<FakeProcessor>> owned;
    std::vector<CBaseVideoProcessor*> list;
    for (const ProcessorSpec& s : c.processors) {
        owned.push_back(std::make_unique<FakeProcessor>(s.name, s.stage, s.enabled, s.result, &calls));
        list.push_back(owned.back().get());
    }
    ComPtr<IMFSample> sample = qs_test::MakeFrameSample(std::vector<BYTE>(64, 0x11), 64);
    ComPtr<IMFMediaType> type = qs_test::MakeVideoType(MFVideoFormat_YUY2, 8, 4);
    IMFSample* raw = sample.Detach();
    IMFSample* const given = raw;

    EXPECT_EQ(qs_test::RunProcessorStages(list, &raw, type.Get()), c.expected);
    EXPECT_EQ(calls, c.ran);
    EXPECT_EQ(raw, given);  // no processor here replaces the sample
    sample.Attach(raw);
    EXPECT_EQ(qs_test::SampleBytes(sample.Get()), std::vector<BYTE>(64, 0x11));
}

const HRESULT kFail = E_FAIL;
INSTANTIATE_TEST_SUITE_P(
    Rules, StageRunnerTest,
    ::testing::Values(
        RunnerCase{"privacy ends the chain",
                   {{"VP_PTZ", 3, TRUE, S_OK}, {"VP_Privacy", 0, TRUE, S_OK}},
                   S_OK,
                   {"VP_Privacy"}},
        RunnerCase{"the shutter detector lets the chain go on",
                   {{"VP_PTZ", 3, TRUE, S_OK}, {"VP_SwShutter", 0, TRUE, S_OK}, {"VP_FaceROI", 2, TRUE, S_OK}},
                   S_OK,
                   {"VP_SwShutter", "VP_FaceROI", "VP_PTZ"}},
        RunnerCase{"a name only close to the shutter detector's ends the chain",
                   {{"VP_SwShutterX", 0, TRUE, S_OK}, {"VP_PTZ", 3, TRUE, S_OK}},
                   S_OK,
                   {"VP_SwShutterX"}},
        RunnerCase{"a positive result at later stages goes on and is the result",
                   {{"VP_FaceROI", 2, TRUE, S_FALSE}, {"VP_PTZ", 3, TRUE, S_FALSE}},
                   S_FALSE,
                   {"VP_FaceROI", "VP_PTZ"}},
        RunnerCase{"a failure drops the frame at once",
                   {{"VP_FaceROI", 2, TRUE, kFail}, {"VP_PTZ", 3, TRUE, S_OK}},
                   E_DROPFRAME,
                   {"VP_FaceROI"}},
        RunnerCase{"a processor's own drop",
                   {{"VP_SwShutter", 0, TRUE, E_DROPFRAME}, {"VP_PTZ", 3, TRUE, S_OK}},
                   E_DROPFRAME,
                   {"VP_SwShutter"}},
        RunnerCase{"disabled processors are skipped at every stage",
                   {{"VP_Privacy", 0, FALSE, S_OK}, {"VP_Rotate", 3, FALSE, S_OK}, {"VP_PTZ", 3, TRUE, S_OK}},
                   S_OK,
                   {"VP_PTZ"}},
        RunnerCase{"nothing enabled: the frame comes back unchanged",
                   {{"VP_Privacy", 0, FALSE, S_OK}, {"VP_PTZ", 3, FALSE, S_OK}},
                   S_OK,
                   {}},
        RunnerCase{"within a stage, list order", 
                   {{"VP_Rotate", 3, TRUE, S_OK}, {"VP_PTZ", 3, TRUE, S_OK}},
                   S_OK,
                   {"VP_Rotate", "VP_PTZ"}}),
    [](const ::testing::TestParamInfo<RunnerCase>& param) { return "case" + std::to_string(param.index); });

TEST(VideoProcessorBase, DefaultsOfANewProcessor) {
    FakeProcessor p("VP_Test", 2, FALSE, S_OK, nullptr);
    EXPECT_TRUE(p.GetProcessedROIs().empty());
    EXPECT_FALSE(p.HasProcessedROI());
    EXPECT_FALSE(p.NeedRecreateSample());
    EXPECT_FALSE(p.NeedProcessTouchROI());
    const RECT in{1, 2, 3, 4};
    RECT out{9, 9, 9, 9};
    EXPECT_FALSE(p.ProcessTouchROI(640, 480, &in, &out));
    EXPECT_FALSE(p.ProcessROIControl(640, 480, &in, &out));
    EXPECT_EQ(out.left, 9);
    EXPECT_EQ(out.bottom, 9);
    EXPECT_EQ(p.GetName(), "VP_Test");
    EXPECT_EQ(p.Process(static_cast<CSampleManager*>(nullptr)), S_FALSE);
}

TEST(VideoProcessorBase, CrashDetectedDisablesForGood) {
    FakeProcessor p("VP_Test", 0, TRUE, S_OK, nullptr);
    EXPECT_TRUE(p.GetEnableProcess());
    p.SetCrashDetected();
    EXPECT_FALSE(p.GetEnableProcess());
    p.SetEnableProcess(TRUE);
    EXPECT_FALSE(p.GetEnableProcess());
}

TEST(VideoProcessorBase, GuardedCallsTurnExceptionsIntoResults) {
    struct Case {
        FakeProcessor::Throw what;
        HRESULT expected;
    };
    const Case cases[] = {{FakeProcessor::Throw::None, S_OK},
                          {FakeProcessor::Throw::BadAlloc, E_OUTOFMEMORY},
                          {FakeProcessor::Throw::OutOfRange, HRESULT(0xC00D36BF)},
                          {FakeProcessor::Throw::Runtime, E_UNEXPECTED}};
    ComPtr<IMFSample> sample = qs_test::MakeFrameSample(std::vector<BYTE>(16), 16);
    ComPtr<IMFMediaType> type = qs_test::MakeVideoType(MFVideoFormat_YUY2, 4, 2);
    for (const Case& c : cases) {
        FakeProcessor p("VP_Test", 3, TRUE, S_OK, nullptr);
        p.m_throw = c.what;
        CSampleManager manager(sample.Get(), type.Get());
        EXPECT_EQ(p.ProcessSEH(&manager, "VP_Test", nullptr), c.expected);
        EXPECT_EQ(p.ChangeMediaTypeSEH(type.Get(), "VP_Test", nullptr), c.expected);
        // An exception is an error, not a crash: the processor stays usable.
        EXPECT_FALSE(p.IsCrashDetected());
        EXPECT_TRUE(p.GetEnableProcess());
    }
}

TEST(VideoProcessorBase, RunnerDropsTheFrameOfAThrowingProcessor) {
    std::vector<std::string> calls;
    FakeProcessor throwing("VP_FaceROI", 2, TRUE, S_OK, &calls);
    FakeProcessor later("VP_PTZ", 3, TRUE, S_OK, &calls);
    throwing.m_throw = FakeProcessor::Throw::Runtime;
    ComPtr<IMFSample> sample = qs_test::MakeFrameSample(std::vector<BYTE>(16), 16);
    ComPtr<IMFMediaType> type = qs_test::MakeVideoType(MFVideoFormat_YUY2, 4, 2);
    for (bool guarded : {false, true}) {
        calls.clear();
        IMFSample* raw = sample.Get();
        EXPECT_EQ(qs_test::RunProcessorStages({&throwing, &later}, &raw, type.Get(), guarded), E_DROPFRAME);
        EXPECT_EQ(calls, std::vector<std::string>{"VP_FaceROI"});
    }
}

}  // namespace
