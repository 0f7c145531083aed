// Camera profiles: the shipped files, the parser's checks and the media types of their formats.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <wrl/client.h>

#include <set>
#include <string>

#include "SimProfile.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr std::string_view kMinimal = R"(
[camera]
kind = rgb
symbolic_link = \\?\USB#VID_1A2B&PID_3C4D&MI_00#6&1&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\GLOBAL
[stream]
id = 0
category = capture
format = YUY2 640x480 30
)";

TEST(SimProfile, ShippedProfilesLoadWithTheirStreams) {
    const auto names = sim::ListCameraProfiles();
    for (auto wanted : {sim::kProfileRgbThreeStream, sim::kProfileRgbOneStream, sim::kProfileIr, sim::kProfileRgbMjpeg,
                        sim::kProfileRgbDecode})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;

    std::set<std::pair<uint16_t, uint16_t>> usbIds;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        sim::CameraProfile p;
        std::string error;
        ASSERT_EQ(sim::LoadNamedCameraProfile(name, &p, &error), S_OK) << error;
        EXPECT_EQ(p.name, name);
        EXPECT_TRUE(usbIds.insert({p.usbVid, p.usbPid}).second) << "USB ids repeat";
        EXPECT_FALSE(p.streams.empty());
        for (const auto& s : p.streams) EXPECT_FALSE(s.formats.empty());
    }

    sim::CameraProfile rgb;
    ASSERT_EQ(sim::LoadNamedCameraProfile(sim::kProfileRgbThreeStream, &rgb, nullptr), S_OK);
    EXPECT_EQ(rgb.kind, sim::CameraKind::Rgb);
    EXPECT_EQ(rgb.usbVid, 0x2C7E);
    EXPECT_EQ(rgb.usbPid, 0x4A13);
    EXPECT_NE(rgb.chipVid, 0);
    EXPECT_NE(rgb.firmwareRevision, 0);
    ASSERT_EQ(rgb.streams.size(), 3u);
    EXPECT_EQ(rgb.streams[0].category, PIN_CATEGORY_CAPTURE);
    EXPECT_EQ(rgb.streams[1].category, PIN_CATEGORY_STILL);
    EXPECT_EQ(rgb.streams[2].category, PIN_CATEGORY_PREVIEW);
    const sim::VideoFormat hd{sim::PixelFormat::MJPG, 1920, 1080, 30, 1};
    EXPECT_NE(std::find(rgb.streams[0].formats.begin(), rgb.streams[0].formats.end(), hd),
              rgb.streams[0].formats.end());

    sim::CameraProfile one;
    ASSERT_EQ(sim::LoadNamedCameraProfile(sim::kProfileRgbOneStream, &one, nullptr), S_OK);
    EXPECT_EQ(one.streams.size(), 1u);

    sim::CameraProfile ir;
    ASSERT_EQ(sim::LoadNamedCameraProfile(sim::kProfileIr, &ir, nullptr), S_OK);
    EXPECT_EQ(ir.kind, sim::CameraKind::Ir);
    EXPECT_NE(ir.symbolicLink.find(L"{24E552D7-6523-47F7-A647-D3465BF1F5CA}"), std::wstring::npos);
    ASSERT_EQ(ir.streams.size(), 1u);
    EXPECT_EQ(ir.streams[0].frameSourceTypes, sim::kFrameSourceInfrared);
    for (const auto& f : ir.streams[0].formats) EXPECT_EQ(f.format, sim::PixelFormat::L8);
}

TEST(SimProfile, ParsesValuesAndDefaults) {
    const std::string text = std::string(kMinimal) + R"(
[stream]
id = 4
category = still
frame_source_types = 0x5
format = MJPG 1280x720 30000/1001
)" + "[camera]\n";
    sim::CameraProfile p;
    std::string error;
    // A second [camera] section is refused...
    EXPECT_EQ(sim::ParseCameraProfile(text, "t", &p, &error), E_INVALIDARG);
    EXPECT_NE(error.find("line"), std::string::npos);
    // ...without it the text parses.
    ASSERT_EQ(sim::ParseCameraProfile(text.substr(0, text.size() - 9), "t", &p, &error), S_OK) << error;
    EXPECT_EQ(p.usbVid, 0x1A2B);
    EXPECT_EQ(p.usbPid, 0x3C4D);
    EXPECT_FALSE(p.videoProcAmpInterface);
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(p.streams[1].frameSourceTypes, 5u);
    EXPECT_EQ(p.streams[1].formats[0], (sim::VideoFormat{sim::PixelFormat::MJPG, 1280, 720, 30000, 1001}));
    ASSERT_NE(p.FindStream(4), nullptr);
    EXPECT_EQ(p.FindStream(5), nullptr);

    const std::string controls = R"(
[camera]
kind = rgb
symbolic_link = \\?\USB#VID_1A2B&PID_3C4D#{E5323777-F976-4F5B-9B55-B94699C46E44}
camera_control_ids = 8, 0-3
video_proc_amp_ids = none
extended_control = 35 capability=0x2
extended_control = 16 size=24 flags=0x10
[stream]
id = 0
category = preview
format = NV12 640x480 15
)";
    ASSERT_EQ(sim::ParseCameraProfile(controls, "c", &p, &error), S_OK) << error;
    EXPECT_EQ(p.cameraControlIds, (std::vector<uint32_t>{0, 1, 2, 3, 8}));
    EXPECT_TRUE(p.videoProcAmpIds.empty());
    ASSERT_EQ(p.extendedControls.size(), 2u);
    EXPECT_EQ(p.extendedControls[0].id, 35u);
    EXPECT_EQ(p.extendedControls[0].capability, 0x2u);
    EXPECT_EQ(p.extendedControls[0].flags, 35u);  // derived from the id
    EXPECT_EQ(p.extendedControls[0].payloadSize, 8u);
    EXPECT_EQ(p.extendedControls[1].payloadSize, 24u);
    EXPECT_EQ(p.extendedControls[1].capability, 0x110u);
}

TEST(SimProfile, MalformedProfilesAreRefused) {
    struct Case {
        const char* what;
        std::string from;
        std::string to;
    };
    const Case cases[] = {
        {"unknown key", "kind = rgb", "kind = rgb\ncolour = red"},
        {"repeated key", "kind = rgb", "kind = rgb\nkind = rgb"},
        {"unknown kind", "kind = rgb", "kind = depth"},
        {"link without ids", "VID_1A2B&PID_3C4D", "VID_1A2B"},
        {"bad hex id", "PID_3C4D", "PID_3CXD"},
        {"class does not match kind", "kind = rgb", "kind = ir"},
        {"unknown category", "category = capture", "category = side"},
        {"stream without formats", "format = YUY2 640x480 30", ""},
        {"unknown pixel format", "YUY2 640x480", "RGB3 640x480"},
        {"narrow frame", "640x480", "200x480"},
        {"odd width", "640x480", "641x480"},
        {"zero rate", "640x480 30", "640x480 0"},
        {"bad rate", "640x480 30", "640x480 30/"},
        {"repeated format", "format = YUY2 640x480 30", "format = YUY2 640x480 30\nformat = YUY2 640x480 30"},
        {"repeated stream id", "format = YUY2 640x480 30",
         "format = YUY2 640x480 30\n[stream]\nid = 0\ncategory = preview\nformat = L8 640x480 30"},
        {"unknown section", "[stream]", "[streams]"},
        {"key outside a section", "[camera]", "kind = rgb\n[camera]"},
        {"id list with repeats", "kind = rgb", "kind = rgb\ncamera_control_ids = 1-3, 2"},
        {"id above 255", "kind = rgb", "kind = rgb\nvideo_proc_amp_ids = 300"},
        {"extended option", "kind = rgb", "kind = rgb\nextended_control = 12 mode=1"},
        {"number with junk", "id = 0", "id = 0x"},
        {"unknown MJPEG sampling", "kind = rgb", "kind = rgb\nmjpeg_sampling = 4:4:4"},
        {"restart interval above 16 bits", "kind = rgb", "kind = rgb\nmjpeg_restart_interval = 65536"},
    };
    for (const auto& c : cases) {
        std::string text(kMinimal);
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
        sim::CameraProfile p;
        p.name = "untouched";
        std::string error;
        EXPECT_EQ(sim::ParseCameraProfile(text, "t", &p, &error), E_INVALIDARG) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(p.name, "untouched") << c.what;
    }
    sim::CameraProfile p;
    EXPECT_EQ(sim::ParseCameraProfile(kMinimal, "t", nullptr, nullptr), E_POINTER);
    EXPECT_EQ(sim::LoadNamedCameraProfile("../etc/passwd", &p, nullptr), E_INVALIDARG);
    EXPECT_EQ(sim::LoadNamedCameraProfile("no_such_profile", &p, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(SimProfile, MediaTypesDescribeTheirFormat) {
    struct Case {
        sim::VideoFormat format;
        const GUID* subtype;
        UINT32 stride;  // 0: compressed, no stride or sample size
        UINT32 sampleSize;
    };
    const Case cases[] = {
        {{sim::PixelFormat::YUY2, 640, 480, 30, 1}, &MFVideoFormat_YUY2, 1280, 614400},
        {{sim::PixelFormat::NV12, 1920, 1080, 30, 1}, &MFVideoFormat_NV12, 1920, 3110400},
        {{sim::PixelFormat::L8, 640, 360, 15, 1}, &MFVideoFormat_L8, 640, 230400},
        {{sim::PixelFormat::MJPG, 1280, 720, 30000, 1001}, &MFVideoFormat_MJPG, 0, 0},
    };
    for (const auto& c : cases) {
        ComPtr<IMFMediaType> t;
        ASSERT_EQ(sim::CreateVideoMediaType(c.format, &t), S_OK);
        GUID major = GUID_NULL, subtype = GUID_NULL;
        EXPECT_EQ(t->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
        EXPECT_EQ(major, MFMediaType_Video);
        EXPECT_EQ(t->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
        EXPECT_EQ(subtype, *c.subtype);
        EXPECT_EQ(MFGetAttributeUINT32(t.Get(), MF_MT_DEFAULT_STRIDE, 0), c.stride);
        EXPECT_EQ(MFGetAttributeUINT32(t.Get(), MF_MT_SAMPLE_SIZE, 0), c.sampleSize);
        EXPECT_EQ(MFGetAttributeUINT32(t.Get(), MF_MT_INTERLACE_MODE, 0), UINT32(MFVideoInterlace_Progressive));
        sim::VideoFormat back;
        ASSERT_EQ(sim::VideoFormatFromMediaType(t.Get(), &back), S_OK);
        EXPECT_EQ(back, c.format);
    }
    ComPtr<IMFMediaType> t;
    ASSERT_EQ(MFCreateMediaType(&t), S_OK);
    ASSERT_EQ(t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
    ASSERT_EQ(t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32), S_OK);
    sim::VideoFormat f;
    EXPECT_EQ(sim::VideoFormatFromMediaType(t.Get(), &f), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(sim::CreateVideoMediaType(f, nullptr), E_POINTER);
}

}  // namespace
