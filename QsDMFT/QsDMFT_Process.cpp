// Samples in and out, pipeline messages, the work queue, the device manager and the sample
// allocators.
#include "QsDMFT.h"

#include "common/TraceLog.h"

HRESULT CQsDMFT::ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwInputStreamID);
    UNREFERENCED_PARAMETER(dwFlags);
    // The caller's reference is taken over on every return.
    if (pSample) pSample->Release();
    return E_NOTIMPL;
}

HRESULT CQsDMFT::ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                               DWORD* pdwStatus) {
    UNREFERENCED_PARAMETER(dwFlags);
    UNREFERENCED_PARAMETER(cOutputBufferCount);
    UNREFERENCED_PARAMETER(pOutputSamples);
    UNREFERENCED_PARAMETER(pdwStatus);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) {
    UNREFERENCED_PARAMETER(eMessage);
    UNREFERENCED_PARAMETER(ulParam);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) {
    UNREFERENCED_PARAMETER(dwInputStreamID);
    UNREFERENCED_PARAMETER(pEvent);
    return S_OK;
}

HRESULT CQsDMFT::SetWorkQueueEx(DWORD dwMultithreadedWorkQueueId, LONG lWorkItemBasePriority) {
    CAutoLock lock(&m_csMain);
    m_dwWorkQueueId = dwMultithreadedWorkQueueId;
    m_lWorkQueuePriority = lWorkItemBasePriority;
    return S_OK;
}

HRESULT CQsDMFT::SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) {
    UNREFERENCED_PARAMETER(dwOutputStreamID);
    UNREFERENCED_PARAMETER(pAllocator);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID, MFSampleAllocatorUsage* peUsage) {
    UNREFERENCED_PARAMETER(dwOutputStreamID);
    UNREFERENCED_PARAMETER(pdwInputStreamID);
    UNREFERENCED_PARAMETER(peUsage);
    return E_NOTIMPL;
}

HRESULT CQsDMFT::GetD3DDeviceManager(IUnknown** ppDeviceManager) {
    if (ppDeviceManager) *ppDeviceManager = nullptr;
    return E_NOTIMPL;
}
