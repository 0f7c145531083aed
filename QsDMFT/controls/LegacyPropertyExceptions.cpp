// Special cases of particular legacy controls, at the fixed points of the GET and SET road:
// power line of the customer form, hue and saturation, colour enable, privacy, rotation, the zoom
// kept across a resolution change, and the output-format gate of pan, tilt, roll and zoom.
//
// The road guarantees a whole 40-byte value structure for the camera-control and video-proc-amp
// sets only; the rotation of the maker's custom set checks its own lengths here.
#include <ksmedia.h>
#include <mfapi.h>
#include <strmif.h>

#include <cstring>

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/ControlSets.h"
#include "controls/KsPayload.h"
#include "controls/LegacyProperty.h"
#include "controls/PersistedValues.h"
#include "vendor/CustomerTables.h"

using namespace kspayload;

namespace {

constexpr size_t kValueOffset = offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value);
constexpr size_t kFlagsOffset = offsetof(KSPROPERTY_VIDEOPROCAMP_S, Flags);
constexpr size_t kCapabilitiesOffset = offsetof(KSPROPERTY_VIDEOPROCAMP_S, Capabilities);
constexpr ULONG kManual = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;

// Customer option bits of the option word.
constexpr ULONGLONG kOptionAutoFlicker = 0x100;  // SUB_AutoFlicker: the customer power-line form
constexpr ULONGLONG kOptionVga = 0x8;            // SUB_VGA: power line 50 Hz and 60 Hz only
constexpr BYTE kClassPelkarJapan = 3;            // PELKAR_JAPAN_CLASS

// The rotation reply of the maker's custom set: value, then the four u32 fields 1, 4, 1, 1 (the
// values the rotation SET accepts are 1 to 4).
constexpr ULONG kRotationGetBytes = 44;
constexpr ULONG kRotationSetBytes = 28;

bool Is(const CLegacyProperty::Request& r, const GUID& set, ULONG id) {
    return r.property && r.property->Set == set && r.property->Id == id;
}

bool IsCustomerPowerLine(const CLegacyProperty::Request& r) {
    return r.transform && Is(r, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY) &&
           (r.transform->m_SubscriberSubclass & kOptionAutoFlicker);
}
bool IsHueOrSaturation(const CLegacyProperty::Request& r) {
    return Is(r, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE) ||
           Is(r, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION);
}
bool IsColorEnable(const CLegacyProperty::Request& r) {
    return Is(r, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE);
}
bool IsRotation(const CLegacyProperty::Request& r) {
    return Is(r, QUORVEX_CUSTOM_PROP, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION);
}
bool IsPrivacyTypeOwnRoad(UINT32 type) { return type >= 3 && type <= 6; }

// A buffer check of the custom set: null data E_INVALIDARG, short data 0x800700EA with the size.
bool CheckCustomLength(const CLegacyProperty::Request& r, ULONG needed, HRESULT* result) {
    if (!r.data) {
        *result = E_INVALIDARG;
        return false;
    }
    if (r.dataLength < needed) {
        SetBytesReturned(r.bytesReturned, needed);
        *result = kHrMoreData;
        return false;
    }
    return true;
}

}  // namespace

bool CLegacyProperty::GetSpecialCaseAnswer(const Request& request, HRESULT* result) {
    CQsDMFT* t = request.transform;
    if (IsCustomerPowerLine(request)) {
        FunctionTraceScope trace("CLegacyProperty::GetPelkarPowerLine");
        ULONGLONG device = 0;  // neither the settings key nor the interface gives one: 0
        if (!ReadRegistryQWord(m_hSettingsKey, PersistedValueName(m_set, m_id), &device) && t->m_spVideoProcAmp) {
            LONG value = 0, flags = 0;
            if (SUCCEEDED(t->m_spVideoProcAmp->Get(LONG(m_id), &value, &flags))) device = ULONGLONG(LONGLONG(value));
        }
        LONG application = 0;
        if (device == 1 || device == 2) {
            application = LONG(device);
        } else if (device == 0) {
            application = t->m_bPowerLineDirect ? 0 : 3;
        }
        if (t->m_bPowerLineOff == 1) application = 0;
        Write<LONG>(request.data, kValueOffset, application);
        LogInfo("<DMFT> GetPelkarPowerLine get value from fw value:  %d to ap value: %d ", int(device),
                int(application));
        *result = S_OK;
        return true;
    }
    if (IsHueOrSaturation(request)) {
        ULONGLONG stored = 0;
        if (!ReadRegistryQWord(m_hSettingsKey, PersistedValueName(m_set, m_id), &stored)) {
            *result = NotHandledResult;  // nothing kept here: the driver answers
            return true;
        }
        Write<LONG>(request.data, kValueOffset, UnpackLowValue(stored));
        *result = S_OK;
        return true;
    }
    if (IsColorEnable(request)) {
        LONG value = LONG(ULONG(ULONGLONG(GetCurrentValue())));
        ULONGLONG stored = 0;
        if (ReadRegistryQWord(m_hSettingsKey, kColorEnableValueName, &stored)) value = UnpackLowValue(stored);
        Write<LONG>(request.data, kValueOffset, value);
        Write<ULONG>(request.data, kFlagsOffset, kManual);
        Write<ULONG>(request.data, kCapabilitiesOffset, kManual);
        *result = S_OK;
        return true;
    }
    if (IsRotation(request) && !CheckCustomLength(request, kRotationGetBytes, result)) return true;
    return false;
}

void CLegacyProperty::GetSpecialCaseAfterValue(const Request& request) {
    CQsDMFT* t = request.transform;
    if (!t) return;
    if (Is(request, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY)) {
        LogInfo("<DMFT> Get KSPROPERTY_CAMERACONTROL_PRIVACY\n");
        if (t->m_bPreivew.load(std::memory_order_relaxed)) return;
        if (t->m_bKDVShutter == 1 || IsPrivacyTypeOwnRoad(t->m_dwPrivacyType)) {
            LogInfo("<DMFT> Get KSPROPERTY_CAMERACONTROL_PRIVACY just bypass\n");
            return;
        }
        ULONGLONG stored = 0;
        if (ReadRegistryQWord(m_hSettingsKey, PersistedValueName(m_set, m_id), &stored)) {
            Write<LONG>(request.data, kValueOffset, UnpackLowValue(stored));
            LogInfo("<DMFT> Get KSPROPERTY_CAMERACONTROL_PRIVACY CurValue=%d\n", int(UnpackLowValue(stored)));
        }
        return;
    }
    if (IsRotation(request)) {
        // GetSpecialCaseAnswer has checked the 44 bytes.
        const ULONG fields[] = {t->m_dwRotateValue + 1, 1, 4, 1, 1};
        std::memcpy(static_cast<BYTE*>(request.data) + kValueOffset, fields, sizeof(fields));
        LogInfo("<DMFT> Get KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION CurValue=%d\n", int(fields[0]));
    }
}

// Pan, tilt, roll and zoom of a customer-class-1 device are not served while the output is MJPEG
// (its frames are neither zoomed nor turned): the GET ends with E_NOTIMPL, not sent to the driver.
bool CLegacyProperty::GetFormatGate(const Request& request, HRESULT* result) {
    const CQsDMFT* transform = request.transform;
    if (!transform) return false;
    const UINT32 format = transform->m_dwOutFormatCode.load(std::memory_order_relaxed);
    DMFT_LOG_FUNC("dstFormat %d\n", int(format));
    if (format != FORMAT_CODE_MJPG || transform->m_MainSubscriber != JX_TENVIRA_CLASS) return false;
    *result = E_NOTIMPL;
    return true;
}

void CLegacyProperty::SetZoomSpecialCase(const Request& request, LONGLONG oldValue, LONGLONG* value) {
    CQsDMFT* t = request.transform;
    if (!t) return;
    t->m_bZoomSetByApp = 1;
    LogInfo("Is user zoom set\n");
    if (oldValue > m_defValue) {
        t->m_lastZoomValue = oldValue;
        LogInfo("Record last zoom:%d\n", int(oldValue));
    }
    const UINT32 state = t->m_dmftState.load();
    LogInfo("DMFTState:%d\n", int(state));
    if (oldValue > m_defValue && *value == m_defValue && state == DmftState_ChangingResolution) {
        LogInfo("changed resolution, restore zoom\n");
        *value = oldValue;
        Write<LONG>(request.data, kValueOffset, LONG(oldValue));
    }
}

bool CLegacyProperty::SetSpecialCase(const Request& request, LONGLONG* value, HRESULT* result) {
    CQsDMFT* t = request.transform;
    if (Is(request, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY) && t) {
        // The set function left the device value in the data.
        const LONG mapped = Read<LONG>(request.data, kValueOffset);
        const WCHAR* name = PersistedValueName(m_set, m_id);
        if (!(t->m_SubscriberSubclass & kOptionAutoFlicker)) {
            // The pass-through's device value, kept once the driver accepted the rewritten request.
            if (m_pfnSet == &CLegacyProperty::SetPowerLinePassThrough)
                PersistAfterForward(m_hSettingsKey, name, PackDeviceValue(ULONG(mapped)));
            return false;
        }
        FunctionTraceScope trace("CLegacyProperty::SetPelkarPowerLine");
        if (mapped == 0 && (t->m_MainSubscriber == 0 || t->m_MainSubscriber == kClassPelkarJapan)) {
            if (!t->m_bSwAutoDeflickerStarted) {
                LogInfo("<DMFT> Turn on software auto-deflicker.\n");
                t->m_bSwAutoDeflickerStarted = 1;
            }
            WriterRegistryQWord(m_hSettingsKey, name, PackDeviceValue(0));
            *result = S_OK;
            return true;
        }
        t->m_bSwAutoDeflickerStarted = 0;
        ULONG device = 0;
        if (mapped == 1 || mapped == 2) {
            device = ULONG(mapped);
        } else if (mapped == 3) {
            device = t->m_bPowerLineDirect ? 3 : 0;
        }
        t->m_bPowerLineOff = mapped == 0 ? 1 : 0;
        if (t->m_spVideoProcAmp) (void)t->m_spVideoProcAmp->Set(LONG(m_id), LONG(device), 0);
        WriterRegistryQWord(m_hSettingsKey, name, PackDeviceValue(device));
        LogInfo("<DMFT> SetPelkarPowerLine set value from ap value: %d  to fw value:  %d ", int(mapped), int(device));
        *result = S_OK;
        return true;
    }
    if (IsHueOrSaturation(request)) {
        // Kept as value | flags << 32 once the driver accepted the SET, which it is sent on to.
        const ULONG flags = Read<ULONG>(request.data, kFlagsOffset);
        PersistAfterForward(m_hSettingsKey, PersistedValueName(m_set, m_id), PackControlValue(LONG(*value), flags));
        *result = NotHandledResult;
        return true;
    }
    if (IsColorEnable(request) && t) {
        LogInfo("<DMFT>color enable value is %d", int(*value));
        WriterRegistryQWord(m_hSettingsKey, kColorEnableValueName, PackSignExtendedValue(LONG(*value)));
        (void)t->SetGrayMode(UINT32(LONG(*value)));
        Write<ULONG>(request.data, kFlagsOffset, kManual);
        Write<ULONG>(request.data, kCapabilitiesOffset, kManual);
        return false;
    }
    if (IsRotation(request)) {
        if (!CheckCustomLength(request, kRotationSetBytes, result)) return true;
        const LONG rotation = Read<LONG>(request.data, kValueOffset);
        if (rotation < 1 || rotation > 4) {
            *result = E_INVALIDARG;
            return true;
        }
        if (!t) return false;  // no transform to turn: the road takes no value
        (void)t->SetRotateValue(UINT32(rotation - 1));
        LogInfo("<DMFT> Set KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION: CurValue=%d\n", int(rotation));
        *value = LONGLONG(t->m_dwRotateValue);
        return false;
    }
    return false;
}

void CLegacyProperty::SetPrivacySpecialCase(const Request& request, LONGLONG oldValue, ULONG flags) {
    CQsDMFT* t = request.transform;
    if (!t) return;
    if (t->m_bKDVMode == 0 && t->m_dwLastShutterOnMode.load(std::memory_order_relaxed) == 1) {
        SetCurrentValue(oldValue);
        LogInfo("<DMFT property set privacy value use old value %d. \n", int(oldValue));
    }
    if (t->CheckPrivacyEnableControl()) {
        const LONG current = LONG(ULONG(ULONGLONG(GetCurrentValue())));
        LogInfo("<DMFT property set privacy enable ctrl to value  %d. \n", int(current));
        t->SetPrivacyEnableCtrl(current);
        if (t->m_hPropertyKey2)
            WriterRegistryQWord(t->m_hPropertyKey2, PersistedValueName(m_set, m_id), PackControlValue(current, flags));
    }
}
