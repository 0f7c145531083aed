// Defaults of the device configuration record and the resolution-map entry layout.
#include <gtest/gtest.h>

#include "vendor/DeviceConfig.h"

namespace {

TEST(DeviceConfig, DefaultsBeforeCustomerConfiguration) {
    const DeviceConfig config;
    struct FieldCase {
        const char* name;
        UINT32 value;
        UINT32 expected;
    };
    const FieldCase cases[] = {
        {"TNRLevel", config.TNRLevel, 8},
        {"TNRNormal", config.TNRNormal, 1},
        {"PhotoPin", config.PhotoPin, 1},
        {"MirrorBase", config.MirrorBase, 0},
        {"DisableStillPin", config.DisableStillPin, 0},
        {"OutputYUVOnly", config.OutputYUVOnly, 0},
        {"RotateDegree", config.RotateDegree, 0},
        {"ResMapCount", config.ResMapCount, 0},
        {"EnableFaceAE", config.EnableFaceAE, 0},
        {"OutputNV12", config.OutputNV12, 0},
        {"BlurEnable", config.BlurEnable, 0},
        {"TranslateMjpgToYuy2", config.TranslateMjpgToYuy2, 0},
        {"TranslateL8ToYuy2", config.TranslateL8ToYuy2, 0},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    for (const ResMapEntry& entry : config.ResMap) {
        EXPECT_EQ(entry.FormatCode | entry.Width | entry.Height, 0u);
        EXPECT_EQ(entry.FrameRate, 0u);
    }
}

TEST(DeviceConfig, CopyIsWhole) {
    DeviceConfig config;
    config.ResMapCount = 2;
    config.ResMap[1] = {0x100, 640, 360, {}, 30};
    config.TranslateL8ToYuy2 = 1;
    const DeviceConfig copy = config;
    EXPECT_EQ(copy.ResMapCount, 2u);
    EXPECT_EQ(copy.ResMap[1].Height, 360u);
    EXPECT_EQ(copy.ResMap[1].FrameRate, 30u);
    EXPECT_EQ(copy.TranslateL8ToYuy2, 1u);
}

}  // namespace
