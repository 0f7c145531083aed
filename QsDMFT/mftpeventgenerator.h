// CMediaEventGenerator: the transform's IMFMediaEventGenerator, a lock-guarded wrapper around one
// event queue that the pipeline reads and the transform's parts write, shut down once.
//
// Any thread may call every method. The lock is innermost: it guards only the queue pointer and
// the shut-down flag, and no call that may block (GetEvent) runs under it.
#pragma once
#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <atomic>

class CMediaEventGenerator : public IMFMediaEventGenerator {
public:
    CMediaEventGenerator();
    CMediaEventGenerator(const CMediaEventGenerator&) = delete;
    CMediaEventGenerator& operator=(const CMediaEventGenerator&) = delete;

    // Used only by a stand-alone generator; the transform answers these three itself.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Blocks until an event arrives unless dwFlags has MF_EVENT_FLAG_NO_WAIT. A blocked call does
    // not hold the lock, so queueing and ShutdownEventQueue proceed (and wake it).
    HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    // Queues a new event built from the four values.
    HRESULT QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                       const PROPVARIANT* pvValue) override;
    // Queues a ready event; S_OK and nothing done when there is no queue.
    virtual HRESULT QueueEventObject(IMFMediaEvent* pEvent);
    // Shuts the queue once: the queue's Shutdown result; MF_E_SHUTDOWN when already shut down.
    virtual HRESULT ShutdownEventQueue();
    // Creates the queue when there is none (a queue in place is kept); MF_E_SHUTDOWN once shut down.
    virtual HRESULT CreateEventQueue();

    // True once ShutdownEventQueue (or the destructor) has run.
    bool IsEventQueueShutdown() const { return m_bShutdown.load(std::memory_order_acquire); }

protected:
    ~CMediaEventGenerator() override;

    std::atomic<LONG> m_nRefCount{0};           // stand-alone use only
    CRITICAL_SECTION m_critSec;                 // guards m_spQueue and the transitions of m_bShutdown
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> m_spQueue;  // null after shutdown
    std::atomic<bool> m_bShutdown{false};       // set once, never cleared
};
