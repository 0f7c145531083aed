// The software shutter detector: the threshold lists, the mean luma, the 31-frame window and what
// each evaluated frame does to the privacy processor and the transform, the face-authentication
// switch, and frames it must not read.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "common/RegistryHelpers.h"
#include "processor_rig.h"
#include "processors/VP_Privacy.h"
#include "processors/VP_SwShutter.h"

namespace {

using qs_test::ComPtr;
using qs_test::OwnerTransform;

TEST(SwShutterThresholds, EachListGivesItsValueAndTheLaterListWins) {
    struct Case {
        USHORT vid, pid;
        UINT32 threshold;
    };
    const Case cases[] = {
        {0x3E5A, 0x5135, 35}, {0x3E5A, 0x5136, 35}, {0x3E5A, 0x5125, 25}, {0x3E5A, 0x5120, 20}, {0x3E5A, 0x5301, 13},
        {0x3E5A, 0x5312, 13}, {0x3E5A, 0x5401, 8},  {0x3E5A, 0x5406, 8},  {0x3E5A, 0x5101, 45}, {0x1234, 0x5678, 45},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VP_SwShutter::BlackThresholdFor(c.vid, c.pid), c.threshold) << std::hex << c.pid;
    // A module on two lists takes the value of the later one.
    const UsbModuleId first[] = {{1, 1}, {1, 2}}, second[] = {{1, 2}};
    const ShutterThresholdList lists[] = {{35, first}, {8, second}};
    EXPECT_EQ(VP_SwShutter::BlackThresholdIn(lists, 1, 2), 8u);
    EXPECT_EQ(VP_SwShutter::BlackThresholdIn(lists, 1, 1), 35u);

    for (USHORT pid = 0x5101; pid <= 0x5106; ++pid) EXPECT_TRUE(VP_SwShutter::IsShutterExempt(0x3E5A, pid));
    EXPECT_FALSE(VP_SwShutter::IsShutterExempt(0x3E5A, 0x5135));
}

TEST(SwShutterMean, LumaOfEachLayout) {
    const BYTE yuy2[] = {100, 0, 50, 0};
    EXPECT_EQ(VP_SwShutter::CalYMeanFromYUY2(yuy2, 2, 1), 75u);
    const BYTE nv12[] = {0, 1, 2, 3, 4, 5, 6, 7, 200, 200, 200, 200};
    EXPECT_EQ(VP_SwShutter::CalYMeanFromNV12(nv12, 4, 2), 3u);
    EXPECT_EQ(VP_SwShutter::CalYMeanFromNV12(nullptr, 4, 2), 0xFFFFFFFFu);
}

// A detector beside a privacy processor on one pin, with the threshold 45.
struct Detector {
    OwnerTransform owner;
    VP_Privacy privacy{owner.dmft.Get()};
    VP_SwShutter shutter{owner.dmft.Get()};
    ComPtr<qs_test::LentProcessorsPin> pin{new qs_test::LentProcessorsPin(owner.dmft.Get(), {&privacy, &shutter})};

    explicit Detector(bool nv12 = false) {
        shutter.SetBlackThreshold(45);
        shutter.SetOwnerPin(pin.Get());
        shutter.ChangeMediaType(qs_test::MakeVideoType(nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2, 64, 32).Get());
    }
    HRESULT Frame(int luma) {
        auto f = qs_test::MakeLumaFrame(false, 64, 32, [luma](int, int) { return luma; });
        UINT32 length = UINT32(f.size());
        return shutter.Process(f.data(), 64, 32, &length);
    }
    bool PrivacyOn() { return privacy.GetEnableProcess() != FALSE; }
};

TEST(SwShutter, DarkFramesCloseTheShutterForThirtyOneFrames) {
    Detector d;
    for (int i = 1; i <= 31; ++i) {
        ASSERT_EQ(d.Frame(10), S_OK);
        EXPECT_TRUE(d.shutter.IsShutterOn()) << i;
        EXPECT_EQ(d.shutter.SampleCount(), UINT32(i));
    }
    EXPECT_TRUE(d.PrivacyOn());
    EXPECT_EQ(d.privacy.m_EnableShutterOn.load(), 1u);
    EXPECT_EQ(d.owner.dmft->m_dwLastShutterOnMode.load(), 1u);
    EXPECT_TRUE(d.shutter.GetEnableProcess());
    // The 32nd frame switches the detector off; the privacy picture stays.
    ASSERT_EQ(d.Frame(10), S_OK);
    EXPECT_FALSE(d.shutter.GetEnableProcess());
    EXPECT_FALSE(d.shutter.IsShutterOn());
    EXPECT_EQ(d.shutter.SampleCount(), 0u);
    EXPECT_TRUE(d.PrivacyOn());
    d.shutter.Rearm();
    EXPECT_TRUE(d.shutter.GetEnableProcess());
}

TEST(SwShutter, BrightFramesAndManualExposureOpenIt) {
    struct Case {
        const char* what;
        int luma;
        UINT32 autoAE, cameraPrivacy;
        bool shutterOn, privacyOn;
    };
    const Case cases[] = {
        {"dark", 10, 1, 0, true, true},
        {"at the threshold counts as bright", 45, 1, 0, false, false},
        {"just below", 44, 1, 0, true, true},
        {"dark with manual exposure", 10, 0, 0, false, false},
        {"bright while the camera's privacy is on", 120, 1, 1, false, true},
    };
    for (const Case& c : cases) {
        Detector d;
        d.owner.dmft->m_bAutoAE.store(c.autoAE);
        d.owner.dmft->m_bCameraPrivacyOn = c.cameraPrivacy;
        d.privacy.SetEnableProcess(TRUE);  // as a dark frame before left it
        ASSERT_EQ(d.Frame(c.luma), S_OK) << c.what;
        EXPECT_EQ(d.shutter.IsShutterOn() == TRUE, c.shutterOn) << c.what;
        EXPECT_EQ(d.PrivacyOn(), c.privacyOn) << c.what;
        EXPECT_EQ(d.privacy.m_EnableShutterOn.load(), c.shutterOn ? 1u : 0u) << c.what;
    }
}

TEST(SwShutter, ElectronicPrivacyShowsTheOrdinaryPicture) {
    Detector d;
    d.owner.dmft->m_bEPrivacyOn.store(1);
    ASSERT_EQ(d.Frame(10), S_OK);
    EXPECT_FALSE(d.shutter.IsShutterOn());
    EXPECT_TRUE(d.PrivacyOn());
    EXPECT_EQ(d.privacy.m_EnableShutterOn.load(), 0u);
    EXPECT_EQ(d.owner.dmft->m_dwLastShutterOnMode.load(), 0u);
}

TEST(SwShutter, FaceAuthenticationModeTwoSwitchesItOff) {
    Detector d;
    ASSERT_EQ(d.Frame(10), S_OK);
    WriterRegistryQWord(d.owner.SettingsKey(), L"EXT_FACEAUTHMODE", 2);
    ASSERT_EQ(d.Frame(200), S_OK);
    EXPECT_FALSE(d.shutter.GetEnableProcess());
    EXPECT_EQ(d.shutter.SampleCount(), 0u);
    EXPECT_TRUE(d.shutter.IsShutterOn());  // left as the frame before left it
    EXPECT_TRUE(d.PrivacyOn());
}

TEST(SwShutter, FramesItCannotReadAreSkippedOrRefused) {
    Detector d;
    UINT32 length = 16;
    BYTE byte = 0;
    EXPECT_EQ(d.shutter.Process(nullptr, 64, 32, &length), E_INVALIDARG);
    EXPECT_EQ(d.shutter.Process(&byte, 0, 32, &length), E_INVALIDARG);
    EXPECT_EQ(d.shutter.Process(&byte, 64, 0, &length), E_INVALIDARG);
    length = 0;
    EXPECT_EQ(d.shutter.Process(&byte, 64, 32, &length), E_INVALIDARG);
    // A short frame, exactly as long as it is: nothing beyond it is read (AddressSanitizer).
    for (bool nv12 : {false, true}) {
        Detector n(nv12);
        auto shortFrame = std::make_unique<BYTE[]>(64 * 32);
        length = 64 * 32 - (nv12 ? 0 : 1);
        EXPECT_EQ(n.shutter.Process(shortFrame.get(), 64, 32, &length), S_OK);
        EXPECT_EQ(n.shutter.SampleCount(), 0u) << nv12;
    }
    // Compressed and RGB24 frames are not read at all.
    for (const GUID* subtype : {&MFVideoFormat_MJPG, &MFVideoFormat_RGB24, &MFVideoFormat_H264}) {
        Detector c;
        c.shutter.ChangeMediaType(qs_test::MakeVideoType(*subtype, 64, 32).Get());
        std::vector<BYTE> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
        length = UINT32(jpeg.size());
        EXPECT_EQ(c.shutter.Process(jpeg.data(), 64, 32, &length), S_OK);
        EXPECT_EQ(c.shutter.SampleCount(), 0u);
        EXPECT_FALSE(c.shutter.IsShutterOn());
    }
}

TEST(SwShutter, FramesOnSeveralThreadsAreCountedOnce) {
    Detector d;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(d.Frame(10), S_OK);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(d.shutter.SampleCount(), 24u);
}

TEST(SwShutter, ThroughTheStageRunnerTheChainGoesOn) {
    Detector d;
    const auto frame = qs_test::MakeLumaFrame(false, 64, 32, [](int, int) { return 10; });
    const auto out = qs_test::RunFrame({&d.shutter}, frame, false, 64, 32);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.bytes, frame);  // it only reads
    EXPECT_TRUE(d.shutter.IsShutterOn());
}

}  // namespace
