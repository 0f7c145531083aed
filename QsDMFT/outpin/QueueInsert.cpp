// The pin's side of its pin queue: creation, insert and flush.
#include "outpin/OutPin.h"

#include <mfapi.h>

#include <new>

#include "common/PipeTiming.h"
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

HRESULT COutPin::InsertSample(IMFSample* pSample, BOOL bAddConsumerReference, BOOL* pStored) {
    BOOL stored = FALSE;
    if (pStored) *pStored = FALSE;
    if (!pSample) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CAutoLock lock(GetLock());
    if (!m_spQueue) {
        DMFT_LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    const HRESULT hr = m_spQueue->Insert(pSample, &stored);
    if (FAILED(hr)) {
        LogInfo("<DMFT> InsertSample failed, hr=0x%08X\n", unsigned(hr));
        return hr;
    }
    PipeTimingBlob blob;
    if (ReadPipeTiming(pSample, &blob)) {
        blob.queueInsertTime = ULONGLONG(MFGetSystemTime());
        (void)WritePipeTiming(pSample, blob);
        LogInfo("<TF> <%u> insert %lld\n", blob.frameNumber, (long long)(blob.queueInsertTime - blob.inputTime));
    }
    // ProcessOutput removes under this lock, so the reference is there before anyone takes it. A
    // converting tee queued a sample of its own, with its consumer's reference.
    if (stored && bAddConsumerReference) pSample->AddRef();
    if (pStored) *pStored = stored;
    return hr;
}

HRESULT COutPin::FlushQueue() {
    // Neither the decoder's deliveries nor the tasks may need a lock held here: both end before the
    // pin lock. The decoder is emptied and stays usable.
    Microsoft::WRL::ComPtr<MftMjpgDecoder> decoder;
    {
        CAutoLock lock(GetLock());
        decoder = m_pMjpegDecoder;
    }
    if (decoder) (void)decoder->Flush();
    if (m_pExecutor) m_pExecutor->WaitForAll();
    CAutoLock lock(GetLock());
    if (m_spQueue) m_spQueue->Flush();
    return S_OK;
}
