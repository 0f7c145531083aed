// IRController: the face-authentication mode read at construction (1, written to both settings
// keys, on a first start) and reset in both keys when the controller goes; the torch control mapped
// onto the extended unit's IR LED control.
#include <gtest/gtest.h>

#include <memory>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control_test_support.h"
#include "controls/IRController.h"
#include "controls/NotHandledResult.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/QvsIRCam.h"

namespace {

using namespace controls_test;

class IRControllerTest : public ::testing::Test {
protected:
    IRControllerTest() {
        std::wstring path(kDevicePath);
        EXPECT_TRUE(InitSoftwareKey(path.data(), &key, &key2));
    }
    ~IRControllerTest() override {
        if (key) RegCloseKey(key);
        if (key2) RegCloseKey(key2);
    }
    static std::unique_ptr<IRController> NewController() {
        return std::make_unique<IRController>(nullptr, kDevicePath, nullptr, nullptr, nullptr);
    }
    static bool Stored(HKEY k, ULONGLONG* value) {
        *value = 0;
        return ReadRegistryQWord(k, L"EXT_FACEAUTHMODE", value) != FALSE;
    }

    plat::registry::ScopedMemoryStore store;
    HKEY key = nullptr;
    HKEY key2 = nullptr;
};

TEST_F(IRControllerTest, AFirstStartWritesDisabledToBothKeys) {
    ULONGLONG v = 0;
    ASSERT_FALSE(Stored(key, &v));
    std::unique_ptr<IRController> controller = NewController();
    EXPECT_EQ(controller->GetFaceAuthMode(), 1u);
    EXPECT_FALSE(controller->HasLedControl());
    ASSERT_TRUE(Stored(key, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(Stored(key2, &v));
    EXPECT_EQ(v, 1u);
}

// A persisted mode is taken over; the mode set in memory is not persisted, and the controller's
// end resets both keys to 1.
TEST_F(IRControllerTest, ReadsThePersistedModeAndResetsItAtTheEnd) {
    WriterRegistryQWord(key, L"EXT_FACEAUTHMODE", 2);
    WriterRegistryQWord(key2, L"EXT_FACEAUTHMODE", 2);
    std::unique_ptr<IRController> controller = NewController();
    EXPECT_EQ(controller->GetFaceAuthMode(), 2u);
    controller->SetFaceAuthMode(3);
    EXPECT_EQ(controller->GetFaceAuthMode(), 3u);
    ULONGLONG v = 0;
    ASSERT_TRUE(Stored(key, &v));
    EXPECT_EQ(v, 2u);
    controller.reset();
    for (HKEY k : {key, key2}) {
        ASSERT_TRUE(Stored(k, &v));
        EXPECT_EQ(v, 1u);
    }
}

// An extended unit with only the IR LED control (8 bytes, range maximum 3).
class LedUnit final : public ExtUnitBase {
public:
    explicit LedUnit(bool hasLed) : ExtUnitBase(&GUID_QVX_EXTENDED_UNIT, nullptr), m_hasLed(hasLed) {}
    HRESULT GetControlLength(LONG selector, ULONG* length) override {
        if (!m_hasLed || selector != QVX_EXT_QUELMODANE_IR_LED_CTL) return E_NOTIMPL;
        *length = 8;
        return S_OK;
    }
    HRESULT SetValue(LONG selector, LONGLONG value) override {
        if (selector != QVX_EXT_QUELMODANE_IR_LED_CTL) return E_NOTIMPL;
        written.push_back(value);
        return S_OK;
    }
    HRESULT GetRangeValue(LONG, LONGLONG* minimum, LONGLONG* maximum, LONGLONG* step, LONGLONG* def) override {
        *minimum = 0;
        *maximum = 3;
        *step = 1;
        *def = 0;
        return S_OK;
    }
    std::vector<LONGLONG> written;

private:
    bool m_hasLed;
};

// An extended-control request of `type` with the caller's buffer (an empty one goes as null).
HRESULT SendExtended(IRController* c, ULONG id, ULONG type, std::vector<BYTE>* data, ULONG* returned) {
    KSPROPERTY p{};
    p.Set = KSPROPERTYSETID_ExtendedCameraControl;
    p.Id = id;
    p.Flags = type;
    return c->KsProperty(&p, sizeof(p), data->empty() ? nullptr : data->data(), ULONG(data->size()), returned);
}
HRESULT SendTorch(IRController* c, ULONG type, std::vector<BYTE>* data, ULONG* returned) {
    return SendExtended(c, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, type, data, returned);
}

// A torch SET with flags 2 and value 0x1234 writes 0x3402 to the LED control; a GET reports flags
// 2 and value 0x34; short buffers ask for 40 bytes; a unit without the control leaves it to the
// driver.
TEST_F(IRControllerTest, MapsTheTorchOntoTheIRLed) {
    LedUnit unit(true);
    IRController controller(nullptr, kDevicePath, nullptr, &unit, nullptr);
    ASSERT_TRUE(controller.HasLedControl());
    std::vector<BYTE> set(40, 0);
    const ULONGLONG flags = 2, value = 0x1234;
    memcpy(set.data() + 16, &flags, 8);
    memcpy(set.data() + 32, &value, 8);
    ULONG returned = 0;
    EXPECT_EQ(SendTorch(&controller, KSPROPERTY_TYPE_SET, &set, &returned), S_OK);
    EXPECT_EQ(returned, 40u);
    ASSERT_EQ(unit.written.size(), 1u);
    EXPECT_EQ(unit.written[0], 0x3402);

    std::vector<BYTE> get(40, 0xEE);
    EXPECT_EQ(SendTorch(&controller, KSPROPERTY_TYPE_GET, &get, &returned), S_OK);
    KSCAMERA_EXTENDEDPROP_HEADER header;
    memcpy(&header, get.data(), sizeof(header));
    ULONGLONG got = 0;
    memcpy(&got, get.data() + 32, 8);
    EXPECT_EQ(header.Version, 1u);
    EXPECT_EQ(header.PinId, 0xFFFFFFFFu);
    EXPECT_EQ(header.Size, 40u);
    EXPECT_EQ(header.Flags, 2u);
    EXPECT_EQ(header.Capability, 3u);
    EXPECT_EQ(got, 0x34u);

    for (ULONG type : {KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_GET}) {
        std::vector<BYTE> none;
        returned = 0;
        EXPECT_EQ(SendTorch(&controller, type, &none, &returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        EXPECT_EQ(returned, 40u);
        std::vector<BYTE> shortBuffer(39, 0);
        EXPECT_EQ(SendTorch(&controller, type, &shortBuffer, &returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    }
    EXPECT_EQ(unit.written.size(), 1u);

    std::vector<BYTE> access(4, 0);
    EXPECT_EQ(SendTorch(&controller, KSPROPERTY_TYPE_BASICSUPPORT, &access, &returned), S_OK);
    EXPECT_EQ(access[0], 3);
    std::vector<BYTE> description(40, 0);
    EXPECT_EQ(SendTorch(&controller, KSPROPERTY_TYPE_BASICSUPPORT, &description, &returned), S_OK);
    KSPROPERTY_DESCRIPTION d;
    memcpy(&d, description.data(), sizeof(d));
    EXPECT_EQ(d.AccessFlags, 3u);
    EXPECT_EQ(d.DescriptionSize, 40u);
    EXPECT_EQ(d.PropTypeSet.Set, KSPROPTYPESETID_General);
    EXPECT_EQ(d.PropTypeSet.Id, 18u);

    std::vector<BYTE> defaults(108, 0xEE);
    EXPECT_EQ(SendTorch(&controller, KSPROPERTY_TYPE_DEFAULTVALUES, &defaults, &returned), S_OK);
    EXPECT_EQ(returned, 108u);
    auto word = [&defaults](size_t at) {
        UINT32 w;
        memcpy(&w, defaults.data() + at, 4);
        return w;
    };
    auto address = [&defaults](size_t at) {
        UINT64 a;
        memcpy(&a, defaults.data() + at, 8);
        return a;
    };
    EXPECT_EQ(memcmp(defaults.data(), &KSPROPTYPESETID_General, 16), 0);
    EXPECT_EQ(word(24), 2u);
    EXPECT_EQ(address(32), UINT64(reinterpret_cast<uintptr_t>(defaults.data() + 40)));
    EXPECT_EQ(address(56), UINT64(reinterpret_cast<uintptr_t>(defaults.data() + 88)));
    EXPECT_EQ(address(80), UINT64(reinterpret_cast<uintptr_t>(defaults.data() + 104)));
    EXPECT_EQ(word(40), 2u);
    EXPECT_EQ(word(64), 3u);
    EXPECT_EQ(word(76), 1u);
    EXPECT_EQ(word(88), 1u);   // step
    EXPECT_EQ(word(92), 0xEEEEEEEEu);  // not written
    EXPECT_EQ(word(96), 0u);   // minimum
    EXPECT_EQ(word(100), 3u);  // maximum
    EXPECT_EQ(word(104), 0u);  // default
    std::vector<BYTE> shortDefaults(40, 0);
    EXPECT_EQ(SendTorch(&controller, KSPROPERTY_TYPE_DEFAULTVALUES, &shortDefaults, &returned),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 108u);

    LedUnit noLed(false);
    IRController plain(nullptr, kDevicePath, nullptr, &noLed, nullptr);
    EXPECT_FALSE(plain.HasLedControl());
    EXPECT_EQ(SendTorch(&plain, KSPROPERTY_TYPE_SET, &set, &returned), NotHandledResult);
    EXPECT_TRUE(noLed.written.empty());
}

// A torch SET starts the module's LED workaround only while face authentication is disabled.
TEST_F(IRControllerTest, ATorchSetStartsTheWorkaroundWhileFaceAuthIsDisabled) {
    IUnknown* noSource = nullptr;
    CQvsIRCam cam(&noSource, nullptr);
    cam.m_bIRPreviewWorkaround = 1;
    LedUnit unit(true);
    std::vector<BYTE> set(40, 0);
    ULONG returned = 0;
    for (UINT32 mode : {1u, 2u}) {
        SCOPED_TRACE(mode);
        cam.m_dwWorkaroundFrameCount = 0;
        IRController controller(nullptr, kDevicePath, nullptr, &unit, &cam);
        controller.SetFaceAuthMode(mode);
        EXPECT_EQ(SendTorch(&controller, KSPROPERTY_TYPE_SET, &set, &returned), S_OK);
        EXPECT_EQ(cam.m_dwWorkaroundFrameCount, mode == 1 ? 1u : 0u);
    }
}

// The driver's KS control: answers basic support of the face-authentication control when it
// serves it; records what reaches it.
class FakeDriver final : public IKsControl {
public:
    explicit FakeDriver(bool serves) : m_serves(serves) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }  // on the test's stack
    HRESULT KsProperty(PKSPROPERTY p, ULONG, LPVOID, ULONG length, ULONG*) override {
        queries.push_back(p->Flags);
        lengths.push_back(length);
        return m_serves ? S_OK : HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    std::vector<ULONG> queries;
    std::vector<ULONG> lengths;

private:
    bool m_serves;
    ULONG m_refs = 1;
};

class DrivenIRController final : public IRController {
public:
    DrivenIRController(IKsControl* driver, USHORT vid, USHORT pid)
        : IRController(nullptr, kDevicePath, nullptr, nullptr, nullptr) {
        m_spIkscontrol = driver;
        SetDeviceInfo(0, vid, pid, 0, 0, nullptr);
    }
};

HRESULT SendFaceAuth(IRController* c, ULONG type, std::vector<BYTE>* data, ULONG* returned) {
    return SendExtended(c, KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, type, data, returned);
}

std::vector<BYTE> FaceAuthSet(ULONGLONG flags) {
    std::vector<BYTE> data(40, 0);
    memcpy(data.data() + 16, &flags, 8);
    return data;
}

// A GET of id 35 is answered here even when the driver serves the control; a SET goes to such a
// driver and is still stored and persisted; without the driver's support (or on a module listed
// as not passing through) the SET is answered here.
TEST_F(IRControllerTest, FaceAuthModeGoesToADriverThatServesItExceptGets) {
    ULONGLONG v = 0;
    struct Case {
        const char* name;
        bool serves;
        USHORT vid, pid;
        HRESULT setResult;
    };
    const Case cases[] = {
        {"driver serves", true, 0x3E71, 0x5A02, NotHandledResult},
        {"driver does not", false, 0x3E71, 0x5A02, S_OK},
        {"listed module", true, 0x6B1F, 0xCB8A, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriver driver(c.serves);
        DrivenIRController controller(&driver, c.vid, c.pid);
        ULONG returned = 0;
        std::vector<BYTE> set = FaceAuthSet(2);
        EXPECT_EQ(SendFaceAuth(&controller, KSPROPERTY_TYPE_SET, &set, &returned), c.setResult);
        EXPECT_EQ(controller.GetFaceAuthMode(), 2u);
        for (HKEY k : {key, key2}) {
            ASSERT_TRUE(Stored(k, &v));
            EXPECT_EQ(v, 2u);
        }
        std::vector<BYTE> get(40, 0xEE);
        EXPECT_EQ(SendFaceAuth(&controller, KSPROPERTY_TYPE_GET, &get, &returned), S_OK);
        EXPECT_EQ(returned, 40u);
        KSCAMERA_EXTENDEDPROP_HEADER header;
        memcpy(&header, get.data(), sizeof(header));
        EXPECT_EQ(header.PinId, 1u);
        EXPECT_EQ(header.Size, 40u);
        EXPECT_EQ(header.Flags, 2u);
        EXPECT_EQ(header.Capability, 3u);
        // Only the two basic-support queries reached the driver.
        EXPECT_EQ(driver.queries, (std::vector<ULONG>{KSPROPERTY_TYPE_BASICSUPPORT, KSPROPERTY_TYPE_BASICSUPPORT}));
        std::vector<BYTE> access(4, 0);
        EXPECT_EQ(SendFaceAuth(&controller, KSPROPERTY_TYPE_BASICSUPPORT, &access, &returned),
                  c.setResult == S_OK ? S_OK : NotHandledResult);
    }
    // A request longer than the query's scratch is queried with the scratch's length.
    FakeDriver driver(true);
    DrivenIRController controller(&driver, 0x3E71, 0x5A02);
    std::vector<BYTE> big(300, 0);
    ULONG returned = 0;
    (void)SendFaceAuth(&controller, KSPROPERTY_TYPE_GET, &big, &returned);
    EXPECT_EQ(driver.lengths.back(), 128u);
}

}  // namespace
