// Privacy monitoring and the frame-stop watchdog end to end through the simulated pipeline, on a
// manual clock that moves one frame interval before every frame and lets the monitoring threads
// finish their poll before the frame goes in:
// - a privacy shutter closed while the stream runs turns the output into the privacy picture
//   within one polling period (100 ms, three or four frames), and opening it brings the live
//   picture back as fast, with the settings-key values the monitoring writes;
// - a camera whose frames stop while the stream runs gets the chip's recovery write after 102
//   polls without a frame, and frames flow again once the sensor sends them.
#include <gtest/gtest.h>

#include <plat/clock.h>
#include <plat/machine.h>
#include <plat/sync.h>

#include <mutex>
#include <string>
#include <vector>

#include "FrameGenerator.h"
#include "QsDMFT.h"
#include "SimPipeline.h"
#include "SimSource.h"
#include "common/RegistryHelpers.h"
#include "module/module_test_util.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kFrameMs = 33;
constexpr uint32_t kPollFrames = 4;  // frames of 33 ms in which a 100 ms poll surely falls

// The camera's per-device settings key (created when missing), as the transform opens it.
HKEY OpenSettingsKey(const sim::CameraProfile& profile) {
    std::wstring link = profile.symbolicLink;
    HKEY key = nullptr, sibling = nullptr;
    EXPECT_TRUE(InitSoftwareKey(link.data(), &key, &sibling));
    if (sibling) RegCloseKey(sibling);
    return key;
}

std::wstring Text(HKEY key, const wchar_t* name) {
    wchar_t buffer[64] = {};
    return ReadRegistrySZ(key, name, buffer, sizeof(buffer)) ? std::wstring(buffer) : std::wstring();
}
LONGLONG Word(HKEY key, const wchar_t* name) {
    DWORD v = 0;
    return ReadRegistryWord(key, name, &v) ? LONGLONG(v) : -1;
}

std::string Errors(const sim::PipelineReport& r) {
    std::string errors;
    for (const std::string& e : r.errors) errors += e + "\n";
    return errors;
}

// Moves the clock one frame interval and waits until the monitoring threads are back in their
// wait (the first frame starts them).
void StepOneFrame(plat::ManualClock& clock, uint32_t frame, size_t threads) {
    clock.AdvanceMs(kFrameMs);
    if (frame > 0) {
        EXPECT_TRUE(plat::WaitForBlockedTimedWaiters(threads, 10000)) << "frame " << frame;
    }
}

class ShutterPipelineTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ShutterPipelineTest, AClosedShutterShowsThePrivacyPictureWithinAPoll) {
    constexpr uint32_t kFrames = 45, kCloseFrame = 10, kOpenFrame = 25;
    moduletest::MachineScope machine;
    std::string error;
    ASSERT_TRUE(plat::LoadMachineFixture(std::string(QS_TEST_DATA_DIR) + "/machines/win10-19040", &error)) << error;
    sim::PipelineOptions o;
    ASSERT_EQ(sim::LoadNamedCameraProfile("rgb_privacy", &o.profile, &error), S_OK) << error;
    o.profile.extendedUnitNode = 5;  // the cover-mode control of the notebook's shutter
    {
        // The privacy-status feature on (the maker's debug switch): shutter mode, status handled.
        HKEY key = OpenSettingsKey(o.profile);
        WriterRegistryWord(key, L"DebugGLU", 1);
        RegCloseKey(key);
    }
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    o.transform = transform;
    o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 1280, 720}};
    o.frameCount = kFrames;
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    o.beforeFrame = [&clock](uint32_t n, sim::SimSource& source) {
        if (n == kCloseFrame) source.SetPrivacyShutter(true);
        if (n == kOpenFrame) source.SetPrivacyShutter(false);
        StepOneFrame(clock, n, 1);
    };
    static std::mutex mu;
    static std::vector<std::optional<uint32_t>> seen;
    seen.clear();
    o.onFrame = [](const sim::FrameReport& f, IMFSample*) {
        std::lock_guard lock(mu);
        seen.push_back(f.frameNumber);
    };
    plat::SetMachineProcessorCount(GetParam() ? GetParam() + 2 : 2);
    const sim::PipelineReport r = sim::RunPipeline(o);
    plat::SetMachineProcessorCount(0);
    ASSERT_TRUE(r.Clean()) << Errors(r);

    uint32_t hidden = 0, liveAfter = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        const uint32_t pushed = uint32_t(i);  // every frame comes out, in order
        if (seen[i]) {
            EXPECT_EQ(*seen[i], pushed);
            EXPECT_FALSE(pushed >= kCloseFrame + kPollFrames && pushed < kOpenFrame) << "live frame " << pushed;
            liveAfter += pushed >= kOpenFrame;
            continue;
        }
        ++hidden;
        EXPECT_TRUE(pushed >= kCloseFrame && pushed < kOpenFrame + kPollFrames) << "hidden frame " << pushed;
    }
    EXPECT_GE(hidden, kOpenFrame - kCloseFrame - kPollFrames);
    EXPECT_GE(liveAfter, kFrames - kOpenFrame - kPollFrames);

    HKEY key = OpenSettingsKey(o.profile);
    EXPECT_EQ(Text(key, L"Shutter On"), L"00:00:00");  // the manual clock's local time
    EXPECT_EQ(Text(key, L"Shutter Off"), L"00:00:00");
    EXPECT_EQ(Word(key, L"PrivacyState"), 0);
    EXPECT_EQ(Word(key, L"LastShutterOnMode"), 0);
    EXPECT_EQ(Word(key, L"PrivacyMode"), 2);
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Roads, ShutterPipelineTest, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                             return p.param ? std::to_string(p.param) + "Workers" : std::string("Serial");
                         });

TEST(FrameStopPipeline, AStoppedSensorGetsTheRecoveryWriteAfter102Polls) {
    constexpr uint32_t kFrames = 130, kStopFrame = 5, kResumeFrame = 120;
    constexpr uint32_t kRecoveryAddress = 0x401E010C;
    moduletest::MachineScope machine;
    std::string error;
    sim::PipelineOptions o;
    ASSERT_EQ(sim::LoadNamedCameraProfile("rgb_watchdog", &o.profile, &error), S_OK) << error;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    o.transform = transform;
    o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 640, 480}};
    o.frameCount = kFrames;
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    // The poll of each frame interval: while frames are stopped, 100 ms (one watchdog poll) per
    // frame number.
    static std::vector<uint32_t> writesAt;  // frame numbers at whose poll the recovery was written
    writesAt.clear();
    o.beforeFrame = [&clock](uint32_t n, sim::SimSource& source) {
        if (n == kStopFrame) source.SetFramesStopped(true);
        if (n == kResumeFrame) source.SetFramesStopped(false);
        const size_t before = source.Chip()->MemoryWrites().size();
        clock.AdvanceMs(source.FramesStopped() ? 100 : kFrameMs);
        if (n > 0) {
            EXPECT_TRUE(plat::WaitForBlockedTimedWaiters(1, 10000)) << "frame " << n;
        }
        for (size_t i = before; i < source.Chip()->MemoryWrites().size(); ++i)
            if (source.Chip()->MemoryWrites()[i].address == kRecoveryAddress) writesAt.push_back(n);
    };
    const sim::PipelineReport r = sim::RunPipeline(o);
    ASSERT_TRUE(r.Clean()) << Errors(r);
    // Frames 5 to 119 never came; the watchdog's 102nd poll without a frame falls on the frame
    // interval of frame 5 + 101.
    EXPECT_EQ(writesAt, (std::vector<uint32_t>{kStopFrame + 101}));
    const sim::StreamReport* s = r.FindStream(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->framesOut, kFrames - (kResumeFrame - kStopFrame));
}

}  // namespace
