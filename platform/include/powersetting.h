// Registration for power-setting changes and for the effective power mode.
#pragma once
#include "powerbase.h"

// Registers for one power setting. flags must be DEVICE_NOTIFY_CALLBACK with recipient a
// DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS* holding a callback (else ERROR_INVALID_PARAMETER, and
// ERROR_NOT_SUPPORTED for a service recipient). The callback is told the current value soon after,
// then every change. Returns ERROR_SUCCESS, or the failure the simulation set for that setting;
// *registrationHandle is null on failure.
DWORD PowerSettingRegisterNotification(LPCGUID settingGuid, DWORD flags, HANDLE recipient,
                                       PHPOWERNOTIFY registrationHandle);
// Ends a registration: no callback for it starts afterwards, and one that was running has returned
// (unless this is called from that callback). ERROR_INVALID_HANDLE for a handle that is not registered.
DWORD PowerSettingUnregisterNotification(HPOWERNOTIFY registrationHandle);

// A fixed 32-bit type: a mode beyond the names below is still a valid value.
typedef enum EFFECTIVE_POWER_MODE : int {
    EffectivePowerModeBatterySaver = 0,
    EffectivePowerModeBetterBattery = 1,
    EffectivePowerModeBalanced = 2,
    EffectivePowerModeHighPerformance = 3,
    EffectivePowerModeMaxPerformance = 4,
    EffectivePowerModeGameMode = 5,
    EffectivePowerModeMixedReality = 6,
} EFFECTIVE_POWER_MODE;

#define EFFECTIVE_POWER_MODE_V1 0x00000001u
#define EFFECTIVE_POWER_MODE_V2 0x00000002u

typedef VOID WINAPI EFFECTIVE_POWER_MODE_CALLBACK(EFFECTIVE_POWER_MODE mode, VOID* context);

// Registers for the effective power mode (version EFFECTIVE_POWER_MODE_V1 or _V2). The callback is
// told the current mode soon after, then every change. E_INVALIDARG for another version or a null
// callback or handle pointer; or the failure the simulation set. *registrationHandle is null on failure.
HRESULT PowerRegisterForEffectivePowerModeNotifications(ULONG version, EFFECTIVE_POWER_MODE_CALLBACK* callback,
                                                        VOID* context, VOID** registrationHandle);
// Ends a registration, as PowerSettingUnregisterNotification; E_INVALIDARG for a handle that is not
// registered.
HRESULT PowerUnregisterFromEffectivePowerModeNotifications(VOID* registrationHandle);
