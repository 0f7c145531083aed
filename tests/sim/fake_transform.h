// A pass-through device transform for the pipeline's tests: small, but it plays the published
// handshake of a device transform as the real one does.
//
// - InitializeTransform takes the source from MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL and gives
//   one input and one output stream per source stream, with the same id, offering the source's
//   types; the symbolic link is kept.
// - SetOutputStreamState disables both streams, flushes, sets the preferred input state and type
//   (the listed type itself: nothing is converted), queues METransformInputStreamStateChanged with
//   the input id and waits, without its lock, for SetInputStreamState (Shutdown wakes it with
//   MF_E_SHUTDOWN); then it sets the output stream, marks the next output a discontinuity and
//   queues MEUnknown/MEDeviceStreamCreated with the output id.
// - ProcessInput takes over the caller's reference (released on every return) and, while
//   streaming and both streams run, queues the sample and a METransformHaveOutput without a stream
//   id; ProcessOutput hands the oldest queued sample out.
// - IKsControl forwards to the source's; the other faces record what they are given.
//
// Misbehaviours (FakeBehaviour) let a test see the pipeline catch what a faulty transform does.
#pragma once
#include <ksproxy.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace simtest {

struct FakeBehaviour {
    uint32_t dropEveryNth = 0;   // the Nth, 2Nth, ... sample of a stream is released unseen (0: none)
    bool reorderPairs = false;   // samples leave as 1, 0, 3, 2, ...; an odd last one never leaves
    bool neverAnswer = false;    // a change to Run sends no input-stream-state event and waits
    HRESULT failRun = S_OK;      // a change to Run fails with this before anything changed
    uint32_t errorAtSample = 0;  // the Nth sample (1-based) queues MEError(E_FAIL) and is dropped
    uint32_t blockInputAt = 0;   // the Nth ProcessInput (1-based) does not return before Shutdown
};

class FakeTransform final : public IMFDeviceTransform,
                            public IMFMediaEventGenerator,
                            public IMFShutdown,
                            public IKsControl,
                            public IMFRealTimeClientEx,
                            public IMFSampleAllocatorControl {
public:
    // *out holds one reference.
    static HRESULT Create(const FakeBehaviour& behaviour, FakeTransform** out);

    // The calls of the control side, in order, as "Name(args)"; the frame calls and the event
    // generator's are counted instead.
    std::vector<std::string> Calls() const;
    uint32_t SamplesIn() const { return m_samplesIn.load(); }
    uint32_t SamplesOut() const { return m_samplesOut.load(); }
    uint32_t KsRequests() const { return m_ksRequests.load(); }
    // SetInputStreamState calls made on a work-queue thread (the pipeline's event thread).
    uint32_t AnswersOnWorkQueue() const { return m_answersOnWorkQueue.load(); }
    std::wstring SymbolicLink() const;
    DWORD WorkQueue() const { return m_workQueue.load(); }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IMFDeviceTransform
    HRESULT InitializeTransform(IMFAttributes* attributes) override;
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputAvailableType(DWORD streamId, DWORD index, IMFMediaType** type) override;
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override;
    HRESULT GetStreamIDs(DWORD inputSize, DWORD* inputIds, DWORD outputSize, DWORD* outputIds) override;
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return S_OK; }
    HRESULT ProcessInput(DWORD streamId, IMFSample* sample, DWORD flags) override;
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;
    HRESULT SetInputStreamState(DWORD streamId, IMFMediaType* type, DeviceStreamState state, DWORD flags) override;
    HRESULT GetInputStreamState(DWORD streamId, DeviceStreamState* state) override;
    HRESULT SetOutputStreamState(DWORD streamId, IMFMediaType* type, DeviceStreamState state, DWORD flags) override;
    HRESULT GetOutputStreamState(DWORD streamId, DeviceStreamState* state) override;
    HRESULT GetInputStreamPreferredState(DWORD streamId, DeviceStreamState* state, IMFMediaType** type) override;
    HRESULT FlushInputStream(DWORD, DWORD) override { return S_OK; }
    HRESULT FlushOutputStream(DWORD streamId, DWORD flags) override;

    // IMFMediaEventGenerator
    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override;
    HRESULT BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    HRESULT EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) override;

    // IMFShutdown
    HRESULT Shutdown() override;
    HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* status) override;

    // IKsControl: the source's.
    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG* bytesReturned) override;
    HRESULT KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                     ULONG* bytesReturned) override;
    HRESULT KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG* bytesReturned) override;

    // IMFRealTimeClientEx
    HRESULT RegisterThreadsEx(DWORD*, LPCWSTR, LONG) override { return S_OK; }
    HRESULT UnregisterThreads() override { return S_OK; }
    HRESULT SetWorkQueueEx(DWORD queue, LONG priority) override;

    // IMFSampleAllocatorControl: every stream allocates nothing of its own.
    HRESULT SetDefaultAllocator(DWORD streamId, IUnknown* allocator) override;
    HRESULT GetAllocatorUsage(DWORD streamId, DWORD* inputStreamId, MFSampleAllocatorUsage* usage) override;

private:
    struct Stream {
        DWORD id = 0;
        std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> types;  // the source's
        DeviceStreamState inState = DeviceStreamState_Stop;
        DeviceStreamState outState = DeviceStreamState_Stop;
        DeviceStreamState preferredState = DeviceStreamState_Stop;
        Microsoft::WRL::ComPtr<IMFMediaType> inType, outType, preferredType;
        bool answered = false;  // SetInputStreamState came since the last event
        bool discontinuity = false;
        uint32_t samples = 0;  // taken in since the stream last started
        std::deque<Microsoft::WRL::ComPtr<IMFSample>> queue;
        Microsoft::WRL::ComPtr<IMFSample> held;  // reorderPairs
    };

    explicit FakeTransform(const FakeBehaviour& behaviour) : m_behaviour(behaviour) {}
    ~FakeTransform() override = default;
    void Log(std::string call);
    Stream* FindLocked(DWORD id);
    HRESULT QueueStreamEvent(MediaEventType type, REFGUID extendedType, DWORD streamId);

    const FakeBehaviour m_behaviour;
    std::atomic<ULONG> m_refs{1};
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> m_events;  // fixed after Create

    mutable std::mutex m_mu;  // guards what follows; the event queue is called under it (it never calls back inline)
    std::condition_variable m_cv;
    std::vector<Stream> m_streams;  // the list is fixed after InitializeTransform
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_source;
    Microsoft::WRL::ComPtr<IKsControl> m_sourceKs;
    std::wstring m_symbolicLink;
    bool m_initialized = false;
    bool m_streaming = false;
    bool m_shutdown = false;

    mutable std::mutex m_logMu;
    std::vector<std::string> m_calls;

    std::atomic<uint32_t> m_samplesIn{0}, m_samplesOut{0}, m_ksRequests{0}, m_answersOnWorkQueue{0};
    std::atomic<DWORD> m_workQueue{0};
};

}  // namespace simtest
