// The privacy and shutter monitoring threads and the frame-stop watchdog, stepped poll by poll on
// a manual clock: the controller's privacy SETs and the settings-key values of the shutter and
// palm, the driver and chip pollers, the recoveries of a frame stop, the module adjustment, and
// stops that return while the clock stands still.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "outpin/OutPinModuleLists.h"
#include "outpin/monitor_rig.h"
#include "outpin/road_test_support.h"

using namespace monitortest;

namespace {

// A stop (or any call) that returns within a few seconds of real time while the clock stands still.
bool ReturnsPromptly(const std::function<void()>& call) {
    std::future<void> done = std::async(std::launch::async, call);
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

class PrivacyThreadTest : public ::testing::Test {
protected:
    PrivacyThreadTest() : m_scoped(m_clock) {}
    // The default privacy thread on a camera with the cover-mode control and the privacy-status
    // feature, polling in `mode` (1 palm, 2 shutter).
    void StartPrivacyThread(DWORD mode) {
        m_rig.Dmft()->m_bPrivacyStatusSupport = 1;
        m_rig.SetWord(L"PrivacyStatus", 1);
        m_rig.SetWord(L"PrivacyMode", mode);
        m_rig.Pin()->DoGLUProcess();
        ASSERT_NE(m_rig.Pin()->m_hPrivacyThread, nullptr);
        ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(1, 10000));  // the first poll is done
    }
    plat::ManualClock m_clock;
    plat::ScopedClock m_scoped;
    MonitorRig m_rig;
};

TEST_F(PrivacyThreadTest, AShutterClosedOverThreePollsIsSetOnceAndOpenedAgain) {
    m_rig.SetCover(2);
    StartPrivacyThread(2);
    for (int poll = 2; poll <= 3; ++poll) {
        m_rig.DeleteValue(L"LastShutterOnMode");
        Step(m_clock, 100);
        EXPECT_EQ(m_rig.Word(L"LastShutterOnMode"), 1) << "written on every poll";
    }
    EXPECT_EQ(m_rig.Sets().count.load(), 1);
    EXPECT_EQ(m_rig.ControlValue(), 1);
    EXPECT_EQ(m_rig.Text(L"Shutter On"), L"00:00:00");  // the manual clock's local time
    EXPECT_EQ(m_rig.Word(L"PrivacyState"), 1);
    EXPECT_EQ(m_rig.Dmft()->m_dwLastShutterOnMode.load(), 1u);
    EXPECT_EQ(m_rig.Dmft()->m_dwPrivacyModeApplied.load(), 2u);
    EXPECT_TRUE(m_rig.Privacy()->GetEnableProcess());

    m_rig.SetCover(0);
    m_clock.AdvanceMs(2000);  // the time of the change
    ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(1, 10000));
    EXPECT_EQ(m_rig.Sets().count.load(), 2);
    EXPECT_EQ(m_rig.ControlValue(), 0);
    EXPECT_EQ(m_rig.Text(L"Shutter Off"), L"00:00:02");
    EXPECT_EQ(m_rig.Word(L"PrivacyState"), 0);
    EXPECT_EQ(m_rig.Word(L"LastShutterOnMode"), 0);
    EXPECT_FALSE(m_rig.Privacy()->GetEnableProcess());
}

TEST_F(PrivacyThreadTest, APalmGestureTurnsPrivacyOnThenOff) {
    m_rig.SetCover(1);
    StartPrivacyThread(1);
    EXPECT_EQ(m_rig.ControlValue(), 1);
    EXPECT_EQ(m_rig.Text(L"Palm On"), L"00:00:00");
    EXPECT_EQ(m_rig.Text(L"Palm Off"), L"");
    Step(m_clock, 100);
    EXPECT_EQ(m_rig.ControlValue(), 0);
    EXPECT_EQ(m_rig.Text(L"Palm Off"), L"00:00:00");
    EXPECT_EQ(m_rig.Sets().count.load(), 2);
    EXPECT_EQ(m_rig.Dmft()->m_dwPrivacyModeApplied.load(), 1u);
    EXPECT_EQ(m_rig.Word(L"PrivacyState"), -1) << "the palm writes no privacy state";
}

TEST_F(PrivacyThreadTest, WithoutThePrivacyStatusNothingChanges) {
    m_rig.SetCover(3);
    StartPrivacyThread(2);
    m_rig.DeleteValue(L"PrivacyStatus");
    for (int i = 0; i < 3; ++i) Step(m_clock, 100);
    m_rig.SetWord(L"PrivacyStatus", 0);
    Step(m_clock, 100);
    // Only the first poll, which still saw the feature on, acted.
    EXPECT_EQ(m_rig.Sets().count.load(), 1);
    m_rig.DeleteValue(L"Shutter On");
    m_rig.Dmft()->m_dwLastShutterOnMode = 0;
    Step(m_clock, 100);
    EXPECT_EQ(m_rig.Text(L"Shutter On"), L"");
}

TEST_F(PrivacyThreadTest, ASecondStartMakesNoSecondThreadAndAStopReturnsAtOnce) {
    StartPrivacyThread(2);
    const HANDLE first = m_rig.Pin()->m_hPrivacyThread;
    m_rig.Pin()->DoGLUProcess();
    EXPECT_EQ(m_rig.Pin()->m_hPrivacyThread, first);
    m_rig.Privacy()->SetEnableProcess(TRUE);  // a stop with the privacy picture on
    EXPECT_TRUE(ReturnsPromptly([&] { m_rig.Pin()->StopPrivacyThread(); }));
    EXPECT_EQ(m_rig.Pin()->m_hPrivacyThread, nullptr);
    EXPECT_EQ(plat::BlockedTimedWaiters(), 0u);
}

TEST_F(PrivacyThreadTest, TheKdvModeThreadShowsTheShutterWithoutASetAndStopsAtOnce) {
    m_rig.Dmft()->m_bKDVMode = 1;
    m_rig.SetCover(2);
    StartPrivacyThread(2);
    EXPECT_EQ(m_rig.Sets().count.load(), 0);
    EXPECT_TRUE(m_rig.Privacy()->GetEnableProcess());
    EXPECT_EQ(m_rig.Privacy()->m_EnableShutterOn.load(), 1u);
    EXPECT_EQ(m_rig.Dmft()->m_bReadPrivacyStatus.load(), 2u);  // the KDV value
    EXPECT_EQ(m_rig.Text(L"Shutter On"), L"00:00:00");
    EXPECT_EQ(m_rig.Word(L"PrivacyState"), 1);
    m_rig.SetCover(0);
    Step(m_clock, 999);  // not yet: the period is one second
    EXPECT_TRUE(m_rig.Privacy()->GetEnableProcess());
    Step(m_clock, 1);
    EXPECT_FALSE(m_rig.Privacy()->GetEnableProcess());
    EXPECT_EQ(m_rig.Word(L"PrivacyState"), 0);
    EXPECT_TRUE(ReturnsPromptly([&] { m_rig.Pin()->StopPrivacyThread(); }));
}

// The chip poller reads the cover bit (bit 4 of 0xFF9C, clear = closed) before each poll.
TEST(ChipPrivacyThread, TheCoverBitOfTheChipIsThePrivacyStatus) {
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    MonitorRig rig(vendortest::RigOptions().Usb(kChipPrivacyPollModule.vid, kChipPrivacyPollModule.pid));
    rig.Chip().SetMemoryByte(0xFF9C, 0x00);
    rig.Pin()->DoGLUProcess();
    ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(1, 10000));
    EXPECT_EQ(rig.Dmft()->m_bReadPrivacyStatus.load(), 0u) << "no poll before the first period";
    Step(clock, 100);
    EXPECT_EQ(rig.Dmft()->m_bReadPrivacyStatus.load(), 1u);
    rig.Chip().SetMemoryByte(0xFF9C, 0x10);
    Step(clock, 100);
    EXPECT_EQ(rig.Dmft()->m_bReadPrivacyStatus.load(), 0u);
}

// Before build 22000 the 7E34 chip of a privacy type 3 to 6 has the driver's privacy polled.
TEST(KsPrivacyThread, TheDriversPrivacyIsPolled) {
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    sim::ChipConfig chip = vendortest::DefaultChip();
    chip.chipPid = kKsPrivacyPollChip;
    MonitorRig rig(vendortest::RigOptions().Chip(chip));
    CQsDMFT* dmft = rig.Dmft();
    dmft->m_dwICPid = kKsPrivacyPollChip;
    dmft->m_dwOSBuild = 19045;
    dmft->m_dwPrivacyType = 4;
    SetDriverPrivacy(rig, 1);
    rig.Pin()->DoGLUProcess();
    ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(1, 10000));
    Step(clock, 100);
    EXPECT_EQ(dmft->m_bReadPrivacyStatus.load(), 1u);
    SetDriverPrivacy(rig, 0);
    Step(clock, 100);
    EXPECT_EQ(dmft->m_bReadPrivacyStatus.load(), 0u);
}

class WatchdogTest : public ::testing::Test {
protected:
    WatchdogTest() : m_scoped(m_clock), m_rig(vendortest::RigOptions().Chip(GroupAChip())) {
        m_rig.Dmft()->m_bFrameStopDetect = 1;
        m_rig.Dmft()->m_dwStreamingState = 2;
        m_rig.Chip().SetMemoryByte(0x401E010C, 0x5A);
    }
    static sim::ChipConfig GroupAChip() {
        sim::ChipConfig chip = vendortest::DefaultChip();
        chip.chipPid = kEsdChipGroupA[0];
        return chip;
    }
    void Start() {
        m_rig.Dmft()->m_dwICVid = GroupAChip().chipVid;
        m_rig.Dmft()->m_dwICPid = GroupAChip().chipPid;
        m_rig.Pin()->StartFrameStopDetectThread();
        ASSERT_NE(m_rig.Pin()->m_hFrameStopDetectThread, nullptr);
        ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(1, 10000));  // poll 1 done
    }
    // The recovery writes so far.
    size_t Recoveries() {
        size_t n = 0;
        for (const sim::ChipMemoryWrite& w : m_rig.Chip().MemoryWrites()) n += w.address == 0x401E010C && w.value == 0;
        return n;
    }
    plat::ManualClock m_clock;
    plat::ScopedClock m_scoped;
    MonitorRig m_rig;
};

TEST_F(WatchdogTest, WithoutFramesARecoveryFallsOnPolls102And303) {
    Start();
    std::vector<int> recoveredAt;
    for (int poll = 2; poll <= 320; ++poll) {
        const size_t before = Recoveries();
        Step(m_clock, 100);
        if (Recoveries() != before) recoveredAt.push_back(poll);
    }
    EXPECT_EQ(recoveredAt, (std::vector<int>{102, 303}));
    EXPECT_EQ(m_rig.Chip().MemoryByte(0x401E010C), 0);
}

TEST_F(WatchdogTest, FramesOrAStoppedStreamKeepTheCountDown) {
    Start();
    for (int poll = 2; poll <= 150; ++poll) {
        m_rig.Pin()->m_FrameStopPollingCount = 0;  // a frame arrived, as the merge step records it
        Step(m_clock, 100);
        EXPECT_LE(m_rig.Pin()->m_FrameStopPollingCount.load(), 1u);
    }
    m_rig.Dmft()->m_dwStreamingState = 0;
    for (int poll = 0; poll < 150; ++poll) Step(m_clock, 100);
    EXPECT_LE(m_rig.Pin()->m_FrameStopPollingCount.load(), 1u) << "frozen while not streaming";
    EXPECT_EQ(Recoveries(), 0u);
    EXPECT_TRUE(ReturnsPromptly([&] { m_rig.Pin()->StopFrameStopDetectThread(); }));
    EXPECT_EQ(m_rig.Pin()->m_hFrameStopDetectThread, nullptr);
}

// With stream pause and privacy on, every frame stops the watchdog and the next start makes a new
// one: each frame returns while the clock stands still.
TEST_F(WatchdogTest, AStreamPauseWithPrivacyStopsTheWatchdogAtOnce) {
    m_rig.Dmft()->m_dwZunoStreamPauseCtrl = 1;
    m_rig.Privacy()->SetEnableProcess(TRUE);
    m_rig.Pin()->SetMediaType(Yuy2Type(640, 480).Get());
    Start();
    for (UINT32 i = 1; i <= 3; ++i) {
        ComPtr<IMFSample> frame = roadtest::Frame(i, 640 * 480 * 2);
        EXPECT_TRUE(ReturnsPromptly([&] { (void)m_rig.Pin()->AddSampleInternal_Merge(frame.Get(), nullptr, {}); }))
            << "frame " << i;
    }
    EXPECT_TRUE(ReturnsPromptly([&] { m_rig.Pin()->StopFrameStopDetectThread(); }));
    EXPECT_EQ(m_rig.Pin()->m_hFrameStopDetectThread, nullptr);
}

TEST(Watchdog, TheRecoveryWritesByChipGroup) {
    struct Case {
        const char* name;
        USHORT chipVid, chipPid;
        std::vector<sim::ChipMemoryWrite> writes;
        UINT32 kdvShutter = 0;
        LONG driverPrivacy = 0;
    } cases[] = {
        {"group A", 0x7A4D, kEsdChipGroupA[0], {{0x401E010C, 0}}},
        {"group B", 0x7A4D, kEsdChipGroupB[0], {{0x410E050C, 0}}},
        {"group C", 0x7A4D, kEsdChipGroupC[0], {{0x4018010C, 0}}},
        {"group D", 0x7A4D, kEsdChipGroupD[0], {{0xFF17, 0}}},
        {"group E", 0x7A4D, kEsdChipGroupE[0], {{0xFF17, 15}, {0xFF18, 15}}},
        {"another chip of the maker", 0x7A4D, 0x7E41, {}},
        {"another vendor's chip", 0x1B2C, kEsdChipGroupA[0], {}},
        {"shutter feature, driver privacy on", 0x7A4D, kEsdChipGroupA[0], {}, 1, 1},
        {"shutter feature, driver privacy off", 0x7A4D, kEsdChipGroupA[0], {{0x401E010C, 0}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        CQsDMFT* dmft = rig.Dmft();
        dmft->m_dwICVid = c.chipVid;
        dmft->m_dwICPid = c.chipPid;
        dmft->m_bKDVShutter = c.kdvShutter;
        SetDriverPrivacy(rig, c.driverPrivacy);
        rig.Pin()->ESDRecover();
        EXPECT_EQ(rig.Chip().MemoryWrites(), c.writes);
    }
}

TEST(Watchdog, TheModuleAdjustmentFollowsLevelAndMode) {
    struct Case {
        BYTE guard, r5, r6, mode, level;
        BYTE a041, a047;  // 0: not written
        BYTE reg1000;     // 0x20001000 afterwards (starts 0x55)
    } cases[] = {
        {0, 4, 0, 1, 0, 60, 42, 0xD5}, {0, 4, 0, 2, 0, 50, 16, 0xD5}, {0, 5, 8, 1, 1, 50, 32, 0x15},
        {0, 5, 9, 2, 1, 40, 12, 0x55}, {0, 5, 0, 1, 2, 35, 20, 0x15}, {0, 4, 0, 7, 2, 25, 15, 0xD5},
        {0, 4, 0, 1, 3, 0, 0, 0xD5},   {1, 4, 0, 1, 0, 0, 0, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "guard " << int(c.guard) << " r5 " << int(c.r5) << " r6 " << int(c.r6)
                                          << " mode " << int(c.mode) << " level " << int(c.level));
        MonitorRig rig;
        sim::SimChip& chip = rig.Chip();
        chip.SetMemoryByte(0x20002F4E, c.guard);
        chip.SetMemoryByte(0x2000159D, c.r5);
        chip.SetMemoryByte(0x20002FA9, c.r6);
        chip.SetMemoryByte(0x20001A83, c.mode);
        chip.SetMemoryByte(0x20001750, c.level);
        chip.SetMemoryByte(0x20001000, 0x55);
        chip.SetMemoryByte(0x41000004, 0xFF);
        chip.SetMemoryByte(0x4100A041, 0xEE);
        chip.SetMemoryByte(0x4100A047, 0xEE);
        rig.Pin()->WorkAround_9F6D();
        EXPECT_EQ(chip.MemoryByte(0x20001000), c.reg1000);
        EXPECT_EQ(chip.MemoryByte(0x41000004), c.guard ? 0xFF : 0xFD);
        EXPECT_EQ(chip.MemoryByte(0x4100A041), c.a041 ? c.a041 : 0xEE);
        EXPECT_EQ(chip.MemoryByte(0x4100A047), c.a047 ? c.a047 : 0xEE);
    }
}

// Every seventh streaming poll, and the first, runs the adjustment for a module that needs it.
TEST_F(WatchdogTest, TheModuleAdjustmentRunsOnEverySeventhPoll) {
    m_rig.Dmft()->m_bPrivacyGarbageWorkAround = 1;
    m_rig.Chip().SetMemoryByte(0x20001750, 0);
    m_rig.Chip().SetMemoryByte(0x20001A83, 1);
    auto adjustments = [&] {
        size_t n = 0;
        for (const sim::ChipMemoryWrite& w : m_rig.Chip().MemoryWrites()) n += w.address == 0x4100A041;
        return n;
    };
    Start();
    EXPECT_EQ(adjustments(), 1u);
    for (int poll = 2; poll <= 15; ++poll) {
        m_rig.Pin()->m_FrameStopPollingCount = 0;
        Step(m_clock, 100);
    }
    EXPECT_EQ(adjustments(), 3u);  // polls 1, 8 and 15
}

}  // namespace
