// The IR camera's controller.
#include "controls/IRController.h"

#include <ks.h>
#include <ksmedia.h>

#include <cstring>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/QvsIRCam.h"

namespace {

constexpr wchar_t kFaceAuthModeName[] = L"EXT_FACEAUTHMODE";
constexpr ULONGLONG kFaceAuthDisabled = 1;
constexpr ULONG kExtendedReplyBytes = sizeof(KSCAMERA_EXTENDEDPROP_HEADER) + 8;  // header and value
constexpr ULONG kAccessGetSet = 3;  // KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET
constexpr ULONG kLedPropTypeId = 18;

HRESULT MoreData(ULONG needed, ULONG* bytesReturned) {
    if (bytesReturned) *bytesReturned = needed;
    const HRESULT hr = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    DMFT_LOG_FAILED(hr);
    return hr;
}

void LogReplySizes(ULONG dataLength) {
    LogInfo("<DMFT> ulOutputBufferLength=%d\n", int(dataLength));
    LogInfo("<DMFT> sizeof(KSCAMERA_EXTENDEDPROP_HEADER)=%d\n", int(sizeof(KSCAMERA_EXTENDEDPROP_HEADER)));
    LogInfo("<DMFT> sizeof(PKSCAMERA_EXTENDEDPROP_VALUE)=%d\n", 8);
}

}  // namespace

IRController::IRController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                           ExtUnitBase* extendedUnit, CQvsIRCam* irCam)
    : BaseController(owner, symbolicLink, sourceAttributes, extendedUnit),
      m_spSourceAttributes(sourceAttributes),
      m_pIRCam(irCam) {
    FunctionTraceScope trace("IRController::IRController");
    if (m_pExtendedUnit) {
        ULONG size = 0;
        const HRESULT hr = m_pExtendedUnit->GetControlLength(QVX_EXT_QUELMODANE_IR_LED_CTL, &size);
        LogInfo("<DMFT> Check QvxExtUnit Quelmodane LED control, hr=0x%08X, ulCtrlSize=%d\n", unsigned(hr), int(size));
        if (hr == S_OK) m_bLedControl = 1;
    }
    ULONGLONG mode = 0;
    if (m_hPropertyKey && ReadRegistryQWord(m_hPropertyKey, kFaceAuthModeName, &mode)) {
        m_ullFaceAuthMode = mode;
    } else {
        LogInfo("read FaceAuth mode failed \n");
        m_ullFaceAuthMode = kFaceAuthDisabled;
        PersistFaceAuthMode();
    }
    LogInfo("<DMFT> get face auth mode value is %d \n", int(m_ullFaceAuthMode));
}

IRController::~IRController() {
    FunctionTraceScope trace("IRController::~IRController");
    m_ullFaceAuthMode = kFaceAuthDisabled;
    PersistFaceAuthMode();
    LogInfo("<DMFT> set face auth mode value is %d \n", int(m_ullFaceAuthMode));
}

HRESULT IRController::KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                 ULONG* bytesReturned) {
    FunctionTraceScope trace("IRController::KsProperty");
    if (!property || propertyLength < sizeof(KSPROPERTY)) return NotHandledResult;
    if (property->Set == KSPROPERTYSETID_ExtendedCameraControl &&
        property->Id == KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE && m_bLedControl && m_pExtendedUnit)
        return LedControlHandler(property, static_cast<BYTE*>(data), dataLength, bytesReturned);
    return NotHandledResult;
}

HRESULT IRController::LedControlHandler(const KSPROPERTY* property, BYTE* data, ULONG dataLength,
                                        ULONG* bytesReturned) {
    FunctionTraceScope trace("IRController::QuelmodaneLEDControlHandler");
    const ULONG type = property->Flags;
    if (type & KSPROPERTY_TYPE_SET) {
        if (dataLength == 0) {
            LogInfo("<DMFT> QuelmodaneLED set, query length\n");
            return MoreData(kExtendedReplyBytes, bytesReturned);
        }
        if (dataLength < kExtendedReplyBytes) {
            LogInfo("<DMFT> QuelmodaneLED set, not engouth data\n");
            return MoreData(kExtendedReplyBytes, nullptr);
        }
        if (!data) return E_INVALIDARG;
        LogInfo("<DMFT> QuelmodaneLED set, processing\n");
        if (bytesReturned) *bytesReturned = kExtendedReplyBytes;
        KSCAMERA_EXTENDEDPROP_HEADER header;
        memcpy(&header, data, sizeof(header));
        BYTE value[8] = {};
        value[0] = BYTE(header.Flags & 3);
        value[1] = data[sizeof(header)];  // low byte of the value field
        LONGLONG word = 0;
        memcpy(&word, value, sizeof(value));
        const HRESULT hr = m_pExtendedUnit->SetValue(QVX_EXT_QUELMODANE_IR_LED_CTL, word);
        memcpy(m_IrLedValue, value, sizeof(value));  // kept even when the SET failed
        LogInfo("<DMFT> QuelmodaneLED set IR LED to %02X %d, hr=0x%08X\n", unsigned(value[0]), int(value[1]),
                unsigned(hr));
        if (m_pIRCam && m_pIRCam->m_bIRPreviewWorkaround && m_ullFaceAuthMode == kFaceAuthDisabled)
            m_pIRCam->StartIRPreviewWorkaround();
        return hr;
    }
    if (type & KSPROPERTY_TYPE_GET) {
        if (dataLength == 0) {
            LogInfo("<DMFT> QuelmodaneLED get, query length\n");
            return MoreData(kExtendedReplyBytes, bytesReturned);
        }
        if (dataLength < kExtendedReplyBytes) {
            LogInfo("<DMFT> QuelmodaneLED get, not engouth buffer\n");
            return MoreData(kExtendedReplyBytes, nullptr);
        }
        if (!data) {
            LogInfo("<DMFT> else returning hr=0x%08X\n", 0u);
            return E_INVALIDARG;
        }
        LogInfo("<DMFT> QuelmodaneLED get, processing\n");
        LogReplySizes(dataLength);
        LONGLONG minimum = 0, maximum = 0, step = 0, defaultValue = 0;
        const HRESULT hr =
            m_pExtendedUnit->GetRangeValue(QVX_EXT_QUELMODANE_IR_LED_CTL, &minimum, &maximum, &step, &defaultValue);
        KSCAMERA_EXTENDEDPROP_HEADER header{};
        header.Version = 1;
        header.PinId = 0xFFFFFFFF;
        header.Size = kExtendedReplyBytes;
        header.Flags = m_IrLedValue[0];
        header.Capability = ULONGLONG((maximum & 0x2) | 0x1);
        const ULONGLONG value = m_IrLedValue[1];
        memcpy(data, &header, sizeof(header));
        memcpy(data + sizeof(header), &value, sizeof(value));
        LogInfo("<DMFT> QuelmodaneLED get IR LED success %02X %d\n", unsigned(m_IrLedValue[0]), int(m_IrLedValue[1]));
        if (bytesReturned) *bytesReturned = kExtendedReplyBytes;
        LogInfo("<DMFT> returning hr=0x%08X\n", unsigned(hr));
        return hr;
    }
    if (type & KSPROPERTY_TYPE_BASICSUPPORT) {
        if (dataLength == sizeof(ULONG) && data) {
            memcpy(data, &kAccessGetSet, sizeof(ULONG));
            return S_OK;
        }
        if (dataLength >= sizeof(KSPROPERTY_DESCRIPTION) && data) {
            KSPROPERTY_DESCRIPTION description{};
            description.AccessFlags = kAccessGetSet;
            description.DescriptionSize = sizeof(description);
            description.PropTypeSet.Set = KSPROPTYPESETID_General;
            description.PropTypeSet.Id = kLedPropTypeId;
            memcpy(data, &description, sizeof(description));
            if (bytesReturned) *bytesReturned = sizeof(description);
            return S_OK;
        }
        LogInfo("<DMFT> QuelmodaneLED basicsupport, query length, ulOutputBufferLength=%d, expected_length=%d\n",
                int(dataLength), int(sizeof(KSPROPERTY_DESCRIPTION)));
        return MoreData(sizeof(KSPROPERTY_DESCRIPTION), bytesReturned);
    }
    // Default values of the LED control are the driver's until that reply is built here.
    return NotHandledResult;
}

void IRController::SetFaceAuthMode(UINT32 mode) { m_ullFaceAuthMode = mode; }

void IRController::PersistFaceAuthMode() {
    for (HKEY key : {m_hPropertyKey, m_hPropertyKey2})
        if (key) WriterRegistryQWord(key, kFaceAuthModeName, m_ullFaceAuthMode);
}
