// Power-setting and effective-power-mode notifications over the simulated power state.
#include <gtest/gtest.h>
#include <powersetting.h>
#include <windows.h>
#include <winuser.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/power.h"

namespace {

// Records power-setting and power-mode callbacks.
struct Recorder {
    // One received callback. The payload is copied into a vector, so it can be examined after the
    // callback has returned, and the thread id shows who delivered it.
    struct Setting {
        ULONG type;
        GUID guid;
        DWORD length;
        std::vector<BYTE> data;
        std::thread::id thread;
    };
    // Guards both lists, which are filled on notification threads and read by the test.
    std::mutex mutex;
    std::vector<Setting> settings;
    std::vector<EFFECTIVE_POWER_MODE> modes;

    // Static so that it fits the plain callback type; the Recorder comes back through the context
    // pointer given at registration. Data is declared with one element only, so the payload's real
    // end is given by DataLength.
    static ULONG CALLBACK OnSetting(PVOID context, ULONG type, PVOID setting) {
        auto* self = static_cast<Recorder*>(context);
        const auto* pbs = static_cast<const POWERBROADCAST_SETTING*>(setting);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->settings.push_back({type, pbs->PowerSetting, pbs->DataLength,
                                  std::vector<BYTE>(pbs->Data, pbs->Data + pbs->DataLength),
                                  std::this_thread::get_id()});
        return 0;
    }
    static VOID WINAPI OnMode(EFFECTIVE_POWER_MODE mode, VOID* context) {
        auto* self = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->modes.push_back(mode);
    }
    // The DWORD values received for one setting, in order.
    std::vector<DWORD> Values(const GUID& guid) {
        // The wait comes before the lock. The callbacks take the same mutex, so waiting for them
        // while holding it would deadlock.
        plat::power::WaitForNotifications();
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<DWORD> out;
        for (const auto& s : settings) {
            // Entries whose payload is not exactly one DWORD are left out, such as the empty
            // notification fired in the first test.
            if (s.guid != guid || s.data.size() != sizeof(DWORD)) continue;
            DWORD v;
            // The bytes are copied because a byte buffer may not be read through a DWORD pointer.
            std::memcpy(&v, s.data.data(), sizeof v);
            out.push_back(v);
        }
        return out;
    }
    std::vector<EFFECTIVE_POWER_MODE> Modes() {
        plat::power::WaitForNotifications();
        std::lock_guard<std::mutex> lock(mutex);
        return modes;
    }
};

class PowerTest : public ::testing::Test {
protected:
    // ASSERT cannot be used in a function that returns a value, so a failure is only recorded here
    // and callers check the handle for null.
    HPOWERNOTIFY Register(const GUID& guid) {
        DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS params{&Recorder::OnSetting, &rec_};
        HPOWERNOTIFY h = nullptr;
        EXPECT_EQ(PowerSettingRegisterNotification(&guid, DEVICE_NOTIFY_CALLBACK, &params, &h), DWORD(ERROR_SUCCESS));
        return h;
    }
    plat::power::ScopedPowerState state_;
    Recorder rec_;
};

TEST_F(PowerTest, SettingKindsFireOnAnotherThread) {
    HPOWERNOTIFY display = Register(GUID_CONSOLE_DISPLAY_STATE);
    HPOWERNOTIFY saver = Register(GUID_ENERGY_SAVER_STATUS);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(saver, nullptr);
    EXPECT_EQ(plat::power::RegistrationCount(GUID_CONSOLE_DISPLAY_STATE), 1u);

    // For the display, 0 is off, 1 is on and 2 is dimmed. Starting from on, the two changes give
    // the sequence 1, 0, 2.
    plat::power::SetConsoleDisplayState(0);
    plat::power::SetConsoleDisplayState(2);
    plat::power::SetEnergySaverStatus(ENERGY_SAVER_HIGH_SAVINGS);
    plat::power::SetPowerSetting(GUID_MONITOR_POWER_ON, 0);  // nobody registered for it

    // First the current value (display on, saver off), then each change in order.
    EXPECT_EQ(rec_.Values(GUID_CONSOLE_DISPLAY_STATE), (std::vector<DWORD>{1, 0, 2}));
    EXPECT_EQ(rec_.Values(GUID_ENERGY_SAVER_STATUS), (std::vector<DWORD>{0, 2}));
    {
        // Needed because the list is read directly. The block ends the lock before the next call
        // of Values, which takes this non-recursive mutex itself.
        std::lock_guard<std::mutex> lock(rec_.mutex);
        // Three display values and two energy saver values. A sixth would mean that the monitor
        // setting nobody registered for was delivered as well.
        EXPECT_EQ(rec_.settings.size(), 5u);
        for (const auto& s : rec_.settings) {
            EXPECT_EQ(s.type, PBT_POWERSETTINGCHANGE);
            EXPECT_EQ(s.length, sizeof(DWORD));
            // Callbacks come from a thread other than the one that changes the state, so a client
            // must be ready to be called while its own code runs.
            EXPECT_NE(s.thread, std::this_thread::get_id());
        }
    }

    // A registration made now is told the latest value.
    Recorder late;
    DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS params{&Recorder::OnSetting, &late};
    // This variant takes the recipient first and returns the handle itself, where
    // PowerSettingRegisterNotification returns an error code and fills in the handle.
    HPOWERNOTIFY lateHandle = RegisterPowerSettingNotification(&params, &GUID_CONSOLE_DISPLAY_STATE,
                                                              DEVICE_NOTIFY_CALLBACK);
    ASSERT_NE(lateHandle, nullptr);
    // The newcomer gets 2, the state at this moment, and none of the earlier values.
    EXPECT_EQ(late.Values(GUID_CONSOLE_DISPLAY_STATE), (std::vector<DWORD>{2}));
    EXPECT_TRUE(UnregisterPowerSettingNotification(lateHandle));

    // Unregistered, a setting is heard no more; raw data reach the others unchanged.
    EXPECT_EQ(PowerSettingUnregisterNotification(display), DWORD(ERROR_SUCCESS));
    // A handle is good for one unregistration; using it again is reported as an invalid handle.
    EXPECT_EQ(PowerSettingUnregisterNotification(display), DWORD(ERROR_INVALID_HANDLE));
    plat::power::SetConsoleDisplayState(1);
    // A notification without payload. Values would skip it, so it is checked through the raw list,
    // which grows from 5 entries to 6.
    plat::power::FirePowerSettingData(GUID_ENERGY_SAVER_STATUS, nullptr, 0);
    EXPECT_EQ(rec_.Values(GUID_CONSOLE_DISPLAY_STATE), (std::vector<DWORD>{1, 0, 2}));
    {
        std::lock_guard<std::mutex> lock(rec_.mutex);
        ASSERT_EQ(rec_.settings.size(), 6u);
        EXPECT_EQ(rec_.settings.back().length, 0u);
    }
    EXPECT_EQ(PowerSettingUnregisterNotification(saver), DWORD(ERROR_SUCCESS));
}

TEST_F(PowerTest, EffectivePowerMode) {
    void* h = nullptr;
    ASSERT_EQ(PowerRegisterForEffectivePowerModeNotifications(EFFECTIVE_POWER_MODE_V2, &Recorder::OnMode, &rec_, &h),
              S_OK);
    ASSERT_NE(h, nullptr);
    plat::power::SetEffectivePowerMode(EffectivePowerModeGameMode);
    // 42 is no named mode. It has to reach the callback unchanged, so clients must cope with modes
    // they do not know.
    plat::power::SetEffectivePowerMode(static_cast<EFFECTIVE_POWER_MODE>(42));
    // The first entry is the mode in force at registration, Balanced; the two changes follow in
    // order.
    EXPECT_EQ(rec_.Modes(), (std::vector<EFFECTIVE_POWER_MODE>{EffectivePowerModeBalanced, EffectivePowerModeGameMode,
                                                               static_cast<EFFECTIVE_POWER_MODE>(42)}));
    EXPECT_EQ(PowerUnregisterFromEffectivePowerModeNotifications(h), S_OK);
    plat::power::SetEffectivePowerMode(EffectivePowerModeBatterySaver);
    // Still three: the change made after unregistering was not delivered.
    EXPECT_EQ(rec_.Modes().size(), 3u);
    EXPECT_EQ(PowerUnregisterFromEffectivePowerModeNotifications(h), E_INVALIDARG);
    EXPECT_EQ(plat::power::EffectivePowerModeRegistrationCount(), 0u);
}

TEST_F(PowerTest, RegistrationsCanBeMadeToFail) {
    // The failure is tied to one setting, so the display registration further down must still
    // succeed.
    plat::power::SetRegistrationFailure(GUID_ENERGY_SAVER_STATUS, ERROR_NOT_SUPPORTED);
    DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS params{&Recorder::OnSetting, &rec_};
    // A made-up non-null handle, so that the null check proves that the failing call cleared it.
    HPOWERNOTIFY h = reinterpret_cast<HPOWERNOTIFY>(1);
    EXPECT_EQ(PowerSettingRegisterNotification(&GUID_ENERGY_SAVER_STATUS, DEVICE_NOTIFY_CALLBACK, &params, &h),
              DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(h, nullptr);
    SetLastError(0);
    // With no error code to return, this variant gives null and leaves the reason in the last
    // error, which was zeroed beforehand.
    EXPECT_EQ(RegisterPowerSettingNotification(&params, &GUID_ENERGY_SAVER_STATUS, DEVICE_NOTIFY_CALLBACK), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    // Other settings are not affected.
    HPOWERNOTIFY display = Register(GUID_CONSOLE_DISPLAY_STATE);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(PowerSettingUnregisterNotification(display), DWORD(ERROR_SUCCESS));

    // Power modes have a failure switch of their own; setting it to S_OK below turns it off again.
    plat::power::SetEffectivePowerModeRegistrationFailure(E_ACCESSDENIED);
    void* mh = reinterpret_cast<void*>(1);
    EXPECT_EQ(PowerRegisterForEffectivePowerModeNotifications(EFFECTIVE_POWER_MODE_V2, &Recorder::OnMode, &rec_, &mh),
              E_ACCESSDENIED);
    EXPECT_EQ(mh, nullptr);
    plat::power::SetEffectivePowerModeRegistrationFailure(S_OK);
    // A failed registration must not deliver even the current value. The recorder did hear the
    // display setting, which is why the energy saver is asked for by its GUID.
    EXPECT_EQ(rec_.Values(GUID_ENERGY_SAVER_STATUS).size(), 0u);
    EXPECT_EQ(rec_.Modes().size(), 0u);
}

TEST_F(PowerTest, ArgumentsAreChecked) {
    DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS params{&Recorder::OnSetting, &rec_};
    // A parameter block with a context but no callback, so there would be nothing to call.
    DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS noCallback{nullptr, &rec_};
    HPOWERNOTIFY h = nullptr;
    const GUID& g = GUID_CONSOLE_DISPLAY_STATE;
    EXPECT_EQ(PowerSettingRegisterNotification(&g, DEVICE_NOTIFY_WINDOW_HANDLE, &params, &h),
              DWORD(ERROR_INVALID_PARAMETER));
    // Service handles are a known kind that is not offered here, hence a different error from the
    // window kind just above.
    EXPECT_EQ(PowerSettingRegisterNotification(&g, DEVICE_NOTIFY_SERVICE_HANDLE, &params, &h),
              DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(PowerSettingRegisterNotification(&g, DEVICE_NOTIFY_CALLBACK, &noCallback, &h),
              DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(PowerSettingRegisterNotification(nullptr, DEVICE_NOTIFY_CALLBACK, &params, &h),
              DWORD(ERROR_INVALID_PARAMETER));
    // Without a place for the handle the caller could not unregister later, so the call is
    // refused.
    EXPECT_EQ(PowerSettingRegisterNotification(&g, DEVICE_NOTIFY_CALLBACK, &params, nullptr),
              DWORD(ERROR_INVALID_PARAMETER));
    void* mh = nullptr;
    // 3 lies above EFFECTIVE_POWER_MODE_V2, the highest version known here.
    EXPECT_EQ(PowerRegisterForEffectivePowerModeNotifications(3, &Recorder::OnMode, &rec_, &mh), E_INVALIDARG);
    EXPECT_EQ(PowerRegisterForEffectivePowerModeNotifications(EFFECTIVE_POWER_MODE_V1, nullptr, &rec_, &mh),
              E_INVALIDARG);
    // None of the refused calls may have left a registration behind.
    EXPECT_EQ(plat::power::RegistrationCount(g), 0u);
}

}  // namespace
