// The exceptions of particular legacy controls and their get and set functions, through the
// transform's IKsControl on a simulated camera: what the application reads, what the driver and
// the device receive, and what the settings key keeps.
#include <gtest/gtest.h>
#include <ksmedia.h>
#include <mfapi.h>

#include "common/SystemInfo.h"
#include "controls/ControlSets.h"
#include "controls/PersistedValues.h"
#include "extended_rig.h"

namespace {

using namespace exttest;
using controls_test::Qword;

constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
const GUID& kProcAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
const GUID& kCamera = PROPSETID_VIDCAP_CAMERACONTROL;
constexpr ULONG kPowerLine = KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY;
constexpr PropertyRange kPowerLineRange{0, 3, 3, 1};

// A rig with the controls under test registered as the customisation registers them.
class LegacyRig : public ExtRig {
public:
    explicit LegacyRig(const exttest::Setup& setup = {}) : ExtRig(setup) {}

    CLegacyProperty* Register(const GUID& set, ULONG id, const PropertyRange& range,
                              LegacyPropertyHandler get = nullptr, LegacyPropertyHandler set2 = nullptr) {
        return AddLegacyProperty(Controller(), &set, id, &range, nullptr, Dmft(), get, set2);
    }
    void RegisterPowerLine() {
        Register(kProcAmp, kPowerLine, kPowerLineRange, &CLegacyProperty::GetPowerLinePassThrough,
                 &CLegacyProperty::SetPowerLinePassThrough);
    }
    HRESULT Legacy(const GUID& set, ULONG id, ULONG type, TailBuffer& data) {
        KSPROPERTY header{set, id, type};
        ULONG returned = 0;
        return Dmft()->KsProperty(&header, sizeof(header), data.data(), ULONG(data.size()), &returned);
    }
    // A 40-byte value request; the value read back from it afterwards.
    HRESULT SetValue(const GUID& set, ULONG id, LONG value, ULONG flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL) {
        TailBuffer data = controls_test::ValueBuffer(KSPROPERTY{set, id, KSPROPERTY_TYPE_SET}, value, flags);
        return Legacy(set, id, KSPROPERTY_TYPE_SET, data);
    }
    HRESULT GetValue(const GUID& set, ULONG id, LONG* value) {
        TailBuffer data = controls_test::ValueBuffer(KSPROPERTY{set, id, KSPROPERTY_TYPE_GET}, 0x7777, 0);
        const HRESULT hr = Legacy(set, id, KSPROPERTY_TYPE_GET, data);
        *value = data.Read<LONG>(24);
        return hr;
    }
    LONG DriverValue(const GUID& set, ULONG id) {
        LONG v = 0;
        ULONG f = 0;
        EXPECT_TRUE(Filter().ControlValue(set, id, &v, &f));
        return v;
    }
    bool Stored(const wchar_t* name, ULONGLONG* value) {
        *value = 0;
        return ReadRegistryQWord(Dmft()->m_hPropertyKey, name, value) != FALSE;
    }
};

// The power-line road without the customer form: the application's 0 and 3 are exchanged on the
// device side (unless the device takes them directly), off is remembered, and SUB_VGA allows 1
// and 2 only.
TEST(LegacyControlExceptions, PowerLineMappings) {
    struct Step {
        const char* what;
        bool set;    // SET (else GET)
        LONG value;  // SET: the application's value; GET: the value the driver holds first
        HRESULT result;
        LONG expected;  // SET: the driver's value afterwards; GET: what the application reads
    };
    struct Case {
        const char* what;
        UINT32 direct;
        ULONGLONG options;
        UINT32 vgaDefault;
        std::vector<Step> steps;
    } cases[] = {
        {"standard",
         0,
         0,
         0,
         {{"SET 3 reaches the driver as 0", true, 3, NotHandledResult, 0},
          {"GET of driver 0 reads 3", false, 0, S_OK, 3},
          {"SET 0: off", true, 0, NotHandledResult, 0},
          {"GET while off reads 0", false, 0, S_OK, 0},
          {"SET 1", true, 1, NotHandledResult, 1},
          {"GET reads 1", false, 1, S_OK, 1}}},
        {"direct", 1, 0, 0, {{"SET 3 stays 3", true, 3, NotHandledResult, 3}, {"GET reads 3", false, 3, S_OK, 3}}},
        {"VGA",
         0,
         0x8,
         2,
         {{"SET 3 refused", true, 3, E_FAIL, 2},
          {"SET 1", true, 1, NotHandledResult, 1},
          {"GET of 1", false, 1, S_OK, 1},
          {"GET of 0 reads the default", false, 0, S_OK, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyRig rig;
        rig.Dmft()->m_bPowerLineDirect = c.direct;
        rig.Dmft()->m_SubscriberSubclass = c.options;
        rig.Dmft()->m_dwPowerLineDefault = c.vgaDefault;
        rig.RegisterPowerLine();
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.what);
            if (s.set) {
                EXPECT_EQ(rig.SetValue(kProcAmp, kPowerLine, s.value), s.result == NotHandledResult ? S_OK : s.result);
                EXPECT_EQ(rig.DriverValue(kProcAmp, kPowerLine), s.expected);
                ULONGLONG stored = 0;
                if (s.result != E_FAIL && !c.direct) {
                    EXPECT_TRUE(rig.Stored(L"PROC_POWERLINE", &stored));
                    EXPECT_EQ(stored, ULONGLONG(s.expected));
                }
            } else {
                // The persisted device value is what the GET reports from.
                WriterRegistryQWord(rig.Dmft()->m_hPropertyKey, L"PROC_POWERLINE", ULONGLONG(s.value));
                LONG value = -1;
                EXPECT_EQ(rig.GetValue(kProcAmp, kPowerLine, &value), s.result);
                EXPECT_EQ(value, s.expected);
            }
        }
    }
}

// The customer form (SUB_AutoFlicker): off on class 3 is served without the device; other values
// go to the driver's proc-amp interface as device values.
TEST(LegacyControlExceptions, CustomerPowerLine) {
    LegacyRig rig;
    rig.Dmft()->m_SubscriberSubclass = 0x100;
    rig.Dmft()->m_MainSubscriber = 3;
    rig.RegisterPowerLine();
    const LONG before = rig.DriverValue(kProcAmp, kPowerLine);
    moduletest::TraceCapture trace;
    EXPECT_EQ(rig.SetValue(kProcAmp, kPowerLine, 0), S_OK);
    EXPECT_EQ(rig.SetValue(kProcAmp, kPowerLine, 0), S_OK);
    EXPECT_EQ(rig.DriverValue(kProcAmp, kPowerLine), before);
    EXPECT_EQ(rig.Dmft()->m_bPowerLineOff, 1u);
    EXPECT_EQ(trace.Count("<DMFT> Turn on software auto-deflicker.\n"), 1u);
    ULONGLONG stored = 9;
    EXPECT_TRUE(rig.Stored(L"PROC_POWERLINE", &stored));
    EXPECT_EQ(stored, 0u);
    LONG value = -1;
    EXPECT_EQ(rig.GetValue(kProcAmp, kPowerLine, &value), S_OK);
    EXPECT_EQ(value, 0);

    EXPECT_EQ(rig.SetValue(kProcAmp, kPowerLine, 1), S_OK);
    EXPECT_TRUE(rig.Stored(L"PROC_POWERLINE", &stored));
    EXPECT_EQ(stored, 1u);  // the device value, sent to the driver's interface with flags 0
    EXPECT_EQ(rig.SetValue(kProcAmp, kPowerLine, 0), S_OK);
    EXPECT_EQ(trace.Count("<DMFT> Turn on software auto-deflicker.\n"), 2u);
    EXPECT_EQ(rig.GetValue(kProcAmp, kPowerLine, &value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(rig.SetValue(kProcAmp, kPowerLine, 2), S_OK);
    EXPECT_EQ(rig.GetValue(kProcAmp, kPowerLine, &value), S_OK);
    EXPECT_EQ(value, 2);
}

// Hue and saturation live in the settings key as value | flags << 32; a GET with nothing stored
// is the driver's; a SET goes to the driver and is kept once the driver accepted it.
TEST(LegacyControlExceptions, HueAndSaturation) {
    LegacyRig rig;
    rig.Filter().SetControlRange(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, {-180, 180, 1, 0, 3});
    rig.Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, {-180, 180, 6, 1});
    rig.Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_SATURATION, {0, 100, 60, 1});
    LONG value = 0;
    EXPECT_EQ(rig.GetValue(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, &value), S_OK);
    EXPECT_EQ(value, 0);  // the driver's default
    EXPECT_EQ(rig.SetValue(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, -5), S_OK);
    EXPECT_EQ(rig.DriverValue(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE), -5);
    ULONGLONG stored = 0;
    EXPECT_TRUE(rig.Stored(L"PROC_HUE", &stored));
    EXPECT_EQ(stored, 0x2FFFFFFFBull);
    // The driver refuses 500: the value is not kept.
    EXPECT_NE(rig.SetValue(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, 500), S_OK);
    EXPECT_TRUE(rig.Stored(L"PROC_HUE", &stored));
    EXPECT_EQ(stored, 0x2FFFFFFFBull);
    EXPECT_EQ(rig.GetValue(kProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, &value), S_OK);
    EXPECT_EQ(value, -5);
    // An old sign-extended value reads back as manual.
    EXPECT_EQ(UnpackRestoredValue(PackSignExtendedValue(-10)).flags, 2u);
    EXPECT_EQ(UnpackRestoredValue(PackSignExtendedValue(-10)).value, -10);
}

TEST(LegacyControlExceptions, RotationBoundsAndReply) {
    LegacyRig rig;
    rig.Register(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION, {1, 4, 1, 1});
    for (LONG r : {0, 5, -1}) {
        EXPECT_EQ(rig.SetValue(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION, r), E_INVALIDARG) << r;
        EXPECT_EQ(rig.Dmft()->m_dwUserRotateValue, 0u);
    }
    EXPECT_EQ(rig.SetValue(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION, 4), S_OK);
    EXPECT_EQ(rig.Dmft()->m_dwUserRotateValue, 3u);
    TailBuffer reply(44, 0);
    EXPECT_EQ(rig.Legacy(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION, KSPROPERTY_TYPE_GET, reply),
              S_OK);
    EXPECT_EQ(reply.Read<ULONG>(24), rig.Dmft()->m_dwRotateValue + 1);
    for (auto [offset, v] : {std::pair<size_t, ULONG>{28, 1}, {32, 4}, {36, 1}, {40, 1}})
        EXPECT_EQ(reply.Read<ULONG>(offset), v);
    for (auto [type, needed] : {std::pair<ULONG, ULONG>{KSPROPERTY_TYPE_GET, 44}, {KSPROPERTY_TYPE_SET, 28}}) {
        for (ULONG length = 1; length < needed; ++length) {
            TailBuffer data(length);
            KSPROPERTY header{QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION, type};
            ULONG returned = 0;
            EXPECT_EQ(rig.Dmft()->KsProperty(&header, sizeof(header), data.data(), length, &returned), kMoreData);
            EXPECT_EQ(returned, needed);
        }
    }
}

// The zoom kept across a resolution change: a SET of the default while the resolution changes
// keeps the old zoom (value, persisted value and processor); in any other state it is taken.
TEST(LegacyControlExceptions, ZoomKeptWhileTheResolutionChanges) {
    for (UINT32 state : {UINT32(DmftState_ChangingResolution), UINT32(DmftState_Previewing)}) {
        SCOPED_TRACE(state);
        LegacyRig rig;
        controls_test::RecordingObserver observer;
        CLegacyProperty* zoom = rig.Register(kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, {100, 400, 100, 10});
        zoom->AddObserver(&observer);
        EXPECT_EQ(rig.SetValue(kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, 200), S_OK);
        rig.Dmft()->m_dmftState = state;
        EXPECT_EQ(rig.SetValue(kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, 100), S_OK);
        const LONG kept = state == DmftState_ChangingResolution ? 200 : 100;
        EXPECT_EQ(zoom->GetCurrentValue(), kept);
        EXPECT_EQ(observer.seen.back().value, kept);
        ULONGLONG stored = 0;
        EXPECT_TRUE(rig.Stored(L"CAMERA_ZOOM", &stored));
        EXPECT_EQ(stored, Qword(kept, 2));
        EXPECT_EQ(rig.Dmft()->m_lastZoomValue, 200);
        EXPECT_EQ(rig.Dmft()->m_bZoomSetByApp, 1u);
    }
}

TEST(LegacyControlExceptions, PrivacyGetWhilePreviewingKeepsTheCurrentValue) {
    LegacyRig rig;
    rig.Register(kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY, {0, 1, 0, 1});
    WriterRegistryQWord(rig.Dmft()->m_hPropertyKey, L"CAMERA_PRIVACY", Qword(1, 2));
    LONG value = -1;
    rig.Dmft()->m_bPreivew = 1;
    EXPECT_EQ(rig.GetValue(kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY, &value), S_OK);
    EXPECT_EQ(value, 0);
    rig.Dmft()->m_bPreivew = 0;
    EXPECT_EQ(rig.GetValue(kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY, &value), S_OK);
    EXPECT_EQ(value, 1);
    rig.Dmft()->m_dwPrivacyType = 4;  // a privacy type with its own road: bypassed
    EXPECT_EQ(rig.GetValue(kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY, &value), S_OK);
    EXPECT_EQ(value, 0);
}

TEST(LegacyControlExceptions, ColourEnable) {
    LegacyRig rig;
    rig.Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, {0, 1, 1, 1});
    EXPECT_EQ(rig.SetValue(kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, 0, 1), S_OK);
    ULONGLONG stored = 9;
    EXPECT_TRUE(rig.Stored(L"EXT_COLORENABLE", &stored));
    EXPECT_EQ(stored, 0u);
    EXPECT_TRUE(rig.Stored(L"PROC_COLORENABLE", &stored));
    EXPECT_EQ(stored, Qword(0, 1));  // the flags as the request carried them
    EXPECT_EQ(rig.Unit().Value(sim::kXuColorEnable), std::optional<int64_t>(0));
    TailBuffer data = controls_test::ValueBuffer(
        KSPROPERTY{kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, KSPROPERTY_TYPE_GET}, 9, 0);
    EXPECT_EQ(rig.Legacy(kProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, KSPROPERTY_TYPE_GET, data), S_OK);
    EXPECT_EQ(data.Read<LONG>(24), 0);
    EXPECT_EQ(data.Read<ULONG>(28), 2u);
    EXPECT_EQ(data.Read<ULONG>(32), 2u);
}

// Frame rate, dark frame and the capability: their buffers, the device and the stored values.
TEST(LegacyControlExceptions, FeatureControlsAndCapability) {
    LegacyRig rig(exttest::Setup().Before([](inittest::InitRig& r) {
        r.ExtendedUnit()->AddDerivedControl(17, 1);
        r.ExtendedUnit()->AddDerivedControl(15, 1);
    }));
    rig.Dmft()->m_dwPelkarCapability = 0x15;
    constexpr PropertyRange kNone{0, 0, 0, 0};
    rig.Register(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_FrameRate, kNone,
                 &CLegacyProperty::GetFrameRateControl, &CLegacyProperty::SetFrameRateControl);
    rig.Register(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_DarkFrame, kNone,
                 &CLegacyProperty::GetDarkFrameControl, &CLegacyProperty::SetDarkFrameControl);
    rig.Register(PelkarCapability, KSPROPERTY_PELKAR_CAPABILITY, kNone, &CLegacyProperty::GetPelkarCapabilityControl,
                 &RejectCapabilitySet);
    struct Case {
        const GUID* set;
        ULONG id;
        ULONG needed;
    } cases[] = {{&QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_FrameRate, 32},
                 {&QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_DarkFrame, 32},
                 {&PelkarCapability, KSPROPERTY_PELKAR_CAPABILITY, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (ULONG length = 1; length < c.needed; ++length) {
            TailBuffer data(length);
            KSPROPERTY header{*c.set, c.id, KSPROPERTY_TYPE_GET};
            ULONG returned = 0;
            EXPECT_EQ(rig.Dmft()->KsProperty(&header, sizeof(header), data.data(), length, &returned), kMoreData);
            EXPECT_EQ(returned, c.needed);
        }
        KSPROPERTY header{*c.set, c.id, KSPROPERTY_TYPE_GET};
        ULONG returned = 0;
        EXPECT_EQ(rig.Dmft()->KsProperty(&header, sizeof(header), nullptr, c.needed, &returned), E_INVALIDARG);
    }
    TailBuffer set(32, 0);
    set.Write<BYTE>(24, 1);
    EXPECT_EQ(rig.Legacy(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_FrameRate, KSPROPERTY_TYPE_SET, set),
              S_OK);
    EXPECT_EQ(LastWrite(rig.Unit(), 17), 1);
    DWORD word = 0;
    EXPECT_TRUE(ReadRegistryWord(rig.Dmft()->m_hPropertyKey, L"FrameRateControlForProperty", &word));
    EXPECT_EQ(word, 1u);
    TailBuffer get(32, 0);
    EXPECT_EQ(rig.Legacy(QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_DarkFrame, KSPROPERTY_TYPE_GET, get),
              S_OK);
    EXPECT_EQ(get.Read<ULONG>(24), 16u);  // the derived device value of selector 15
    TailBuffer caps(16, 0);
    EXPECT_EQ(rig.Legacy(PelkarCapability, KSPROPERTY_PELKAR_CAPABILITY, KSPROPERTY_TYPE_GET, caps), S_OK);
    EXPECT_EQ(caps.Read<ULONG>(0), 0u);
    EXPECT_EQ(caps.Read<ULONG>(4), 1u);
    EXPECT_EQ(caps.Read<ULONG>(8), 0x15u);
    EXPECT_EQ(caps.Read<ULONG>(12), 0u);
    EXPECT_EQ(rig.Legacy(PelkarCapability, KSPROPERTY_PELKAR_CAPABILITY, KSPROPERTY_TYPE_SET, caps), E_NOTIMPL);
}

TEST(LegacyControlExceptions, MjpegOutputGatesPanTiltRollZoomOnClassOne) {
    LegacyRig rig;
    rig.Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, {-16, 16, 0, 1});
    rig.Dmft()->m_dwOutFormatCode = FORMAT_CODE_MJPG;
    LONG value = 0;
    EXPECT_EQ(rig.GetValue(kCamera, KSPROPERTY_CAMERACONTROL_PAN, &value), S_OK);
    rig.Dmft()->m_MainSubscriber = 1;
    EXPECT_EQ(rig.GetValue(kCamera, KSPROPERTY_CAMERACONTROL_PAN, &value), E_NOTIMPL);
}

TEST(LegacyControlExceptions, StreamPauseSetFunction) {
    LegacyRig rig;
    TailBuffer data(28, 0);
    data.Write<ULONG>(24, 1);
    KSPROPERTY header{QUORVEX_CUSTOM_PROP, 0, KSPROPERTY_TYPE_SET};
    ULONG returned = 0;
    EXPECT_EQ(
        CLegacyProperty::SetZUNOStreamPauseControl(&header, sizeof(header), data.data(), 28, &returned, rig.Dmft()),
        S_OK);
    EXPECT_EQ(rig.Dmft()->m_dwZunoStreamPauseCtrl, 1u);
    DWORD word = 0;
    EXPECT_TRUE(ReadRegistryWord(rig.Dmft()->m_hPropertyKey, L"ZUNOStreamPauseControlForProperty", &word));
    EXPECT_EQ(word, 1u);
    TailBuffer shortData(27);
    EXPECT_EQ(CLegacyProperty::SetZUNOStreamPauseControl(&header, sizeof(header), shortData.data(), 27, &returned,
                                                         rig.Dmft()),
              kMoreData);
    EXPECT_EQ(returned, 28u);
}

}  // namespace
