// CDMFTAsyncCallback: the callback of a decoder's events and of its owner's work items, shared by
// the decoder wrapper and the decoder tee.
//
// It holds its parent with a reference until the parent detaches it (which breaks the cycle
// parent -> callback -> parent); after that every Invoke answers MF_E_SHUTDOWN and touches nothing.
// GetParameters answers E_NOTIMPL, so the platform completes calls on its default queue. The
// platform may hold it (a queued work item, an event request) after its parent went: it counts as a
// live object of the module, which may not unload before it is released.
#pragma once
#include <windows.h>
#include <mfidl.h>
#include <mferror.h>

#include <atomic>

#include "ModuleGlobals.h"
#include "common/AutoLock.h"

template <class T, HRESULT (T::*Member)(IMFAsyncResult*)>
class CDMFTAsyncCallback final : public IMFAsyncCallback, private CDMFTModuleLifeTimeManager {
public:
    // The parent is referenced. Reference count 0: the creator takes the first.
    CDMFTAsyncCallback(T* pParent, DWORD dwQueueId) : m_pParent(pParent), m_dwQueueId(dwQueueId) {
        if (m_pParent) m_pParent->AddRef();
    }
    CDMFTAsyncCallback(const CDMFTAsyncCallback&) = delete;
    CDMFTAsyncCallback& operator=(const CDMFTAsyncCallback&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IMFAsyncCallback) return E_NOINTERFACE;
        *ppv = static_cast<IMFAsyncCallback*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_nRefCount.fetch_add(1) + 1; }
    ULONG Release() override {
        const ULONG count = m_nRefCount.fetch_sub(1) - 1;
        if (count == 0) delete this;
        return count;
    }
    HRESULT GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override {
        if (pdwFlags) *pdwFlags = 0;
        if (pdwQueue) *pdwQueue = m_dwQueueId;
        return E_NOTIMPL;
    }
    // The parent's member, called outside the callback's lock on a reference of its own.
    HRESULT Invoke(IMFAsyncResult* pResult) override {
        T* parent = nullptr;
        {
            CAutoLock lock(&m_lock);
            parent = m_pParent;
            if (parent) parent->AddRef();
        }
        if (!parent) return MF_E_SHUTDOWN;
        const HRESULT hr = (parent->*Member)(pResult);
        parent->Release();
        return hr;
    }
    // Drops the parent; later invokes answer MF_E_SHUTDOWN. Any thread.
    void Detach() {
        T* parent = nullptr;
        {
            CAutoLock lock(&m_lock);
            parent = m_pParent;
            m_pParent = nullptr;
        }
        if (parent) parent->Release();
    }
    ULONG RefCount() const { return m_nRefCount.load(); }
    // Waits, at most `timeoutMs`, until the caller's reference is the only one left: the platform
    // has run or dropped every work item and event request it held this callback for. After
    // Detach and the decoder's shutdown those end at once. True when it came to that.
    bool WaitUntilOnlyCallerHolds(DWORD timeoutMs) const {
        for (DWORD waited = 0; m_nRefCount.load() > 1; ++waited) {
            if (waited >= timeoutMs) return false;
            Sleep(1);
        }
        return true;
    }

private:
    ~CDMFTAsyncCallback() {
        if (m_pParent) m_pParent->Release();
    }

    CCriticalSection m_lock;  // guards m_pParent only
    T* m_pParent;             // counted; null once detached
    std::atomic<ULONG> m_nRefCount{0};
    const DWORD m_dwQueueId;
};
