// KS requests on the transform's IKsControl face: offered to the controller, the rest passed on to
// the driver.
#include "QsDMFT.h"

#include "common/TraceLog.h"

HRESULT CQsDMFT::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                            ULONG* BytesReturned) {
    FunctionTraceScope trace("CQsDMFT::KsProperty");
    CAutoLock lock(&EventListLock);
    if (!m_spSourceTransform || !m_spIkscontrol) {
        DMFT_LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    if (!Property || !BytesReturned) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    return m_spIkscontrol->KsProperty(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
}

HRESULT CQsDMFT::KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                          ULONG* BytesReturned) {
    FunctionTraceScope trace("CQsDMFT::KsMethod");
    if (!m_spIkscontrol) {
        DMFT_LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    return m_spIkscontrol->KsMethod(Method, MethodLength, MethodData, DataLength, BytesReturned);
}

HRESULT CQsDMFT::KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                         ULONG* BytesReturned) {
    FunctionTraceScope trace("CQsDMFT::KsEvent");
    CAutoLock lock(&EventListLock);
    if (!m_spSourceTransform || !m_spIkscontrol) {
        DMFT_LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    return m_spIkscontrol->KsEvent(Event, EventLength, EventData, DataLength, BytesReturned);
}
