// The output format map: which types an output pin offers for its input types, under which
// configuration and Windows build, and which input type feeds each offered type.
#include <gtest/gtest.h>
#include <windows.h>
#include <ksmedia.h>
#include <mfapi.h>

#include <string>
#include <vector>

#include "common/SystemInfo.h"
#include "outpin/FormatMap.h"
#include "outpin/OutPin.h"
#include "outpin/OutPinModuleLists.h"
#include "pins/pin_test_support.h"

using namespace pintest;

namespace {

struct Format {
    const GUID* subtype;
    UINT32 width, height, fps;
};

std::string Describe(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    const char* name = subtype == MFVideoFormat_YUY2   ? "YUY2"
                       : subtype == MFVideoFormat_MJPG ? "MJPG"
                       : subtype == MFVideoFormat_NV12 ? "NV12"
                       : subtype == MFVideoFormat_L8   ? "L8"
                                                       : "?";
    UINT32 w = 0, h = 0, num = 0, den = 0;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h);
    MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den);
    return std::string(name) + " " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(num);
}

// One offered type: "YUY2 1280x720@30 <- MJPG 1280x720@30".
using Offer = std::vector<std::string>;

ResMapEntry Entry(UINT32 code, UINT32 w, UINT32 h, UINT32 fps = 30) {
    ResMapEntry e = {};
    e.FormatCode = code;
    e.Width = w;
    e.Height = h;
    e.FrameRate = fps;
    return e;
}

class FormatMapTest : public PinTest {
protected:
    // A pin bridged as the transform bridges it (every input type offered and paired with
    // itself), then its map built.
    ComPtr<COutPin> BuildPin(const std::vector<Format>& inputs, const GUID& category = PINNAME_VIDEO_CAPTURE) {
        ComPtr<COutPin> pin = Adopt(new COutPin(0, m_owner.Get(), nullptr));
        EXPECT_EQ(pin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, category), S_OK);
        for (const Format& f : inputs) {
            ComPtr<IMFMediaType> type = VideoType(*f.subtype, f.width, f.height, f.fps);
            EXPECT_EQ(pin->AddAvailableType(type.Get()), S_OK);
            EXPECT_EQ(pin->AddFormatMapPair(type.Get(), type.Get()), S_OK);
        }
        pin->BuildFormatMap();
        return pin;
    }
    static Offer OfferOf(COutPin* pin) {
        Offer offer;
        for (DWORD i = 0; i < pin->GetAvailableTypeCount(); ++i) {
            ComPtr<IMFMediaType> type, input;
            EXPECT_EQ(pin->GetAvailableTypeAt(i, &type), S_OK);
            EXPECT_EQ(pin->GetInputTypeFromFormatMap(type.Get(), &input), S_OK) << Describe(type.Get());
            offer.push_back(Describe(type.Get()) + " <- " + (input ? Describe(input.Get()) : "none"));
        }
        return offer;
    }
    DeviceConfig& Config() { return m_owner->m_deviceConfig; }
};

const Format kMjpg720{&MFVideoFormat_MJPG, 1280, 720, 30};
const Format kYuy2720{&MFVideoFormat_YUY2, 1280, 720, 30};
const Format kYuy2480{&MFVideoFormat_YUY2, 640, 480, 30};
const Format kMjpg1080{&MFVideoFormat_MJPG, 1920, 1080, 30};

TEST_F(FormatMapTest, OfferByConfigurationAndBuild) {
    struct Case {
        const char* name;
        UINT32 translateMjpg;
        DWORD build;
        GUID category;
        std::vector<Format> inputs;
        Offer offer;
        size_t pairs;  // withdrawn types keep their pairs
    } cases[] = {
        {"no translation: the input types as they are", 0, 22621, PINNAME_VIDEO_CAPTURE,
         {kMjpg720, kYuy2720},
         {"MJPG 1280x720@30 <- MJPG 1280x720@30", "YUY2 1280x720@30 <- YUY2 1280x720@30"}, 2},
        {"still pin keeps its input types", 1, 22621, PINNAME_VIDEO_STILL,
         {kMjpg720, kYuy2720, kYuy2480},
         {"MJPG 1280x720@30 <- MJPG 1280x720@30", "YUY2 1280x720@30 <- YUY2 1280x720@30",
          "YUY2 640x480@30 <- YUY2 640x480@30"},
         3},
        {"photo pin keeps its input types", 1, 22621, PINNAME_IMAGE, {kMjpg720},
         {"MJPG 1280x720@30 <- MJPG 1280x720@30"}, 1},
        // Below build 25300 every native YUY2 type goes; every MJPG type gets a YUY2 twin.
        {"translation before build 25300", 1, 22621, PINNAME_VIDEO_CAPTURE,
         {kMjpg720, kYuy2720, kYuy2480, kMjpg1080},
         {"YUY2 1280x720@30 <- MJPG 1280x720@30", "YUY2 1920x1080@30 <- MJPG 1920x1080@30"}, 6},
        // From 25300 native YUY2 stays; a twin only where no native type has size and rate.
        {"translation from build 25300", 1, 26100, PINNAME_VIDEO_CAPTURE,
         {kMjpg720, kYuy2720, kYuy2480, kMjpg1080, {&MFVideoFormat_YUY2, 1920, 1080, 15}},
         {"YUY2 1280x720@30 <- YUY2 1280x720@30", "YUY2 640x480@30 <- YUY2 640x480@30",
          "YUY2 1920x1080@15 <- YUY2 1920x1080@15", "YUY2 1920x1080@30 <- MJPG 1920x1080@30"},
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config().TranslateMjpgToYuy2 = c.translateMjpg;
        m_owner->m_dwOSBuild = c.build;
        moduletest::TraceCapture trace;
        ComPtr<COutPin> pin = BuildPin(c.inputs, c.category);
        EXPECT_EQ(OfferOf(pin.Get()), c.offer);
        EXPECT_EQ(pin->GetFormatMapPairCount(), c.pairs);
        if (c.build >= kFormatMapNativeYuy2Build && c.translateMjpg) {
            // A same-size native YUY2 type with a lower rate is only noted.
            EXPECT_TRUE(trace.Logged("<DMFT> pos is 4 \n"));
        }
    }
}

TEST_F(FormatMapTest, TwinsAreMadeInTheNewSubtypeWithItsSampleSize) {
    Config().TranslateMjpgToYuy2 = 1;
    m_owner->m_dwOSBuild = 22621;
    ComPtr<COutPin> pin = BuildPin({kMjpg720});
    ASSERT_EQ(pin->GetAvailableTypeCount(), 1u);
    ComPtr<IMFMediaType> twin;
    ASSERT_EQ(pin->GetAvailableTypeAt(0, &twin), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(twin.Get(), MF_MT_SAMPLE_SIZE, 0), 1280u * 720u * 2u);
    // Its pair points at the MJPG type, which is itself withdrawn but keeps its identity pair.
    ComPtr<IMFMediaType> out, in;
    ASSERT_EQ(pin->GetFormatMapPair(1, &out, &in), S_OK);
    EXPECT_EQ(Describe(in.Get()), "MJPG 1280x720@30");
    ASSERT_EQ(pin->GetFormatMapPair(0, &out, &in), S_OK);
    EXPECT_EQ(out.Get(), in.Get());
}

TEST_F(FormatMapTest, ResolutionMapAndTranslatedL8) {
    struct Case {
        const char* name;
        std::vector<ResMapEntry> map;
        UINT32 translateL8;
        std::vector<Format> inputs;
        Offer offer;
    } cases[] = {
        {"resolution variants of YUY2; identical pairs ignored",
         {Entry(FORMAT_CODE_YUY2, 640, 480), Entry(FORMAT_CODE_YUY2, 640, 360), Entry(FORMAT_CODE_YUY2, 320, 240),
          Entry(FORMAT_CODE_YUY2, 320, 180), Entry(FORMAT_CODE_YUY2, 1280, 720), Entry(FORMAT_CODE_YUY2, 1280, 720)},
         0,
         {kYuy2480, kYuy2720},
         {"YUY2 640x480@30 <- YUY2 640x480@30", "YUY2 1280x720@30 <- YUY2 1280x720@30",
          "YUY2 640x360@30 <- YUY2 640x480@30"}},
        {"frame-rate variant: a target of the input's size with another rate",
         {Entry(FORMAT_CODE_YUY2, 1280, 720, 30), Entry(FORMAT_CODE_YUY2, 1280, 720, 15)},
         0,
         {kYuy2720},
         // The variant (target rate) and the same-size resolution copy of the pair.
         {"YUY2 1280x720@30 <- YUY2 1280x720@30", "YUY2 1280x720@15 <- YUY2 1280x720@30",
          "YUY2 1280x720@30 <- YUY2 1280x720@30"}},
        {"another format code's pairs are not used",
         {Entry(FORMAT_CODE_RGB24, 640, 480), Entry(FORMAT_CODE_RGB24, 640, 360)},
         0,
         {kYuy2480},
         {"YUY2 640x480@30 <- YUY2 640x480@30"}},
        {"L8 offered as YUY2 and withdrawn", {}, 1, {{&MFVideoFormat_L8, 640, 360, 15}},
         {"YUY2 640x360@15 <- L8 640x360@15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config() = DeviceConfig{};
        for (size_t i = 0; i < c.map.size(); ++i) Config().ResMap[i] = c.map[i];
        Config().ResMapCount = UINT32(c.map.size());
        Config().TranslateL8ToYuy2 = c.translateL8;
        ComPtr<COutPin> pin = BuildPin(c.inputs);
        EXPECT_EQ(OfferOf(pin.Get()), c.offer);
    }
}

// A configured count beyond the record's capacity reads the record's entries only, never past
// its end.
TEST_F(FormatMapTest, ResolutionMapCountIsClampedToTheRecord) {
    for (UINT32 count : {kResMapCapacity, kResMapCapacity + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        Config() = DeviceConfig{};
        Config().ResMap[0] = Entry(FORMAT_CODE_YUY2, 640, 480);
        Config().ResMap[1] = Entry(FORMAT_CODE_YUY2, 640, 360);
        Config().ResMapCount = count;
        ComPtr<COutPin> pin = BuildPin({kYuy2480});
        EXPECT_EQ(OfferOf(pin.Get()), (Offer{"YUY2 640x480@30 <- YUY2 640x480@30", "YUY2 640x360@30 <- YUY2 640x480@30"}));
    }
}

TEST_F(FormatMapTest, ModuleListsWithdrawSizes) {
    struct Case {
        const char* name;
        UsbModuleId module;
        UINT32 removeSmall;
        std::vector<Format> inputs;
        Offer offer;
    } cases[] = {
        {"YUY2 1080p withdrawn for listed E6C3 modules", kNoYuy2FullHdModules[0], 0,
         {{&MFVideoFormat_YUY2, 1920, 1080, 30}, {&MFVideoFormat_MJPG, 1920, 1080, 30}, kYuy2720},
         {"MJPG 1920x1080@30 <- MJPG 1920x1080@30", "YUY2 1280x720@30 <- YUY2 1280x720@30"}},
        {"424x240 withdrawn for listed modules", kNoSmall424x240Modules[3], 0,
         {{&MFVideoFormat_MJPG, 424, 240, 30}, {&MFVideoFormat_YUY2, 424, 240, 30},
          {&MFVideoFormat_NV12, 424, 240, 30}, {&MFVideoFormat_NV12, 640, 480, 30}},
         {"NV12 640x480@30 <- NV12 640x480@30"}},
        {"an unlisted module keeps them", {0x1A2B, 0x3C4D}, 0,
         {{&MFVideoFormat_NV12, 424, 240, 30}, {&MFVideoFormat_YUY2, 1920, 1080, 30}},
         {"NV12 424x240@30 <- NV12 424x240@30", "YUY2 1920x1080@30 <- YUY2 1920x1080@30"}},
        // Every type gets a double-width copy, and the native-size YUY2 types go.
        {"small YUV formats removed by option", {0x1A2B, 0x3C4D}, 1, {kYuy2480, {&MFVideoFormat_NV12, 640, 480, 30}},
         {"NV12 640x480@30 <- NV12 640x480@30", "YUY2 1280x480@30 <- YUY2 640x480@30",
          "NV12 1280x480@30 <- NV12 640x480@30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_owner->m_dwVID = c.module.vid;
        m_owner->m_dwPID = c.module.pid;
        m_owner->m_bRemoveSmallYuvFormats = c.removeSmall;
        ComPtr<COutPin> pin = BuildPin(c.inputs);
        EXPECT_EQ(OfferOf(pin.Get()), c.offer);
    }
}

TEST_F(FormatMapTest, LookupOfAnUnknownTypeAndBadArguments) {
    ComPtr<COutPin> pin = BuildPin({kYuy2720});
    ComPtr<IMFMediaType> unknown = VideoType(MFVideoFormat_NV12, 1280, 720);
    IMFMediaType* untouched = reinterpret_cast<IMFMediaType*>(0x1);
    EXPECT_EQ(pin->GetInputTypeFromFormatMap(unknown.Get(), &untouched), S_FALSE);
    EXPECT_EQ(untouched, reinterpret_cast<IMFMediaType*>(0x1));
    EXPECT_EQ(pin->GetInputTypeFromFormatMap(nullptr, &untouched), E_INVALIDARG);
    EXPECT_EQ(pin->GetInputTypeFromFormatMap(unknown.Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(pin->AddFormatMapPair(nullptr, unknown.Get()), E_INVALIDARG);
    EXPECT_EQ(pin->AddFormatMapPair(unknown.Get(), nullptr), E_INVALIDARG);
    ComPtr<IMFMediaType> out, in;
    EXPECT_EQ(pin->GetFormatMapPair(1, &out, &in), MF_E_INVALIDINDEX);
    EXPECT_EQ(pin->GetFormatMapPair(0, nullptr, &in), E_INVALIDARG);
}

TEST(FilterResolutionMap, TakesDifferingPairsOfOneCodeUpToFifteen) {
    ResMapEntry out[2 * kMaxResolutionMapPairs] = {};
    std::vector<ResMapEntry> forty;
    for (UINT32 k = 0; k < 40; ++k) {
        forty.push_back(Entry(FORMAT_CODE_YUY2, 640 + 2 * k, 480));
        forty.push_back(Entry(FORMAT_CODE_YUY2, 320 + 2 * k, 240));
    }
    EXPECT_EQ(FilterResolutionMap(forty.data(), UINT32(forty.size()), out, FORMAT_CODE_YUY2), 30u);
    EXPECT_EQ(out[28].Width, 640u + 2 * 14);  // the fifteenth pair, in map order

    const ResMapEntry mixed[] = {
        Entry(FORMAT_CODE_MJPG, 640, 480), Entry(FORMAT_CODE_MJPG, 640, 360),  // other code
        Entry(FORMAT_CODE_YUY2, 640, 480), Entry(FORMAT_CODE_YUY2, 640, 480),  // identical
        Entry(FORMAT_CODE_YUY2, 640, 480, 30), Entry(FORMAT_CODE_YUY2, 640, 480, 15),  // rate differs
        Entry(FORMAT_CODE_YUY2, 320, 240),  // a lone entry has no target
    };
    EXPECT_EQ(FilterResolutionMap(mixed, 7, out, FORMAT_CODE_YUY2), 2u);
    EXPECT_EQ(out[1].FrameRate, 15u);
    EXPECT_EQ(FilterResolutionMap(mixed, 1, out, FORMAT_CODE_MJPG), 0u);
    EXPECT_EQ(FilterResolutionMap(nullptr, 4, out, FORMAT_CODE_MJPG), 0u);
}

}  // namespace
