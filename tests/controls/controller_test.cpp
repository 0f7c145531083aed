// RGBController request handling: routing, what an unserved request leaves behind, the header
// checks, HasProperty and the modified-control mask, and the restore of persisted values.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <vector>

#include "control_test_support.h"
#include "QsDMFT.h"
#include "controls/ControlModuleLists.h"

namespace {

using namespace controls_test;

const GUID& kCamera = PROPSETID_VIDCAP_CAMERACONTROL;
const GUID& kProcAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
constexpr ULONGLONG kOptionVga = 0x8;  // customer option bit SUB_VGA

class RGBControllerTest : public ControllerFixture {};

struct UnservedCase {
    const char* what;
    const GUID* set;
    ULONG id;
    ULONG requestType;
    size_t dataLength;
    HRESULT driverResult;
    const wchar_t* name;  // stored after the driver's answer; null: nothing stored
};

// Requests no property object serves go back to the driver untouched; only SETs of standard
// controls with a whole value structure, a table name and the driver's acceptance are stored.
TEST_F(RGBControllerTest, UnservedRequestsGoToTheDriver) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    observer.seen.clear();
    const UnservedCase cases[] = {
        {"SET exposure, accepted", &kCamera, KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_SET, 40, S_OK,
         L"CAMERA_EXPOSURE"},
        {"SET gain, accepted, oversized buffer", &kProcAmp, KSPROPERTY_VIDEOPROCAMP_GAIN, KSPROPERTY_TYPE_SET, 64,
         S_OK, L"PROC_GAIN"},
        {"SET focus, refused by the driver", &kCamera, KSPROPERTY_CAMERACONTROL_FOCUS, KSPROPERTY_TYPE_SET, 40, E_FAIL,
         nullptr},
        {"SET iris, short buffer", &kCamera, KSPROPERTY_CAMERACONTROL_IRIS, KSPROPERTY_TYPE_SET, 36, S_OK, nullptr},
        {"SET camera id 20 (no name)", &kCamera, 20, KSPROPERTY_TYPE_SET, 40, S_OK, nullptr},
        {"SET camera id 32", &kCamera, 32, KSPROPERTY_TYPE_SET, 40, S_OK, nullptr},
        {"SET proc-amp id 40", &kProcAmp, 40, KSPROPERTY_TYPE_SET, 40, S_OK, nullptr},
        {"SET power line, unlisted module", &kProcAmp, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
         KSPROPERTY_TYPE_SET, 40, S_OK, nullptr},
        {"SET extended set", &KSPROPERTYSETID_ExtendedCameraControl, 12, KSPROPERTY_TYPE_SET, 40, S_OK, nullptr},
        {"GET exposure", &kCamera, KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_GET, 40, S_OK, nullptr},
        {"BASICSUPPORT tilt", &kCamera, KSPROPERTY_CAMERACONTROL_TILT, KSPROPERTY_TYPE_BASICSUPPORT, 72, S_OK, nullptr},
    };
    const LONG value = 21;
    for (const UnservedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Store(L"CAMERA_EXPOSURE", 0);  // a GET must leave an earlier value alone
        KSPROPERTY header = Header(*c.set, c.id, c.requestType);
        TailBuffer data = ValueBuffer(header, value, 2, 3, c.dataLength);
        const std::vector<BYTE> before = data.bytes();
        ULONG bytesReturned = 0xFFFFFFFFu;
        EXPECT_EQ(Send(header, &data, &bytesReturned), NotHandledResult);
        EXPECT_EQ(bytesReturned, 0xFFFFFFFFu);
        EXPECT_EQ(data.bytes(), before);
        controller->CompleteForwardedProperty(&header, sizeof(header), data.data(), ULONG(c.dataLength),
                                              c.driverResult);
        if (c.name) {
            ULONGLONG stored = 0;
            EXPECT_TRUE(Stored(c.name, &stored));
            EXPECT_EQ(stored, Qword(value, 2));
        }
    }
    ULONGLONG exposure = 0;
    EXPECT_TRUE(Stored(L"CAMERA_EXPOSURE", &exposure));
    EXPECT_EQ(exposure, 0u);
    for (const wchar_t* name : {L"CAMERA_FOCUS", L"CAMERA_IRIS", L"", L"PROC_POWERLINE", L"EXT_EXPOSURE"}) {
        EXPECT_FALSE(IsStored(name)) << "stored " << testing::PrintToString(std::wstring(name));
    }
    // Nothing reached the registered pan object.
    EXPECT_TRUE(observer.seen.empty());
    EXPECT_EQ(controller->Properties()[0]->GetCurrentValue(), 0);
    EXPECT_FALSE(IsStored(L"CAMERA_PAN"));
}

TEST_F(RGBControllerTest, UnservedPowerLineIsStoredForListedModules) {
    const UsbModuleId listed = kPowerLinePersistModules[1];
    controller->SetDeviceInfo(0, listed.vid, listed.pid, 0, 0, nullptr);
    KSPROPERTY header = Header(kProcAmp, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, KSPROPERTY_TYPE_SET);
    TailBuffer data = ValueBuffer(header, 1, 2);
    EXPECT_EQ(Send(header, &data), NotHandledResult);
    controller->CompleteForwardedProperty(&header, sizeof(header), data.data(), 40, S_OK);
    ULONGLONG stored = 0;
    EXPECT_TRUE(Stored(L"PROC_POWERLINE", &stored));
    EXPECT_EQ(stored, Qword(1, 2));
}

TEST_F(RGBControllerTest, HeadersShorterThanAPropertyAreRefused) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    TailBuffer data(40);
    for (ULONG length : {0u, 16u, 23u}) {
        SCOPED_TRACE(length);
        const KSPROPERTY full = Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SET);
        TailBuffer header(length);
        std::memcpy(header.data(), &full, length);
        auto* property = reinterpret_cast<KSPROPERTY*>(header.data());
        ULONG bytesReturned = 0;
        EXPECT_EQ(controller->KsProperty(property, length, data.data(), 40, &bytesReturned), E_INVALIDARG);
        controller->CompleteForwardedProperty(property, length, data.data(), 40, S_OK);
    }
    EXPECT_FALSE(controller->HasProperty(nullptr));
    EXPECT_EQ(controller->KsProperty(nullptr, 24, data.data(), 40, nullptr), E_INVALIDARG);
    EXPECT_FALSE(IsStored(L"CAMERA_PAN"));
}

TEST_F(RGBControllerTest, HasPropertyAndModifiedControlMask) {
    KSPROPERTY pan = Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SET);
    KSPROPERTY zoom = Header(kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET);
    KSPROPERTY brightness = Header(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET);

    // An empty list: nothing served, nothing modified, nothing restored.
    EXPECT_FALSE(controller->HasProperty(&pan));
    EXPECT_EQ(controller->GetModifiedControlMask(), 0u);
    Store(L"CAMERA_PAN", Qword(5, 2));
    controller->RestoreControl(0, nullptr);
    controller->RestoreZoomControl();

    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    Register(kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, kZoomRange);
    Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, {-64, 64, 0, 1});
    EXPECT_TRUE(controller->HasProperty(&pan));
    EXPECT_TRUE(controller->HasProperty(&brightness));
    KSPROPERTY tilt = Header(kCamera, KSPROPERTY_CAMERACONTROL_TILT, KSPROPERTY_TYPE_GET);
    EXPECT_FALSE(controller->HasProperty(&tilt));
    EXPECT_EQ(controller->GetModifiedControlMask(), 0u);

    TailBuffer panValue = ValueBuffer(pan, 5, 2);
    TailBuffer zoomValue = ValueBuffer(zoom, 200, 2);
    TailBuffer brightnessValue = ValueBuffer(brightness, 7, 2);
    ASSERT_EQ(Send(pan, &panValue), S_OK);
    ASSERT_EQ(Send(brightness, &brightnessValue), S_OK);
    EXPECT_EQ(controller->GetModifiedControlMask(), 0x1u);  // proc-amp controls do not count
    ASSERT_EQ(Send(zoom, &zoomValue), S_OK);
    EXPECT_EQ(controller->GetModifiedControlMask(), 0x9u);
}

// ---------------------------------------------------------------------------------------------
// Records the values a restore sends to the power-line object.
std::vector<LONG> g_powerLineValues;
HRESULT RecordPowerLine(KSPROPERTY*, ULONG, void* data, ULONG, ULONG*, CQsDMFT*) {
    LONG value;
    std::memcpy(&value, static_cast<BYTE*>(data) + 24, sizeof(value));
    g_powerLineValues.push_back(value);
    return S_OK;
}

TEST_F(RGBControllerTest, RestoreReissuesPersistedValuesThroughTheProperties) {
    CLegacyProperty* pan = Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    CLegacyProperty* tilt = Register(kCamera, KSPROPERTY_CAMERACONTROL_TILT, kPanTiltRange);
    CLegacyProperty* zoom = Register(kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, kZoomRange);
    CLegacyProperty* privacy = Register(kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY, kPrivacyRange);
    CLegacyProperty* brightness = Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, {-64, 64, 0, 1});
    Store(L"CAMERA_PAN", Qword(5, 2));
    Store(L"CAMERA_ZOOM", Qword(200, 2));
    Store(L"CAMERA_PRIVACY", Qword(1, 2));
    Store(L"PROC_BRIGHTNESS", Qword(-3, 2));
    Store(L"CAMERA_FOCUS", Qword(9, 2));  // no object: not re-issued
    observer.seen.clear();

    controller->RestoreControl(0, nullptr);
    EXPECT_EQ(pan->GetCurrentValue(), 5);
    EXPECT_EQ(tilt->GetCurrentValue(), 0);  // nothing persisted
    EXPECT_EQ(zoom->GetCurrentValue(), 100);  // left to the zoom restore
    EXPECT_EQ(privacy->GetCurrentValue(), 1);
    EXPECT_EQ(brightness->GetCurrentValue(), -3);
    EXPECT_EQ(observer.seen.size(), 3u);  // pan, privacy, brightness

    controller->RestoreZoomControl();
    EXPECT_EQ(zoom->GetCurrentValue(), 200);
    ULONGLONG stored = 0;
    EXPECT_TRUE(Stored(L"CAMERA_ZOOM", &stored));
    EXPECT_EQ(stored, Qword(200, 2));
}

struct PowerLineRestoreCase {
    LONG persisted;
    bool vga;
    std::vector<LONG> sent;
};

TEST_F(RGBControllerTest, RestoreMapsThePowerLine) {
    Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, kPowerLineRange, DefaultLegacyHandler,
             RecordPowerLine);
    const PowerLineRestoreCase cases[] = {
        {3, false, {0}},  // auto and off change places on the device side
        {0, false, {3}},
        {2, false, {2}},
        {0, true, {0}},     // VGA: the mapped 3 is skipped; the closing VGA step re-sends the stored value
        {1, true, {1, 1}},  // VGA: restored by the walk and by the closing step
    };
    for (const PowerLineRestoreCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.persisted << (c.vga ? " VGA" : ""));
        controller->SetDeviceInfo(c.vga ? kOptionVga : 0, 0, 0, 0, 0, nullptr);
        Store(L"PROC_POWERLINE", Qword(c.persisted, 2));
        g_powerLineValues.clear();
        controller->RestoreControl(0, nullptr);
        EXPECT_EQ(g_powerLineValues, c.sent);
    }
}

// Without a settings key nothing is stored or restored, and requests are still served.
TEST_F(RGBControllerTest, MissingSettingsKeyDisablesPersisting) {
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L"not a device path"}) {
        RGBController keyless(nullptr, path, nullptr, nullptr);
        EXPECT_EQ(keyless.GetSettingsKey(), nullptr);
        CLegacyProperty* pan = AddLegacyProperty(&keyless, &kCamera, KSPROPERTY_CAMERACONTROL_PAN, &kPanTiltRange,
                                                 nullptr, nullptr, nullptr, nullptr);
        KSPROPERTY header = Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SET);
        TailBuffer data = ValueBuffer(header, 4, 2);
        EXPECT_EQ(keyless.KsProperty(&header, sizeof(header), data.data(), 40, nullptr), S_OK);
        EXPECT_EQ(pan->GetCurrentValue(), 4);
        KSPROPERTY exposure = Header(kCamera, KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_SET);
        EXPECT_EQ(keyless.KsProperty(&exposure, sizeof(exposure), data.data(), 40, nullptr), NotHandledResult);
        keyless.CompleteForwardedProperty(&exposure, sizeof(exposure), data.data(), 40, S_OK);
        keyless.RestoreControl(0, nullptr);
    }
    EXPECT_FALSE(IsStored(L"CAMERA_PAN"));
    EXPECT_FALSE(IsStored(L"CAMERA_EXPOSURE"));
}

}  // namespace

namespace {

using namespace controls_test;

// The restore and the power-line road read the transform's own privacy type and power-line
// setting.
class RestoreWithTransformTest : public ControllerFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        transform = new CQsDMFT();
    }
    void TearDown() override {
        transform.Reset();
        MFShutdown();
    }
    Microsoft::WRL::ComPtr<CQsDMFT> transform;
};

TEST_F(RestoreWithTransformTest, PrivacyRestoreFollowsThePrivacyType) {
    const struct {
        UINT32 privacyType;
        LONGLONG restored;  // the privacy control afterwards
    } cases[] = {{2, 1}, {3, 0}, {6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.privacyType);
        CLegacyProperty* privacy = AddLegacyProperty(controller.get(), &kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                                     &kPrivacyRange, &observer, transform.Get(), nullptr, nullptr);
        transform->m_dwPrivacyType = c.privacyType;
        Store(L"CAMERA_PRIVACY", Qword(1, 2));
        controller->RestoreControl(0, transform.Get());
        EXPECT_EQ(privacy->GetCurrentValue(), c.restored);
        controller = std::make_unique<RGBController>(nullptr, kDevicePath, nullptr, nullptr);
    }
}

TEST_F(RestoreWithTransformTest, PowerLineFollowsTheDirectSetting) {
    const struct {
        UINT32 direct;
        std::vector<LONG> restored;  // a persisted 3 as sent to the device
        bool storedByTheRoad;        // a SET through the property persists it
    } cases[] = {{0, {0}, false}, {1, {3}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direct);
        transform->m_bPowerLineDirect = c.direct;
        AddLegacyProperty(controller.get(), &kProcAmp, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, &kPowerLineRange,
                          &observer, transform.Get(), DefaultLegacyHandler, RecordPowerLine);
        Store(L"PROC_POWERLINE", Qword(3, 2));
        g_powerLineValues.clear();
        controller->RestoreControl(0, transform.Get());
        EXPECT_EQ(g_powerLineValues, c.restored);

        (void)RegDeleteValueW(readKey, L"PROC_POWERLINE");
        const KSPROPERTY header = Header(kProcAmp, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, KSPROPERTY_TYPE_SET);
        TailBuffer data = ValueBuffer(header, 2, 2);
        EXPECT_EQ(Send(header, &data), S_OK);
        EXPECT_EQ(IsStored(L"PROC_POWERLINE"), c.storedByTheRoad);
        controller = std::make_unique<RGBController>(nullptr, kDevicePath, nullptr, nullptr);
    }
}

}  // namespace
