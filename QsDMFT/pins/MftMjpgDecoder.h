// MftMjpgDecoder: the wrapper of the MJPEG/H.264 decoder behind an output pin's decoder pipe.
//
// One wrapper per media-type change. It takes a hardware decoder on the adapter of the
// pipeline's DXGI device manager when one exists and can be prepared, else the first software
// decoder, on a serial work queue of its own. An asynchronous decoder is fed as its need-input
// events ask (at most two inputs wait, the oldest dropped first; a request that finds an input
// waiting takes it at once); a synchronous one until it
// refuses an input; a work item on the serial queue collects each output.
// Decoded samples go to the owner's callback with a reference handed over.
//
// Lifecycle: MftInit configures and starts; the first failure sticks (every later input returns
// it); Flush empties it and keeps it usable; StopStreaming sets MF_E_SHUTDOWN, waits for deliveries in flight, flushes and
// shuts the decoder down; MftShutdown also frees the queue and the allocator and detaches the
// callback, so the last release destroys the wrapper even while the decoder holds the callback.
//
// Locks: m_csDecoder guards the input list, the decoder and the calls into it. The owner's callback
// is always called outside it, and deliveries in flight are counted, so StopStreaming can wait for
// none to remain; the owner calls it without its own locks held.
#pragma once
#include <windows.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/AutoLock.h"
#include "pins/DMFTAsyncCallback.h"

class COutPin;

class MftMjpgDecoder : public IUnknown {
public:
    // Where decoded samples go: the owner and the sample, whose reference is handed over.
    using DecodedSampleCallback = HRESULT (*)(void* pOwner, IMFSample* pSample);

    // A wrapper over the base work queue, for a stream of `streamCategory` (the category of the
    // allocator's bind flags). Reference count 0: the caller takes the first reference.
    MftMjpgDecoder(DWORD dwWorkQueueId, GUID streamCategory);
    MftMjpgDecoder(const MftMjpgDecoder&) = delete;
    MftMjpgDecoder& operator=(const MftMjpgDecoder&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // The pipeline's device manager (referenced, may be null), before MftInit.
    void SetD3DManager(IUnknown* pDeviceManager);
    // Configures the decoder from `pInputType` to `pOutputType` and starts it; decoded samples go
    // to COutPin::AddSampleCB_TF of `pOwner`. MF_E_NOT_AVAILABLE for an input other than MJPEG and
    // H.264. Pipeline thread, under the owner's pin lock.
    HRESULT MftInit(IMFMediaType* pInputType, IMFMediaType* pOutputType, COutPin* pOwner);
    // As MftInit with another receiver of decoded samples. Only tests use it.
    HRESULT MftInitWithCallbackForTesting(IMFMediaType* pInputType, IMFMediaType* pOutputType, void* pOwner,
                                          DecodedSampleCallback pfnDecodedSample);
    // One compressed sample (the caller keeps its reference). The sample road's thread.
    HRESULT ProcessInput(IMFSample* pSample);
    // Drops every input and every frame inside the decoder; the wrapper stays usable (an
    // asynchronous decoder is started again). When it returns no delivery of a dropped frame is
    // running or will start. Any thread holding none of the owner's locks.
    HRESULT Flush();
    // Ends decoding: later inputs get MF_E_SHUTDOWN, and when it returns no delivery is running
    // or will start. Any thread holding none of the owner's locks.
    HRESULT StopStreaming();
    // StopStreaming, then frees the serial queue and the allocator and detaches the callback.
    // Always S_OK. Same threads as StopStreaming.
    HRESULT MftShutdown();

    // S_OK while the wrapper works; its first failure, or MF_E_SHUTDOWN once stopped.
    HRESULT GetStatus() const { return m_hrStatus.load(); }
    // The hardware flag of the decoder in use: 4 for a hardware decoder, 0 for a software one.
    UINT32 GetHardwareFlag() const { return m_bHardwareFlag.load(std::memory_order_relaxed); }
    bool IsAsync() const { return m_bAsync != 0; }
    // Inputs waiting for an asynchronous decoder, and its unanswered requests.
    size_t QueuedInputCount();
    LONG PendingInputRequests() const { return m_lNeedInputRequest.load(); }

private:
    ~MftMjpgDecoder();

    HRESULT Init(IMFMediaType* pInputType, IMFMediaType* pOutputType, void* pOwner,
                 DecodedSampleCallback pfnDecodedSample);
    HRESULT Configure(IMFMediaType* pInputType, IMFMediaType* pOutputType);
    HRESULT PrepareDecoder(IMFTransform* pDecoder, REFGUID inputSubtype);
    HRESULT StartStreaming();
    HRESULT CreateAllocator();
    void ShutdownTee();
    // The callback's member: a decoder event (asynchronous) or a work item (synchronous).
    HRESULT HandleEvent(IMFAsyncResult* pResult);
    HRESULT HandleDecoderEvent(IMFTransform* pDecoder, IMFAsyncResult* pResult, IMFMediaEventGenerator** ppGenerator,
                               IMFSample** ppDelivery);
    HRESULT HandleWorkItem(IMFTransform* pDecoder, IMFAsyncResult* pResult, IMFSample** ppDelivery);
    HRESULT FeedSync(IMFTransform* pDecoder);
    HRESULT FeedAsync(IMFTransform* pDecoder);
    HRESULT FeedRequested(IMFTransform* pDecoder);
    HRESULT ProcessOutputSync(IMFTransform* pDecoder, IMFSample** ppOut);
    HRESULT CallProcessOutput(IMFTransform* pDecoder, IMFSample** ppOut);
    HRESULT AllocateOutputSample(IMFSample** ppOut);
    HRESULT RenegotiateOutputType(IMFTransform* pDecoder);
    // Latches the first failure.
    void SetFailed(HRESULT hr);
    // Hands a decoded sample over, outside m_csDecoder; counted while in flight.
    void Deliver(IMFSample* pSample);

    using Callback = CDMFTAsyncCallback<MftMjpgDecoder, &MftMjpgDecoder::HandleEvent>;

    std::atomic<ULONG> m_refCount{0};
    Microsoft::WRL::ComPtr<IMFMediaType> m_pInputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pOutputType;  // replaced after a decoder format change
    CCriticalSection m_csDecoder;
    Microsoft::WRL::ComPtr<IUnknown> m_pDeviceManager;
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocatorEx> m_spOutputAllocator;  // null while the decoder provides samples
    DWORD m_dwProvidesSamples = 0;
    BOOL m_bDxAllocator = FALSE;
    UINT32 m_bAsync = 0;
    UINT32 m_bD3DAware = 0;  // kept; the wrapper does not use it
    std::atomic<UINT32> m_bHardwareFlag{0};
    Microsoft::WRL::ComPtr<Callback> m_asyncCallback;
    std::atomic<HRESULT> m_hrStatus{S_OK};  // changes only from S_OK
    std::atomic<LONG> m_lNeedInputRequest{0};
    const GUID m_streamCategory;
    DWORD m_dwInputStreamId = 0;
    DWORD m_dwOutputStreamId = 0;
    const DWORD m_dwBaseWorkQueueId;
    DWORD m_dwSerialWorkQueueId = 0;
    bool m_bSerialQueueAllocated = false;
    // New samples at the front; the decoder is fed from the back (oldest first).
    std::deque<Microsoft::WRL::ComPtr<IMFSample>> m_InputSampleList;
    Microsoft::WRL::ComPtr<IMFTransform> m_pMJMFT;
    void* m_pOwner = nullptr;  // not counted: the owner shuts the wrapper down before it goes
    DecodedSampleCallback m_pfnDecodedSample = nullptr;

    // Deliveries between the decision under m_csDecoder and the owner's return.
    std::mutex m_deliveryLock;
    std::condition_variable m_deliveryDone;
    int m_nDeliveriesInFlight = 0;
    bool m_bFlushing = false;                    // under m_csDecoder: decoded frames are dropped
    std::atomic<bool> m_bDecoderStopped{false};  // the stop messages were sent
};
