// The RGB controller's request handling: routing, persisting of unserved SETs, restore.
#include "controls/RGBController.h"

#include <ksmedia.h>

#include <cstring>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/BaseEvent.h"
#include "controls/ControlModuleLists.h"
#include "controls/PersistedValues.h"
#include "controls/TransformState.h"

namespace {

// Customer option bit SUB_VGA of the option word: power line limited to 50 Hz and 60 Hz.
constexpr ULONGLONG kOptionVga = 0x8;

bool IsCameraControl(const GUID& set) { return set == PROPSETID_VIDCAP_CAMERACONTROL; }
bool IsVideoProcAmp(const GUID& set) { return set == PROPSETID_VIDCAP_VIDEOPROCAMP; }

// A SET of a standard control that no property object serves, as far as it can be persisted: a
// camera-control or video-proc-amp id 0..31 with a name in the table, and a data buffer that
// holds the whole KS value structure. Everything is checked before any data field is read.
struct UnservedSet {
    // Points into the constant name table, so the structure owns nothing.
    const WCHAR* name;
    LONG value;
    ULONG flags;
    // Only logged; the stored QWORD has room for the value and the flags alone.
    ULONG capabilities;
};
// On false, *out is left untouched, so callers may read it only after true.
bool ReadUnservedSet(const KSPROPERTY& property, const void* data, ULONG dataLength, UnservedSet* out) {
    if (!IsCameraControl(property.Set) && !IsVideoProcAmp(property.Set)) return false;
    if (property.Id >= kLegacyControlIdLimit) return false;
    // A longer buffer is accepted and its tail ignored. The camera-control structure serves for
    // both sets because the video-proc-amp one has the same layout.
    if (!data || dataLength < sizeof(KSPROPERTY_CAMERACONTROL_S)) return false;
    const WCHAR* name = PersistedValueName(property.Set, property.Id);
    if (!name) return false;  // an unnamed entry would be the key's default value, shared by all
    KSPROPERTY_CAMERACONTROL_S value;
    // Copied rather than cast, since a void pointer from the caller promises no alignment.
    std::memcpy(&value, data, sizeof(value));
    *out = {name, value.Value, value.Flags, value.Capabilities};
    return true;
}

// For types 3 to 6, RestoreControl leaves a stored privacy value unsent.
bool IsPrivacyTypeWithOwnRestore(UINT32 privacyType) { return privacyType >= 3 && privacyType <= 6; }

}  // namespace

// The property list starts empty, so until InitCustomize fills it a well-formed request finds no
// object and gets NotHandledResult.
RGBController::RGBController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                             ExtUnitBase* extendedUnit)
    : BaseController(owner, symbolicLink, sourceAttributes, extendedUnit) {}

RGBController::~RGBController() {
    // Cleared explicitly to fix the order: members are destroyed in reverse order of declaration,
    // which would otherwise delete the events before the property objects.
    m_vProperties.clear();
    m_vEvents.clear();
}

// The earliest registered match wins. The pointer is borrowed from the list, which keeps
// ownership.
BaseProperty* RGBController::FindProperty(const KSPROPERTY* property) const {
    for (const auto& object : m_vProperties) {
        // Only S_OK counts as a match; another success code such as S_FALSE does not.
        if (object->IsMatch(property) == S_OK) return object.get();
    }
    return nullptr;
}

HRESULT RGBController::KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                  ULONG* bytesReturned) {
    FunctionTraceScope trace("RGBController::KsProperty");
    // Must come before the set, id or flags are read, as a shorter buffer may not contain them.
    if (!property || propertyLength < sizeof(KSPROPERTY)) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // The object's answer is final, even when it is NotHandledResult. After the request has been
    // forwarded, CompleteForwardedProperty finds the same object again by the same search.
    if (BaseProperty* object = FindProperty(property)) {
        const HRESULT hr = object->HandleProperty(property, propertyLength, data, dataLength, bytesReturned);
        LogInfo("<DMFT> RGBController::KsProperty return 0x%08X\n", unsigned(hr));
        return hr;
    }
    if (!(property->Flags & KSPROPERTY_TYPE_SET)) return NotHandledResult;

    // Persisted in CompleteForwardedProperty once the driver accepted the SET.
    UnservedSet set;
    // This step only logs. Storing here would keep a value that the driver might still refuse.
    if (IsVideoProcAmp(property->Set) && ReadUnservedSet(*property, data, dataLength, &set)) {
        LogInfo("%ls with value:%d, flags:%u, capabilities:%u\n", set.name, set.value, set.flags, set.capabilities);
    }
    return NotHandledResult;
}

// Runs after the driver has answered a forwarded request, and also with a failure result. Requests
// without the SET flag have nothing to commit and are ignored.
void RGBController::CompleteForwardedProperty(KSPROPERTY* property, ULONG propertyLength, void* data,
                                              ULONG dataLength, HRESULT driverResult) {
    if (!property || propertyLength < sizeof(KSPROPERTY) || !(property->Flags & KSPROPERTY_TYPE_SET)) return;
    if (BaseProperty* object = FindProperty(property)) {
        // The result is passed on whether it is a success or a failure, so the object can tell a
        // commit from a drop.
        object->CompleteForwardedSet(driverResult);
        return;
    }
    UnservedSet set;
    if (!ReadUnservedSet(*property, data, dataLength, &set)) return;
    // On other modules the power-line value is left out of the settings key, even if the driver
    // accepted it.
    if (IsVideoProcAmp(property->Set) && property->Id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY &&
        !IsModuleInList(kPowerLinePersistModules, m_dwVID, m_dwPID)) {
        return;
    }
    // NotHandledResult has the failure bit set, so a restore request that nobody served also ends
    // here and does not rewrite the stored value.
    if (FAILED(driverResult)) {
        LogInfo("<DMFT> driver refused %ls (hr=0x%08X); value not persisted\n", set.name, unsigned(driverResult));
        return;
    }
    // Value -5 with flags 2 is stored as 0x00000002FFFFFFFB: flags in the high half, the two's
    // complement value in the low half.
    WriterRegistryQWord(m_hPropertyKey, set.name, PackControlValue(set.value, set.flags));
}

BOOL RGBController::HasProperty(const KSPROPERTY* property) {
    if (!property) return FALSE;
    return FindProperty(property) ? TRUE : FALSE;
}

// Bit n stands for camera-control id n. If only pan (id 0) and zoom (id 3) differ from their
// defaults, the mask is 0x9. Video-proc-amp and extended objects are not counted.
UINT32 RGBController::GetModifiedControlMask() {
    UINT32 mask = 0;
    for (const auto& object : m_vProperties) {
        if (IsCameraControl(object->GetPropertySet()) && object->GetCurrentValue() != object->GetDefaultValue()) {
            // Keeps the shift count below 32, as a larger shift of a 32-bit value is undefined.
            mask |= 1u << (object->GetPropertyId() & 31);
        }
    }
    return mask;
}

// Builds the request an application would send, so a restored value takes the same path through
// the property objects as a live SET.
HRESULT RGBController::SendRestoreSet(const GUID& set, ULONG id, LONG value, ULONG flags) {
    KSPROPERTY property{};
    property.Set = set;
    property.Id = id;
    property.Flags = KSPROPERTY_TYPE_SET;
    // Zero-filling also clears the property header embedded at the front of the structure, so no
    // stack bytes reach the handler.
    KSPROPERTY_CAMERACONTROL_S data{};  // zero-filled; the video-proc-amp layout is the same
    data.Value = value;
    data.Flags = flags;
    data.Capabilities = 0;
    ULONG bytesReturned = 0;
    const HRESULT hr = KsProperty(&property, sizeof(property), &data, sizeof(data), &bytesReturned);
    // Nobody forwards a restore request: what its road held back for the driver is dropped.
    if (hr == NotHandledResult) CompleteForwardedProperty(&property, sizeof(property), &data, sizeof(data), hr);
    // Still the result of KsProperty; NotHandledResult tells the caller that the value was not
    // applied.
    return hr;
}

// Walks the registered objects in registration order and re-sends what the settings key holds for
// each. A control without a stored value is skipped and keeps its present state. Extended controls
// match neither branch.
void RGBController::RestoreControl(UINT32 mirrorFlipValue, CQsDMFT* transform) {
    FunctionTraceScope trace("RGBController::RestoreControl");
    (void)mirrorFlipValue;  // applied by the transform's own control restore
    const UINT32 privacyType = TransformPrivacyType(transform);
    const bool powerLineDirect = TransformPowerLineDirect(transform) != 0;
    const bool vga = (m_SubscriberSubclass & kOptionVga) != 0;

    for (const auto& object : m_vProperties) {
        const GUID& set = object->GetPropertySet();
        const ULONG id = object->GetPropertyId();
        ULONGLONG stored = 0;
        if (IsCameraControl(set)) {
            LogInfo("<DMFT> camera control %d\n", int(id));
            // Tested before the registry read, so a stored zoom value is not touched in this pass.
            if (id == KSPROPERTY_CAMERACONTROL_ZOOM) {
                LogInfo("<DMFT> Delay Restore Zoom\n");  // RestoreZoomControl does it
                continue;
            }
            if (!ReadRegistryQWord(m_hPropertyKey, PersistedValueName(set, id), &stored)) continue;
            if (id == KSPROPERTY_CAMERACONTROL_PRIVACY && IsPrivacyTypeWithOwnRestore(privacyType)) {
                LogInfo("<DMFT> Skip Restore\n");
                continue;
            }
            // Camera-control flags are sent exactly as stored; only the video-proc-amp branch
            // replaces missing ones.
            const PersistedControlValue v = UnpackControlValue(stored);
            const HRESULT hr = SendRestoreSet(set, id, v.value, v.flags);
            LogInfo("<DMFT> Restore camera control set KsProperty hr=0x%08X\n", unsigned(hr));
        } else if (IsVideoProcAmp(set)) {
            LogInfo("<DMFT> video processing %d\n", int(id));
            if (!ReadRegistryQWord(m_hPropertyKey, PersistedValueName(set, id), &stored)) continue;
            // A value stored without flags is sent as manual: both 0x00000000FFFFFFFB and
            // 0xFFFFFFFFFFFFFFFB give value -5 with flags 2.
            PersistedControlValue v = UnpackRestoredValue(stored);
            if (id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY) {
                LogInfo("<DMFT> restore powerline Value %llx\n", static_cast<unsigned long long>(stored));
                if (!powerLineDirect) {
                    // The device side exchanges off (0) and auto (3).
                    if (v.value == 3) {
                        v.value = 0;
                    } else if (v.value == 0) {
                        // Must stay an else branch: as a separate test it would turn a 3 that had
                        // just become 0 back into 3.
                        v.value = 3;
                    }
                }
                // Only 50 Hz (1) and 60 Hz (2) pass. The exchange above maps 0 and 3 onto each
                // other, so both are dropped whether or not it ran.
                if (vga && v.value != 1 && v.value != 2) continue;
            }
            LogInfo("<DMFT> restore Value %x\n", unsigned(v.value));
            const HRESULT hr = SendRestoreSet(set, id, v.value, v.flags);
            LogInfo("<DMFT> Restore VIDEOPROCAMP control set KsProperty hr=0x%08X\n", unsigned(hr));
        }
    }

    if (vga) {
        LogInfo("<DMFT> restore VGA powerline Value\n");
        ULONGLONG stored = 0;
        const GUID& procAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
        const ULONG powerLine = KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY;
        if (ReadRegistryQWord(m_hPropertyKey, PersistedValueName(procAmp, powerLine), &stored)) {
            const PersistedControlValue v = UnpackControlValue(stored);
            const HRESULT hr = SendRestoreSet(procAmp, powerLine, v.value, v.flags);
            LogInfo("<DMFT> Restore powerline control set KsProperty hr=0x%08X\n", unsigned(hr));
        }
    }
}

// Sends the zoom value that RestoreControl passes over, so the caller can choose a later moment
// for it. Without a registered zoom object or a stored value it does nothing.
void RGBController::RestoreZoomControl() {
    FunctionTraceScope trace("RGBController::RestoreZoomControl");
    const GUID& cameraControl = PROPSETID_VIDCAP_CAMERACONTROL;
    const ULONG zoom = KSPROPERTY_CAMERACONTROL_ZOOM;
    for (const auto& object : m_vProperties) {
        if (!IsCameraControl(object->GetPropertySet()) || object->GetPropertyId() != zoom) continue;
        ULONGLONG stored = 0;
        if (!ReadRegistryQWord(m_hPropertyKey, PersistedValueName(cameraControl, zoom), &stored)) continue;
        // A stored 0x0000000200000064, for example, is sent as zoom 100 with flags 2 (manual).
        const PersistedControlValue v = UnpackControlValue(stored);
        const HRESULT hr = SendRestoreSet(cameraControl, zoom, v.value, v.flags);
        LogInfo("<DMFT> Restore camera zoom control, set value:%d ,hr=0x%08X\n", v.value, unsigned(hr));
    }
}
