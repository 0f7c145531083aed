#include "processors/VP_PTZ.h"

#include <ksmedia.h>
#include <mfapi.h>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/BaseProperty.h"

namespace {

constexpr INT32 kUnzoomed = 100;  // zoom percent of the whole frame

// Full-frame coordinate of a zoomed-frame coordinate v along an axis of `frame` pixels whose crop
// starts at `start` and spans `crop` pixels (truncated toward zero).
LONG ToFullFrame(LONG v, LONG start, LONG crop, LONG frame) {
    return SaturateToLong(start + LONGLONG(v) * crop / frame);
}
// Zoomed-frame coordinate of a full-frame coordinate v (not clipped to the frame).
LONG ToZoomed(LONG v, LONG start, LONG crop, LONG frame) {
    return SaturateToLong((LONGLONG(v) - start) * frame / crop);
}

}  // namespace

VP_PTZ::VP_PTZ(const GUID& propertySet, ULONG propertyId, CQsDMFT* owner)
    : CBaseVideoProcessor(propertySet, propertyId), m_pDMFT(owner), m_ownerRef(owner) {
    m_priority = VP_STAGE_3;
    m_name = "VP_PTZ";
}

VP_PTZ::~VP_PTZ() { m_mftVideoProcess.MftShutdown(); }

void VP_PTZ::OnPropertyChange(BaseProperty* property) {
    if (!property || property->GetPropertySet() != PROPSETID_VIDCAP_CAMERACONTROL) return;
    CAutoLock lock(&m_lock);
    const LONGLONG value = property->GetCurrentValue();
    switch (property->GetPropertyId()) {
    case KSPROPERTY_CAMERACONTROL_ZOOM: {
        m_zoom = INT32(value);
        DMFT_LOG_FUNC("m_zoom:%d\n\n", int(m_zoom));
        const bool changed = property->GetDefaultValue() != value;
        m_bZoomChanged.store(changed ? 1 : 0, std::memory_order_relaxed);
        SetEnableProcess(m_bMjpegBypass.load(std::memory_order_relaxed) == 0 && changed);
        break;
    }
    case KSPROPERTY_CAMERACONTROL_PAN:
        m_pan = INT32(value);
        m_panMax = INT32(property->GetMaxValue() - property->GetMinValue());
        DMFT_LOG_FUNC("m_pan:%d, m_panMax:%d\n\n", int(m_pan), int(m_panMax));
        break;
    case KSPROPERTY_CAMERACONTROL_TILT:
        m_tilt = INT32(value);
        m_tiltMax = INT32(property->GetMaxValue() - property->GetMinValue());
        DMFT_LOG_FUNC("m_tilt:%d, m_tiltMax:%d\n\n", int(m_tilt), int(m_tiltMax));
        break;
    default: break;
    }
}

void VP_PTZ::SetExtendedZoom(INT32 zoom) {
    CAutoLock lock(&m_lock);
    m_zoom = zoom;
    m_bZoomChanged.store(zoom > 100 ? 1 : 0, std::memory_order_relaxed);
    SetEnableProcess(zoom > 100);
}

HRESULT VP_PTZ::ChangeMediaType(IMFMediaType* type) {
    DMFT_LOG_FUNC("enter\n");
    bool bypass = false;
    m_dstFormat.store(GeometryOutputFormat(type, m_pDMFT, &bypass), std::memory_order_relaxed);
    m_bMjpegBypass.store(bypass ? 1 : 0, std::memory_order_relaxed);
    SetEnableProcess(!bypass && m_bZoomChanged.load(std::memory_order_relaxed) != 0);
    return S_OK;
}

BOOL VP_PTZ::GetEnableProcess() {
    if (CrashDisablesProcess()) return FALSE;
    if (m_bEnableProcess.load(std::memory_order_relaxed)) {
        DMFT_LOG_FUNC("PTZ Enable\n");
        return TRUE;
    }
    DMFT_LOG_FUNC("PTZ Disable\n");
    return FALSE;
}

HRESULT VP_PTZ::Process(CSampleManager* manager) { return ProcessBorrowedSample(manager); }

HRESULT VP_PTZ::Process(IMFSample** sample, IMFMediaType* type) {
    FunctionTraceScope trace("VP_PTZ::Process");
    if (!sample || !*sample) return E_POINTER;
    DMFT_LOG_FUNC("Video Processor MFT PTZ\n\n");
    INT32 zoom, pan, tilt, panMax, tiltMax;
    {
        CAutoLock lock(&m_lock);
        zoom = m_zoom, pan = m_pan, tilt = m_tilt, panMax = m_panMax, tiltMax = m_tiltMax;
    }
    if (zoom <= kUnzoomed || panMax == 0 || tiltMax == 0) return S_OK;

    GeometryFrame frame;
    HRESULT hr = ReadGeometryFrame(type, &frame);
    if (FAILED(hr)) return hr;
    DMFT_LOG_FUNC("enter, width %d, height %d\n\n", int(frame.width), int(frame.height));
    DMFT_LOG_FUNC("format = %x\n\n", unsigned(frame.format));
    if (PassesOnUnchanged(frame)) return S_OK;

    // One frame at a time through the wrapper, from its set-up to the copy back.
    CAutoLock frameLock(m_mftVideoProcess.FrameLock());
    hr = m_mftVideoProcess.SetUpForFrame(frame);
    if (FAILED(hr)) return m_mftVideoProcess.ShutdownAfterFailure(hr);

    const float multiple = float(zoom) / 100.0f;
    POINT origin;
    SIZE crop;
    {
        CAutoLock lock(&m_lock);
        origin = m_point;
        crop = m_cropSize;
    }
    hr = m_mftVideoProcess.SetZoom(pan, tilt, panMax, tiltMax, &origin, multiple, &crop);
    {
        CAutoLock lock(&m_lock);
        m_point = origin;
        m_cropSize = crop;
    }
    DMFT_LOG_FUNC("point.x=%d, point.y=%d, factor=%f\n", int(origin.x), int(origin.y), double(multiple));
    if (FAILED(hr)) return m_mftVideoProcess.ShutdownAfterFailure(hr);

    ProcessROI(origin, crop, frame.width, frame.height);

    hr = m_mftVideoProcess.ProcessSample(*sample);
    if (FAILED(hr)) return m_mftVideoProcess.ShutdownAfterFailure(hr);
    DMFT_LOG_FUNC("VP_PTZ::Process ok\n");
    return S_OK;
}

void VP_PTZ::ProcessROI(POINT origin, SIZE crop, UINT32 width, UINT32 height) {
    FunctionTraceScope trace("VP_PTZ::ProcessROI");
    CAutoLock lock(&MetadataLock);
    m_processedROIs.clear();
    const bool faces = m_pDMFT && m_pDMFT->m_privacyState.faceRoiFromMetadata.load(std::memory_order_relaxed) != 0 &&
                       !m_pDMFT->m_vFaceRoi.empty();
    if (!faces || crop.cx <= 0 || crop.cy <= 0) {
        m_bHasProcessedROI = 0;
        return;
    }
    m_bHasProcessedROI = 1;
    const LONG W = LONG(width), H = LONG(height);
    int i = 0;
    for (const RECT& face : m_pDMFT->m_vFaceRoi) {
        const RECT mapped{ToZoomed(face.left, origin.x, crop.cx, W), ToZoomed(face.top, origin.y, crop.cy, H),
                          ToZoomed(face.right, origin.x, crop.cx, W), ToZoomed(face.bottom, origin.y, crop.cy, H)};
        m_processedROIs.push_back(mapped);
        DMFT_LOG_FUNC("Process Face[%d] ROI : (%d, %d, %d, %d) \n\n", i++, int(mapped.top), int(mapped.left),
                      int(mapped.bottom), int(mapped.right));
    }
}

BOOL VP_PTZ::ProcessROIControl(UINT32 width, UINT32 height, const RECT* in, RECT* out) {
    FunctionTraceScope trace("VP_PTZ::ProcessROIControl");
    if (!in || !out || width == 0 || height == 0) return FALSE;
    POINT origin;
    SIZE crop;
    {
        CAutoLock lock(&m_lock);
        if (m_zoom <= kUnzoomed) return FALSE;
        origin = m_point;
        crop = m_cropSize;
    }
    if (crop.cx <= 0 || crop.cy <= 0) return FALSE;  // no frame was zoomed yet
    const LONG W = LONG(width), H = LONG(height);
    if (in->left == 0 && in->top == 0 && in->right == W - 1 && in->bottom == H - 1) {
        DMFT_LOG_FUNC("Process Full ROI\n\n");
        *out = RECT{origin.x, origin.y, origin.x + crop.cx, origin.y + crop.cy};
    } else {
        *out = RECT{ToFullFrame(in->left, origin.x, crop.cx, W), ToFullFrame(in->top, origin.y, crop.cy, H),
                    ToFullFrame(in->right, origin.x, crop.cx, W), ToFullFrame(in->bottom, origin.y, crop.cy, H)};
    }
    DMFT_LOG_FUNC("Process ROI : (%d, %d, %d, %d) \n\n", int(out->top), int(out->left), int(out->bottom),
                  int(out->right));
    return TRUE;
}

void VP_PTZ::GetCrop(POINT* origin, SIZE* size) {
    CAutoLock lock(&m_lock);
    if (origin) *origin = m_point;
    if (size) *size = m_cropSize;
}
