// The RGB controller's pan, tilt, zoom and roll registrations: which customer classes get the
// "VP_PTZ" and "VP_Rotate" processors, the ranges of the controls they observe, and SETs of those
// controls switching the processors.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include "controls/RGBController.h"
#include "module/init_rig.h"
#include "outpin/OutPin.h"
#include "processors/VP_PTZ.h"
#include "processors/VP_Rotate.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr ULONGLONG Word(BYTE customerClass) { return ULONGLONG(customerClass) << 32; }

struct Registered {
    inittest::InitRig rig{inittest::LoadProfile("rgb_one_stream")};
    std::unique_ptr<RGBController> controller;
    ComPtr<COutPin> pin;

    explicit Registered(ULONGLONG word) {
        EXPECT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* dmft = rig.Dmft();
        controller =
            std::make_unique<RGBController>(dmft->m_spSourceTransform.Get(), dmft->m_pwszDevicePath, nullptr, nullptr);
        controller->SetDeviceInfo(word, 0x1234, 0x5678, 0, 0, nullptr);
        pin = new COutPin(0, dmft, nullptr);
        controller->InitCustomize(pin.Get(), dmft);
    }
    const BaseProperty* Control(ULONG id) const {
        for (const auto& p : controller->Properties())
            if (p->GetPropertySet() == PROPSETID_VIDCAP_CAMERACONTROL && p->GetPropertyId() == id) return p.get();
        return nullptr;
    }
    HRESULT Set(ULONG id, LONG value) {
        KSPROPERTY_CAMERACONTROL_S set{};
        set.Property = {PROPSETID_VIDCAP_CAMERACONTROL, id, KSPROPERTY_TYPE_SET};
        set.Value = value;
        set.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
        ULONG returned = 0;
        return controller->KsProperty(&set.Property, sizeof(set.Property), &set, sizeof(set), &returned);
    }
};

TEST(GeometryRegistration, ClassOneGetsWidePanTiltZoomAndRoll) {
    Registered r(Word(1));
    auto* ptz = dynamic_cast<VP_PTZ*>(r.pin->GetVideoProcessor("VP_PTZ"));
    auto* rotate = dynamic_cast<VP_Rotate*>(r.pin->GetVideoProcessor("VP_Rotate"));
    ASSERT_NE(ptz, nullptr);
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(ptz->GetPropertyId(), ULONG(KSPROPERTY_CAMERACONTROL_PAN));
    struct Range {
        ULONG id;
        LONGLONG minimum, maximum, defaultValue, step;
    };
    const Range ranges[] = {
        {KSPROPERTY_CAMERACONTROL_PAN, -16, 16, 0, 1},
        {KSPROPERTY_CAMERACONTROL_TILT, -16, 16, 0, 1},
        {KSPROPERTY_CAMERACONTROL_ZOOM, 100, 400, 100, 10},
        {KSPROPERTY_CAMERACONTROL_ROLL, 0, 3, 0, 1},
    };
    for (const Range& range : ranges) {
        const BaseProperty* p = r.Control(range.id);
        ASSERT_NE(p, nullptr) << range.id;
        EXPECT_EQ(p->GetMinValue(), range.minimum) << range.id;
        EXPECT_EQ(p->GetMaxValue(), range.maximum) << range.id;
        EXPECT_EQ(p->GetDefaultValue(), range.defaultValue) << range.id;
        EXPECT_EQ(p->GetStepValue(), range.step) << range.id;
    }
    // Registered off; the controls' SETs reach the observing processors.
    EXPECT_FALSE(ptz->GetEnableProcess());
    EXPECT_FALSE(rotate->GetEnableProcess());
    EXPECT_EQ(r.Set(KSPROPERTY_CAMERACONTROL_PAN, 8), S_OK);
    EXPECT_FALSE(ptz->GetEnableProcess());
    EXPECT_EQ(r.Set(KSPROPERTY_CAMERACONTROL_ZOOM, 200), S_OK);
    EXPECT_TRUE(ptz->GetEnableProcess());
    EXPECT_EQ(r.Set(KSPROPERTY_CAMERACONTROL_ROLL, 1), S_OK);
    EXPECT_TRUE(rotate->GetEnableProcess());
    EXPECT_EQ(rotate->RotateSteps(), 1);
    EXPECT_EQ(r.Set(KSPROPERTY_CAMERACONTROL_ZOOM, 100), S_OK);
    EXPECT_FALSE(ptz->GetEnableProcess());
}

TEST(GeometryRegistration, ClassesWithoutTheseRegistrationsGetNone) {
    for (ULONGLONG word : {Word(6), Word(8), ULONGLONG(1)}) {
        Registered r(word);
        EXPECT_EQ(r.pin->GetVideoProcessor("VP_PTZ"), nullptr) << word;
        EXPECT_EQ(r.pin->GetVideoProcessor("VP_Rotate"), nullptr) << word;
        EXPECT_EQ(r.Control(KSPROPERTY_CAMERACONTROL_ZOOM), nullptr) << word;
    }
}

}  // namespace
