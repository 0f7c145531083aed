// The user-interface services that exist here: power-setting notifications only.
#pragma once
#include "guiddef.h"
#include "windef.h"
#include "winerror.h"

// Recipient kinds of the power-setting registrations. Only callbacks exist here: a window or
// service recipient is refused.
#ifndef DEVICE_NOTIFY_CALLBACK
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001u
#define DEVICE_NOTIFY_CALLBACK 0x00000002u
#endif

// Power broadcast events; a callback receives PBT_POWERSETTINGCHANGE with a POWERBROADCAST_SETTING.
#define PBT_APMSUSPEND 0x0004u
#define PBT_APMRESUMESUSPEND 0x0007u
#define PBT_APMPOWERSTATUSCHANGE 0x000Au
#define PBT_APMRESUMEAUTOMATIC 0x0012u
#define PBT_POWERSETTINGCHANGE 0x8013u

// One power-setting value: DataLength bytes of Data follow the header.
typedef struct {
    GUID PowerSetting;
    DWORD DataLength;
    UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;
static_assert(offsetof(POWERBROADCAST_SETTING, DataLength) == 16 && offsetof(POWERBROADCAST_SETTING, Data) == 20);

// With DEVICE_NOTIFY_CALLBACK, recipient is a DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS* (powerbase.h), as
// for PowerSettingRegisterNotification. Null on failure (GetLastError gives the reason).
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID powerSettingGuid, DWORD flags);
// FALSE with ERROR_INVALID_HANDLE for a handle that is not registered.
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
