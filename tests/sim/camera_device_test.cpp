// The simulated camera as the device tree and the vendor layer see it: the devnode and category
// interfaces it registers and takes out when unplugged, the units its profile plugs in, the gray
// picture its chip's registers select, and a source that refuses a state.
#include <gtest/gtest.h>

#include <cfgmgr32.h>
#include <ks.h>
#include <ksmedia.h>
#include <plat/cm.h>
#include <plat/registry.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "FrameGenerator.h"
#include "SimChip.h"
#include "SimDeviceTree.h"
#include "SimExtendedUnit.h"
#include "SimSource.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr char kUnitsProfile[] = R"(
[camera]
kind = rgb
symbolic_link = \\?\USB#VID_1A2B&PID_3C4D&MI_00#6&11&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\GLOBAL
firmware_revision = 0x0312
vendor_unit_node = 4
extended_unit_node = 7
chip_memory = 0xFE21 0x00 0x40
chip_memory = 0x8002 0x10
[stream]
id = 0
category = capture
format = YUY2 256x16 30
)";

sim::CameraProfile Parse(std::string_view text) {
    sim::CameraProfile p;
    std::string error;
    EXPECT_EQ(sim::ParseCameraProfile(text, "units", &p, &error), S_OK) << error;
    return p;
}

TEST(SimCameraProfile, UnitNodesAndChipMemoryParseAndAreChecked) {
    const sim::CameraProfile p = Parse(kUnitsProfile);
    EXPECT_EQ(p.vendorUnitNode, std::optional<uint32_t>(4));
    EXPECT_EQ(p.extendedUnitNode, std::optional<uint32_t>(7));
    ASSERT_EQ(p.chipMemory.size(), 2u);
    EXPECT_EQ(p.chipMemory[0].address, 0xFE21u);
    EXPECT_EQ(p.chipMemory[0].bytes, (std::vector<uint8_t>{0x00, 0x40}));
    EXPECT_EQ(sim::ChipConfigFromProfile(p).memory.size(), 2u);

    const std::string text(kUnitsProfile);
    struct Case {
        const char* from;
        const char* to;
    } bad[] = {
        {"extended_unit_node = 7", "extended_unit_node = 4"},         // one node, two units
        {"chip_memory = 0x8002 0x10", "chip_memory = 0x8002 0x100"},  // not a byte
        {"vendor_unit_node = 4", "vendor_unit_node = 4\nvendor_unit_node = 5"},
        {"vendor_unit_node = 4", "vendor_unit_node = 0xFFFFFFFF"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.to);
        std::string changed = text;
        changed.replace(changed.find(c.from), std::strlen(c.from), c.to);
        sim::CameraProfile out;
        std::string error;
        EXPECT_EQ(sim::ParseCameraProfile(changed, "bad", &out, &error), E_INVALIDARG);
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimCameraProfile, ShippedColourProfilesCarryAVendorUnit) {
    for (std::string_view name : {sim::kProfileRgbThreeStream, sim::kProfileRgbOneStream, sim::kProfileIr}) {
        SCOPED_TRACE(name);
        sim::CameraProfile p;
        ASSERT_EQ(sim::LoadNamedCameraProfile(name, &p, nullptr), S_OK);
        EXPECT_TRUE(p.vendorUnitNode.has_value());
    }
}

// The profile's units answer at their nodes; a profile without nodes has none.
TEST(SimCameraUnits, TheProfilesUnitsArePluggedIntoTheFilter) {
    ComPtr<sim::SimSource> source;
    ASSERT_EQ(sim::SimSource::Create(Parse(kUnitsProfile), &source), S_OK);
    ASSERT_TRUE(source->Chip() && source->VendorUnit() && source->ExtendedUnit());
    EXPECT_EQ(source->Chip()->MemoryByte(0xFE22), 0x40);
    for (auto [node, unit] : {std::pair<ULONG, GUID>{4, sim::kSimVendorCommandUnitGuid},
                              std::pair<ULONG, GUID>{7, sim::kSimExtendedUnitGuid}}) {
        KSP_NODE probe{};
        probe.Property.Set = unit;
        probe.Property.Flags = KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
        probe.NodeId = node;
        ULONG returned = 0;
        EXPECT_EQ(source->KsProperty(&probe.Property, sizeof probe, nullptr, 0, &returned), S_OK) << node;
        probe.NodeId = node + 1;
        EXPECT_NE(source->KsProperty(&probe.Property, sizeof probe, nullptr, 0, &returned), S_OK) << node;
    }
    sim::CameraProfile bare = Parse(kUnitsProfile);
    bare.vendorUnitNode.reset();
    bare.extendedUnitNode.reset();
    ComPtr<sim::SimSource> plain;
    ASSERT_EQ(sim::SimSource::Create(bare, &plain), S_OK);
    EXPECT_FALSE(plain->Chip() || plain->VendorUnit() || plain->ExtendedUnit());
    EXPECT_FALSE(plain->PictureIsGray());
}

// The gray bit the chip's hardware version names; the other register does not count.
TEST(SimCameraUnits, ThePictureTurnsGrayByTheRegisterTheHardwareVersionNames) {
    struct Case {
        uint16_t version;
        uint32_t address;
        uint8_t value;
        bool gray;
    } cases[] = {
        {0x4000, 0xFD01, 0x04, true},  {0x4000, 0xFD01, 0xFB, false}, {0x4000, 0x8002, 0x10, false},
        {0x4302, 0xFD01, 0x04, true},  {0x4001, 0xFD01, 0x04, true},  {0x4031, 0xFD01, 0x04, false},
        {0x4031, 0x8002, 0x10, true},  {0x3102, 0x8002, 0x10, true},  {0x3102, 0x8002, 0xEF, false},
        {0x3102, 0xFD01, 0x04, false}, {0x0000, 0x8002, 0x10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        sim::ChipConfig config;
        config.memory = {{0xFE21, {uint8_t(c.version), uint8_t(c.version >> 8)}}, {c.address, {c.value}}};
        sim::SimChip chip(config);
        EXPECT_EQ(chip.GrayMode(), c.gray);
    }
    // The extended unit's colour-enable control switches the picture too.
    ComPtr<sim::SimSource> source;
    sim::CameraProfile p = Parse(kUnitsProfile);
    p.chipMemory.clear();
    ASSERT_EQ(sim::SimSource::Create(p, &source), S_OK);
    EXPECT_FALSE(source->PictureIsGray());
    ASSERT_TRUE(source->ExtendedUnit()->SetValue(sim::kXuColorEnable, 0));
    EXPECT_TRUE(source->PictureIsGray());
    source->Chip()->SetMemoryByte(0xFD01, 0x04);
    ASSERT_TRUE(source->ExtendedUnit()->SetValue(sim::kXuColorEnable, 1));
    EXPECT_FALSE(source->PictureIsGray());  // version 0 reads 0x8002, whose bit is clear ...
    source->Chip()->SetMemoryByte(0xFD01, 0);
    source->Chip()->SetMemoryByte(0x8002, 0x10);
    EXPECT_TRUE(source->PictureIsGray());  // ... this one is set
}

TEST(SimCameraFrames, GrayPicturesKeepTheirCounterAndLoseTheirColour) {
    struct Case {
        sim::PixelFormat format;
        DWORD pitch;
    } cases[] = {{sim::PixelFormat::YUY2, 0},
                 {sim::PixelFormat::YUY2, 640},
                 {sim::PixelFormat::NV12, 0},
                 {sim::PixelFormat::NV12, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        SCOPED_TRACE(c.pitch);
        const sim::VideoFormat format{c.format, 256, 32, 30, 1};
        sim::FrameOptions options;
        options.pitch = c.pitch;
        std::unique_ptr<sim::FrameGenerator> generator;
        ASSERT_EQ(sim::FrameGenerator::Create(format, options, &generator), S_OK);
        for (bool gray : {false, true, false}) {
            generator->SetGray(gray);
            ComPtr<IMFSample> sample;
            ASSERT_EQ(generator->CreateSample(9, &sample), S_OK);
            EXPECT_EQ(sim::SampleIsGray(sample.Get(), format), std::optional<bool>(gray));
            EXPECT_EQ(sim::ReadSampleFrameCounter(sample.Get(), format), std::optional<uint32_t>(9));
        }
    }
    // No answer for a format without chroma, or for a buffer shorter than its format.
    std::unique_ptr<sim::FrameGenerator> l8;
    const sim::VideoFormat luma{sim::PixelFormat::L8, 256, 16, 30, 1};
    ASSERT_EQ(sim::FrameGenerator::Create(luma, {}, &l8), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(l8->CreateSample(0, &sample), S_OK);
    EXPECT_EQ(sim::SampleIsGray(sample.Get(), luma), std::nullopt);
    EXPECT_EQ(sim::SampleIsGray(sample.Get(), sim::VideoFormat{sim::PixelFormat::YUY2, 256, 16, 30, 1}), std::nullopt);
    EXPECT_EQ(sim::SampleIsGray(nullptr, sim::VideoFormat{sim::PixelFormat::YUY2, 256, 16, 30, 1}), std::nullopt);
}

// A YUY2 frame's rows read as NV12 luma of twice the width show a counter-like picture; a frame
// is read only with a format it is whole for (a resolution change lets both sizes come out).
TEST(SimCameraFrames, AFrameIsReadOnlyWithAFormatItIsWholeFor) {
    const sim::VideoFormat vga{sim::PixelFormat::YUY2, 640, 480, 30, 1};
    const sim::VideoFormat hd{sim::PixelFormat::NV12, 1280, 720, 30, 1};
    std::unique_ptr<sim::FrameGenerator> generator;
    ASSERT_EQ(sim::FrameGenerator::Create(vga, {}, &generator), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(generator->CreateSample(18, &sample), S_OK);
    EXPECT_EQ(sim::ReadSampleFrameCounter(sample.Get(), vga), std::optional<uint32_t>(18));
    EXPECT_EQ(sim::ReadSampleFrameCounter(sample.Get(), hd), std::nullopt);  // was 0 (bits 0..15 doubled)
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    ASSERT_EQ(buffer->SetCurrentLength(640 * 480 * 2 - 1), S_OK);
    EXPECT_EQ(sim::ReadSampleFrameCounter(sample.Get(), vga), std::nullopt);  // one byte short
}

TEST(SimCameraSource, ARefusedStateFailsOnceAndChangesNothing) {
    ComPtr<sim::SimSource> source;
    ASSERT_EQ(sim::SimSource::Create(Parse(kUnitsProfile), &source), S_OK);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(source->GetOutputAvailableType(0, 0, &type), S_OK);
    constexpr HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    source->RefuseState(0, DeviceStreamState_Run, kBusy);
    EXPECT_EQ(source->SetOutputStreamState(0, type.Get(), DeviceStreamState_Pause, 0), S_OK);  // another state
    EXPECT_EQ(source->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0), kBusy);
    DeviceStreamState state = DeviceStreamState_Stop;
    EXPECT_EQ(source->GetOutputStreamState(0, &state), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Pause);
    EXPECT_EQ(source->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0), S_OK);  // spent
}

std::atomic<int> g_removals{0};
DWORD CALLBACK CountRemoval(HCMNOTIFICATION, PVOID, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA, DWORD) {
    if (action == CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED) ++g_removals;
    return ERROR_SUCCESS;
}

TEST(SimCameraDeviceTree, RegistersTheDevnodeAndItsCategoryInterfacesUntilUnplugged) {
    plat::registry::ScopedMemoryStore registry;
    plat::cm::ScopedDeviceTree scope;
    const sim::CameraProfile p = Parse(kUnitsProfile);
    EXPECT_EQ(sim::DeviceInstanceIdFromLink(p.symbolicLink), L"USB\\VID_1A2B&PID_3C4D&MI_00\\6&11&0&0000");
    EXPECT_EQ(sim::DeviceInstanceIdFromLink(L"\\\\?\\HID#VID_1&PID_2#x#{E5323777-F976-4F5B-9B55-B94699C46E44}"), L"");

    std::unique_ptr<sim::SimDeviceTree> tree;
    ASSERT_EQ(sim::SimDeviceTree::Register(p, &tree), S_OK);
    std::wstring id = tree->InstanceId();
    DEVINST devInst = 0;
    EXPECT_EQ(CM_Locate_DevNodeW(&devInst, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    const std::vector<std::wstring> links = tree->InterfaceLinks();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0], p.symbolicLink);
    EXPECT_NE(links[1].find(L"{65E8773D-8F56-11D0-A3B9-00A0C9223196}"), std::wstring::npos);  // capture
    EXPECT_NE(links[2].find(L"{6994AD05-93EF-11D0-A3CC-00A0C9223196}"), std::wstring::npos);  // video
    for (const std::wstring& link : links) {
        SCOPED_TRACE(std::string(link.begin(), link.end()));
        EXPECT_FALSE(plat::cm::DeviceInterfaceKeyPath(link).empty());
        EXPECT_EQ(link.substr(link.size() - 7), L"\\GLOBAL");
    }
    // A second camera of the same devnode is refused; the first stays.
    std::unique_ptr<sim::SimDeviceTree> twice;
    EXPECT_EQ(sim::SimDeviceTree::Register(p, &twice), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(CM_Locate_DevNodeW(&devInst, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);

    // Unplugged: out of the tree, and a registration for the instance is told before Unplug returns.
    g_removals = 0;
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    wcsncpy(filter.u.DeviceInstance.InstanceId, id.c_str(), MAX_DEVICE_ID_LEN - 1);
    HCMNOTIFICATION notification = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, nullptr, CountRemoval, &notification), CR_SUCCESS);
    EXPECT_EQ(tree->Unplug(), 1u);
    EXPECT_EQ(g_removals.load(), 1);
    EXPECT_FALSE(tree->Plugged());
    EXPECT_NE(CM_Locate_DevNodeW(&devInst, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
    EXPECT_TRUE(plat::cm::DeviceInterfaceKeyPath(links[0]).empty());
    EXPECT_EQ(tree->Unplug(), 0u);
    EXPECT_EQ(g_removals.load(), 1);
    CM_Unregister_Notification(notification);

    // The end of the object takes a plugged camera out too, without an event.
    ASSERT_EQ(sim::SimDeviceTree::Register(p, &tree), S_OK);
    tree.reset();
    EXPECT_NE(CM_Locate_DevNodeW(&devInst, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
}

}  // namespace
