// The decoder tee of the pin queue's chain.
#include <ksmedia.h>
#include <mfapi.h>
#include <mferror.h>
#include <mf/dxgi.h>

#include <new>

#include "common/TraceLog.h"
#include "pins/dmfthelpers.h"
#include "pins/dmftutils.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr DWORD kProvidesSamplesMask = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
// More inputs than this wait for an asynchronous decoder only while it has asked for them.
constexpr size_t kMaxWaitingInputs = 2;
// How long the tee's end waits for the platform to let go of the callback.
constexpr DWORD kCallbackReleaseWaitMs = 2000;

// The decoder's type serves the chain's as it is: equal as the platform compares types, or the
// same subtype and frame size (what a decoder's output is made of).
bool ServesAsIs(IMFMediaType* decoderType, IMFMediaType* chainType) {
    DWORD flags = 0;
    const HRESULT hr = decoderType->IsEqual(chainType, &flags);
    constexpr DWORD kFormat =
        MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    if (hr == S_OK || (hr == S_FALSE && (flags & kFormat) == kFormat)) return true;
    GUID a = GUID_NULL, b = GUID_NULL;
    UINT32 aw = 0, ah = 0, bw = 0, bh = 0;
    return SUCCEEDED(decoderType->GetGUID(MF_MT_SUBTYPE, &a)) && SUCCEEDED(chainType->GetGUID(MF_MT_SUBTYPE, &b)) &&
           a == b && SUCCEEDED(MFGetAttributeSize(decoderType, MF_MT_FRAME_SIZE, &aw, &ah)) &&
           SUCCEEDED(MFGetAttributeSize(chainType, MF_MT_FRAME_SIZE, &bw, &bh)) && aw == bw && ah == bh;
}

}  // namespace

CDecoderTee::CDecoderTee(Ctee* pWrappedTee, DWORD dwBaseWorkQueueId, GUID streamCategory)
    : CVideoProcTee(pWrappedTee, PINNAME_VIDEO_PREVIEW),
      m_queueStreamCategory(streamCategory),
      m_dwBaseWorkQueueId(dwBaseWorkQueueId) {}

CDecoderTee::~CDecoderTee() {
    (void)StopStreaming();
    if (m_bSerialQueueAllocated) (void)MFUnlockWorkQueue(m_dwSerialWorkQueueId);
    m_inputQueue.clear();
    // The platform lets go of the detached callback (queued work items, the event request) before
    // the module may unload.
    if (m_asyncCallback && !m_asyncCallback->WaitUntilOnlyCallerHolds(kCallbackReleaseWaitMs))
        LogError("CDecoderTee callback still held, refcount=%d\n", int(m_asyncCallback->RefCount()));
}

size_t CDecoderTee::QueuedInputCount() {
    CAutoLock lock(&m_teeLock);
    return m_inputQueue.size();
}

// ---- Set-up.

HRESULT CDecoderTee::Configure(IMFMediaType* pInputType, IMFMediaType* pOutputType, IMFTransform** ppCreated) {
    if (!ppCreated || !pInputType || !pOutputType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppCreated = nullptr;
    m_spTargetType = pOutputType;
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

    ComPtr<IMFTransform> decoder;
    UINT32 hardwareFlag = 0;
    hr = CreateDecoderHW(m_spDeviceManager.Get(), pInputType, pOutputType, &decoder, &hardwareFlag);
    if (SUCCEEDED(hr)) {
        m_bHardwareFlag = 1;
        hr = PrepareDecoder(decoder.Get(), inSubtype);
    }
    if (FAILED(hr)) {
        m_bHardwareFlag = 0;
        decoder.Reset();
        hr = CreateDecoderSW(&decoder, inSubtype);
        if (SUCCEEDED(hr)) hr = PrepareDecoder(decoder.Get(), inSubtype);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
    }
    if (!decoder) {
        DMFT_LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    MFT_OUTPUT_STREAM_INFO info = {};
    hr = decoder->GetOutputStreamInfo(m_dwOutputStreamId, &info);
    if (SUCCEEDED(hr)) {
        m_dwProvidesSamples = info.dwFlags & kProvidesSamplesMask;
        hr = CreateAllocator();  // for the decoder's output type
    }
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    ComPtr<Callback> callback = new (std::nothrow) Callback(this, m_dwBaseWorkQueueId);
    if (!callback) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    if (m_asyncCallback) m_asyncCallback->Detach();
    m_asyncCallback = callback;
    if (m_bAsync) {
        ComPtr<IMFMediaEventGenerator> generator;
        hr = decoder.As(&generator);
        if (SUCCEEDED(hr)) hr = generator->BeginGetEvent(callback.Get(), generator.Get());
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
    }
    *ppCreated = decoder.Detach();
    return S_OK;
}

HRESULT CDecoderTee::PrepareDecoder(IMFTransform* pDecoder, REFGUID inputSubtype) {
    DecoderPreparation p;
    p.inputType = m_spInputMediaType.Get();
    p.outputType = m_spTargetType.Get();
    p.baseWorkQueueId = m_dwBaseWorkQueueId;
    p.serialWorkQueueId = m_dwSerialWorkQueueId;
    HRESULT hr = PrepareDecoderTraits(pDecoder, inputSubtype, &p);
    if (SUCCEEDED(hr)) {
        m_dwInputStreamId = p.inputStreamId;
        m_dwOutputStreamId = p.outputStreamId;
        m_bAsync = p.isAsync;
        m_bD3DAware = p.isD3DAware;
    }
    // A Direct3D-aware hardware decoder works on the device when it can hold the output format.
    if (SUCCEEDED(hr) && m_bHardwareFlag && m_spDeviceManager) {
        ComPtr<IMFDXGIDeviceManager> manager;
        hr = m_spDeviceManager.As(&manager);
        GUID outSubtype = GUID_NULL;
        if (SUCCEEDED(hr) && m_bD3DAware && SUCCEEDED(m_spTargetType->GetGUID(MF_MT_SUBTYPE, &outSubtype)) &&
            SUCCEEDED(IsDXFormatSupported(manager.Get(), outSubtype, nullptr, nullptr)))
            hr = pDecoder->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(manager.Get()));
    }
    if (SUCCEEDED(hr)) hr = pDecoder->SetInputType(m_dwInputStreamId, m_spInputMediaType.Get(), 0);
    ComPtr<IMFMediaType> chosen;
    if (SUCCEEDED(hr)) hr = FindDecoderOutputType(pDecoder, m_dwOutputStreamId, m_spTargetType.Get(), &chosen);
    if (SUCCEEDED(hr)) hr = pDecoder->SetOutputType(m_dwOutputStreamId, chosen.Get(), 0);
    // A decoder whose type does not serve the chain's gets a video-processor tee behind it.
    if (SUCCEEDED(hr) && !ServesAsIs(chosen.Get(), m_spTargetType.Get())) hr = ChainProcessor(chosen.Get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        m_bAsync = 0;
        m_bD3DAware = 0;
    }
    return hr;
}

HRESULT CDecoderTee::ChainProcessor(IMFMediaType* pFrom) {
    ComPtr<CXvptee> processor = m_spStreamChangeProcessor;
    if (!processor) {
        processor = new (std::nothrow) CXvptee(m_spWrappedTee.Get(), m_queueStreamCategory);
        if (!processor) return E_OUTOFMEMORY;
    }
    if (m_bHardwareFlag) processor->SetD3DManager(m_spDeviceManager.Get());
    const HRESULT hr = processor->SetMediaTypes(pFrom, m_spTargetType.Get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    m_spStreamChangeProcessor = processor;
    m_spWrappedTee = processor;
    m_spOutputMediaType = pFrom;
    m_bChainedProcessor = 1;
    return S_OK;
}

HRESULT CDecoderTee::StartStreaming() {
    CAutoLock lock(&m_teeLock);
    if (!m_spTransform) {
        DMFT_LOG_NULLPTR(MF_E_UNEXPECTED);
        return MF_E_UNEXPECTED;
    }
    HRESULT hr = m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// ---- Ending.

HRESULT CDecoderTee::StopStreaming() {
    ComPtr<IMFTransform> decoder;
    {
        CAutoLock lock(&m_teeLock);
        decoder = m_spTransform;
        SetFailed(MF_E_SHUTDOWN);
    }
    if (!decoder) return S_OK;
    (void)decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, m_dwInputStreamId);
    (void)decoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    (void)decoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    ComPtr<IMFShutdown> shutdown;
    if (SUCCEEDED(decoder.As(&shutdown))) (void)shutdown->Shutdown();
    return S_OK;
}

HRESULT CDecoderTee::FlushStreaming() {
    CAutoLock lock(&m_teeLock);
    ++m_nFlushes;
    m_inputQueue.clear();
    if (!m_spTransform || FAILED(m_hrStreamStatus.load())) return S_OK;
    HRESULT hr = m_spTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    if (SUCCEEDED(hr) && m_bAsync) {
        // The flush cancelled the decoder's requests; it asks again once started.
        m_lPendingInputRequests = 0;
        hr = m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    }
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        SetFailed(hr);
    }
    return hr;
}

void CDecoderTee::ShutdownTee() {
    CAutoLock lock(&m_teeLock);
    SetFailed(MF_E_SHUTDOWN);
    if (m_asyncCallback) m_asyncCallback->Detach();
    if (m_spStreamChangeProcessor) m_spStreamChangeProcessor->ShutdownTee();
}

// ---- Input.

HRESULT CDecoderTee::TransformSample(IMFSample* pInput, IMFSample** ppOutput) {
    if (!ppOutput) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppOutput = nullptr;
    CAutoLock lock(&m_teeLock);
    ComPtr<IMFTransform> decoder = m_spTransform;
    HRESULT hr = m_hrStreamStatus.load();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    if (!decoder) {
        DMFT_LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    try {
        m_inputQueue.emplace_front(pInput);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (m_bAsync) {
        // Bounded: beyond two waiting inputs the oldest go first, unless the decoder asked for them.
        while (m_inputQueue.size() > kMaxWaitingInputs && LONG(m_inputQueue.size()) >= m_lPendingInputRequests)
            m_inputQueue.pop_back();
        hr = FeedRequested(decoder.Get());
    } else {
        hr = FeedSync(decoder.Get());
    }
    if (FAILED(hr)) SetFailed(hr);
    return hr;
}

// Under the tee lock: one waiting input per open request, oldest first.
HRESULT CDecoderTee::FeedRequested(IMFTransform* pDecoder) {
    while (m_lPendingInputRequests > 0 && !m_inputQueue.empty()) {
        const HRESULT hr = pDecoder->ProcessInput(m_dwInputStreamId, m_inputQueue.back().Get(), 0);
        if (hr == MF_E_NOTACCEPTING) {
            m_lPendingInputRequests = 0;  // a request cancelled by a flush: wait for the next
            break;
        }
        m_inputQueue.pop_back();
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        --m_lPendingInputRequests;
    }
    return S_OK;
}

// Under the tee lock: oldest first until the decoder refuses; a work item collects the output of
// every accepted input and one more follows a refusal.
HRESULT CDecoderTee::FeedSync(IMFTransform* pDecoder) {
    while (!m_inputQueue.empty()) {
        HRESULT hr = pDecoder->ProcessInput(m_dwInputStreamId, m_inputQueue.back().Get(), 0);
        if (hr != MF_E_NOTACCEPTING) {
            m_inputQueue.pop_back();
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
        if (hr == MF_E_NOTACCEPTING) break;
    }
    return S_OK;
}

// ---- Events, work items and output.

HRESULT CDecoderTee::Invoke(IMFAsyncResult* pResult) {
    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<Callback> callback;
    HRESULT hr = S_OK;
    {
        CAutoLock lock(&m_teeLock);
        ComPtr<IMFTransform> decoder = m_spTransform;
        callback = m_asyncCallback;
        if (!pResult || !decoder) {
            DMFT_LOG_NULLPTR(E_UNEXPECTED);
            return E_UNEXPECTED;
        }
        hr = m_bAsync ? InvokeEvent(decoder.Get(), pResult, &generator) : InvokeWorkItem(decoder.Get(), pResult);
        if (FAILED(hr)) SetFailed(hr);
    }
    if (SUCCEEDED(hr) && generator && callback) {
        hr = generator->BeginGetEvent(callback.Get(), generator.Get());
        if (FAILED(hr)) SetFailed(hr);
    }
    return hr;
}

// Under the tee lock, which is left while the decoded frame is collected.
HRESULT CDecoderTee::InvokeEvent(IMFTransform* pDecoder, IMFAsyncResult* pResult,
                                 IMFMediaEventGenerator** ppGenerator) {
    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<IMFMediaEvent> event;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    HRESULT hr = pDecoder->QueryInterface(IID_PPV_ARGS(&generator));
    if (SUCCEEDED(hr)) hr = generator->EndGetEvent(pResult, &event);
    if (SUCCEEDED(hr)) hr = event->GetType(&type);
    if (SUCCEEDED(hr)) hr = event->GetStatus(&status);
    if (SUCCEEDED(hr)) hr = m_hrStreamStatus.load();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    switch (type) {
    case METransformNeedInput:
        ++m_lPendingInputRequests;
        hr = FeedRequested(pDecoder);  // an input that waited is fed now
        break;
    case MEError:
    case MENonFatalError:
        if (FAILED(status)) SetFailed(status);
        break;
    case METransformHaveOutput: {
        ComPtr<IMFSample> sample;
        const ULONG flushes = m_nFlushes;
        LeaveCriticalSection(m_teeLock.Get());
        const HRESULT outHr = GetDecodedSample(pDecoder, &sample);
        EnterCriticalSection(m_teeLock.Get());
        hr = m_hrStreamStatus.load();
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        // A frame of before a flush that came meanwhile is dropped.
        if (SUCCEEDED(outHr) && sample && flushes == m_nFlushes) hr = Deliver(sample.Get());
        break;
    }
    default: break;
    }
    if (SUCCEEDED(hr)) *ppGenerator = generator.Detach();
    return hr;
}

// Under the tee lock, kept across the output so a synchronous decoder never sees input and output
// at once.
HRESULT CDecoderTee::InvokeWorkItem(IMFTransform* pDecoder, IMFAsyncResult* pResult) {
    HRESULT hr = m_hrStreamStatus.load();
    if (SUCCEEDED(hr)) hr = pResult->GetStatus();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    ComPtr<IMFSample> sample;
    hr = GetDecodedSample(pDecoder, &sample);
    if (hr == MF_E_SAMPLEALLOCATOR_EMPTY) {
        // Every output sample is still out: this frame is dropped and the decoder emptied.
        (void)pDecoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        return S_OK;
    }
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return S_OK;
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    return sample ? Deliver(sample.Get()) : S_OK;
}

// Under the tee lock: into the rest of the chain. A sample the list takes keeps a reference of
// this tee's as its consumer's.
HRESULT CDecoderTee::Deliver(IMFSample* pSample) {
    if (!m_spWrappedTee) return S_OK;
    pSample->AddRef();
    return PassOn(pSample);
}

HRESULT CDecoderTee::CallProcessOutput(IMFTransform* pDecoder, IMFSample** ppOut) {
    ComPtr<IMFSample> sample;
    HRESULT hr = AllocateOwnSample(&sample);
    if (FAILED(hr)) return hr;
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

HRESULT CDecoderTee::GetDecodedSample(IMFTransform* pDecoder, IMFSample** ppOut) {
    *ppOut = nullptr;
    HRESULT hr = CallProcessOutput(pDecoder, ppOut);
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        hr = RenegotiateOutputType(pDecoder);
        if (SUCCEEDED(hr)) hr = CallProcessOutput(pDecoder, ppOut);
    }
    return hr;
}

// A decoder stream change: the decoder's current type again, else the first it offers with the
// chain's subtype, converted by a video-processor tee to the type the chain was built for.
HRESULT CDecoderTee::RenegotiateOutputType(IMFTransform* pDecoder) {
    if (SUCCEEDED(pDecoder->SetOutputType(m_dwOutputStreamId, m_spOutputMediaType.Get(), 0))) return S_OK;
    ComPtr<IMFMediaType> chosen, current;
    HRESULT hr = FindDecoderOutputType(pDecoder, m_dwOutputStreamId, m_spTargetType.Get(), &chosen);
    if (SUCCEEDED(hr)) hr = pDecoder->SetOutputType(m_dwOutputStreamId, chosen.Get(), 0);
    if (SUCCEEDED(hr)) hr = pDecoder->GetOutputCurrentType(m_dwOutputStreamId, &current);
    if (SUCCEEDED(hr)) {
        CAutoLock lock(&m_teeLock);  // the chain's tail changes
        // A processor already behind the decoder is set up for the new type in any case.
        hr = (m_bChainedProcessor || !ServesAsIs(current.Get(), m_spTargetType.Get())) ? ChainProcessor(current.Get())
                                                                                       : S_OK;
        m_spOutputMediaType = current;
    }
    if (SUCCEEDED(hr)) hr = CreateAllocator();
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}
