// Power and device-instance notifications: which ones the transform registers on which Windows
// build, what their callbacks do, and the stop of the output pins' monitoring workers.
//
// The callbacks run on system threads, concurrently with every pipeline call, and take no lock:
// each writes one atomic field. Unregistration waits for a callback in flight, so the destructor's
// unregistration is what keeps the transform alive for them; the callbacks take no reference of
// their own (a reference taken while the last Release is destroying the transform would destroy it
// a second time).
#include "QsDMFT.h"

#include <powrprof.h>
#include <winuser.h>

#include <cwchar>

#include "common/TraceLog.h"
#include "outpin/OutPin.h"

namespace {

// Builds whose notifications differ (Windows 10.0 build numbers).
constexpr DWORD kFirstEffectivePowerModeBuild = 17763;  // effective power mode from here ...
constexpr DWORD kLastEffectivePowerModeBuild = 26051;   // ... up to here
constexpr DWORD kFirstEnergySaverBuild = 26052;         // energy saver from here on

constexpr wchar_t kPowrprofModule[] = L"Powrprof.dll";
constexpr char kRegisterEffectivePowerMode[] = "PowerRegisterForEffectivePowerModeNotifications";
constexpr char kUnregisterEffectivePowerMode[] = "PowerUnregisterFromEffectivePowerModeNotifications";

typedef HRESULT(WINAPI* PFN_REGISTER_EFFECTIVE_POWER_MODE)(ULONG version, EFFECTIVE_POWER_MODE_CALLBACK* callback,
                                                           VOID* context, VOID** registrationHandle);
typedef HRESULT(WINAPI* PFN_UNREGISTER_EFFECTIVE_POWER_MODE)(VOID* registrationHandle);

bool UsesEffectivePowerMode(DWORD build) {
    return build >= kFirstEffectivePowerModeBuild && build <= kLastEffectivePowerModeBuild;
}
bool UsesEnergySaver(DWORD build) { return build >= kFirstEnergySaverBuild; }

// Effective power modes by their platform names (EFFECTIVE_POWER_MODE values 0 to 6).
struct PowerModeName {
    EFFECTIVE_POWER_MODE mode;
    const char* name;
};
constexpr PowerModeName kPowerModeNames[] = {
    {EffectivePowerModeBatterySaver, "EffectivePowerModeBatterySaver"},
    {EffectivePowerModeBetterBattery, "EffectivePowerModeBetterBattery"},
    {EffectivePowerModeBalanced, "EffectivePowerModeBalanced"},
    {EffectivePowerModeHighPerformance, "EffectivePowerModeHighPerformance"},
    {EffectivePowerModeMaxPerformance, "EffectivePowerModeMaxPerformance"},
    {EffectivePowerModeGameMode, "EffectivePowerModeGameMode"},
    {EffectivePowerModeMixedReality, "EffectivePowerModeMixedReality"},
};

const char* PowerModeToName(EFFECTIVE_POWER_MODE mode) {
    for (const PowerModeName& entry : kPowerModeNames)
        if (entry.mode == mode) return entry.name;
    return nullptr;
}

// Energy-saver status lines (ENERGY_SAVER_STATUS values).
struct EnergySaverText {
    DWORD status;
    const char* text;
};
constexpr EnergySaverText kEnergySaverTexts[] = {
    {ENERGY_SAVER_OFF, "Energy saver is off.\n"},
    {ENERGY_SAVER_STANDARD, "Energy saver is in standard mode.\n"},
    {ENERGY_SAVER_HIGH_SAVINGS, "Energy saver is in high savings mode.\n"},
};

const char* EnergySaverStatusText(DWORD status) {
    for (const EnergySaverText& entry : kEnergySaverTexts)
        if (entry.status == status) return entry.text;
    return "Unknown energy saver status\n";
}

// The instance id carried by a device-instance event, or null when the data does not hold a
// terminated id within its size.
const wchar_t* EventInstanceId(const CM_NOTIFY_EVENT_DATA* data, DWORD size) {
    constexpr size_t kIdOffset = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInstance.InstanceId);
    if (!data || size < kIdOffset + sizeof(WCHAR) || data->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE)
        return nullptr;
    const wchar_t* id = data->u.DeviceInstance.InstanceId;
    const size_t capacity = (size - kIdOffset) / sizeof(WCHAR);
    return wcsnlen(id, capacity) < capacity ? id : nullptr;
}

}  // namespace

void CQsDMFT::RegisterPowerNotifications() {
    if (UsesEffectivePowerMode(m_dwOSBuild)) {
        m_hPowrprof = LoadLibraryW(kPowrprofModule);
        if (m_hPowrprof) {
            auto pfnRegister = reinterpret_cast<PFN_REGISTER_EFFECTIVE_POWER_MODE>(
                reinterpret_cast<void*>(GetProcAddress(m_hPowrprof, kRegisterEffectivePowerMode)));
            if (pfnRegister) {
                const HRESULT hr = pfnRegister(EFFECTIVE_POWER_MODE_V2, OnEffectivePowerModeChanged, this,
                                               &m_hEffectivePowerModeNotify);
                if (SUCCEEDED(hr))
                    LogInfo("Register power callback function OK\n");
                else
                    DMFT_LOG_FAILED(hr);
            }
        }
    }

    m_bDisplayTurnedOn.store(0, std::memory_order_relaxed);
    m_displayStateSubscription = {OnConsoleDisplayState, this};
    (void)PowerSettingRegisterNotification(&GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_CALLBACK,
                                           &m_displayStateSubscription, &m_hDisplayStateNotify);

    if (UsesEnergySaver(m_dwOSBuild)) {
        m_energySaverSubscription = {OnEnergySaverStatus, this};
        (void)PowerSettingRegisterNotification(&GUID_ENERGY_SAVER_STATUS, DEVICE_NOTIFY_CALLBACK,
                                               &m_energySaverSubscription, &m_hEnergySaverNotify);
    }

    m_hDeviceNotify = nullptr;
    m_bDeviceRemoved.exchange(0);  // a sequentially consistent exchange: store and full barrier
}

void CQsDMFT::UnregisterPowerNotifications() {
    if (m_hPowrprof && m_hEffectivePowerModeNotify) {
        auto pfnUnregister = reinterpret_cast<PFN_UNREGISTER_EFFECTIVE_POWER_MODE>(
            reinterpret_cast<void*>(GetProcAddress(m_hPowrprof, kUnregisterEffectivePowerMode)));
        if (pfnUnregister && SUCCEEDED(pfnUnregister(m_hEffectivePowerModeNotify)))
            LogInfo("UnRegister power callback function OK\n");
    }
    m_hEffectivePowerModeNotify = nullptr;
    if (m_hPowrprof) FreeLibrary(m_hPowrprof);
    m_hPowrprof = nullptr;

    if (m_hDisplayStateNotify) PowerSettingUnregisterNotification(m_hDisplayStateNotify);
    m_hDisplayStateNotify = nullptr;
    if (m_hEnergySaverNotify) PowerSettingUnregisterNotification(m_hEnergySaverNotify);
    m_hEnergySaverNotify = nullptr;
}

VOID WINAPI OnEffectivePowerModeChanged(EFFECTIVE_POWER_MODE mode, VOID* context) {
    UNREFERENCED_PARAMETER(context);
    if (const char* name = PowerModeToName(mode))
        LogInfo("<DMFT> Effective power mode: %s\n", name);
    else
        LogInfo("<DMFT> Effective power mode: 0x%X\n", unsigned(mode));
}

ULONG CALLBACK OnConsoleDisplayState(PVOID context, ULONG type, PVOID setting) {
    UNREFERENCED_PARAMETER(type);
    if (!setting) {
        LogInfo("pSetting Null. GetLastError:%u", GetLastError());
        return 0;
    }
    const auto* pSetting = static_cast<const POWERBROADCAST_SETTING*>(setting);
    // Display states: 0 off, 1 on, 2 dimmed; only "on" is recorded, for the privacy monitoring.
    if (pSetting->DataLength >= 1 && pSetting->Data[0] == 1 && context) {
        static_cast<CQsDMFT*>(context)->m_bDisplayTurnedOn.store(1, std::memory_order_relaxed);
        LogInfo("OnNotifyPowerSetting. Display on");
    }
    LogInfo("OnNotifyPowerSetting. GetLastError:%u", GetLastError());
    return 0;
}

ULONG CALLBACK OnEnergySaverStatus(PVOID context, ULONG type, PVOID setting) {
    UNREFERENCED_PARAMETER(context);
    UNREFERENCED_PARAMETER(type);
    if (!setting) {
        LogInfo("pSetting Null. GetLastError:%u", GetLastError());
        return 0;
    }
    const auto* pSetting = static_cast<const POWERBROADCAST_SETTING*>(setting);
    if (pSetting->PowerSetting != GUID_ENERGY_SAVER_STATUS) return 0;
    LogInfo("OnNotifyPowerSetting: GUID_ENERGY_SAVER_STATUS\n");
    DWORD status = 0xFFFFFFFFu;  // a short value is no known status
    if (pSetting->DataLength >= sizeof(DWORD)) memcpy(&status, pSetting->Data, sizeof(status));
    LogInfo("%s", EnergySaverStatusText(status));
    return 0;
}

BOOL RegisterDeviceNotification(CQsDMFT* pTransform) {
    if (!pTransform) return FALSE;
    UnregisterDeviceNotification(pTransform);

    CM_NOTIFY_FILTER filter = {};
    filter.cbSize = sizeof(filter);
    filter.Flags = 0;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;

    // The member is a fixed buffer; an id without a terminator inside it is no id.
    wchar_t* instanceId = pTransform->m_wszDeviceInstanceId;
    const size_t idLength = wcsnlen(instanceId, ARRAYSIZE(pTransform->m_wszDeviceInstanceId));

    DEVINST devInst = 0;
    const CONFIGRET located =
        idLength < ARRAYSIZE(pTransform->m_wszDeviceInstanceId) ? CM_Locate_DevNodeW(&devInst, instanceId, 0)
                                                                : CR_INVALID_DEVICE_ID;
    if (located != CR_SUCCESS) {
        LogError("device instance not exist: %.*ls, cr=%u\n", int(idLength), instanceId, located);
        return FALSE;
    }
    if (idLength >= ARRAYSIZE(filter.u.DeviceInstance.InstanceId)) {
        LogError("StringCchCopy Device InstanceId failed, hr=%#X\n", unsigned(E_NOT_SUFFICIENT_BUFFER));
        return FALSE;
    }
    wmemcpy(filter.u.DeviceInstance.InstanceId, instanceId, idLength);
    filter.u.DeviceInstance.InstanceId[idLength] = L'\0';

    const CONFIGRET cr =
        CM_Register_Notification(&filter, pTransform, DeviceNotificationCallback, &pTransform->m_hDeviceNotify);
    if (cr != CR_SUCCESS) {
        pTransform->m_hDeviceNotify = nullptr;
        LogError("CM_Register_Notification failed, error %u\n", cr);
        return FALSE;
    }
    LogInfo("CM_Register_Notification Succeed\n");
    return TRUE;
}

void UnregisterDeviceNotification(CQsDMFT* pTransform) {
    if (!pTransform || !pTransform->m_hDeviceNotify) return;
    CM_Unregister_Notification(pTransform->m_hDeviceNotify);
    pTransform->m_hDeviceNotify = nullptr;
    LogInfo("CM_Unregister_Notification\n");
}

DWORD CALLBACK DeviceNotificationCallback(HCMNOTIFICATION notify, PVOID context, CM_NOTIFY_ACTION action,
                                          PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize) {
    UNREFERENCED_PARAMETER(notify);
    FunctionTraceScope trace("DeviceNotificationCallback");
    LogInfo("Notify Action:%d", int(action));

    const wchar_t* instanceId = EventInstanceId(eventData, eventDataSize);
    switch (action) {
    case CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED:
        LogInfo("DeviceInstanceStarted: %ls\n", instanceId ? instanceId : L"");
        break;
    case CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED:
        LogInfo("DeviceInstanceRemoved: %ls\n", instanceId ? instanceId : L"");
        if (context) {
            // Every extension-unit command reads the flag before it reaches the device; the
            // sequentially consistent exchange is the store with its full barrier.
            static_cast<CQsDMFT*>(context)->m_bDeviceRemoved.exchange(1);
        }
        break;
    default:
        break;
    }
    return ERROR_SUCCESS;
}

void CQsDMFT::StopCoverModeThread() {
    FunctionTraceScope trace("CQsDMFT::StopCoverModeThread");
    // Each output pin stops its frame-stop watchdog, privacy monitoring, face-detection and
    // light-correction workers.
    for (COutPin* pin : m_OutputPins) {
        if (!pin) continue;
        pin->StopFrameStopDetectThread();
        pin->StopPrivacyThread();
        pin->StopFaceDetectThread();
        pin->StopLCThread();
    }
}
