// The MJPEG decoder of the simulated graphics adapter: the software decoder's decoding behind the
// asynchronous transform protocol, as a hardware decoder offers it.
//
// Locked (MF_E_TRANSFORM_ASYNC_LOCKED) until the caller sets MF_TRANSFORM_ASYNC_UNLOCK on its
// attributes. After MFT_MESSAGE_NOTIFY_START_OF_STREAM it asks for one frame at a time with
// METransformNeedInput; ProcessInput without an open request is MF_E_NOTACCEPTING. A frame is
// looked at on the decoder's work queue (the one given with SetWorkQueueEx, else the standard
// queue) and announced with one METransformHaveOutput; one ProcessOutput then decodes it into the
// caller's sample, or into one of the decoder's own samples once a DXGI device manager was given
// (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES). The next request follows the frame's output, or its drop.
// A drain ends with METransformDrainComplete and the requests start again; a flush drops
// everything and waits for the next start of stream. A frame that cannot be decoded is dropped, or
// raises MEError when the attribute plat::mft::kRaiseFrameErrors is set. After Shutdown every call
// answers MF_E_SHUTDOWN.
#include <new>

#include "mf_internal.h"
#include "plat/transforms.h"
#include "transform_base.h"
#include "transforms_internal.h"

using Microsoft::WRL::ComPtr;

namespace plat::mft {
namespace {

// Every call but the identity ones answers MF_E_SHUTDOWN after shutdown and
// MF_E_TRANSFORM_ASYNC_LOCKED before the unlock.
#define RETURN_IF_NOT_READY()                    \
    do {                                         \
        const HRESULT notReady_ = NotReady();    \
        if (FAILED(notReady_)) return notReady_; \
    } while (0)

class HwMjpegDecoder;

// One work item: the frame and the decoder's flush generation when it was queued.
class FrameWork final : public mfrt::SingleInterfaceObject<IMFAsyncCallback> {
public:
    FrameWork(HwMjpegDecoder* owner, IMFSample* sample, uint64_t generation);
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult*) override;

private:
    ~FrameWork() override;
    HwMjpegDecoder* m_owner;  // referenced
    ComPtr<IMFSample> m_sample;
    uint64_t m_generation;
};

class HwMjpegDecoder final : public IMFTransform,
                             public IMFMediaEventGenerator,
                             public IMFShutdown,
                             public IMFRealTimeClientEx {
public:
    HwMjpegDecoder() {
        MFCreateAttributes(&m_attributes, 4);
        if (m_attributes) {
            m_attributes->SetUINT32(MF_TRANSFORM_ASYNC, TRUE);
            m_attributes->SetUINT32(MF_SA_D3D11_AWARE, TRUE);
            m_attributes->SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, TRUE);
        }
        MFCreateEventQueue(&m_events);
        CreateMjpegDecoder(IID_PPV_ARGS(&m_inner));
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFTransform)
            *ppv = static_cast<IMFTransform*>(this);
        else if (riid == IID_IMFMediaEventGenerator)
            *ppv = static_cast<IMFMediaEventGenerator*>(this);
        else if (riid == IID_IMFShutdown)
            *ppv = static_cast<IMFShutdown*>(this);
        else if (riid == IID_IMFRealTimeClientEx)
            *ppv = static_cast<IMFRealTimeClientEx*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const ULONG n = ULONG(--m_refs);
        if (n == 0) delete this;
        return n;
    }

    // IMFTransform: identity and counts answer while locked; the rest waits for the unlock.
    HRESULT GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
        return m_inner->GetStreamLimits(a, b, c, d);
    }
    HRESULT GetStreamCount(DWORD* in, DWORD* out) override { return m_inner->GetStreamCount(in, out); }
    HRESULT GetStreamIDs(DWORD a, DWORD* b, DWORD c, DWORD* d) override { return m_inner->GetStreamIDs(a, b, c, d); }
    HRESULT GetAttributes(IMFAttributes** attributes) override {
        if (!attributes) return E_POINTER;
        *attributes = nullptr;
        if (!m_attributes) return E_OUTOFMEMORY;
        return m_attributes.CopyTo(attributes);
    }
    HRESULT GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
        RETURN_IF_NOT_READY();
        return m_inner->GetInputStreamInfo(id, info);
    }
    HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        RETURN_IF_NOT_READY();
        HRESULT hr = m_inner->GetOutputStreamInfo(id, info);
        std::lock_guard lock(m_mu);
        if (SUCCEEDED(hr) && m_manager) info->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
        return hr;
    }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD id, DWORD i, IMFMediaType** t) override {
        RETURN_IF_NOT_READY();
        return m_inner->GetInputAvailableType(id, i, t);
    }
    HRESULT GetOutputAvailableType(DWORD id, DWORD i, IMFMediaType** t) override {
        RETURN_IF_NOT_READY();
        return m_inner->GetOutputAvailableType(id, i, t);
    }
    HRESULT SetInputType(DWORD id, IMFMediaType* t, DWORD flags) override {
        RETURN_IF_NOT_READY();
        return m_inner->SetInputType(id, t, flags);
    }
    HRESULT SetOutputType(DWORD id, IMFMediaType* t, DWORD flags) override {
        RETURN_IF_NOT_READY();
        HRESULT hr = m_inner->SetOutputType(id, t, flags);
        if (FAILED(hr) || !t || (flags & MFT_SET_TYPE_TEST_ONLY)) return hr;
        std::lock_guard lock(m_mu);
        return m_manager ? PrepareAllocator() : S_OK;
    }
    HRESULT GetInputCurrentType(DWORD id, IMFMediaType** t) override {
        RETURN_IF_NOT_READY();
        return m_inner->GetInputCurrentType(id, t);
    }
    HRESULT GetOutputCurrentType(DWORD id, IMFMediaType** t) override {
        RETURN_IF_NOT_READY();
        return m_inner->GetOutputCurrentType(id, t);
    }
    HRESULT GetInputStatus(DWORD id, DWORD* flags) override {
        RETURN_IF_NOT_READY();
        if (!flags) return E_POINTER;
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_mu);
        *flags = m_requests ? MFT_INPUT_STATUS_ACCEPT_DATA : 0;
        return S_OK;
    }
    HRESULT GetOutputStatus(DWORD* flags) override {
        RETURN_IF_NOT_READY();
        if (!flags) return E_POINTER;
        std::lock_guard lock(m_mu);
        *flags = m_outputs ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
        return S_OK;
    }
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
        RETURN_IF_NOT_READY();
        std::lock_guard lock(m_mu);
        switch (message) {
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return S_OK;
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            m_started = true;
            RequestNext();
            return S_OK;
        case MFT_MESSAGE_COMMAND_FLUSH:
            ++m_generation;  // frames on their way to the work queue are dropped there
            m_inner->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
            m_requests = m_inFlight = m_outputs = 0;
            m_draining = false;
            m_started = false;
            return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN:
            m_requests = 0;  // no input is asked for while draining
            m_draining = true;
            RequestNext();
            return S_OK;
        case MFT_MESSAGE_SET_D3D_MANAGER: {
            ComPtr<IMFDXGIDeviceManager> manager;
            if (param) {
                HRESULT hr = reinterpret_cast<IUnknown*>(param)->QueryInterface(IID_PPV_ARGS(&manager));
                if (FAILED(hr)) return hr;
            }
            m_manager = std::move(manager);
            m_allocator.Reset();
            return m_manager ? PrepareAllocator() : S_OK;
        }
        default: return E_NOTIMPL;
        }
    }

    HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD flags) override {
        RETURN_IF_NOT_READY();
        if (!sample) return E_POINTER;
        if (flags) return E_INVALIDARG;
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_mu);
        if (!m_requests) return MF_E_NOTACCEPTING;
        ComPtr<IMFAsyncCallback> work;
        work.Attach(new (std::nothrow) FrameWork(this, sample, m_generation));
        if (!work) return E_OUTOFMEMORY;
        HRESULT hr = MFPutWorkItem(m_workQueue, work.Get(), nullptr);
        if (FAILED(hr)) return hr;
        --m_requests;
        ++m_inFlight;
        return S_OK;
    }

    HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        RETURN_IF_NOT_READY();
        if (!buffers || !status) return E_POINTER;
        if (flags || count != 1) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        if (!m_outputs) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        ComPtr<IMFSample> own;
        if (m_manager) {
            if (buffers[0].pSample) return E_INVALIDARG;  // the decoder provides its samples
            if (!m_allocator) return MF_E_TRANSFORM_TYPE_NOT_SET;
            HRESULT hr = m_allocator->AllocateSample(&own);
            if (FAILED(hr)) return hr;
            buffers[0].pSample = own.Get();
        }
        HRESULT hr = m_inner->ProcessOutput(flags, count, buffers, status);
        if (m_manager) {
            if (SUCCEEDED(hr))
                own.Detach();  // handed to the caller
            else
                buffers[0].pSample = nullptr;
        }
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE || (FAILED(hr) && hr != MF_E_TRANSFORM_NEED_MORE_INPUT))
            return hr;  // the frame stays for the next ProcessOutput
        --m_outputs;
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) FrameFailed();
        RequestNext();
        return hr;
    }

    // IMFMediaEventGenerator.
    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return m_events->GetEvent(flags, event); }
    HRESULT BeginGetEvent(IMFAsyncCallback* cb, IUnknown* state) override { return m_events->BeginGetEvent(cb, state); }
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return m_events->EndGetEvent(result, event);
    }
    HRESULT QueueEvent(MediaEventType met, REFGUID ext, HRESULT status, const PROPVARIANT* value) override {
        return m_events->QueueEventParamVar(met, ext, status, value);
    }

    // IMFShutdown.
    HRESULT Shutdown() override {
        {
            std::lock_guard lock(m_mu);
            if (m_shutdown) return S_OK;
            m_shutdown = true;
            ++m_generation;
            m_requests = m_inFlight = m_outputs = 0;
            m_allocator.Reset();
        }
        m_inner->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        return m_events->Shutdown();
    }
    HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* status) override {
        if (!status) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (!m_shutdown) return MF_E_INVALIDREQUEST;
        *status = MFSHUTDOWN_COMPLETED;
        return S_OK;
    }

    // IMFRealTimeClientEx: the queue the work runs on, and the thread class it is registered with.
    HRESULT RegisterThreadsEx(DWORD* task, LPCWSTR className, LONG) override {
        if (!task || !className) return E_POINTER;
        std::lock_guard lock(m_mu);
        m_threadClass = className;
        m_task = *task;
        return S_OK;
    }
    HRESULT UnregisterThreads() override {
        std::lock_guard lock(m_mu);
        m_threadClass.clear();
        return S_OK;
    }
    HRESULT SetWorkQueueEx(DWORD queue, LONG) override {
        std::lock_guard lock(m_mu);
        m_workQueue = queue ? queue : MFASYNC_CALLBACK_QUEUE_STANDARD;
        return S_OK;
    }

    // A work item: the frame goes to the decoding part; its output is announced, or it is dropped.
    void FrameArrived(IMFSample* sample, uint64_t generation) {
        std::lock_guard lock(m_mu);
        if (m_shutdown || generation != m_generation) return;
        --m_inFlight;
        DWORD ready = 0;
        if (SUCCEEDED(m_inner->ProcessInput(0, sample, 0)) && SUCCEEDED(m_inner->GetOutputStatus(&ready)) &&
            (ready & MFT_OUTPUT_STATUS_SAMPLE_READY)) {
            ++m_outputs;
            m_events->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
            return;
        }
        FrameFailed();
        RequestNext();
    }

private:
    ~HwMjpegDecoder() override = default;

    bool Unlocked() const {
        return m_attributes && MFGetAttributeUINT32(m_attributes.Get(), MF_TRANSFORM_ASYNC_UNLOCK, 0) != 0;
    }
    HRESULT NotReady() {
        std::lock_guard lock(m_mu);
        if (m_shutdown) return MF_E_SHUTDOWN;
        if (!m_inner || !m_events) return E_OUTOFMEMORY;
        return Unlocked() ? S_OK : MF_E_TRANSFORM_ASYNC_LOCKED;
    }

    // With m_mu held: the next request, or the end of a drain.
    void RequestNext() {
        if (m_shutdown || !m_started) return;
        if (m_draining) {
            if (m_inFlight || m_outputs) return;
            m_draining = false;
            m_events->QueueEventParamVar(METransformDrainComplete, GUID_NULL, S_OK, nullptr);
        }
        if (m_requests || m_inFlight || m_outputs) return;
        ComPtr<IMFMediaEvent> event;
        if (FAILED(MFCreateMediaEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr, &event))) return;
        event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, 0);
        if (SUCCEEDED(m_events->QueueEvent(event.Get()))) ++m_requests;
    }

    // With m_mu held: a frame that could not be decoded.
    void FrameFailed() {
        if (MFGetAttributeUINT32(m_attributes.Get(), kRaiseFrameErrors, 0))
            m_events->QueueEventParamVar(MEError, GUID_NULL, MF_E_INVALID_FORMAT, nullptr);
    }

    // With m_mu held: the decoder's own samples for the current output type.
    HRESULT PrepareAllocator() {
        ComPtr<IMFMediaType> type;
        if (FAILED(m_inner->GetOutputCurrentType(0, &type))) return S_OK;  // prepared when the type is set
        ComPtr<IMFVideoSampleAllocatorEx> allocator;
        HRESULT hr = MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator));
        if (SUCCEEDED(hr)) hr = allocator->SetDirectXManager(m_manager.Get());
        if (SUCCEEDED(hr)) hr = allocator->InitializeSampleAllocatorEx(2, 16, nullptr, type.Get());
        if (SUCCEEDED(hr)) m_allocator = std::move(allocator);
        return hr;
    }

    std::atomic<int32_t> m_refs{1};
    ComPtr<IMFAttributes> m_attributes;
    ComPtr<IMFMediaEventQueue> m_events;
    ComPtr<IMFTransform> m_inner;  // the decoding: types, the frame held, its output
    std::recursive_mutex m_mu;     // guards the fields below and the calls into m_inner
    bool m_shutdown = false;
    bool m_started = false;
    bool m_draining = false;
    uint64_t m_generation = 0;
    uint32_t m_requests = 0;  // need-input events not answered yet
    uint32_t m_inFlight = 0;  // frames queued to the work queue
    uint32_t m_outputs = 0;   // have-output events not collected yet
    DWORD m_workQueue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    std::wstring m_threadClass;
    DWORD m_task = 0;
    ComPtr<IMFDXGIDeviceManager> m_manager;
    ComPtr<IMFVideoSampleAllocatorEx> m_allocator;
};

FrameWork::FrameWork(HwMjpegDecoder* owner, IMFSample* sample, uint64_t generation)
    : m_owner(owner), m_sample(sample), m_generation(generation) {
    m_owner->AddRef();
}
FrameWork::~FrameWork() { m_owner->Release(); }
HRESULT FrameWork::Invoke(IMFAsyncResult*) {
    m_owner->FrameArrived(m_sample.Get(), m_generation);
    return S_OK;
}

}  // namespace

HRESULT CreateMjpegDecoderHw(REFIID riid, void** ppv) {
    ComPtr<IMFTransform> t;
    t.Attach(new (std::nothrow) HwMjpegDecoder());
    if (!t) return E_OUTOFMEMORY;
    return t->QueryInterface(riid, ppv);
}

}  // namespace plat::mft
