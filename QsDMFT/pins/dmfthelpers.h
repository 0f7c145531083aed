// The pin queue of an output pin and its chain of tees.
//
// Every output pin owns one CPinQueue, the first-in first-out list of samples that wait for the
// pipeline's ProcessOutput. Samples enter it through the head of a chain of tees: a converting tee
// (CXvptee: the video processor; CDecoderTee: a decoder, with a CXvptee behind it where the
// decoder cannot give the output type) turns a sample into a new one and hands that on; the last
// element of every chain, CNullTee, appends the sample to the list and queues
// METransformHaveOutput on the transform's event generator. The chain is rebuilt on every
// media-type change of the pin.
//
// Sources, by role: dmfthelpers.cpp (the queue, the null tee, the chain rules), VideoProcTee.cpp
// (CVideoProcTee, CXvptee), DecoderTee.cpp (CDecoderTee).
//
// Reference protocol: the list holds one reference to each sample, and every queued sample also
// carries one reference meant for its consumer. When the inserted sample itself is queued (the
// null tee alone), the output pin's sample road provides it (Insert says whether that happened);
// a converting tee leaves its own reference on the sample it made as the consumer's. Remove drops
// the list's reference and hands the sample out on the consumer's; Flush and destruction drop both.
//
// Locks: every call of the output pin and the transform (Insert, Remove, Flush, the rebuilds) is
// made under the owning output pin's lock, which comes before a tee's lock. A decoder tee delivers
// from work-queue threads with its tee lock held (then a chained video-processor tee's); the list
// has a small innermost lock of its own for that, and no event is queued under it.
#pragma once
#include <windows.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "common/AutoLock.h"
#include "pins/DMFTAsyncCallback.h"

class CQsDMFT;
class CPinQueue;

// Which chain a rebuild by types would build.
enum class TeeChainKind {
    NullTee,            // the null tee alone: the sample is served unchanged
    VideoProcessorTee,  // the video-processor tee in front of the null tee (size, rotation, rate, ...)
    DecoderTee,         // the decoder tee in front of the null tee (a compressed input's subtype changes)
};

// The result of a rebuild by allocator usage for a usage that needs a copying tee, which this build
// does not have; the queue is then left without a head tee, so nothing is served mislabelled.
inline constexpr HRESULT E_TEE_CONVERSION_UNAVAILABLE = E_NOTIMPL;

// The element of a chain. Reference counted; any thread may add and drop references.
class Ctee : public IUnknown {
public:
    Ctee() = default;
    Ctee(const Ctee&) = delete;
    Ctee& operator=(const Ctee&) = delete;

    // IID_IUnknown only; E_POINTER for a null out pointer, E_NOINTERFACE otherwise.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // The queue's flush: a converting tee drops what it holds and stays usable. S_OK here.
    virtual HRESULT StopTee();
    // Passes one sample on; the caller keeps its reference. *pStored (may be null) tells whether
    // the queue's list took this very sample.
    virtual HRESULT DeliverSample(IMFSample* pSample, BOOL* pStored = nullptr) = 0;
    // Breaks references a tee holds back to the chain; called before the chain is released.
    virtual void ShutdownTee() {}

protected:
    ~Ctee() override = default;

private:
    std::atomic<ULONG> m_nRefCount{0};
};

// The terminal tee: appends to its queue and signals have-output.
class CNullTee final : public Ctee {
public:
    // The queue is not counted: it outlives its chain, and clears this pointer when it goes.
    explicit CNullTee(CPinQueue* pQueue) : m_pQueue(pQueue) {}

    // A null sample: logged, S_OK, nothing queued. Without a queue: E_UNEXPECTED. Otherwise the
    // sample is appended with a reference of its own and METransformHaveOutput is queued on the
    // queue's transform; S_OK even when the append or the event failed, so the sample path never
    // fails because of the queue.
    HRESULT DeliverSample(IMFSample* pSample, BOOL* pStored = nullptr) override;

    // Called by the queue when it goes.
    void DetachQueue() { m_pQueue.store(nullptr, std::memory_order_release); }

private:
    ~CNullTee() override = default;
    std::atomic<CPinQueue*> m_pQueue;
};

// A tee that converts each sample and hands the result to the tee it wraps.
class CWrapTee : public Ctee {
public:
    // The wrapped tee (may be null) is referenced.
    explicit CWrapTee(Ctee* pWrappedTee) : m_spWrappedTee(pWrappedTee) {}

    // A null sample: logged, S_OK. Otherwise TransformSample, then the wrapped tee's DeliverSample
    // with the result (a transform that succeeds without output passes null on); the tee's
    // reference to the result stays on it as the consumer's when the list took it, and is dropped
    // otherwise. Failures are logged and returned. *pStored is FALSE: the list never holds the
    // input of a converting tee.
    HRESULT DeliverSample(IMFSample* pSample, BOOL* pStored = nullptr) override;
    // The converted sample with a reference for the caller (may be null on success: no output yet).
    virtual HRESULT TransformSample(IMFSample* pInput, IMFSample** ppOutput) = 0;

protected:
    ~CWrapTee() override = default;
    // Hands a sample this tee made to the wrapped tee, leaving the reference it came with as the
    // consumer's when the list took it (released otherwise). The sample's reference is taken over.
    HRESULT PassOn(IMFSample* pOwnedSample);

    Microsoft::WRL::ComPtr<IMFMediaType> m_spInputMediaType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spOutputMediaType;
    Microsoft::WRL::ComPtr<Ctee> m_spWrappedTee;
};

// A tee around a system transform (the video processor or a decoder), with its own allocator for
// the transform's output. The tee lock serialises the calls into the inner transform; the stream
// status is S_OK while the tee takes samples and MF_E_SHUTDOWN once it was stopped.
class CVideoProcTee : public CWrapTee {
public:
    CVideoProcTee(Ctee* pWrappedTee, GUID streamCategory) : CWrapTee(pWrappedTee), m_streamCategory(streamCategory) {}

    // Stores the types, configures the inner transform and starts it; a failure is returned and
    // leaves the tee without a transform. Before the tee is shared.
    HRESULT SetMediaTypes(IMFMediaType* pInputType, IMFMediaType* pOutputType);
    // The device manager handed down by the pin (referenced; may be null). Before SetMediaTypes.
    void SetD3DManager(IUnknown* pDeviceManager) { m_spDeviceManager = pDeviceManager; }
    // The queue's flush: the inner transform drops what it holds, then the wrapped tee's flush.
    HRESULT StopTee() override;
    HRESULT GetStatus() const { return m_hrStreamStatus.load(); }

protected:
    ~CVideoProcTee() override;
    virtual HRESULT Configure(IMFMediaType* pInputType, IMFMediaType* pOutputType, IMFTransform** ppCreated) = 0;
    virtual HRESULT StartStreaming() = 0;
    // Stops the inner transform for good (status MF_E_SHUTDOWN). Destruction and shutdown.
    virtual HRESULT StopStreaming() = 0;
    // Drops what the inner transform holds; the tee stays usable.
    virtual HRESULT FlushStreaming() = 0;
    // A new own allocator for the output type (nothing when the transform provides its samples).
    HRESULT CreateAllocator();
    HRESULT AllocateOwnSample(IMFSample** ppSample);
    void SetFailed(HRESULT hr) {
        HRESULT expected = S_OK;
        (void)m_hrStreamStatus.compare_exchange_strong(expected, hr);
    }

    CCriticalSection m_teeLock;
    std::atomic<HRESULT> m_hrStreamStatus{S_OK};
    Microsoft::WRL::ComPtr<IMFTransform> m_spTransform;  // the inner transform
    Microsoft::WRL::ComPtr<IUnknown> m_spDeviceManager;
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocatorEx> m_spAllocator;
    DWORD m_dwProvidesSamples = 0;
    GUID m_streamCategory;
    BOOL m_bDxAllocator = FALSE;
};

// The video-processor tee: scales, crops, rotates and converts uncompressed frames, one output
// sample from its own allocator per input.
class CXvptee final : public CVideoProcTee {
public:
    CXvptee(Ctee* pWrappedTee, GUID streamCategory) : CVideoProcTee(pWrappedTee, streamCategory) {}
    // The converted sample with a reference for the caller. Under the tee lock.
    HRESULT TransformSample(IMFSample* pInput, IMFSample** ppOutput) override;

private:
    ~CXvptee() override;
    HRESULT Configure(IMFMediaType* pInputType, IMFMediaType* pOutputType, IMFTransform** ppCreated) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT FlushStreaming() override;
};

// The decoder tee: decodes MJPEG or H.264 into the pin's type with a hardware decoder where one can
// be prepared, else the first software decoder, on a serial work queue of its own; a CXvptee
// behind it when the decoder's output type is not the pin's. Insertion only queues and feeds;
// decoded samples reach the chain later, from the callback, on a work-queue thread.
class CDecoderTee final : public CVideoProcTee {
public:
    CDecoderTee(Ctee* pWrappedTee, DWORD dwBaseWorkQueueId, GUID streamCategory);
    // Queues and feeds the sample; never an output (*ppOutput stays null). Under the pin lock.
    HRESULT TransformSample(IMFSample* pInput, IMFSample** ppOutput) override;
    // Status MF_E_SHUTDOWN and the callback detached (breaks the cycle tee, callback, tee).
    void ShutdownTee() override;
    // Compressed inputs waiting for the decoder.
    size_t QueuedInputCount();
    bool HasChainedProcessor() const { return m_bChainedProcessor != 0; }

private:
    ~CDecoderTee() override;
    HRESULT Configure(IMFMediaType* pInputType, IMFMediaType* pOutputType, IMFTransform** ppCreated) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT FlushStreaming() override;
    HRESULT PrepareDecoder(IMFTransform* pDecoder, REFGUID inputSubtype);
    // The callback's member: a decoder event (asynchronous) or a work item (synchronous).
    HRESULT Invoke(IMFAsyncResult* pResult);
    HRESULT InvokeEvent(IMFTransform* pDecoder, IMFAsyncResult* pResult, IMFMediaEventGenerator** ppGenerator);
    HRESULT InvokeWorkItem(IMFTransform* pDecoder, IMFAsyncResult* pResult);
    HRESULT FeedRequested(IMFTransform* pDecoder);
    HRESULT FeedSync(IMFTransform* pDecoder);
    HRESULT GetDecodedSample(IMFTransform* pDecoder, IMFSample** ppOut);
    HRESULT CallProcessOutput(IMFTransform* pDecoder, IMFSample** ppOut);
    HRESULT RenegotiateOutputType(IMFTransform* pDecoder);
    // A video-processor tee from `pFrom` to the chain's type behind the decoder.
    HRESULT ChainProcessor(IMFMediaType* pFrom);
    HRESULT Deliver(IMFSample* pSample);

    using Callback = CDMFTAsyncCallback<CDecoderTee, &CDecoderTee::Invoke>;

    UINT32 m_bAsync = 0;
    UINT32 m_bD3DAware = 0;
    UINT32 m_bHardwareFlag = 0;
    Microsoft::WRL::ComPtr<Callback> m_asyncCallback;
    LONG m_lPendingInputRequests = 0;  // under the tee lock
    ULONG m_nFlushes = 0;              // under the tee lock
    GUID m_queueStreamCategory;        // for the video-processor tees it makes
    UINT32 m_bChainedProcessor = 0;
    Microsoft::WRL::ComPtr<CXvptee> m_spStreamChangeProcessor;  // the video-processor tee behind the decoder
    Microsoft::WRL::ComPtr<IMFMediaType> m_spTargetType;        // the chain's output type, kept across stream changes
    DWORD m_dwInputStreamId = 0;
    DWORD m_dwOutputStreamId = 0;
    const DWORD m_dwBaseWorkQueueId;
    DWORD m_dwSerialWorkQueueId = 0;
    bool m_bSerialQueueAllocated = false;
    std::deque<Microsoft::WRL::ComPtr<IMFSample>> m_inputQueue;  // new at the front, fed from the back
};

class CPinQueue final : public IUnknown {
public:
    // An empty queue for the output stream; the transform is not counted (it outlives its pins'
    // queues) and may be null for a pin that stands in for a missing one. Reference count 1: the
    // output pin's.
    CPinQueue(DWORD dwStreamId, CQsDMFT* pTransform);
    CPinQueue(const CPinQueue&) = delete;
    CPinQueue& operator=(const CPinQueue&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ---- Called under the owning output pin's lock.
    // Hands the sample to the head tee; its result. *pStored (may be null) tells whether the list
    // took this very sample (the null tee alone). E_UNEXPECTED while the queue has no chain
    // (before the first rebuild or after a failed one).
    HRESULT Insert(IMFSample* pSample, BOOL* pStored = nullptr);
    // The oldest sample, with the consumer's reference. E_INVALIDARG for a null out pointer;
    // MF_E_TRANSFORM_NEED_MORE_INPUT (out null) when the list is empty.
    HRESULT Remove(IMFSample** ppSample);
    // Stops the head tee, then drops every sample with both its references.
    void Flush();
    // Rebuilds the chain from the two types (the rules of ClassifyTeeChain); queued samples stay.
    // A converting tee gets the device manager; its set-up's failure, or that of reading a frame
    // size, is returned. On failure the queue has no chain.
    HRESULT RecreateTee(IMFMediaType* pInputType, IMFMediaType* pOutputType, IUnknown* pDeviceManager);
    // Rebuilds the chain by allocator usage: the null tee alone for
    // MFSampleAllocatorUsage_DoesNotAllocate (the usage the output pins use), whatever the types;
    // the other usages are E_TEE_CONVERSION_UNAVAILABLE. On failure the queue has no chain.
    HRESULT RecreateTeeByAllocatorMode(IMFMediaType* pInputType, IMFMediaType* pOutputType, IUnknown* pDeviceManager,
                                       MFSampleAllocatorUsage usage, IMFVideoSampleAllocator* pAllocator);

    // The stream's MF_DEVICESTREAM_STREAM_CATEGORY from the transform's output-stream attributes,
    // cached once read; GUID_NULL while it cannot be read (the next call tries again).
    GUID GetStreamCategory();

    // Which chain the two types call for (rules in order: null types, major type, subtype, frame
    // size, rotation, frame rate, nominal range, primaries, interlace mode, minimum display
    // aperture). S_OK with *pKind, or the failure of reading a frame size. Any thread.
    static HRESULT ClassifyTeeChain(IMFMediaType* pInputType, IMFMediaType* pOutputType, TeeChainKind* pKind);

    DWORD GetStreamId() const { return m_dwStreamId; }
    CQsDMFT* GetTransform() const { return m_pTransform; }
    bool HasHeadTee() const { return m_spHeadTee != nullptr; }
    // True when the chain converts samples on their way (its head is not the terminal tee). Under
    // the owning output pin's lock.
    bool HasConvertingTee() const { return m_spHeadTee && m_spHeadTee.Get() != m_spNullTee.Get(); }
    Ctee* GetHeadTee() const { return m_spHeadTee.Get(); }
    // Samples in the list. Any thread.
    size_t GetSampleCount();

private:
    friend class CNullTee;

    ~CPinQueue();
    // The null tee's append, with the list's own reference. Any thread.
    HRESULT AppendSample(IMFSample* pSample);
    // Cuts the current chain off this queue (a late delivery through it is refused), shuts its
    // head down and releases it.
    void DropHeadTee();

    const DWORD m_dwStreamId;
    std::mutex m_listLock;  // innermost: guards m_samples only
    std::deque<Microsoft::WRL::ComPtr<IMFSample>> m_samples;  // oldest first
    GUID m_streamCategory = GUID_NULL;
    std::atomic<ULONG> m_nRefCount{1};
    CQsDMFT* const m_pTransform;
    Microsoft::WRL::ComPtr<Ctee> m_spHeadTee;
    Microsoft::WRL::ComPtr<CNullTee> m_spNullTee;  // the current chain's terminal tee
};
