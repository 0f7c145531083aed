// Get and set functions of particular legacy controls: the power-line pass-through, the maker's
// frame-rate and dark-frame controls, the customer capability, and the customer's stream pause.
#include <ksmedia.h>

#include <cstring>

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/KsPayload.h"
#include "controls/LegacyProperty.h"
#include "controls/PersistedValues.h"
#include "vendor/ExtUnitBase.h"

using namespace kspayload;

namespace {

constexpr size_t kValueOffset = offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value);
constexpr ULONGLONG kOptionVga = 0x8;  // SUB_VGA
constexpr BYTE kClassPelkarJapan = 3;
constexpr ULONG kFeatureControlBytes = 32;  // header, u32 value at 24, 4 reserved
constexpr ULONG kCapabilityBytes = 16;
constexpr ULONG kStreamPauseBytes = kValueOffset + sizeof(ULONG);

LONG ReadValue(const void* data) { return Read<LONG>(data, kValueOffset); }
void WriteValue(void* data, LONG v) { Write<LONG>(data, kValueOffset, v); }

// The buffer check of the maker's feature controls: a short buffer asks for `needed` bytes; a
// null buffer of a sufficient length is refused.
HRESULT CheckFeatureBuffer(const char* function, const void* data, ULONG dataLength, ULONG* bytesReturned,
                           ULONG needed) {
    LogFunctionInfo(function, __LINE__, "enter\n");
    if (dataLength < needed) {
        SetBytesReturned(bytesReturned, needed);
        LogFunctionInfo(function, __LINE__, "more data\n");
        return kHrMoreData;
    }
    if (!data) return E_INVALIDARG;
    return S_OK;
}

// Frame rate (custom 39, selector 17) and dark frame (custom 40, selector 15) share their road.
struct FeatureControl {
    const char* getName;
    const char* setName;
    const WCHAR* valueName;
    LONG selector;
    const char* setLogText;  // "Frame rate" or "Dark Frame"
    const char* setLogName;  // the value's name in the log line
};
constexpr FeatureControl kFrameRate{"CLegacyProperty::GetFrameRateControl",
                                    "CLegacyProperty::SetFrameRateControl",
                                    kFrameRateControlValueName,
                                    QVX_EXT_not_used_0x11,
                                    "Frame rate",
                                    "bFramerateCtrlValue"};
constexpr FeatureControl kDarkFrame{"CLegacyProperty::GetDarkFrameControl",
                                    "CLegacyProperty::SetDarkFrameControl",
                                    kDarkFrameControlValueName,
                                    QVX_EXT_not_used_0x0F,
                                    "Dark Frame",
                                    "bDarkframeCtrlValue"};

HRESULT GetFeature(const FeatureControl& c, void* data, ULONG dataLength, ULONG* bytesReturned, CQsDMFT* t) {
    HRESULT hr = CheckFeatureBuffer(c.getName, data, dataLength, bytesReturned, kFeatureControlBytes);
    if (hr != S_OK) return hr;
    ULONG value = 0;
    DWORD stored = 0;
    if (t && ReadRegistryWord(t->m_hPropertyKey, c.valueName, &stored)) {
        value = stored;
    } else if (t && t->m_pExtendedUnit) {
        LONGLONG device = 0;
        if (SUCCEEDED(t->m_pExtendedUnit->GetValue(c.selector, &device))) value = ULONG(device);
    }
    WriteValue(data, LONG(value));
    SetBytesReturned(bytesReturned, kFeatureControlBytes);
    return S_OK;
}

HRESULT SetFeature(const FeatureControl& c, void* data, ULONG dataLength, ULONG* bytesReturned, CQsDMFT* t) {
    HRESULT hr = CheckFeatureBuffer(c.setName, data, dataLength, bytesReturned, kFeatureControlBytes);
    if (hr != S_OK) return hr;
    const BYTE value = static_cast<const BYTE*>(data)[kValueOffset];
    LogFunctionInfo(c.setName, __LINE__, "set %s control value, %s %d\n", c.setLogText, c.setLogName, int(value));
    if (t && t->m_pExtendedUnit) (void)t->m_pExtendedUnit->SetValue(c.selector, value);
    if (t) WriterRegistryWord(t->m_hPropertyKey, c.valueName, value);
    SetBytesReturned(bytesReturned, kFeatureControlBytes);
    return S_OK;
}

}  // namespace

HRESULT RejectCapabilitySet(KSPROPERTY*, ULONG, void*, ULONG, ULONG*, CQsDMFT*) { return E_NOTIMPL; }

HRESULT CLegacyProperty::SetPowerLinePassThrough(KSPROPERTY*, ULONG, void* data, ULONG, ULONG*, CQsDMFT* t) {
    FunctionTraceScope trace("CLegacyProperty::SetPowerLinePassThrough");
    // The road has checked the whole 40-byte value structure.
    if (!t || !data) return E_INVALIDARG;
    const LONG application = ReadValue(data);
    const bool vga = (t->m_SubscriberSubclass & kOptionVga) != 0;
    t->m_bPowerLineOff = 0;
    LONG device = application;
    if (application == 3) {
        device = (t->m_bPowerLineDirect || vga) ? 3 : 0;
    } else if (application == 0) {
        device = 0;
        t->m_bPowerLineOff = 1;
    }
    WriteValue(data, device);
    if (vga && device != 1 && device != 2) {
        LogInfo("<QsDMFT> original set is %d, set value is %d , the value is out of range\n", int(application),
                int(device));
        return E_FAIL;
    }
    // "PROC_POWERLINE" = device is kept by the road once the driver accepted the request.
    LogInfo("<QsDMFT> Set value from ap value: %d to fw value: %d\n", int(application), int(device));
    return NotHandledResult;
}

HRESULT CLegacyProperty::GetPowerLinePassThrough(KSPROPERTY* property, ULONG propertyLength, void* data,
                                                 ULONG dataLength, ULONG* bytesReturned, CQsDMFT* t) {
    FunctionTraceScope trace("CLegacyProperty::GetPowerLinePassThrough");
    if (!t || !data) return E_INVALIDARG;
    if (t->m_spIkscontrol)
        (void)t->m_spIkscontrol->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    LONG value = ReadValue(data);
    LogInfo("<QsDMFT> Get value from fw value : %d\n", int(value));
    const WCHAR* name = PersistedValueName(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY);
    ULONGLONG stored = 0;
    const bool persisted = ReadRegistryQWord(t->m_hPropertyKey, name, &stored) != FALSE;
    if (persisted) value = UnpackLowValue(stored);
    LogInfo("<QsDMFT>After read registry value : %d\n", int(value));
    const bool vga = (t->m_SubscriberSubclass & kOptionVga) != 0;
    LONG application = (value == 0 && !t->m_bPowerLineDirect) ? 3 : value;
    if (t->m_bPowerLineOff == 1) application = 0;
    if (vga) application = (value == 1 || value == 2) ? value : LONG(t->m_dwPowerLineDefault);
    if ((t->m_MainSubscriber == kClassPelkarJapan || t->m_bPowerLineAutoDefault) && !persisted)
        application = vga ? 1 : 3;
    WriteValue(data, application);
    LogInfo("<QsDMFT> Get value from fw value : %d  to ap value : %d \n", int(value), int(application));
    return S_OK;
}

HRESULT CLegacyProperty::GetFrameRateControl(KSPROPERTY*, ULONG, void* data, ULONG dataLength, ULONG* bytesReturned,
                                             CQsDMFT* t) {
    return GetFeature(kFrameRate, data, dataLength, bytesReturned, t);
}
HRESULT CLegacyProperty::SetFrameRateControl(KSPROPERTY*, ULONG, void* data, ULONG dataLength, ULONG* bytesReturned,
                                             CQsDMFT* t) {
    return SetFeature(kFrameRate, data, dataLength, bytesReturned, t);
}
HRESULT CLegacyProperty::GetDarkFrameControl(KSPROPERTY*, ULONG, void* data, ULONG dataLength, ULONG* bytesReturned,
                                             CQsDMFT* t) {
    return GetFeature(kDarkFrame, data, dataLength, bytesReturned, t);
}
HRESULT CLegacyProperty::SetDarkFrameControl(KSPROPERTY*, ULONG, void* data, ULONG dataLength, ULONG* bytesReturned,
                                             CQsDMFT* t) {
    return SetFeature(kDarkFrame, data, dataLength, bytesReturned, t);
}

HRESULT CLegacyProperty::GetPelkarCapabilityControl(KSPROPERTY*, ULONG, void* data, ULONG dataLength,
                                                    ULONG* bytesReturned, CQsDMFT* t) {
    HRESULT hr = CheckFeatureBuffer("CLegacyProperty::GetPelkarCapabilityControl", data, dataLength, bytesReturned,
                                    kCapabilityBytes);
    if (hr != S_OK) return hr;
    const ULONG reply[4] = {0, 1, t ? t->m_dwPelkarCapability : 0, 0};
    std::memcpy(data, reply, sizeof(reply));
    SetBytesReturned(bytesReturned, kCapabilityBytes);
    return S_OK;
}

HRESULT CLegacyProperty::SetZUNOStreamPauseControl(KSPROPERTY*, ULONG, void* data, ULONG dataLength,
                                                   ULONG* bytesReturned, CQsDMFT* t) {
    if (dataLength < kStreamPauseBytes) {
        SetBytesReturned(bytesReturned, kStreamPauseBytes);
        return kHrMoreData;
    }
    if (!data || !t) return E_INVALIDARG;
    const ULONG value = ULONG(ReadValue(data));
    t->m_dwZunoStreamPauseCtrl = value;
    WriterRegistryWord(t->m_hPropertyKey, kZunoStreamPauseValueName, value);
    return S_OK;
}
