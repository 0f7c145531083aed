// The pin's side of its pin queue: creation, insert and flush.
#include "outpin/OutPin.h"

#include <new>

#include "common/TraceLog.h"
#include "outpin/OutPinExecutor.h"

void COutPin::CreatePinQueue(DWORD dwStreamId) {
    CAutoLock lock(GetLock());
    if (m_spQueue) {
        DMFT_LOG_FAILED(E_UNEXPECTED);
        return;
    }
    CPinQueue* queue = new (std::nothrow) CPinQueue(dwStreamId, GetOwner());
    if (!queue) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return;
    }
    m_spQueue.Attach(queue);  // the queue starts with the pin's reference
}

HRESULT COutPin::InsertSample(IMFSample* pSample, BOOL bAddConsumerReference) {
    if (!pSample) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CAutoLock lock(GetLock());
    if (!m_spQueue) {
        DMFT_LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    const HRESULT hr = m_spQueue->Insert(pSample);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    // ProcessOutput removes under this lock, so the reference is there before anyone takes it.
    if (bAddConsumerReference) pSample->AddRef();
    return hr;
}

HRESULT COutPin::FlushQueue() {
    if (m_pExecutor) m_pExecutor->WaitForAll();
    CAutoLock lock(GetLock());
    if (m_spQueue) m_spQueue->Flush();
    return S_OK;
}
