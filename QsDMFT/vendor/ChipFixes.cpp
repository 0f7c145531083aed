// Chip fixes of a stream's life and the restore of persisted controls (data in ChipFixTables.h).
// Every device exchange is one vendor command (QsDMFT_VendorCmd.cpp) that takes the command mutex
// by itself; a read-modify-write writes only after its read succeeded.
#include <ks.h>
#include <ksmedia.h>
#include <strmif.h>

#include <cstring>

#include "CoreModuleLists.h"
#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/BaseController.h"
#include "controls/PersistedValues.h"
#include "vendor/ChipFixTables.h"
#include "vendor/CustomerTables.h"
#include "vendor/ExtUnitBase.h"

namespace {

constexpr ULONG kProcAmpColorEnable = 6;   // KSPROPERTY_VIDEOPROCAMP_COLORENABLE
constexpr ULONG kProcAmpHue = 2;
constexpr ULONG kProcAmpSaturation = 3;
constexpr ULONG kProcAmpPowerLine = 13;
constexpr ULONG kProcAmpBacklight = 8;
constexpr ULONG kCameraControlExposure = 4;
constexpr ULONG kCameraControlPrivacy = 8;
constexpr LONG kDefaultHue = 6;
constexpr LONG kDefaultSaturation = 60;

// The colour-conversion blocks of the BT.709 fix: three 24-bit coefficients, padded to 32 bits in
// the 13-byte form, and one trailing byte; the state byte written after the block.
constexpr BYTE kBt709LongNv12[13] = {0x36, 0xB7, 0x12, 0x00, 0x1D, 0x63, 0x80, 0x00, 0x80, 0x74, 0x0C, 0x00, 0x00};
constexpr BYTE kBt709LongYuy2[13] = {0x2F, 0x9C, 0x10, 0x00, 0x1A, 0x56, 0x70, 0x00, 0x70, 0x66, 0x0A, 0x00, 0x10};
constexpr BYTE kBt709ShortNv12[10] = {0x36, 0xB7, 0x12, 0x1D, 0x63, 0x80, 0x80, 0x74, 0x0C, 0x00};
constexpr BYTE kBt709ShortYuy2[10] = {0x2F, 0x9C, 0x10, 0x1A, 0x56, 0x70, 0x70, 0x66, 0x0A, 0x10};
constexpr BYTE kBt709StateNv12 = 3;
constexpr BYTE kBt709StateYuy2 = 2;

// The register table of the 7E42S module, written one byte at a time to 0x401E0200..0x401E0227.
constexpr BYTE k7E42STable[40] = {0x58, 0xB5, 0xBE, 0x73, 0x84, 0x14, 0x73, 0x90, 0x20, 0x88, 0x91, 0xD4, 0x72, 0x2F,
                                  0x82, 0x20, 0x46, 0x52, 0xCB, 0xBD, 0xA8, 0x94, 0xD9, 0xBB, 0x53, 0x1E, 0xC0, 0xBF,
                                  0x00, 0xAA, 0x0D, 0x00, 0x00, 0x00, 0xEE, 0xEA, 0x03, 0x00, 0x00, 0x00};

bool IsHotFixChip(USHORT pid) {
    for (USHORT id : kHotFixChipPids)
        if (id == pid) return true;
    return false;
}

bool IsBt709Chip(USHORT pid) {
    if (pid < kBt709ChipBase || pid - kBt709ChipBase >= 32) return false;
    return (kBt709ChipMask >> (pid - kBt709ChipBase)) & 1u;
}

bool IsPrivacyTypeOwnShutter(UINT32 type) { return type >= 3 && type <= 6; }

// The EV-compensation payload of the driver's extended control: header and value, 56 bytes.
struct EvCompensationPayload {
    KSCAMERA_EXTENDEDPROP_HEADER header;
    KSCAMERA_EXTENDEDPROP_EVCOMPENSATION ev;
};
static_assert(sizeof(EvCompensationPayload) == 56);

}  // namespace

// ---- Chip fixes.

void CQsDMFT::QVS7E42HotFix() {
    if (m_dwICVid != kQuorvexChipVid) {
        LogInfo("<DMFT>It is not Quorvex chip, skipp 7E42 hotfix, m_dwICVid = %04x  !!!\n", unsigned(m_dwICVid));
        return;
    }
    LogInfo("<DMFT>chip PID = %04x\n", unsigned(m_dwICPid));
    if (!IsHotFixChip(m_dwICPid)) return;
    if (IsModuleInList(kHotFixSkipModules, m_dwVID, m_dwPID)) {
        LogInfo("New cases skip hotfix\n");
        return;
    }
    LogInfo("<DMFT>It is  Quorvex 7E42 chip, Apply 7E42 hotfix, m_dwICVid = %04x  !!!\n", unsigned(m_dwICVid));
    BYTE value = 0;
    if (FAILED(cmdXMemRead(0x401E, 0x00D3, &value))) return;
    if (value & 0x02) {
        LogInfo("Clear Bit1\n");
        (void)cmdXMemWrite(0x401E, 0x00D3, BYTE(value & ~0x02));
    } else {
        LogInfo("Bit1 already 0, skip write\n");
    }
}

void CQsDMFT::BT709Fix(UINT32 decoderOutputFormat) {
    if (m_bZunoDevice) return;
    if (m_dwICVid != kQuorvexChipVid) {
        LogInfo("<DMFT>It is not Quorvex chip, skipp 7E42 hotfix, m_dwICVid = %04x  !!!\n", unsigned(m_dwICVid));
        return;
    }
    if (m_dwOSBuild < kBt709FirstBuild) {
        LogInfo("<DMFT>not 24H2 not need to change to BT709!!!\n");
        return;
    }
    LogInfo("<DMFT>chip PID = %04x\n", unsigned(m_dwICPid));
    const bool nv12 = decoderOutputFormat == 0x107;
    const bool yuy2 = decoderOutputFormat == 0x100;
    BYTE state = 0;
    if (IsBt709Chip(m_dwICPid)) {
        if (FAILED(cmdXMemRead(0x4100, 0x000C, &state)) || (state & 0x02)) return;
        if (!nv12 && !yuy2) return;
        if (SUCCEEDED(cmdXMemWrite(nv12 ? kBt709LongNv12 : kBt709LongYuy2)))
            (void)cmdXMemWrite(0x4100, 0x000C, nv12 ? kBt709StateNv12 : kBt709StateYuy2);
    } else if (m_dwICPid == kBt709ShortBlockChip) {
        if (FAILED(cmdXMemRead(USHORT(0x8426), &state)) || (state & 0x02)) return;
        if (!nv12 && !yuy2) return;
        if (SUCCEEDED(cmdXMemWrite(nv12 ? kBt709ShortNv12 : kBt709ShortYuy2)))
            (void)cmdXMemWrite(USHORT(0x8426), nv12 ? kBt709StateNv12 : kBt709StateYuy2);
    }
}

void CQsDMFT::HardwareFixBeforePreview() {
    if (m_dwICVid != kQuorvexChipVid) {
        LogInfo("<DMFT>It is not Quorvex chip, skipp HardwareFixBeforePreview, m_dwICVid = %04x  !!!\n",
                unsigned(m_dwICVid));
        return;
    }
    LogInfo("<DMFT>m_dwICVid = %04x !!!\n", unsigned(m_dwICPid));
    BYTE value = 0;
    if (m_dwICPid == kPreviewFixChipPid && SUCCEEDED(cmdXMemRead(0x4010, 0x0030, &value))) {
        if (value & 0x01) {
            LogInfo("<DMFT>Apply 7E41S Quorvex chip!!!\n");
            if (SUCCEEDED(cmdXMemRead(0x401E, 0x00C8, &value)))
                (void)cmdXMemWrite(0x401E, 0x00C8, BYTE((value & 0xCF) | 0x20));
            if (SUCCEEDED(cmdXMemRead(0x401E, 0x00D3, &value)))
                (void)cmdXMemWrite(0x401E, 0x00D3, BYTE(value & ~0x02));
        } else {
            LogInfo("<DMFT>Apply 7E41 Quorvex chip!!!\n");
        }
    }
    if (kPreviewFix7E42SModule.Matches(m_dwVID, m_dwPID) && SUCCEEDED(cmdXMemRead(0x4010, 0x02E4, &value))) {
        if (value & 0x01) {
            LogInfo("<DMFT>Apply 7E42S Quorvex chip!!!\n");
            for (USHORT i = 0; i < USHORT(sizeof(k7E42STable)); ++i)
                (void)cmdXMemWrite(0x401E, USHORT(0x0200 + i), k7E42STable[i]);
        } else {
            LogInfo("<DMFT>Apply 7E42 Quorvex chip!!!\n");
            if (SUCCEEDED(cmdXMemRead(0x401E, 0x00D3, &value)))
                (void)cmdXMemWrite(0x401E, 0x00D3, BYTE(value & ~0x02));
        }
    }
}

// ---- Restore of persisted controls.

void CQsDMFT::RestoreControl() {
    FunctionTraceScope trace("CQsDMFT::RestoreControl");
    const HKEY key = m_hPropertyKey;
    ULONGLONG stored = 0;
    if (key && ReadRegistryQWord(key, L"MirrorFlipValue", &stored)) SetMirrorFlipValue(UINT32(stored));
    if (m_pController) m_pController->RestoreControl(m_dwMirrorFlipValue, this);

    for (ULONG id = 0; id < kLegacyControlIdLimit; ++id) {
        const WCHAR* name = PropertyRegistryName(int(kCameraControlFirstIndex + id));
        if (!(key && name && ReadRegistryQWord(key, name, &stored))) continue;
        LogInfo("<DMFT>camera control %d\n", int(id));
        if (id == kCameraControlPrivacy && IsPrivacyTypeOwnShutter(m_dwPrivacyType)) continue;
        const LONG value = LONG(UINT32(stored));
        const LONG flags = LONG(UINT32(stored >> 32));
        if (id == kCameraControlExposure) {
            const UINT32 autoAE = UINT32(flags) & 1u;
            m_bAutoAE.store(autoAE, std::memory_order_relaxed);
            LogInfo(autoAE ? "m_bAutoAE is TRUE\n\n" : "m_bAutoAE is FALSE\n\n");
            if (kManualExposureModule.Matches(m_dwVID, m_dwPID))
                m_bModuleManualExposure.store(flags == 1 ? 0 : 1, std::memory_order_relaxed);
        }
        if (!m_spCameraControl) continue;
        const HRESULT hr = m_spCameraControl->Set(LONG(id), value, flags);
        if (FAILED(hr)) LogInfo("<DMFT> set camera control hr = 0x%08X\n", unsigned(hr));
    }

    for (ULONG id = 0; id < kLegacyControlIdLimit; ++id) {
        const WCHAR* name = PropertyRegistryName(int(kVideoProcAmpFirstIndex + id));
        if (!(key && name && ReadRegistryQWord(key, name, &stored))) continue;
        LogInfo("<DMFT>proc control %d\n", int(id));
        LONG value = LONG(UINT32(stored));
        const LONG flags = LONG(UINT32(stored >> 32));
        if (id == kProcAmpPowerLine) {
            if (value == 3 && !m_bPowerLineDirect) value = 0;
            if ((m_SubscriberSubclass & SUB_VGA) && value != 1 && value != 2) value = 1;
        }
        if (!m_spVideoProcAmp) continue;
        const HRESULT hr = m_spVideoProcAmp->Set(LONG(id), value, flags);
        if (FAILED(hr)) LogInfo("<DMFT> set proc contrtol hr = 0x%08X\n", unsigned(hr));
    }

    if (CheckColorEnableControl()) {
        LogInfo("<DMFT> restore color enable value \n");
        if (key && ReadRegistryQWord(key, L"EXT_COLORENABLE", &stored))
            (void)SendProcAmpSet(kProcAmpColorEnable, LONG(UINT32(stored)));
    }
    if (!(key && ReadRegistryQWord(key, L"PROC_HUE", &stored)) && m_bHueSaturationControl) {
        (void)SendProcAmpSet(kProcAmpHue, kDefaultHue);
        (void)SendProcAmpSet(kProcAmpSaturation, kDefaultSaturation);
    }

    DWORD mode = 0;
    if (!(key && ReadRegistryWord(key, L"PrivacyMode", &mode))) {
        LogInfo("Read PrivacyMode Fail\n");
        mode = 0;
    }
    if (mode == 2) {
        m_dwLastShutterOnMode.store(0, std::memory_order_relaxed);
        DWORD last = 0;
        if (!(key && ReadRegistryWord(key, L"LastShutterOnMode", &last)))
            LogInfo("<DMFT>read LastShutterOnMode failed \n");
    } else if (mode == 3 && m_bKDVShutter != 1 && !IsPrivacyTypeOwnShutter(m_dwPrivacyType)) {
        if (key && ReadRegistryQWord(key, L"CAMERA_PRIVACY", &stored)) m_bCameraPrivacyOn = UINT32(stored) == 1;
    }

    if (m_bBgBlurSupport) {
        DWORD blur = 0;
        if (!(key && ReadRegistryWord(key, L"OpenBlurForProperty", &blur))) {
            blur = 0;
            LogInfo("Read OpenBlurForProperty Fail\n");
        }
        if (SUCCEEDED(SetBGSeg(BYTE(blur)))) LogInfo("<DMFT> restore the blur state %d \n", int(blur));
        LogFunctionInfo("CQsDMFT::RestoreControl", __LINE__, "set m_bBgBlurProperty_Ctrl TRUE\n");
        m_bBgBlurProperty_Ctrl = blur;
    }
}

HRESULT CQsDMFT::SendProcAmpSet(ULONG id, LONG value) {
    if (!m_pController) return E_POINTER;
    KSPROPERTY_VIDEOPROCAMP_S request = {};
    request.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    request.Property.Id = id;
    request.Property.Flags = KSPROPERTY_TYPE_SET;
    request.Value = value;
    request.Flags = 0;
    ULONG returned = 0;
    return m_pController->KsProperty(&request.Property, sizeof(request), &request, sizeof(request), &returned);
}

void CQsDMFT::RestoreZUNOControl() {
    const HKEY key = m_hPropertyKey;
    struct UnitValue {
        const wchar_t* name;
        DWORD defaultValue;
        LONG selector;  // Zuno unit selector, or 0 for none
    };
    static constexpr UnitValue kUnitValues[] = {
        {L"ZUNOFACEAEControlForProperty", 1, 1},
        {L"ZUNOHDRControlForProperty", 0, 2},
        {L"ZUNOWDRControlForProperty", 0, 3},
        {L"ZUNO4CBinningControlForProperty", 0, 4},
        {L"ZUNOStaticFramerateControlForProperty", 0, 8},
    };
    const auto read = [&](const wchar_t* name, DWORD defaultValue) {
        DWORD value = 0;
        return (key && ReadRegistryWord(key, name, &value)) ? value : defaultValue;
    };
    for (const UnitValue& v : kUnitValues) {
        const DWORD value = read(v.name, v.defaultValue);
        if (m_pZunoExtUnit) (void)m_pZunoExtUnit->SetValue(v.selector, LONGLONG(value));
    }
    m_dwZunoStreamPauseCtrl = read(L"ZUNOStreamPauseControlForProperty", 0);
    m_dwZunoEnforcePrivacyCtrl = read(L"ZUNOEnforcePrivacyControlForProperty", 0);
    if (m_pZunoExtUnit) (void)m_pZunoExtUnit->SetValue(6, LONGLONG(m_dwZunoEnforcePrivacyCtrl));

    m_dwZunoPowerLineCtrl = read(L"ZUNOPowerLineControlForProperty", 0);
    LogFunctionInfo("CQsDMFT::RestoreZUNOControl", __LINE__, "read ZUNO PowerLine %d\n\n", int(m_dwZunoPowerLineCtrl));
    const LONG powerLine = m_dwZunoPowerLineCtrl == 3 ? 0 : LONG(m_dwZunoPowerLineCtrl);
    if (m_spVideoProcAmp) (void)m_spVideoProcAmp->Set(LONG(kProcAmpPowerLine), powerLine, 0);
    WriterRegistryQWord(key, L"PROC_POWERLINE", ULONGLONG(UINT32(powerLine)));

    m_dwZunoBackLightCtrl = read(L"ZUNOBackLightControlForProperty", 0);
    LogFunctionInfo("CQsDMFT::RestoreZUNOControl", __LINE__, "read ZUNO BackLight %d\n\n", int(m_dwZunoBackLightCtrl));
    if (m_spVideoProcAmp) (void)m_spVideoProcAmp->Set(LONG(kProcAmpBacklight), LONG(m_dwZunoBackLightCtrl), 0);
    WriterRegistryQWord(key, L"PROC_BACKLIGHT", ULONGLONG(m_dwZunoBackLightCtrl));
}

void CQsDMFT::RestoreIRPrivacyControl() {
    ULONGLONG stored = 0;
    if (!(m_hPropertyKey && ReadRegistryQWord(m_hPropertyKey, L"CAMERA_PRIVACY", &stored))) return;
    LogInfo("<DMFT>camera control IR Privacy\n");
    if (IsPrivacyTypeOwnShutter(m_dwPrivacyType) || !CheckPrivacyEnableControl()) return;
    const LONG value = LONG(UINT32(stored));
    LogInfo("<DMFT property set privacy enable ctrl to value  %d. \n", int(value));
    SetPrivacyEnableCtrl(value);
}

void CQsDMFT::UpdateStreamStateForRegistry(UINT32 state, UINT32 firstSample) {
    WriterRegistryWord(m_hPropertyKey, L"Stream", state);
    if (!IsModuleInList(kStreamStateModules, m_dwVID, m_dwPID)) return;
    DWORD sibling = 0;
    if (!(m_hPropertyKey2 && ReadRegistryWord(m_hPropertyKey2, L"Stream", &sibling))) sibling = 0;
    if (state != 1 || sibling != 1 || !firstSample) return;
    BYTE value = 0;
    if (SUCCEEDED(cmdXMemRead(0x4100, 0x0040, &value))) (void)cmdXMemWrite(0x4100, 0x0040, BYTE(value & ~0x08));
    if (SUCCEEDED(cmdXMemRead(0x4100, 0x0041, &value))) (void)cmdXMemWrite(0x4100, 0x0041, BYTE(value & ~0x04));
}

// ---- First-initialisation reset.

HRESULT CQsDMFT::ResetBasicSettings() {
    if (!m_spVideoProcAmp || !m_hPropertyKey) return E_POINTER;
    PersistDefaultZoom();
    (void)ResetProcAmpDefault(3, L"PROC_SATURATION", &m_lDefaultSaturation);
    (void)ResetProcAmpDefault(1, L"PROC_CONTRAST", &m_lDefaultContrast);
    (void)ResetProcAmpDefault(4, L"PROC_SHARPNESS", &m_lDefaultSharpness);
    (void)ResetProcAmpDefault(0, L"PROC_BRIGHTNESS", &m_lDefaultBrightness);
    (void)ResetEVCompensation();
    return S_OK;
}

void CQsDMFT::PersistDefaultZoom() { WriterRegistryQWord(m_hPropertyKey, L"CAMERA_ZOOM", 100); }

HRESULT CQsDMFT::ResetProcAmpDefault(UINT32 procAmpId, const wchar_t* name, LONG* defaultValue) {
    if (!m_spVideoProcAmp || !defaultValue) return E_POINTER;
    LONG minimum = 0, maximum = 0, step = 0, value = 0, flags = 0;
    HRESULT hr = m_spVideoProcAmp->GetRange(LONG(procAmpId), &minimum, &maximum, &step, &value, &flags);
    if (FAILED(hr)) {
        LogInfo("%ls GetRange Fail %#X\n", name, unsigned(hr));
        return hr;
    }
    LogInfo("Get %ls Default:%d, Flag:%d\n", name, int(value), int(flags));
    *defaultValue = value;
    hr = m_spVideoProcAmp->Set(LONG(procAmpId), value, flags);
    if (SUCCEEDED(hr))
        LogInfo("Reset %ls Success\n", name);
    else
        LogInfo("Reset %ls Fail %#X\n", name, unsigned(hr));
    WriterRegistryQWord(m_hPropertyKey, name, ULONGLONG(UINT32(value)));
    return hr;
}

HRESULT CQsDMFT::ResetEVCompensation() {
    if (!m_spIkscontrol) return E_POINTER;
    KSPROPERTY property = {KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION,
                           KSPROPERTY_TYPE_GET};
    EvCompensationPayload payload = {};
    payload.header.Version = KSCAMERA_EXTENDEDPROP_VERSION;
    payload.header.PinId = KSCAMERA_EXTENDEDPROP_FILTERSCOPE;
    payload.header.Size = sizeof(payload);
    ULONG returned = 0;
    const HRESULT hr = m_spIkscontrol->KsProperty(&property, sizeof(property), &payload, sizeof(payload), &returned);
    LogInfo("<EVCOM> Get EVCOMPENSATION hr=0x%08X\n", unsigned(hr));
    if (hr != S_OK) return hr;
    LogInfo("ulTempBytesReturned=%d\n", int(returned));
    // A short answer leaves the payload's tail as zeroed above; it is not used.
    if (returned < sizeof(payload)) {
        LogError("<EVCOM> EVCOMPENSATION answer of %u bytes is short, not reset\n", unsigned(returned));
        return hr;
    }
    LogInfo("<EVCOM> HEADER Flags=%d", int(payload.header.Flags));
    LogInfo("<EVCOM> HEADER Capability=%d", int(payload.header.Capability));
    LogInfo("<EVCOM> Mode=%d", int(payload.ev.Mode));
    LogInfo("<EVCOM> Min=%d", int(payload.ev.Min));
    LogInfo("<EVCOM> Max=%d", int(payload.ev.Max));
    LogInfo("<EVCOM> Value=%d", int(payload.ev.Value));
    EvCompensationPayload set = {};
    set.header.Version = KSCAMERA_EXTENDEDPROP_VERSION;
    set.header.PinId = KSCAMERA_EXTENDEDPROP_FILTERSCOPE;
    set.header.Size = sizeof(set);
    set.header.Flags = payload.header.Flags;
    set.header.Capability = payload.header.Capability;
    set.ev.Mode = payload.ev.Mode;
    set.ev.Min = payload.ev.Min;
    set.ev.Max = payload.ev.Max;
    set.ev.Value = 0;
    property.Flags = KSPROPERTY_TYPE_SET;
    returned = 0;
    const HRESULT hrSet = m_spIkscontrol->KsProperty(&property, sizeof(property), &set, sizeof(set), &returned);
    LogInfo("<EVCOM> Set EVCOMPENSATION hr=0x%08X\n", unsigned(hrSet));
    return hr;
}
