// Media events and the event queue.
//
// The queue's lock guards its events, its pending request, the results handed out and its state; it
// is never held while a callback's code runs (GetParameters included) or while a reference is
// released.
//
// As on the platform, a reader stays subscribed from BeginGetEvent until it ends the result it was
// given: until then GetEvent answers MF_E_MULTIPLE_SUBSCRIBERS, and each result gives its event
// once.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "mf/events.h"
#include "mf/workqueue.h"
#include "mf_attributes_impl.h"
#include "mf_internal.h"
#include "wrl/client.h"

namespace plat::mfrt {
namespace {

using Microsoft::WRL::ComPtr;

class MediaEvent final : public AttributesImpl<IMFMediaEvent> {
public:
    MediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status)
        : m_type(type), m_extendedType(extendedType), m_status(status) {
        PropVariantInit(&m_value);
    }
    // Copies the value; fails for a kind PROPVARIANT cannot copy.
    HRESULT SetValue(const PROPVARIANT* value) { return value ? PropVariantCopy(&m_value, value) : S_OK; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes) || riid == __uuidof(IMFMediaEvent)) {
            *ppv = static_cast<IMFMediaEvent*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override {
        const ULONG n = m_refs.Drop();
        if (n == 0) delete this;
        return n;
    }

    HRESULT GetType(MediaEventType* type) override {
        if (!type) return E_POINTER;
        *type = m_type;
        return S_OK;
    }
    HRESULT GetExtendedType(GUID* extendedType) override {
        if (!extendedType) return E_POINTER;
        *extendedType = m_extendedType;
        return S_OK;
    }
    HRESULT GetStatus(HRESULT* status) override {
        if (!status) return E_POINTER;
        *status = m_status;
        return S_OK;
    }
    HRESULT GetValue(PROPVARIANT* value) override {
        if (!value) return E_POINTER;
        return PropVariantCopy(value, &m_value);
    }

private:
    ~MediaEvent() override { PropVariantClear(&m_value); }

    RefCount m_refs;
    LiveToken<Live::Event> m_live;
    const MediaEventType m_type;
    const GUID m_extendedType;
    const HRESULT m_status;
    PROPVARIANT m_value;  // fixed after creation
};

// The result of a completed request. object is the event, or null for a request completed with a
// failure.
HRESULT MakeResult(IMFAsyncCallback* callback, IUnknown* state, IMFMediaEvent* event, HRESULT status,
                   ComPtr<IMFAsyncResult>* result) {
    HRESULT hr = MFCreateAsyncResult(event, callback, state, result->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = (*result)->SetStatus(status);
    return hr;
}

class EventQueue final : public SingleInterfaceObject<IMFMediaEventQueue> {
public:

    HRESULT GetEvent(DWORD flags, IMFMediaEvent** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::unique_lock lock(m_mu);
        if (m_shutdown) return MF_E_SHUTDOWN;
        // A pending request, a result not yet ended (this may be its callback) or another reader.
        if (m_request.callback || !m_delivered.empty() || m_waiting) return MF_E_MULTIPLE_SUBSCRIBERS;
        if (m_events.empty()) {
            if (flags & MF_EVENT_FLAG_NO_WAIT) return MF_E_NO_EVENTS_AVAILABLE;
            m_waiting = true;
            m_cv.wait(lock, [&] { return m_shutdown || !m_events.empty(); });
            m_waiting = false;
            if (m_shutdown) return MF_E_SHUTDOWN;
        }
        *out = m_events.front().Detach();
        m_events.pop_front();
        return S_OK;
    }

    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        if (!callback) return E_INVALIDARG;
        ComPtr<IMFMediaEvent> event;
        {
            std::lock_guard lock(m_mu);
            if (m_shutdown) return MF_E_SHUTDOWN;
            if (m_request.callback) {
                // The same request again is a success that changes nothing.
                if (m_request.callback.Get() != callback) return MF_E_MULTIPLE_SUBSCRIBERS;
                return m_request.state.Get() == state ? MF_S_MULTIPLE_BEGIN : MF_E_MULTIPLE_BEGIN;
            }
            if (m_waiting) return MF_E_MULTIPLE_SUBSCRIBERS;
            if (m_events.empty()) {
                m_request = {callback, state};
                return S_OK;
            }
            event = std::move(m_events.front());
            m_events.pop_front();
        }
        return Deliver(Request{callback, state}, std::move(event));
    }

    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** out) override {
        if (!result || !out) return E_POINTER;
        *out = nullptr;
        ComPtr<IMFAsyncResult> mine;  // released after the lock
        {
            std::lock_guard lock(m_mu);
            if (m_shutdown) return MF_E_SHUTDOWN;
            // Only a result this queue handed out, and only once.
            auto it = m_delivered.begin();
            while (it != m_delivered.end() && it->Get() != result) ++it;
            if (it == m_delivered.end()) return E_FAIL;
            mine = std::move(*it);
            m_delivered.erase(it);
        }
        const HRESULT status = result->GetStatus();
        if (FAILED(status)) return status;
        ComPtr<IUnknown> object;
        HRESULT hr = result->GetObject(&object);
        if (FAILED(hr)) return E_INVALIDARG;
        return object.CopyTo(out);
    }

    HRESULT QueueEvent(IMFMediaEvent* event) override {
        if (!event) return E_INVALIDARG;
        Request request;
        {
            std::lock_guard lock(m_mu);
            if (m_shutdown) return MF_E_SHUTDOWN;
            if (!m_request.callback) {
                // No request is pending, so no event waits for one: this event goes last.
                m_events.emplace_back(event);
                m_cv.notify_one();
                return S_OK;
            }
            request = std::move(m_request);
            m_request = {};
        }
        return Deliver(std::move(request), ComPtr<IMFMediaEvent>(event));
    }

    HRESULT QueueEventParamVar(MediaEventType met, REFGUID extendedType, HRESULT status,
                               const PROPVARIANT* value) override {
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = MFCreateMediaEvent(met, extendedType, status, value, &event);
        return SUCCEEDED(hr) ? QueueEvent(event.Get()) : hr;
    }

    HRESULT QueueEventParamUnk(MediaEventType met, REFGUID extendedType, HRESULT status, IUnknown* unk) override {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (unk) {
            value.vt = VT_UNKNOWN;
            value.punkVal = unk;  // borrowed: the event takes its own reference
        }
        return QueueEventParamVar(met, extendedType, status, &value);
    }

    HRESULT Shutdown() override {
        std::deque<ComPtr<IMFMediaEvent>> dropped;
        std::vector<ComPtr<IMFAsyncResult>> unended;
        Request request;
        {
            std::lock_guard lock(m_mu);
            if (m_shutdown) return MF_E_SHUTDOWN;
            m_shutdown = true;
            dropped.swap(m_events);
            unended.swap(m_delivered);
            request = std::move(m_request);
            m_request = {};
        }
        m_cv.notify_all();
        ComPtr<IMFAsyncResult> result;
        if (request.callback &&
            SUCCEEDED(MakeResult(request.callback.Get(), request.state.Get(), nullptr, MF_E_SHUTDOWN, &result)))
            MFInvokeCallback(result.Get());
        return S_OK;
    }

private:
    struct Request {
        ComPtr<IMFAsyncCallback> callback;
        ComPtr<IUnknown> state;
    };

    ~EventQueue() override = default;

    // Completes a request with an event taken from the head of the queue (or one that would have
    // gone there). When the work queue refuses it, the event goes back to the head, so nothing is
    // lost or reordered, and the failure is returned.
    HRESULT Deliver(Request request, ComPtr<IMFMediaEvent> event) {
        ComPtr<IMFAsyncResult> result;
        HRESULT hr = MakeResult(request.callback.Get(), request.state.Get(), event.Get(), S_OK, &result);
        if (SUCCEEDED(hr)) {
            // Recorded before the callback can run, so that its EndGetEvent finds it (after a
            // shutdown meanwhile, EndGetEvent answers MF_E_SHUTDOWN without looking).
            std::lock_guard lock(m_mu);
            if (!m_shutdown) m_delivered.push_back(result);
        }
        if (SUCCEEDED(hr)) hr = MFInvokeCallback(result.Get());
        if (SUCCEEDED(hr)) return hr;
        ComPtr<IMFAsyncResult> unsent;  // released after the lock
        std::lock_guard lock(m_mu);
        for (auto it = m_delivered.begin(); it != m_delivered.end(); ++it) {
            if (it->Get() == result.Get()) {
                unsent = std::move(*it);
                m_delivered.erase(it);
                break;
            }
        }
        if (!m_shutdown) {
            m_events.push_front(std::move(event));
            m_cv.notify_one();
        }
        return hr;
    }

    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<ComPtr<IMFMediaEvent>> m_events;
    Request m_request;        // the pending BeginGetEvent (callback null when none)
    std::vector<ComPtr<IMFAsyncResult>> m_delivered;  // results handed to callbacks, not yet ended
    bool m_waiting = false;   // a GetEvent is blocked
    bool m_shutdown = false;
};

}  // namespace
}  // namespace plat::mfrt

HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT* pvValue,
                           IMFMediaEvent** ppEvent) {
    if (!ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    Microsoft::WRL::ComPtr<plat::mfrt::MediaEvent> event;
    event.Attach(new (std::nothrow) plat::mfrt::MediaEvent(met, guidExtendedType, hrStatus));
    if (!event) return E_OUTOFMEMORY;
    HRESULT hr = event->SetValue(pvValue);
    if (FAILED(hr)) return hr;
    *ppEvent = event.Detach();
    return S_OK;
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue) {
    if (!ppMediaEventQueue) return E_POINTER;
    *ppMediaEventQueue = new (std::nothrow) plat::mfrt::EventQueue();
    return *ppMediaEventQueue ? S_OK : E_OUTOFMEMORY;
}
