// The pass-through device transform of the pipeline's tests.
#include "fake_transform.h"

#include <combaseapi.h>
#include <plat/mf_test.h>

#include <chrono>
#include <new>

using Microsoft::WRL::ComPtr;

namespace simtest {
namespace {

// Guards a broken test against a wait nobody ends; the pipeline's own bounds are far shorter.
constexpr auto kSafetyWait = std::chrono::seconds(60);

const char* StateName(DeviceStreamState state) {
    switch (state) {
    case DeviceStreamState_Stop: return "Stop";
    case DeviceStreamState_Pause: return "Pause";
    case DeviceStreamState_Run: return "Run";
    case DeviceStreamState_Disabled: return "Disabled";
    }
    return "?";
}

// Message names as the call log writes them (table: message value, name).
struct MessageName {
    MFT_MESSAGE_TYPE message;
    const char* name;
};
constexpr MessageName kMessageNames[] = {
    {MFT_MESSAGE_COMMAND_FLUSH, "COMMAND_FLUSH"},
    {MFT_MESSAGE_SET_D3D_MANAGER, "SET_D3D_MANAGER"},
    {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, "NOTIFY_BEGIN_STREAMING"},
    {MFT_MESSAGE_NOTIFY_END_STREAMING, "NOTIFY_END_STREAMING"},
    {MFT_MESSAGE_NOTIFY_END_OF_STREAM, "NOTIFY_END_OF_STREAM"},
    {MFT_MESSAGE_NOTIFY_START_OF_STREAM, "NOTIFY_START_OF_STREAM"},
};
std::string MessageText(MFT_MESSAGE_TYPE message) {
    for (const MessageName& m : kMessageNames)
        if (m.message == message) return m.name;
    return std::to_string(unsigned(message));
}

IMFMediaType* FindListed(const std::vector<ComPtr<IMFMediaType>>& types, IMFMediaType* type) {
    constexpr DWORD kNeeded =
        MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    for (const auto& listed : types) {
        DWORD flags = 0;
        const HRESULT hr = listed->IsEqual(type, &flags);
        if (hr == S_OK || (SUCCEEDED(hr) && (flags & kNeeded) == kNeeded)) return listed.Get();
    }
    return nullptr;
}

}  // namespace

HRESULT FakeTransform::Create(const FakeBehaviour& behaviour, FakeTransform** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<FakeTransform> t;
    t.Attach(new (std::nothrow) FakeTransform(behaviour));
    if (!t) return E_OUTOFMEMORY;
    const HRESULT hr = MFCreateEventQueue(&t->m_events);
    if (FAILED(hr)) return hr;
    *out = t.Detach();
    return S_OK;
}

std::vector<std::string> FakeTransform::Calls() const {
    std::lock_guard lock(m_logMu);
    return m_calls;
}

std::wstring FakeTransform::SymbolicLink() const {
    std::lock_guard lock(m_mu);
    return m_symbolicLink;
}

void FakeTransform::Log(std::string call) {
    std::lock_guard lock(m_logMu);
    m_calls.push_back(std::move(call));
}

FakeTransform::Stream* FakeTransform::FindLocked(DWORD id) {
    if (m_shutdown) return nullptr;  // no streams after Shutdown, as for a real transform
    for (Stream& s : m_streams)
        if (s.id == id) return &s;
    return nullptr;
}

HRESULT FakeTransform::QueueStreamEvent(MediaEventType type, REFGUID extendedType, DWORD streamId) {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = MFCreateMediaEvent(type, extendedType, S_OK, nullptr, &event);
    if (SUCCEEDED(hr)) hr = event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, streamId);
    if (SUCCEEDED(hr)) hr = m_events->QueueEvent(event.Get());
    return hr;
}

HRESULT FakeTransform::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFDeviceTransform)
        *ppv = static_cast<IMFDeviceTransform*>(this);
    else if (riid == IID_IMFMediaEventGenerator)
        *ppv = static_cast<IMFMediaEventGenerator*>(this);
    else if (riid == IID_IMFShutdown)
        *ppv = static_cast<IMFShutdown*>(this);
    else if (riid == IID_IKsControl)
        *ppv = static_cast<IKsControl*>(this);
    else if (riid == IID_IMFRealTimeClientEx)
        *ppv = static_cast<IMFRealTimeClientEx*>(this);
    else if (riid == IID_IMFSampleAllocatorControl)
        *ppv = static_cast<IMFSampleAllocatorControl*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG FakeTransform::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FakeTransform::Release() {
    const ULONG n = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
}

HRESULT FakeTransform::InitializeTransform(IMFAttributes* attributes) {
    Log("InitializeTransform");
    if (!attributes) return E_INVALIDARG;
    ComPtr<IUnknown> unknown;
    HRESULT hr = attributes->GetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, IID_PPV_ARGS(&unknown));
    ComPtr<IMFDeviceTransform> source;
    ComPtr<IKsControl> sourceKs;
    if (SUCCEEDED(hr)) hr = unknown.As(&source);
    if (SUCCEEDED(hr)) hr = unknown.As(&sourceKs);
    if (FAILED(hr)) return E_UNEXPECTED;
    LPWSTR link = nullptr;
    UINT32 length = 0;
    std::wstring symbolicLink;
    if (SUCCEEDED(attributes->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link,
                                                 &length))) {
        symbolicLink.assign(link, length);
        CoTaskMemFree(link);
    }
    DWORD inputs = 0, outputs = 0;
    hr = source->GetStreamCount(&inputs, &outputs);
    if (FAILED(hr)) return hr;
    std::vector<DWORD> ids(outputs ? outputs : 1);
    hr = source->GetStreamIDs(0, nullptr, outputs, ids.data());
    if (FAILED(hr)) return hr;
    std::vector<Stream> streams(outputs);
    for (DWORD i = 0; i < outputs; ++i) {
        streams[i].id = ids[i];
        for (DWORD t = 0;; ++t) {
            ComPtr<IMFMediaType> type;
            hr = source->GetOutputAvailableType(ids[i], t, &type);
            if (hr == MF_E_NO_MORE_TYPES) break;
            if (FAILED(hr)) return hr;
            streams[i].types.push_back(type);
        }
    }
    std::lock_guard lock(m_mu);
    if (m_initialized) return MF_E_INVALIDREQUEST;
    m_streams = std::move(streams);
    m_source = source;
    m_sourceKs = sourceKs;
    m_symbolicLink = std::move(symbolicLink);
    m_initialized = true;
    return S_OK;
}

HRESULT FakeTransform::GetOutputAvailableType(DWORD streamId, DWORD index, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    std::lock_guard lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    if (index >= s->types.size()) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> copy;
    HRESULT hr = MFCreateMediaType(&copy);
    if (SUCCEEDED(hr)) hr = s->types[index]->CopyAllItems(copy.Get());
    if (SUCCEEDED(hr)) *type = copy.Detach();
    return hr;
}

HRESULT FakeTransform::GetStreamCount(DWORD* inputs, DWORD* outputs) {
    if (!inputs || !outputs) return E_POINTER;
    std::lock_guard lock(m_mu);
    *inputs = *outputs = DWORD(m_streams.size());
    return S_OK;
}

HRESULT FakeTransform::GetStreamIDs(DWORD inputSize, DWORD* inputIds, DWORD outputSize, DWORD* outputIds) {
    std::lock_guard lock(m_mu);
    const DWORD n = DWORD(m_streams.size());
    if (inputSize < n || outputSize < n) return MF_E_BUFFERTOOSMALL;
    if (n && (!inputIds || !outputIds)) return E_POINTER;
    for (DWORD i = 0; i < n; ++i) inputIds[i] = outputIds[i] = m_streams[i].id;
    return S_OK;
}

HRESULT FakeTransform::ProcessInput(DWORD streamId, IMFSample* sample, DWORD) {
    ComPtr<IMFSample> owned;
    owned.Attach(sample);  // the caller's reference is ours now, whatever happens
    if (!owned) return E_POINTER;
    const uint32_t call = ++m_samplesIn;
    std::unique_lock lock(m_mu);
    if (call == m_behaviour.blockInputAt) {
        m_cv.wait(lock, [&] { return m_shutdown; });
        return MF_E_SHUTDOWN;
    }
    Stream* s = FindLocked(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    if (!m_streaming || s->inState != DeviceStreamState_Run || s->outState != DeviceStreamState_Run) return S_OK;
    const uint32_t k = ++s->samples;
    if (k == m_behaviour.errorAtSample)
        return m_events->QueueEventParamVar(MEError, GUID_NULL, E_FAIL, nullptr);
    if (m_behaviour.dropEveryNth && k % m_behaviour.dropEveryNth == 0) return S_OK;
    if (m_behaviour.reorderPairs) {
        if (!s->held) {
            s->held = std::move(owned);
            return S_OK;
        }
        s->queue.push_back(std::move(owned));
        s->queue.push_back(std::move(s->held));
        s->held.Reset();
        HRESULT hr = m_events->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
        if (SUCCEEDED(hr)) hr = m_events->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
        return hr;
    }
    s->queue.push_back(std::move(owned));
    return m_events->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
}

HRESULT FakeTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) {
    const bool manager = message == MFT_MESSAGE_SET_D3D_MANAGER && param;
    Log("ProcessMessage(" + MessageText(message) + (manager ? ", manager)" : ")"));
    std::lock_guard lock(m_mu);
    if (message == MFT_MESSAGE_NOTIFY_BEGIN_STREAMING) m_streaming = true;
    if (message == MFT_MESSAGE_NOTIFY_END_STREAMING || message == MFT_MESSAGE_NOTIFY_END_OF_STREAM)
        m_streaming = false;
    return S_OK;
}

HRESULT FakeTransform::ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    if (!status || (count && !buffers)) return E_POINTER;
    std::lock_guard lock(m_mu);
    if (count > m_streams.size()) return E_INVALIDARG;
    *status = 0;
    bool served = count == 0;
    HRESULT last = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        MFT_OUTPUT_DATA_BUFFER& b = buffers[i];
        Stream* s = FindLocked(b.dwStreamID);
        if (!s) return E_INVALIDARG;
        if (s->outState != DeviceStreamState_Run) {
            served = true;  // served, without a sample
            continue;
        }
        if (s->queue.empty()) {
            last = MF_E_TRANSFORM_NEED_MORE_INPUT;
            continue;
        }
        ComPtr<IMFSample> sample = std::move(s->queue.front());
        s->queue.pop_front();
        if (s->discontinuity) {
            sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
            s->discontinuity = false;
        }
        b.pSample = sample.Detach();
        b.dwStatus = 0;
        served = true;
        ++m_samplesOut;
    }
    return served ? S_OK : last;
}

HRESULT FakeTransform::SetInputStreamState(DWORD streamId, IMFMediaType* type, DeviceStreamState state, DWORD) {
    Log(std::string("SetInputStreamState(") + std::to_string(streamId) + ", " + StateName(state) + ")");
    if (plat::IsWorkQueueThread()) ++m_answersOnWorkQueue;
    std::lock_guard lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    s->inType = type;
    s->inState = state;
    s->preferredType.Reset();
    s->answered = true;
    m_cv.notify_all();
    return S_OK;
}

HRESULT FakeTransform::GetInputStreamState(DWORD streamId, DeviceStreamState* state) {
    if (!state) return E_POINTER;
    std::lock_guard lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    *state = s->inState;
    return S_OK;
}

HRESULT FakeTransform::SetOutputStreamState(DWORD streamId, IMFMediaType* type, DeviceStreamState state, DWORD) {
    Log(std::string("SetOutputStreamState(") + std::to_string(streamId) + ", " + StateName(state) + ")");
    std::unique_lock lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return E_INVALIDARG;
    IMFMediaType* listed = nullptr;
    if (type && !(listed = FindListed(s->types, type))) return MF_E_INVALIDMEDIATYPE;
    if (state == DeviceStreamState_Run && FAILED(m_behaviour.failRun)) return m_behaviour.failRun;

    const DeviceStreamState oldIn = s->inState, oldOut = s->outState;
    s->inState = s->outState = DeviceStreamState_Disabled;
    s->queue.clear();
    s->held.Reset();
    s->preferredState = state;
    s->preferredType = listed;  // pass-through: the input runs in the output's type
    s->answered = false;
    if (!(m_behaviour.neverAnswer && state == DeviceStreamState_Run)) {
        const HRESULT hr = QueueStreamEvent(METransformInputStreamStateChanged, GUID_NULL, streamId);
        if (FAILED(hr)) {
            s->inState = oldIn;
            s->outState = oldOut;
            return hr;
        }
    }
    // The input stream id equals the output's; the caller answers on another thread.
    const bool answered = m_cv.wait_for(lock, kSafetyWait, [&] { return s->answered || m_shutdown; });
    if (m_shutdown) return MF_E_SHUTDOWN;
    if (!answered) {
        s->inState = oldIn;
        s->outState = oldOut;
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    s->outState = state;
    if (listed) s->outType = listed;
    if (state == DeviceStreamState_Run) {
        s->discontinuity = true;
        s->samples = 0;
    }
    return QueueStreamEvent(MEUnknown, MEDeviceStreamCreated, streamId);
}

HRESULT FakeTransform::GetOutputStreamState(DWORD streamId, DeviceStreamState* state) {
    if (!state) return E_INVALIDARG;
    std::lock_guard lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    *state = s->outState;
    return S_OK;
}

HRESULT FakeTransform::GetInputStreamPreferredState(DWORD streamId, DeviceStreamState* state, IMFMediaType** type) {
    if (!type) return E_INVALIDARG;
    *type = nullptr;
    std::lock_guard lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    if (state) *state = s->preferredState;
    *type = ComPtr<IMFMediaType>(s->preferredType).Detach();
    return S_OK;
}

HRESULT FakeTransform::FlushOutputStream(DWORD streamId, DWORD) {
    std::lock_guard lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return E_INVALIDARG;
    s->queue.clear();
    s->held.Reset();
    return S_OK;
}

HRESULT FakeTransform::GetEvent(DWORD flags, IMFMediaEvent** event) { return m_events->GetEvent(flags, event); }

HRESULT FakeTransform::BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) {
    return m_events->BeginGetEvent(callback, state);
}

HRESULT FakeTransform::EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) {
    return m_events->EndGetEvent(result, event);
}

HRESULT FakeTransform::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) {
    return m_events->QueueEventParamVar(type, extendedType, status, value);
}

HRESULT FakeTransform::Shutdown() {
    Log("Shutdown");
    std::lock_guard lock(m_mu);
    m_shutdown = true;
    m_streaming = false;
    for (Stream& s : m_streams) {
        s.queue.clear();
        s.held.Reset();
        s.inType.Reset();
        s.outType.Reset();
        s.preferredType.Reset();
    }
    m_cv.notify_all();
    return m_events->Shutdown();
}

HRESULT FakeTransform::GetShutdownStatus(MFSHUTDOWN_STATUS* status) {
    if (!status) return E_INVALIDARG;
    std::lock_guard lock(m_mu);
    if (!m_shutdown) return MF_E_INVALIDREQUEST;
    *status = MFSHUTDOWN_COMPLETED;
    return S_OK;
}

HRESULT FakeTransform::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                  ULONG* bytesReturned) {
    ++m_ksRequests;
    Log("KsProperty(after " + std::to_string(m_samplesIn.load()) + " samples)");
    ComPtr<IKsControl> ks;
    {
        std::lock_guard lock(m_mu);
        ks = m_sourceKs;
    }
    return ks ? ks->KsProperty(property, propertyLength, data, dataLength, bytesReturned) : MF_E_SHUTDOWN;
}

HRESULT FakeTransform::KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                                ULONG* bytesReturned) {
    ++m_ksRequests;
    ComPtr<IKsControl> ks;
    {
        std::lock_guard lock(m_mu);
        ks = m_sourceKs;
    }
    return ks ? ks->KsMethod(method, methodLength, data, dataLength, bytesReturned) : MF_E_SHUTDOWN;
}

HRESULT FakeTransform::KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                               ULONG* bytesReturned) {
    ++m_ksRequests;
    ComPtr<IKsControl> ks;
    {
        std::lock_guard lock(m_mu);
        ks = m_sourceKs;
    }
    return ks ? ks->KsEvent(event, eventLength, data, dataLength, bytesReturned) : MF_E_SHUTDOWN;
}

HRESULT FakeTransform::SetWorkQueueEx(DWORD queue, LONG) {
    Log("SetWorkQueueEx");
    m_workQueue = queue;
    return S_OK;
}

HRESULT FakeTransform::SetDefaultAllocator(DWORD streamId, IUnknown* allocator) {
    Log("SetDefaultAllocator(" + std::to_string(streamId) + ")");
    return allocator ? E_NOINTERFACE : E_INVALIDARG;
}

HRESULT FakeTransform::GetAllocatorUsage(DWORD streamId, DWORD* inputStreamId, MFSampleAllocatorUsage* usage) {
    Log("GetAllocatorUsage(" + std::to_string(streamId) + ")");
    if (!usage || !inputStreamId) return E_INVALIDARG;
    std::lock_guard lock(m_mu);
    Stream* s = FindLocked(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    *usage = MFSampleAllocatorUsage_DoesNotAllocate;
    *inputStreamId = s->id;
    return S_OK;
}

}  // namespace simtest
