// Byte layouts and identifiers of the Kernel Streaming declarations, as a driver and an
// application on 64-bit Windows see them.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <strmif.h>

namespace {

struct LayoutCase {
    const char* name;
    size_t actual;
    size_t expected;
};

#define SIZE_CASE(type, bytes) LayoutCase{"sizeof(" #type ")", sizeof(type), bytes}
#define OFFSET_CASE(type, field, at) LayoutCase{#type "." #field, offsetof(type, field), at}

TEST(KsLayout, SizesAndOffsetsMatchTheWireLayouts) {
    const LayoutCase cases[] = {
        SIZE_CASE(KSPROPERTY, 24),
        OFFSET_CASE(KSPROPERTY, Id, 16),
        OFFSET_CASE(KSPROPERTY, Flags, 20),
        SIZE_CASE(KSP_NODE, 32),
        OFFSET_CASE(KSP_NODE, NodeId, 24),
        SIZE_CASE(KSEVENTDATA, 32),
        OFFSET_CASE(KSEVENTDATA, EventHandle.Event, 8),
        SIZE_CASE(KSPROPERTY_DESCRIPTION, 40),
        OFFSET_CASE(KSPROPERTY_DESCRIPTION, PropTypeSet, 8),
        OFFSET_CASE(KSPROPERTY_DESCRIPTION, MembersListCount, 32),
        SIZE_CASE(KSPROPERTY_MEMBERSHEADER, 16),
        SIZE_CASE(KSPROPERTY_STEPPING_LONG, 16),
        OFFSET_CASE(KSPROPERTY_STEPPING_LONG, Bounds, 8),
        SIZE_CASE(KSPROPERTY_VALUES, 40),
        OFFSET_CASE(KSPROPERTY_VALUES, MembersList, 32),
        SIZE_CASE(KSPROPERTY_MEMBERSLIST, 24),
        OFFSET_CASE(KSPROPERTY_MEMBERSLIST, Members, 16),
        SIZE_CASE(KSPROPERTY_VIDEOPROCAMP_S, 40),
        OFFSET_CASE(KSPROPERTY_VIDEOPROCAMP_S, Value, 24),
        OFFSET_CASE(KSPROPERTY_VIDEOPROCAMP_S, Flags, 28),
        OFFSET_CASE(KSPROPERTY_VIDEOPROCAMP_S, Capabilities, 32),
        SIZE_CASE(KSPROPERTY_CAMERACONTROL_S, 40),
        OFFSET_CASE(KSPROPERTY_CAMERACONTROL_S, Value, 24),
        OFFSET_CASE(KSPROPERTY_CAMERACONTROL_S, Flags, 28),
        SIZE_CASE(KSPROPERTY_CAMERACONTROL_NODE_S, 48),
        OFFSET_CASE(KSPROPERTY_CAMERACONTROL_NODE_S, Value, 32),
        SIZE_CASE(KSPROPERTY_VIDEOCONTROL_MODE_S, 32),
        OFFSET_CASE(KSPROPERTY_VIDEOCONTROL_MODE_S, Mode, 28),
        SIZE_CASE(KSPROPERTY_CAMERACONTROL_REGION_OF_INTEREST_S, 56),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_HEADER, 32),
        OFFSET_CASE(KSCAMERA_EXTENDEDPROP_HEADER, Size, 8),
        OFFSET_CASE(KSCAMERA_EXTENDEDPROP_HEADER, Flags, 16),
        OFFSET_CASE(KSCAMERA_EXTENDEDPROP_HEADER, Capability, 24),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_VALUE, 8),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING, 32),
        OFFSET_CASE(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING, VideoProc, 16),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_ROI_CONFIGCAPSHEADER, 16),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_ROI_CONFIGCAPS, 16),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_ROI_ISPCONTROLHEADER, 16),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_ROI_ISPCONTROL, 16),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_ROI_INFO, 32),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_ROI_WHITEBALANCE, 40),
        SIZE_CASE(KSCAMERA_EXTENDEDPROP_PROFILE, 24),
        SIZE_CASE(KSCAMERA_METADATA_ITEMHEADER, 8),
    };
    for (const LayoutCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// A 40-byte control and a 64-byte video-processing control as the module lays them out: header
// at 0, value at 32; or mode, min, max, step at 32..47 and the value at 48.
TEST(KsLayout, ExtendedControlPayloadsFollowTheHeader) {
    struct Control40 {
        KSCAMERA_EXTENDEDPROP_HEADER header;
        KSCAMERA_EXTENDEDPROP_VALUE value;
    };
    struct Control64 {
        KSCAMERA_EXTENDEDPROP_HEADER header;
        KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING setting;
    };
    EXPECT_EQ(sizeof(Control40), 40u);
    EXPECT_EQ(offsetof(Control40, value), 32u);
    EXPECT_EQ(sizeof(Control64), 64u);
    EXPECT_EQ(offsetof(Control64, setting) + offsetof(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING, Step), 44u);
    EXPECT_EQ(offsetof(Control64, setting) + offsetof(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING, VideoProc), 48u);
}

TEST(KsIdentifiers, SetsInterfacesAndPinNames) {
    struct GuidCase {
        const char* name;
        GUID actual;
        GUID expected;
    };
    const GuidCase cases[] = {
        {"IKsControl", __uuidof(IKsControl), plat::ParseGuid("28F54685-06FD-11D2-B27A-00A0C9223196")},
        {"video proc amp set", PROPSETID_VIDCAP_VIDEOPROCAMP, plat::ParseGuid("C6E13360-30AC-11D0-A18C-00A0C9118956")},
        {"camera control set", PROPSETID_VIDCAP_CAMERACONTROL, plat::ParseGuid("C6E13370-30AC-11D0-A18C-00A0C9118956")},
        {"extended set", KSPROPERTYSETID_ExtendedCameraControl, plat::ParseGuid("1CB79112-C0D2-4213-9CA6-CD4FDB927972")},
        {"extended events", KSEVENTSETID_ExtendedCameraControl, plat::ParseGuid("571C92C9-13A2-47E3-A649-D2A778166384")},
        {"ROI set", PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST,
         plat::ParseGuid("9D12D198-F86C-4FED-B023-5D87653DA793")},
        {"general type set", KSPROPTYPESETID_General, plat::ParseGuid("97E99BA0-BDEA-11CF-A5D6-28DB04C10000")},
        {"video camera", KSCATEGORY_VIDEO_CAMERA, plat::ParseGuid("E5323777-F976-4F5B-9B55-B94699C46E44")},
        {"sensor camera", KSCATEGORY_SENSOR_CAMERA, plat::ParseGuid("24E552D7-6523-47F7-A647-D3465BF1F5CA")},
        {"image pin", PINNAME_IMAGE, plat::ParseGuid("38A0CD98-D49B-4CE8-B48A-344667A17830")},
        {"preview pin", PINNAME_VIDEO_PREVIEW, plat::ParseGuid("FB6C4282-0353-11D1-905F-0000C0CC16BA")},
        {"still pin", PINNAME_VIDEO_STILL, plat::ParseGuid("FB6C428A-0353-11D1-905F-0000C0CC16BA")},
        // The DirectShow control interfaces share their identifiers with the KS sets.
        {"IAMVideoProcAmp", __uuidof(IAMVideoProcAmp), PROPSETID_VIDCAP_VIDEOPROCAMP},
        {"IAMCameraControl", __uuidof(IAMCameraControl), PROPSETID_VIDCAP_CAMERACONTROL},
    };
    for (const GuidCase& c : cases) EXPECT_TRUE(c.actual == c.expected) << c.name;
    EXPECT_TRUE(PINNAME_VIDEO_CAPTURE == PIN_CATEGORY_CAPTURE);
    EXPECT_TRUE(PIN_CATEGORY_CAPTURE != PIN_CATEGORY_PREVIEW);
}

TEST(KsIdentifiers, RequestFlagsAndIds) {
    EXPECT_EQ(KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_GET, 0x10000001u);
    EXPECT_EQ(KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_DEFAULTVALUES, 0x10010000u);
    EXPECT_EQ(KSPROPERTY_TYPE_BASICSUPPORT, 0x200u);
    EXPECT_EQ(int(KSPROPERTY_CAMERACONTROL_PRIVACY), 8);
    EXPECT_EQ(int(KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY), 19);
    EXPECT_EQ(int(KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY), 13);
    EXPECT_EQ(int(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS), 21);
    EXPECT_EQ(int(KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM), 24);
    EXPECT_EQ(int(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR), 30);
    EXPECT_EQ(int(KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE), 35);
    EXPECT_EQ(KSCAMERA_EXTENDEDPROP_CAPABILITY_ASYNCCONTROL | KSCAMERA_EXTENDEDPROP_CAPABILITY_CANCELLABLE,
              0xC000000000000000ull);
}

}  // namespace
