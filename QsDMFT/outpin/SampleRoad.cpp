// The road of a sample into the output pin: the decoder pipe, a task on the pin's executor chained
// to the previous sample's task, or the serial way on the caller's thread under the pin lock.
//
// Task chain: between two submissions m_taskFutures holds one future, that of the last submitted
// task, and m_taskIds its frame number. Every task waits for its predecessor's future before it
// queues or drops its sample, so samples leave in the order they were submitted. The serial way
// moves the front future out and leaves the empty entry, so a later waiter does not wait.
#include "outpin/OutPin.h"

#include <mfapi.h>

#include <chrono>
#include <exception>
#include <memory>

#include "QsDMFT.h"
#include "common/PipeTiming.h"
#include "common/TraceLog.h"
#include "outpin/OutPinExecutor.h"
#include "processors/BaseVideoProcessor.h"

using Microsoft::WRL::ComPtr;

namespace {

// Stamps one field of the sample's timing record with the system time; the frame number of the
// record, 0 without one.
UINT32 StampArrival(IMFSample* pSample, ULONGLONG PipeTimingBlob::*field, ULONGLONG PipeTimingBlob::*since,
                    const char* tag) {
    PipeTimingBlob blob;
    if (!ReadPipeTiming(pSample, &blob)) {
        LogInfo("pSample GetBlob:%#x", unsigned(MF_E_ATTRIBUTENOTFOUND));
        return 0;
    }
    const ULONGLONG now = ULONGLONG(MFGetSystemTime());
    blob.*field = now;
    (void)WritePipeTiming(pSample, blob);
    LogInfo("%s <%u> %lld\n", tag, blob.frameNumber, (long long)(now - blob.*since));
    return blob.frameNumber;
}

}  // namespace

HRESULT CPipeAsyncCallback::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IMFAsyncCallback) return E_NOINTERFACE;
    *ppv = static_cast<IMFAsyncCallback*>(this);
    AddRef();
    return S_OK;
}

bool COutPin::UsesDecoderRoad() const {
    CQsDMFT* owner = GetOwner();
    return owner && owner->m_bUsePipe.load(std::memory_order_relaxed) == 1 && m_pMjpegDecoder;
}

void COutPin::UpdateThreadPoolOverload() {
    CQsDMFT* owner = GetOwner();
    const LONG running = m_nRunningTasks.load();
    LogInfo("<TF> Running task count=%d\n", int(running));
    const bool overload = running >= LONG(m_nWorkerThreads);
    if (overload) LogInfo("<TF> thread pool overload, serial process\n");
    if (owner) owner->m_bThreadPoolOverload.store(overload ? 1 : 0, std::memory_order_relaxed);
}

std::future<void> COutPin::TakeFrontFutureForSerialWay() {
    std::lock_guard<std::mutex> guard(m_taskMutex);
    if (m_taskFutures.empty()) return {};
    return std::move(m_taskFutures.front());
}

void COutPin::RunMergeSampleTask(IMFSample* pSample, CInPin* pInPin, std::future<void> previous) {
    ++m_nRunningTasks;
    HRESULT hr = S_OK;
    try {
        hr = AddSampleInternal_Merge(pSample, pInPin, std::move(previous));
    } catch (...) {
        hr = HResultFromCaughtException();
    }
    // A drop or failure was handled inside the merge step.
    UNREFERENCED_PARAMETER(hr);
    --m_nRunningTasks;
}

bool COutPin::SubmitMergeTask(IMFSample* pSample, CInPin* pInPin, UINT32 frame, bool setSampleDone) {
    // The task's own reference and input pin, released when the task ends (or is not queued).
    struct Job {
        COutPin* pin = nullptr;
        ComPtr<IMFSample> sample;
        ComPtr<CInPin> inPin;
        std::future<void> previous;
    };
    const bool noWork = MergeNeedsNoWork(pSample, pInPin);
    std::unique_lock<std::mutex> guard(m_taskMutex);
    const LONG lastId = m_taskIds.empty() ? -1 : m_taskIds.front();
    std::future<void> previous;
    if (!m_taskFutures.empty()) {
        previous = std::move(m_taskFutures.front());
        m_taskFutures.pop_front();
    }
    if (!m_taskIds.empty()) m_taskIds.pop_front();
    LogInfo("<TF> <%d> got last task, id=%d\n", int(frame), int(lastId));

    std::future<void> next;
    std::shared_ptr<Job> job;
    bool submitted = false;
    if (noWork && (!previous.valid() || previous.wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        // Here, as the chain's last task: the next submission waits for this frame's promise.
        std::promise<void> done;
        bool chained = false;
        try {
            next = done.get_future();
            m_taskFutures.push_back(std::move(next));
            try {
                m_taskIds.push_back(LONG(frame));
            } catch (...) {
                m_taskFutures.pop_back();
                throw;
            }
            chained = true;
        } catch (const std::exception& e) {
            LogError("<TF> <%d> chain the frame here error:%s\n", int(frame), e.what());
        }
        if (chained) {
            guard.unlock();
            LogInfo("<TF> <%d> run here, nothing to wait for\n", int(frame));
            m_pExecutor->RunHere([&] { RunMergeSampleTask(pSample, pInPin, std::move(previous)); });
            done.set_value();
            if (setSampleDone) {
                if (CQsDMFT* owner = GetOwner();
                    owner && owner->m_bThreadPoolOverload.load(std::memory_order_relaxed) == 0)
                    owner->m_bSampleDone.store(1, std::memory_order_relaxed);
            }
            return true;
        }
    }
    try {
        job = std::make_shared<Job>();  // the predecessor's future moves only once this succeeded
        job->pin = this;
        job->sample = pSample;
        job->inPin = pInPin;
        job->previous = std::move(previous);
        next = m_pExecutor->Async([job] {
            job->pin->RunMergeSampleTask(job->sample.Get(), job->inPin.Get(), std::move(job->previous));
            job->sample.Reset();
            job->inPin.Reset();
        });
        submitted = true;
    } catch (const std::exception& e) {
        // The sample is not processed and its reference goes with the job. The chain entry is
        // the predecessor's future rather than an empty one, so the next task still waits for
        // every earlier sample and the order holds.
        LogError("<TF> <%d> execute async task error:%s\n", int(frame), e.what());
        if (job) {
            next = std::move(job->previous);
            job.reset();
        } else {
            next = std::move(previous);
        }
    }
    if (setSampleDone) {
        if (CQsDMFT* owner = GetOwner(); owner && owner->m_bThreadPoolOverload.load(std::memory_order_relaxed) == 0)
            owner->m_bSampleDone.store(1, std::memory_order_relaxed);
    }
    LogInfo("<TF> <%d> push to task queue\n", int(frame));
    m_taskFutures.push_back(std::move(next));
    m_taskIds.push_back(LONG(frame));
    return submitted;
}

HRESULT COutPin::AddSample(IMFSample* pSample, CInPin* pInPin) {
    if (GetStreamState() != DeviceStreamState_Run) return S_OK;
    if (!pSample) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    const UINT32 frame =
        StampArrival(pSample, &PipeTimingBlob::outPinTime, &PipeTimingBlob::inputTime, "<TF> AddSample");

    HRESULT hr = S_OK;
    if (UsesDecoderRoad()) {
        ComPtr<IMFSample> sample = pSample;
        hr = m_pMjpegDecoder->ProcessInput(sample.Get());
        if (SUCCEEDED(hr)) return hr;
        DMFT_LOG_FAILED(hr);
        return ReportSampleError(hr);
    }

    if (!RunsSerially()) {
        UpdateThreadPoolOverload();
        SubmitMergeTask(pSample, pInPin, frame, true);
        return S_OK;
    }

    {
        CAutoLock lock(GetLock());
        try {
            hr = AddSampleInternal_Merge(pSample, pInPin, TakeFrontFutureForSerialWay());
        } catch (const std::future_error& e) {
            LogError("catch future error:%s\n", e.what());
            hr = E_UNEXPECTED;
        }
    }
    // A dropped frame is not an error; ProcessInput turns E_DROPFRAME into success.
    if (SUCCEEDED(hr) || hr == E_DROPFRAME) return hr;
    DMFT_LOG_FAILED(hr);
    return ReportSampleError(hr);
}

HRESULT COutPin::AddSampleCB_TF(COutPin* pOwner, IMFSample* pSample) {
    if (!pSample) return E_POINTER;
    if (!pOwner) {
        pSample->Release();  // the handed-over reference
        return E_POINTER;
    }
    const UINT32 frame =
        StampArrival(pSample, &PipeTimingBlob::decodedTime, &PipeTimingBlob::decoderInTime, "<PIPE> <B1>");
    const bool serial = pOwner->RunsSerially();
    LogInfo(serial ? "AddSampleCBSync\n" : "AddSampleCB_TF\n");
    if (pOwner->m_bStartWorkQueueFlush.load(std::memory_order_relaxed)) {
        pSample->Release();
        return S_OK;
    }
    // On this thread, without the pin lock, in the decoder's order, on either road: the executor
    // is not entered from the platform's work-queue threads, which live on after the transform,
    // and a thread pool that such a thread has joined cannot be ended when the module unloads.
    UNREFERENCED_PARAMETER(frame);
    const HRESULT hr = pOwner->AddSampleInternal_Merge(pSample, nullptr, pOwner->TakeFrontFutureForSerialWay());
    // The decoder's reference is done with: the queue holds its own and the consumer's.
    pSample->Release();
    return hr;
}
