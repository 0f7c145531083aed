// The privacy processor: which picture each image set shows, how it replaces raw and compressed
// frames, the camera's restart interval, switching by the privacy control, and failing closed.
#include <gtest/gtest.h>

#include <ksmedia.h>

#include <memory>
#include <vector>

#include "common/SystemInfo.h"
#include "controls/BaseProperty.h"
#include "fake_property.h"
#include "frame_fixtures.h"
#include "processors/PrivacyImagePrep.h"
#include "processors/PrivacyImages.h"
#include "processors/VP_Privacy.h"
#include "stage_runner.h"

namespace {

using qs_test::ComPtr;

constexpr BYTE kUntouched = 0xAB;

using qs_test::FakeProperty;

const GUID& SubtypeOf(UINT32 format) {
    switch (format) {
    case FORMAT_CODE_NV12: return MFVideoFormat_NV12;
    case FORMAT_CODE_MJPG: return MFVideoFormat_MJPG;
    case FORMAT_CODE_I420: return MFVideoFormat_I420;
    default: return MFVideoFormat_YUY2;
    }
}

// A camera MJPG frame as far as the processor reads it: SOI, an optional DRI, SOS, then filler.
std::vector<BYTE> CameraJpeg(UINT32 restartInterval, size_t size = 4000) {
    std::vector<BYTE> f = {0xFF, 0xD8};
    if (restartInterval != 0)
        f.insert(f.end(), {0xFF, 0xDD, 0x00, 0x04, BYTE(restartInterval >> 8), BYTE(restartInterval)});
    f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x0C});
    f.resize(size - 2, 0x33);
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
}

// The processor of one test, enabled, with the output type of the frames.
struct Privacy {
    PrivacyTransformState state;
    VP_Privacy vp{nullptr, &state};

    Privacy(UINT32 imageSet, UINT32 format, UINT32 width, UINT32 height) {
        vp.m_privacyImage = imageSet;
        vp.SetEnableProcess(TRUE);
        vp.ChangeMediaType(qs_test::MakeVideoType(SubtypeOf(format), width, height).Get());
    }
};

// What the frame must hold when a raw frame shows that catalogue picture.
std::vector<BYTE> Expected(const PrivacyImageEntry* e, UINT32 w, UINT32 h, UINT32 format) {
    const size_t size = format == FORMAT_CODE_NV12 ? size_t(w) * h * 3 / 2 : size_t(w) * h * 2;
    std::vector<BYTE> out(size);
    UINT32 n = e->size;
    EXPECT_TRUE(ResizePrivacyImage(e->jpeg, e->width, e->height, FORMAT_CODE_MJPG, out.data(), w, h, format,
                                   UINT32(out.size()), &n, 0));
    return out;
}

// Runs the sample form on a frame of `bytes` in a buffer of maxLength bytes; the frame's data after.
struct SampleRun {
    HRESULT hr;
    std::vector<BYTE> bytes;
};
SampleRun RunOnSample(VP_Privacy& vp, const std::vector<BYTE>& bytes, DWORD maxLength, UINT32 format, UINT32 width,
                      UINT32 height) {
    ComPtr<IMFSample> sample = qs_test::MakeFrameSample(bytes, maxLength);
    ComPtr<IMFMediaType> type = qs_test::MakeVideoType(SubtypeOf(format), width, height);
    IMFSample* raw = sample.Get();
    const HRESULT hr = vp.Process(&raw, type.Get());
    return {hr, qs_test::SampleBytes(sample.Get())};
}

struct PictureCase {
    UINT32 imageSet, privacyType, format, shutterOn, width, height;
    UINT32 family, variant, pictureWidth, pictureHeight;  // the picture that must be shown
};

class PictureChoiceTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureChoiceTest, ShowsTheSetsPictureOrItsFallback) {
    const PictureCase& c = GetParam();
    Privacy p(c.imageSet, c.format, c.width, c.height);
    p.state.privacyType = c.privacyType;
    p.vp.m_EnableShutterOn = c.shutterOn;
    const PrivacyImageEntry* e = FindPrivacyImage(c.family, c.variant, c.pictureWidth, c.pictureHeight);
    ASSERT_NE(e, nullptr);

    const std::vector<BYTE> expected = Expected(e, c.width, c.height, c.format);
    std::vector<BYTE> frame(expected.size() + 32, kUntouched);
    UINT32 length = UINT32(expected.size());
    ASSERT_EQ(p.vp.Process(frame.data(), c.width, c.height, &length), S_OK);
    EXPECT_EQ(length, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.begin()));
    EXPECT_EQ(frame[expected.size()], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, PictureChoiceTest,
    ::testing::Values(
        // set, type, format, shutter, frame size -> family, variant, picture size
        PictureCase{1, 0, FORMAT_CODE_YUY2, 0, 1280, 720, 1, 0, 1280, 720},
        PictureCase{1, 0, FORMAT_CODE_YUY2, 0, 1024, 576, 1, 0, 1280, 720},
        PictureCase{4, 0, FORMAT_CODE_NV12, 0, 864, 486, 4, 0, 640, 480},
        PictureCase{0, 0, FORMAT_CODE_YUY2, 1, 640, 480, 0, 1, 640, 480},
        PictureCase{0, 0, FORMAT_CODE_YUY2, 0, 640, 480, 0, 0, 640, 480},
        PictureCase{2, 0, FORMAT_CODE_NV12, 1, 1280, 720, 0, 1, 1280, 720},
        PictureCase{2, 0, FORMAT_CODE_YUY2, 1, 1024, 576, 0, 1, 640, 480},
        PictureCase{8, 4, FORMAT_CODE_YUY2, 1, 864, 486, 0, 0, 640, 480},
        PictureCase{8, 0, FORMAT_CODE_YUY2, 0, 800, 640, 8, 0, 800, 640},
        PictureCase{8, 0, FORMAT_CODE_YUY2, 0, 320, 240, 8, 0, 640, 480},
        PictureCase{12, 0, FORMAT_CODE_YUY2, 1, 320, 180, 0, 1, 320, 180},
        PictureCase{3, 0, FORMAT_CODE_YUY2, 0, 864, 486, 3, 0, 864, 486},
        PictureCase{5, 0, FORMAT_CODE_NV12, 0, 640, 640, 5, 0, 1280, 720},
        PictureCase{6, 0, FORMAT_CODE_NV12, 0, 848, 480, 6, 0, 1920, 1080},
        PictureCase{7, 0, FORMAT_CODE_YUY2, 0, 640, 640, 7, 0, 640, 640},
        PictureCase{9, 0, FORMAT_CODE_YUY2, 0, 800, 480, 9, 0, 1920, 1080}),
    [](const ::testing::TestParamInfo<PictureCase>& param) { return "case" + std::to_string(param.index); });

// Successive frames may reuse a prepared picture, but never one made for another variant or size.
TEST(VpPrivacy, EachFrameShowsThePictureOfTheMomentsVariantAndSize) {
    Privacy p(0, FORMAT_CODE_YUY2, 640, 480);
    struct Step {
        UINT32 shutterOn, width, height;
    };
    for (const Step& s : {Step{0, 640, 480}, Step{0, 640, 480}, Step{1, 640, 480}, Step{0, 640, 480},
                          Step{0, 320, 240}, Step{0, 640, 480}}) {
        p.vp.m_EnableShutterOn = s.shutterOn;
        const std::vector<BYTE> expected =
            Expected(FindPrivacyImage(0, s.shutterOn, s.width, s.height), s.width, s.height, FORMAT_CODE_YUY2);
        std::vector<BYTE> frame(expected.size(), kUntouched);
        UINT32 length = UINT32(frame.size());
        ASSERT_EQ(p.vp.Process(frame.data(), s.width, s.height, &length), S_OK);
        EXPECT_EQ(frame, expected);
    }
}

TEST(VpPrivacyMjpg, SameIntervalAndSizeGetsThePicturesExactBytes) {
    Privacy p(1, FORMAT_CODE_MJPG, 1280, 720);
    const PrivacyImageEntry* e = FindPrivacyImage(1, 0, 1280, 720);
    ASSERT_NE(e, nullptr);
    const SampleRun run = RunOnSample(p.vp, CameraJpeg(40), e->size + 100, FORMAT_CODE_MJPG, 1280, 720);
    ASSERT_EQ(run.hr, S_OK);
    EXPECT_EQ(run.bytes, std::vector<BYTE>(e->jpeg, e->jpeg + e->size));
    EXPECT_EQ(p.state.jpegMarkerFlag.load(), 2u);
    EXPECT_EQ(p.state.jpegMarkerInterval.load(), 40u);
}

// Another camera interval, or a frame size the family lacks: a JPEG of the frame's size with the
// camera's interval, never the picture's own bytes nor raw pixels.
TEST(VpPrivacyMjpg, OtherIntervalOrSizeGetsAJpegOfTheFrame) {
    struct Case {
        UINT32 imageSet, cameraInterval, width, height;
    };
    for (const Case& c : {Case{1, 0, 1280, 720}, Case{1, 20, 1280, 720}, Case{1, 40, 1024, 576},
                          Case{3, 40, 1920, 1080}, Case{0, 40, 800, 600}}) {
        Privacy p(c.imageSet, FORMAT_CODE_MJPG, c.width, c.height);
        const SampleRun run =
            RunOnSample(p.vp, CameraJpeg(c.cameraInterval), c.width * c.height * 2, FORMAT_CODE_MJPG, c.width, c.height);
        ASSERT_EQ(run.hr, S_OK) << c.imageSet << " " << c.width;
        const qs_test::JpegInfo info = qs_test::ReadJpegInfo(run.bytes.data(), run.bytes.size());
        EXPECT_TRUE(info.valid);
        EXPECT_EQ(info.width, int(c.width));
        EXPECT_EQ(info.height, int(c.height));
        EXPECT_EQ(info.restartInterval, c.cameraInterval);
    }
}

// On the blur road the frame is in the work format whatever the output type says: an MJPG-typed
// frame gets the raw picture (YUY2, NV12 for an NV12 type), never a JPEG.
TEST(VpPrivacy, TheBlurRoadServesTheWorkFormatBeforeTheMjpegRoad) {
    const struct {
        UINT32 format;
        UINT32 written;  // the layout of the raw picture
    } cases[] = {{FORMAT_CODE_MJPG, FORMAT_CODE_YUY2}, {FORMAT_CODE_YUY2, FORMAT_CODE_YUY2},
                 {FORMAT_CODE_NV12, FORMAT_CODE_NV12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Privacy p(1, c.format, 1280, 720);
        p.vp.m_bAddSampleInternal_Blur = 2;
        const PrivacyImageEntry* e = FindPrivacyImage(1, 0, 1280, 720);
        ASSERT_NE(e, nullptr);
        const std::vector<BYTE> expected = Expected(e, 1280, 720, c.written);
        std::vector<BYTE> frame(1280 * 720 * 2, kUntouched);
        UINT32 length = UINT32(frame.size());
        ASSERT_EQ(p.vp.Process(frame.data(), 1280, 720, &length), S_OK);
        ASSERT_EQ(length, expected.size());
        frame.resize(length);
        EXPECT_EQ(frame, expected);
    }
}

TEST(VpPrivacyMjpg, APictureThatDoesNotFitDropsTheFrameUntouched) {
    Privacy p(1, FORMAT_CODE_MJPG, 1280, 720);
    const std::vector<BYTE> live = CameraJpeg(40, 3000);
    const SampleRun run = RunOnSample(p.vp, live, 3500, FORMAT_CODE_MJPG, 1280, 720);
    EXPECT_EQ(run.hr, E_DROPFRAME);
    EXPECT_EQ(run.bytes, live);
    // The buffer form, which knows no capacity, keeps within the frame's own bytes.
    std::vector<BYTE> frame = live;
    UINT32 length = UINT32(frame.size());
    EXPECT_EQ(p.vp.Process(frame.data(), 1280, 720, &length), E_DROPFRAME);
    EXPECT_EQ(length, 3000u);
    EXPECT_EQ(frame, live);
}

TEST(VpPrivacyMjpg, TheCamerasIntervalIsReadAgainAfterAStreamStart) {
    Privacy p(1, FORMAT_CODE_MJPG, 1280, 720);
    auto run = [&](UINT32 cameraInterval) {
        const SampleRun r = RunOnSample(p.vp, CameraJpeg(cameraInterval), 1280 * 720 * 2, FORMAT_CODE_MJPG, 1280, 720);
        EXPECT_EQ(r.hr, S_OK);
        return qs_test::ReadJpegInfo(r.bytes.data(), r.bytes.size()).restartInterval;
    };
    EXPECT_EQ(run(20), 20u);
    EXPECT_EQ(run(60), 20u);  // determined once per stream
    p.state.jpegMarkerRecheck = 1;
    EXPECT_EQ(run(60), 60u);
    EXPECT_EQ(p.state.jpegMarkerRecheck.load(), 0u);
    EXPECT_EQ(p.state.jpegMarkerFlag.load(), 2u);
}

TEST(VpPrivacy, BadArgumentsAreRefusedAndTheFrameIsUntouched) {
    Privacy p(1, FORMAT_CODE_YUY2, 64, 32);
    std::vector<BYTE> frame(64 * 32 * 2, kUntouched);
    const std::vector<BYTE> before = frame;
    UINT32 length = UINT32(frame.size()), zero = 0;
    EXPECT_EQ(p.vp.Process(nullptr, 64, 32, &length), E_INVALIDARG);
    EXPECT_EQ(p.vp.Process(frame.data(), 0, 32, &length), E_INVALIDARG);
    EXPECT_EQ(p.vp.Process(frame.data(), 64, 0, &length), E_INVALIDARG);
    EXPECT_EQ(p.vp.Process(frame.data(), 64, 32, &zero), E_INVALIDARG);
    EXPECT_EQ(p.vp.Process(frame.data(), 64, 32, nullptr), E_INVALIDARG);
    EXPECT_EQ(frame, before);
    EXPECT_EQ(p.vp.Process(), E_NOTIMPL);
}

// A raw frame the processor cannot draw (a layout it does not write, a buffer too short, no media
// type yet) fails, so the runner drops it: neither the live picture nor a mislabelled one goes on.
TEST(VpPrivacy, AFrameItCannotReplaceIsDroppedUntouched) {
    struct Case {
        UINT32 format;
        size_t bytes;
        bool withType;
    };
    for (const Case& c : {Case{FORMAT_CODE_I420, 640 * 480 * 3 / 2, true}, Case{FORMAT_CODE_YUY2, 640 * 480, true},
                          Case{FORMAT_CODE_YUY2, 640 * 480 * 2, false}}) {
        PrivacyTransformState state;
        VP_Privacy vp(nullptr, &state);
        vp.m_privacyImage = 1;
        vp.SetEnableProcess(TRUE);
        ComPtr<IMFMediaType> type = qs_test::MakeVideoType(SubtypeOf(c.format), 640, 480);
        if (c.withType) vp.ChangeMediaType(type.Get());
        const std::vector<BYTE> live(c.bytes, 0x42);
        ComPtr<IMFSample> sample = qs_test::MakeFrameSample(live, DWORD(c.bytes));
        IMFSample* raw = sample.Get();
        EXPECT_EQ(qs_test::RunProcessorStages({&vp}, &raw, type.Get()), E_DROPFRAME);
        EXPECT_EQ(qs_test::SampleBytes(sample.Get()), live);
    }
}

TEST(VpPrivacy, TheStageRunnerRoadReplacesTheSampleAndEndsTheChain) {
    PrivacyTransformState state;
    VP_Privacy vp(nullptr, &state);
    vp.m_privacyImage = 5;
    vp.SetEnableProcess(TRUE);
    ComPtr<IMFMediaType> type = qs_test::MakeVideoType(MFVideoFormat_NV12, 640, 360);
    vp.ChangeMediaType(type.Get());
    // The camera's buffer is larger than the frame and holds some stale bytes past it.
    ComPtr<IMFSample> sample = qs_test::MakeFrameSample(std::vector<BYTE>(640 * 360 * 3 / 2, 0x42), 640 * 360 * 2);
    IMFSample* raw = sample.Get();
    EXPECT_EQ(qs_test::RunProcessorStages({&vp}, &raw, type.Get()), S_OK);
    const std::vector<BYTE> shown = qs_test::SampleBytes(sample.Get());
    EXPECT_EQ(shown, Expected(FindPrivacyImage(5, 0, 640, 360), 640, 360, FORMAT_CODE_NV12));
}

TEST(VpPrivacy, TheControlSwitchesPrivacyAndTheCoveredLensKeepsItOn) {
    PrivacyTransformState state;
    VP_Privacy vp(nullptr, &state);
    FakeProperty privacy(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, 1, 0);
    FakeProperty zoom(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, 1, 0);

    EXPECT_FALSE(vp.GetEnableProcess());
    vp.OnPropertyChange(&zoom);  // not its property
    EXPECT_FALSE(vp.GetEnableProcess());
    vp.OnPropertyChange(&privacy);
    EXPECT_TRUE(vp.GetEnableProcess());
    privacy.Set(0);
    vp.OnPropertyChange(&privacy);
    EXPECT_FALSE(vp.GetEnableProcess());
    EXPECT_FALSE(vp.IsPrivacyWanted());

    privacy.Set(1);
    vp.OnPropertyChange(&privacy);
    vp.m_EnableShutterOn = 1;
    privacy.Set(0);
    vp.OnPropertyChange(&privacy);
    EXPECT_TRUE(vp.GetEnableProcess());
    EXPECT_TRUE(vp.IsPrivacyWanted());
}

TEST(VpPrivacy, ACrashedProcessorStillWantsPrivacy) {
    PrivacyTransformState state;
    VP_Privacy vp(nullptr, &state);
    vp.SetEnableProcess(TRUE);
    vp.SetCrashDetected();
    EXPECT_FALSE(vp.GetEnableProcess());
    EXPECT_TRUE(vp.IsPrivacyWanted());
}

TEST(VpPrivacy, NeedRecreateSampleLatchesOnFaceRegionsFromMetadata) {
    PrivacyTransformState state;
    VP_Privacy vp(nullptr, &state);
    EXPECT_FALSE(vp.NeedRecreateSample());
    state.faceRoiFromMetadata = 1;
    EXPECT_TRUE(vp.NeedRecreateSample());
    state.faceRoiFromMetadata = 0;
    EXPECT_TRUE(vp.NeedRecreateSample());
}

TEST(VpPrivacy, TheRestartMarkerScan) {
    struct Case {
        std::vector<BYTE> bytes;
        BOOL found;
        UINT32 interval;
    };
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x28, 0xFF, 0xDA}, TRUE, 40},
        {{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x28}, FALSE, 0},
        {{0xFF, 0xDD, 0x00, 0x04, 0x01}, FALSE, 0},                   // shorter than 6 bytes
        {{0x00, 0xFF, 0xDD, 0x00, 0x04, 0x01, 0x02}, TRUE, 0x0102},   // the last position scanned
        {{0x00, 0x00, 0xFF, 0xDD, 0x00, 0x04, 0x01}, FALSE, 0},       // one past it
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46}, FALSE, 0},  // no marker at all
    };
    for (const Case& c : cases) {
        UINT32 interval = 0;
        EXPECT_EQ(VP_Privacy::CheckJpegRestartMarker(c.bytes.data(), int(c.bytes.size()), &interval), c.found);
        EXPECT_EQ(interval, c.interval);
    }
}

TEST(VpPrivacy, NameStageAndWatchedProperty) {
    VP_Privacy vp(nullptr);
    EXPECT_EQ(vp.GetName(), "VP_Privacy");
    EXPECT_EQ(vp.GetPriority(), 0u);
    EXPECT_EQ(vp.GetPropertySet(), PROPSETID_VIDCAP_CAMERACONTROL);
    EXPECT_EQ(vp.GetPropertyId(), ULONG(KSPROPERTY_CAMERACONTROL_PRIVACY));
}

}  // namespace
