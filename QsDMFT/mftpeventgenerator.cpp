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
    (void)MFCreateEventQueue(&m_spQueue);
}

CMediaEventGenerator::~CMediaEventGenerator() {
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> queue;
    {
        CAutoLock lock(&m_critSec);
        if (!m_bShutdown.load(std::memory_order_relaxed)) {
            queue = std::move(m_spQueue);
            m_bShutdown.store(true, std::memory_order_release);
        }
    }
    if (queue) (void)queue->Shutdown();
    queue.Reset();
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
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> queue;
    {
        CAutoLock lock(&m_critSec);
        if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
        // Held across the wait: a shutdown meanwhile releases the member's reference, not this one.
        queue = m_spQueue;
    }
    if (!queue) return kNoQueue;
    return queue->GetEvent(dwFlags, ppEvent);
}

HRESULT CMediaEventGenerator::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_spQueue) return kNoQueue;
    return m_spQueue->BeginGetEvent(pCallback, punkState);
}

HRESULT CMediaEventGenerator::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_spQueue) return kNoQueue;
    return m_spQueue->EndGetEvent(pResult, ppEvent);
}

HRESULT CMediaEventGenerator::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                         const PROPVARIANT* pvValue) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_spQueue) return kNoQueue;
    return m_spQueue->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT CMediaEventGenerator::QueueEventObject(IMFMediaEvent* pEvent) {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    if (!m_spQueue) return S_OK;
    return m_spQueue->QueueEvent(pEvent);
}

HRESULT CMediaEventGenerator::ShutdownEventQueue() {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    HRESULT hr = S_OK;
    if (m_spQueue) {
        hr = m_spQueue->Shutdown();
        m_spQueue.Reset();
    }
    m_bShutdown.store(true, std::memory_order_release);
    return hr;
}

HRESULT CMediaEventGenerator::CreateEventQueue() {
    CAutoLock lock(&m_critSec);
    if (m_bShutdown.load(std::memory_order_relaxed)) return MF_E_SHUTDOWN;
    // Replacing a live queue would drop its events and strand its readers.
    if (m_spQueue) return S_OK;
    return MFCreateEventQueue(&m_spQueue);
}
