// Legacy property objects served through RGBController::KsProperty: the support replies byte for
// byte, GET and SET with persisting and notification, the buffer checks, and the SET outcomes
// that must not store a value.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <vector>

#include "control_test_support.h"
#include "controls/LegacyProperty.h"

namespace {

using namespace controls_test;

constexpr ULONG kUntouched = 0xFFFFFFFFu;
constexpr HRESULT kNoBuffer = HRESULT(0x8007007A);
constexpr HRESULT kShortBuffer = HRESULT(0x8007006F);

const GUID& kCamera = PROPSETID_VIDCAP_CAMERACONTROL;
const GUID& kProcAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;

void PutU32(std::vector<BYTE>* b, size_t offset, ULONG v) { std::memcpy(b->data() + offset, &v, 4); }

// KSPROPERTY_DESCRIPTION as the wire has it: access, size, the general type set (VT_I4), one list;
// in a zeroed buffer of `bytes` (at least the 40 of the description) for what follows it.
std::vector<BYTE> Description(ULONG access, ULONG descriptionSize, size_t bytes = 40) {
    std::vector<BYTE> b(bytes < 40 ? 40 : bytes, 0);
    PutU32(&b, 0, access);
    PutU32(&b, 4, descriptionSize);
    const BYTE general[16] = {0xA0, 0x9B, 0xE9, 0x97, 0xEA, 0xBD, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    std::memcpy(b.data() + 8, general, 16);
    PutU32(&b, 24, 3);
    PutU32(&b, 32, 1);
    return b;
}
std::vector<BYTE> SteppedRange(LONG minimum, LONG maximum, ULONG step) {
    std::vector<BYTE> b = Description(3, 72, 72);
    PutU32(&b, 40, 2);  // stepped ranges
    PutU32(&b, 44, 16);
    PutU32(&b, 48, 1);
    PutU32(&b, 56, step);
    PutU32(&b, 64, ULONG(minimum));
    PutU32(&b, 68, ULONG(maximum));
    return b;
}
std::vector<BYTE> DefaultValue(LONG value) {
    std::vector<BYTE> b = Description(3, 60, 60);
    PutU32(&b, 40, 3);  // values
    PutU32(&b, 44, 4);
    PutU32(&b, 48, 1);
    PutU32(&b, 52, 1);  // default
    PutU32(&b, 56, ULONG(value));
    return b;
}

class LegacyPropertyTest : public ControllerFixture {};

// ---------------------------------------------------------------------------------------------
struct SupportCase {
    const char* what;
    ULONG requestType;
    bool nullData;
    size_t length;
    HRESULT hr;
    ULONG bytesReturned;  // kUntouched: left as the caller had it
    size_t replyBytes;    // bytes of the expected reply at the start of the buffer
};

TEST_F(LegacyPropertyTest, SupportRepliesByLength) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    Register(kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, kZoomRange);
    const std::vector<BYTE> basic = SteppedRange(-16, 16, 1);
    const std::vector<BYTE> defaults = DefaultValue(100);
    const std::vector<BYTE> access = {3, 0, 0, 0};
    const SupportCase cases[] = {
        {"basic, no buffer: size query", KSPROPERTY_TYPE_BASICSUPPORT, true, 72, kNoBuffer, 72, 0},
        {"basic, 4 bytes: access flags", KSPROPERTY_TYPE_BASICSUPPORT, false, 4, S_OK, 4, 4},
        {"basic, 40 bytes: description", KSPROPERTY_TYPE_BASICSUPPORT, false, 40, S_OK, 40, 40},
        {"basic, 72 bytes: stepped range", KSPROPERTY_TYPE_BASICSUPPORT, false, 72, S_OK, 72, 72},
        {"basic, 80 bytes: 72 written", KSPROPERTY_TYPE_BASICSUPPORT, false, 80, S_OK, 72, 72},
        {"basic, 50 bytes", KSPROPERTY_TYPE_BASICSUPPORT, false, 50, E_INVALIDARG, kUntouched, 0},
        {"basic, 0 bytes", KSPROPERTY_TYPE_BASICSUPPORT, false, 0, E_INVALIDARG, kUntouched, 0},
        {"defaults, no buffer: size query", KSPROPERTY_TYPE_DEFAULTVALUES, true, 0, kNoBuffer, 60, 0},
        {"defaults, 4 bytes", KSPROPERTY_TYPE_DEFAULTVALUES, false, 4, S_OK, 4, 4},
        {"defaults, 40 bytes", KSPROPERTY_TYPE_DEFAULTVALUES, false, 40, S_OK, 40, 40},
        {"defaults, 60 bytes", KSPROPERTY_TYPE_DEFAULTVALUES, false, 60, S_OK, 60, 60},
        {"defaults, 64 bytes: 60 written", KSPROPERTY_TYPE_DEFAULTVALUES, false, 64, S_OK, 60, 60},
        {"defaults, 50 bytes", KSPROPERTY_TYPE_DEFAULTVALUES, false, 50, E_INVALIDARG, kUntouched, 0},
    };
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool basicSupport = c.requestType == KSPROPERTY_TYPE_BASICSUPPORT;
        // Basic support of pan (-16..16 step 1), default values of zoom (default 100).
        const ULONG id = basicSupport ? KSPROPERTY_CAMERACONTROL_PAN : KSPROPERTY_CAMERACONTROL_ZOOM;
        TailBuffer data(c.length);
        ULONG bytesReturned = kUntouched;
        const KSPROPERTY header = Header(kCamera, id, c.requestType);
        const HRESULT hr = c.nullData ? Send(header, nullptr, &bytesReturned) : Send(header, &data, &bytesReturned);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(bytesReturned, c.bytesReturned);
        if (c.nullData) continue;
        std::vector<BYTE> expected(c.length, kFill);
        const std::vector<BYTE>& reply = c.replyBytes == 4 ? access : basicSupport ? basic : defaults;
        std::copy(reply.begin(), reply.begin() + c.replyBytes, expected.begin());
        if (c.replyBytes == 40) PutU32(&expected, 4, basicSupport ? 72 : 60);  // the full size, not 40
        EXPECT_EQ(data.bytes(), expected);
    }
}

TEST_F(LegacyPropertyTest, ControlWithoutRangeReportsZeroToHundred) {
    AddLegacyProperty(controller.get(), &kCamera, KSPROPERTY_CAMERACONTROL_TILT, nullptr, nullptr, nullptr, nullptr,
                      nullptr);
    TailBuffer data(72);
    ULONG bytesReturned = 0;
    ASSERT_EQ(Send(Header(kCamera, KSPROPERTY_CAMERACONTROL_TILT, KSPROPERTY_TYPE_BASICSUPPORT), &data, &bytesReturned),
              S_OK);
    EXPECT_EQ(data.bytes(), SteppedRange(0, 100, 1));
}

// ---------------------------------------------------------------------------------------------
struct SetCase {
    const char* what;
    const GUID* set;
    ULONG id;
    PropertyRange range;
    LONG value;
    ULONG flags;
    const wchar_t* name;  // where the road stores it; null: nothing stored
    LONGLONG current;     // the object's value afterwards
};

TEST_F(LegacyPropertyTest, AcceptedSetIsStoredAndToldOnce) {
    const SetCase cases[] = {
        {"pan 5 manual", &kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange, 5, 2, L"CAMERA_PAN", 5},
        {"roll", &kCamera, KSPROPERTY_CAMERACONTROL_ROLL, {0, 3, 0, 1}, 3, 2, L"CAMERA_ROOL", 3},
        {"zoom 200", &kCamera, KSPROPERTY_CAMERACONTROL_ZOOM, kZoomRange, 200, 2, L"CAMERA_ZOOM", 200},
        {"brightness -3", &kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, {-64, 64, 0, 1}, -3, 2, L"PROC_BRIGHTNESS",
         -3},
        {"power line: not by the road", &kProcAmp, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, kPowerLineRange, 2, 2,
         nullptr, 2},
        {"custom set: no value, nothing stored", &QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION,
         {1, 4, 1, 1}, 3, 2, nullptr, 0},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        Register(*c.set, c.id, c.range);
        observer.seen.clear();
        const KSPROPERTY header = Header(*c.set, c.id, KSPROPERTY_TYPE_SET);
        TailBuffer data = ValueBuffer(header, c.value, c.flags);
        ULONG bytesReturned = kUntouched;
        EXPECT_EQ(Send(header, &data, &bytesReturned), S_OK);
        EXPECT_EQ(bytesReturned, kUntouched);
        ASSERT_EQ(observer.seen.size(), 1u);
        EXPECT_EQ(observer.seen[0].id, c.id);
        EXPECT_EQ(observer.seen[0].value, c.current);
        if (c.name) {
            ULONGLONG stored = 0;
            EXPECT_TRUE(Stored(c.name, &stored));
            EXPECT_EQ(stored, Qword(c.value, c.flags));
        }
    }
    EXPECT_FALSE(IsStored(L"PROC_POWERLINE"));
    ULONGLONG zoom = 0;
    ASSERT_TRUE(Stored(L"CAMERA_ZOOM", &zoom));
    EXPECT_EQ(zoom, 0x2000000C8ull);
    ULONGLONG brightness = 0;
    ASSERT_TRUE(Stored(L"PROC_BRIGHTNESS", &brightness));
    EXPECT_EQ(brightness, 0x2FFFFFFFDull);  // the value's two's complement in the low half only
}

TEST_F(LegacyPropertyTest, GetReportsCurrentValue) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY, kPrivacyRange);
    KSPROPERTY set = Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SET);
    TailBuffer setData = ValueBuffer(set, 5, 2);
    ASSERT_EQ(Send(set, &setData), S_OK);

    // Pan, tilt, roll and zoom come back manual; the 4 bytes after the capabilities are the caller's.
    TailBuffer pan(40);
    ULONG bytesReturned = 0;
    ASSERT_EQ(Send(Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_GET), &pan, &bytesReturned), S_OK);
    EXPECT_EQ(bytesReturned, 40u);
    EXPECT_EQ(pan.Read<LONG>(24), 5);
    EXPECT_EQ(pan.Read<ULONG>(28), 2u);
    EXPECT_EQ(pan.Read<ULONG>(32), 2u);
    EXPECT_EQ(pan.Read<ULONG>(36), 0xCDCDCDCDu);

    // Privacy keeps the caller's flags and capabilities.
    TailBuffer privacy(40);
    ASSERT_EQ(Send(Header(kCamera, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_GET), &privacy, &bytesReturned),
              S_OK);
    EXPECT_EQ(privacy.Read<LONG>(24), 0);
    EXPECT_EQ(privacy.Read<ULONG>(28), 0xCDCDCDCDu);
    EXPECT_EQ(privacy.Read<ULONG>(32), 0xCDCDCDCDu);
}

TEST_F(LegacyPropertyTest, GetAndSetTogetherIsASet) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_TILT, kPanTiltRange);
    observer.seen.clear();
    const KSPROPERTY header = Header(kCamera, KSPROPERTY_CAMERACONTROL_TILT, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    TailBuffer data = ValueBuffer(header, -7, 2);
    EXPECT_EQ(Send(header, &data), S_OK);
    EXPECT_EQ(data.Read<LONG>(24), -7);
    ASSERT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(observer.seen[0].value, -7);
    ULONGLONG stored = 0;
    EXPECT_TRUE(Stored(L"CAMERA_TILT", &stored));
    EXPECT_EQ(stored, Qword(-7, 2));
}

TEST_F(LegacyPropertyTest, RequestOfNoKnownTypeIsNotImplemented) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    TailBuffer data(40);
    EXPECT_EQ(Send(Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SETSUPPORT), &data), E_NOTIMPL);
    EXPECT_EQ(data.bytes(), std::vector<BYTE>(40, kFill));
}

// ---------------------------------------------------------------------------------------------
struct BufferCase {
    const char* what;
    ULONG requestType;
    ULONG headerLength;
    bool nullData;
    size_t dataLength;
    HRESULT hr;
    ULONG bytesReturned;
};

// Short, null and empty buffers are refused before anything is read or written (the buffers end
// at their allocation), and a refused SET changes, stores and tells nothing.
TEST_F(LegacyPropertyTest, ShortBuffersAreRefused) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, {-64, 64, 0, 1});
    observer.seen.clear();
    const BufferCase cases[] = {
        {"GET, no data", KSPROPERTY_TYPE_GET, 24, true, 40, kNoBuffer, 40},
        {"GET, empty data", KSPROPERTY_TYPE_GET, 24, false, 0, kNoBuffer, 40},
        {"GET, 36 bytes", KSPROPERTY_TYPE_GET, 24, false, 36, kShortBuffer, kUntouched},
        {"GET, 39 bytes", KSPROPERTY_TYPE_GET, 24, false, 39, kShortBuffer, kUntouched},
        {"GET, 23-byte header", KSPROPERTY_TYPE_GET, 23, false, 40, E_INVALIDARG, kUntouched},
        {"SET, no data", KSPROPERTY_TYPE_SET, 24, true, 40, kNoBuffer, 40},
        {"SET, empty data", KSPROPERTY_TYPE_SET, 24, false, 0, kNoBuffer, 40},
        {"SET, 36 bytes", KSPROPERTY_TYPE_SET, 24, false, 36, kShortBuffer, kUntouched},
        {"SET, 23-byte header", KSPROPERTY_TYPE_SET, 23, false, 40, E_INVALIDARG, kUntouched},
        {"SET, 0-byte header", KSPROPERTY_TYPE_SET, 0, false, 40, E_INVALIDARG, kUntouched},
    };
    for (const GUID* set : {&kCamera, &kProcAmp}) {
        const ULONG id = 0;  // pan, brightness
        for (const BufferCase& c : cases) {
            SCOPED_TRACE(c.what);
            // The header is cut to its stated length at the end of its own allocation.
            const KSPROPERTY full = Header(*set, id, c.requestType);
            TailBuffer header(c.headerLength);
            std::memcpy(header.data(), &full, c.headerLength);
            TailBuffer data(c.dataLength);
            ULONG bytesReturned = kUntouched;
            const HRESULT hr =
                controller->KsProperty(reinterpret_cast<KSPROPERTY*>(header.data()), c.headerLength,
                                       c.nullData ? nullptr : data.data(), ULONG(c.dataLength), &bytesReturned);
            EXPECT_EQ(hr, c.hr);
            EXPECT_EQ(bytesReturned, c.bytesReturned);
            EXPECT_EQ(data.bytes(), std::vector<BYTE>(c.dataLength, kFill));
        }
    }
    EXPECT_TRUE(observer.seen.empty());
    EXPECT_EQ(controller->Properties()[0]->GetCurrentValue(), 0);
    EXPECT_EQ(controller->Properties()[1]->GetCurrentValue(), 0);
    EXPECT_FALSE(IsStored(L"CAMERA_PAN"));
    EXPECT_FALSE(IsStored(L"PROC_BRIGHTNESS"));
}

// A null bytes-returned pointer is allowed everywhere a reply would set it.
TEST_F(LegacyPropertyTest, NullBytesReturnedIsAllowed) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    TailBuffer value(40);
    TailBuffer basic(72);
    EXPECT_EQ(Send(Header(kCamera, 0, KSPROPERTY_TYPE_GET), &value, nullptr), S_OK);
    EXPECT_EQ(Send(Header(kCamera, 0, KSPROPERTY_TYPE_GET), nullptr, nullptr), kNoBuffer);
    EXPECT_EQ(Send(Header(kCamera, 0, KSPROPERTY_TYPE_BASICSUPPORT), &basic, nullptr), S_OK);
    EXPECT_EQ(Send(Header(kCamera, 0, KSPROPERTY_TYPE_DEFAULTVALUES), nullptr, nullptr), kNoBuffer);
}

// ---------------------------------------------------------------------------------------------
// Set functions standing in for controls with functions of their own.
HRESULT RefuseSet(KSPROPERTY*, ULONG, void*, ULONG, ULONG*, CQsDMFT*) { return E_FAIL; }
HRESULT PassSetToDriver(KSPROPERTY*, ULONG, void*, ULONG, ULONG*, CQsDMFT*) { return NotHandledResult; }

TEST_F(LegacyPropertyTest, RefusedSetIsNotTakenStoredOrTold) {
    Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange, DefaultLegacyHandler, RefuseSet);
    observer.seen.clear();
    const KSPROPERTY header = Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SET);
    TailBuffer data = ValueBuffer(header, 5, 2);
    EXPECT_EQ(Send(header, &data), E_FAIL);
    EXPECT_TRUE(observer.seen.empty());
    EXPECT_EQ(controller->Properties()[0]->GetCurrentValue(), 0);
    EXPECT_FALSE(IsStored(L"CAMERA_PAN"));
}

// A SET the object leaves to the driver is stored only once the driver accepted it, and is never
// told to the observers.
TEST_F(LegacyPropertyTest, ForwardedSetIsStoredOnlyAfterTheDriverAcceptedIt) {
    Register(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, {-64, 64, 0, 1}, DefaultLegacyHandler, PassSetToDriver);
    observer.seen.clear();
    KSPROPERTY header = Header(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET);

    TailBuffer refused = ValueBuffer(header, 11, 2);
    ASSERT_EQ(Send(header, &refused), NotHandledResult);
    EXPECT_FALSE(IsStored(L"PROC_BRIGHTNESS"));
    controller->CompleteForwardedProperty(&header, sizeof(header), refused.data(), 40, E_FAIL);
    EXPECT_FALSE(IsStored(L"PROC_BRIGHTNESS"));

    TailBuffer accepted = ValueBuffer(header, 12, 2);
    ASSERT_EQ(Send(header, &accepted), NotHandledResult);
    EXPECT_FALSE(IsStored(L"PROC_BRIGHTNESS"));
    controller->CompleteForwardedProperty(&header, sizeof(header), accepted.data(), 40, S_OK);
    ULONGLONG stored = 0;
    EXPECT_TRUE(Stored(L"PROC_BRIGHTNESS", &stored));
    EXPECT_EQ(stored, Qword(12, 2));
    EXPECT_TRUE(observer.seen.empty());

    // A completion without a SET of its own before it stores nothing again.
    Store(L"PROC_BRIGHTNESS", 0);
    controller->CompleteForwardedProperty(&header, sizeof(header), accepted.data(), 40, S_OK);
    EXPECT_TRUE(Stored(L"PROC_BRIGHTNESS", &stored));
    EXPECT_EQ(stored, 0u);
}

// ---------------------------------------------------------------------------------------------
TEST_F(LegacyPropertyTest, RangeAndRegistration) {
    CLegacyProperty* pan = Register(kCamera, KSPROPERTY_CAMERACONTROL_PAN, kPanTiltRange);
    ASSERT_NE(pan, nullptr);
    ASSERT_EQ(observer.seen.size(), 1u);  // told the default at registration
    EXPECT_EQ(observer.seen[0].value, 0);

    KSPROPERTY header = Header(kCamera, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SET);
    TailBuffer data = ValueBuffer(header, 9, 2);
    ASSERT_EQ(Send(header, &data), S_OK);

    // A null range keeps the range and brings the value back to the default, with a notification.
    observer.seen.clear();
    EXPECT_EQ(pan->SetRange(nullptr, nullptr), S_OK);
    EXPECT_EQ(pan->GetCurrentValue(), 0);
    EXPECT_EQ(pan->GetMinValue(), -16);
    EXPECT_EQ(pan->GetMaxValue(), 16);
    EXPECT_EQ(observer.seen.size(), 1u);

    // Registering the id again: the same object, a second observer, the second range.
    RecordingObserver second;
    const PropertyRange narrow{-1, 1, 0, 1};
    observer.seen.clear();
    EXPECT_EQ(AddLegacyProperty(controller.get(), &kCamera, KSPROPERTY_CAMERACONTROL_PAN, &narrow, &second, nullptr,
                                nullptr, nullptr),
              pan);
    EXPECT_EQ(controller->Properties().size(), 1u);
    EXPECT_EQ(pan->GetMaxValue(), 1);
    EXPECT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(second.seen.size(), 1u);
    observer.seen.clear();
    second.seen.clear();
    ASSERT_EQ(Send(header, &data), S_OK);
    EXPECT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(second.seen.size(), 1u);
}

}  // namespace
