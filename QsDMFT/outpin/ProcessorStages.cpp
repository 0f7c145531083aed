// The processor stages of the merge step: the stage runner, the two per-frame entry points around
// it (the full road's DoGlobalTransform and the lighter DoTransform), the blur frame-rate report,
// the face-detection copy with its worker, and the touch-region mapping through the processors.
#include <ks.h>
#include <ksmedia.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <cstring>
#include <new>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/BaseController.h"
#include "outpin/OutPin.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/SampleManager.h"
#include "processors/VP_FaceROI.h"
#include "processors/VP_Privacy.h"
#include "vendor/CustomerConfig.h"

using Microsoft::WRL::ComPtr;

std::mutex COutPin::m_faceDetectLock;

namespace {

// Sample attribute (UINT32 1) of a frame the privacy processor replaced, set by the stage runner
// and removed at the hand-over; never seen outside the module.
// {6E0C2B7A-41D5-4F3B-9C8E-2A7D5B13F064}
constexpr GUID kPrivacyPictureMark = {0x6E0C2B7A, 0x41D5, 0x4F3B, {0x9C, 0x8E, 0x2A, 0x7D, 0x5B, 0x13, 0xF0, 0x64}};
constexpr DWORD kPhotoModeStopWaitMs = 2000;

FormatCode FormatCodeOf(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return FORMAT_CODE_UNKNOWN;
    return SubtypeToFormatCode(subtype);
}

}  // namespace

void FillBlurFrameRateReport(BlurFrameRateReport* report, LONGLONG frameIntervalMs, UINT32 threshold,
                             UINT32 rateNumerator, const UINT32 (&roiDefaults)[6]) {
    *report = BlurFrameRateReport{};
    const LONGLONG measured = frameIntervalMs > 0 ? 1000 / frameIntervalMs : 0;
    if (frameIntervalMs > 0 && measured < LONGLONG(threshold)) {
        report->belowThreshold = 1;
        report->measuredFps = UINT32(measured);
        report->rateNumerator = rateNumerator;
        std::memcpy(report->roiDefaults, roiDefaults, sizeof(report->roiDefaults));
    }
}

BOOL COutPin::IsPrivacyWanted() {
    auto* privacy = dynamic_cast<VP_Privacy*>(GetVideoProcessor(kPrivacyProcessorName));
    return privacy && privacy->IsPrivacyWanted();
}

HRESULT COutPin::ProcessSample(IMFSample*& pSample, IMFMediaType* pType) {
    CQsDMFT* owner = GetOwner();
    const bool guarded = owner && owner->m_bCrashDetectEnabled && owner->m_bCrashDataLoaded;
    auto* privacy = dynamic_cast<VP_Privacy*>(GetVideoProcessor(kPrivacyProcessorName));
    bool privacyReplaced = false;

    CSampleManager manager(pSample, pType);
    HRESULT result = S_OK;
    bool endOfRun = false;
    for (UINT32 stage = VP_STAGE_0; stage < VP_STAGE_COUNT && !endOfRun; ++stage) {
        for (const std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors) {
            if (!p->GetEnableProcess() || p->GetPriority() != stage) continue;
            const std::string name = p->GetName();
            DMFT_LOG_FUNC("Sample Process, name: %s\n\n", name.c_str());
            const DWORD startMs = GetTickCount();
            HRESULT hr;
            try {
                hr = guarded ? p->ProcessSEH(&manager, name, &owner->m_crashDataManager) : p->Process(&manager);
            } catch (...) {
                hr = HResultFromCaughtException();  // an error of the processor, not a crash
            }
            DMFT_LOG_FUNC("Sample Process consumes %d ms\n", int(GetTickCount() - startMs));
            result = hr;
            if (FAILED(hr)) {
                DMFT_LOG_FUNC("Sample Process Fail:0x%08X, Drop Frame\n\n", unsigned(hr));
                result = E_DROPFRAME;
                endOfRun = true;
                break;
            }
            if (p.get() == privacy) privacyReplaced = true;
            if (stage == VP_STAGE_0 && name != kSwShutterProcessorName) {
                DMFT_LOG_FUNC("PRIORITY_0 Process enable, exit process\n\n");
                endOfRun = true;
                break;
            }
        }
    }

    IMFSample* exported = nullptr;
    if (SUCCEEDED(manager.ExportSample(&exported, nullptr)) && exported != pSample) {
        exported->AddRef();  // the manager's own reference goes with it
        pSample->Release();
        pSample = exported;
    }
    // Privacy fails closed: a frame the privacy processor did not replace while privacy is wanted
    // (the processor crashed, was disabled, or came on after its turn) never leaves live.
    if (result != E_DROPFRAME && privacy && !privacyReplaced && privacy->IsPrivacyWanted()) {
        DMFT_LOG_FUNC("Privacy wanted without a privacy picture, Drop Frame\n\n");
        result = E_DROPFRAME;
    }
    if (privacyReplaced && result != E_DROPFRAME) (void)pSample->SetUINT32(kPrivacyPictureMark, 1);
    DMFT_LOG_FUNC("ProcessSample exit %#x\n\n", unsigned(result));
    return result;
}

BOOL COutPin::PassesPrivacyGate(IMFSample* pSample) {
    if (!pSample) return TRUE;
    UINT32 replaced = 0;
    const bool marked = SUCCEEDED(pSample->GetUINT32(kPrivacyPictureMark, &replaced)) && replaced == 1;
    if (marked) (void)pSample->DeleteItem(kPrivacyPictureMark);
    return marked || !IsPrivacyWanted();
}

BOOL COutPin::HoldsPrivacyPicture(IMFSample* pSample) {
    UINT32 replaced = 0;
    return pSample && SUCCEEDED(pSample->GetUINT32(kPrivacyPictureMark, &replaced)) && replaced == 1;
}

HRESULT COutPin::FaceDetectCopy(IMFSample* pSample, HRESULT* lockFailure) {
    *lockFailure = S_OK;
    ComPtr<IMFMediaBuffer> buffer;
    DWORD length = 0;
    if (FAILED(pSample->ConvertToContiguousBuffer(&buffer)) || !buffer || FAILED(buffer->GetCurrentLength(&length)) ||
        length == 0)
        return S_OK;
    BYTE* data = nullptr;
    const HRESULT hrLock = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hrLock) || !data) {
        *lockFailure = FAILED(hrLock) ? hrLock : E_POINTER;
        DMFT_LOG_FUNC("Lock buffer failure, hr %#x, pInBuffer %p\n\n", unsigned(*lockFailure), static_cast<void*>(data));
        if (SUCCEEDED(hrLock)) buffer->Unlock();
        return S_OK;
    }
    HRESULT hr = S_OK;
    std::unique_lock<std::mutex> lock(m_faceDetectLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        DMFT_LOG_FUNC("skip face detect lock\n");
    } else if (m_pFaceDetectBuffer && m_nFaceDetectBufferSize) {
        DMFT_LOG_FUNC("try face detect lock ok\n");
        if (length > m_nFaceDetectBufferSize) {
            delete[] m_pFaceDetectBuffer;
            m_pFaceDetectBuffer = new (std::nothrow) BYTE[length];
            if (!m_pFaceDetectBuffer) {
                DMFT_LOG_FUNC("Reallocate m_pFaceDetectBuffer fail\n");
                m_nFaceDetectBufferSize = 0;
                hr = E_OUTOFMEMORY;
            }
        }
        if (SUCCEEDED(hr)) {
            DMFT_LOG_FUNC("Lock buffer ok, pInBuffer %p copy to m_pFaceDetectBuffer %p, Length:%d\n\n",
                          static_cast<void*>(data), static_cast<void*>(m_pFaceDetectBuffer), int(length));
            m_nFaceDetectBufferSize = length;
            {
                ElapsedTimer timer("memcpy face detect buffer");
                std::memcpy(m_pFaceDetectBuffer, data, length);
            }
            lock.unlock();
            DMFT_LOG_FUNC("SetEvent handle %p\n", static_cast<void*>(m_hFaceDetectSampleReadyEvent));
            if (m_hFaceDetectSampleReadyEvent) SetEvent(m_hFaceDetectSampleReadyEvent);
        }
    }
    if (lock.owns_lock()) lock.unlock();
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    return hr;
}

void COutPin::StartFaceDetectThreadOnce() {
    std::call_once(m_faceDetectOnce, [this] {
        DMFT_LOG_FUNC("Create ThreadFaceDetectProc\n\n");
        HANDLE thread = CreateThread(nullptr, 0, &COutPin::ThreadFaceDetectProc, this, 0, nullptr);
        m_hFaceDetectThread.store(thread);
        if (thread) m_bFaceDetectRunning.store(1);
        LogInfo("[%05d]Create ThreadFaceDetectProc, m_hFaceDetectThread:%p\n", int(GetCurrentThreadId()),
                static_cast<void*>(thread));
    });
}

void COutPin::PhotoModeStop() {
    CQsDMFT* owner = GetOwner();
    if (!owner || owner->m_bIsPhotoMode.load(std::memory_order_relaxed) != 1) return;
    if (owner->m_bEnableFaceTracking || m_bBlurEnable.load(std::memory_order_relaxed) ||
        owner->m_bLightCorrect.load(std::memory_order_relaxed))
        return;
    // Taken out, so that two sample threads never wait for or close the same handle.
    HANDLE thread = m_hFaceDetectThread.exchange(nullptr);
    if (!thread) return;
    DMFT_LOG_FUNC("Metro app Photo mode\n\n");
    m_bFaceDetectRunning.store(0);
    if (m_hFaceDetectExitEvent) {
        LogInfo("Send event to stop facedetect thread!\n");
        SetEvent(m_hFaceDetectExitEvent);
    }
    if (WaitForSingleObject(thread, kPhotoModeStopWaitMs) == WAIT_OBJECT_0) {
        DMFT_LOG_FUNC("FaceDetect Thread exit\n\n");
        CloseHandle(thread);
    } else {
        DMFT_LOG_FUNC("wait FaceDetect Thread exit timeout\n\n");
        m_hFaceDetectThread.store(thread);  // StopFaceDetectThread waits for it later
    }
}

HRESULT COutPin::DoGlobalTransform(IMFSample*& pSample, IMFMediaType* pInType, IMFMediaType* pOutType) {
    CQsDMFT* owner = GetOwner();
    if (!pSample || !owner) return E_POINTER;

    // 1. The frame's formats.
    UINT32 rateNumerator = 0, rateDenominator = 0, inWidth = 0, inHeight = 0;
    if (pOutType) (void)MFGetAttributeRatio(pOutType, MF_MT_FRAME_RATE, &rateNumerator, &rateDenominator);
    if (pInType) (void)MFGetAttributeSize(pInType, MF_MT_FRAME_SIZE, &inWidth, &inHeight);
    LogInfo("<TF> DoGlobalTransform srcFormat: 0x%x, dstFormat: 0x%x\n", unsigned(FormatCodeOf(pInType)),
            unsigned(FormatCodeOf(pOutType)));

    // 2. The blur frame-rate report; its result is not looked at.
    if (owner->m_deviceConfig.BlurEnable == 1 && owner->m_pController) {
        BlurFrameRateReport report;
        FillBlurFrameRateReport(&report, m_frameIntervalMs.load(std::memory_order_relaxed),
                                g_TNRLevel.load(std::memory_order_relaxed), rateNumerator, owner->m_roiRequestDefaults);
        KSPROPERTY property = {};
        property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
        property.Id = kBlurReportPropertyId;
        property.Flags = KSPROPERTY_TYPE_SET;
        ULONG returned = 0;
        (void)owner->m_pController->KsProperty(&property, sizeof(property), &report, sizeof(report), &returned);
    }

    // 3. Face detection, while the pin shows the live picture of a colour camera.
    if (m_PrivacyEnable.load(std::memory_order_relaxed) == 0 && !owner->m_bIsIRCamera) {
        if (owner->m_privacyState.faceRoiFromMetadata.load(std::memory_order_relaxed) == 0) {
            const bool photoMode = owner->m_bIsPhotoMode.load(std::memory_order_relaxed) != 0;
            LogInfo("<TF> blur %u, light correct %u, photo mode %u, face tracking %u, EnableFaceAE %u\n",
                    m_bBlurEnable.load(), owner->m_bLightCorrect.load(), unsigned(photoMode),
                    owner->m_bEnableFaceTracking, owner->m_deviceConfig.EnableFaceAE);
            const bool faceAE = owner->m_deviceConfig.EnableFaceAE == 1 && owner->m_pController &&
                                owner->m_pController->GetExtendedUnit() && !photoMode;
            if (m_bBlurEnable.load(std::memory_order_relaxed) || owner->m_bLightCorrect.load() ||
                owner->m_bEnableFaceTracking || faceAE) {
                UINT32 outWidth = 0, outHeight = 0;
                if (pOutType) (void)MFGetAttributeSize(pOutType, MF_MT_FRAME_SIZE, &outWidth, &outHeight);
                m_dwFaceDetectWidth.store(outWidth);
                m_dwFaceDetectHeight.store(outHeight);
                HRESULT lockFailure = S_OK;
                if (FaceDetectCopy(pSample, &lockFailure) == E_OUTOFMEMORY) return E_OUTOFMEMORY;
                StartFaceDetectThreadOnce();
            }
            PhotoModeStop();
        }
        // The face-box processor draws around the pin's current region of interest.
        if (auto* faceRoi = dynamic_cast<VP_FaceROI*>(GetVideoProcessor(kFaceRoiProcessorName))) {
            UINT32 coordinate[4];
            {
                CAutoLock lock(&MetadataLock);
                std::copy(std::begin(m_curROICoordinate), std::end(m_curROICoordinate), coordinate);
            }
            faceRoi->UpdateROICoordinate(coordinate);
        }
    }

    // 4. The stage runner over the output type.
    if (ProcessSample(pSample, pOutType) == E_DROPFRAME) {
        LogInfo("return E_DROPFRAME\n");
        return E_DROPFRAME;
    }
    return S_OK;
}

HRESULT COutPin::DoTransform(IMFSample*& pSample, IMFMediaType* pInType, IMFMediaType* pOutType) {
    CQsDMFT* owner = GetOwner();
    if (!pSample || !owner) return E_POINTER;
    const FormatCode source = FormatCodeOf(pInType);
    UINT32 inWidth = 0, inHeight = 0;
    if (pInType) (void)MFGetAttributeSize(pInType, MF_MT_FRAME_SIZE, &inWidth, &inHeight);
    DMFT_LOG_FUNC("srcFormat: 0x%x, dstFormat: 0x%x.\n\n", unsigned(source), unsigned(FormatCodeOf(pOutType)));

    // Still pins do nothing here.
    GUID category = GUID_NULL;
    if (SUCCEEDED(GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category)) &&
        (category == PINNAME_IMAGE || category == PINNAME_VIDEO_STILL))
        return E_FAIL;
    if (source != FORMAT_CODE_NV12 && source != FORMAT_CODE_YUY2 && source != FORMAT_CODE_MJPG) {
        LogInfo("<DMFT> Unsupported auto-deflicker format 0x%X.\n", unsigned(source));
        return E_FAIL;
    }
    if (owner->m_privacyState.faceRoiFromMetadata.load(std::memory_order_relaxed)) return S_OK;

    const bool photoMode = owner->m_bIsPhotoMode.load(std::memory_order_relaxed) != 0;
    const bool faceAE = owner->m_deviceConfig.EnableFaceAE == 1 && !owner->m_bIsIRCamera && owner->m_pController &&
                        owner->m_pController->GetExtendedUnit() && !photoMode;
    if (faceAE || owner->m_bEnableFaceTracking) {
        DMFT_LOG_FUNC("New Sample reached\n\n");
        m_dwFaceDetectWidth.store(inWidth);
        m_dwFaceDetectHeight.store(inHeight);
        DMFT_LOG_FUNC("Copy Sample for face detect\n");
        HRESULT lockFailure = S_OK;
        const HRESULT hr = FaceDetectCopy(pSample, &lockFailure);
        if (FAILED(lockFailure)) return lockFailure;
        if (FAILED(hr)) return hr;
        StartFaceDetectThreadOnce();
    }
    LogInfo("m_bBlurEnable %d, m_bIsPhotoMode %d, m_bEnableFaceTracking %d, bLightCorrectProperty_Ctrl %d, "
            "EnableFaceAE %d\n",
            int(m_bBlurEnable.load()), int(photoMode), int(owner->m_bEnableFaceTracking),
            int(owner->m_bLightCorrect.load()), int(owner->m_deviceConfig.EnableFaceAE));
    PhotoModeStop();
    return S_OK;
}

DWORD WINAPI COutPin::ThreadFaceDetectProc(LPVOID) {
    FunctionTraceScope trace("COutPin::ThreadFaceDetectProc");
    (void)GetTickCount();
    return 0;
}

void COutPin::StopFaceDetectThread() {
    HANDLE thread = m_hFaceDetectThread.exchange(nullptr);
    if (!thread || thread == INVALID_HANDLE_VALUE) return;
    m_bFaceDetectRunning.store(0);
    if (m_hFaceDetectExitEvent) {
        LogInfo("Send event to stop facedetect thread!!\r\n");
        SetEvent(m_hFaceDetectExitEvent);
    }
    WaitForSingleObject(thread, INFINITE);
    SetROIMax();  // the device's region of interest back to the full frame
    DMFT_LOG_FUNC("leave stop FaceDetect thread\n");
    CloseHandle(thread);
}

BOOL COutPin::ProcessROIControlByEnabledProcessors(UINT32 width, UINT32 height, const RECT* in, RECT* out) {
    BOOL mapped = FALSE;
    for (const std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors)
        if (p->GetEnableProcess()) mapped = p->ProcessROIControl(width, height, in, out);
    return mapped;
}

BOOL COutPin::ProcessTouchROI(UINT32 width, UINT32 height, const RECT* in, RECT* out) {
    if (!in || !out) return FALSE;
    BOOL answer = FALSE;
    RECT current = *in;
    for (const std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors) {
        if (!p->NeedProcessTouchROI()) continue;
        answer = p->ProcessTouchROI(width, height, &current, out);
        if (answer) current = *out;
    }
    return answer;
}
