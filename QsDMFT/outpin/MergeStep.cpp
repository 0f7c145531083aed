// The merge step: the per-frame work of one sample, then the ordered insert.
//
// Steps 1 to 26 of different samples overlap on the executor's workers; the insert (or the drop)
// of a sample starts only after its predecessor's call has returned, since each call's future
// completes when it returns. The expensive work therefore runs before the wait.
//
// References: the caller keeps its reference on every road (the decoded-sample callback gives up
// the decoder's reference itself once the sample is handed on). The call holds its own reference
// on the working sample; a step that replaces the working sample releases that reference on the
// old one and gives the call one on the new one, which becomes the consumer's at the insert.
#include "outpin/OutPin.h"

#include <mfapi.h>

#include "QsDMFT.h"
#include "common/PipeTiming.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/VP_Privacy.h"
#include "processors/VP_SwShutter.h"
#include "vendor/BiosConfig.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr LONGLONG kLateSampleThreshold = 1000000;  // 100 ms in 100-ns units

LONGLONG PerformanceCounter() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

FormatCode FormatOf(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return FORMAT_CODE_UNKNOWN;
    return SubtypeToFormatCode(subtype);
}

// Bytes of an output frame of the format: w x h x 3 for RGB24, x 3/2 for NV12, else x 2.
UINT64 ExpectedFrameBytes(FormatCode format, UINT32 width, UINT32 height) {
    const UINT64 pixels = UINT64(width) * height;
    if (format == FORMAT_CODE_RGB24) return pixels * 3;
    if (format == FORMAT_CODE_NV12) return pixels * 3 / 2;
    return pixels * 2;
}

// A copy of `type` with another subtype; null when it cannot be made.
ComPtr<IMFMediaType> CopyWithSubtype(IMFMediaType* type, REFGUID subtype) {
    ComPtr<IMFMediaType> copy;
    if (!type || FAILED(MFCreateMediaType(&copy)) || FAILED(type->CopyAllItems(copy.Get())) ||
        FAILED(copy->SetGUID(MF_MT_SUBTYPE, subtype)))
        return nullptr;
    return copy;
}

// Bytes per pixel of the uncompressed formats, as a fraction; a compressed format needs only a
// non-empty frame. Formats not listed here are not checked.
struct FrameBytesRule {
    FormatCode format;
    UINT32 numerator;  // bytes per pixel = numerator / denominator; 0: compressed
    UINT32 denominator;
};
constexpr FrameBytesRule kFrameBytesRules[] = {
    {FORMAT_CODE_YUY2, 2, 1}, {FORMAT_CODE_NV12, 3, 2}, {FORMAT_CODE_I420, 3, 2},
    {FORMAT_CODE_YV12, 3, 2}, {FORMAT_CODE_L8, 1, 1},   {FORMAT_CODE_RGB24, 3, 1},
    {FORMAT_CODE_MJPG, 0, 1}, {FORMAT_CODE_H264, 0, 1}, {FORMAT_CODE_AVC1, 0, 1},
};

// True when a frame of `length` bytes holds a whole frame of the format and size.
bool HoldsWholeFrame(FormatCode format, UINT32 width, UINT32 height, DWORD length) {
    for (const FrameBytesRule& rule : kFrameBytesRules) {
        if (rule.format != format) continue;
        if (rule.numerator == 0) return length > 0;
        return UINT64(length) * rule.denominator >= UINT64(width) * height * rule.numerator;
    }
    return true;
}

bool IsUncompressedSameFormat(FormatCode in, FormatCode out) {
    return in == out && (in == FORMAT_CODE_NV12 || in == FORMAT_CODE_YUY2);
}

// True when both types describe frames of one format and size.
bool SameFrame(IMFMediaType* a, IMFMediaType* b) {
    if (a == b) return true;
    UINT32 aw = 0, ah = 0, bw = 0, bh = 0;
    if (!a || !b || FAILED(MFGetAttributeSize(a, MF_MT_FRAME_SIZE, &aw, &ah)) ||
        FAILED(MFGetAttributeSize(b, MF_MT_FRAME_SIZE, &bw, &bh)))
        return false;
    return FormatOf(a) == FormatOf(b) && aw == bw && ah == bh;
}

}  // namespace

// Working values of one merge call, shared by its steps.
struct COutPin::MergeFrame {
    CQsDMFT* owner = nullptr;
    IMFSample* original = nullptr;  // the caller's sample
    IMFSample* working = nullptr;   // the call holds a reference; a step may replace it
    CInPin* pInPin = nullptr;       // null: the input pin of the last media-type change
    std::future<void> previous;
    bool decoderRoad = false;
    bool chainConverts = false;  // the pin queue's chain converts: the frame stays as it came
    UINT32 frame = 0;
    ComPtr<IMFMediaType> inType, outType, workType;
    ComPtr<IMFMediaType> curType;  // what the working sample's bytes are now
    UINT32 inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    FormatCode inFormat = FORMAT_CODE_UNKNOWN, outFormat = FORMAT_CODE_UNKNOWN;
    UINT32 rateNumerator = 0, rateDenominator = 0;
    LONGLONG intervalMs = 0;       // 0: no whole frame per second, the limiter skips
    LONGLONG sincePreviousMs = 0;  // from the previous frame's processing end to this frame's start
    LONGLONG frameStart = 0;
    LONGLONG frequency = 0;
    BYTE sampleFromAllocator = 0;
    bool privacyEnable = false, swShutterEnable = false;
    BOOL fullProcess = FALSE, process = FALSE;
    bool convertInPin = false, processInWorkFormat = false;
};

HRESULT COutPin::AddSampleInternal_Merge(IMFSample* pSample, CInPin* pInPin, std::future<void> previous) {
    FunctionTraceScope trace("COutPin::AddSampleInternal_Merge");
    MergeFrame f;
    f.owner = GetOwner();
    f.previous = std::move(previous);
    if (!pSample || !f.owner) {
        if (f.previous.valid()) f.previous.wait();
        return E_POINTER;
    }
    {
        CAutoLock lock(GetLock());  // the media-type change replaces the decoder under this lock
        f.decoderRoad = UsesDecoderRoad();
        f.chainConverts = m_spQueue && m_spQueue->HasConvertingTee();
    }
    f.original = pSample;
    f.pInPin = pInPin;
    f.working = pSample;
    f.working->AddRef();  // the call's own reference on the working sample

    MergeReadFrame(f);
    MergeLayoutBuffer(f);
    MergeFrameHooks(f);
    MergeTiming(f);
    if (!MergeFitBuffer(f)) return MergeDrop(f, nullptr);
    if (MergeFrameLimiter(f)) return MergeDrop(f, "<TF> frame limiter drop\n");
    MergeProcessorStates(f);
    (void)ResaveJpegRestartMarker(f.working, f.inType.Get(), f.outType.Get());
    DoGLUProcess();
    if (FAILED(MergePreConvert(f))) return MergeDrop(f, nullptr);
    if (!MergeStreamPause(f)) {
        StartFrameStopDetectThread();
        MergeVendorStatus(f);
        const HRESULT hr = MergeProcess(f);
        if (hr == E_DROPFRAME) return MergeDrop(f, "hr = E_DROPFRAME\n");
        if (FAILED(hr)) return MergeDrop(f, nullptr);
        MergeMetadata(f);
    } else if (FAILED(EnsureFrameIs(f, f.outType.Get()))) {
        return MergeDrop(f, nullptr);
    }
    if (!MergeMatchesOutputType(f)) return MergeDrop(f, "<TF> frame does not match the output type\n");
    MergeEndWork(f);
    return MergeInsert(f);
}

bool COutPin::MergeNeedsNoWork(IMFSample* pSample, CInPin* pInPin) {
    CQsDMFT* owner = GetOwner();
    if (!owner || owner->m_dwZunoStreamPauseCtrl != 0 || owner->m_bDrawRoiFromFW) return false;
    if (owner->m_deviceConfig.TranslateMjpgToYuy2 || owner->m_deviceConfig.TranslateL8ToYuy2) return false;
    if (AnyProcessingWanted() || NeedProcess()) return false;
    ComPtr<CInPin> inPin = pInPin;
    bool decoderRoad = false;
    {
        CAutoLock lock(GetLock());
        if (!inPin) inPin = m_spInPin;
        decoderRoad = UsesDecoderRoad();
        if (m_spQueue && m_spQueue->HasConvertingTee()) return false;  // the insert converts
    }
    ComPtr<IMFMediaType> inType, outType;
    if (inPin) (void)inPin->GetMediaType(&inType);
    (void)GetMediaType(&outType);
    if (!inType) inType = outType;  // a pin fed without an input pin serves its own type
    if (!outType) return false;
    UINT32 inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    (void)MFGetAttributeSize(inType.Get(), MF_MT_FRAME_SIZE, &inWidth, &inHeight);
    (void)MFGetAttributeSize(outType.Get(), MF_MT_FRAME_SIZE, &outWidth, &outHeight);
    if (inWidth != outWidth || inHeight != outHeight) return false;
    if (owner->m_bMEPSupport && inWidth == 848 && inHeight == 480) return false;  // re-laid out
    const FormatCode in = FormatOf(inType.Get()), out = FormatOf(outType.Get());
    if (decoderRoad && !pInPin) return in == FORMAT_CODE_MJPG && (out == FORMAT_CODE_YUY2 || out == FORMAT_CODE_NV12);
    if (decoderRoad || !IsUncompressedSameFormat(in, out)) return false;
    // A padded frame is copied into a packed one (the layout step's rule).
    return owner->m_bDXGIManager.load(std::memory_order_relaxed) ||
           !CheckSamplePitchExists(pSample, inWidth, inHeight, in);
}

// Waits for the predecessor, then gives up the call's reference, so a dropped frame's successor
// goes on only after its predecessor.
HRESULT COutPin::MergeDrop(MergeFrame& f, const char* reason) {
    f.owner->m_bSampleDone.store(1, std::memory_order_relaxed);
    PipeTimingBlob blob;
    ReadPipeTiming(f.working, &blob);
    LogInfo("<TF> <%d> wait for last task\n", int(blob.frameNumber));
    if (f.previous.valid()) f.previous.wait();
    LogInfo("<TF> <%d> wait for last task complete\n", int(blob.frameNumber));
    if (reason) LogInfo("%s", reason);
    LogInfo("return E_DROPFRAME\n");
    f.working->Release();
    return E_DROPFRAME;
}

// Frame illumination, frame number, the input and output types with their sizes and formats. A
// decoded sample takes the input pin of the last media-type change.
void COutPin::MergeReadFrame(MergeFrame& f) {
    m_dwFrameIllumination.store(GetFrameIlluminationFromMetadata(f.working), std::memory_order_relaxed);
    PipeTimingBlob timing;
    ReadPipeTiming(f.working, &timing);
    f.frame = timing.frameNumber;
    LogInfo("<TF> <%d> start task\n", int(f.frame));
    if (f.frame == 1) {
        CAutoLock lock(GetLock());
        f.owner->BT709Fix(m_dwDecoderOutputFormat);
    }

    ComPtr<CInPin> inPin = f.pInPin;
    if (!inPin) {
        CAutoLock lock(GetLock());
        inPin = m_spInPin;
    }
    if (inPin) (void)inPin->GetMediaType(&f.inType);
    (void)GetMediaType(&f.outType);
    if (!f.inType) f.inType = f.outType;  // a pin fed without an input pin serves its own type
    if (f.inType) (void)MFGetAttributeSize(f.inType.Get(), MF_MT_FRAME_SIZE, &f.inWidth, &f.inHeight);
    if (f.outType) (void)MFGetAttributeSize(f.outType.Get(), MF_MT_FRAME_SIZE, &f.outWidth, &f.outHeight);
    LogInfo("Input Sample width:%d, height:%d\n", int(f.inWidth), int(f.inHeight));
    f.inFormat = FormatOf(f.inType.Get());
    f.outFormat = FormatOf(f.outType.Get());
    f.curType = f.inType;
    if (f.decoderRoad && f.inFormat == FORMAT_CODE_MJPG) {
        // The decoder delivers the output's YUY2 or NV12 (YUY2 for any other output) at the
        // input's size.
        const bool nv12 = f.outFormat == FORMAT_CODE_NV12;
        if (ComPtr<IMFMediaType> decoded =
                CopyWithSubtype(f.inType.Get(), nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2))
            f.curType = decoded;
    }
}

// Buffer layout: the decoder pipe's 2-D buffer, or padding removed.
void COutPin::MergeLayoutBuffer(MergeFrame& f) {
    CQsDMFT* owner = f.owner;
    if (f.decoderRoad) {
        if (f.inWidth == 848 && f.inHeight == 480 && owner->m_biosCustomFlags[kBiosFlagDisable848Update2D]) {
            LogInfo("Not Update 848x480 Sample By 2D Buffer\n");
            return;
        }
        (void)UpdateSampleBy2DBuffer(f.working, f.inWidth, f.inHeight);
        return;
    }
    // Padding is judged by the input format, whose bytes the buffer holds.
    const bool padded = !owner->m_bDXGIManager.load(std::memory_order_relaxed) &&
                        CheckSamplePitchExists(f.working, f.inWidth, f.inHeight, f.inFormat);
    const bool mep848 = owner->m_bMEPSupport && f.inWidth == 848 && f.inHeight == 480;
    if (padded || mep848) (void)RecreateSampleByMediaBuffer(f.working, f.inWidth, f.inHeight, f.inFormat);
}

// The barrier, the per-frame hooks of the IR pin, the watchdog and the corrections, and the trace
// of late decoded samples.
void COutPin::MergeFrameHooks(MergeFrame& f) {
    CQsDMFT* owner = f.owner;
    // Waits for a holder of the pin lock (a media-type change in progress); on the decoder pipe,
    // the chip register fix that the customisation asked for, once.
    if (owner->m_bSupportHWMjpegDecode.load(std::memory_order_relaxed) != 1) {
        CAutoLock lock(GetLock());
    } else if (owner->m_bPipeRegisterFixPending.exchange(0, std::memory_order_relaxed)) {
        BYTE value = 0;
        if (SUCCEEDED(owner->cmdXMemRead(0x4100, 0x00B2, &value)))
            (void)owner->cmdXMemWrite(0x4100, 0x00B2, BYTE(value & ~0x01));
    }
    (void)ProcessSample(f.working, f.pInPin);  // its result is not looked at
    RecheckJpegRestartMarker();
    m_FrameStopPollingCount.store(0, std::memory_order_relaxed);
    if (f.inType) (void)MFGetAttributeRatio(f.inType.Get(), MF_MT_FRAME_RATE, &f.rateNumerator, &f.rateDenominator);
    (void)VendorCustomizedInAddSampleInternal(f.working, f.inWidth, f.inHeight, f.rateNumerator, f.rateDenominator);

    if (!f.decoderRoad) return;
    LONGLONG sampleTime = 0;
    if (SUCCEEDED(f.working->GetSampleTime(&sampleTime))) {
        const LONGLONG now = MFGetSystemTime();
        BYTE notYet = 0;
        if (sampleTime + kLateSampleThreshold < now && m_bLateSample.compare_exchange_strong(notYet, 1))
            m_llLateSampleTime.store(sampleTime, std::memory_order_relaxed);
    }
}

// Frame rate, interval and the moving average of tick deltas. The interval is 1000 ms over the
// whole frames per second (34 ms at 30000/1001); a rate below one frame per second gives no
// interval, and the limiter then skips.
void COutPin::MergeTiming(MergeFrame& f) {
    const UINT32 num = f.rateNumerator, den = f.rateDenominator;
    const UINT32 fps = den ? num / den : num;
    f.intervalMs = fps ? LONGLONG(1000 / fps) : 0;
    m_dwFrameRate.store(fps, std::memory_order_relaxed);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    f.frequency = frequency.QuadPart;
    m_llCounterFrequency.store(f.frequency, std::memory_order_relaxed);
    f.frameStart = PerformanceCounter();
    f.sincePreviousMs = f.intervalMs;
    if (!m_bTimingStarted.load(std::memory_order_relaxed)) {
        m_dwLastTick.store(GetTickCount(), std::memory_order_relaxed);
        m_frameIntervalMs.store(f.intervalMs, std::memory_order_relaxed);
    } else {
        const LONGLONG endCounter = m_llProcessEndCounter.load(std::memory_order_relaxed);
        if (f.frequency > 0) f.sincePreviousMs = (f.frameStart - endCounter) * 1000 / f.frequency;
        const DWORD tick = GetTickCount();
        const LONGLONG d = LONGLONG(DWORD(tick - m_dwLastTick.load(std::memory_order_relaxed)));
        m_dwLastTick.store(tick, std::memory_order_relaxed);
        m_frameIntervalMs.store((d + 4 * m_frameIntervalMs.load(std::memory_order_relaxed)) / 5,
                                std::memory_order_relaxed);
    }
    m_llProcessEndCounter.store(f.frameStart, std::memory_order_relaxed);
    m_bTimingStarted.store(1, std::memory_order_relaxed);
}

// The output frame must fit the buffer: a smaller one is re-created. False: no buffer (drop).
bool COutPin::MergeFitBuffer(MergeFrame& f) {
    if (f.chainConverts) return true;  // the frame keeps the input's size for the chain
    ComPtr<IMFMediaBuffer> buffer;
    DWORD maxLength = 0, curLength = 0;
    if (FAILED(f.working->ConvertToContiguousBuffer(&buffer)) || !buffer || FAILED(buffer->GetMaxLength(&maxLength)) ||
        FAILED(buffer->GetCurrentLength(&curLength)))
        return false;
    const UINT64 needed = ExpectedFrameBytes(f.outFormat, f.outWidth, f.outHeight);
    if (maxLength < needed && needed <= 0xFFFFFFFFull) {
        // Without an allocator sample (none given, or it failed) the buffer still has to grow:
        // a frame converted in place needs the whole output frame's room.
        if (!f.owner->m_bOSBuild19041OrLater ||
            RecreateSampleByAllocator(f.working, DWORD(needed), &f.sampleFromAllocator) != S_OK ||
            !f.sampleFromAllocator)
            (void)UpdateSampleByMediaBuffer(f.working, DWORD(needed));
    }
    return true;
}

// The frame limiter; true when the frame is dropped.
bool COutPin::MergeFrameLimiter(MergeFrame& f) {
    if (f.owner->m_bFrameLimiter != 1 || f.intervalMs <= 0) return false;
    const LONGLONG t = f.sincePreviousMs;
    const LONGLONG P = m_llPrevProcessMs.load(std::memory_order_relaxed);
    const LONGLONG I = f.intervalMs;
    const UINT32 L = m_dwFrameIllumination.load(std::memory_order_relaxed);
    if (t <= 4 && P + t > 2 * I - 15 && L == 2) m_bLimiterHold.store(1, std::memory_order_relaxed);
    bool dropFrame = false;
    if (L != 2) {
        dropFrame = (t <= 4 && P + t > 2 * I - 5) || P > 2 * I - 5 || m_bLimiterHold.load() == 1;
    } else if (f.owner->m_bBgBlurProperty_Ctrl == 0 && L != 0) {
        dropFrame = true;
    }
    if (!dropFrame) return false;
    m_llPrevProcessMs.store(0, std::memory_order_relaxed);
    m_bLimiterHold.store(0, std::memory_order_relaxed);
    return true;
}

// Whether the privacy and software-shutter processors are on.
void COutPin::MergeProcessorStates(MergeFrame& f) {
    CBaseVideoProcessor* privacy = GetVideoProcessor(kPrivacyProcessorName);
    f.privacyEnable = privacy && privacy->GetEnableProcess();
    if (f.privacyEnable) {
        // The privacy processor finds the frame in the work format on the decoder road.
        if (VP_Privacy* vp = dynamic_cast<VP_Privacy*>(privacy))
            vp->m_bAddSampleInternal_Blur.store(f.decoderRoad ? 2 : 0, std::memory_order_relaxed);
    }
    m_PrivacyEnable.store(f.privacyEnable ? 1 : 0, std::memory_order_relaxed);
    CBaseVideoProcessor* shutter = GetVideoProcessor(kSwShutterProcessorName);
    f.swShutterEnable = shutter && shutter->GetEnableProcess();
    LogInfo("m_PrivacyEnable:%d, bSwShutterEnable:%d", int(f.privacyEnable), int(f.swShutterEnable));
}

// Conversion into the work format before the processors.
HRESULT COutPin::MergePreConvert(MergeFrame& f) {
    CQsDMFT* owner = f.owner;
    f.fullProcess = NeedFullProcess();
    f.process = NeedProcess();
    LogInfo("NeedFullProcess:%d, NeedProcess:%d\n", int(f.fullProcess), int(f.process));
    if (!f.fullProcess && !f.process) return S_OK;
    f.workType =
        CopyWithSubtype(f.outType.Get(), owner->m_deviceConfig.OutputNV12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2);
    if (!f.workType) return E_FAIL;
    if (IsUncompressedSameFormat(f.inFormat, f.outFormat)) {
        LogInfo("<TF> <%d> same format in and out\n", int(f.frame));
        return S_OK;
    }
    const bool mjpgIn = f.inFormat == FORMAT_CODE_MJPG;
    f.convertInPin = CompareFormatChange(f.inType.Get(), f.outType.Get()) != 0;
    f.processInWorkFormat = m_bProcessInWorkFormat.load(std::memory_order_relaxed) != 0;
    const bool privacyWithoutShutter = f.privacyEnable && !f.swShutterEnable && owner->m_dwZunoStreamPauseCtrl == 0;
    if (f.convertInPin && !privacyWithoutShutter && !(f.decoderRoad && mjpgIn))
        return ConvertUnlessChainDoes(f, f.curType.Get(), f.workType.Get());
    return S_OK;
}

// The vendor status of the capture metadata.
void COutPin::MergeVendorStatus(MergeFrame& f) {
    BYTE vendorStatus[32] = {0xFF};
    f.owner->m_dwVendorStatusSize.store(0, std::memory_order_relaxed);
    (void)GetCustomMetedatas(f.working, vendorStatus, sizeof(vendorStatus));
    CopyVendorStatus(vendorStatus, sizeof(vendorStatus));
}

// The stream-pause frame. True when a saved frame stands for this one, so the processing is
// skipped.
bool COutPin::MergeStreamPause(MergeFrame& f) {
    CQsDMFT* owner = f.owner;
    if (owner->m_dwZunoStreamPauseCtrl == 0) return false;
    if (!f.privacyEnable) {
        bool saved = false;
        {
            CAutoLock lock(GetLock());  // the stream pause replaces the buffers under this lock
            saved = owner->m_pStreamPauseBuffer != nullptr;
        }
        if (!saved) return false;
        LogInfo("Stream Pause Has Saved Sample.\n");
        return true;
    }
    LogInfo("Stream Pause Enable,Privacy Enable\n");
    (void)ZUNOStreamPauseProcess(f.working, f.outType.Get());
    return false;
}

// A closed software shutter switches the privacy processor on. Waits for the software shutter
// detector, which reports the closed lens; until then the shutter never counts as closed.
void COutPin::MergeShutterPrivacy(MergeFrame& f) {
    UNREFERENCED_PARAMETER(f);
    // A detector that found the lens covered switches the privacy picture on.
    auto* shutter = dynamic_cast<VP_SwShutter*>(GetVideoProcessor(kSwShutterProcessorName));
    if (!shutter || !shutter->GetEnableProcess() || !shutter->IsShutterOn()) return;
    if (CBaseVideoProcessor* privacy = GetVideoProcessor(kPrivacyProcessorName)) privacy->SetEnableProcess(TRUE);
}

// Processing and conversion to the output format. The processors are handed the frame in the
// type they are told it has (converted first when it is not); the frame ends in the output type.
// A frame that cannot be converted fails (it is dropped rather than passed on under the output
// type); E_DROPFRAME from the processors drops it.
HRESULT COutPin::MergeProcess(MergeFrame& f) {
    if (f.fullProcess) {
        IMFMediaType* a = f.outType.Get();
        IMFMediaType* b = f.outType.Get();
        if (IsUncompressedSameFormat(f.inFormat, f.outFormat)) {
            a = f.inType.Get();
        } else if (f.convertInPin && f.processInWorkFormat) {
            a = b = f.workType.Get();
        }
        HRESULT hr = EnsureFrameIs(f, b);
        if (FAILED(hr)) return hr;
        LogInfo("<TF> <%d> start DoGlobalTransform\n", int(f.frame));
        hr = DoGlobalTransform(f.working, a, b);
        LogInfo("<TF> <%d> complete DoGlobalTransform\n", int(f.frame));
        if (hr == E_DROPFRAME) return hr;
        // The privacy processor writes its picture in the pin's output type.
        if (HoldsPrivacyPicture(f.working)) f.curType = f.outType;
        if (f.swShutterEnable) {
            MergeShutterPrivacy(f);
            CBaseVideoProcessor* privacy = GetVideoProcessor(kPrivacyProcessorName);
            f.privacyEnable = privacy && privacy->GetEnableProcess();
            m_PrivacyEnable.store(f.privacyEnable ? 1 : 0, std::memory_order_relaxed);
        }
    } else if (f.process) {
        IMFMediaType* a = f.inType.Get();
        IMFMediaType* b = f.outType.Get();
        if (f.decoderRoad) {
            a = f.workType.Get();
        } else if (f.convertInPin && f.processInWorkFormat) {
            a = b = f.workType.Get();
        }
        if (DoTransform(f.working, a, b) == E_DROPFRAME) return E_DROPFRAME;
    }
    if ((f.fullProcess || f.process) && f.processInWorkFormat && !f.privacyEnable) {
        const HRESULT hr = ConvertUnlessChainDoes(f, f.curType.Get(), f.outType.Get());
        if (FAILED(hr)) return hr;
    }
    if (f.decoderRoad && f.inFormat == FORMAT_CODE_MJPG && f.outFormat == FORMAT_CODE_RGB24)
        m_jpegMarkerFlag.store(4, std::memory_order_relaxed);
    return EnsureFrameIs(f, f.outType.Get());
}

// ConvertSampleFormat, unless the pin queue's chain converts (the frame then stays as it came).
// Anything but S_OK fails: the frame was not converted.
HRESULT COutPin::ConvertUnlessChainDoes(MergeFrame& f, IMFMediaType* pFrom, IMFMediaType* pTo) {
    if (f.chainConverts) return S_OK;
    const HRESULT hr = ConvertSampleFormat(f.working, pFrom, pTo);
    if (hr != S_OK) {
        LogInfo("<TF> <%d> frame not converted, hr=0x%08X\n", int(f.frame), unsigned(hr));
        return E_FAIL;
    }
    f.curType = pTo;
    return S_OK;
}

// The frame converted to `type` when it is not of its format and size.
HRESULT COutPin::EnsureFrameIs(MergeFrame& f, IMFMediaType* type) {
    if (f.chainConverts || SameFrame(f.curType.Get(), type)) return S_OK;
    return ConvertUnlessChainDoes(f, f.curType.Get(), type);
}

// Nothing leaves under a type it does not match: a frame not converted to the output type (a
// converting chain takes it as it came); a frame of an uncompressed type whose current length
// falls short of the type (an empty one included) is not a whole frame, nor is an empty
// compressed frame. Runs on the frame as it leaves, after every conversion.
bool COutPin::MergeMatchesOutputType(MergeFrame& f) {
    IMFMediaType* expected = f.chainConverts ? f.inType.Get() : f.outType.Get();
    if (!SameFrame(f.curType.Get(), expected)) {
        LogInfo("<TF> <%d> frame not in the %s type\n", int(f.frame), f.chainConverts ? "input" : "output");
        return false;
    }
    if (!expected) return true;  // a pin without a type has nothing to match
    UINT32 width = 0, height = 0;
    (void)MFGetAttributeSize(expected, MF_MT_FRAME_SIZE, &width, &height);
    DWORD length = 0;
    if (FAILED(f.working->GetTotalLength(&length))) return false;
    if (!HoldsWholeFrame(FormatOf(expected), width, height, length)) {
        LogInfo("<TF> <%d> %u bytes short of a %ux%u frame\n", int(f.frame), unsigned(length), width, height);
        return false;
    }
    return true;
}

// The region overlay and the capture metadata.
void COutPin::MergeMetadata(MergeFrame& f) {
    if (f.owner->m_bDrawRoiFromFW) DoDrawRedROI(f.working, f.outType.Get());
    if (!f.owner->m_bDisableCustomMetadata) (void)SetCustomMetedatas(f.working, f.outWidth, f.outHeight);
}

// The stream-pause bookkeeping and the work time of this frame.
void COutPin::MergeEndWork(MergeFrame& f) {
    if (f.owner->m_dwZunoStreamPauseCtrl == 0) {
        ReleaseStreamPauseBuffers();
    } else if (!f.privacyEnable) {
        LogInfo("Stream Pause Enable, Privacy Disable\n");
        (void)ZUNOStreamPauseProcess(f.working, f.outType.Get());
    }
    const LONGLONG end = PerformanceCounter();
    if (f.frequency > 0) m_llPrevProcessMs.store((end - f.frameStart) * 1000 / f.frequency, std::memory_order_relaxed);
    m_llProcessEndCounter.store(end, std::memory_order_relaxed);
}

// The ordered insert: after the predecessor's call has returned.
HRESULT COutPin::MergeInsert(MergeFrame& f) {
    LogInfo("<TF> <%d> wait for last task\n", int(f.frame));
    if (f.previous.valid()) f.previous.wait();
    LogInfo("<TF> <%d> wait for last task complete\n", int(f.frame));
    const bool recreated = f.working != f.original;
    const bool allocatorSample = f.owner->m_bOSBuild19041OrLater && m_spAllocator && f.sampleFromAllocator;
    const BOOL addConsumerReference = !recreated && !allocatorSample;
    BOOL stored = FALSE;
    const HRESULT hr = InsertSample(f.working, addConsumerReference, &stored);
    if (FAILED(hr)) {
        // Refused: traced only; the caller keeps its reference and the call gives up its own.
        LogInfo("<TF> <%d> insert refused, hr=0x%08X\n", int(f.frame), unsigned(hr));
        f.working->Release();
    } else if (!stored) {
        f.working->Release();  // a converting tee queued a sample of its own
    } else if (!recreated) {
        f.working->Release();  // the consumer's reference is the added one
    }
    // A re-created sample keeps the call's reference as the consumer's.
    f.owner->m_bSampleDone.store(1, std::memory_order_relaxed);
    return S_OK;
}
