// The face-box processor: the box's pixels in YUY2 and NV12, when it is on, and rectangles from
// outside that must not write anywhere but inside the frame's box.
#include <gtest/gtest.h>

#include <vector>

#include "common/RegistryHelpers.h"
#include "processor_rig.h"
#include "processors/VP_FaceROI.h"

namespace {

using qs_test::OwnerTransform;

constexpr UINT32 W = 640, H = 480;
constexpr BYTE kGrey = 90;

struct Boxes {
    OwnerTransform owner;
    VP_FaceROI vp{owner.dmft.Get()};
    bool nv12;

    explicit Boxes(bool isNv12) : nv12(isNv12) {
        vp.ChangeMediaType(qs_test::MakeVideoType(nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2, W, H).Get());
    }
    // A grey frame of exactly its size with the boxes of `faces` drawn.
    std::vector<BYTE> Draw(const std::vector<RECT>& faces) {
        owner.SetFaces(faces);
        std::vector<BYTE> f(nv12 ? W * H * 3 / 2 : W * H * 2, kGrey);
        UINT32 length = UINT32(f.size());
        EXPECT_EQ(vp.Process(f.data(), W, H, &length), S_OK);
        return f;
    }
    BYTE Y(const std::vector<BYTE>& f, UINT32 x, UINT32 y) const { return f[nv12 ? y * W + x : 2 * (y * W + x)]; }
    // The chroma byte that column x of row y carries (U at even x, V at odd x).
    BYTE C(const std::vector<BYTE>& f, UINT32 x, UINT32 y) const {
        return f[nv12 ? W * H + (y / 2) * W + x : 2 * (y * W + x) + 1];
    }
};

TEST(VpFaceRoi, TheBoxOfEachLayout) {
    const RECT face{100, 100, 200, 200};
    for (bool nv12 : {false, true}) {
        Boxes b(nv12);
        const auto f = b.Draw({face});
        // Horizontal edges: rows 100, 101, 198, 199 over columns 100 to 198.
        for (UINT32 y : {100u, 101u, 198u, 199u}) {
            for (UINT32 x = 100; x <= 198; ++x) {
                EXPECT_EQ(b.Y(f, x, y), VP_FaceROI::kBoxY) << nv12 << " " << x << "," << y;
                EXPECT_EQ(b.C(f, x, y), (x & 1) ? VP_FaceROI::kBoxV : VP_FaceROI::kBoxU) << nv12 << " " << x;
            }
        }
        // Vertical edges on rows 100 to 198: YUY2 the pairs at 100-101 and 198-199; NV12 the luma
        // columns 100, 101, 199, 200 and the chroma pairs 100-101 and 198-199.
        const std::vector<UINT32> lumaColumns =
            nv12 ? std::vector<UINT32>{100, 101, 199, 200} : std::vector<UINT32>{100, 101, 198, 199};
        for (UINT32 y = 100; y <= 198; ++y) {
            for (UINT32 x : lumaColumns) EXPECT_EQ(b.Y(f, x, y), VP_FaceROI::kBoxY) << nv12 << " " << x << "," << y;
            for (UINT32 x : {100u, 198u}) {
                EXPECT_EQ(b.C(f, x, y), VP_FaceROI::kBoxU);
                EXPECT_EQ(b.C(f, x + 1, y), VP_FaceROI::kBoxV);
            }
        }
        EXPECT_EQ(b.Y(f, 150, 150), kGrey);  // inside the box
        EXPECT_EQ(b.Y(f, 99, 100), kGrey);
        EXPECT_EQ(b.Y(f, 100, 200), kGrey);
        EXPECT_EQ(b.Y(f, nv12 ? 201 : 200, 150), kGrey);
    }
}

TEST(VpFaceRoi, SwitchedByTheSettingOnColourCamerasOnly) {
    OwnerTransform owner;
    VP_FaceROI vp(owner.dmft.Get());
    EXPECT_FALSE(vp.GetEnableProcess());  // no settings key
    const HKEY key = owner.SettingsKey();
    EXPECT_FALSE(vp.GetEnableProcess());  // no value
    WriterRegistryWord(key, L"ShowFaceROI", 1);
    EXPECT_TRUE(vp.GetEnableProcess());
    WriterRegistryWord(key, L"ShowFaceROI", 0);
    EXPECT_FALSE(vp.GetEnableProcess());
    WriterRegistryWord(key, L"ShowFaceROI", 1);
    owner.dmft->m_bIsIRCamera = 1;
    EXPECT_FALSE(vp.GetEnableProcess());
}

TEST(VpFaceRoi, RectanglesFromOutsideWriteNothingOutsideTheirBox) {
    struct Case {
        const char* what;
        RECT face;
        bool drawn;
    };
    const Case cases[] = {
        {"negative left", {-4, 100, 50, 150}, false},
        {"negative top", {100, -1, 150, 150}, false},
        {"inverted", {300, 300, 200, 200}, false},
        {"one column wide", {100, 100, 101, 150}, false},
        {"right beyond the frame", {600, 100, 641, 150}, false},
        {"bottom beyond the frame", {100, 400, 150, 481}, false},
        {"bottom 0", {100, 0, 150, 0}, false},
        {"huge", {0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF}, false},
        {"right at the frame's edge", {600, 100, 640, 150}, true},
        {"the whole frame", {0, 0, 640, 480}, true},
    };
    for (bool nv12 : {false, true})
        for (const Case& c : cases) {
            Boxes b(nv12);
            const auto f = b.Draw({c.face});
            const std::vector<BYTE> grey(f.size(), kGrey);
            EXPECT_EQ(f != grey, c.drawn) << nv12 << " " << c.what;
            if (!c.drawn) continue;
            // Every painted luma pixel lies on the box's band, within the frame.
            for (UINT32 y = 0; y < H; ++y)
                for (UINT32 x = 0; x < W; ++x)
                    if (b.Y(f, x, y) != kGrey) {
                        ASSERT_GE(LONG(x), c.face.left) << c.what;
                        ASSERT_LT(LONG(x), c.face.right) << c.what;
                        ASSERT_GE(LONG(y), c.face.top) << c.what;
                        ASSERT_LT(LONG(y), c.face.bottom) << c.what;
                    }
        }
}

TEST(VpFaceRoi, OtherFramesAreLeftAlone) {
    Boxes b(false);
    // No faces; another row length than the type's; a short frame; another format.
    EXPECT_EQ(b.Draw({}), std::vector<BYTE>(W * H * 2, kGrey));
    b.owner.SetFaces({{10, 10, 50, 50}});
    std::vector<BYTE> f(320 * 240 * 2, kGrey);
    UINT32 length = UINT32(f.size());
    EXPECT_EQ(b.vp.Process(f.data(), 320, 240, &length), S_OK);
    EXPECT_EQ(f, std::vector<BYTE>(f.size(), kGrey));
    std::vector<BYTE> shortFrame(W * H * 2 - 1, kGrey);
    length = UINT32(shortFrame.size());
    EXPECT_EQ(b.vp.Process(shortFrame.data(), W, H, &length), S_OK);
    EXPECT_EQ(shortFrame, std::vector<BYTE>(shortFrame.size(), kGrey));
    b.vp.ChangeMediaType(qs_test::MakeVideoType(MFVideoFormat_MJPG, W, H).Get());
    std::vector<BYTE> jpeg(W * H * 2, kGrey);
    length = UINT32(jpeg.size());
    EXPECT_EQ(b.vp.Process(jpeg.data(), W, H, &length), S_OK);
    EXPECT_EQ(jpeg, std::vector<BYTE>(jpeg.size(), kGrey));
}

TEST(VpFaceRoi, TheRegionHandedOverIsKept) {
    VP_FaceROI vp(nullptr);
    const UINT32 region[4] = {1, 2, 3, 4};
    EXPECT_TRUE(vp.UpdateROICoordinate(region));
    EXPECT_FALSE(vp.UpdateROICoordinate(nullptr));
    UINT32 kept[4] = {};
    vp.GetROICoordinate(kept);
    EXPECT_EQ(kept[0], 1u);
    EXPECT_EQ(kept[3], 4u);
}

}  // namespace
