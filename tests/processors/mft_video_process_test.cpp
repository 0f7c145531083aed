// The zoom-capable video-processor wrapper: the crop-size list, the crop chosen for a zoom factor
// and a pan and tilt position, its limits, and the set-up rules.
#include <gtest/gtest.h>

#include <mfapi.h>

#include "processors/MftVideoProcess.h"

namespace {

TEST(ZoomResolutions, ListSizesAndEnds) {
    struct Case {
        UINT32 w, h;
        size_t count;
        INT32 firstW, firstH, lastW, lastH;
    };
    const Case cases[] = {
        {1920, 1080, 201, 1810, 1018, 320, 180},
        {1280, 720, 109, 1202, 676, 224, 126},
        {640, 480, 62, 600, 450, 112, 84},
    };
    for (const Case& c : cases) {
        const auto list = MftVideoProcess::BuildZoomResolutions(c.w, c.h);
        ASSERT_EQ(list.size(), c.count) << c.w;
        EXPECT_EQ(list.front().width, c.firstW);
        EXPECT_EQ(list.front().height, c.firstH);
        EXPECT_EQ(list.back().width, c.lastW);
        EXPECT_EQ(list.back().height, c.lastH);
        for (const ZoomResolution& r : list) {
            EXPECT_EQ(r.width % 2, 0);
            EXPECT_EQ(r.height % 2, 0);
            EXPECT_LE(r.aspectError, 0.001);
        }
    }
    EXPECT_TRUE(MftVideoProcess::BuildZoomResolutions(0, 1080).empty());
}

class ZoomCrop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(vp.MftInit(MFVideoFormat_YUY2, MFVideoFormat_YUY2, 1920, 1080), S_OK); }
    MftVideoProcess vp;
};

TEST_F(ZoomCrop, FactorsChooseTheirCropCentred) {
    struct Case {
        float factor;
        INT32 cw, ch;
        LONG x, y;
    };
    const Case cases[] = {
        {1.01f, 1810, 1018, 55, 31}, {2.0f, 1394, 784, 263, 148}, {3.0f, 960, 540, 480, 270},
        {4.0f, 320, 180, 800, 450},  {9.0f, 320, 180, 800, 450},  // beyond the list: its smallest crop
    };
    for (const Case& c : cases) {
        POINT origin{-1, -1};
        SIZE crop{};
        ASSERT_EQ(vp.SetZoom(0, 0, 32, 32, &origin, c.factor, &crop), S_OK) << c.factor;
        EXPECT_EQ(crop.cx, c.cw) << c.factor;
        EXPECT_EQ(crop.cy, c.ch) << c.factor;
        EXPECT_EQ(origin.x, c.x) << c.factor;
        EXPECT_EQ(origin.y, c.y) << c.factor;
    }
}

TEST_F(ZoomCrop, PanAndTiltMoveTheCropToTheEdgesAndNoFurther) {
    struct Case {
        INT32 pan, tilt, panMax, tiltMax;
        LONG x, y;
    };
    const Case cases[] = {
        {16, 0, 32, 32, 526, 148},    // right edge: 526 + 1394 = 1920
        {-16, 0, 32, 32, 0, 148},     // left edge
        {0, 16, 32, 32, 263, 0},      // top edge
        {0, -16, 32, 32, 263, 296},   // bottom edge: 296 + 784 = 1080
        {40, -40, 32, 32, 526, 296},  // a position beyond its range stops at the edge
        {16, 16, 0, 0, 263, 148},     // no range: centred
    };
    for (const Case& c : cases) {
        POINT origin{};
        SIZE crop{};
        ASSERT_EQ(vp.SetZoom(c.pan, c.tilt, c.panMax, c.tiltMax, &origin, 2.0f, &crop), S_OK);
        EXPECT_EQ(origin.x, c.x) << c.pan << "," << c.tilt;
        EXPECT_EQ(origin.y, c.y) << c.pan << "," << c.tilt;
        EXPECT_LE(origin.x + crop.cx, 1920);
        EXPECT_LE(origin.y + crop.cy, 1080);
    }
}

TEST_F(ZoomCrop, FactorsBelowOneAreRefusedWithTheOriginKept) {
    for (float factor : {0.5f, 0.0f, -2.0f, 0.999f}) {
        POINT origin{7, 9};
        EXPECT_EQ(vp.SetZoom(0, 0, 32, 32, &origin, factor), E_INVALIDARG) << factor;
        EXPECT_EQ(origin.x, 7);
        EXPECT_EQ(origin.y, 9);
    }
}

TEST_F(ZoomCrop, ASecondInitKeepsTheFirstSize) {
    EXPECT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 640, 480), S_OK);
    EXPECT_EQ(vp.FrameWidth(), 1920u);
    EXPECT_EQ(vp.FrameHeight(), 1080u);
    // A frame of another size or subtype sets it up afresh.
    EXPECT_EQ(vp.SetUpForFrame(GeometryFrame{640, 480, MFVideoFormat_NV12, 0x107}), S_OK);
    EXPECT_EQ(vp.FrameWidth(), 640u);
}

TEST(MftVideoProcess, CallsWithoutSetUpFail) {
    MftVideoProcess vp;
    POINT origin{};
    EXPECT_EQ(vp.SetZoom(0, 0, 32, 32, &origin, 2.0f), E_FAIL);  // no frame size: no crop sizes
    EXPECT_EQ(vp.SetVideoRotation(90), E_POINTER);
    Microsoft::WRL::ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    EXPECT_EQ(vp.ProcessSample(sample.Get()), E_POINTER);
    // An unknown subtype leaves nothing set up.
    EXPECT_TRUE(FAILED(vp.MftInit(MFVideoFormat_MJPG, MFVideoFormat_MJPG, 640, 480)));
    EXPECT_FALSE(vp.IsSetUp());
}

}  // namespace
