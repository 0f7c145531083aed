// The crash guard end to end: a transform with crash detection switched on by its test seam
// streams through the simulated pipeline with a processor that faults on frame 5. With one earlier
// crash of that processor in the camera's record the fault is handled: that frame is dropped, the
// later ones pass without the processor, and the record counts 2. With none, the fault is the
// processor's first: the process ends by the signal, with the crash saved.
#include <gtest/gtest.h>

#include <plat/machine.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "QsDMFT.h"
#include "SimPipeline.h"
#include "common/RegistryHelpers.h"
#include "crash/crash_test_support.h"
#include "module/module_test_util.h"
#include "outpin/OutPin.h"

using Microsoft::WRL::ComPtr;

namespace {

using namespace crashtest;

constexpr uint32_t kFrames = 12;
constexpr int kFaultingFrame = 5;

struct Session {
    ComPtr<IMFDeviceTransform> transform;
    CQsDMFT* dmft = nullptr;
    sim::PipelineReport report;
    std::vector<uint32_t> seen;
    // What the processor saw; the processor itself is the output pin's and goes with it.
    std::shared_ptr<const ProcessorSeen> processor;
    UINT32 loaded = 0;
};

// One session of a new transform with crash detection on: kFrames YUY2 frames over the serial
// road; `seed` earlier crashes of the processor are counted in the record before the stream starts.
void Stream(const sim::CameraProfile& profile, int seed, Session* s) {
    s->transform = moduletest::NewTransform();
    s->dmft = moduletest::AsDMFT(s->transform);
    CQsDMFT* dmft = s->dmft;
    dmft->SetCrashDetectEnabledForTesting();
    static std::mutex mu;
    static std::vector<uint32_t>* seen;
    seen = &s->seen;
    sim::PipelineOptions o;
    o.transform = s->transform;
    o.profile = profile;
    o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 1280, 720}};
    o.frameCount = kFrames;
    o.outputTimeoutMs = 250;  // the dropped frame is waited for this long
    o.afterInitialize = [dmft, seed, s] {
        s->loaded = dmft->m_bCrashDataLoaded;
        for (int i = 0; i < seed; ++i) dmft->m_crashDataManager.AddExceptionRecord(L"VP_Test", EXCEPTION_ACCESS_VIOLATION);
        {
            CAutoLock lock(dmft->m_crashDataManager.GetLock());
            (void)dmft->m_crashDataManager.SaveCrashDataToRegistryInternal();
        }
        auto* processor = new FaultingProcessor(Fault::AccessViolation, kFaultingFrame);
        s->processor = processor->Seen();
        COutPin* pin = dmft->FindOutputPinById(0);
        if (!pin || FAILED(pin->AddVideoProcessor(processor))) delete processor;
    };
    o.onFrame = [](const sim::FrameReport& f, IMFSample*) {
        std::lock_guard lock(mu);
        if (f.frameNumber) seen->push_back(*f.frameNumber);
    };
    plat::SetMachineProcessorCount(2);
    s->report = sim::RunPipeline(o);
    plat::SetMachineProcessorCount(0);
}

sim::CameraProfile Profile() {
    sim::CameraProfile profile;
    std::string error;
    EXPECT_EQ(sim::LoadNamedCameraProfile("rgb_one_stream", &profile, &error), S_OK) << error;
    return profile;
}

TEST(CrashPipeline, AHandledCrashDropsItsFrameAndSwitchesTheProcessorOff) {
    moduletest::MachineScope machine;
    Session s;
    Stream(Profile(), 1, &s);
    CQsDMFT* dmft = s.dmft;

    EXPECT_EQ(s.loaded, 1u);
    ASSERT_NE(s.processor, nullptr);
    std::string errors;
    for (const std::string& e : s.report.errors) errors += e + "\n";
    EXPECT_TRUE(s.report.Clean()) << errors;
    // The processor had its type through the guard, ran up to its fault, and never again.
    EXPECT_EQ(s.processor->typeChanges.load(), 1);
    EXPECT_EQ(s.processor->calls.load(), kFaultingFrame + 1);
    EXPECT_TRUE(s.processor->crashed.load());
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < kFrames; ++n)
        if (n != uint32_t(kFaultingFrame)) expected.push_back(n);
    EXPECT_EQ(s.seen, expected);

    EXPECT_EQ(dmft->m_crashDataManager.GetModuleCrashCount(L"VP_Test"), 2u);
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(dmft->m_hHealthKey, L"HealthData", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> stored(size);
    ASSERT_EQ(RegQueryValueExW(dmft->m_hHealthKey, L"HealthData", nullptr, nullptr, stored.data(), &size),
              ERROR_SUCCESS);
    ASSERT_EQ(size, crash_layout::kHeaderSize + crash_layout::kRecordSize);
    EXPECT_EQ(stored[crash_layout::kHeaderSize + crash_layout::kRecCount], 2);
}

TEST(CrashPipeline, AProcessorThatIsDisabledInTheRecordIsNotCalled) {
    moduletest::MachineScope machine;
    Session s;
    // Ten earlier crashes: the eleventh, in this session, is handled and disables the module.
    Stream(Profile(), int(kModuleDisableThreshold), &s);
    ASSERT_NE(s.processor, nullptr);
    EXPECT_EQ(s.processor->calls.load(), kFaultingFrame + 1);

    // The camera's next transform does not call the processor at all.
    Session t;
    Stream(Profile(), 0, &t);
    ASSERT_NE(t.processor, nullptr);
    EXPECT_TRUE(t.dmft->m_crashDataManager.IsModuleDisabled(L"VP_Test"));
    EXPECT_TRUE(t.processor->crashed.load());
    EXPECT_EQ(t.processor->typeChanges.load(), 0);
    EXPECT_EQ(t.processor->calls.load(), 0);
    EXPECT_EQ(t.seen.size(), size_t(kFrames));
}

TEST(CrashPipeline, AnUnseededCrashEndsTheProcessWithTheCrashSaved) {
    moduletest::MachineScope machine;
    SharedRegistry store;  // a registry file the child writes and this process reads
    const sim::CameraProfile profile = Profile();
    const int status = RunInChild([&] {
        Session s;
        Stream(profile, 0, &s);
        return 0;
    });
    EXPECT_TRUE(KilledBy(status, SIGSEGV)) << status;

    std::vector<wchar_t> path(profile.symbolicLink.begin(), profile.symbolicLink.end());
    path.resize(MAX_PATH, L'\0');
    HKEY health = nullptr;
    ASSERT_TRUE(InitCrashDetectKey(path.data(), &health));
    CrashDataManager m;
    m.SetHealthKey(health);
    EXPECT_TRUE(m.LoadCrashDataFromRegistry());
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_Test"), 1u);
    EXPECT_FALSE(m.IsModuleDisabled(L"VP_Test"));
    RegCloseKey(health);
}

}  // namespace
