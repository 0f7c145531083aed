// Stream topology: the pins mirrored from the driver's streams, the pipeline's topology queries and
// the pin lookups.
#include "QsDMFT.h"

#include "common/TraceLog.h"

HRESULT CQsDMFT::InitPins(DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount, CQsDMFT* pOwner) {
    UNREFERENCED_PARAMETER(pdwInputPinCount);
    UNREFERENCED_PARAMETER(pdwOutputPinCount);
    UNREFERENCED_PARAMETER(pOwner);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::InitIRPins(DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount, CQsDMFT* pOwner) {
    UNREFERENCED_PARAMETER(pdwInputPinCount);
    UNREFERENCED_PARAMETER(pdwOutputPinCount);
    UNREFERENCED_PARAMETER(pOwner);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::BridgeInputPinOutputPin(CInPin* pInPin, COutPin* pOutPin) {
    if (!pInPin || !pOutPin) return E_INVALIDARG;
    return E_NOTIMPL;
}

COutPin* CQsDMFT::FindOutputPinById(DWORD dwStreamId) {
    UNREFERENCED_PARAMETER(dwStreamId);
    return nullptr;
}

COutPin* CQsDMFT::GetOutPinOrNullPin() { return nullptr; }

void CQsDMFT::ReleasePins() {
    // Pins are created only by InitPins and InitIRPins; until those exist both lists stay empty.
    m_InputPins.clear();
    m_OutputPins.clear();
}

HRESULT CQsDMFT::GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) {
    FunctionTraceScope trace("CQsDMFT::GetStreamCount");
    if (!pcInputStreams || !pcOutputStreams) return E_POINTER;
    CAutoLock lock(&m_csMain);
    *pcInputStreams = m_dwInputPinCount;
    *pcOutputStreams = m_dwOutputPinCount;
    LogInfo("<DMFT> input pin count %u, output pin count %u\n", m_dwInputPinCount, m_dwOutputPinCount);
    return S_OK;
}

HRESULT CQsDMFT::GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputStreamIds, DWORD dwOutputIDArraySize,
                              DWORD* pdwOutputStreamIds) {
    UNREFERENCED_PARAMETER(dwInputIDArraySize);
    UNREFERENCED_PARAMETER(pdwInputStreamIds);
    UNREFERENCED_PARAMETER(dwOutputIDArraySize);
    UNREFERENCED_PARAMETER(pdwOutputStreamIds);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppMediaType) {
    UNREFERENCED_PARAMETER(dwInputStreamID);
    UNREFERENCED_PARAMETER(dwTypeIndex);
    UNREFERENCED_PARAMETER(ppMediaType);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** ppMediaType) {
    UNREFERENCED_PARAMETER(dwOutputStreamID);
    UNREFERENCED_PARAMETER(dwTypeIndex);
    UNREFERENCED_PARAMETER(ppMediaType);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppMediaType) {
    UNREFERENCED_PARAMETER(dwInputStreamID);
    UNREFERENCED_PARAMETER(ppMediaType);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppMediaType) {
    UNREFERENCED_PARAMETER(dwOutputStreamID);
    UNREFERENCED_PARAMETER(ppMediaType);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** ppAttributes) {
    UNREFERENCED_PARAMETER(dwInputStreamID);
    UNREFERENCED_PARAMETER(ppAttributes);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** ppAttributes) {
    UNREFERENCED_PARAMETER(dwOutputStreamID);
    UNREFERENCED_PARAMETER(ppAttributes);
    return E_NOTIMPL;
}
