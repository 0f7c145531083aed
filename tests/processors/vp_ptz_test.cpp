// The pan, tilt and zoom processor: when it is on, the crop it applies to the pixels, the face and
// region-of-interest rectangles mapped by that crop, re-set-up on a size change, MJPEG frames, and
// frames of parallel tasks that never mix.
#include <gtest/gtest.h>

#include <ksmedia.h>

#include <cstdint>
#include <cstdlib>

#include "fake_property.h"
#include "processor_rig.h"
#include "processors/VP_PTZ.h"
#include "vendor/CustomerTables.h"

namespace {

using qs_test::FakeProperty;
using qs_test::OwnerTransform;

// The controller's wide ranges: pan and tilt -16..16, zoom 100..400 (default 100).
struct Controls {
    FakeProperty pan{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, 0, 0, -16, 16};
    FakeProperty tilt{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_TILT, 0, 0, -16, 16};
    FakeProperty zoom{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, 100, 100, 100, 400};

    void Set(VP_PTZ& vp, LONGLONG panValue, LONGLONG tiltValue, LONGLONG zoomValue) {
        pan.Set(panValue);
        tilt.Set(tiltValue);
        zoom.Set(zoomValue);
        vp.OnPropertyChange(&pan);
        vp.OnPropertyChange(&tilt);
        vp.OnPropertyChange(&zoom);
    }
};

// A plane ramp: bilinear scaling keeps it, so each output pixel shows where it came from.
int Ramp(int x, int y) { return 16 + x / 16 + y / 12; }

TEST(VpPtz, OnlyAZoomOtherThanTheDefaultEnablesIt) {
    VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, nullptr);
    Controls c;
    EXPECT_FALSE(vp.GetEnableProcess());
    c.Set(vp, 16, -16, 100);  // pan and tilt alone
    EXPECT_FALSE(vp.GetEnableProcess());
    c.Set(vp, 16, -16, 200);
    EXPECT_TRUE(vp.GetEnableProcess());
    c.Set(vp, 0, 0, 100);
    EXPECT_FALSE(vp.GetEnableProcess());
    // Another set's property is ignored.
    FakeProperty other(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_CAMERACONTROL_ZOOM, 300, 100);
    vp.OnPropertyChange(&other);
    EXPECT_FALSE(vp.GetEnableProcess());
}

TEST(VpPtz, MjpegOnClassOneKeepsItOffUntilTheNextType) {
    OwnerTransform owner;
    owner.dmft->m_MainSubscriber = JX_TENVIRA_CLASS;
    VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, owner.dmft.Get());
    Controls c;
    vp.ChangeMediaType(qs_test::MakeVideoType(MFVideoFormat_MJPG, 1280, 720).Get());
    c.Set(vp, 0, 0, 200);
    EXPECT_FALSE(vp.GetEnableProcess());
    vp.ChangeMediaType(qs_test::MakeVideoType(MFVideoFormat_NV12, 1280, 720).Get());
    EXPECT_TRUE(vp.GetEnableProcess());
    // Another class zooms MJPEG outputs as far as it can (see MjpegFramesPassUnchanged).
    owner.dmft->m_MainSubscriber = 0;
    vp.ChangeMediaType(qs_test::MakeVideoType(MFVideoFormat_MJPG, 1280, 720).Get());
    EXPECT_TRUE(vp.GetEnableProcess());
}

TEST(VpPtz, ZoomTwoCropsAndScalesBackEachFormat) {
    constexpr UINT32 W = 1920, H = 1080;
    for (bool nv12 : {false, true}) {
        VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, nullptr);
        Controls c;
        c.Set(vp, 0, 0, 200);
        const auto in = qs_test::MakeLumaFrame(nv12, W, H, Ramp);
        const auto out = qs_test::RunFrame({&vp}, in, nv12, W, H);
        ASSERT_EQ(out.hr, S_OK);
        ASSERT_EQ(out.bytes.size(), in.size());
        POINT origin{};
        SIZE crop{};
        vp.GetCrop(&origin, &crop);
        EXPECT_EQ(origin.x, 263);
        EXPECT_EQ(origin.y, 148);
        EXPECT_EQ(crop.cx, 1394);
        EXPECT_EQ(crop.cy, 784);
        for (int X : {0, 100, 960, 1900})
            for (int Y : {0, 300, 540, 1070}) {
                const double sx = 263 + (X + 0.5) * 1394 / W - 0.5, sy = 148 + (Y + 0.5) * 784 / H - 0.5;
                EXPECT_NEAR(qs_test::LumaAt(out.bytes, nv12, W, X, Y), Ramp(int(sx), int(sy)), 2)
                    << nv12 << " at " << X << "," << Y;
            }
    }
}

TEST(VpPtz, FacesAndRegionsAreMappedByTheCropChosen) {
    OwnerTransform owner;
    owner.SetFaces({{500, 300, 700, 500}});
    VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, owner.dmft.Get());
    Controls c;
    RECT out{1, 2, 3, 4};
    const RECT full{0, 0, 1919, 1079};
    EXPECT_FALSE(vp.ProcessROIControl(1920, 1080, &full, &out));  // not zoomed: untouched
    EXPECT_EQ(out.left, 1);
    c.Set(vp, 0, 0, 200);
    EXPECT_FALSE(vp.ProcessROIControl(1920, 1080, &full, &out));  // no frame zoomed yet
    ASSERT_EQ(qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(false, 1920, 1080, Ramp), false, 1920, 1080).hr, S_OK);

    const auto faces = owner.ProcessedROIs(vp);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].left, 326);
    EXPECT_EQ(faces[0].top, 209);
    EXPECT_EQ(faces[0].right, 601);
    EXPECT_EQ(faces[0].bottom, 484);

    struct Case {
        RECT in, want;
    };
    const Case cases[] = {
        {{0, 0, 1919, 1079}, {263, 148, 1657, 932}},  // the full frame is the whole crop
        {{100, 100, 300, 300}, {335, 220, 480, 365}},
        {{0, 0, 1920, 1080}, {263, 148, 1657, 932}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
         {-1559162343, -1558913907, 1559162869, 1558914202}},  // 64-bit sums
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(vp.ProcessROIControl(1920, 1080, &k.in, &out));
        EXPECT_EQ(out.left, k.want.left);
        EXPECT_EQ(out.top, k.want.top);
        EXPECT_EQ(out.right, k.want.right);
        EXPECT_EQ(out.bottom, k.want.bottom);
    }

    owner.SetFaces({});
    ASSERT_EQ(qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(false, 1920, 1080, Ramp), false, 1920, 1080).hr, S_OK);
    EXPECT_TRUE(owner.ProcessedROIs(vp).empty());
}

TEST(VpPtz, ASizeChangeSetsTheWrapperUpForTheNewSize) {
    VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, nullptr);
    Controls c;
    c.Set(vp, 0, 0, 200);
    ASSERT_EQ(qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(true, 1920, 1080, Ramp), true, 1920, 1080).hr, S_OK);
    const auto out = qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(true, 640, 480, Ramp), true, 640, 480);
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.bytes.size(), 640u * 480 * 3 / 2);
    POINT origin{};
    SIZE crop{};
    vp.GetCrop(&origin, &crop);
    const auto list = MftVideoProcess::BuildZoomResolutions(640, 480);
    EXPECT_EQ(crop.cx * 480, crop.cy * 640);  // a crop of the new frame's list
    EXPECT_EQ(origin.x, (640 - crop.cx) / 2);
    EXPECT_LT(crop.cx, list.front().width);
}

TEST(VpPtz, MjpegFramesPassUnchanged) {
    VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, nullptr);
    Controls c;
    c.Set(vp, 0, 0, 300);
    qs_test::ExpectMjpegPassesUnchanged(vp);
}

TEST(VpPtz, AShortFrameFailsAndTheNextFrameRecovers) {
    VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, nullptr);
    Controls c;
    c.Set(vp, 0, 0, 200);
    auto frame = qs_test::MakeLumaFrame(false, 640, 480, Ramp);
    frame.resize(frame.size() - 1);
    EXPECT_EQ(qs_test::RunFrame({&vp}, frame, false, 640, 480).hr, E_DROPFRAME);
    EXPECT_EQ(qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(false, 640, 480, Ramp), false, 640, 480).hr, S_OK);
}

TEST(VpPtz, FramesOfParallelTasksNeverMix) {
    constexpr UINT32 W = 320, H = 180;
    VP_PTZ vp(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, nullptr);
    Controls c;
    c.Set(vp, 8, -4, 250);
    qs_test::ExpectParallelFramesKeptApart(vp, true, W, H);
}

}  // namespace
