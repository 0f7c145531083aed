// The decoder wrapper of the output pin's decoder pipe.
#include "pins/MftMjpgDecoder.h"

#include <mfapi.h>
#include <mferror.h>

#include <new>

#include "common/PipeTiming.h"
#include "common/TraceLog.h"
#include "outpin/OutPin.h"
#include "pins/dmftutils.h"

using Microsoft::WRL::ComPtr;

namespace {

// The decoder's output-stream flags that say it brings its own samples.
constexpr DWORD kProvidesSamplesMask = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
// More inputs than this wait for an asynchronous decoder only while it has asked for them.
constexpr size_t kMaxWaitingInputs = 2;
// How long a shutdown waits for the platform to let go of the callback.
constexpr DWORD kCallbackReleaseWaitMs = 2000;

HRESULT DeliverToOutPin(void* pOwner, IMFSample* pSample) {
    return COutPin::AddSampleCB_TF(static_cast<COutPin*>(pOwner), pSample);
}

ULONG RefCountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Stamps the decoder-input time of the sample's timing record (when it has one).
void StampDecoderInput(IMFSample* pSample) {
    PipeTimingBlob blob;
    if (!ReadPipeTiming(pSample, &blob)) return;
    blob.decoderInTime = ULONGLONG(MFGetSystemTime());
    if (SUCCEEDED(WritePipeTiming(pSample, blob)))
        LogInfo("<PIPE> <A3> <%u> %lld\n", blob.frameNumber, (long long)(blob.decoderInTime - blob.outPinTime));
}

}  // namespace

MftMjpgDecoder::MftMjpgDecoder(DWORD dwWorkQueueId, GUID streamCategory)
    : m_streamCategory(streamCategory), m_dwBaseWorkQueueId(dwWorkQueueId) {}

MftMjpgDecoder::~MftMjpgDecoder() {
    FunctionTraceScope trace("MftMjpgDecoder::~MftMjpgDecoder");
    (void)MftShutdown();
    m_asyncCallback.Reset();
    if (m_pMJMFT) {
        LogInfo("MftMjpgDecoder::~MftMjpgDecoder m_pMJMFT 0x%p refcount=%d\n", static_cast<void*>(m_pMJMFT.Get()),
                int(RefCountOf(m_pMJMFT.Get())) - 1);
        m_pMJMFT.Reset();
    }
}

HRESULT MftMjpgDecoder::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG MftMjpgDecoder::AddRef() { return m_refCount.fetch_add(1) + 1; }

ULONG MftMjpgDecoder::Release() {
    const ULONG count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

void MftMjpgDecoder::SetD3DManager(IUnknown* pDeviceManager) { m_pDeviceManager = pDeviceManager; }

size_t MftMjpgDecoder::QueuedInputCount() {
    CAutoLock lock(&m_csDecoder);
    return m_InputSampleList.size();
}

void MftMjpgDecoder::SetFailed(HRESULT hr) {
    HRESULT expected = S_OK;
    (void)m_hrStatus.compare_exchange_strong(expected, hr);
}

// ---- Set-up.

HRESULT MftMjpgDecoder::MftInit(IMFMediaType* pInputType, IMFMediaType* pOutputType, COutPin* pOwner) {
    return Init(pInputType, pOutputType, pOwner, &DeliverToOutPin);
}

HRESULT MftMjpgDecoder::MftInitWithCallbackForTesting(IMFMediaType* pInputType, IMFMediaType* pOutputType, void* pOwner,
                                                      DecodedSampleCallback pfnDecodedSample) {
    return Init(pInputType, pOutputType, pOwner, pfnDecodedSample);
}

HRESULT MftMjpgDecoder::Init(IMFMediaType* pInputType, IMFMediaType* pOutputType, void* pOwner,
                             DecodedSampleCallback pfnDecodedSample) {
    FunctionTraceScope trace("MftMjpgDecoder::MftInit");
    if (!pOwner || !pfnDecodedSample) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    m_pInputType = pInputType;
    m_pOutputType = pOutputType;
    m_pOwner = pOwner;
    m_pfnDecodedSample = pfnDecodedSample;
    HRESULT hr = Configure(pInputType, pOutputType);
    if (SUCCEEDED(hr)) hr = StartStreaming();
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT MftMjpgDecoder::Configure(IMFMediaType* pInputType, IMFMediaType* pOutputType) {
    FunctionTraceScope trace("MftMjpgDecoder::Configure");
    if (!pInputType || !pOutputType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    if (FAILED(pInputType->GetGUID(MF_MT_SUBTYPE, &inSubtype)) ||
        FAILED(pOutputType->GetGUID(MF_MT_SUBTYPE, &outSubtype))) {
        DMFT_LOG_FAILED(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    HRESULT hr = MFAllocateSerialWorkQueue(m_dwBaseWorkQueueId, &m_dwSerialWorkQueueId);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    m_bSerialQueueAllocated = true;
    if (inSubtype != MFVideoFormat_H264 && inSubtype != MFVideoFormat_MJPG) {
        DMFT_LOG_FAILED(MF_E_NOT_AVAILABLE);
        return MF_E_NOT_AVAILABLE;
    }

    // A hardware decoder first; the software decoder when none exists or it cannot be prepared.
    ComPtr<IMFTransform> decoder;
    UINT32 hardwareFlag = 0;
    hr = CreateDecoderHW(m_pDeviceManager.Get(), pInputType, pOutputType, &decoder, &hardwareFlag);
    if (SUCCEEDED(hr)) {
        LogInfo("CreateDecoderHW Success\n");
        hr = PrepareDecoder(decoder.Get(), inSubtype);
    }
    if (FAILED(hr)) {
        LogError("MftMjpgDecoder::Configure hardware decoder hr=0x%08X, software decoder next\n", unsigned(hr));
        decoder.Reset();
        hardwareFlag = 0;  // the software decoder is no hardware decoder
        hr = CreateDecoderSW(&decoder, inSubtype);
        if (SUCCEEDED(hr)) hr = PrepareDecoder(decoder.Get(), inSubtype);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
    }
    m_bHardwareFlag.store(hardwareFlag, std::memory_order_relaxed);
    if (!decoder) {
        DMFT_LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }

    MFT_OUTPUT_STREAM_INFO info = {};
    hr = decoder->GetOutputStreamInfo(m_dwOutputStreamId, &info);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    m_dwProvidesSamples = info.dwFlags & kProvidesSamplesMask;
    if (m_dwProvidesSamples == 0) {
        hr = CreateAllocator();
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
    }
    ComPtr<Callback> callback = new (std::nothrow) Callback(this, m_dwBaseWorkQueueId);
    if (!callback) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    {
        CAutoLock lock(&m_csDecoder);
        if (m_asyncCallback) m_asyncCallback->Detach();
        m_asyncCallback = callback;
        m_pMJMFT = decoder;
    }
    LogInfo("MftMjpgDecoder::Configure m_pMJMFT 0x%p refcount=%d\n", static_cast<void*>(decoder.Get()),
            int(RefCountOf(decoder.Get())) - 1);
    if (m_bAsync) {
        ComPtr<IMFMediaEventGenerator> generator;
        hr = decoder.As(&generator);
        if (SUCCEEDED(hr)) hr = generator->BeginGetEvent(callback.Get(), generator.Get());
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            CAutoLock lock(&m_csDecoder);
            m_pMJMFT.Reset();
            return hr;
        }
    }
    return S_OK;
}

HRESULT MftMjpgDecoder::PrepareDecoder(IMFTransform* pDecoder, REFGUID inputSubtype) {
    DecoderPreparation p;
    p.inputType = m_pInputType.Get();
    p.outputType = m_pOutputType.Get();
    p.baseWorkQueueId = m_dwBaseWorkQueueId;
    p.serialWorkQueueId = m_dwSerialWorkQueueId;
    HRESULT hr = PrepareDecoderTraits(pDecoder, inputSubtype, &p);
    ComPtr<IMFMediaType> chosen;
    if (SUCCEEDED(hr)) {
        m_dwInputStreamId = p.inputStreamId;
        m_dwOutputStreamId = p.outputStreamId;
        hr = pDecoder->SetInputType(m_dwInputStreamId, m_pInputType.Get(), 0);
    }
    if (SUCCEEDED(hr)) hr = FindDecoderOutputType(pDecoder, m_dwOutputStreamId, m_pOutputType.Get(), &chosen);
    if (SUCCEEDED(hr)) hr = pDecoder->SetOutputType(m_dwOutputStreamId, chosen.Get(), 0);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        m_bAsync = 0;
        m_bD3DAware = 0;
        return hr;
    }
    m_bAsync = p.isAsync;
    m_bD3DAware = p.isD3DAware;
    return S_OK;
}

HRESULT MftMjpgDecoder::CreateAllocator() {
    if (m_dwProvidesSamples != 0) return S_OK;
    if (m_spOutputAllocator) {
        DMFT_RETURN_IF_FAILED(m_spOutputAllocator->UninitializeSampleAllocator());
        m_spOutputAllocator.Reset();
    }
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    DMFT_RETURN_IF_FAILED(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator)));
    DMFT_RETURN_IF_FAILED(ConfigureAllocator(m_pOutputType.Get(), m_streamCategory, m_pDeviceManager.Get(),
                                             &m_bDxAllocator, allocator.Get()));
    m_spOutputAllocator = allocator;
    return S_OK;
}

HRESULT MftMjpgDecoder::StartStreaming() {
    FunctionTraceScope trace("MftMjpgDecoder::StartStreaming");
    CAutoLock lock(&m_csDecoder);
    if (!m_pMJMFT) {
        DMFT_LOG_NULLPTR(MF_E_UNEXPECTED);
        return MF_E_UNEXPECTED;
    }
    HRESULT hr = m_pMJMFT->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_pMJMFT->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// ---- Input.

HRESULT MftMjpgDecoder::ProcessInput(IMFSample* pSample) {
    CAutoLock lock(&m_csDecoder);
    ComPtr<IMFTransform> decoder = m_pMJMFT;
    HRESULT hr = m_hrStatus.load();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    if (!decoder || !pSample) {
        hr = decoder ? E_INVALIDARG : E_UNEXPECTED;
        DMFT_LOG_NULLPTR(hr);
        SetFailed(hr);
        return hr;
    }
    try {
        m_InputSampleList.emplace_front(pSample);
    } catch (const std::bad_alloc&) {
        SetFailed(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    hr = m_bAsync ? FeedAsync(decoder.Get()) : FeedSync(decoder.Get());
    if (FAILED(hr)) SetFailed(hr);
    return hr;
}

// Under m_csDecoder: oldest first until the decoder refuses. A work item collects the output of
// every accepted input, and one more follows a refusal, so no frame waits inside the decoder for
// the next input (the last frame of a stream would never come out).
HRESULT MftMjpgDecoder::FeedSync(IMFTransform* pDecoder) {
    while (!m_InputSampleList.empty()) {
        IMFSample* oldest = m_InputSampleList.back().Get();
        StampDecoderInput(oldest);
        HRESULT hr = pDecoder->ProcessInput(m_dwInputStreamId, oldest, 0);
        if (hr != MF_E_NOTACCEPTING) {
            m_InputSampleList.pop_back();
            if (FAILED(hr)) {
                DMFT_LOG_FAILED(hr);
                return hr;
            }
        }
        const HRESULT postHr = MFPutWorkItem(m_dwSerialWorkQueueId, m_asyncCallback.Get(), nullptr);
        if (FAILED(postHr)) {
            DMFT_LOG_FAILED(postHr);
            return postHr;
        }
        if (hr == MF_E_NOTACCEPTING) break;  // the sample stays, oldest, for the next call
    }
    return S_OK;
}

// Under m_csDecoder: the list trimmed to what the decoder asked for (at least two stay), then one
// input per open request, oldest first.
HRESULT MftMjpgDecoder::FeedAsync(IMFTransform* pDecoder) {
    if (m_InputSampleList.size() > kMaxWaitingInputs) {
        LogInfo("<MJPG> Drop m_InputSampleList\n");
        while (m_InputSampleList.size() > kMaxWaitingInputs &&
               LONG(m_InputSampleList.size()) >= m_lNeedInputRequest.load())
            m_InputSampleList.pop_back();
    }
    LogInfo("<MJPG> lNeedInputRequest %d\n", int(m_lNeedInputRequest.load()));
    LogInfo("<MJPG> m_InputSampleList %d\n", int(m_InputSampleList.size()));
    return FeedRequested(pDecoder);
}

// Under m_csDecoder: one waiting input per open request, oldest first.
HRESULT MftMjpgDecoder::FeedRequested(IMFTransform* pDecoder) {
    const size_t waiting = m_InputSampleList.size();
    for (size_t i = 0; i < waiting && m_lNeedInputRequest.load() > 0 && !m_InputSampleList.empty(); ++i) {
        ComPtr<IMFSample> oldest = m_InputSampleList.back();
        StampDecoderInput(oldest.Get());
        const HRESULT hr = pDecoder->ProcessInput(m_dwInputStreamId, oldest.Get(), 0);
        if (hr == MF_E_NOTACCEPTING) {
            // The decoder has no request open (one counted here was cancelled by a flush): the
            // sample waits for the next request.
            m_lNeedInputRequest.store(0);
            break;
        }
        m_InputSampleList.pop_back();
        if (FAILED(hr)) {
            LogInfo("<MJPG> MFTProcessInput failed %08X\n", unsigned(hr));
            return hr;
        }
        --m_lNeedInputRequest;
    }
    return S_OK;
}

// ---- Events, work items and output.

HRESULT MftMjpgDecoder::HandleEvent(IMFAsyncResult* pResult) {
    ComPtr<IMFTransform> decoder;
    ComPtr<Callback> callback;
    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<IMFSample> delivery;
    HRESULT hr = S_OK;
    bool counted = false;
    {
        CAutoLock lock(&m_csDecoder);
        decoder = m_pMJMFT;
        callback = m_asyncCallback;
        if (!decoder) return S_OK;
        if (!pResult) {
            DMFT_LOG_NULLPTR(E_UNEXPECTED);
            hr = E_UNEXPECTED;
        } else {
            hr = m_bAsync ? HandleDecoderEvent(decoder.Get(), pResult, &generator, &delivery)
                          : HandleWorkItem(decoder.Get(), pResult, &delivery);
        }
        if (FAILED(hr)) {
            LogInfo("<PIPE> <B1> <Event> NO drop sample\n");
            SetFailed(hr);
            delivery.Reset();
        } else {
            if (m_bFlushing) delivery.Reset();  // a frame of before the flush
            // Counted under the lock while the status is good: a stop that follows waits for it.
            std::lock_guard<std::mutex> guard(m_deliveryLock);
            ++m_nDeliveriesInFlight;
            counted = true;
        }
    }
    if (delivery) Deliver(delivery.Detach());
    if (SUCCEEDED(hr) && m_bAsync && generator && callback)
        (void)generator->BeginGetEvent(callback.Get(), generator.Get());
    if (counted) {
        std::lock_guard<std::mutex> guard(m_deliveryLock);
        if (--m_nDeliveriesInFlight == 0) m_deliveryDone.notify_all();
    }
    return hr;
}

void MftMjpgDecoder::Deliver(IMFSample* pSample) {
    if (m_pfnDecodedSample) {
        (void)m_pfnDecodedSample(m_pOwner, pSample);
    } else {
        pSample->Release();
    }
}

// Under m_csDecoder, which is left while an asynchronous decoder's output is collected.
HRESULT MftMjpgDecoder::HandleDecoderEvent(IMFTransform* pDecoder, IMFAsyncResult* pResult,
                                           IMFMediaEventGenerator** ppGenerator, IMFSample** ppDelivery) {
    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<IMFMediaEvent> event;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    HRESULT hr = pDecoder->QueryInterface(IID_PPV_ARGS(&generator));
    if (SUCCEEDED(hr)) hr = generator->EndGetEvent(pResult, &event);
    if (SUCCEEDED(hr)) hr = event->GetType(&type);
    if (SUCCEEDED(hr)) hr = event->GetStatus(&status);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    hr = m_hrStatus.load();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    switch (type) {
    case METransformNeedInput:
        LogInfo("<MJPG> METransformNeedInput\n");
        ++m_lNeedInputRequest;
        // An input that arrived before the request is fed now rather than with the next input.
        hr = FeedRequested(pDecoder);
        if (FAILED(hr)) return hr;
        break;
    case MEError:
    case MENonFatalError:
        LogInfo("<MJPG> MEError/MENonFatalError\n");
        if (FAILED(status)) SetFailed(status);
        break;
    case METransformHaveOutput: {
        LogInfo("<MJPG> METransformHaveOutput\n");
        ComPtr<IMFSample> sample;
        LeaveCriticalSection(m_csDecoder.Get());
        const HRESULT outHr = ProcessOutputSync(pDecoder, &sample);
        EnterCriticalSection(m_csDecoder.Get());
        LogInfo("ProcessOutputSync hr=0x%08X\n", unsigned(outHr));
        hr = m_hrStatus.load();
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);  // stopped meanwhile: the sample is not delivered
            return hr;
        }
        *ppDelivery = sample.Detach();  // a failed collection is not passed on
        break;
    }
    default: LogInfo("<MJPG> other events\n"); break;
    }
    *ppGenerator = generator.Detach();
    return S_OK;
}

// Under m_csDecoder, kept across the output so a synchronous decoder never sees input and output at
// once.
HRESULT MftMjpgDecoder::HandleWorkItem(IMFTransform* pDecoder, IMFAsyncResult* pResult, IMFSample** ppDelivery) {
    HRESULT hr = m_hrStatus.load();
    if (SUCCEEDED(hr)) hr = pResult->GetStatus();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    ComPtr<IMFSample> sample;
    hr = ProcessOutputSync(pDecoder, &sample);
    if (hr == MF_E_SAMPLEALLOCATOR_EMPTY) {
        // Every output sample is still out: this frame is dropped, and the decoder is emptied so
        // that it takes the next one.
        LogInfo("<MJPG> no output sample, frame dropped\n");
        (void)pDecoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    } else if (FAILED(hr) && hr != MF_E_TRANSFORM_NEED_MORE_INPUT) {
        DMFT_LOG_FAILED(hr);
        SetFailed(hr);
    }
    *ppDelivery = sample.Detach();
    return S_OK;
}

HRESULT MftMjpgDecoder::AllocateOutputSample(IMFSample** ppOut) {
    *ppOut = nullptr;
    if (m_dwProvidesSamples != 0 || !m_spOutputAllocator) return S_OK;
    return m_spOutputAllocator->AllocateSample(ppOut);
}

HRESULT MftMjpgDecoder::CallProcessOutput(IMFTransform* pDecoder, IMFSample** ppOut) {
    ComPtr<IMFSample> sample;
    HRESULT hr = AllocateOutputSample(&sample);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    MFT_OUTPUT_DATA_BUFFER buffer = {m_dwOutputStreamId, sample.Detach(), 0, nullptr};
    DWORD status = 0;
    hr = pDecoder->ProcessOutput(0, 1, &buffer, &status);
    if (buffer.pEvents) buffer.pEvents->Release();
    if (SUCCEEDED(hr)) {
        *ppOut = buffer.pSample;
    } else if (buffer.pSample) {
        buffer.pSample->Release();
    }
    return hr;
}

HRESULT MftMjpgDecoder::ProcessOutputSync(IMFTransform* pDecoder, IMFSample** ppOut) {
    FunctionTraceScope trace("MftMjpgDecoder::ProcessOutputSync");
    if (!ppOut || !pDecoder) {
        DMFT_LOG_NULLPTR(ppOut ? E_UNEXPECTED : E_INVALIDARG);
        return ppOut ? E_UNEXPECTED : E_INVALIDARG;
    }
    *ppOut = nullptr;
    HRESULT hr = CallProcessOutput(pDecoder, ppOut);
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        hr = RenegotiateOutputType(pDecoder);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        hr = CallProcessOutput(pDecoder, ppOut);
    }
    return hr;
}

HRESULT MftMjpgDecoder::RenegotiateOutputType(IMFTransform* pDecoder) {
    if (SUCCEEDED(pDecoder->SetOutputType(m_dwOutputStreamId, m_pOutputType.Get(), 0))) return S_OK;
    ComPtr<IMFMediaType> chosen;
    ComPtr<IMFMediaType> current;
    HRESULT hr = FindDecoderOutputType(pDecoder, m_dwOutputStreamId, m_pOutputType.Get(), &chosen);
    if (SUCCEEDED(hr)) hr = pDecoder->SetOutputType(m_dwOutputStreamId, chosen.Get(), 0);
    if (SUCCEEDED(hr)) hr = pDecoder->GetOutputCurrentType(m_dwOutputStreamId, &current);
    if (SUCCEEDED(hr)) {
        m_pOutputType = current;
        hr = CreateAllocator();
    }
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// ---- Ending.

HRESULT MftMjpgDecoder::Flush() {
    FunctionTraceScope trace("MftMjpgDecoder::Flush");
    ComPtr<IMFTransform> decoder;
    {
        CAutoLock lock(&m_csDecoder);
        decoder = m_pMJMFT;
        m_bFlushing = true;
        m_InputSampleList.clear();
    }
    {
        std::unique_lock<std::mutex> guard(m_deliveryLock);
        m_deliveryDone.wait(guard, [this] { return m_nDeliveriesInFlight == 0; });
    }
    // Under the lock, as every call into a synchronous decoder.
    CAutoLock lock(&m_csDecoder);
    HRESULT hr = S_OK;
    if (decoder && SUCCEEDED(m_hrStatus.load())) {
        m_InputSampleList.clear();
        hr = decoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        if (SUCCEEDED(hr) && m_bAsync) {
            // The flush cancelled the decoder's requests; it asks again once started.
            m_lNeedInputRequest.store(0);
            hr = decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
        }
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            SetFailed(hr);
        }
    }
    m_bFlushing = false;
    return hr;
}

HRESULT MftMjpgDecoder::StopStreaming() {
    FunctionTraceScope trace("MftMjpgDecoder::StopStreaming");
    ComPtr<IMFTransform> decoder;
    {
        CAutoLock lock(&m_csDecoder);
        decoder = m_pMJMFT;
        SetFailed(MF_E_SHUTDOWN);
        m_InputSampleList.clear();
    }
    {
        std::unique_lock<std::mutex> guard(m_deliveryLock);
        m_deliveryDone.wait(guard, [this] { return m_nDeliveriesInFlight == 0; });
    }
    if (!decoder || m_bDecoderStopped.exchange(true)) return S_OK;
    HRESULT hr = decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, m_dwInputStreamId);
    if (SUCCEEDED(hr)) hr = decoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    if (SUCCEEDED(hr)) hr = decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
    }
    // The decoder is shut down even when a message failed: nothing more may come from it.
    ComPtr<IMFShutdown> shutdown;
    if (SUCCEEDED(decoder.As(&shutdown))) (void)shutdown->Shutdown();
    return hr;
}

void MftMjpgDecoder::ShutdownTee() {
    CAutoLock lock(&m_csDecoder);
    SetFailed(MF_E_SHUTDOWN);
    if (m_asyncCallback) {
        m_asyncCallback->Detach();
        LogInfo("MftMjpgDecoder::ShutdownTee m_asyncCallback 0x%p refcount=%d\n",
                static_cast<void*>(m_asyncCallback.Get()), int(m_asyncCallback->RefCount()));
    }
}

HRESULT MftMjpgDecoder::MftShutdown() {
    FunctionTraceScope trace("MftMjpgDecoder::MftShutdown");
    (void)StopStreaming();
    if (m_bSerialQueueAllocated) {
        m_bSerialQueueAllocated = false;
        (void)MFUnlockWorkQueue(m_dwSerialWorkQueueId);
    }
    if (m_spOutputAllocator) {
        (void)m_spOutputAllocator->UninitializeSampleAllocator();
        m_spOutputAllocator.Reset();
    }
    ShutdownTee();
    // Nothing of the platform may still hold the callback when the wrapper goes: the module must
    // not unload under a queued work item or event request.
    if (m_asyncCallback && !m_asyncCallback->WaitUntilOnlyCallerHolds(kCallbackReleaseWaitMs))
        LogError("MftMjpgDecoder::MftShutdown callback still held, refcount=%d\n", int(m_asyncCallback->RefCount()));
    return S_OK;
}
