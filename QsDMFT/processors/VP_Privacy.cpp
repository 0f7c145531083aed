#include "processors/VP_Privacy.h"

#include <ksmedia.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/BaseProperty.h"
#include "processors/PrivacyImagePrep.h"
#include "processors/PrivacyImages.h"
#include "processors/SampleManager.h"
#include "vendor/FeatureControls.h"

namespace {

// Which catalogue family each image set (the transform's m_dwPrivacyImage, 0..9) shows; family 0
// takes its variant from the shutter state. A set outside the table shows set 0's pictures. Set
// 8 shows family 0's shutter-off picture instead while the privacy hardware type is 4.
struct ImageSetRow {
    UINT32 family;
    bool variantFollowsShutter;
};
constexpr ImageSetRow kImageSets[] = {
    {0, true}, {1, false}, {0, true}, {3, false}, {4, false},
    {5, false}, {6, false}, {7, false}, {8, false}, {9, false},
};
constexpr UINT32 kImageSetWithTypeOverride = 8;
constexpr UINT32 kPrivacyTypeShowingFamily0 = 4;

// Adds a reference on the transform for the processor's life, through its primary face.
CQsDMFT* ReferenceOwner(CQsDMFT* owner) {
    if (owner != nullptr) static_cast<IMFDeviceTransform*>(owner)->AddRef();
    return owner;
}

}  // namespace

VP_Privacy::VP_Privacy(CQsDMFT* owner, PrivacyTransformState* state)
    : CBaseVideoProcessor(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY),
      m_pOwner(ReferenceOwner(owner)),
      m_pState(state != nullptr ? state : &m_ownState) {
    m_priority = VP_STAGE_0;
    m_name = "VP_Privacy";
}

VP_Privacy::~VP_Privacy() {
    DMFT_LOG_FUNC("~VP_Privacy");
    if (m_pOwner != nullptr) static_cast<IMFDeviceTransform*>(m_pOwner)->Release();
}

void VP_Privacy::OnPropertyChange(BaseProperty* property) {
    if (property == nullptr) return;
    CAutoLock lock(&m_lock);
    if (property->GetPropertySet() != PROPSETID_VIDCAP_CAMERACONTROL ||
        property->GetPropertyId() != KSPROPERTY_CAMERACONTROL_PRIVACY)
        return;
    if (property->GetCurrentValue() == property->GetDefaultValue()) {
        DMFT_LOG_FUNC("Privacy disable");
        m_bControlOn.store(0, std::memory_order_relaxed);
        if (m_EnableShutterOn.load(std::memory_order_relaxed) == 0) SetEnableProcess(FALSE);
    } else {
        DMFT_LOG_FUNC("Privacy enable");
        m_bControlOn.store(1, std::memory_order_relaxed);
        SetEnableProcess(TRUE);
    }
}

HRESULT VP_Privacy::ChangeMediaType(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    if (type != nullptr) type->GetGUID(MF_MT_SUBTYPE, &subtype);
    const UINT32 format = SubtypeToFormatCode(subtype);
    m_dstFormat.store(format, std::memory_order_relaxed);
    DMFT_LOG_FUNC("dstFormat %d", int(format));
    return S_OK;
}

HRESULT VP_Privacy::Process(CSampleManager* manager) {
    if (manager == nullptr) return S_FALSE;
    BYTE* frame = nullptr;
    UINT32 width = 0, height = 0, length = 0, capacity = 0;
    HRESULT hr = manager->ExportSampleBuffer(&frame, &width, &height, &length, &capacity);
    if (FAILED(hr)) return hr;
    if (frame == nullptr) return E_DROPFRAME;
    hr = ProcessFrame(frame, width, height, &length, capacity);
    if (FAILED(hr)) return hr;

    // The manager gives the buffer its old length back when it unlocks; the frame's length is the
    // replacement's.
    IMFSample* sample = nullptr;
    HRESULT hrExport = manager->ExportSample(&sample, nullptr);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(hrExport)) hrExport = sample->ConvertToContiguousBuffer(&buffer);
    if (SUCCEEDED(hrExport)) hrExport = buffer->SetCurrentLength(length);
    if (FAILED(hrExport)) {
        DMFT_LOG_FAILED(hrExport);
        return E_DROPFRAME;  // the frame's length would not describe the picture written
    }
    return hr;
}

HRESULT VP_Privacy::Process(IMFSample** sample, IMFMediaType* type) {
    DMFT_LOG_FUNC("VP_Privacy Sample Process");
    if (sample == nullptr || *sample == nullptr || type == nullptr) return E_INVALIDARG;
    UINT32 width = 0, height = 0;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = (*sample)->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr)) return hr;
    DWORD current = 0, maximum = 0;
    hr = buffer->GetCurrentLength(&current);
    if (SUCCEEDED(hr)) hr = buffer->GetMaxLength(&maximum);
    if (FAILED(hr)) return hr;
    if (current == 0) return S_FALSE;
    BYTE* frame = nullptr;
    hr = buffer->Lock(&frame, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (frame == nullptr) {
        buffer->Unlock();
        return S_FALSE;
    }
    UINT32 length = current;
    hr = ProcessFrame(frame, width, height, &length, maximum);
    buffer->Unlock();
    if (SUCCEEDED(hr)) buffer->SetCurrentLength(length);
    return hr;
}

HRESULT VP_Privacy::Process(BYTE* frame, UINT32 width, UINT32 height, UINT32* length) {
    return ProcessFrame(frame, width, height, length, length != nullptr ? *length : 0);
}

BOOL VP_Privacy::NeedRecreateSample() {
    if (m_pState->faceRoiFromMetadata.load(std::memory_order_relaxed) != 0) {
        m_bNeedRecreateSample.store(1, std::memory_order_relaxed);
        DMFT_LOG_FUNC("Need Recreate Sample");
    }
    return m_bNeedRecreateSample.load(std::memory_order_relaxed);
}

BOOL VP_Privacy::GetEnableProcess() {
    if (CrashDisablesProcess()) return FALSE;
    const BOOL enabled = m_bEnableProcess.load(std::memory_order_relaxed) != 0;
    DMFT_LOG_FUNC("%s", enabled ? "Privacy Enable" : "Privacy Disable");
    return enabled;
}

BOOL VP_Privacy::IsPrivacyWanted() const {
    return m_bControlOn.load(std::memory_order_relaxed) != 0 || m_EnableShutterOn.load(std::memory_order_relaxed) != 0 ||
           m_bEnableProcess.load(std::memory_order_relaxed) != 0;
}

BOOL VP_Privacy::CheckJpegRestartMarker(const BYTE* data, int length, UINT32* interval) {
    FunctionTraceScope trace("VP_Privacy::CheckJpegRestartMarker");
    if (data == nullptr || length < 6) return FALSE;
    for (int i = 0; i <= length - 6; ++i) {
        if (data[i] != 0xFF) continue;
        if (data[i + 1] == 0xDD) {
            const UINT32 found = UINT32(data[i + 4]) << 8 | data[i + 5];
            LogInfo("JPEG restart marker interval is %d.", int(found));
            if (interval != nullptr) *interval = found;
            return TRUE;
        }
        if (data[i + 1] == 0xDA) return FALSE;
    }
    return FALSE;
}

BOOL VP_Privacy::SelectPicture(UINT32 width, UINT32 height, const BYTE** jpeg, UINT32* jpegSize, UINT32* jpegWidth,
                               UINT32* jpegHeight) {
    const UINT32 set = m_privacyImage < std::size(kImageSets) ? m_privacyImage : 0;
    UINT32 family = kImageSets[set].family;
    UINT32 variant = kImageSets[set].variantFollowsShutter ? (m_EnableShutterOn.load(std::memory_order_relaxed) != 0)
                                                            : 0;
    if (set == 2)
        DMFT_LOG_FUNC("m_EnableShutterOn:%d, width:%d, height:%d", int(m_EnableShutterOn.load()), int(width),
                      int(height));
    if (set == kImageSetWithTypeOverride &&
        m_pState->privacyType.load(std::memory_order_relaxed) == kPrivacyTypeShowingFamily0) {
        family = 0;
        variant = 0;
    }
    if (SelectPrivacyJpeg(family, variant, width, height, jpeg, jpegSize)) {
        *jpegWidth = width;
        *jpegHeight = height;
        return TRUE;
    }
    UINT32 fallbackWidth = 0, fallbackHeight = 0;
    if (!GetPrivacyFallbackSize(family, &fallbackWidth, &fallbackHeight) ||
        !SelectPrivacyJpeg(family, variant, fallbackWidth, fallbackHeight, jpeg, jpegSize))
        return FALSE;
    *jpegWidth = fallbackWidth;
    *jpegHeight = fallbackHeight;
    return TRUE;
}

BOOL VP_Privacy::ServePrepared(const PreparedKey& key, BYTE* frame, UINT32 capacity, UINT32* length) const {
    if (m_preparedFrame.empty() || !(m_preparedKey == key) || m_preparedFrame.size() > capacity) return FALSE;
    std::memcpy(frame, m_preparedFrame.data(), m_preparedFrame.size());
    *length = UINT32(m_preparedFrame.size());
    return TRUE;
}

void VP_Privacy::KeepPrepared(const PreparedKey& key, const BYTE* frame, UINT32 length) {
    try {
        m_preparedFrame.assign(frame, frame + length);
        m_preparedKey = key;
    } catch (const std::bad_alloc&) {
        m_preparedFrame.clear();
        m_preparedFrame.shrink_to_fit();
    }
}

HRESULT VP_Privacy::ProcessFrame(BYTE* frame, UINT32 width, UINT32 height, UINT32* length, UINT32 capacity) {
    CAutoLock lock(&m_lock);
    FunctionTraceScope trace("VP_Privacy::Process");
    const UINT32 dstFormat = m_dstFormat.load(std::memory_order_relaxed);
    DMFT_LOG_FUNC("m_dstFormat: %#x", unsigned(dstFormat));
    if (frame == nullptr || width == 0 || height == 0 || length == nullptr || *length == 0 || capacity == 0) {
        DMFT_LOG_FUNC_ERROR("input parameter invalid");
        return E_INVALIDARG;
    }
    // The bytes of the incoming frame that are really there.
    const UINT32 frameBytes = std::min(*length, capacity);
    const UINT32 orientation = GetDisplayOrientation();

    // The camera's own restart interval, determined again on the first MJPG frame after each
    // stream start.
    PrivacyTransformState& state = *m_pState;
    if (state.jpegMarkerRecheck.exchange(0, std::memory_order_relaxed) != 0)
        state.jpegMarkerFlag.store(0, std::memory_order_relaxed);
    if (state.jpegMarkerFlag.load(std::memory_order_relaxed) == 0 && dstFormat == FORMAT_CODE_MJPG) {
        UINT32 interval = 0;
        const BOOL found = CheckJpegRestartMarker(frame, int(std::min<UINT32>(frameBytes, INT32_MAX)), &interval);
        state.jpegMarkerInterval.store(found ? interval : 0, std::memory_order_relaxed);
        state.jpegMarkerFlag.store(found ? 2 : 1, std::memory_order_relaxed);
        m_privacyRestartInterval = found ? interval : 0;
    }
    const UINT32 deviceInterval = UINT32(state.jpegMarkerInterval.load(std::memory_order_relaxed));
    DMFT_LOG_FUNC("Jpeg marker: Flag %d, interval %d of device", int(state.jpegMarkerFlag.load()), int(deviceInterval));
    DMFT_LOG_FUNC("m_privacyImage = %d", int(m_privacyImage));

    const BYTE* jpeg = nullptr;
    UINT32 jpegSize = 0, jpegWidth = 0, jpegHeight = 0;
    if (!SelectPicture(width, height, &jpeg, &jpegSize, &jpegWidth, &jpegHeight)) {
        DMFT_LOG_FUNC_ERROR("no privacy picture for image set %d", int(m_privacyImage));
        return E_DROPFRAME;
    }
    DMFT_LOG_FUNC("JpegImageWidth %d, device width %d, JpegImageHeight %d, device height %d", int(jpegWidth),
                  int(width), int(jpegHeight), int(height));

    // On the hardware-decoder road the frame is in the work format whatever the type says, so it
    // gets raw pixels: NV12 for an NV12 type, else YUY2. This road is served first.
    const bool blurRoad = m_bAddSampleInternal_Blur.load(std::memory_order_relaxed) != 0;
    if (dstFormat == FORMAT_CODE_MJPG && !blurRoad) {
        // A compressed frame gets a JPEG: the picture itself when it has the frame's size and the
        // camera's restart interval and fits, else the picture fitted and encoded with the
        // camera's interval.
        UINT32 pictureInterval = 0;
        const BOOL hasMarker = CheckJpegRestartMarker(jpeg, int(jpegSize), &pictureInterval);
        m_privacyRestartFlag = hasMarker ? 2 : 1;
        m_privacyRestartInterval = hasMarker ? pictureInterval : 0;
        DMFT_LOG_FUNC("Privacy Jpeg interval %d, origin jpeg image interval %d, Privacy Flag %d, ResizeContext %d",
                      int(m_privacyRestartInterval), int(deviceInterval), int(m_privacyRestartFlag),
                      int(m_bAddSampleInternal_Blur.load()));
        if (jpegWidth == width && jpegHeight == height && UINT32(m_privacyRestartInterval) == deviceInterval &&
            jpegSize <= capacity) {
            std::memcpy(frame, jpeg, jpegSize);
            *length = jpegSize;
            return S_OK;
        }
        if (UINT32(m_privacyRestartInterval) != deviceInterval)
            DMFT_LOG_FUNC("The interval of privacy image is not same with origin jpeg image of device.");
        const PreparedKey key{jpeg, width, height, FORMAT_CODE_MJPG, deviceInterval};
        if (ServePrepared(key, frame, capacity, length)) return S_OK;
        UINT32 produced = 0;
        if (!ResizePrivacyImageToJpeg(jpeg, jpegSize, jpegWidth, jpegHeight, frame, width, height, deviceInterval,
                                      capacity, &produced)) {
            DMFT_LOG_FUNC_ERROR("Resize image in change privacy interval fail");
            return E_DROPFRAME;
        }
        KeepPrepared(key, frame, produced);
        *length = produced;
        return S_OK;
    }

    // A raw frame: YUY2, or NV12; the preparation refuses every other layout, and the frame is
    // then dropped.
    const UINT32 rawFormat =
        blurRoad ? (dstFormat == FORMAT_CODE_NV12 ? UINT32(FORMAT_CODE_NV12) : UINT32(FORMAT_CODE_YUY2)) : dstFormat;
    const PreparedKey key{jpeg, width, height, rawFormat, 0};
    if (ServePrepared(key, frame, capacity, length)) {
        DMFT_LOG_FUNC("Resize image ok, dataBufLen %d", int(*length));
        return S_OK;
    }
    UINT32 produced = jpegSize;
    if (!ResizePrivacyImage(jpeg, jpegWidth, jpegHeight, FORMAT_CODE_MJPG, frame, width, height, rawFormat, capacity,
                            &produced, orientation)) {
        DMFT_LOG_FUNC_ERROR("Resize image fail");
        return E_FAIL;
    }
    KeepPrepared(key, frame, produced);
    *length = produced;
    DMFT_LOG_FUNC("Resize image ok, dataBufLen %d", int(produced));
    return S_OK;
}
