// Samples in and out, pipeline messages, the work queue, the device manager and the sample
// allocators.
#include "QsDMFT.h"

#include <ksmedia.h>
#include <mferror.h>

#include <cstring>

#include "common/FrameDump.h"
#include "common/PipeTiming.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/BaseController.h"
#include "outpin/OutPin.h"
#include "pins/basepin.h"
#include "processors/BaseVideoProcessor.h"
#include "vendor/ExtUnitBase.h"

using Microsoft::WRL::ComPtr;

namespace {

// The pin's decoder pipe exists and has stopped working (failed or shut down). Under m_csMain,
// which the media-type change that replaces the decoder also holds.
bool DecoderPipeShutDown(COutPin* pPin) {
    MftMjpgDecoder* decoder = pPin->GetMjpegDecoder();
    return decoder && FAILED(decoder->GetStatus());
}

// The maker's own IR module, whose first frame after each change of frame illumination is dropped
// (USB ids).
constexpr USHORT kMakerIrModuleVid = 0x7A4D;
constexpr USHORT kMakerIrModulePid = 0x7E60;

CInPin* FindInputPin(const std::vector<CInPin*>& pins, DWORD id) {
    for (CInPin* pin : pins)
        if (pin && pin->GetStreamId() == id) return pin;
    return nullptr;
}

// The report that begin-streaming sends to the controller when blur is on: the blur frame-rate
// report (outpin/OutPin.h) holding 2 at offset 24.
constexpr UINT32 kBlurReportStreamingBegins = 2;

}  // namespace

// ---- ProcessInput and input pacing.

HRESULT CQsDMFT::ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwFlags);
    // The caller's reference is taken over: released on every return.
    ComPtr<IMFSample> sample;
    sample.Attach(pSample);
    FunctionTraceScope trace("CQsDMFT::ProcessInput");
    CAutoLock lock(&m_csMain);

    // 1.
    ComPtr<CInPin> inPin = FindInputPin(m_InputPins, dwInputStreamID);
    ComPtr<COutPin> outPin0 = FindOutputPinById(0);
    if (!inPin) {
        DMFT_LOG_NULLPTR(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (!sample) {
        DMFT_LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    // 2.
    if (m_dwStreamingState.load(std::memory_order_relaxed) != 2) return S_OK;
    // A sample without a buffer carries no frame; it changes no pacing state.
    DWORD buffers = 0;
    if (FAILED(sample->GetBufferCount(&buffers)) || buffers == 0) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // 3.
    if (m_bSaveInputSample) (void)SaveSampleToFile(sample.Get(), inPin.Get(), "Input");

    // 4, 5.
    if (DropsForIlluminationChange(sample.Get())) return S_OK;
    if (m_bIsIRCamera) return ForwardOnIrRoad(inPin.Get(), sample.Get());
    // 6.
    if (outPin0 && DecoderPipeShutDown(outPin0.Get())) return S_OK;
    // 7: a dropped sample is not an error, with or without a time stamp; a sample without one
    // lets the next sample through, as a failed hand-over would.
    LONGLONG sampleTime = 0;
    const bool hasTime = SUCCEEDED(sample->GetSampleTime(&sampleTime));
    // 8-10.
    if (m_bPreivew.load(std::memory_order_relaxed)) StampInputTiming(inPin.Get(), sample.Get());
    if (outPin0 && outPin0->UsesDecoderRoad()) return ForwardOnDecoderRoad(inPin.Get(), sample.Get());
    return ForwardOnPacedRoad(inPin.Get(), sample.Get(), hasTime);
}

// Step 4: the maker's IR module drops the first frame after each change of illumination.
bool CQsDMFT::DropsForIlluminationChange(IMFSample* pSample) {
    if (!m_bIsIRCamera || m_dwVID != kMakerIrModuleVid || m_dwPID != kMakerIrModulePid) return false;
    const UINT32 illumination = GetOutPinOrNullPin()->GetFrameIlluminationFromMetadata(pSample);
    const bool changed = (illumination == 0) != (m_dwLastFrameIllumination == 0);
    m_dwLastFrameIllumination = illumination;
    return changed;
}

// Step 5: an IR camera hands every sample over, without pacing or timing record. A drop is not a
// failure here either.
HRESULT CQsDMFT::ForwardOnIrRoad(CInPin* pInPin, IMFSample* pSample) {
    const HRESULT hr = pInPin->ForwardSample(pSample);
    if (hr == E_DROPFRAME) return S_OK;
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// Step 8, while a stream previews: the zoom restore once, the stage, and the timing record.
void CQsDMFT::StampInputTiming(CInPin* pInPin, IMFSample* pSample) {
    if (m_bNeedRestoreZoom && m_pController &&
        (pInPin->GetStreamCategory() == PINNAME_VIDEO_CAPTURE || m_bIsDShowApp || m_bZoomSetByApp)) {
        m_pController->RestoreZoomControl();
        m_bNeedRestoreZoom = 0;
    }
    m_dmftState = DmftState_Previewing;
    LogInfo("<DMFT State> preview\n");
    PipeTimingBlob blob = {};
    const LONGLONG now = MFGetSystemTime();
    blob.frameNumber = m_dwInputFrameCount++;
    blob.inputTime = ULONGLONG(now);
    (void)WritePipeTiming(pSample, blob);
    const double sinceLastMs = double(now - m_llLastInputTime) / 10000.0;
    m_llLastInputTime = now;
    if (blob.frameNumber == 0) {
        m_llFirstInputTime = now;
    } else {
        const double seconds = double(now - m_llFirstInputTime) / 1e7;
        LogInfo("<PIPE> <Input> FPS: %.3f, inputFrames: %u, totalTimeSeconds: %.3f, timeDiffMs: %.3f ms\n",
                seconds > 0 ? blob.frameNumber / seconds : 0.0, blob.frameNumber, seconds, sinceLastMs);
    }
}

// Step 9, the decoder road: under overload only after the last sample was done; need-input always.
HRESULT CQsDMFT::ForwardOnDecoderRoad(CInPin* pInPin, IMFSample* pSample) {
    bool handOver = true;
    if (m_bThreadPoolOverload.load(std::memory_order_relaxed)) {
        handOver = m_bSampleDone.load(std::memory_order_relaxed) != 0;
        if (handOver) m_bSampleDone.store(0, std::memory_order_relaxed);
    }
    HRESULT hr = S_OK;
    if (handOver) {
        hr = pInPin->ForwardSample(pSample);
        (void)StampPipeTiming(pSample, &PipeTimingBlob::handOverTime, ULONGLONG(MFGetSystemTime()));
    }
    (void)QueueEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr);
    if (FAILED(hr) && hr != E_DROPFRAME) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    return S_OK;
}

// Step 10, the regular road with its pacing.
HRESULT CQsDMFT::ForwardOnPacedRoad(CInPin* pInPin, IMFSample* pSample, bool hasTime) {
    if (m_bSkipNextSample.load(std::memory_order_relaxed)) {
        m_bSkipNextSample.store(0, std::memory_order_relaxed);
        return S_OK;
    }
    if (m_bOutputTaken.load(std::memory_order_relaxed) != 1 && m_bSampleDone.load(std::memory_order_relaxed) != 1) {
        if (m_nDropCount.fetch_add(1, std::memory_order_relaxed) <= 7) {
            if (!hasTime) m_bSampleDone.store(1, std::memory_order_relaxed);
            return S_OK;
        }
    }
    auto clearPacing = [this] {
        m_bSampleDone.store(0, std::memory_order_relaxed);
        m_bOutputTaken.store(0, std::memory_order_relaxed);
        m_nDropCount.store(0, std::memory_order_relaxed);
    };
    HRESULT hr = S_OK;
    if (!m_bRunSyncProcess.load(std::memory_order_relaxed) && !m_bThreadPoolOverload.load(std::memory_order_relaxed)) {
        clearPacing();
        hr = pInPin->ForwardSample(pSample);
    } else {
        if (m_nDropCount.load(std::memory_order_relaxed) > 5) m_bSkipNextSample.store(1, std::memory_order_relaxed);
        hr = pInPin->ForwardSample(pSample);
        clearPacing();
    }
    (void)StampPipeTiming(pSample, &PipeTimingBlob::handOverTime, ULONGLONG(MFGetSystemTime()));
    if (hr == E_DROPFRAME) {
        m_bSampleDone.store(1, std::memory_order_relaxed);
        return S_OK;
    }
    if (FAILED(hr)) {
        m_bSampleDone.store(1, std::memory_order_relaxed);
        DMFT_LOG_FAILED(hr);
    }
    return hr;
}

// ---- ProcessOutput.

HRESULT CQsDMFT::ServeOutputBuffer(COutPin* pPin, MFT_OUTPUT_DATA_BUFFER* pBuffer, BOOL* pServed) {
    *pServed = FALSE;
    CAutoLock pinLock(pPin->GetLock());
    if (pPin->GetStreamState() != DeviceStreamState_Run) {
        LogError("<DMFT> ProcessOutput: stream %u is not running\n", pBuffer->dwStreamID);
        *pServed = TRUE;
        return S_OK;
    }
    CPinQueue* queue = pPin->GetPinQueue();
    if (!queue) {
        DMFT_LOG_FAILED(HRESULT(0xC00DA7FC));
        return HRESULT(0xC00DA7FC);
    }
    pBuffer->dwStatus = 0;
    ComPtr<IMFSample> taken;
    HRESULT hr = queue->Remove(&taken);
    if (FAILED(hr) || !taken) {
        if (SUCCEEDED(hr)) hr = MF_E_TRANSFORM_NEED_MORE_INPUT;
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    // 1: a missing time stamp is replaced, never reported.
    LONGLONG sampleTime = 0;
    if (FAILED(taken->GetSampleTime(&sampleTime))) {
        sampleTime = MFGetSystemTime();
        (void)taken->SetSampleTime(sampleTime);
    }
    // 2: the optional output delay.
    ComPtr<IMFSample> delivered = taken;
    if (m_bDelayPreview) {
        LogInfo("<Delay> get frame pts:%lld\n", static_cast<long long>(sampleTime));
        const LONGLONG now = MFGetSystemTime();
        try {
            pPin->m_delayedSamples.emplace_back(taken, now);
        } catch (...) {
            return HResultFromCaughtException();
        }
        const LONGLONG headArrival = pPin->m_delayedSamples.front().second;
        LogInfo("<Delay> now:%lld, head.timestamp:%lld\n", static_cast<long long>(now),
                static_cast<long long>(headArrival));
        const UINT32 delayMs = m_dwDelayPreviewMs < kMaxDelayPreviewMs ? m_dwDelayPreviewMs : kMaxDelayPreviewMs;
        if (now < headArrival + LONGLONG(delayMs) * 10000 && pPin->m_delayedSamples.size() <= kMaxDelayedSamples) {
            LogInfo("<Delay> need delay, not output\n");
            // The held sample was taken from the queue: the input side may hand over the next.
            m_bOutputTaken.store(1, std::memory_order_relaxed);
            m_nDropCount.store(0, std::memory_order_relaxed);
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        LogInfo("<Delay> delay %u ms\n", delayMs);
        delivered = std::move(pPin->m_delayedSamples.front().first);
        pPin->m_delayedSamples.pop_front();
        (void)delivered->SetSampleTime(sampleTime);
        LogInfo("<Delay> set frame pts:%lld\n", static_cast<long long>(sampleTime));
    }
    // Privacy fails closed up to the hand-over: a live frame still on its way when privacy was
    // switched on is dropped here (the discontinuity mark waits for the next frame).
    if (!pPin->PassesPrivacyGate(delivered.Get())) {
        LogInfo("<DMFT> ProcessOutput: privacy wanted, live frame of stream %u dropped\n", pBuffer->dwStreamID);
        m_bOutputTaken.store(1, std::memory_order_relaxed);
        m_nDropCount.store(0, std::memory_order_relaxed);
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    // 3: the first sample after a media-type change.
    if (pPin->m_bSetDiscontinuity.exchange(0, std::memory_order_relaxed)) {
        (void)delivered->SetUINT32(MFSampleExtension_Discontinuity, 1);
    }
    // 4: the caller receives the reference the queue held.
    pBuffer->pSample = delivered.Detach();
    pBuffer->dwStatus = 0;
    *pServed = TRUE;
    return S_OK;
}

HRESULT CQsDMFT::ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                               DWORD* pdwStatus) {
    UNREFERENCED_PARAMETER(dwFlags);
    FunctionTraceScope trace("CQsDMFT::ProcessOutput");
    CAutoLock lock(&m_csMain);
    if (cOutputBufferCount > m_dwOutputPinCount) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (!pdwStatus || (cOutputBufferCount > 0 && !pOutputSamples)) {
        DMFT_LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *pdwStatus = 0;
    if (cOutputBufferCount == 0) return S_OK;

    bool anyServed = false;
    HRESULT lastFailure = S_OK;
    for (DWORD i = 0; i < cOutputBufferCount; ++i) {
        MFT_OUTPUT_DATA_BUFFER* buffer = &pOutputSamples[i];
        ComPtr<COutPin> pin = FindOutputPinById(buffer->dwStreamID);
        if (!pin) {
            DMFT_LOG_FAILED(E_INVALIDARG);
            return E_INVALIDARG;
        }
        if (buffer->pSample) {
            // A sample the caller left in the buffer would be overwritten and leak.
            DMFT_LOG_FAILED(E_INVALIDARG);
            lastFailure = E_INVALIDARG;
            continue;
        }
        BOOL served = FALSE;
        const HRESULT hr = ServeOutputBuffer(pin.Get(), buffer, &served);
        if (!served) {
            lastFailure = hr;
            continue;
        }
        anyServed = true;
        m_bOutputTaken.store(1, std::memory_order_relaxed);
        m_nDropCount.store(0, std::memory_order_relaxed);
        if (!buffer->pSample) continue;
        PipeTimingBlob blob;
        if (ReadPipeTiming(buffer->pSample, &blob)) {
            (void)buffer->pSample->DeleteItem(MFSampleExtension_PipeTiming);
            m_dwLastOutputFrame = blob.frameNumber;
            const ULONGLONG now = ULONGLONG(MFGetSystemTime());
            LogInfo("<PIPE> <Output> <%u> queue %lld, total %lld\n", blob.frameNumber,
                    static_cast<long long>(blob.queueInsertTime ? now - blob.queueInsertTime : 0),
                    static_cast<long long>(now - blob.inputTime));
        }
        if (m_bSaveOutputSample) (void)SaveSampleToFile(buffer->pSample, pin.Get(), "Output");
    }
    return anyServed ? S_OK : lastFailure;
}

// ---- ProcessMessage.

HRESULT CQsDMFT::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) {
    FunctionTraceScope trace("CQsDMFT::ProcessMessage");
    CAutoLock lock(&m_csMain);
    switch (eMessage) {
    case MFT_MESSAGE_COMMAND_FLUSH:
        LogInfo("<DMFT>  MFT_MESSAGE_COMMAND_FLUSH\n");
        FlushOutputPins();
        return S_OK;
    case MFT_MESSAGE_COMMAND_DRAIN: LogInfo("<DMFT>  MFT_MESSAGE_COMMAND_DRAIN\n"); return S_OK;
    case MFT_MESSAGE_SET_D3D_MANAGER:
        LogInfo("<DMFT>  MFT_MESSAGE_SET_D3D_MANAGER\n");
        LogInfo("MFT_MESSAGE_SET_D3D_MANAGER ulParam:%p\n", reinterpret_cast<void*>(ulParam));
        return SetD3DManager(reinterpret_cast<IUnknown*>(ulParam));
    case MFT_MESSAGE_DROP_SAMPLES: LogInfo("<DMFT>  MFT_MESSAGE_DROP_SAMPLES\n"); return S_OK;
    case MFT_MESSAGE_COMMAND_TICK: LogInfo("<DMFT>  MFT_MESSAGE_COMMAND_TICK\n"); return S_OK;
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        LogInfo("<DMFT>  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING\n");
        LogInfo("MFT_MESSAGE_NOTIFY_BEGIN_STREAMING received\n");
        BeginStreaming();
        return S_OK;
    case MFT_MESSAGE_NOTIFY_END_STREAMING:
        LogInfo("MFT_MESSAGE_NOTIFY_END_STREAMING received\n");
        EndStreaming();
        return S_OK;
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
        LogInfo("<DMFT>  MFT_MESSAGE_NOTIFY_END_OF_STREAM\n");
        m_dwStreamingState.exchange(0);
        return S_OK;
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM: LogInfo("<DMFT>  MFT_MESSAGE_NOTIFY_START_OF_STREAM\n"); return S_OK;
    case MFT_MESSAGE_COMMAND_MARKER: LogInfo("<DMFT>  MFT_MESSAGE_COMMAND_MARKER\n"); return S_OK;
    default: return S_OK;
    }
}

// COMMAND_FLUSH: every output pin's queue is emptied; each pin keeps its state.
void CQsDMFT::FlushOutputPins() {
    const std::vector<COutPin*> pins = m_OutputPins;
    for (COutPin* pin : pins) {
        if (!pin) continue;
        ComPtr<COutPin> hold = pin;
        const DeviceStreamState old = pin->SetStreamState(DeviceStreamState_Disabled);
        (void)pin->FlushQueue();
        pin->SetStreamState(old);
    }
}

// SET_D3D_MANAGER: a Direct3D 9 or DXGI device manager (a DXGI one only after asking for that
// interface), or none; every pin gets the result.
HRESULT CQsDMFT::SetD3DManager(IUnknown* pManager) {
    HRESULT hr = S_OK;
    if (pManager) {
        ComPtr<IUnknown> asked;
        if (SUCCEEDED(pManager->QueryInterface(IID_IDirect3DDeviceManager9, &asked))) {
            std::lock_guard<std::mutex> guard(m_deviceManagerLock);
            m_spDeviceManager = pManager;
            LogInfo("IDirect3DDeviceManager9 %p, is passed\n", static_cast<void*>(pManager));
        } else if (SUCCEEDED(hr = pManager->QueryInterface(IID_IMFDXGIDeviceManager, &asked))) {
            std::lock_guard<std::mutex> guard(m_deviceManagerLock);
            m_spDeviceManager = pManager;
            LogInfo("IMFDXGIDeviceManager %p, is passed\n", static_cast<void*>(pManager));
            m_bDXGIManager.store(1, std::memory_order_relaxed);
        }
    } else {
        std::lock_guard<std::mutex> guard(m_deviceManagerLock);
        m_spDeviceManager.Reset();
        LogInfo("IDirect3DDeviceManager9 was not passed in\n");
    }
    ComPtr<IUnknown> current;
    (void)GetD3DDeviceManager(&current);
    for (CInPin* pin : m_InputPins)
        if (pin) pin->SetDeviceManager(current.Get());
    for (COutPin* pin : m_OutputPins)
        if (pin) pin->SetDeviceManager(current.Get());
    return hr;
}

// NOTIFY_BEGIN_STREAMING: streaming, and the blur frame-rate report to the controller.
void CQsDMFT::BeginStreaming() {
    m_dwStreamingState.exchange(2);
    if (!m_deviceConfig.BlurEnable || !m_pController) return;
    KSPROPERTY property = {};
    property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
    property.Id = kBlurReportPropertyId;
    property.Flags = KSPROPERTY_TYPE_SET;
    BlurFrameRateReport report = {};
    report.belowThreshold = kBlurReportStreamingBegins;
    ULONG returned = 0;
    (void)m_pController->KsProperty(&property, sizeof(property), &report, sizeof(report), &returned);
}

// NOTIFY_END_STREAMING: the persisted extended modes back to their defaults, face authentication
// on an IR camera, the monitoring workers stopped and the torch off.
void CQsDMFT::EndStreaming() {
    m_dwStreamingState.exchange(0);
    m_dwFocusMode = 0x40100;
    m_dwExposureMode = 1;
    m_dwWBMode = 1;
    if (m_hPropertyKey) {
        WriterRegistryQWord(m_hPropertyKey, L"EXT_FOCUSMODE", 0x40100);
        WriterRegistryQWord(m_hPropertyKey, L"EXT_EXPOSURE", 1);
        WriterRegistryQWord(m_hPropertyKey, L"EXT_WB", 1);
    }
    if (m_bIsIRCamera) {
        WriterRegistryQWord(m_hPropertyKey, L"EXT_FACEAUTHMODE", 1);
        if (m_hPropertyKey2) WriterRegistryQWord(m_hPropertyKey2, L"EXT_FACEAUTHMODE", 1);
    }
    WaitForInitTasks(FALSE);
    StopCoverModeThread();
    ULONG length = 0;
    if (m_pExtendedUnit && m_pExtendedUnit->GetControlLength(QVX_EXT_LED_TORCH_CTL, &length) == S_OK &&
        !m_bDeviceRemoved.load()) {
        ElapsedTimer timer("SetProperty QVX_EXT_LED_TORCH_CTL Off");
        timer.SetResult(m_pExtendedUnit ? m_pExtendedUnit->SetValue(QVX_EXT_LED_TORCH_CTL, 0) : E_POINTER);
    }
}

HRESULT CQsDMFT::ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) {
    UNREFERENCED_PARAMETER(dwInputStreamID);
    UNREFERENCED_PARAMETER(pEvent);
    return S_OK;
}

HRESULT CQsDMFT::SetWorkQueueEx(DWORD dwMultithreadedWorkQueueId, LONG lWorkItemBasePriority) {
    CAutoLock lock(&m_csMain);
    m_dwWorkQueueId = dwMultithreadedWorkQueueId;
    m_lWorkQueuePriority = lWorkItemBasePriority;
    return S_OK;
}

// ---- Allocator control and the device manager.

HRESULT CQsDMFT::SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) {
    FunctionTraceScope trace("CQsDMFT::SetDefaultAllocator");
    CAutoLock lock(&m_csMain);
    COutPin* pin = FindOutputPinById(dwOutputStreamID);
    if (!pin || !pAllocator) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    ComPtr<IMFVideoSampleAllocator> allocator;
    const HRESULT hr = pAllocator->QueryInterface(IID_PPV_ARGS(&allocator));
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    {
        CAutoLock pinLock(pin->GetLock());
        pin->m_spAllocator = allocator;
    }
    m_spDefaultAllocator = allocator;
    return S_OK;
}

HRESULT CQsDMFT::GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID, MFSampleAllocatorUsage* peUsage) {
    FunctionTraceScope trace("CQsDMFT::GetAllocatorUsage");
    CAutoLock lock(&m_csMain);
    if (!peUsage) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    COutPin* pin = FindOutputPinById(dwOutputStreamID);
    if (!pin) {
        DMFT_LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    *peUsage = pin->m_allocatorUsage;
    LogInfo("Current MFSampleAllocatorUsage %d\n", int(*peUsage));
    if (*peUsage == MFSampleAllocatorUsage_DoesNotAllocate) {
        if (!pdwInputStreamID) {
            DMFT_LOG_FAILED(E_INVALIDARG);
            return E_INVALIDARG;
        }
        auto mapped = m_outputToInputStreamMap.find(dwOutputStreamID);
        if (mapped == m_outputToInputStreamMap.end()) {
            DMFT_LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
            return MF_E_INVALIDSTREAMNUMBER;
        }
        *pdwInputStreamID = mapped->second;
    }
    return S_OK;
}

HRESULT CQsDMFT::GetD3DDeviceManager(IUnknown** ppDeviceManager) {
    FunctionTraceScope trace("CQsDMFT::GetD3DDeviceManager");
    if (!ppDeviceManager) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_deviceManagerLock);
    *ppDeviceManager = m_spDeviceManager.Get();
    if (*ppDeviceManager) (*ppDeviceManager)->AddRef();
    return S_OK;
}
