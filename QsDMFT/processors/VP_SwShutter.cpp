#include "processors/VP_SwShutter.h"

#include <ksmedia.h>
#include <mfapi.h>
#include <wrl/client.h>

#include "QsDMFT.h"
#include "common/ModuleList.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "outpin/OutPin.h"
#include "processors/SampleManager.h"
#include "processors/VP_Privacy.h"

namespace {

// Camera modules of the detector (this system's own ids). The exempt modules get no detector;
// the threshold lists give the black threshold of theirs, walked in table order so that a later
// list wins over an earlier one; every other module has the default.
constexpr UsbModuleId kShutterExemptModules[] = {
    {0x3E5A, 0x5101}, {0x3E5A, 0x5102}, {0x3E5A, 0x5103}, {0x3E5A, 0x5104}, {0x3E5A, 0x5105}, {0x3E5A, 0x5106},
};
constexpr UsbModuleId kThreshold35Modules[] = {{0x3E5A, 0x5135}, {0x3E5A, 0x5136}};
constexpr UsbModuleId kThreshold25Modules[] = {{0x3E5A, 0x5125}};
constexpr UsbModuleId kThreshold20Modules[] = {{0x3E5A, 0x5120}};
constexpr UsbModuleId kThreshold13Modules[] = {
    {0x3E5A, 0x5301}, {0x3E5A, 0x5302}, {0x3E5A, 0x5303}, {0x3E5A, 0x5304}, {0x3E5A, 0x5305}, {0x3E5A, 0x5306},
    {0x3E5A, 0x5307}, {0x3E5A, 0x5308}, {0x3E5A, 0x5309}, {0x3E5A, 0x530A}, {0x3E5A, 0x530B}, {0x3E5A, 0x530C},
    {0x3E5A, 0x530D}, {0x3E5A, 0x530E}, {0x3E5A, 0x530F}, {0x3E5A, 0x5310}, {0x3E5A, 0x5311}, {0x3E5A, 0x5312},
};
constexpr UsbModuleId kThreshold8Modules[] = {
    {0x3E5A, 0x5401}, {0x3E5A, 0x5402}, {0x3E5A, 0x5403}, {0x3E5A, 0x5404}, {0x3E5A, 0x5405}, {0x3E5A, 0x5406},
};
constexpr ShutterThresholdList kThresholdLists[] = {
    {35, kThreshold35Modules}, {25, kThreshold25Modules}, {20, kThreshold20Modules},
    {13, kThreshold13Modules}, {8, kThreshold8Modules},
};
// "EXT_FACEAUTHMODE" of the face-authentication control: 2 switches the detector off.
constexpr ULONGLONG kFaceAuthModeOff = 2;

}  // namespace

UINT32 VP_SwShutter::BlackThresholdIn(std::span<const ShutterThresholdList> lists, USHORT vid, USHORT pid) {
    UINT32 threshold = kDefaultBlackThreshold;
    for (const ShutterThresholdList& list : lists)
        if (IsModuleInList(list.modules, vid, pid)) threshold = list.threshold;
    return threshold;
}

UINT32 VP_SwShutter::BlackThresholdFor(USHORT vid, USHORT pid) { return BlackThresholdIn(kThresholdLists, vid, pid); }

bool VP_SwShutter::IsShutterExempt(USHORT vid, USHORT pid) { return IsModuleInList(kShutterExemptModules, vid, pid); }

VP_SwShutter::VP_SwShutter(CQsDMFT* owner)
    : CBaseVideoProcessor(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY),
      m_pDMFT(owner),
      m_ownerRef(owner) {
    m_priority = VP_STAGE_0;
    m_name = kSwShutterProcessorName;
    SetEnableProcess(TRUE);
}

void VP_SwShutter::OnPropertyChange(BaseProperty*) { DMFT_LOG_FUNC("enter\n"); }

HRESULT VP_SwShutter::ChangeMediaType(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    if (type) (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
    const UINT32 format = SubtypeToFormatCode(subtype);
    m_dstFormat.store(format, std::memory_order_relaxed);
    DMFT_LOG_FUNC("dstFormat %d\n", int(format));
    return S_OK;
}

BOOL VP_SwShutter::GetEnableProcess() {
    if (CrashDisablesProcess()) return FALSE;
    if (m_bEnableProcess.load(std::memory_order_relaxed)) {
        DMFT_LOG_FUNC("SwShutter Enable\n");
        return TRUE;
    }
    DMFT_LOG_FUNC("SwShutter Disable\n");
    return FALSE;
}

void VP_SwShutter::Rearm() {
    m_nSampleNum.store(0, std::memory_order_relaxed);
    SetEnableProcess(TRUE);
}

HRESULT VP_SwShutter::Process(CSampleManager* manager) {
    if (!manager) return S_FALSE;
    BYTE* data = nullptr;
    UINT32 width = 0, height = 0, length = 0;
    const HRESULT hr = manager->ExportSampleBuffer(&data, &width, &height, &length);
    if (FAILED(hr)) return hr;
    if (!data) return E_DROPFRAME;
    return Process(data, width, height, &length);
}

HRESULT VP_SwShutter::Process(IMFSample** sample, IMFMediaType* type) {
    DMFT_LOG_FUNC("enter\n");
    if (!sample || !*sample || !type) return E_INVALIDARG;
    Microsoft::WRL::ComPtr<IMFSample> held(*sample);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = held->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr) || !buffer) {
        DMFT_LOG_FUNC("ConvertToContiguousBuffer failure, hRet %#x, pInMediaBuffer %p\n\n", unsigned(hr),
                      static_cast<void*>(buffer.Get()));
        return FAILED(hr) ? hr : E_FAIL;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    DMFT_LOG_FUNC("dwInBufLength = %d\n\n", int(length));
    if (FAILED(hr) || length == 0) {
        DMFT_LOG_FUNC("GetCurrentLength failure, hRet %#x, dwInBufLength %d\n\n", unsigned(hr), int(length));
        return S_FALSE;
    }
    BYTE* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr) || !data) {
        DMFT_LOG_FUNC("Lock buffer failure, hRet %#x, pInBuffer %p\n\n", unsigned(hr), static_cast<void*>(data));
        if (SUCCEEDED(hr)) buffer->Unlock();
        return S_FALSE;
    }
    UINT32 width = 0, height = 0;
    (void)MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    DMFT_LOG_FUNC("VP_SwShutter Sample Process\n\n");
    UINT32 frameLength = length;
    hr = Process(data, width, height, &frameLength);
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    return hr;
}

bool VP_SwShutter::HasLumaLayout(UINT32 width, UINT32 height, UINT32 length) const {
    const UINT32 format = m_dstFormat.load(std::memory_order_relaxed);
    const ULONGLONG pixels = ULONGLONG(width) * height;
    ULONGLONG needed = 0;
    switch (format) {
    case FORMAT_CODE_MJPG:
    case FORMAT_CODE_H264:
    case FORMAT_CODE_AVC1:
    case FORMAT_CODE_RGB24:
        DMFT_LOG_FUNC("format %#x carries no luma plane, frame skipped\n", unsigned(format));
        return false;
    case FORMAT_CODE_NV12: needed = pixels + 2 * ((ULONGLONG(width) + 1) / 2) * ((ULONGLONG(height) + 1) / 2); break;
    default: needed = pixels * 2; break;  // read as packed 4:2:2
    }
    // The sum is exact up to 16,843,009 samples of 255.
    if (length < needed || pixels > 16843009ULL) {
        DMFT_LOG_FUNC("frame of %u bytes shorter than its %llu, skipped\n", unsigned(length),
                      static_cast<unsigned long long>(needed));
        return false;
    }
    return true;
}

UINT32 VP_SwShutter::CalYMeanFromYUY2(const BYTE* data, UINT32 width, UINT32 height) {
    FunctionTraceScope trace("VP_SwShutter::CalYMeanFromYUY2");
    if (!data) {
        DMFT_LOG_FUNC("dataBuf is NULL\n");
        return 0xFFFFFFFF;
    }
    const size_t pixels = size_t(width) * height;
    if (pixels == 0) return 0;
    UINT32 sum = 0;
    for (size_t i = 0; i < pixels; ++i) sum += data[2 * i];
    return sum / UINT32(pixels);
}

UINT32 VP_SwShutter::CalYMeanFromNV12(const BYTE* data, UINT32 width, UINT32 height) {
    FunctionTraceScope trace("VP_SwShutter::CalYMeanFromNV12");
    if (!data) {
        DMFT_LOG_FUNC("dataBuf is NULL\n");
        return 0xFFFFFFFF;
    }
    const size_t pixels = size_t(width) * height;
    if (pixels == 0) return 0;
    UINT32 sum = 0;
    for (size_t i = 0; i < pixels; ++i) sum += data[i];
    return sum / UINT32(pixels);
}

HRESULT VP_SwShutter::Process(BYTE* buffer, UINT32 width, UINT32 height, UINT32* length) {
    DMFT_LOG_FUNC("enter\n");
    if (!buffer || width == 0 || height == 0 || !length || *length == 0) {
        DMFT_LOG_FUNC("input parameter invalid\n");
        return E_INVALIDARG;
    }
    if (m_pDMFT && m_pDMFT->m_hPropertyKey) {
        ULONGLONG faceAuthMode = 1;
        if (!ReadRegistryQWord(m_pDMFT->m_hPropertyKey, L"EXT_FACEAUTHMODE", &faceAuthMode)) faceAuthMode = 1;
        if (faceAuthMode == kFaceAuthModeOff) {
            SetEnableProcess(FALSE);
            m_nSampleNum.store(0, std::memory_order_relaxed);
            return S_OK;
        }
    }
    if (!HasLumaLayout(width, height, *length)) return S_OK;
    // One count per evaluated frame, also for frames evaluated at once on several threads.
    const UINT32 count = m_nSampleNum.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count > kEvaluatedFrames) {
        SetEnableProcess(FALSE);
        m_bShutterOn.store(0, std::memory_order_relaxed);
        m_nSampleNum.store(0, std::memory_order_relaxed);
        return S_OK;
    }
    const UINT32 mean = m_dstFormat.load(std::memory_order_relaxed) == FORMAT_CODE_NV12
                            ? CalYMeanFromNV12(buffer, width, height)
                            : CalYMeanFromYUY2(buffer, width, height);
    ApplyResult(count, mean);
    return S_OK;
}

void VP_SwShutter::ApplyResult(UINT32 count, UINT32 mean) {
    COutPin* pin = GetOwnerPin();
    VP_Privacy* privacy = pin ? dynamic_cast<VP_Privacy*>(pin->GetVideoProcessor(kPrivacyProcessorName)) : nullptr;
    const auto setPrivacy = [privacy](UINT32 shutterOn, bool enable) {
        if (!privacy) return;
        privacy->m_EnableShutterOn.store(shutterOn, std::memory_order_relaxed);
        privacy->SetEnableProcess(enable);
    };
    if (m_pDMFT && m_pDMFT->m_bEPrivacyOn.load(std::memory_order_relaxed)) {
        m_bShutterOn.store(0, std::memory_order_relaxed);
        m_pDMFT->m_dwLastShutterOnMode.store(0, std::memory_order_relaxed);
        setPrivacy(0, true);
        return;
    }
    const UINT32 threshold = m_iBlackThreshold.load(std::memory_order_relaxed);
    const bool autoExposure = m_pDMFT && m_pDMFT->m_bAutoAE.load(std::memory_order_relaxed) &&
                              m_pDMFT->m_bAutoShutterSpeed.load(std::memory_order_relaxed);
    if (mean < threshold && autoExposure) {
        LogInfo("<GLU> Sample Num: %d, Current nYMeans is %d, and is small than m_iBlackThreshold(%d).\n", int(count),
                int(mean), int(threshold));
        m_bShutterOn.store(1, std::memory_order_relaxed);
        if (m_pDMFT) m_pDMFT->m_dwLastShutterOnMode.store(1, std::memory_order_relaxed);
        setPrivacy(1, true);
        return;
    }
    LogInfo("<GLU> Sample Num: %d, Current nYMeans is %d, and is big than m_iBlackThreshold(%d).\n", int(count),
            int(mean), int(threshold));
    m_bShutterOn.store(0, std::memory_order_relaxed);
    if (m_pDMFT) m_pDMFT->m_dwLastShutterOnMode.store(0, std::memory_order_relaxed);
    if (!privacy) return;
    privacy->m_EnableShutterOn.store(0, std::memory_order_relaxed);
    if (!(m_pDMFT && m_pDMFT->m_bCameraPrivacyOn)) privacy->SetEnableProcess(FALSE);
}
