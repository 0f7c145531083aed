// Power settings and the callback form of power notifications.
//
// The power state is simulated (plat/power.h sets it and fires changes). A registration is told the
// setting's current value at once, as the platform does, and then every change; each callback runs
// on a platform thread, never on the thread that registered or fired, one at a time in firing order.
#pragma once
#include "guiddef.h"
#include "windef.h"
#include "winerror.h"

#ifndef DEVICE_NOTIFY_CALLBACK
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000u
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001u
#define DEVICE_NOTIFY_CALLBACK 0x00000002u
#endif

typedef HPOWERNOTIFY* PHPOWERNOTIFY;

// Power settings. Each value is a DWORD (DataLength 4 in the POWERBROADCAST_SETTING).
// Console display: 0 off, 1 on, 2 dimmed.
DEFINE_GUID(GUID_CONSOLE_DISPLAY_STATE, 0x6FE69556, 0x704A, 0x47A0, 0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47);
// Monitor power: 0 off, 1 on.
DEFINE_GUID(GUID_MONITOR_POWER_ON, 0x02731015, 0x4510, 0x4526, 0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA);
// Battery saver: 0 off, 1 on.
DEFINE_GUID(GUID_POWER_SAVING_STATUS, 0xE00958C0, 0xC213, 0x4ACE, 0xAC, 0x77, 0xFE, 0xCC, 0xED, 0x2E, 0xEE, 0xA5);
// Energy saver: an ENERGY_SAVER_STATUS.
DEFINE_GUID(GUID_ENERGY_SAVER_STATUS, 0x550E8400, 0xE29B, 0x41D4, 0xA7, 0x16, 0x44, 0x66, 0x55, 0x44, 0x00, 0x00);

typedef enum _ENERGY_SAVER_STATUS : int {
    ENERGY_SAVER_OFF = 0,
    ENERGY_SAVER_STANDARD = 1,
    ENERGY_SAVER_HIGH_SAVINGS = 2,
} ENERGY_SAVER_STATUS, *PENERGY_SAVER_STATUS;

// type is PBT_POWERSETTINGCHANGE (winuser.h) and setting a POWERBROADCAST_SETTING*, valid during the
// call only. The result is ignored.
typedef ULONG CALLBACK DEVICE_NOTIFY_CALLBACK_ROUTINE(PVOID context, ULONG type, PVOID setting);
typedef DEVICE_NOTIFY_CALLBACK_ROUTINE* PDEVICE_NOTIFY_CALLBACK_ROUTINE;

// The registration copies it; it need not outlive the call.
typedef struct _DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS {
    PDEVICE_NOTIFY_CALLBACK_ROUTINE Callback;
    PVOID Context;
} DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS, *PDEVICE_NOTIFY_SUBSCRIBE_PARAMETERS;
