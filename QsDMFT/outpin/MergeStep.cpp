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

using Microsoft::WRL::ComPtr;

namespace {

constexpr char kPrivacyProcessorName[] = "VP_Privacy";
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

bool IsUncompressedSameFormat(FormatCode in, FormatCode out) {
    return in == out && (in == FORMAT_CODE_NV12 || in == FORMAT_CODE_YUY2);
}

}  // namespace

HRESULT COutPin::AddSampleInternal_Merge(IMFSample* pSample, CInPin* pInPin, std::future<void> previous) {
    FunctionTraceScope trace("COutPin::AddSampleInternal_Merge");
    CQsDMFT* owner = GetOwner();
    if (!pSample || !owner) {
        if (previous.valid()) previous.wait();
        return E_POINTER;
    }
    bool decoderRoad = false;
    {
        CAutoLock lock(GetLock());  // the media-type change replaces the decoder under this lock
        decoderRoad = UsesDecoderRoad();
    }

    // 1. The call's own reference on the working sample.
    IMFSample* working = pSample;
    working->AddRef();
    BYTE sampleFromAllocator = 0;
    HRESULT hr = S_OK;

    // Waits for the predecessor, then gives up the call's reference, so a dropped frame's
    // successor goes on only after its predecessor.
    auto drop = [&](const char* reason) -> HRESULT {
        owner->m_bSampleDone.store(1, std::memory_order_relaxed);
        PipeTimingBlob blob;
        ReadPipeTiming(working, &blob);
        LogInfo("<TF> <%d> wait for last task\n", int(blob.frameNumber));
        if (previous.valid()) previous.wait();
        LogInfo("<TF> <%d> wait for last task complete\n", int(blob.frameNumber));
        if (reason) LogInfo("%s", reason);
        LogInfo("return E_DROPFRAME\n");
        working->Release();
        return E_DROPFRAME;
    };

    // 2. Frame illumination.
    m_dwFrameIllumination.store(GetFrameIlluminationFromMetadata(working), std::memory_order_relaxed);

    // 3. Frame number.
    PipeTimingBlob timing;
    ReadPipeTiming(working, &timing);
    const UINT32 frame = timing.frameNumber;
    LogInfo("<TF> <%d> start task\n", int(frame));

    // 5. Types and sizes. A decoded sample takes the input pin of the last media-type change.
    ComPtr<IMFMediaType> inType, outType;
    ComPtr<CInPin> inPin = pInPin;
    if (!inPin) {
        CAutoLock lock(GetLock());
        inPin = m_spInPin;
    }
    if (inPin) (void)inPin->GetMediaType(&inType);
    (void)GetMediaType(&outType);
    if (!inType) inType = outType;  // a pin fed without an input pin serves its own type
    UINT32 inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    if (inType) (void)MFGetAttributeSize(inType.Get(), MF_MT_FRAME_SIZE, &inWidth, &inHeight);
    if (outType) (void)MFGetAttributeSize(outType.Get(), MF_MT_FRAME_SIZE, &outWidth, &outHeight);
    LogInfo("Input Sample width:%d, height:%d\n", int(inWidth), int(inHeight));
    const FormatCode inFormat = FormatOf(inType.Get());
    const FormatCode outFormat = FormatOf(outType.Get());

    // 6. Buffer layout.
    if (owner->m_bSupportHWMjpegDecode == 1 && owner->m_bUsePipe) {
        (void)UpdateSampleBy2DBuffer(working, inWidth, inHeight);
    } else {
        const bool padded = !owner->m_bDXGIManager && CheckSamplePitchExists(working, inWidth, inHeight);
        const bool mep848 = owner->m_bMEPSupport && inWidth == 848 && inHeight == 480;
        if (padded || mep848) (void)RecreateSampleByMediaBuffer(working, inWidth, inHeight);
    }

    // 7. Barrier: waits for a holder of the pin lock (a media-type change in progress).
    if (owner->m_bSupportHWMjpegDecode != 1) {
        CAutoLock lock(GetLock());
    }

    // 8. The per-frame IR hook; its result is not looked at.
    (void)ProcessSample(working, pInPin);

    // 10. The watchdog sees a frame.
    m_FrameStopPollingCount.store(0, std::memory_order_relaxed);

    // 11. Frame rate of the input type.
    UINT32 rateNumerator = 0, rateDenominator = 0;
    if (inType) (void)MFGetAttributeRatio(inType.Get(), MF_MT_FRAME_RATE, &rateNumerator, &rateDenominator);

    // 12. Customer and chip corrections (they always keep the frame).
    (void)VendorCustomizedInAddSampleInternal(inWidth, inHeight, rateNumerator, rateDenominator);

    // 13. Late decoded samples.
    if (decoderRoad) {
        LONGLONG sampleTime = 0;
        if (SUCCEEDED(working->GetSampleTime(&sampleTime))) {
            const LONGLONG now = MFGetSystemTime();
            BYTE notYet = 0;
            if (sampleTime + kLateSampleThreshold < now && m_bLateSample.compare_exchange_strong(notYet, 1))
                m_llLateSampleTime.store(sampleTime, std::memory_order_relaxed);
        }
    }

    // 14. Timing. A rate below one frame per second gives no interval (the limiter then skips).
    const UINT32 fps = rateDenominator ? rateNumerator / rateDenominator : rateNumerator;
    const LONGLONG intervalMs = rateNumerator ? LONGLONG(1000) * (rateDenominator ? rateDenominator : 1) / rateNumerator : 0;
    m_dwFrameRate.store(fps, std::memory_order_relaxed);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_llCounterFrequency.store(frequency.QuadPart, std::memory_order_relaxed);
    const LONGLONG frameStart = PerformanceCounter();
    LONGLONG sincePreviousMs = intervalMs;
    if (!m_bTimingStarted.load(std::memory_order_relaxed)) {
        m_dwLastTick.store(GetTickCount(), std::memory_order_relaxed);
        m_frameIntervalMs.store(intervalMs, std::memory_order_relaxed);
    } else {
        const LONGLONG endCounter = m_llProcessEndCounter.load(std::memory_order_relaxed);
        if (frequency.QuadPart > 0) sincePreviousMs = (frameStart - endCounter) * 1000 / frequency.QuadPart;
        const DWORD tick = GetTickCount();
        const LONGLONG d = LONGLONG(DWORD(tick - m_dwLastTick.load(std::memory_order_relaxed)));
        m_dwLastTick.store(tick, std::memory_order_relaxed);
        m_frameIntervalMs.store((d + 4 * m_frameIntervalMs.load(std::memory_order_relaxed)) / 5,
                                std::memory_order_relaxed);
    }
    m_llProcessEndCounter.store(frameStart, std::memory_order_relaxed);
    m_bTimingStarted.store(1, std::memory_order_relaxed);

    // 15. The output frame must fit the buffer.
    {
        ComPtr<IMFMediaBuffer> buffer;
        DWORD maxLength = 0, curLength = 0;
        if (FAILED(working->ConvertToContiguousBuffer(&buffer)) || !buffer ||
            FAILED(buffer->GetMaxLength(&maxLength)) || FAILED(buffer->GetCurrentLength(&curLength)))
            return drop(nullptr);
        const UINT64 needed = ExpectedFrameBytes(outFormat, outWidth, outHeight);
        if (maxLength < needed && needed <= 0xFFFFFFFFull) {
            if (owner->m_bOSBuild19041OrLater) {
                (void)RecreateSampleByAllocator(working, &sampleFromAllocator);
            } else {
                (void)UpdateSampleByMediaBuffer(working, DWORD(needed));
            }
        }
    }

    // 16. Frame limiter.
    if (owner->m_bFrameLimiter == 1 && intervalMs > 0) {
        const LONGLONG t = sincePreviousMs;
        const LONGLONG P = m_llPrevProcessMs.load(std::memory_order_relaxed);
        const LONGLONG I = intervalMs;
        const UINT32 L = m_dwFrameIllumination.load(std::memory_order_relaxed);
        if (t <= 4 && P + t > 2 * I - 15 && L == 2) m_bLimiterHold.store(1, std::memory_order_relaxed);
        bool dropFrame = false;
        if (L != 2) {
            dropFrame = (t <= 4 && P + t > 2 * I - 5) || P > 2 * I - 5 || m_bLimiterHold.load() == 1;
        } else if (owner->m_bBgBlurProperty_Ctrl == 0 && L != 0) {
            dropFrame = true;
        }
        if (dropFrame) {
            m_llPrevProcessMs.store(0, std::memory_order_relaxed);
            m_bLimiterHold.store(0, std::memory_order_relaxed);
            return drop("<TF> frame limiter drop\n");
        }
    }

    // 17. Processor states.
    CBaseVideoProcessor* privacy = GetVideoProcessor(kPrivacyProcessorName);
    bool privacyEnable = privacy && privacy->GetEnableProcess();
    m_PrivacyEnable.store(privacyEnable ? 1 : 0, std::memory_order_relaxed);
    CBaseVideoProcessor* shutter = GetVideoProcessor(kSwShutterProcessorName);
    const bool swShutterEnable = shutter && shutter->GetEnableProcess();
    LogInfo("m_PrivacyEnable:%d, bSwShutterEnable:%d", int(privacyEnable), int(swShutterEnable));

    // 19. Privacy monitoring start.
    DoGLUProcess();

    // 20. Conversion into the work format before the processors.
    const BOOL fullProcess = NeedFullProcess();
    const BOOL process = NeedProcess();
    LogInfo("NeedFullProcess:%d, NeedProcess:%d\n", int(fullProcess), int(process));
    ComPtr<IMFMediaType> workType;
    bool convertInPin = false, processInWorkFormat = false;
    if (fullProcess || process) {
        workType = CopyWithSubtype(outType.Get(), owner->m_deviceConfig.OutputNV12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2);
        if (!workType) return drop(nullptr);
        if (!IsUncompressedSameFormat(inFormat, outFormat)) {
            const bool mjpgIn = inFormat == FORMAT_CODE_MJPG;
            convertInPin = owner->m_deviceConfig.TranslateMjpgToYuy2 || owner->m_deviceConfig.TranslateL8ToYuy2 ||
                           (mjpgIn && (outFormat == FORMAT_CODE_YUY2 || outFormat == FORMAT_CODE_MJPG ||
                                       outFormat == FORMAT_CODE_RGB24));
            processInWorkFormat = (mjpgIn && (outFormat == FORMAT_CODE_MJPG || outFormat == FORMAT_CODE_RGB24)) ||
                                  (inFormat == FORMAT_CODE_YUY2 && outFormat == FORMAT_CODE_RGB24);
            m_bConvertInPin.store(convertInPin ? 1 : 0, std::memory_order_relaxed);
            m_bProcessInWorkFormat.store(processInWorkFormat ? 1 : 0, std::memory_order_relaxed);
            LogInfo("CompareFormatChange result is %d %d .\n", int(convertInPin), int(processInWorkFormat));
            const bool privacyWithoutShutter = privacyEnable && !swShutterEnable && owner->m_dwZunoStreamPauseCtrl == 0;
            if (convertInPin && !privacyWithoutShutter && !(decoderRoad && mjpgIn)) {
                if (FAILED(ConvertSampleFormat(working, inType.Get(), workType.Get()))) return drop(nullptr);
            }
        }
    }

    // 23. Vendor status of the capture metadata.
    BYTE vendorStatus[32] = {0xFF};
    (void)GetCustomMetedatas(working, vendorStatus, sizeof(vendorStatus));

    // 24. Processing and conversion to the output format. A frame that cannot be converted is
    // dropped rather than passed on under the output type.
    if (fullProcess) {
        IMFMediaType* a = outType.Get();
        IMFMediaType* b = outType.Get();
        if (IsUncompressedSameFormat(inFormat, outFormat)) {
            a = inType.Get();
        } else if (convertInPin && processInWorkFormat) {
            a = b = workType.Get();
        }
        LogInfo("<TF> <%d> start DoGlobalTransform\n", int(frame));
        hr = DoGlobalTransform(working, a, b);
        LogInfo("<TF> <%d> complete DoGlobalTransform\n", int(frame));
        if (hr == E_DROPFRAME) return drop("hr = E_DROPFRAME\n");
        if (swShutterEnable) {
            privacy = GetVideoProcessor(kPrivacyProcessorName);
            privacyEnable = privacy && privacy->GetEnableProcess();
            m_PrivacyEnable.store(privacyEnable ? 1 : 0, std::memory_order_relaxed);
        }
    } else if (process) {
        IMFMediaType* a = inType.Get();
        IMFMediaType* b = outType.Get();
        if (decoderRoad) {
            a = workType.Get();
        } else if (convertInPin && processInWorkFormat) {
            a = b = workType.Get();
        }
        if (DoTransform(working, a, b) == E_DROPFRAME) return drop("hr = E_DROPFRAME\n");
    }
    if (fullProcess || process) {
        if (processInWorkFormat && !privacyEnable &&
            FAILED(ConvertSampleFormat(working, workType.Get(), outType.Get())))
            return drop(nullptr);
    } else if (!(inFormat == outFormat &&
                 (inFormat == FORMAT_CODE_NV12 || inFormat == FORMAT_CODE_YUY2 || inFormat == FORMAT_CODE_MJPG))) {
        const bool decodedMjpg = decoderRoad && inFormat == FORMAT_CODE_MJPG;
        if (decodedMjpg && (outFormat == FORMAT_CODE_YUY2 || outFormat == FORMAT_CODE_NV12)) {
            // the decoder delivered the output format
        } else if (decodedMjpg && outFormat == FORMAT_CODE_RGB24) {
            ComPtr<IMFMediaType> yuy2 = CopyWithSubtype(outType.Get(), MFVideoFormat_YUY2);
            m_jpegMarkerFlag.store(4, std::memory_order_relaxed);
            if (!yuy2 || FAILED(ConvertSampleFormat(working, yuy2.Get(), outType.Get()))) return drop(nullptr);
        } else if (FAILED(ConvertSampleFormat(working, inType.Get(), outType.Get()))) {
            return drop(nullptr);
        }
    }

    // 25. Capture metadata.
    if (!owner->m_bDisableCustomMetadata) (void)SetCustomMetedatas(working, outWidth, outHeight);

    // 26. Work time of this frame.
    const LONGLONG end = PerformanceCounter();
    if (frequency.QuadPart > 0)
        m_llPrevProcessMs.store((end - frameStart) * 1000 / frequency.QuadPart, std::memory_order_relaxed);
    m_llProcessEndCounter.store(end, std::memory_order_relaxed);

    // 27. Ordered insert.
    LogInfo("<TF> <%d> wait for last task\n", int(frame));
    if (previous.valid()) previous.wait();
    LogInfo("<TF> <%d> wait for last task complete\n", int(frame));
    const bool recreated = working != pSample;
    const bool allocatorSample = owner->m_bOSBuild19041OrLater && m_spAllocator && sampleFromAllocator;
    const BOOL addConsumerReference = !recreated && !allocatorSample;
    hr = InsertSample(working, addConsumerReference);
    if (FAILED(hr)) {
        // Refused: traced only; the caller keeps its reference and the call gives up its own.
        LogInfo("<TF> <%d> insert refused, hr=0x%08X\n", int(frame), unsigned(hr));
        working->Release();
    } else if (!recreated) {
        working->Release();  // the consumer's reference is the added one
    }
    // A re-created sample keeps the call's reference as the consumer's.
    owner->m_bSampleDone.store(1, std::memory_order_relaxed);
    return S_OK;
}
