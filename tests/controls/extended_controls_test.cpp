// The extended camera controls the RGB controller serves itself: the objects' request road, the
// handlers' device and driver calls and their results, the buffer checks, and the conversions.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <limits>

#include "controls/ExtendedHandlers.h"
#include "outpin/OutPin.h"
#include "processors/BaseVideoProcessor.h"
#include "controls/PersistedValues.h"
#include "extended_rig.h"

namespace {

using namespace exttest;
using controls_test::RecordingObserver;

constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);

// Every handler the simulated camera gets registered, with its payload size.
struct Served {
    ULONG id;
    ULONG size;
};
constexpr Served kServed[] = {
    {KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, 40},      {KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, 40},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, 40},      {KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE, 64},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, 64},   {KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, 64},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE, 40},     {KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, 96},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, 48},
};

size_t UnitRequests(sim::SimKsFilter& filter) {
    size_t n = 0;
    for (const sim::KsRequestRecord& r : filter.Log())
        if (r.nodeId != sim::kNoNode) ++n;
    return n;
}

// A size query answers the needed length and touches no device; every length below it is
// refused without a read or write outside the caller's buffer (the buffers end at their
// allocation), null data is E_INVALIDARG, and the exact length is served.
TEST(ExtendedControls, BuffersAreCheckedBeforeAnyFieldIsTouched) {
    ExtRig rig;
    for (const Served& c : kServed) {
        SCOPED_TRACE(c.id);
        for (ULONG type : {ULONG(KSPROPERTY_TYPE_GET), ULONG(KSPROPERTY_TYPE_SET)}) {
            SCOPED_TRACE(type);
            ULONG returned = 0xFFFF;
            const size_t before = UnitRequests(rig.Filter());
            EXPECT_EQ(rig.Send(c.id, type, nullptr, &returned), kMoreData);
            if (c.id != KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS) {  // it reads the maximum first
                EXPECT_EQ(UnitRequests(rig.Filter()), before);
            }
            EXPECT_EQ(returned, c.size);
            for (ULONG length = 1; length < c.size; ++length) {
                TailBuffer data(length);
                const std::vector<BYTE> sent = data.bytes();
                returned = 0;
                EXPECT_EQ(rig.Send(c.id, type, &data, &returned), kMoreData) << "length " << length;
                EXPECT_EQ(returned, c.size);
                EXPECT_EQ(data.bytes(), sent);
            }
            KSPROPERTY header{kExtended, c.id, type};
            returned = 0;
            EXPECT_EQ(rig.Dmft()->KsProperty(&header, sizeof(header), nullptr, c.size, &returned), E_INVALIDARG);
        }
        TailBuffer exact(c.size, 0);
        EXPECT_EQ(rig.Get(c.id, exact), S_OK);
    }
}

// Requests other than GET and SET are answered here, never forwarded; the focus state accepts them.
TEST(ExtendedControls, OtherRequestTypesStayWithTheObject) {
    ExtRig rig;
    for (const Served& c : kServed) {
        SCOPED_TRACE(c.id);
        TailBuffer data(c.size, 0);
        const size_t driverBefore = rig.Filter().CountRequests(kExtended, c.id);
        const HRESULT expected = c.id == KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE ? S_OK : E_NOTIMPL;
        EXPECT_EQ(rig.Send(c.id, KSPROPERTY_TYPE_BASICSUPPORT, &data), expected);
        EXPECT_EQ(rig.Filter().CountRequests(kExtended, c.id), driverBefore);
    }
}

TEST(ExtendedControls, AddingAnIdTwiceKeepsTheFirstObjectAndObserversHearOnlySuccess) {
    ExtRig rig;
    RGBController* controller = rig.Controller();
    ASSERT_NE(controller, nullptr);
    CExtendedProperty* first =
        AddExtendedProperty(controller, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, &TorchModeHandler, rig.Dmft());
    CExtendedProperty* second =
        AddExtendedProperty(controller, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, &SceneModeHandler, rig.Dmft());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    RecordingObserver observer;
    first->AddObserver(&observer);
    TailBuffer good = Payload(40, 1, 50);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, good), S_OK);
    TailBuffer refused = Payload(40, 1, 101);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, refused), E_INVALIDARG);
    TailBuffer read(40, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, read), S_OK);
    EXPECT_EQ(observer.seen.size(), 1u);
}

// Torch and flash words on the device (power step 10), and the refused values.
TEST(ExtendedControls, TorchAndFlashWords) {
    struct Case {
        const char* what;
        ULONG id;
        ULONGLONG flags;
        ULONG value;
        HRESULT result;
        long long word;  // last write of the selector; -1 none
    } cases[] = {
        {"torch 50", KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, 1, 50, S_OK, 0x3C01},
        {"torch 95 capped", KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, 1, 95, S_OK, 0x6401},
        {"torch 7 one step up", KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, 2, 7, S_OK, 0x0A01},
        {"torch off", KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, 0, 50, S_OK, 0},
        {"torch 101", KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, 1, 101, E_INVALIDARG, -1},
        {"flash on 0: one step", KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, 1, 0, S_OK, 0x0A01},
        {"flash on 37", KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, 2, 37, S_OK, 0x1E01},
        {"flash auto", KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, 4, 80, S_OK, 4},
        {"flash off", KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, 0, 80, S_OK, 0},
        {"flash 101", KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, 1, 101, E_INVALIDARG, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtRig rig;
        TailBuffer data = Payload(40, c.flags, c.value);
        EXPECT_EQ(rig.Set(c.id, data), c.result);
        const ULONG selector = c.id == KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE ? sim::kXuTorch : sim::kXuFlash;
        EXPECT_EQ(LastWrite(rig.Unit(), selector), c.word);
        if (c.result != S_OK) {
            EXPECT_EQ(rig.Dmft()->m_dwTorchValue, 0u);  // a refused value is not taken
            EXPECT_EQ(rig.Dmft()->m_dwFlashPower, 0u);
        }
    }
}

TEST(ExtendedControls, TorchAndFlashGetsReportTheDevice) {
    ExtRig rig;
    ASSERT_TRUE(rig.Unit().SetControlValue(sim::kXuFlash, {0x05, 0x00}));  // on and auto
    TailBuffer flash(40, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, flash), S_OK);
    EXPECT_EQ(flash.Read<ULONGLONG>(16), 0x2Full);
    // Capability: on, on with power, auto, auto with power, red-eye, single flash (control 11).
    EXPECT_EQ(flash.Read<ULONGLONG>(24), 0x3Full);
    ASSERT_TRUE(rig.Unit().SetControlValue(sim::kXuTorch, {0x01, 0x46}));
    TailBuffer torch(40, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, torch), S_OK);
    EXPECT_EQ(torch.Read<ULONGLONG>(16), 3u);
    EXPECT_EQ(torch.Read<ULONGLONG>(24), 3u);
    EXPECT_EQ(rig.Dmft()->m_dwTorchPower, 0x46u);
}

// Scene flags to the device's bits, each SET raising the event; the GET writes a changed device
// value back.
TEST(ExtendedControls, SceneModeMapping) {
    struct Case {
        ULONGLONG flags;
        long long device;
    } cases[] = {{0, 1}, {0x0080000000000000ull, 0x8000}, {0x4, 0x8}, {0x2, 0x4}};
    ExtRig rig;
    HANDLE event = rig.Enable(KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        TailBuffer data = Payload(40, c.flags);
        EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, data), S_OK);
        EXPECT_EQ(LastWrite(rig.Unit(), sim::kXuSceneMode), c.device);
        EXPECT_TRUE(Signalled(event));
    }
    ASSERT_TRUE(rig.Unit().SetControlValue(sim::kXuSceneMode, {0x01, 0x00, 0x00, 0x00}));  // auto on the device
    TailBuffer read(40, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, read), S_OK);
    EXPECT_EQ(read.Read<ULONGLONG>(16), 0x2u);
    EXPECT_EQ(read.Read<ULONGLONG>(24), (0x807Full >> 1) | 0x8080000000000000ull);
    EXPECT_EQ(LastWrite(rig.Unit(), sim::kXuSceneMode), 0x4);  // the kept flags went back
}

TEST(ExtendedControls, IsoFlagsPassUnchanged) {
    ExtRig rig(exttest::Setup().Module(0x5F3C, 0x7131));  // a module of the ISO list
    HANDLE event = rig.Enable(KSPROPERTY_CAMERACONTROL_EXTENDED_ISO);
    TailBuffer data = Payload(40, 0x40);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_ISO, data), S_OK);
    EXPECT_EQ(LastWrite(rig.Unit(), sim::kXuIso), 0x40);
    EXPECT_TRUE(Signalled(event));
    TailBuffer read(40, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_ISO, read), S_OK);
    EXPECT_EQ(read.Read<ULONGLONG>(16), 0x40u);
    EXPECT_EQ(read.Read<ULONGLONG>(24), 0x1FFull | 0x8000000000000000ull);
}

// A fresh device answers white-balance mode 1 with 2800 K; presets map to temperatures; a value
// off the step grid is refused with the event and nothing taken.
TEST(ExtendedControls, WhiteBalance) {
    ExtRig rig;
    TailBuffer fresh(64, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE, fresh), S_OK);
    EXPECT_EQ(fresh.Read<ULONG>(32), 1u);
    EXPECT_EQ(fresh.Read<ULONG>(48), 2800u);
    EXPECT_EQ(fresh.Read<LONG>(36), 2800);
    EXPECT_EQ(fresh.Read<LONG>(40), 6500);
    EXPECT_EQ(fresh.Read<LONG>(44), 10);

    HANDLE event = rig.Enable(KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE);
    struct Case {
        const char* what;
        ULONGLONG flags;
        ULONG mode, value;
        HRESULT result;
        LONG driverValue;  // the driver's white balance afterwards
    } cases[] = {
        {"preset 7", 2, 2, 7, S_OK, 4200},
        {"preset 1", 2, 2, 1, S_OK, 6500},
        {"temperature 5000", 2, 1, 5000, S_OK, 5000},
        {"temperature off the grid", 2, 1, 5001, E_FAIL, 5000},
        {"temperature above the range", 2, 1, 7000, E_FAIL, 5000},
        {"manual with auto", 3, 1, 5000, E_INVALIDARG, 5000},
        {"mode 7", 2, 7, 5000, E_INVALIDARG, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ULONGLONG photoBefore = 0;
        const bool storedBefore = ReadRegistryQWord(rig.Dmft()->m_hPropertyKey, L"EXT_PHOTOMODE", &photoBefore);
        TailBuffer data = Payload(64, c.flags, c.value, c.mode);
        EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE, data), c.result);
        EXPECT_TRUE(Signalled(event));  // after every SET, also a refused one
        LONG value = 0;
        ULONG flags = 0;
        ASSERT_TRUE(rig.Filter().ControlValue(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
                                              &value, &flags));
        EXPECT_EQ(value, c.driverValue);
        ULONGLONG photo = 0;
        if (c.result == S_OK) {
            ASSERT_TRUE(ReadRegistryQWord(rig.Dmft()->m_hPropertyKey, L"EXT_PHOTOMODE", &photo));
            EXPECT_EQ(photo, PackWhiteBalanceValueAndMode(c.value, c.mode));
        } else {
            EXPECT_EQ(ReadRegistryQWord(rig.Dmft()->m_hPropertyKey, L"EXT_PHOTOMODE", &photo), storedBefore);
            EXPECT_EQ(photo, photoBefore);
        }
    }
    TailBuffer read(64, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE, read), S_OK);
    EXPECT_EQ(read.Read<ULONG>(32), 1u);
    EXPECT_EQ(read.Read<ULONG>(48), 5000u);
}

// Exposure: the range in 100 ns units from the driver's log2 seconds; a refused SET changes and
// stores nothing; an AUTO whose status never converges reads five times, then resets.
TEST(ExtendedControls, Exposure) {
    ExtRig rig;
    TailBuffer range(64, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, range), S_OK);
    const UINT32 minimum = 1220;     // 2^-13 s = 1220.7 x 100 ns, on the 1000-unit step: 1000
    const UINT32 maximum = 5000000;  // 2^-1 s
    EXPECT_EQ(rig.Dmft()->m_exStep, 1000u);
    EXPECT_EQ(rig.Dmft()->m_exMin, minimum / 1000 * 1000);
    EXPECT_EQ(rig.Dmft()->m_exMax, maximum);

    HANDLE event = rig.Enable(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE);
    ULONGLONG stored = 0;
    TailBuffer both = Payload(64, 3, 20000);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, both), E_INVALIDARG);
    EXPECT_FALSE(Signalled(event));
    EXPECT_FALSE(ReadRegistryQWord(rig.Dmft()->m_hPropertyKey, L"EXT_EXPOSURE", &stored));
    TailBuffer low = Payload(64, 2, 10);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, low), E_FAIL);
    EXPECT_TRUE(Signalled(event));
    EXPECT_FALSE(ReadRegistryQWord(rig.Dmft()->m_hPropertyKey, L"EXT_EXPOSURE", &stored));

    TailBuffer manual = Payload(64, 2, 20000);  // 2 ms = 2^-9 s (log2 truncated: -8)
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, manual), S_OK);
    EXPECT_TRUE(Signalled(event));
    LONG value = 0;
    ULONG flags = 0;
    ASSERT_TRUE(
        rig.Filter().ControlValue(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, &value, &flags));
    EXPECT_EQ(value, -8);
    EXPECT_EQ(flags, ULONG(KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
    EXPECT_TRUE(ReadRegistryQWord(rig.Dmft()->m_hPropertyKey, L"EXT_EXPOSURE", &stored));
    EXPECT_EQ(stored, 2u);

    rig.Unit().Script3AStatus({{0, 1, 1, 0}});  // AE never converges
    const size_t readsBefore = rig.Unit().StatusReads();
    TailBuffer autoExposure = Payload(64, 1, 20000);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, autoExposure), S_OK);
    EXPECT_EQ(rig.Unit().StatusReads() - readsBefore, 5u);
    EXPECT_EQ(rig.Dmft()->m_b3APending, 0u);
    EXPECT_EQ(rig.Dmft()->m_n3APollCount, 0u);
    EXPECT_TRUE(Signalled(event));
}

// Focus: values outside the range and contradictory flags are refused before anything is taken;
// the focus state always answers flags 3 and clears the focus wait after one read.
TEST(ExtendedControls, FocusAndFocusState) {
    ExtRig rig;
    HANDLE event = rig.Enable(KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE);
    const ULONGLONG before = rig.Dmft()->m_dwFocusMode;
    for (auto [flags, value] : {std::pair<ULONGLONG, ULONG>{2, 2000}, {3, 10}, {0x102, 10}, {0x101, 10}}) {
        TailBuffer data = Payload(64, flags, value);
        EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, data), E_INVALIDARG) << flags;
        EXPECT_FALSE(Signalled(event));
        EXPECT_EQ(rig.Dmft()->m_dwFocusMode, before);
    }
    TailBuffer manual = Payload(64, 2, 300);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, manual), S_OK);
    EXPECT_TRUE(Signalled(event));
    LONG value = 0;
    ULONG flags = 0;
    ASSERT_TRUE(
        rig.Filter().ControlValue(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, &value, &flags));
    EXPECT_EQ(value, 300);
    TailBuffer read(64, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, read), S_OK);
    EXPECT_EQ(read.Read<ULONGLONG>(16), 2u);
    EXPECT_EQ(read.Read<ULONG>(48), 300u);
    EXPECT_EQ(read.Read<LONG>(40), 1023);

    rig.Dmft()->m_bNeedWaitFocusReady = 1;
    const size_t reads = rig.Unit().StatusReads();
    TailBuffer state(40, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE, state), S_OK);
    EXPECT_EQ(state.Read<ULONGLONG>(16), 3u);
    EXPECT_EQ(state.Read<ULONG>(8), 40u);
    EXPECT_EQ(rig.Unit().StatusReads(), reads + 1);
    EXPECT_EQ(rig.Dmft()->m_bNeedWaitFocusReady.load(), 0u);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE, state), S_OK);
    EXPECT_EQ(rig.Unit().StatusReads(), reads + 1);
}

// The capabilities list only the bits they count: exposure, white balance and focus.
TEST(ExtendedControls, RoiCapabilities) {
    struct Case {
        USHORT bitmap;
        ULONG size;
        std::vector<ULONG> ids;
        UINT32 faceAE;
    } cases[] = {{0x0D, 96, {12, 11, 13}, 1}, {0x02, 48, {}, 0}, {0x0B, 80, {12, 13}, 1}, {0x1F, 96, {12, 11, 13}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitmap);
        ExtRig rig;
        ASSERT_TRUE(rig.Unit().SetRoiMaximum({0, 0, 720, 1280, c.bitmap}));
        rig.Dmft()->m_deviceConfig.EnableFaceAE = 1;
        ULONG returned = 0;
        EXPECT_EQ(rig.Send(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, KSPROPERTY_TYPE_GET, nullptr, &returned),
                  kMoreData);
        EXPECT_EQ(returned, c.size);
        TailBuffer data(c.size, 0);
        EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, data), S_OK);
        EXPECT_EQ(data.Read<ULONG>(8), 64u);
        EXPECT_EQ(data.Read<ULONG>(32), c.size);
        ASSERT_EQ(data.Read<ULONG>(36), c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(data.Read<ULONG>(48 + 16 * i), c.ids[i]);
            EXPECT_EQ(data.Read<ULONG>(52 + 16 * i), 1u);
            EXPECT_EQ(data.Read<ULONGLONG>(56 + 16 * i), 3u);
        }
        EXPECT_EQ(rig.Dmft()->m_deviceConfig.EnableFaceAE, c.faceAE);
        TailBuffer set(c.size, 0);
        EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, set), E_NOTIMPL);
    }
}

// Class 1 serves the extended zoom and drives its pan, tilt and zoom processor with it; values
// outside the reported range are refused.
TEST(ExtendedControls, ZoomDrivesThePtzProcessor) {
    ExtRig rig(exttest::Setup().Module(0x6B1F, 0xC101));  // a class-1 module
    COutPin* pin = rig.Dmft()->GetOutPinOrNullPin();
    CBaseVideoProcessor* ptz = pin->GetVideoProcessor("VP_PTZ");
    ASSERT_NE(ptz, nullptr);
    TailBuffer read(64, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, read), S_OK);
    EXPECT_EQ(read.Read<LONG>(36), 0x1000);
    EXPECT_EQ(read.Read<LONG>(40), 0x200000);
    EXPECT_EQ(read.Read<LONGLONG>(48), 4096);
    struct Case {
        LONG value;
        HRESULT result;
        BOOL enabled;
    } cases[] = {{0x10000, S_OK, TRUE},          {0x8000, S_OK, FALSE},       {0x200000, S_OK, TRUE},
                 {0x200001, E_INVALIDARG, TRUE}, {0xFFF, E_INVALIDARG, TRUE}, {-0x10000, E_INVALIDARG, TRUE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TailBuffer data = Payload(64, 1, ULONG(c.value));
        EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, data), c.result);
        EXPECT_EQ(ptz->GetEnableProcess(), c.enabled);
    }
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, read), S_OK);
    EXPECT_EQ(read.Read<LONGLONG>(48), 0x200000);
}

TEST(ExtendedControls, VideoHdrFollowsFlagsOne) {
    ExtRig rig;
    AddExtendedProperty(rig.Controller(), KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, &JXHDRHandler, rig.Dmft());
    for (auto [flags, on] : {std::pair<ULONGLONG, UINT32>{1, 1}, {2, 0}, {1, 1}, {0, 0}}) {
        TailBuffer data = Payload(40, flags);
        EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, data), S_OK);
        EXPECT_EQ(rig.Dmft()->m_bLightCorrect.load(), on);
        DWORD stored = 0;
        EXPECT_TRUE(ReadRegistryWord(rig.Dmft()->m_hPropertyKey, L"LightCorrectControl", &stored));
        EXPECT_EQ(stored, on);
        TailBuffer read(40, 0);
        EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, read), S_OK);
        EXPECT_EQ(read.Read<ULONGLONG>(16), on);
    }
    rig.Dmft()->m_bHLKRunning = 1;
    TailBuffer read(40, 0);
    EXPECT_EQ(rig.Get(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, read), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST(ExtendedConversions, AreClampedAndStepZeroCountsAsOne) {
    EXPECT_EQ(extconv::ExposureTimeFromLog2(-1), 5000000u);
    EXPECT_EQ(extconv::ExposureTimeFromLog2(0), 10000000u);
    EXPECT_EQ(extconv::ExposureTimeFromLog2(40), std::numeric_limits<UINT32>::max());
    EXPECT_EQ(extconv::ExposureTimeFromLog2(std::numeric_limits<LONG>::min()), 0u);
    EXPECT_EQ(extconv::Log2SecondsFromExposureTime(5000000), -1);
    EXPECT_EQ(extconv::Log2SecondsFromExposureTime(20000), -8);
    EXPECT_EQ(extconv::Log2SecondsFromExposureTime(0), std::numeric_limits<LONG>::min());
    EXPECT_EQ(extconv::Log2SecondsFromExposureTime(-5), std::numeric_limits<LONG>::min());
    EXPECT_EQ(extconv::ToUnsigned64(-1.0), 0u);
    EXPECT_EQ(extconv::ToUnsigned64(1e30), std::numeric_limits<ULONGLONG>::max());
    EXPECT_EQ(extconv::FloorToStep(1234, 0), 1234u);
    EXPECT_EQ(extconv::FloorToStep(1234, 1000), 1000u);
    EXPECT_EQ(extconv::ZoomPercentFromExtended(0x10000), 109);
    EXPECT_EQ(extconv::ZoomPercentFromExtended(0x200000), 400);
    EXPECT_EQ(extconv::ZoomPercentFromExtended(0x8000), 100);
}

// Without the driver's interfaces the ranges are zero and every step counts as 1: no request
// divides by zero, and each handler still answers.
TEST(ExtendedControls, NoInterfaceAndStepZeroDoNotCrash) {
    ExtRig rig(exttest::Setup().NoInterfaces().Before([](inittest::InitRig& r) {
        sim::XuControl torch = sim::DerivedXuControl(sim::kXuTorch, 2);
        torch.step = {0, 0};
        torch.value = {0, 0};
        ASSERT_TRUE(r.ExtendedUnit()->AddControl(torch));
        sim::XuControl flash = sim::DerivedXuControl(sim::kXuFlash, 2);
        flash.step = {0, 0};
        ASSERT_TRUE(r.ExtendedUnit()->AddControl(flash));
    }));
    for (const Served& c : kServed) {
        SCOPED_TRACE(c.id);
        for (ULONGLONG flags : {0ull, 1ull, 2ull, 4ull}) {
            TailBuffer data = Payload(c.size, flags, 50, 1);
            (void)rig.Set(c.id, data);
            TailBuffer read(c.size, 0);
            (void)rig.Get(c.id, read);
        }
    }
    TailBuffer torch = Payload(40, 1, 50);
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, torch), S_OK);
    EXPECT_EQ(LastWrite(rig.Unit(), sim::kXuTorch), 0x3301);  // step 1: 50 -> 51
    TailBuffer exposure = Payload(64, 2, 10000000);           // driver values 0 without it: 2^0 s to 2^0 s
    EXPECT_EQ(rig.Set(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, exposure), S_OK);
}

}  // namespace
