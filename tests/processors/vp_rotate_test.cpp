// The rotation processor: the rectangle maps of the fitted turn, the direction of the turn in
// the pixels, when it is on, the touch and region mappings, and frames of parallel tasks.
#include <gtest/gtest.h>

#include <ksmedia.h>

#include <cstdint>

#include "fake_property.h"
#include "processor_rig.h"
#include "processors/VP_Rotate.h"
#include "vendor/CustomerTables.h"

namespace {

using qs_test::FakeProperty;
using qs_test::OwnerTransform;

void ExpectRect(const RECT& got, const RECT& want, const char* what) {
    EXPECT_EQ(got.left, want.left) << what;
    EXPECT_EQ(got.top, want.top) << what;
    EXPECT_EQ(got.right, want.right) << what;
    EXPECT_EQ(got.bottom, want.bottom) << what;
}

TEST(RotationGeometry, MapsOfTheWorkedExamples) {
    const RotationGeometry g720(1280, 720);
    EXPECT_FLOAT_EQ(g720.s, 0.5625f);
    EXPECT_EQ(g720.pw, 405);
    EXPECT_EQ(g720.off, 437);
    struct Case {
        UINT32 w, h;
        INT32 r;
        RECT in, forward, inverseOfForward;
    };
    const Case cases[] = {
        {1280, 720, 1, {100, 100, 300, 300}, {674, 56, 786, 168}, {99, 99, 298, 298}},
        {1280, 720, 3, {100, 100, 300, 300}, {493, 552, 605, 664}, {99, 99, 298, 298}},
        {640, 480, 2, {10, 20, 110, 220}, {530, 260, 630, 460}, {10, 20, 110, 220}},
        {1280, 720, 0, {100, 100, 300, 300}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const RotationGeometry g(c.w, c.h);
        const RECT f = g.Forward(c.r, c.in);
        ExpectRect(f, c.forward, "forward");
        ExpectRect(g.Inverse(c.r, f), c.inverseOfForward, "inverse");
    }
    // Rectangles from outside saturate instead of overflowing (UndefinedBehaviorSanitizer).
    const RECT hostile{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    for (INT32 r : {1, 2, 3}) {
        const RotationGeometry g(1280, 720);
        const RECT f = g.Forward(r, hostile), i = g.Inverse(r, hostile);
        EXPECT_LE(f.left, f.right) << r;
        EXPECT_LE(i.left, i.right) << r;
    }
    EXPECT_EQ(RotationGeometry::Normalise(-1), 3);
    EXPECT_EQ(RotationGeometry::Normalise(5), 1);
    EXPECT_EQ(RotationGeometry::Normalise(-4), 0);
}

struct Roll {
    FakeProperty roll{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ROLL, 0, 0, 0, 3};
    void Set(VP_Rotate& vp, LONGLONG value) {
        roll.Set(value);
        vp.OnPropertyChange(&roll);
    }
};

// A bright block in the top-left corner of a dark frame.
constexpr RECT kBlock{0, 0, 64, 36};
int BlockLuma(int x, int y) { return x < kBlock.right && y < kBlock.bottom ? 235 : 40; }

TEST(VpRotate, EachTurnMovesTheTopLeftBlockClockwiseInsideBlackBars) {
    constexpr UINT32 W = 320, H = 180;
    const RotationGeometry g(W, H);
    for (bool nv12 : {false, true})
        for (INT32 r : {1, 2, 3}) {
            VP_Rotate vp(nullptr);
            Roll roll;
            roll.Set(vp, r);
            ASSERT_TRUE(vp.GetEnableProcess());
            const auto out = qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(nv12, W, H, BlockLuma), nv12, W, H);
            ASSERT_EQ(out.hr, S_OK);
            const RECT b = g.Forward(r, kBlock);
            const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
            EXPECT_GT(qs_test::LumaAt(out.bytes, nv12, W, cx, cy), 200) << nv12 << " r=" << r;
            // The opposite corner of the picture stays dark.
            const RECT corner = g.Forward(r, RECT{LONG(W) - 64, LONG(H) - 36, LONG(W), LONG(H)});
            EXPECT_LT(
                qs_test::LumaAt(out.bytes, nv12, W, (corner.left + corner.right) / 2, (corner.top + corner.bottom) / 2),
                60)
                << nv12 << " r=" << r;
            if (r != 2) {
                // Bars of black (studio-range 16) beside the fitted picture.
                EXPECT_EQ(qs_test::LumaAt(out.bytes, nv12, W, g.off / 2, 90), 16) << nv12 << " r=" << r;
                EXPECT_EQ(qs_test::LumaAt(out.bytes, nv12, W, int(W) - 1 - g.off / 2, 90), 16) << nv12 << " r=" << r;
            }
        }
}

TEST(VpRotate, EnablingByTheRollTheOutputAndTheSummedTurns) {
    OwnerTransform owner;
    owner.dmft->m_MainSubscriber = JX_TENVIRA_CLASS;
    VP_Rotate vp(owner.dmft.Get());
    Roll roll;
    EXPECT_FALSE(vp.GetEnableProcess());
    roll.Set(vp, 1);
    EXPECT_TRUE(vp.GetEnableProcess());
    vp.ChangeMediaType(qs_test::MakeVideoType(MFVideoFormat_MJPG, 640, 480).Get());
    EXPECT_FALSE(vp.GetEnableProcess());  // MJPEG on class 1, whatever the roll
    vp.ChangeMediaType(qs_test::MakeVideoType(MFVideoFormat_YUY2, 640, 480).Get());
    EXPECT_TRUE(vp.GetEnableProcess());
    roll.Set(vp, 0);
    EXPECT_FALSE(vp.GetEnableProcess());

    // Roll 1 and a custom 3: on (the roll is not its default) but no turn applies.
    vp.SetCustomRotateValue(3);
    roll.Set(vp, 1);
    EXPECT_TRUE(vp.GetEnableProcess());
    EXPECT_EQ(vp.RotateSteps(), 0);
    const auto in = qs_test::MakeLumaFrame(false, 320, 180, BlockLuma);
    const auto out = qs_test::RunFrame({&vp}, in, false, 320, 180);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.bytes, in);
    const RECT touch{10, 20, 30, 40};
    RECT mapped{};
    EXPECT_TRUE(vp.ProcessTouchROI(320, 180, &touch, &mapped));
    ExpectRect(mapped, touch, "touch without a turn");
    RECT untouched{1, 2, 3, 4};
    EXPECT_FALSE(vp.ProcessROIControl(320, 180, &touch, &untouched));
    EXPECT_EQ(untouched.left, 1);
}

TEST(VpRotate, TouchRegionsGoForwardRegionsOfInterestBack) {
    OwnerTransform owner;
    VP_Rotate vp(owner.dmft.Get());
    Roll roll;
    roll.Set(vp, 1);
    EXPECT_FALSE(vp.NeedProcessTouchROI());
    owner.dmft->m_bTouchRoi.store(1);
    EXPECT_TRUE(vp.NeedProcessTouchROI());
    const RECT face{100, 100, 300, 300};
    RECT out{};
    ASSERT_TRUE(vp.ProcessTouchROI(1280, 720, &face, &out));
    ExpectRect(out, {674, 56, 786, 168}, "touch");
    const RECT turned{674, 56, 786, 168};
    ASSERT_TRUE(vp.ProcessROIControl(1280, 720, &turned, &out));
    ExpectRect(out, {99, 99, 298, 298}, "roi");
}

TEST(VpRotate, FaceRegionsFollowTheTurn) {
    OwnerTransform owner;
    owner.SetFaces({{100, 100, 300, 300}});
    VP_Rotate vp(owner.dmft.Get());
    Roll roll;
    roll.Set(vp, 3);
    ASSERT_EQ(qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(true, 1280, 720, BlockLuma), true, 1280, 720).hr, S_OK);
    const auto faces = owner.ProcessedROIs(vp);
    ASSERT_EQ(faces.size(), 1u);
    ExpectRect(faces[0], {493, 552, 605, 664}, "face");
    owner.SetFaces({});
    ASSERT_EQ(qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(true, 1280, 720, BlockLuma), true, 1280, 720).hr, S_OK);
    EXPECT_TRUE(owner.ProcessedROIs(vp).empty());
}

TEST(VpRotate, PortraitAndMjpegFramesPassUnchanged) {
    VP_Rotate vp(nullptr);
    Roll roll;
    roll.Set(vp, 1);
    const auto portrait = qs_test::MakeLumaFrame(false, 180, 320, BlockLuma);
    const auto out = qs_test::RunFrame({&vp}, portrait, false, 180, 320);
    EXPECT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.bytes, portrait);
    qs_test::ExpectMjpegPassesUnchanged(vp);
}

TEST(VpRotate, SizeChangesAndParallelFramesKeepEachFrameItsOwn) {
    VP_Rotate vp(nullptr);
    Roll roll;
    roll.Set(vp, 1);
    for (UINT32 w : {320u, 640u, 320u}) {
        const UINT32 h = w * 9 / 16;
        const auto out = qs_test::RunFrame({&vp}, qs_test::MakeLumaFrame(false, w, h, BlockLuma), false, w, h);
        ASSERT_EQ(out.hr, S_OK) << w;
        EXPECT_EQ(out.bytes.size(), size_t(w) * h * 2);
        const RECT b = RotationGeometry(w, h).Forward(1, kBlock);
        EXPECT_GT(qs_test::LumaAt(out.bytes, false, w, (b.left + b.right) / 2, (b.top + b.bottom) / 2), 200) << w;
    }
    qs_test::ExpectParallelFramesKeptApart(vp, false, 320, 180);
}

}  // namespace
