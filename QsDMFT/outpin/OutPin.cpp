// The output pin as an object: construction with its executor and task chain, destruction, the
// processor list and the hooks of the pin base.
#include "outpin/OutPin.h"

#include <mfapi.h>

#include <exception>

#include "QsDMFT.h"
#include "common/TraceLog.h"
#include "outpin/OutPinExecutor.h"
#include "processors/BaseVideoProcessor.h"

namespace {
constexpr wchar_t kOutPinHardwareUrl[] = L"Quorvex_CameraExtensionMft";
}  // namespace

COutPin::COutPin(DWORD dwStreamId, CQsDMFT* pOwner, IKsControl* pKsControl) : CBasePin(dwStreamId, pOwner) {
    FunctionTraceScope trace("COutPin::COutPin");
    m_spIkscontrol = pKsControl;

    if (FAILED(CreateAttributeStore())) {
        // A pin without its store runs serially from an empty previous future.
        m_taskFutures.emplace_back();
        m_taskIds.push_back(-1);
        return;
    }
    LogInfo("Executor Version:%s\n", COutPinExecutor::Version());
    CreateExecutor();
    SeedTaskChain();
    CreateEvents();
}

HRESULT COutPin::CreateAttributeStore() {
    HRESULT hr = MFCreateAttributes(&m_spAttributes, 3);
    if (SUCCEEDED(hr)) hr = m_spAttributes->SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 1);
    if (SUCCEEDED(hr)) hr = m_spAttributes->SetString(MFT_ENUM_HARDWARE_URL_Attribute, kOutPinHardwareUrl);
    if (SUCCEEDED(hr)) hr = m_spAttributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

void COutPin::CreateExecutor() {
    const DWORD processors = GetExecutorProcessorCount();
    LogInfo("NumberOfProcessors:%u\n", processors);
    m_nWorkerThreads = ExecutorWorkerCount(processors);

    while (m_nWorkerThreads > 1) {
        HRESULT hr = S_OK;
        try {
            m_pExecutor = std::make_unique<COutPinExecutor>(m_nWorkerThreads);
        } catch (...) {
            hr = HResultFromCaughtException();
        }
        if (SUCCEEDED(hr)) {
            LogInfo("Executor allocated successfully with numThreads=%u\n", m_nWorkerThreads);
            break;
        }
        LogError("Failed to allocate Executor with numThreads=%u, hr=%#X\n", m_nWorkerThreads, unsigned(hr));
        m_nWorkerThreads /= 2;
    }
    if (m_nWorkerThreads <= 1) {
        m_nWorkerThreads = 1;
        LogInfo("Stopped allocate Executor with numThreads=1, run sync process\n");
        // Sticky for the transform's life: every pin then processes serially.
        if (CQsDMFT* owner = GetOwner()) owner->m_bRunSyncProcess.store(1, std::memory_order_relaxed);
    }
}

void COutPin::SeedTaskChain() {
    std::future<void> seed;
    try {
        if (m_pExecutor) {
            seed = m_pExecutor->Async([] {});
        } else {
            seed = std::async(std::launch::async, [] {});
        }
    } catch (const std::exception& e) {
        // The chain then starts from an empty future: the first sample's task does not wait.
        LogError("create first task exception:%s\n", e.what());
    }
    std::lock_guard<std::mutex> guard(m_taskMutex);
    m_taskFutures.push_back(std::move(seed));
    m_taskIds.push_back(-1);
}

void COutPin::CreateEvents() {
    // A failed creation leaves the handle null; its users check for null.
    m_hFaceDetectExitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hFaceDetectExitEvent) {
        DMFT_LOG_FUNC_ERROR("Create m_hFaceDetectExitEvent Event Fail, LastError %u\n\n", GetLastError());
    }
    m_hFaceDetectSampleReadyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hFaceDetectSampleReadyEvent) {
        DMFT_LOG_FUNC_ERROR("Create FaceDetectSampleReady Event Fail, LastError %u\n\n", GetLastError());
    }
    m_hExternalRoiReadyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hExternalRoiReadyEvent) LogError("Create ExternalRoiReady Event Fail, LastError %u\n", GetLastError());
    m_hNoSampleInWorkQueueEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hNoSampleInWorkQueueEvent) {
        DMFT_LOG_FUNC_ERROR("Create NoSampleInWorkQueue Event Fail, LastError %u\n\n", GetLastError());
    }
}

void COutPin::BeforeDestroy() {
    // Decoded deliveries and tasks call the pin's virtual operations: they end while the whole
    // pin still stands. The decoder stops first, waiting for its deliveries, so none submits a
    // task after the wait.
    if (m_pMjpegDecoder) (void)m_pMjpegDecoder->StopStreaming();
    if (m_pExecutor) m_pExecutor->WaitForAll();
    // The monitoring threads call the pin's virtual operations too.
    StopFrameStopDetectThread();
    StopPrivacyThread();
}

COutPin::~COutPin() {
    {
        FunctionTraceScope trace("COutPin::~COutPin");
        m_spAttributes.Reset();

        // No decoded sample may arrive from here on, and no task may outlive the members it uses:
        // the decoder stops (waiting for its deliveries) before the tasks are waited for.
        if (m_pMjpegDecoder) (void)m_pMjpegDecoder->StopStreaming();
        if (m_pExecutor) {
            ElapsedTimer timer("wait all task complete");
            m_pExecutor->WaitForAll();
        }

        StopFrameStopDetectThread();
        StopPrivacyThread();
        StopFaceDetectThread();
        StopLCThread();

        for (HANDLE* event : {&m_hFaceDetectSampleReadyEvent, &m_hFaceDetectExitEvent, &m_hExternalRoiReadyEvent,
                              &m_hNoSampleInWorkQueueEvent}) {
            if (*event) CloseHandle(*event);
            *event = nullptr;
        }

        // Shuts the chain down and releases every queued sample.
        m_spQueue.Reset();

        if (m_nWorkBufferFlag == 1) ReleaseBuffer();
        m_vFormatMap.clear();

        for (std::unique_ptr<CBaseVideoProcessor>& processor : m_VideoProcessors) processor.reset();
        m_VideoProcessors.clear();

        delete[] m_pFaceDetectBuffer;
        m_pFaceDetectBuffer = nullptr;
        m_nFaceDetectBufferSize = 0;

        if (m_pMjpegDecoder) (void)m_pMjpegDecoder->MftShutdown();
    }
    m_spAllocator.Reset();
    m_spInPin.Reset();
    m_delayedSamples.clear();
    {
        std::lock_guard<std::mutex> guard(m_taskMutex);
        m_taskIds.clear();
        m_taskFutures.clear();  // the std::async seed (serial pins) has long finished
    }
    m_pExecutor.reset();
}

void COutPin::ReleaseBuffer() {
    if (m_nWorkBufferFlag != 1) return;
    FunctionTraceScope trace("COutPin::ReleaseBuffer");
    for (std::unique_ptr<BYTE[]>& buffer : m_pWorkBuffer) buffer.reset();
    m_nWorkBufferFlag = 0;
}

void COutPin::StopLCThread() { FunctionTraceScope trace("COutPin::StopLCThread"); }

CBaseVideoProcessor* COutPin::GetVideoProcessor(const std::string& name) {
    for (const std::unique_ptr<CBaseVideoProcessor>& processor : m_VideoProcessors) {
        if (processor->GetName() == name) return processor.get();
    }
    return nullptr;
}

HRESULT COutPin::ProcessSample(IMFSample*, CInPin*) { return E_NOTIMPL; }

HRESULT COutPin::AddVideoProcessor(CBaseVideoProcessor* pProcessor) {
    if (!pProcessor) return E_POINTER;
    CAutoLock lock(GetLock());
    try {
        m_VideoProcessors.emplace_back(pProcessor);
    } catch (...) {
        // Not taken: the caller keeps the processor.
        return HResultFromCaughtException();
    }
    return S_OK;
}

bool COutPin::RunsSerially() const {
    if (!m_pExecutor) return true;
    CQsDMFT* owner = GetOwner();
    return owner && owner->m_bRunSyncProcess.load(std::memory_order_relaxed) != 0;
}

TaskChainState COutPin::GetTaskChainState() {
    std::lock_guard<std::mutex> guard(m_taskMutex);
    TaskChainState state;
    state.futures = m_taskFutures.size();
    state.ids = m_taskIds.size();
    state.lastTaskId = m_taskIds.empty() ? 0 : m_taskIds.back();
    state.lastFutureValid = !m_taskFutures.empty() && m_taskFutures.back().valid();
    return state;
}

HRESULT COutPin::ReportSampleError(HRESULT hrFailure) {
    CQsDMFT* owner = GetOwner();
    if (!owner) return hrFailure;
    HRESULT hr = owner->QueueEvent(MEError, GUID_NULL, hrFailure, nullptr);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}
