// COutPin: the output pin of one output stream of the transform.
//
// The transform makes one per output stream, links it to one input pin and holds it with one
// reference. The pin receives every sample of its input pin, carries it along the sample road and
// the merge step, and keeps the result in its pin queue until the pipeline's ProcessOutput takes
// it. It owns its executor, its pin queue, its video processors, its memory pool and its events.
//
// Sources, by role: OutPin.cpp (the object: construction, executor, task chain, destruction,
// processor list), SampleRoad.cpp, MergeStep.cpp, QueueInsert.cpp, MediaTypeChange.cpp,
// FormatMap.cpp, Metadata.cpp (capture metadata, face regions), Monitoring.cpp (privacy threads,
// frame-stop watchdog) and Corrections.cpp (customer and chip corrections, privacy decision).
//
// Locks: the pin lock (CBasePin::GetLock) guards the pin queue, the processor list, the format map
// and the pin's media-type members; it comes after the transform's main lock. m_taskMutex guards
// only the task chain. A thread that waits for the pin's tasks holds no pin lock.
#pragma once
#include <windows.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "outpin/WorkBufferPool.h"
#include "pins/basepin.h"
#include "pins/dmfthelpers.h"
#include "pins/MftMjpgDecoder.h"  // frame road: the decoder pipe
#include "vendor/DeviceConfig.h"

class CBaseVideoProcessor;
class COutPinExecutor;

// Consecutive samples whose capture metadata reported privacy (the corrections' debounce); one for
// the process.
extern std::atomic<LONG> g_nMetadataPrivacyCount;

// ======== Frame road: the completion callback of a decoder pipe. The media-type change makes one
// per decoder; nothing queues work with it, so Invoke only reports E_NOTIMPL. ========
class CPipeAsyncCallback final : public IMFAsyncCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ++m_refCount; }
    ULONG Release() override {
        const ULONG n = --m_refCount;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult*) override { return E_NOTIMPL; }
    ULONG RefCount() const { return m_refCount.load(); }

private:
    ~CPipeAsyncCallback() = default;
    std::atomic<ULONG> m_refCount{0};
};
// ======== end of the frame road block ========

// The blur frame-rate report: the 112-byte data of a camera-control SET of id 31 that the output
// pin sends to the controller for each frame while background blur is configured (and the
// transform once, with 2 in belowThreshold, when streaming begins). Little-endian; every byte not
// named is 0.
inline constexpr ULONG kBlurReportPropertyId = 31;
struct BlurFrameRateReport {
    BYTE reserved0[24];
    UINT32 belowThreshold;  // 1: the measured rate is below the threshold and the fields below are valid
    BYTE reserved1[20];
    UINT32 measuredFps;     // 1000 / the merge step's frame interval in ms (integer division)
    UINT32 rateNumerator;   // numerator of the output type's MF_MT_FRAME_RATE
    BYTE reserved2[16];
    UINT32 roiDefaults[6];  // the transform's m_roiRequestDefaults, in order
    BYTE reserved3[8];
    UINT64 reserved4;
};
static_assert(sizeof(BlurFrameRateReport) == 112);
static_assert(offsetof(BlurFrameRateReport, belowThreshold) == 24 && offsetof(BlurFrameRateReport, measuredFps) == 48 &&
              offsetof(BlurFrameRateReport, rateNumerator) == 52 && offsetof(BlurFrameRateReport, roiDefaults) == 72 &&
              offsetof(BlurFrameRateReport, reserved4) == 104);
// The report for a frame interval (ms; 0 unknown) and a rate threshold (fps): the fields filled
// and belowThreshold 1 when 1000 / interval is below the threshold, else all zero.
void FillBlurFrameRateReport(BlurFrameRateReport* report, LONGLONG frameIntervalMs, UINT32 threshold,
                             UINT32 rateNumerator, const UINT32 (&roiDefaults)[6]);

// The task chain as a snapshot, for diagnostics.
struct TaskChainState {
    size_t futures = 0;           // entries of m_taskFutures
    size_t ids = 0;               // entries of m_taskIds
    LONG lastTaskId = 0;          // the back id (-1 for the seed)
    bool lastFutureValid = false; // the back future has a shared state
};

class COutPin : public CBasePin {
public:
    // Builds the pin: attribute store, executor sized by the processor count (halved after each
    // failed creation; none, and the owner switched to serial processing, when one worker is all
    // there is), the seed task of the chain and the pin's events. The KS control (may be null) is
    // referenced. The caller takes the first reference. Pipeline thread, under the main lock.
    COutPin(DWORD dwStreamId, CQsDMFT* pOwner, IKsControl* pKsControl);

    // ---- CBasePin hooks.
    void ReleaseBuffer() override;
    void StopFrameStopDetectThread() override;
    void StopPrivacyThread() override;
    void StopFaceDetectThread() override;
    void StopLCThread() override;
    // Waits for every submitted sample task, then, under the pin lock, stops the chain's head tee
    // and drops every queued sample with both its references. S_OK. Call without the pin lock.
    HRESULT FlushQueue() override;

    // ---- Video processors (owned, in order of addition).
    // The first processor whose name equals `name` exactly, or null. No lock: the list is complete
    // before samples flow.
    virtual CBaseVideoProcessor* GetVideoProcessor(const std::string& name);
    // The per-frame IR hook of the merge step: E_NOTIMPL on this pin (the IR pin replaces it).
    virtual HRESULT ProcessSample(IMFSample* pSample, CInPin* pInPin);
    // The stage runner (ProcessorStages.cpp): the enabled processors over one frame, stage 0 to 3
    // and in list order within a stage, through one sample manager. A failure ends the run with
    // E_DROPFRAME; a successful stage-0 processor other than "VP_SwShutter" ends it with its
    // result. Privacy fails closed: while the privacy processor wants privacy and did not replace
    // this frame, E_DROPFRAME. Otherwise the last processor's result, S_OK when none ran. The
    // caller's sample is afterwards the one the manager gives back (the reference passes with it).
    // Sample task threads, several frames at once; no lock held.
    virtual HRESULT ProcessSample(IMFSample*& pSample, IMFMediaType* pType);
    // Appends a processor that the pin then owns; E_POINTER for null. On failure the caller keeps
    // the processor. Takes the pin lock.
    virtual HRESULT AddVideoProcessor(CBaseVideoProcessor* pProcessor);
    size_t GetVideoProcessorCount() const { return m_VideoProcessors.size(); }
    // TRUE when the privacy processor exists and wants the frames hidden (its control is on, the
    // lens counts as covered, or it is enabled), whether or not it can run. Any thread, no lock.
    BOOL IsPrivacyWanted();
    // The last privacy check before a frame is handed out (ProcessOutput): FALSE for a frame the
    // privacy processor did not replace while privacy is wanted (it left the stages before the
    // privacy SET returned); such a frame is dropped. The stage runner's mark on the sample is
    // removed in every case. Any thread.
    BOOL PassesPrivacyGate(IMFSample* pSample);
    // TRUE when the stage runner marked the sample as holding the privacy picture (in the
    // processors' output type); the mark stays. Any thread.
    static BOOL HoldsPrivacyPicture(IMFSample* pSample);

    // ---- Sample road (SampleRoad.cpp, MergeStep.cpp).
    // A sample of the linked input pin; the caller keeps its reference. S_OK and nothing done
    // outside Run. Pipeline thread, under the transform's main lock.
    HRESULT AddSample(IMFSample* pSample, CInPin* pInPin);
    // The per-frame work of one sample, which waits for the previous sample's task (`previous`,
    // may be empty) before it queues or drops the sample.
    HRESULT AddSampleInternal_Merge(IMFSample* pSample, CInPin* pInPin, std::future<void> previous);

    // ---- Queue side (QueueInsert.cpp).
    // Gives the pin its queue (once; a second call is logged and changes nothing). Takes the pin
    // lock. Called by the transform while it bridges the pin to its input pin.
    void CreatePinQueue(DWORD dwStreamId);
    // Hands the sample to the queue's chain; on success adds the consumer's reference when asked.
    // Takes the pin lock.
    // *pStored (may be null): the queue's list took this very sample (the chain has no converting
    // tee); only then is the consumer's reference added.
    HRESULT InsertSample(IMFSample* pSample, BOOL bAddConsumerReference, BOOL* pStored = nullptr);
    // The pin queue, no reference added (null before bridging). The caller holds the pin lock to
    // use it.
    CPinQueue* GetPinQueue() const { return m_spQueue.Get(); }

    // ---- Media-type change (MediaTypeChange.cpp). Rebuilds what depends on the pair (input type,
    // output type): the tee chain, the current type and state, the processors' media types.
    // Called with the transform's main lock held, without the pin lock.
    HRESULT ChangeMediaTypeFromInpin(CInPin* pInPin, IMFMediaType* pInputType, IMFMediaType* pOutputType,
                                     DeviceStreamState state);
    // Its steps, in their order; all but the first under the pin lock.
    HRESULT StopForMediaTypeChange(DeviceStreamState state);
    void RebuildDecoderPipe(IMFMediaType* pInputType, IMFMediaType* pOutputType, IUnknown* pDeviceManager);
    void ShutDownDecoder();
    HRESULT RebuildTeeChain(IMFMediaType* pInputType, IMFMediaType* pOutputType, IUnknown* pDeviceManager);
    void ApplyTypeToProcessors(IMFMediaType* pOutputType);

    // ---- Output format map (FormatMap.cpp). Built once per bridge, on the initialising thread.
    void BuildFormatMap();
    // Steps of BuildFormatMap, over what the configuration asks of it.
    struct FormatMapPlan;
    void WithdrawListedTypes(const FormatMapPlan& plan);
    void DeriveTypesFromInputs(FormatMapPlan& plan);
    void AddWidenedTwin(IMFMediaType* pType, UINT32 width, UINT32 height);
    static bool HasNativeYuy2Twin(const std::vector<Microsoft::WRL::ComPtr<IMFMediaType>>& inputs, UINT32 width,
                                  UINT32 height, UINT32 numerator);
    void DerivePipeModeTypes(const FormatMapPlan& plan);
    void AddOutputTypesFromInput(IMFMediaType* pInputType, REFGUID subtype, const ResMapEntry* entries, UINT32 count,
                                 BOOL addSameSize);
    void RemoveTypesBySubtype(REFGUID subtype);
    void RemoveTypesBySubtypeAndSize(REFGUID subtype, UINT32 width, UINT32 height);
    void MergeFormatMap();
    // Appends the pair, both referenced, under the pin lock; E_INVALIDARG for a null argument.
    HRESULT AddFormatMapPair(IMFMediaType* pOutputType, IMFMediaType* pInputType);
    // The input type that feeds the given offered type (referenced): the first pair whose output
    // type equals it (IsEqual S_OK), pairs of types still offered first. S_OK; S_FALSE when no
    // pair matches (*ppInputType untouched); E_INVALIDARG for a null argument. Takes the pin lock.
    HRESULT GetInputTypeFromFormatMap(IMFMediaType* pOutputType, IMFMediaType** ppInputType);
    // The map's pairs in order (for inspection). Both take the pin lock.
    size_t GetFormatMapPairCount();
    HRESULT GetFormatMapPair(size_t index, IMFMediaType** ppOutputType, IMFMediaType** ppInputType);

    // ---- Executor and task chain.
    UINT32 GetWorkerThreadCount() const { return m_nWorkerThreads; }
    // The pin's executor (null when it processes serially). The pin owns it.
    COutPinExecutor* GetExecutor() const { return m_pExecutor.get(); }
    // True when samples are processed on the caller's thread: the transform runs serially, or this
    // pin has no executor.
    bool RunsSerially() const;
    TaskChainState GetTaskChainState();
    // Work buffers of frame conversion (reused, bounded). Any thread.
    WorkBufferPool& GetWorkBufferPool() { return m_memoryPool; }

protected:
    // The transform's ProcessOutput, allocator control and media-type change use the pin's members
    // (delayed samples, discontinuity flag, allocator) directly, under the pin lock.
    friend class CQsDMFT;

    // Waits for every task, stops the workers, then releases everything the pin owns.
    ~COutPin() override;
    // Waits for every task: a running task calls the pin's virtual hooks, which must still be
    // those of the whole object (a derived pin's destructor runs before ours).
    void BeforeDestroy() override;

    // Queues one MEError carrying `hr` on the owner; the result of queueing it.
    HRESULT ReportSampleError(HRESULT hr);

    // ---- Members of the pin as a whole: the frame road, the monitoring threads, the format map
    //      and the media-type change use them.
    std::atomic<UINT32> m_jpegMarkerFlag{0};  // JPEG restart-marker state (written by sample tasks)
    std::atomic<UINT64> m_jpegMarkerInterval{0};
    UINT32 m_nWorkBufferFlag = 0;       // work buffers: the pin allocates none, so this stays 0
    std::unique_ptr<BYTE[]> m_pWorkBuffer[4];
    std::atomic<LONGLONG> m_llLateSampleTime{0};  // first decoded sample found older than 100 ms
    std::atomic<BYTE> m_bLateSample{0};
    CCriticalSection m_workCountLock;   // decoder work-item count, read by the media-type change
    UINT32 m_nDecoderWorkItems = 0;
    std::atomic<BYTE> m_bStartWorkQueueFlush{0};  // decoded samples are dropped while set
    HANDLE m_hNoSampleInWorkQueueEvent = nullptr;
    std::unique_ptr<COutPinExecutor> m_pExecutor;
    std::deque<std::future<void>> m_taskFutures;  // one entry between submissions
    std::deque<LONG> m_taskIds;                   // frame number of each future; -1 for the seed
    std::mutex m_taskMutex;                       // guards m_taskFutures and m_taskIds
    std::atomic<LONG> m_nRunningTasks{0};
    UINT32 m_nWorkerThreads = 1;                  // 1: serial processing
    // Monitoring threads (Monitoring.cpp). Each handle is created and cleared under the pin lock
    // by its start and stop; its stop event (manual-reset) cuts the thread's wait short.
    HANDLE m_hFrameStopDetectThread = nullptr;
    HANDLE m_hFrameStopDetectStopEvent = nullptr;
    std::atomic<UINT32> m_bFrameStopDetectRun{0};
    std::atomic<UINT32> m_FrameStopPollingCount{0};  // polls without a frame while streaming
    std::atomic<UINT32> m_bEsdRecovered{0};          // watchdog thread only
    std::atomic<UINT32> m_nTuningPollCount{20};      // watchdog thread only
    HANDLE m_hPrivacyThread = nullptr;
    HANDLE m_hPrivacyStopEvent = nullptr;
    std::atomic<UINT32> m_bPrivacyThreadRun{0};
    std::atomic<USHORT> m_roiMax[5];                 // device maximum region and bitmap, read once
    std::atomic<UINT32> m_dwFrameIllumination{0};
    // new BYTE[] for face detection: replaced by the transform's stream start (under the pin lock),
    // grown by the face-detection copy; both under m_faceDetectLock; delete[] by ~COutPin.
    BYTE* m_pFaceDetectBuffer = nullptr;
    UINT32 m_nFaceDetectBufferSize = 0;
    HANDLE m_hFaceDetectExitEvent = nullptr;
    HANDLE m_hFaceDetectSampleReadyEvent = nullptr;
    HANDLE m_hExternalRoiReadyEvent = nullptr;    // manual-reset
    UINT32 m_curROICoordinate[4] = {};            // top, left, bottom, right (under MetadataLock)
    WorkBufferPool m_memoryPool;                  // conversion work buffers
    std::deque<std::pair<Microsoft::WRL::ComPtr<IMFSample>, LONGLONG>> m_delayedSamples;  // output delay
    std::atomic<UINT32> m_bConvertInPin{0};  // format-change flags: written by sample tasks, last writer wins
    std::atomic<UINT32> m_bProcessInWorkFormat{0};
    Microsoft::WRL::ComPtr<CInPin> m_spInPin;     // kept by the media-type change
    std::atomic<UINT32> m_FirstRead{0};  // first sample after a start (set by the stream start)
    std::atomic<UINT32> m_bSetDiscontinuity{0};
    Microsoft::WRL::ComPtr<CPinQueue> m_spQueue;  // the pin holds the only reference
    std::vector<std::pair<Microsoft::WRL::ComPtr<IMFMediaType>, Microsoft::WRL::ComPtr<IMFMediaType>>>
        m_vFormatMap;                             // {output type, input type}; under the pin lock
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_vDerivedTypes;  // during BuildFormatMap only
    std::vector<std::unique_ptr<CBaseVideoProcessor>> m_VideoProcessors;
    // Face-detection copy and worker (ProcessorStages.cpp).
    std::atomic<UINT32> m_dwFaceDetectWidth{0};   // frame size of the last frame copied
    std::atomic<UINT32> m_dwFaceDetectHeight{0};
    std::atomic<HANDLE> m_hFaceDetectThread{nullptr};  // the worker (started by a sample task)
    std::atomic<UINT32> m_bFaceDetectRunning{0};  // sequentially consistent stores
    std::once_flag m_faceDetectOnce;              // the worker starts at most once in the pin's life
    std::atomic<UINT32> m_bBlurEnable{0};         // background blur is active on this pin
    // Guards every write of a pin's face-detection buffer; one for every pin of the process. The
    // sample road only try-locks it, so a busy copy skips the frame rather than waiting.
    static std::mutex m_faceDetectLock;
    std::atomic<UINT32> m_PrivacyEnable{0};  // written by sample tasks, last writer wins
    std::atomic<UINT32> m_dwFrameRate{0};
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocator> m_spAllocator;
    MFSampleAllocatorUsage m_allocatorUsage = MFSampleAllocatorUsage_DoesNotAllocate;


    // ======== Frame road (SampleRoad.cpp, MergeStep.cpp, QueueInsert.cpp, MediaTypeChange.cpp and
    // the steps they call in PitchRemoval.cpp, FormatConversion.cpp, ProcessorStages.cpp,
    // Metadata.cpp, Corrections.cpp, Monitoring.cpp). ========
public:
    // A decoded sample of the pin's decoder pipe; the decoder hands over its reference. Decoder's
    // serial work-queue thread, no lock held.
    static HRESULT AddSampleCB_TF(COutPin* pOwner, IMFSample* pSample);
    // True when this sample goes through the decoder: the owner's m_bUsePipe and a decoder (a
    // hardware or a software one). The one predicate of the decoder road for every caller.
    bool UsesDecoderRoad() const;
    MftMjpgDecoder* GetMjpegDecoder() const { return m_pMjpegDecoder.Get(); }

    // Buffer layout (PitchRemoval.cpp). An operation that may replace the sample takes the
    // caller's pointer by reference; after a replacement it refers to the new sample and the
    // operation has released the old one.
    // The padding check and the re-creation size by the input format (FormatCode), whose bytes
    // the buffer holds.
    // TRUE when buffer 0 is a 2-D buffer longer than the packed frame (padded rows).
    BOOL CheckSamplePitchExists(IMFSample* pSample, UINT32 width, UINT32 height, UINT32 inputFormat);
    // A new sample with a packed memory buffer and every attribute, time and duration of the old
    // one. S_OK when replaced; on failure the sample stays.
    HRESULT RecreateSampleByMediaBuffer(IMFSample*& pSample, UINT32 width, UINT32 height, UINT32 inputFormat);
    // The decoder road: a decoded texture's rows packed, in a new sample with a 2-D buffer of the
    // texture's format (YUY2 or NV12), only while a processor or face exposure needs the frame.
    HRESULT UpdateSampleBy2DBuffer(IMFSample*& pSample, UINT32 width, UINT32 height);
    // An allocator sample with the old frame (a memory buffer of `size` bytes when the allocator's
    // is smaller) and all its attributes, time and duration; *pbSampleFromAllocator 1 when
    // replaced. S_OK unchanged without an allocator; a failure leaves the sample.
    HRESULT RecreateSampleByAllocator(IMFSample*& pSample, UINT32 size, BYTE* pbSampleFromAllocator);
    // The same sample with a new memory buffer of cbNeeded bytes holding its data.
    HRESULT UpdateSampleByMediaBuffer(IMFSample*& pSample, DWORD cbNeeded);
    // Under the pin lock; the allocator is referenced (null clears it).
    void SetSampleAllocator(IMFVideoSampleAllocator* pAllocator);
    // Format conversion (FormatConversion.cpp): the frame from `pFrom`'s format and size to
    // `pTo`'s, in place in the sample. S_OK converted (or nothing to do); S_FALSE for a format
    // without a code, a frame that cannot be locked, or a destination without a stride; E_FAIL
    // when no conversion could be made or the result does not fit (the frame unchanged).
    HRESULT ConvertSampleFormat(IMFSample*& pSample, IMFMediaType* pFrom, IMFMediaType* pTo);
    // Processor stages (ProcessorStages.cpp), run by the merge step on its sample threads.
    // The blur report, the face-detection copy and the stage runner over the output type:
    // E_DROPFRAME when the processors drop the frame, E_OUTOFMEMORY when the face-detection
    // buffer cannot grow (the processors do not run then), otherwise S_OK.
    HRESULT DoGlobalTransform(IMFSample*& pSample, IMFMediaType* pInType, IMFMediaType* pOutType);
    // The lighter road: the face-detection copy and the photo-mode stop. E_FAIL on a still pin or
    // an input format other than NV12, YUY2 and MJPG; the merge step does not act on its result.
    HRESULT DoTransform(IMFSample*& pSample, IMFMediaType* pInType, IMFMediaType* pOutType);
    // The face-detection worker: its procedure returns at once (nothing consumes the copy here).
    static DWORD WINAPI ThreadFaceDetectProc(LPVOID pPin);
    // Every processor whose NeedProcessTouchROI is TRUE maps the touch rectangle in turn, each
    // TRUE answer making `out` the next `in`; the last answer (FALSE when none maps it). Any
    // thread; the list is complete before samples flow.
    BOOL ProcessTouchROI(UINT32 width, UINT32 height, const RECT* in, RECT* out);
    // What the region-of-interest handler reads and signals (KS request thread). The face-detection
    // worker exists; the external-region event set (TRUE) or reset; the current region cleared
    // (the caller holds MetadataLock); every enabled processor maps `in` in list order, the last
    // answer decides (FALSE when none ran).
    BOOL HasFaceDetectThread() const { return m_hFaceDetectThread.load() != nullptr; }
    void SignalExternalRoiReady(BOOL ready) {
        if (m_hExternalRoiReadyEvent)
            (void)(ready ? SetEvent(m_hExternalRoiReadyEvent) : ResetEvent(m_hExternalRoiReadyEvent));
    }
    void ClearROICoordinate() {
        for (UINT32& v : m_curROICoordinate) v = 0;
    }
    BOOL ProcessROIControlByEnabledProcessors(UINT32 width, UINT32 height, const RECT* in, RECT* out);
    // Capture metadata (Metadata.cpp). Sample tasks; the face-region state under MetadataLock.
    // The frame-illumination item of the sample's raw metadata, 0 when absent.
    UINT32 GetFrameIlluminationFromMetadata(IMFSample* pSample);
    // Face regions (and, with m_bDrawRoiFromFW, the device's current region) and the vendor
    // status (into pStatus, cbStatus >= 32 bytes). E_UNEXPECTED for a raw buffer under 8 bytes.
    HRESULT GetCustomMetedatas(IMFSample* pSample, BYTE* pStatus, UINT32 cbStatus);
    // ISO and white-balance gains and the face-rectangle blob for a width x height output frame.
    HRESULT SetCustomMetedatas(IMFSample* pSample, UINT32 width, UINT32 height);
    BOOL UpdateROICoordinateByMetadata(const std::vector<RECT>& regions);
    BOOL HasProcessedFaceRoi();
    // Resets the device region to the full frame of the pin's type. Any thread, no pin lock.
    void SetROIMax();
    // Corrections (Corrections.cpp), under the pin lock. Always TRUE.
    BOOL VendorCustomizedInAddSampleInternal(IMFSample* pSample, UINT32 width, UINT32 height, UINT32 rateNumerator,
                                             UINT32 rateDenominator);
    void Sensor_E6C3_9D1C_WorkAround();
    BOOL NeedFullProcess();
    BOOL NeedProcess();
    // Copies the frame's vendor-status record into the transform.
    void CopyVendorStatus(const BYTE* pStatus, UINT32 cbStatus);
    // Monitoring (Monitoring.cpp): starts the privacy/shutter monitoring thread when wanted, and
    // the frame-stop watchdog. Sample tasks.
    void DoGLUProcess();
    void StartFrameStopDetectThread();
    // One poll of each monitoring thread (the threads call them between their waits).
    void PrivacyPoll();
    void KdvModePoll();
    void KsPrivacyPoll();
    void ChipPrivacyPoll();
    void FrameStopPoll();
    void ESDRecover();
    void WorkAround_9F6D();
    static DWORD WINAPI ThreadPrivacyProc(LPVOID pPin);
    static DWORD WINAPI ThreadKDVModeProc(LPVOID pPin);
    static DWORD WINAPI ThreadKsPrivacyProc(LPVOID pPin);
    static DWORD WINAPI ThreadChipPrivacyProc(LPVOID pPin);
    static DWORD WINAPI ThreadFrameStopDetectProc(LPVOID pPin);
    // Restart markers and overlay (MarkersAndOverlay.cpp). Sample tasks.
    // TRUE with *interval from the first DRI segment before the first SOS; FALSE with *interval 0
    // at an SOS, FALSE untouched when neither lies in the frame (or it is shorter than 6 bytes).
    static BOOL CheckJpegRestartMarker(const BYTE* data, INT32 length, UINT32* interval);
    void RecheckJpegRestartMarker();
    // Once per (re)start, for MJPG in and out off the decoder pipe: the restart interval of the
    // camera's frames into the pin and the transform. The frame is not changed.
    HRESULT ResaveJpegRestartMarker(IMFSample*& pSample, IMFMediaType* pInType, IMFMediaType* pOutType);
    // Sets m_bConvertInPin and m_bProcessInWorkFormat from the pair; returns the first.
    UINT32 CompareFormatChange(IMFMediaType* pInType, IMFMediaType* pOutType);
    // The device's region box, red, in a YUY2 or NV12 frame of the type (by its subtype; a frame
    // shorter than a whole one is not drawn into).
    void DoDrawRedROI(IMFSample*& pSample, IMFMediaType* pType);
    void DrawRoiRectYuy2(BYTE* frame, UINT32 width, UINT32 height);
    void DrawRoiRectNv12(BYTE* frame, UINT32 width, UINT32 height);
    // Stream pause (StreamPause.cpp). Sample tasks; each takes the pin lock.
    HRESULT ZUNOStreamPauseProcess(IMFSample*& pSample, IMFMediaType* pType);
    void ReleaseStreamPauseBuffers();

protected:
    // Steps of the processor stages (ProcessorStages.cpp). The face-detection copy of the frame
    // into m_pFaceDetectBuffer under a try-lock of m_faceDetectLock: E_OUTOFMEMORY when the buffer
    // cannot grow (its size is then 0), otherwise S_OK; *lockFailure gets the HRESULT of a buffer
    // that could not be locked (S_OK otherwise).
    HRESULT FaceDetectCopy(IMFSample* pSample, HRESULT* lockFailure);
    void StartFaceDetectThreadOnce();
    // In photo mode without face tracking, blur or light correction: the worker is asked to stop
    // and waited for up to 2000 ms (a worker that does not end keeps its handle).
    void PhotoModeStop();

    // The body of one sample task: counts itself running, runs the merge step, drops its sample
    // reference. `pInPin` null means the pin's m_spInPin at the time it runs (decoded samples).
    void RunMergeSampleTask(IMFSample* pSample, CInPin* pInPin, std::future<void> previous);
    // Submits one sample task after the chain's last one; takes its own sample reference.
    // `frame` names it in the log. False when the submission failed (the sample is not processed).
    // Any thread; takes m_taskMutex.
    // A frame that needs no work (MergeNeedsNoWork) whose predecessors have all finished runs
    // here on the caller's thread instead, as the chain's last task: a hand-over to a worker would
    // cost more than the frame.
    bool SubmitMergeTask(IMFSample* pSample, CInPin* pInPin, UINT32 frame, bool setSampleDone);
    // True when the merge step has nothing to compute for the next frame: no processor (nor the
    // privacy road) takes it, and it leaves as it came, an uncompressed frame of the output
    // type's format and size, or a decoded frame in the decoder's output format, with no
    // layout change (padding removed), conversion in the chain, stream-pause frame or overlay.
    // `pInPin` as for RunMergeSampleTask.
    virtual bool MergeNeedsNoWork(IMFSample* pSample, CInPin* pInPin);
    // Any processor enabled or privacy wanted (the full processing road).
    BOOL AnyProcessingWanted();
    // Sets m_bThreadPoolOverload from the running-task count (approximate, no lock).
    void UpdateThreadPoolOverload();
    // The front future of the chain, moved out; the entry stays (serial way).
    std::future<void> TakeFrontFutureForSerialWay();

    // Steps of the merge step, in their order (MergeStep.cpp). Each works on the call's values;
    // a step that may replace the working sample does so through MergeFrame::working.
    struct MergeFrame;
    HRESULT MergeDrop(MergeFrame& f, const char* reason);
    void MergeReadFrame(MergeFrame& f);
    void MergeLayoutBuffer(MergeFrame& f);
    void MergeFrameHooks(MergeFrame& f);
    void MergeTiming(MergeFrame& f);
    bool MergeFitBuffer(MergeFrame& f);
    bool MergeFrameLimiter(MergeFrame& f);
    void MergeProcessorStates(MergeFrame& f);
    HRESULT MergePreConvert(MergeFrame& f);
    bool MergeStreamPause(MergeFrame& f);
    void MergeShutterPrivacy(MergeFrame& f);
    void MergeVendorStatus(MergeFrame& f);
    HRESULT MergeProcess(MergeFrame& f);
    bool MergeMatchesOutputType(MergeFrame& f);
    void MergeMetadata(MergeFrame& f);
    void MergeEndWork(MergeFrame& f);
    HRESULT MergeInsert(MergeFrame& f);
    HRESULT EnsureFrameIs(MergeFrame& f, IMFMediaType* type);
    HRESULT ConvertUnlessChainDoes(MergeFrame& f, IMFMediaType* pFrom, IMFMediaType* pTo);

    // Steps of ConvertSampleFormat (FormatConversion.cpp), over one conversion's values.
    struct ConvertFrame;
    HRESULT LockConvertSource(IMFSample* pSample, ConvertFrame& c);
    void UnlockConvertSource(ConvertFrame& c, bool written);
    void UpdateConvertRestartState(ConvertFrame& c);
    HRESULT ProduceConvertedFrame(const ConvertFrame& c, BYTE* frameBuf, BYTE* workBuf, UINT32 capacity,
                                  const BYTE** result, UINT32* size);
    HRESULT WriteConvertedFrame(IMFSample* pSample, ConvertFrame& c, const BYTE* result, UINT32 size);
    HRESULT CheckConvertDestination(const ConvertFrame& c);
    // Steps of the pitch removal (PitchRemoval.cpp) and the stream pause (StreamPause.cpp).
    HRESULT PackDecodedTexture(IMFSample*& pSample, IMFMediaBuffer* buffer, BYTE* scan0, LONG pitch, const BYTE* start,
                               DWORD length, UINT32 width, UINT32 height);
    void StoreStreamPauseFrame(const BYTE* data, UINT32 width, UINT32 height, UINT32 size);
    void RetakeStreamPauseImage(const BYTE* data, UINT32 width, UINT32 height, UINT32 size);

    // Steps of the monitoring (Monitoring.cpp) and corrections (Corrections.cpp).
    enum class MonitorKind { Privacy, KdvMode, KsPrivacy, ChipPrivacy };
    bool ChooseMonitor(MonitorKind* kind);
    bool StartThread(HANDLE* thread, HANDLE* stopEvent, std::atomic<UINT32>* run, LPTHREAD_START_ROUTINE proc);
    void StopThread(HANDLE* thread, HANDLE* stopEvent, std::atomic<UINT32>* run);
    // One period of a monitoring thread: false when it is to end (its run flag went 0).
    static bool WaitNextPoll(HANDLE stopEvent, const std::atomic<UINT32>& run, DWORD periodMs);
    // Camera-control privacy through the controller (under EventListLock) and from the driver.
    HRESULT ControllerPrivacy(ULONG flags, LONG* value);
    HRESULT DriverPrivacy(LONG* value, ULONG* bytesReturned);
    // The palm and shutter steps shared by the privacy and KDV-mode threads.
    void PalmPoll(LONG privacy, LONGLONG cover, const wchar_t* time);
    void ShutterPoll(LONG privacy, LONGLONG cover, const wchar_t* time);
    void KdvShutterPoll(LONG privacy, LONGLONG kdv, const wchar_t* time);
    // The shutter seen open while privacy is on: clears the shutter-on mode, or else the one saved
    // at start; false when both were already clear.
    bool ClearShutterOnMode();
    void ApplyKdvRegisterFix(LONGLONG kdv);
    void FirstSampleFixes();
    void ZorviPrivacy();
    void ChipPrivacyFirstSample();
    void PrivacyDecision(IMFSample* pSample);

    Microsoft::WRL::ComPtr<MftMjpgDecoder> m_pMjpegDecoder;
    Microsoft::WRL::ComPtr<CPipeAsyncCallback> m_pPipeAsyncCallback;

    // Frame timing and limiter state of the merge step (written without a lock; last writer wins).
    std::atomic<UINT32> m_bTimingStarted{0};
    std::atomic<DWORD> m_dwLastTick{0};
    std::atomic<LONGLONG> m_frameIntervalMs{0};
    std::atomic<LONGLONG> m_llCounterFrequency{0};
    std::atomic<LONGLONG> m_llProcessEndCounter{0};
    std::atomic<LONGLONG> m_llPrevProcessMs{0};
    std::atomic<UINT32> m_bLimiterHold{0};

    // Stand-ins for the transform members of these names until the transform declares them:
    // the decoder output format code and the pin queue's stream category after the tee rebuild.
    UINT32 m_dwDecoderOutputFormat = 0;
    GUID m_guidStreamCategory = GUID_NULL;
    // ======== end of the frame road block ========

private:
    // Steps of the constructor.
    HRESULT CreateAttributeStore();
    void CreateExecutor();
    void SeedTaskChain();
    void CreateEvents();
};
