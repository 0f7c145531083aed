// The simulated power state behind powersetting.h and winuser.h, and its test controls.
//
// Each setting has a current value (console display on, monitor on, power saving off, energy saver
// off, effective power mode balanced at start). Registrations are told the current value on
// registration and every value set afterwards, on the platform thread. Every function may be called
// from any thread.
#pragma once
#include <powersetting.h>
#include <winuser.h>

namespace plat::power {

// Sets a setting's current value and tells every registration for it (DataLength 4). Display
// values: 0 off, 1 on, 2 dimmed; energy saver: an ENERGY_SAVER_STATUS. Any GUID may be used.
void SetPowerSetting(const GUID& setting, DWORD value);
inline void SetConsoleDisplayState(DWORD state) { SetPowerSetting(GUID_CONSOLE_DISPLAY_STATE, state); }
inline void SetEnergySaverStatus(ENERGY_SAVER_STATUS status) {
    SetPowerSetting(GUID_ENERGY_SAVER_STATUS, DWORD(status));
}
// Sends raw data for a setting to its registrations without changing the current value (size may be
// 0, for malformed notifications).
void FirePowerSettingData(const GUID& setting, const void* data, DWORD size);
// Sets the effective power mode and tells every registration (any value, also unknown ones).
void SetEffectivePowerMode(EFFECTIVE_POWER_MODE mode);

// Makes every following registration for the setting fail with the Win32 error (ERROR_SUCCESS:
// succeed again). For RegisterPowerSettingNotification the error becomes the last error.
void SetRegistrationFailure(const GUID& setting, DWORD error);
// Makes every following effective-power-mode registration fail with hr (S_OK: succeed again).
void SetEffectivePowerModeRegistrationFailure(HRESULT hr);

// Registrations not yet ended.
size_t RegistrationCount(const GUID& setting);
size_t EffectivePowerModeRegistrationCount();

// Returns when every callback queued before the call has returned (at once on the platform thread).
void WaitForNotifications();

// Current values back to their start, failures cleared. Registrations stay.
void Reset();

class ScopedPowerState {
public:
    ScopedPowerState() { Reset(); }
    ~ScopedPowerState() { Reset(); }
    ScopedPowerState(const ScopedPowerState&) = delete;
    ScopedPowerState& operator=(const ScopedPowerState&) = delete;
};

}  // namespace plat::power
