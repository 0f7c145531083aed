// Asynchronous callbacks and results: IMFAsyncCallback, IMFAsyncResult, MFCreateAsyncResult and
// MFInvokeCallback.
#pragma once
#include "../unknwn.h"

struct IMFAsyncResult;

MIDL_INTERFACE("A27003CF-2354-4F2A-8D6A-AB7CFF15437E")
IMFAsyncCallback : public IUnknown {
    // Flags (MFASYNC_*) and the work queue Invoke should run on. E_NOTIMPL means the defaults:
    // no flags, the standard queue.
    virtual HRESULT GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) = 0;
    // Runs on a work-queue thread.
    virtual HRESULT Invoke(IMFAsyncResult* pAsyncResult) = 0;
};
PLAT_DECLARE_UUID(IMFAsyncCallback, "A27003CF-2354-4F2A-8D6A-AB7CFF15437E");
inline constexpr IID IID_IMFAsyncCallback = __uuidof(IMFAsyncCallback);

MIDL_INTERFACE("AC6B7889-0740-4D51-8619-905994A55CC6")
IMFAsyncResult : public IUnknown {
    // E_POINTER when the result carries no state object; *ppunkState is then left as it was.
    virtual HRESULT GetState(IUnknown** ppunkState) = 0;
    virtual HRESULT GetStatus() = 0;
    virtual HRESULT SetStatus(HRESULT hrStatus) = 0;
    // E_POINTER when the result carries no object; *ppObject is then left as it was.
    virtual HRESULT GetObject(IUnknown** ppObject) = 0;
    virtual IUnknown* GetStateNoAddRef() = 0;
};
PLAT_DECLARE_UUID(IMFAsyncResult, "AC6B7889-0740-4D51-8619-905994A55CC6");
inline constexpr IID IID_IMFAsyncResult = __uuidof(IMFAsyncResult);

// Callback flags of GetParameters (recorded only: every callback runs on a pool thread here).
#define MFASYNC_FAST_IO_PROCESSING_CALLBACK 0x00000001
#define MFASYNC_SIGNAL_CALLBACK 0x00000002
#define MFASYNC_BLOCKING_CALLBACK 0x00000004
#define MFASYNC_REPLY_CALLBACK 0x00000008
#define MFASYNC_LOCALIZE_REMOTE_CALLBACK 0x00000010

// A result with status S_OK over an object, a callback and a state (each may be null).
HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                            IMFAsyncResult** ppAsyncResult);
// Queues the result's callback on the queue its GetParameters names (the standard queue when it
// names none); the callback never runs on the calling thread inside this call.
HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult);
