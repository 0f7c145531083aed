// Power and device-instance notifications of the transform: what is registered on which Windows
// build, what the callbacks change and log, and that the destructor ends every registration.
#include <gtest/gtest.h>
#include <windows.h>
#include <cfgmgr32.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "module_test_util.h"

using Microsoft::WRL::ComPtr;
using moduletest::AsDMFT;
using moduletest::NewTransform;

namespace {

constexpr wchar_t kInstanceId[] = L"USB\\VID_1234&PID_5678&MI_00\\6&1A2B3C4D&0&0000";

class Notifications : public ::testing::Test {
protected:
    void Settle() { plat::power::WaitForNotifications(); }
    moduletest::MachineScope m_machine;
};

struct Registrations {
    size_t effectivePowerMode, displayState, energySaver;
    unsigned powrprofLoads;
    bool operator==(const Registrations&) const = default;
};
Registrations Current() {
    return {plat::power::EffectivePowerModeRegistrationCount(),
            plat::power::RegistrationCount(GUID_CONSOLE_DISPLAY_STATE),
            plat::power::RegistrationCount(GUID_ENERGY_SAVER_STATUS), plat::loader::LoadCount(L"powrprof.dll")};
}
void PrintTo(const Registrations& r, std::ostream* os) {
    *os << "{mode " << r.effectivePowerMode << ", display " << r.displayState << ", energy " << r.energySaver
        << ", powrprof " << r.powrprofLoads << "}";
}

TEST_F(Notifications, RegistrationsFollowTheWindowsBuild) {
    struct Case {
        DWORD build;
        Registrations expected;
    } cases[] = {
        {17762, {0, 1, 0, 0}},
        {17763, {1, 1, 0, 1}},
        {19041, {1, 1, 0, 1}},
        {26051, {1, 1, 0, 1}},
        {26052, {0, 1, 1, 0}},  // "Powrprof.dll" is not loaded at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        moduletest::ScopedWindowsBuild version(c.build);
        ComPtr<IMFDeviceTransform> transform = NewTransform();
        EXPECT_EQ(Current(), c.expected);
        transform.Reset();
        EXPECT_EQ(Current(), (Registrations{0, 0, 0, 0}));  // the destructor ended them all
    }
}

TEST_F(Notifications, DisplayFlagRecordsThatTheDisplayCameOn) {
    plat::power::SetConsoleDisplayState(0);  // off before the transform exists
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    CQsDMFT* dmft = AsDMFT(transform);
    Settle();
    EXPECT_EQ(dmft->m_bDisplayTurnedOn.load(), 0u);  // the current value (off) was reported

    struct Step {
        DWORD state;
        UINT32 flag;
    } steps[] = {{1, 1}, {0, 1}, {2, 1}};  // on sets it; off and dimmed leave it
    for (const Step& step : steps) {
        plat::power::SetConsoleDisplayState(step.state);
        Settle();
        EXPECT_EQ(dmft->m_bDisplayTurnedOn.load(), step.flag) << step.state;
    }

    dmft->m_bDisplayTurnedOn = 0;  // as the privacy monitoring clears it
    plat::power::SetConsoleDisplayState(2);
    plat::power::FirePowerSettingData(GUID_CONSOLE_DISPLAY_STATE, nullptr, 0);  // malformed: no data
    Settle();
    EXPECT_EQ(dmft->m_bDisplayTurnedOn.load(), 0u);
    plat::power::SetConsoleDisplayState(1);
    Settle();
    EXPECT_EQ(dmft->m_bDisplayTurnedOn.load(), 1u);
}

TEST_F(Notifications, EnergySaverStatusIsOnlyLogged) {
    moduletest::ScopedWindowsBuild version(26100);
    moduletest::TraceCapture trace;
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    Settle();

    struct Case {
        DWORD status;
        const char* line;
    } cases[] = {
        {ENERGY_SAVER_HIGH_SAVINGS, "Energy saver is in high savings mode.\n"},
        {ENERGY_SAVER_STANDARD, "Energy saver is in standard mode.\n"},
        {ENERGY_SAVER_OFF, "Energy saver is off.\n"},
        {7, "Unknown energy saver status\n"},
    };
    for (const Case& c : cases) {
        trace.Clear();
        plat::power::SetPowerSetting(GUID_ENERGY_SAVER_STATUS, c.status);
        Settle();
        EXPECT_TRUE(trace.Logged("OnNotifyPowerSetting: GUID_ENERGY_SAVER_STATUS\n")) << c.status;
        EXPECT_TRUE(trace.Logged(c.line)) << c.status;
    }
    trace.Clear();
    const BYTE shortValue = 2;  // shorter than the 32-bit status
    plat::power::FirePowerSettingData(GUID_ENERGY_SAVER_STATUS, &shortValue, 1);
    Settle();
    EXPECT_TRUE(trace.Logged("Unknown energy saver status\n"));
    EXPECT_EQ(AsDMFT(transform)->m_bDisplayTurnedOn.load(), 1u);  // only the display state touches it
}

TEST_F(Notifications, EffectivePowerModeIsLoggedByName) {
    moduletest::ScopedWindowsBuild version(22631);
    moduletest::TraceCapture trace;
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    Settle();
    EXPECT_TRUE(trace.Logged("Register power callback function OK\n"));
    EXPECT_TRUE(trace.Logged("<DMFT> Effective power mode: EffectivePowerModeBalanced\n"));  // told at once

    plat::power::SetEffectivePowerMode(EffectivePowerModeGameMode);
    plat::power::SetEffectivePowerMode(EFFECTIVE_POWER_MODE(42));
    Settle();
    EXPECT_TRUE(trace.Logged("<DMFT> Effective power mode: EffectivePowerModeGameMode\n"));
    EXPECT_TRUE(trace.Logged("<DMFT> Effective power mode: 0x2A\n"));
    transform.Reset();
    EXPECT_TRUE(trace.Logged("UnRegister power callback function OK\n"));
}

TEST_F(Notifications, FailedPowerRegistrationsLeaveATransformThatGoesCleanly) {
    moduletest::ScopedWindowsBuild version(22631);
    plat::power::SetRegistrationFailure(GUID_CONSOLE_DISPLAY_STATE, ERROR_ACCESS_DENIED);
    plat::power::SetEffectivePowerModeRegistrationFailure(E_ACCESSDENIED);
    {
        ComPtr<IMFDeviceTransform> transform = NewTransform();
        ASSERT_TRUE(transform);
        EXPECT_EQ(AsDMFT(transform)->m_hDisplayStateNotify, nullptr);
        EXPECT_EQ(AsDMFT(transform)->m_hEffectivePowerModeNotify, nullptr);
        EXPECT_EQ(plat::loader::LoadCount(L"powrprof.dll"), 1u);
    }
    EXPECT_EQ(plat::loader::LoadCount(L"powrprof.dll"), 0u);

    // Without the power library the effective power mode is simply not registered.
    plat::power::Reset();
    ASSERT_TRUE(plat::loader::UnregisterModule(L"powrprof.dll"));
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    EXPECT_EQ(AsDMFT(transform)->m_hPowrprof, nullptr);
    EXPECT_EQ(Current(), (Registrations{0, 1, 0, 0}));
}

class DeviceNotifications : public Notifications {
protected:
    void SetUp() override {
        ASSERT_NE(plat::cm::AddDevNode(kInstanceId), 0u);
        m_transform = NewTransform();
        ASSERT_TRUE(m_transform);
        m_dmft = AsDMFT(m_transform);
    }
    void SetInstanceId(const std::wstring& id) {
        ASSERT_LT(id.size(), ARRAYSIZE(m_dmft->m_wszDeviceInstanceId));
        wcscpy(m_dmft->m_wszDeviceInstanceId, id.c_str());  // as InitMePSupport leaves it
    }
    void Fire(const wchar_t* id, CM_NOTIFY_ACTION action) {
        plat::cm::FireDeviceInstanceEvent(id, action);
        plat::cm::WaitForNotifications();
    }
    moduletest::TraceCapture m_trace;
    ComPtr<IMFDeviceTransform> m_transform;
    CQsDMFT* m_dmft = nullptr;
};

TEST_F(DeviceNotifications, RemovalOfTheInstanceMarksTheDeviceRemoved) {
    SetInstanceId(kInstanceId);
    ASSERT_TRUE(RegisterDeviceNotification(m_dmft));
    EXPECT_TRUE(m_trace.Logged("CM_Register_Notification Succeed\n"));
    EXPECT_EQ(plat::cm::RegistrationCount(), 1u);

    Fire(L"USB\\VID_9999&PID_0001\\OTHER", CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED);  // another device
    Fire(kInstanceId, CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED);
    EXPECT_EQ(m_dmft->m_bDeviceRemoved.load(), 0);
    EXPECT_TRUE(m_trace.Logged("Notify Action:8"));
    EXPECT_TRUE(m_trace.Logged(std::string("DeviceInstanceStarted: ") +
                               "USB\\VID_1234&PID_5678&MI_00\\6&1A2B3C4D&0&0000\n"));

    Fire(kInstanceId, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED);
    EXPECT_EQ(m_dmft->m_bDeviceRemoved.load(), 1);
    EXPECT_TRUE(m_trace.Logged("Notify Action:9"));

    // A second registration replaces the first; the destructor ends it.
    ASSERT_TRUE(RegisterDeviceNotification(m_dmft));
    EXPECT_EQ(plat::cm::RegistrationCount(), 1u);
    m_transform.Reset();
    EXPECT_EQ(plat::cm::RegistrationCount(), 0u);
    EXPECT_TRUE(m_trace.Logged("CM_Unregister_Notification\n"));
}

TEST_F(DeviceNotifications, RefusedRegistrationsLeaveNothingToUnregister) {
    struct Case {
        const char* name;
        std::wstring id;
        CONFIGRET failure;
        const char* line;
    } cases[] = {
        {"unknown instance", L"USB\\VID_1234&PID_0000\\NOPE", CR_SUCCESS,
         "device instance not exist: USB\\VID_1234&PID_0000\\NOPE, cr=13\n"},
        {"200 characters", std::wstring(200, L'A'), CR_SUCCESS, nullptr},
        {"registration fails", kInstanceId, CR_OUT_OF_MEMORY, "CM_Register_Notification failed, error 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_trace.Clear();
        SetInstanceId(c.id);
        plat::cm::SetRegistrationFailure(c.failure);
        EXPECT_FALSE(RegisterDeviceNotification(m_dmft));
        plat::cm::SetRegistrationFailure(CR_SUCCESS);
        EXPECT_EQ(m_dmft->m_hDeviceNotify, nullptr);
        EXPECT_EQ(plat::cm::RegistrationCount(), 0u);
        if (c.line) {
            EXPECT_TRUE(m_trace.Logged(c.line));
        }
    }
    m_trace.Clear();
    m_transform.Reset();
    EXPECT_FALSE(m_trace.Logged("CM_Unregister_Notification\n"));
}

TEST_F(DeviceNotifications, UnterminatedInstanceIdIsNotRead) {
    wmemset(m_dmft->m_wszDeviceInstanceId, L'A', ARRAYSIZE(m_dmft->m_wszDeviceInstanceId));
    EXPECT_FALSE(RegisterDeviceNotification(m_dmft));
    EXPECT_EQ(plat::cm::RegistrationCount(), 0u);
}

TEST_F(DeviceNotifications, TransformMayGoWhileEventsArrive) {
    SetInstanceId(kInstanceId);
    ASSERT_TRUE(RegisterDeviceNotification(m_dmft));
    for (int i = 0; i < 50; ++i) {
        plat::cm::FireDeviceInstanceEvent(kInstanceId, i % 2 ? CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED
                                                              : CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED);
        plat::power::SetConsoleDisplayState(DWORD(i % 3));
    }
    m_transform.Reset();  // unregistration waits for a callback in flight; none starts afterwards
    plat::cm::WaitForNotifications();
    Settle();
    EXPECT_EQ(plat::cm::RegistrationCount(), 0u);
}

}  // namespace
