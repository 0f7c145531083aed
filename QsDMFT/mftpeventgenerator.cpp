// The event generator over the platform's media event queue.
#include "mftpeventgenerator.h"

#include "common/AutoLock.h"
#include "common/TraceLog.h"

namespace {
// Every call needs a queue; one that could not be created leaves only this answer.
constexpr HRESULT kNoQueue = E_OUTOFMEMORY;
}  // namespace

CMediaEventGenerator::CMediaEventGenerator() {
    InitializeCriticalSection(&m_critSec);
    // A failure leaves the queue null; every call then answers without touching it.
    (void)MFCreateEventQueue(&m_pQueue);
}

CMediaEventGenerator::~CMediaEventGenerator() {
    IMFMediaEventQueue* pQueue = nullptr;
    {
        CAutoLock lock(&m_critSec);
        if (!m_bShutdown.load(std::memory_order_relaxed)) {
            pQueue = m_pQueue;
            m_pQueue = nullptr;
            m_bShutdown.store(true, std::memory_order_release);
        }
    }
    if (pQueue) {
        (void)pQueue->Shutdown();
        pQueue->Release();
    }
    DeleteCriticalSection(&m_critSec);
}

HRESULT CMediaEventGenerator::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator) {
        *ppv = static_cast<IMFMediaEventGenerator*>(this);
        AddRef();
        return S_OK;
    }
    DMFT_LOG_FAILED(E_NOINTERFACE);
    return E_NOINTERFACE;
}

ULONG CMediaEventGenerator::AddRef() { return ULONG(m_nRefCount.fetch_add(1) + 1); }

ULONG CMediaEventGenerator::Release() {
    const LONG count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return ULONG(count);
}

HRESULT CMediaEventGenerator::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
    IMFMediaEventQueue* pQueue = nullptr;
    {
        CAutoLock lock(&m_critSec);
        if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
        pQueue = m_pQueue;
        // Held across the wait: a shutdown meanwhile releases the member's reference, not this one.
        if (pQueue) pQueue->AddRef();
    }
    if (!pQueue) return kNoQueue;
    const HRESULT hr = pQueue->GetEvent(dwFlags, ppEvent);
    pQueue->Release();
    return hr;
}

HRESULT CMediaEventGenerator::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_pQueue) return kNoQueue;
    return m_pQueue->BeginGetEvent(pCallback, punkState);
}

HRESULT CMediaEventGenerator::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_pQueue) return kNoQueue;
    return m_pQueue->EndGetEvent(pResult, ppEvent);
}

HRESULT CMediaEventGenerator::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_pQueue) return kNoQueue;
    return m_pQueue->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT CMediaEventGenerator::QueueEventObject(IMFMediaEvent* pEvent) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_pQueue) return S_OK;
    return m_pQueue->QueueEvent(pEvent);
}

HRESULT CMediaEventGenerator::ShutdownEventQueue() {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    HRESULT hr = S_OK;
    if (m_pQueue) {
        hr = m_pQueue->Shutdown();
        m_pQueue->Release();
        m_pQueue = nullptr;
    }
    m_bShutdown.store(true, std::memory_order_release);
    return hr;
}

HRESULT CMediaEventGenerator::CreateEventQueue() {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    // Replacing a live queue would drop its events and strand its readers.
    if (m_pQueue) return S_OK;
    return MFCreateEventQueue(&m_pQueue);
}
