// The legacy property object: buffer checks, the support replies, and the GET and SET road.
#include "controls/LegacyProperty.h"

#include <ksmedia.h>

#include <cstddef>
#include <cstring>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/KsPayload.h"
#include "controls/PersistedValues.h"
#include "controls/TransformState.h"

using namespace kspayload;

namespace {

// Offsets of the KS value structure (KSPROPERTY_CAMERACONTROL_S / KSPROPERTY_VIDEOPROCAMP_S).
constexpr size_t kValueOffset = offsetof(KSPROPERTY_CAMERACONTROL_S, Value);
constexpr size_t kFlagsOffset = offsetof(KSPROPERTY_CAMERACONTROL_S, Flags);
constexpr size_t kCapabilitiesOffset = offsetof(KSPROPERTY_CAMERACONTROL_S, Capabilities);
static_assert(kValueOffset == 24 && kFlagsOffset == 28 && kCapabilitiesOffset == 32);
static_assert(offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value) == kValueOffset &&
              offsetof(KSPROPERTY_VIDEOPROCAMP_S, Flags) == kFlagsOffset &&
              offsetof(KSPROPERTY_VIDEOPROCAMP_S, Capabilities) == kCapabilitiesOffset);
static_assert(sizeof(KSPROPERTY_CAMERACONTROL_S) == kLegacyValueSize);

// Pan, tilt, roll and zoom: reported as manual with manual capability after a GET.
constexpr ULONG kLastPanTiltRollZoomId = KSPROPERTY_CAMERACONTROL_ZOOM;
static_assert(KSPROPERTY_CAMERACONTROL_PAN == 0 && KSPROPERTY_CAMERACONTROL_ZOOM == 3);
constexpr ULONG kManual = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;

// BASICSUPPORT reply of 72 bytes: description, one stepped-range member list of one member.
struct SteppedRangeReply {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    KSPROPERTY_STEPPING_LONG stepping;
};
static_assert(sizeof(SteppedRangeReply) == kBasicSupportReplySize);
static_assert(offsetof(SteppedRangeReply, members) == 40 && offsetof(SteppedRangeReply, stepping) == 56);

// DEFAULTVALUES reply of 60 bytes: description, one value member list holding the default. The
// struct is padded to 64 bytes; only the first 60 are the reply.
struct DefaultValueReply {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    LONG defaultValue;
};
static_assert(offsetof(DefaultValueReply, members) == 40 && offsetof(DefaultValueReply, defaultValue) == 56);
static_assert(offsetof(DefaultValueReply, defaultValue) + sizeof(LONG) == kDefaultValuesReplySize);

// The two sets whose data is a KS value structure.
bool IsLegacyValueSet(const GUID& set) {
    return set == PROPSETID_VIDCAP_CAMERACONTROL || set == PROPSETID_VIDCAP_VIDEOPROCAMP;
}

KSPROPERTY_DESCRIPTION MakeDescription(ULONG accessFlags, ULONG descriptionSize) {
    KSPROPERTY_DESCRIPTION d{};
    d.AccessFlags = accessFlags;
    d.DescriptionSize = descriptionSize;
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    d.PropTypeSet.Id = 3;  // VT_I4
    d.PropTypeSet.Flags = 0;
    d.MembersListCount = 1;
    d.Reserved = 0;
    return d;
}

}  // namespace

HRESULT DefaultLegacyHandler(KSPROPERTY*, ULONG, void*, ULONG, ULONG*, CQsDMFT*) { return S_OK; }

CLegacyProperty::CLegacyProperty(const GUID& set, ULONG id, IKsControl* driverControl, HKEY settingsKey,
                                 LegacyPropertyHandler getFunction, LegacyPropertyHandler setFunction)
    : BaseProperty(set, id, driverControl), m_hSettingsKey(settingsKey) {
    if (getFunction && setFunction) {
        m_pfnGet = getFunction;
        m_pfnSet = setFunction;
    } else {
        m_pfnGet = DefaultLegacyHandler;
        m_pfnSet = DefaultLegacyHandler;
    }
    SetCurrentValue(50);
    m_minValue = 0;
    m_maxValue = 100;
    m_defValue = 50;
    m_stepValue = 1;
}

CLegacyProperty::~CLegacyProperty() = default;

ULONG CLegacyProperty::AccessFlags() const {
    return (m_pfnGet ? KSPROPERTY_TYPE_GET : 0u) | (m_pfnSet ? KSPROPERTY_TYPE_SET : 0u);
}

HRESULT CLegacyProperty::SetRange(const PropertyRange* range, CQsDMFT* transform) {
    if (range) {
        m_minValue = range->minimum;
        m_maxValue = range->maximum;
        m_defValue = range->defaultValue;
        m_stepValue = range->step;
    }
    SetCurrentValue(m_defValue);
    m_pContext = transform;
    NotifyObservers();
    return S_OK;
}

HRESULT CLegacyProperty::ValidateBuffer(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                        ULONG* bytesReturned) {
    // The header length is checked for every set: the set itself is read from it. The object's
    // own set counts too, so a direct call with another header cannot skip the check.
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    if (!IsLegacyValueSet(property->Set) && !IsLegacyValueSet(m_set)) return S_OK;
    if (!data || dataLength == 0) {
        SetBytesReturned(bytesReturned, kLegacyValueSize);
        return kHrLegacyNoBuffer;
    }
    if (dataLength < kLegacyValueSize) return kHrLegacyBufferTooShort;
    return S_OK;
}

HRESULT CLegacyProperty::PropertyBasicSupport(KSPROPERTY*, ULONG, void* data, ULONG dataLength,
                                              ULONG* bytesReturned) {
    FunctionTraceScope trace("CLegacyProperty::PropertyBasicSupport");
    if (!data) {
        SetBytesReturned(bytesReturned, kBasicSupportReplySize);
        return kHrLegacyNoBuffer;
    }
    if (dataLength == kAccessFlagsReplySize) {
        Write<ULONG>(data, 0, AccessFlags());
        SetBytesReturned(bytesReturned, kAccessFlagsReplySize);
        return S_OK;
    }
    const KSPROPERTY_DESCRIPTION description = MakeDescription(AccessFlags(), kBasicSupportReplySize);
    if (dataLength == kDescriptionReplySize) {
        std::memcpy(data, &description, kDescriptionReplySize);
        SetBytesReturned(bytesReturned, kDescriptionReplySize);
        return S_OK;
    }
    if (dataLength >= kBasicSupportReplySize) {
        SteppedRangeReply reply{};
        reply.description = description;
        reply.members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
        reply.members.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
        reply.members.MembersCount = 1;
        reply.members.Flags = 0;
        reply.stepping.SteppingDelta = ULONG(ULONGLONG(m_stepValue));
        reply.stepping.Reserved = ULONG(ULONGLONG(m_stepValue) >> 32);
        reply.stepping.Bounds.SignedMinimum = LONG(ULONG(ULONGLONG(m_minValue)));
        reply.stepping.Bounds.SignedMaximum = LONG(ULONG(ULONGLONG(m_maxValue)));
        std::memcpy(data, &reply, kBasicSupportReplySize);
        LogInfo("<DMFT> Max is  %x, min =  %x\r\n", unsigned(m_maxValue), unsigned(m_minValue));
        SetBytesReturned(bytesReturned, kBasicSupportReplySize);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CLegacyProperty::PropertyDefaultValues(KSPROPERTY*, ULONG, void* data, ULONG dataLength,
                                               ULONG* bytesReturned) {
    if (!data) {
        SetBytesReturned(bytesReturned, kDefaultValuesReplySize);
        return kHrLegacyNoBuffer;
    }
    if (dataLength == kAccessFlagsReplySize) {
        Write<ULONG>(data, 0, AccessFlags());
        SetBytesReturned(bytesReturned, kAccessFlagsReplySize);
        return S_OK;
    }
    const KSPROPERTY_DESCRIPTION description = MakeDescription(AccessFlags(), kDefaultValuesReplySize);
    if (dataLength == kDescriptionReplySize) {
        std::memcpy(data, &description, kDescriptionReplySize);
        SetBytesReturned(bytesReturned, kDescriptionReplySize);
        return S_OK;
    }
    if (dataLength >= kDefaultValuesReplySize) {
        DefaultValueReply reply{};
        reply.description = description;
        reply.members.MembersFlags = KSPROPERTY_MEMBER_VALUES;
        reply.members.MembersSize = sizeof(LONG);
        reply.members.MembersCount = 1;
        reply.members.Flags = KSPROPERTY_MEMBER_FLAG_DEFAULT;
        reply.defaultValue = LONG(ULONG(ULONGLONG(m_defValue)));
        std::memcpy(data, &reply, kDefaultValuesReplySize);
        LogInfo("<DMFT> Default is  %x", unsigned(m_defValue));
        SetBytesReturned(bytesReturned, kDefaultValuesReplySize);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CLegacyProperty::PropertyGet(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                     ULONG* bytesReturned) {
    FunctionTraceScope trace("CLegacyProperty::PropertyGet");
    if (!m_pfnGet) return E_NOTIMPL;
    HRESULT hr = ValidateBuffer(property, propertyLength, data, dataLength, bytesReturned);
    if (FAILED(hr)) return hr;

    TransformRef transformRef(m_pContext);
    const Request request{property, propertyLength, data, dataLength, bytesReturned, m_pContext};
    if (GetSpecialCaseAnswer(request, &hr)) return hr;

    // ValidateBuffer guarantees a whole value structure for the camera-control set.
    const bool cameraControl = m_set == PROPSETID_VIDCAP_CAMERACONTROL;
    if (cameraControl) {
        Write<LONG>(data, kValueOffset, LONG(ULONG(ULONGLONG(GetCurrentValue()))));
        SetBytesReturned(bytesReturned, kLegacyValueSize);
    }
    GetSpecialCaseAfterValue(request);

    const bool panTiltRollZoom = cameraControl && m_id <= kLastPanTiltRollZoomId;
    if (panTiltRollZoom && GetFormatGate(request, &hr)) return hr;

    hr = m_pfnGet(property, propertyLength, data, dataLength, bytesReturned, m_pContext);

    if (panTiltRollZoom) {
        Write<ULONG>(data, kFlagsOffset, kManual);
        Write<ULONG>(data, kCapabilitiesOffset, kManual);
    }
    return hr;
}

HRESULT CLegacyProperty::PropertySet(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                     ULONG* bytesReturned) {
    FunctionTraceScope trace("CLegacyProperty::PropertySet");
    if (!m_pfnSet) return E_NOTIMPL;
    const LONGLONG oldValue = GetCurrentValue();
    LogInfo("oldValue:%lld\n", static_cast<long long>(oldValue));
    DropPendingPersist();
    HRESULT hr = ValidateBuffer(property, propertyLength, data, dataLength, bytesReturned);
    if (FAILED(hr)) return hr;

    TransformRef transformRef(m_pContext);
    const Request request{property, propertyLength, data, dataLength, bytesReturned, m_pContext};
    const HRESULT setResult = m_pfnSet(property, propertyLength, data, dataLength, bytesReturned, m_pContext);
    // A control's set function that refused the value ends the SET: the value is neither taken
    // nor stored. NotHandledResult is no refusal: the driver decides.
    if (FAILED(setResult) && setResult != NotHandledResult) {
        LogInfo("<DMFT> property set refused, hr=0x%08X\n", unsigned(setResult));
        return setResult;
    }

    LONGLONG value = 0;
    ULONG flags = 0;
    const bool cameraControl = m_set == PROPSETID_VIDCAP_CAMERACONTROL;
    if (IsLegacyValueSet(m_set)) {
        // Read after the set function ran: it may have rewritten them.
        value = Read<LONG>(data, kValueOffset);
        flags = Read<ULONG>(data, kFlagsOffset);
        if (cameraControl) LogInfo("camera control property set with value:%d, flag:%u\n", LONG(value), flags);
    }
    if (cameraControl && m_id == KSPROPERTY_CAMERACONTROL_ZOOM) SetZoomSpecialCase(request, oldValue, &value);
    if (SetSpecialCase(request, &value, &hr)) return hr;

    SetCurrentValue(value);
    LogInfo("toSetValue:%lld\n", static_cast<long long>(value));
    if (cameraControl && m_id == KSPROPERTY_CAMERACONTROL_PRIVACY) SetPrivacySpecialCase(request, oldValue, flags);

    const WCHAR* name = RoadPersistName();
    if (name && m_hSettingsKey) {
        const ULONGLONG stored = PackControlValue(LONG(ULONG(ULONGLONG(GetCurrentValue()))), flags);
        if (setResult == NotHandledResult) {
            PersistAfterForward(m_hSettingsKey, name, stored);  // written once the driver accepted it
        } else {
            WriterRegistryQWord(m_hSettingsKey, name, stored);
        }
    }
    return setResult;
}

const WCHAR* CLegacyProperty::RoadPersistName() const {
    if (m_set == PROPSETID_VIDCAP_CAMERACONTROL) return PersistedValueName(m_set, m_id);
    if (m_set == PROPSETID_VIDCAP_VIDEOPROCAMP) {
        if (m_id != KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY || TransformPowerLineDirect(m_pContext) != 0) {
            return PersistedValueName(m_set, m_id);
        }
    }
    return nullptr;
}
