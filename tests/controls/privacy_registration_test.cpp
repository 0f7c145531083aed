// The RGB controller's privacy registrations: which customer classes, option bits and privacy
// configurations get the privacy processor ("Privacy image") and the camera-control privacy
// property that it observes ("Privacy control"), and what a SET of that property does.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include "controls/ControlModuleLists.h"
#include "controls/RGBController.h"
#include "module/init_rig.h"
#include "outpin/OutPin.h"
#include "processors/VP_Privacy.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr ULONGLONG Word(BYTE customerClass, ULONGLONG options = 0) { return ULONGLONG(customerClass) << 32 | options; }

struct Case {
    const char* what;
    ULONGLONG word;
    void (*configure)(CQsDMFT*);
    UsbModuleId module;
    bool image;
    bool control;
};

void None(CQsDMFT*) {}
void Hlk(CQsDMFT* t) {
    t->m_bHLKRunning = 1;
    t->m_bNoPrivacyInHLK = 1;
}
void HlkOnly(CQsDMFT* t) { t->m_bHLKRunning = 1; }
void KdvShutter(CQsDMFT* t) { t->m_bKDVShutter = 1; }
void PrivacyType4(CQsDMFT* t) { t->m_dwPrivacyType = 4; }
void PrivacyType2(CQsDMFT* t) { t->m_dwPrivacyType = 2; }
void BiosShutter(CQsDMFT* t) { t->m_bBiosPrivacyShutter = 1; }
void Zorvi(CQsDMFT* t) { t->m_bZorviDevice = 1; }

constexpr UsbModuleId kAnyModule{0x1234, 0x5678};

TEST(PrivacyRegistration, EachCustomerClassGetsWhatItsRegistrationsSay) {
    const Case cases[] = {
        {"class 6", Word(6), None, kAnyModule, true, true},
        {"class 6 with a KDV shutter", Word(6), KdvShutter, kAnyModule, true, true},
        {"class 1", Word(1), None, kAnyModule, false, false},
        {"class 7", Word(7), None, kAnyModule, false, false},
        {"class 8", Word(8), None, kAnyModule, false, false},
        {"class 3", Word(3), None, kAnyModule, true, true},
        {"class 3 narrow", Word(3, 0x800000), None, kAnyModule, false, false},
        {"class 3 certification without privacy", Word(3), Hlk, kAnyModule, false, false},
        {"class 3 certification", Word(3), HlkOnly, kAnyModule, true, true},
        {"class 3 KDV shutter", Word(3), KdvShutter, kAnyModule, true, false},
        {"class 3 privacy type 4", Word(3), PrivacyType4, kAnyModule, true, false},
        {"class 3 privacy type 2", Word(3), PrivacyType2, kAnyModule, true, true},
        {"class 3 BIOS shutter", Word(3), BiosShutter, kAnyModule, true, false},
        {"class 4", Word(4), None, kAnyModule, true, true},
        {"class 5 KDV shutter", Word(5), KdvShutter, kAnyModule, true, false},
        {"class 5 BIOS shutter", Word(5), BiosShutter, kAnyModule, true, true},
        {"class 10", Word(10), None, kAnyModule, true, true},
        {"class 10 narrow", Word(10, 0x800000), None, kAnyModule, false, false},
        {"no customer row", 1, None, kAnyModule, false, false},
        {"default class, Zorvi", Word(0), Zorvi, kAnyModule, true, false},
        // Without the driver's camera-control face the range reads as zeros: not 0..1.
        {"default class, range check", Word(0, 0x4000000), None, kAnyModule, true, true},
        {"default class, listed module", Word(2, 0x4000000), None, kPrivacyControlModule, true, true},
        {"default class, image-only module", Word(9), None, kPrivacyImageOnlyModule, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inittest::InitRig rig(inittest::LoadProfile("rgb_one_stream"));
        ASSERT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* dmft = rig.Dmft();
        c.configure(dmft);
        dmft->m_bNoPrivacyProperty = 1;
        auto controller =
            std::make_unique<RGBController>(dmft->m_spSourceTransform.Get(), dmft->m_pwszDevicePath, nullptr, nullptr);
        controller->SetDeviceInfo(c.word, c.module.vid, c.module.pid, 0, 0, nullptr);
        ComPtr<COutPin> pin(new COutPin(0, dmft, nullptr));
        controller->InitCustomize(pin.Get(), dmft);

        auto* privacy = dynamic_cast<VP_Privacy*>(pin->GetVideoProcessor("VP_Privacy"));
        EXPECT_EQ(privacy != nullptr, c.image);
        KSPROPERTY property{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_GET};
        EXPECT_EQ(controller->HasProperty(&property) == TRUE, c.control);
        EXPECT_EQ(dmft->m_bNoPrivacyProperty, c.control ? 0u : 1u);
        if (!privacy) continue;
        EXPECT_FALSE(privacy->IsPrivacyWanted());  // registered off
        EXPECT_EQ(privacy->m_privacyImage, dmft->m_dwPrivacyImage);
        if (!c.control) continue;

        // A SET through the controller switches the observing processor on, and 0 off again.
        for (LONG value : {1, 0}) {
            KSPROPERTY_CAMERACONTROL_S set{};
            set.Property = {PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET};
            set.Value = value;
            set.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
            ULONG returned = 0;
            EXPECT_EQ(controller->KsProperty(&set.Property, sizeof(set.Property), &set, sizeof(set), &returned), S_OK);
            EXPECT_EQ(pin->IsPrivacyWanted() == TRUE, value == 1);
        }
    }
}

}  // namespace
