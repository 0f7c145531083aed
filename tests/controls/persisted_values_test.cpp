// The persisted-value name table, its index rule and the stored QWORD layouts.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <cwchar>

#include "controls/ControlSets.h"
#include "controls/PersistedValues.h"

namespace {

struct NameCase {
    const GUID* set;
    ULONG id;
    int index;
    const wchar_t* name;  // null: no name
};

TEST(PersistedValues, NamesByPropertySetAndId) {
    const NameCase cases[] = {
        {&PROPSETID_VIDCAP_CAMERACONTROL, 0, 0, L"CAMERA_PAN"},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 2, 2, L"CAMERA_ROOL"},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 8, 8, L"CAMERA_PRIVACY"},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 19, 19, L"CAMERA_AUTO_EXPOSURE_PRIORITY"},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 20, 20, nullptr},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 29, 29, nullptr},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 31, 31, L"NS_CAMERA_DENOISE"},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 32, -1, nullptr},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 32, L"PROC_BRIGHTNESS"},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 13, 45, L"PROC_POWERLINE"},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 14, 46, L"R1"},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 22, 54, L"NS_PROC_EFFECT"},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 23, 55, nullptr},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 31, 63, nullptr},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 32, -1, nullptr},
        {&KSPROPERTYSETID_ExtendedCameraControl, 0, 64, L"EXT_PHOTOMODE"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 7, 71, L"EXT_SCENMODE"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 11, 75, L"EXT_WB"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 12, 76, L"EXT_EXPOSURE"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 13, 77, L"EXT_FOCUSMODE"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 17, 81, L"EXT_ANGLEOFFSET"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 21, 85, L"EXT_ANGLEOFFSET"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 22, 86, L"EXT_ROICONFIGCAPS"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 24, 88, L"EXT_ZOOM"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 35, 99, L"EXT_FACEAUTHMODE"},
        {&KSPROPERTYSETID_ExtendedCameraControl, 36, -1, nullptr},
        // Other sets are never persisted through the table.
        {&PROPSETID_VIDCAP_VIDEOCONTROL, 3, -1, nullptr},
        {&QUORVEX_CUSTOM_PROP, 21, -1, nullptr},
        {&KSEVENTSETID_ExtendedCameraControl, 0, -1, nullptr},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " id " << c.id);
        EXPECT_EQ(PropertyRegistryIndex(*c.set, c.id), c.index);
        const wchar_t* name = PersistedValueName(*c.set, c.id);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, c.name);
        }
    }
}

TEST(PersistedValues, TableHasOneHundredFixedFieldsWithNineteenEmpty) {
    static_assert(sizeof(PropertyRegistryNames) == 100 * 50 * sizeof(WCHAR));
    int named = 0;
    for (int i = 0; i < 100; ++i) {
        const WCHAR* entry = PropertyRegistryNames[i];
        // Zero-padded: everything after the terminator is zero, so an empty entry is all zeros.
        size_t length = wcsnlen(entry, 50);
        ASSERT_LT(length, 50u) << i;
        for (size_t k = length; k < 50; ++k) ASSERT_EQ(entry[k], L'\0') << i;
        const bool empty = (i >= 20 && i <= 29) || (i >= 55 && i <= 63);
        EXPECT_EQ(length == 0, empty) << i;
        EXPECT_EQ(PropertyRegistryName(i) == nullptr, empty) << i;
        named += length != 0;
    }
    EXPECT_EQ(named, 81);
    EXPECT_EQ(PropertyRegistryName(-1), nullptr);
    EXPECT_EQ(PropertyRegistryName(100), nullptr);
}

TEST(PersistedValues, ControlValueKeepsValueLowAndFlagsHigh) {
    // A zoom of 200 with manual flags.
    EXPECT_EQ(PackControlValue(200, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL), 0x2000000C8ull);
    // A negative value stays in the low half; the flags are not disturbed by its sign.
    const ULONGLONG pan = PackControlValue(-16, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO);
    EXPECT_EQ(pan, 0x1FFFFFFF0ull);
    const PersistedControlValue back = UnpackControlValue(pan);
    EXPECT_EQ(back.value, -16);
    EXPECT_EQ(back.flags, 1u);
    EXPECT_EQ(UnpackLowValue(pan), -16);
}

TEST(PersistedValues, SignExtendedValueRoundTrips) {
    // A hue of -10: the low half reads back as -10, the high half is all ones.
    const ULONGLONG hue = PackSignExtendedValue(-10);
    EXPECT_EQ(hue >> 32, 0xFFFFFFFFull);
    EXPECT_EQ(UnpackLowValue(hue), -10);
    EXPECT_EQ(PackSignExtendedValue(10), 10ull);
}

TEST(PersistedValues, WhiteBalanceValueAndModeAndDeviceValue) {
    const ULONGLONG wb = PackWhiteBalanceValueAndMode(4500, KSCAMERA_EXTENDEDPROP_WHITEBALANCE_TEMPERATURE);
    EXPECT_EQ(wb, 0x100001194ull);
    const PersistedWhiteBalance back = UnpackWhiteBalanceValueAndMode(wb);
    EXPECT_EQ(back.value, 4500u);
    EXPECT_EQ(back.mode, 1u);
    EXPECT_EQ(PackDeviceValue(3), 3ull);
}

}  // namespace
