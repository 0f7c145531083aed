// Power-setting and effective-power-mode notifications over a simulated power state.
#include <powersetting.h>
#include <winuser.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "errhandlingapi.h"
#include "notify_internal.h"
#include "plat/power.h"

namespace {

// Start values of the settings (DWORD data), as a machine with its display on and no saver running.
struct SettingStart {
    const GUID* setting;
    DWORD value;
};
constexpr SettingStart kSettingStarts[] = {
    {&GUID_CONSOLE_DISPLAY_STATE, 1},         // on
    {&GUID_MONITOR_POWER_ON, 1},              // on
    {&GUID_POWER_SAVING_STATUS, 0},           // off
    {&GUID_ENERGY_SAVER_STATUS, ENERGY_SAVER_OFF},
};
constexpr EFFECTIVE_POWER_MODE kStartMode = EffectivePowerModeBalanced;

struct SettingRegistration {
    GUID setting{};
    PDEVICE_NOTIFY_CALLBACK_ROUTINE callback = nullptr;
    PVOID context = nullptr;
    uint64_t channel = 0;
};

struct ModeRegistration {
    EFFECTIVE_POWER_MODE_CALLBACK* callback = nullptr;
    VOID* context = nullptr;
    uint64_t channel = 0;
};

struct State {
    std::mutex mutex;
    std::map<GUID, DWORD> current;
    EFFECTIVE_POWER_MODE mode = kStartMode;
    std::map<GUID, DWORD> failures;
    HRESULT modeFailure = S_OK;
    std::map<uintptr_t, SettingRegistration> settings;
    std::map<uintptr_t, ModeRegistration> modes;
    uintptr_t lastHandle = 0;

    State() { ResetValues(); }
    void ResetValues() {
        current.clear();
        for (const auto& start : kSettingStarts) current[*start.setting] = start.value;
        mode = kStartMode;
        failures.clear();
        modeFailure = S_OK;
    }
};

State& S() {
    static State* s = new State();  // outlives every static destructor that may still call in
    return *s;
}

// Queues one POWERBROADCAST_SETTING for a registration. Called under the state lock, so that
// notifications keep the order of the changes.
void PostSetting(const SettingRegistration& reg, const GUID& setting, const void* data, DWORD size) {
    const size_t header = offsetof(POWERBROADCAST_SETTING, Data);
    const size_t total = std::max(header + size, sizeof(POWERBROADCAST_SETTING));
    auto buffer = std::make_shared<std::vector<uint64_t>>((total + 7) / 8, 0);
    auto* pbs = reinterpret_cast<POWERBROADCAST_SETTING*>(buffer->data());
    pbs->PowerSetting = setting;
    pbs->DataLength = size;
    if (size) std::memcpy(reinterpret_cast<BYTE*>(pbs) + header, data, size);
    plat::notify::Post(reg.channel, [cb = reg.callback, ctx = reg.context, buffer] {
        cb(ctx, PBT_POWERSETTINGCHANGE, buffer->data());
    });
}

void PostMode(const ModeRegistration& reg, EFFECTIVE_POWER_MODE mode) {
    plat::notify::Post(reg.channel, [cb = reg.callback, ctx = reg.context, mode] { cb(mode, ctx); });
}

void Broadcast(State& s, const GUID& setting, const void* data, DWORD size) {
    for (const auto& [handle, reg] : s.settings)
        if (reg.setting == setting) PostSetting(reg, setting, data, size);
}

DWORD RegisterSetting(LPCGUID settingGuid, DWORD flags, HANDLE recipient, PHPOWERNOTIFY registrationHandle) {
    if (registrationHandle) *registrationHandle = nullptr;
    if (!settingGuid || !registrationHandle) return ERROR_INVALID_PARAMETER;
    if (flags == DEVICE_NOTIFY_SERVICE_HANDLE) return ERROR_NOT_SUPPORTED;
    if (flags != DEVICE_NOTIFY_CALLBACK) return ERROR_INVALID_PARAMETER;
    const auto* params = static_cast<const DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS*>(recipient);
    if (!params || !params->Callback) return ERROR_INVALID_PARAMETER;

    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto f = s.failures.find(*settingGuid); f != s.failures.end() && f->second != ERROR_SUCCESS) return f->second;
    SettingRegistration reg{*settingGuid, params->Callback, params->Context, plat::notify::OpenChannel()};
    const uintptr_t handle = ++s.lastHandle;
    s.settings.emplace(handle, reg);
    if (auto cur = s.current.find(*settingGuid); cur != s.current.end())
        PostSetting(reg, *settingGuid, &cur->second, sizeof(DWORD));
    *registrationHandle = reinterpret_cast<HPOWERNOTIFY>(handle);
    return ERROR_SUCCESS;
}

// Ends a registration of either table. False when the handle is in neither.
template <class Map>
bool Unregister(Map State::*table, void* handle) {
    uint64_t channel;
    {
        State& s = S();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto& map = s.*table;
        auto it = map.find(reinterpret_cast<uintptr_t>(handle));
        if (it == map.end()) return false;
        channel = it->second.channel;
        map.erase(it);
    }
    plat::notify::Close(channel);  // outside the lock: a running callback may call in
    return true;
}

}  // namespace

DWORD PowerSettingRegisterNotification(LPCGUID settingGuid, DWORD flags, HANDLE recipient,
                                       PHPOWERNOTIFY registrationHandle) {
    return RegisterSetting(settingGuid, flags, recipient, registrationHandle);
}

DWORD PowerSettingUnregisterNotification(HPOWERNOTIFY registrationHandle) {
    return Unregister(&State::settings, registrationHandle) ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_HANDLE);
}

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID powerSettingGuid, DWORD flags) {
    HPOWERNOTIFY handle = nullptr;
    const DWORD err = RegisterSetting(powerSettingGuid, flags, recipient, &handle);
    if (err != ERROR_SUCCESS) {
        SetLastError(err);
        return nullptr;
    }
    return handle;
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    if (Unregister(&State::settings, handle)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

HRESULT PowerRegisterForEffectivePowerModeNotifications(ULONG version, EFFECTIVE_POWER_MODE_CALLBACK* callback,
                                                        VOID* context, VOID** registrationHandle) {
    if (registrationHandle) *registrationHandle = nullptr;
    if (!registrationHandle || !callback) return E_INVALIDARG;
    if (version != EFFECTIVE_POWER_MODE_V1 && version != EFFECTIVE_POWER_MODE_V2) return E_INVALIDARG;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (FAILED(s.modeFailure)) return s.modeFailure;
    ModeRegistration reg{callback, context, plat::notify::OpenChannel()};
    const uintptr_t handle = ++s.lastHandle;
    s.modes.emplace(handle, reg);
    PostMode(reg, s.mode);
    *registrationHandle = reinterpret_cast<VOID*>(handle);
    return S_OK;
}

HRESULT PowerUnregisterFromEffectivePowerModeNotifications(VOID* registrationHandle) {
    return Unregister(&State::modes, registrationHandle) ? S_OK : E_INVALIDARG;
}

namespace plat::power {

void SetPowerSetting(const GUID& setting, DWORD value) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current[setting] = value;
    Broadcast(s, setting, &value, sizeof(value));
}

void FirePowerSettingData(const GUID& setting, const void* data, DWORD size) {
    if (!data) size = 0;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Broadcast(s, setting, data, size);
}

void SetEffectivePowerMode(EFFECTIVE_POWER_MODE mode) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mode = mode;
    for (const auto& [handle, reg] : s.modes) PostMode(reg, mode);
}

void SetRegistrationFailure(const GUID& setting, DWORD error) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (error == ERROR_SUCCESS)
        s.failures.erase(setting);
    else
        s.failures[setting] = error;
}

void SetEffectivePowerModeRegistrationFailure(HRESULT hr) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.modeFailure = hr;
}

size_t RegistrationCount(const GUID& setting) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    size_t n = 0;
    for (const auto& [handle, reg] : s.settings) n += reg.setting == setting;
    return n;
}

size_t EffectivePowerModeRegistrationCount() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.modes.size();
}

void WaitForNotifications() { plat::notify::WaitIdle(); }

void Reset() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ResetValues();
}

}  // namespace plat::power
