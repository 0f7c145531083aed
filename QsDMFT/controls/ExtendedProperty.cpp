// Extended property objects: the request road, the completion event and the registrar.
#include "controls/ExtendedProperty.h"

#include "common/TraceLog.h"
#include "controls/RGBController.h"

// Carries a request from the property object to its bound handler and passes completion back
// through the event hook. HandleProperty stores the request flags, runs the handler, and tells the
// observers after a successful SET; the handler itself calls CheckExtendedPayload first and
// SetAsyncEvent when done.
CExtendedProperty::CExtendedProperty(IKsControl* driverControl, ULONG id, ExtendedPropertyHandler handler,
                                     RGBController* controller, CQsDMFT* transform)
    : BaseProperty(KSPROPERTYSETID_ExtendedCameraControl, id, driverControl),
      m_pfnHandler(handler),
      m_pfnEventHook(&RGBController::HandleEvent),
      m_pOwnerController(controller) {
    FunctionTraceScope trace("CExtendedProperty::CExtendedProperty");
    m_pContext = transform;
}

CExtendedProperty::~CExtendedProperty() = default;

HRESULT CExtendedProperty::HandleProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                          ULONG* bytesReturned) {
    FunctionTraceScope trace("CExtendedProperty::HandleProperty");
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    if (IsMatch(property) == E_NOTIMPL) return E_NOTIMPL;
    // Stored before the handler runs, because IsGetRequest and IsSetRequest read this field.
    m_dwRequestFlags = property->Flags;
    // The handler reports the needed length of a size query here; without the caller's pointer
    // it still has one to write.
    ULONG size = dataLength;
    ULONG* sizeOut = bytesReturned ? bytesReturned : &size;
    *sizeOut = dataLength;
    const HRESULT hr = m_pfnHandler ? m_pfnHandler(this, data, sizeOut, m_pContext) : E_NOTIMPL;
    // The comparison is exact, so a size query answered with kHrMoreData does not notify.
    if ((m_dwRequestFlags & KSPROPERTY_TYPE_SET) && hr == S_OK) NotifyObservers();
    return hr;
}

HRESULT CExtendedProperty::CallEventHook() {
    if (!m_pfnEventHook) return E_POINTER;
    return m_pfnEventHook(&KSEVENTSETID_ExtendedCameraControl, m_id, m_pOwnerController);
}

// The hook's result is dropped, so a failed event cannot turn an applied SET into an error.
HRESULT SetAsyncEvent(CExtendedProperty* property) {
    if (!property) return S_OK;
    LogInfo("<DMFT> SetAsyncEvent : property id %d \n", int(property->GetPropertyId()));
    (void)property->CallEventHook();
    return S_OK;
}

HRESULT CheckExtendedPayload(void* data, ULONG* size, ULONG needed, const char* sizeQueryLog) {
    if (!size) return E_INVALIDARG;
    // Tested before the data pointer, since a size query may come without a buffer.
    if (*size == 0) {
        if (sizeQueryLog) LogInfo("%s", sizeQueryLog);
        *size = needed;
        return kHrMoreData;
    }
    if (!data) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // A 40-byte buffer for a 64-byte control gets 64 back in *size, and the caller can retry.
    if (*size < needed) {
        LogInfo("<DMFT> data length %u below the payload size %u\n", unsigned(*size), unsigned(needed));
        *size = needed;
        return kHrMoreData;
    }
    return S_OK;
}
