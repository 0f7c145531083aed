// KS events of the extended controls the RGB controller serves: registrations, signalling, the
// one-shot rule, the application's disable, and the checks of the caller's buffers.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include "extended_rig.h"

namespace {

using namespace exttest;

constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr ULONG kScene = KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE;

HRESULT Fire(RGBController* controller, ULONG id) {
    return RGBController::HandleEvent(&KSEVENTSETID_ExtendedCameraControl, id, controller);
}

TEST(KsEvents, OneShotFiresOnceRegularEveryTime) {
    ExtRig rig;
    RGBController* controller = rig.Controller();
    HANDLE oneShot = rig.Enable(kScene, KSEVENT_TYPE_ONESHOT);
    EXPECT_EQ(Fire(controller, kScene), S_OK);
    EXPECT_TRUE(Signalled(oneShot));
    EXPECT_EQ(Fire(controller, kScene), kNotFound);
    EXPECT_EQ(controller->EventCount(), 0u);

    // ENABLE is tested first: flags 3 make a regular registration.
    HANDLE regular = rig.Enable(kScene, KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Fire(controller, kScene), S_OK);
        EXPECT_TRUE(Signalled(regular));
    }
    // Its handle stays valid: a SET of the control signals it again.
    TailBuffer data = Payload(40, 0);
    EXPECT_EQ(rig.Set(kScene, data), S_OK);
    EXPECT_TRUE(Signalled(regular));
    EXPECT_EQ(Fire(controller, KSPROPERTY_CAMERACONTROL_EXTENDED_ISO), kNotFound);
    EXPECT_EQ(RGBController::HandleEvent(&KSEVENTSETID_ExtendedCameraControl, kScene, nullptr), MF_E_SHUTDOWN);
}

// Every registration of the id is signalled (a second application, or a re-registration after a
// disable, is not left waiting).
TEST(KsEvents, EveryMatchingRegistrationIsSignalled) {
    ExtRig rig;
    HANDLE first = rig.Enable(kScene);
    HANDLE second = rig.Enable(kScene);
    EXPECT_EQ(Fire(rig.Controller(), kScene), S_OK);
    EXPECT_TRUE(Signalled(first));
    EXPECT_TRUE(Signalled(second));
}

// A disable (no KSEVENT, the enable's event data) ends the registration it names; one that names
// none goes to the driver.
TEST(KsEvents, DisableRemovesTheMatchingRegistration) {
    ExtRig rig;
    RGBController* controller = rig.Controller();
    HANDLE event = rig.Enable(kScene);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.EventHandle.Event = other;
    ULONG returned = 0;
    EXPECT_EQ(controller->KsEvent(nullptr, 0, &data, sizeof(data), &returned), NotHandledResult);
    EXPECT_EQ(controller->EventCount(), 1u);
    data.EventHandle.Event = event;
    EXPECT_EQ(rig.Dmft()->KsEvent(nullptr, 0, &data, sizeof(data), &returned), S_OK);
    EXPECT_EQ(controller->EventCount(), 0u);
    EXPECT_EQ(Fire(controller, kScene), kNotFound);
    EXPECT_FALSE(Signalled(event));
    CloseHandle(other);
}

TEST(KsEvents, RequestsTheControllerDoesNotServeGoOn) {
    ExtRig rig;
    RGBController* controller = rig.Controller();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    KSEVENTDATA data{};
    data.NotificationType = KSEVENTF_EVENT_HANDLE;
    data.EventHandle.Event = event;
    ULONG returned = 0;
    struct Case {
        const char* what;
        GUID set;
        ULONG id;
    } cases[] = {
        {"extended id no object serves", KSEVENTSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM},
        {"another event set", KSPROPERTYSETID_ExtendedCameraControl, kScene},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KSEVENT header{c.set, c.id, KSEVENT_TYPE_ENABLE};
        EXPECT_EQ(controller->KsEvent(&header, sizeof(header), &data, sizeof(data), &returned), NotHandledResult);
    }
    EXPECT_EQ(controller->EventCount(), 0u);
    CloseHandle(event);
}

// Short or missing buffers are refused before any field is read (exact-size buffers).
TEST(KsEvents, ShortBuffersAreRefused) {
    ExtRig rig;
    RGBController* controller = rig.Controller();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    KSEVENT header{KSEVENTSETID_ExtendedCameraControl, kScene, KSEVENT_TYPE_ENABLE};
    TailBuffer data(sizeof(KSEVENTDATA), 0);
    data.Write<ULONG>(0, KSEVENTF_EVENT_HANDLE);
    data.Write<HANDLE>(8, event);
    for (ULONG length = 0; length < sizeof(KSEVENT); ++length) {
        TailBuffer shortEvent(length);
        if (length) std::memcpy(shortEvent.data(), &header, length);
        ULONG returned = 0;
        EXPECT_EQ(controller->KsEvent(reinterpret_cast<KSEVENT*>(shortEvent.data()), length, data.data(),
                                      ULONG(data.size()), &returned),
                  kMoreData)
            << length;
        EXPECT_EQ(returned, sizeof(KSEVENT));
    }
    TailBuffer shortEvent(23);
    EXPECT_EQ(controller->KsEvent(reinterpret_cast<KSEVENT*>(shortEvent.data()), 23, data.data(), ULONG(data.size()),
                                  nullptr),
              E_INVALIDARG);
    ULONG returned = 0;
    EXPECT_EQ(controller->KsEvent(&header, sizeof(header), nullptr, 32, &returned), E_INVALIDARG);
    for (ULONG length = 0; length < 16; ++length) {
        TailBuffer shortData(length);
        if (length) std::memcpy(shortData.data(), data.data(), length);
        returned = 0;
        EXPECT_EQ(controller->KsEvent(&header, sizeof(header), length ? shortData.data() : nullptr, length, &returned),
                  length ? kMoreData : E_INVALIDARG)
            << length;
    }
    TailBuffer exact(16);
    std::memcpy(exact.data(), data.data(), 16);
    EXPECT_EQ(controller->KsEvent(&header, sizeof(header), exact.data(), 16, &returned), S_OK);
    EXPECT_EQ(controller->EventCount(), 1u);
    CloseHandle(event);
}

}  // namespace
