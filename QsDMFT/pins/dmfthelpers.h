// The pin queue of an output pin and its chain of tees.
//
// Every output pin owns one CPinQueue, the first-in first-out list of samples that wait for the
// pipeline's ProcessOutput. Samples enter it through the head of a chain of tees: a converting tee
// turns a sample into a new one and hands that on; the last element of every chain, CNullTee,
// appends the sample to the list and queues METransformHaveOutput on the transform's event
// generator. The chain is rebuilt on every media-type change of the pin.
//
// Reference protocol: the list holds one reference to each sample, and every queued sample also
// carries one reference meant for its consumer (provided by the output pin's sample road). Remove
// drops the list's reference and hands the sample out on the consumer's; Flush and destruction
// drop both.
//
// Locks: every call of the output pin and the transform (Insert, Remove, Flush, the rebuilds) is
// made under the owning output pin's lock. The list also has a small innermost lock of its own,
// so a tee that delivers from a worker thread cannot tear it; no event is queued under it.
#pragma once
#include <windows.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <atomic>
#include <deque>
#include <mutex>

class CQsDMFT;
class CPinQueue;

// Which chain a rebuild by types would build.
enum class TeeChainKind {
    NullTee,            // the null tee alone: the sample is served unchanged
    VideoProcessorTee,  // the video-processor tee in front of the null tee (size, rotation, rate, ...)
    DecoderTee,         // the decoder tee in front of the null tee (the subtype changes)
};

// The result of a rebuild whose types need a converting tee that this build does not have; the
// queue is then left without a head tee, so nothing is served mislabelled.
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

    // Stops a converting tee (it refuses samples until the chain is rebuilt). S_OK here.
    virtual HRESULT StopTee();
    // Passes one sample on; the caller keeps its reference.
    virtual HRESULT DeliverSample(IMFSample* pSample) = 0;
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
    HRESULT DeliverSample(IMFSample* pSample) override;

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
    // with the result (a transform that succeeds without output passes null on); the tee then
    // drops its reference to the result. Failures are logged and returned.
    HRESULT DeliverSample(IMFSample* pSample) override;
    // The converted sample with a reference for the caller (may be null on success: no output yet).
    virtual HRESULT TransformSample(IMFSample* pInput, IMFSample** ppOutput) = 0;

protected:
    ~CWrapTee() override = default;

    Microsoft::WRL::ComPtr<IMFMediaType> m_spInputMediaType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spOutputMediaType;
    Microsoft::WRL::ComPtr<Ctee> m_spWrappedTee;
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
    // Hands the sample to the head tee; its result. E_UNEXPECTED while the queue has no chain
    // (before the first rebuild or after a failed one).
    HRESULT Insert(IMFSample* pSample);
    // The oldest sample, with the consumer's reference. E_INVALIDARG for a null out pointer;
    // MF_E_TRANSFORM_NEED_MORE_INPUT (out null) when the list is empty.
    HRESULT Remove(IMFSample** ppSample);
    // Stops the head tee, then drops every sample with both its references.
    void Flush();
    // Rebuilds the chain from the two types (the rules of ClassifyTeeChain); queued samples stay.
    // A chain that needs a converting tee is reported as E_TEE_CONVERSION_UNAVAILABLE; a type
    // without a frame size fails with the read's error. On failure the queue has no chain.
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
