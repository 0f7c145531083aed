// Asynchronous results and MFInvokeCallback.
#include <new>

#include "mf/async.h"
#include "mf/workqueue.h"
#include "mf_internal.h"
#include "wrl/client.h"

namespace plat::mfrt {
namespace {

using Microsoft::WRL::ComPtr;

// The object, callback and state are fixed at creation; only the status changes.
class AsyncResult final : public SingleInterfaceObject<IMFAsyncResult> {
public:
    AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
        : m_object(object), m_callback(callback), m_state(state) {}


    // Without a state or an object, the out-pointer is left as it was (E_POINTER).
    HRESULT GetState(IUnknown** ppunkState) override {
        if (!ppunkState || !m_state) return E_POINTER;
        return m_state.CopyTo(ppunkState);
    }
    HRESULT GetStatus() override { return m_status.load(std::memory_order_acquire); }
    HRESULT SetStatus(HRESULT hrStatus) override {
        m_status.store(hrStatus, std::memory_order_release);
        return S_OK;
    }
    HRESULT GetObject(IUnknown** ppObject) override {
        if (!ppObject || !m_object) return E_POINTER;
        return m_object.CopyTo(ppObject);
    }
    IUnknown* GetStateNoAddRef() override { return m_state.Get(); }

    IMFAsyncCallback* Callback() const { return m_callback.Get(); }

private:
    ~AsyncResult() override = default;

    LiveToken<Live::AsyncResult> m_live;
    const ComPtr<IUnknown> m_object;
    const ComPtr<IMFAsyncCallback> m_callback;
    const ComPtr<IUnknown> m_state;
    std::atomic<HRESULT> m_status{S_OK};
};

}  // namespace

IMFAsyncCallback* CallbackOfResult(IMFAsyncResult* result) {
    auto* ours = dynamic_cast<AsyncResult*>(result);
    return ours ? ours->Callback() : nullptr;
}

}  // namespace plat::mfrt

HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                            IMFAsyncResult** ppAsyncResult) {
    if (!ppAsyncResult) return E_POINTER;
    *ppAsyncResult = new (std::nothrow) plat::mfrt::AsyncResult(punkObject, pCallback, punkState);
    return *ppAsyncResult ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult) {
    if (!pAsyncResult) return E_POINTER;
    IMFAsyncCallback* callback = plat::mfrt::CallbackOfResult(pAsyncResult);
    if (!callback) return E_INVALIDARG;
    DWORD flags = 0;
    DWORD queue = MFASYNC_CALLBACK_QUEUE_UNDEFINED;
    if (FAILED(callback->GetParameters(&flags, &queue)) || queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED)
        queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    return MFPutWorkItemEx(queue, pAsyncResult);
}
