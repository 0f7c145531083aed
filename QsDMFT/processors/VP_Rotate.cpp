#include "processors/VP_Rotate.h"

#include <ksmedia.h>
#include <mfapi.h>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/BaseProperty.h"

namespace {

constexpr UINT32 kDegreesPerStep = 90;

}  // namespace

RotationGeometry::RotationGeometry(UINT32 width, UINT32 height)
    : w(LONG(width)),
      h(LONG(height)),
      s(width ? float(height) / float(width) : 0.0f),
      pw(width ? LONG(double(height) / (double(width) / double(height))) : 0),
      off((LONG(width) - pw) / 2) {}

RECT RotationGeometry::HalfTurn(const RECT& in) const {
    return RECT{Sum(LONGLONG(w) - in.right), Sum(LONGLONG(h) - in.bottom), Sum(LONGLONG(w) - in.left),
                Sum(LONGLONG(h) - in.top)};
}

RECT RotationGeometry::Forward(INT32 r, const RECT& in) const {
    switch (r) {
    case 1:
        return RECT{Sum(LONGLONG(off) + pw - Times(in.bottom)), Times(in.left), Sum(LONGLONG(off) + pw - Times(in.top)),
                    Times(in.right)};
    case 2: return HalfTurn(in);
    case 3:
        return RECT{Sum(LONGLONG(off) + Times(in.top)), Sum(LONGLONG(h) - Times(in.right)),
                    Sum(LONGLONG(off) + Times(in.bottom)), Sum(LONGLONG(h) - Times(in.left))};
    default: return RECT{0, 0, 0, 0};
    }
}

RECT RotationGeometry::Inverse(INT32 r, const RECT& in) const {
    switch (r) {
    case 1:
        return RECT{Over(in.top), Over(LONGLONG(off) + pw - in.right), Over(in.bottom),
                    Over(LONGLONG(off) + pw - in.left)};
    case 2: return HalfTurn(in);
    case 3:
        return RECT{Over(LONGLONG(h) - in.bottom), Over(LONGLONG(in.left) - off), Over(LONGLONG(h) - in.top),
                    Over(LONGLONG(in.right) - off)};
    default: return RECT{0, 0, 0, 0};
    }
}

VP_Rotate::VP_Rotate(CQsDMFT* owner)
    : CBaseVideoProcessor(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ROLL),
      m_pDMFT(owner),
      m_ownerRef(owner) {
    m_priority = VP_STAGE_3;
    m_name = "VP_Rotate";
    DMFT_LOG_FUNC("VP_Rotate Constructor");
}

VP_Rotate::~VP_Rotate() { m_mftVideoProcess.MftShutdown(); }

INT32 VP_Rotate::RotateSteps() {
    CAutoLock lock(&m_lock);
    return RotationGeometry::Normalise(m_curValue + m_customRotateValue);
}

void VP_Rotate::UpdateEnable(INT32 r) {
    if (r > 0) m_PropertyEnable.store(1, std::memory_order_relaxed);
    SetEnableProcess(m_DisableByMJPEG.load(std::memory_order_relaxed) == 0 &&
                     m_PropertyEnable.load(std::memory_order_relaxed) != 0);
}

void VP_Rotate::OnPropertyChange(BaseProperty* property) {
    if (!property || property->GetPropertySet() != PROPSETID_VIDCAP_CAMERACONTROL ||
        property->GetPropertyId() != KSPROPERTY_CAMERACONTROL_ROLL)
        return;
    CAutoLock lock(&m_lock);
    m_curValue = INT32(property->GetCurrentValue());
    m_PropertyEnable.store(property->GetCurrentValue() != property->GetDefaultValue() ? 1 : 0,
                           std::memory_order_relaxed);
    UpdateEnable(RotationGeometry::Normalise(m_curValue + m_customRotateValue));
}

void VP_Rotate::SetCurValue(INT32 value) {
    CAutoLock lock(&m_lock);
    m_curValue = value;
}

void VP_Rotate::SetCustomRotateValue(INT32 value) {
    CAutoLock lock(&m_lock);
    m_customRotateValue = value;
}

HRESULT VP_Rotate::ChangeMediaType(IMFMediaType* type) {
    bool byMjpeg = false;
    m_dstFormat.store(GeometryOutputFormat(type, m_pDMFT, &byMjpeg), std::memory_order_relaxed);
    m_DisableByMJPEG.store(byMjpeg ? 1 : 0, std::memory_order_relaxed);
    {
        CAutoLock lock(&m_lock);
        UpdateEnable(RotationGeometry::Normalise(m_curValue + m_customRotateValue));
    }
    const int propertyEnable = int(m_PropertyEnable.load(std::memory_order_relaxed));
    if (m_bEnableProcess.load(std::memory_order_relaxed))
        DMFT_LOG_FUNC("Rotate enable, m_DisableByMJPEG = %d, m_PropertyEnable = %d\n", int(byMjpeg), propertyEnable);
    else
        DMFT_LOG_FUNC("Rotate disable, m_DisableByMJPEG = %d, m_PropertyEnable = %d\n", int(byMjpeg), propertyEnable);
    return S_OK;
}

BOOL VP_Rotate::GetEnableProcess() {
    if (CrashDisablesProcess()) return FALSE;
    if (m_bEnableProcess.load(std::memory_order_relaxed)) {
        DMFT_LOG_FUNC("Rotate Enable\n");
        return TRUE;
    }
    DMFT_LOG_FUNC("Rotate Disable\n");
    return FALSE;
}

HRESULT VP_Rotate::Process() {
    DMFT_LOG_FUNC("enter\n\n");
    return E_NOTIMPL;
}

HRESULT VP_Rotate::Process(CSampleManager* manager) { return ProcessBorrowedSample(manager); }

HRESULT VP_Rotate::Process(IMFSample** sample, IMFMediaType* type) {
    if (!sample || !*sample) return E_POINTER;
    INT32 cur, custom;
    {
        CAutoLock lock(&m_lock);
        cur = m_curValue, custom = m_customRotateValue;
    }
    DMFT_LOG_FUNC("curValue = %d, customRotateValue = %d\n\n", int(cur), int(custom));
    const INT32 r = RotationGeometry::Normalise(cur + custom);
    if (r == 0) {
        DMFT_LOG_FUNC("No need to rotate\n\n");
        return S_OK;
    }
    DMFT_LOG_FUNC("Video Processor MFT Rotate\n\n");
    GeometryFrame frame;
    HRESULT hr = ReadGeometryFrame(type, &frame);
    if (FAILED(hr)) return hr;
    DMFT_LOG_FUNC("enter, width %d, height %d\n\n", int(frame.width), int(frame.height));
    DMFT_LOG_FUNC("format = %x\n\n", unsigned(frame.format));
    if (PassesOnUnchanged(frame)) return S_OK;
    if (frame.height > frame.width) {
        // The fitting is defined for landscape frames only.
        DMFT_LOG_FUNC("Portrait frame passed on unturned\n");
        return S_OK;
    }

    // One frame at a time through the wrapper, from its set-up to the copy back.
    CAutoLock frameLock(m_mftVideoProcess.FrameLock());
    hr = m_mftVideoProcess.SetUpForFrame(frame);
    if (FAILED(hr)) return m_mftVideoProcess.ShutdownAfterFailure(hr);
    DMFT_LOG_FUNC("RotateValue = %d\n\n", int(r));
    hr = m_mftVideoProcess.SetVideoRotation(kDegreesPerStep * UINT32(r));
    if (FAILED(hr)) return m_mftVideoProcess.ShutdownAfterFailure(hr);
    hr = m_mftVideoProcess.ProcessSample(*sample);
    if (FAILED(hr)) return m_mftVideoProcess.ShutdownAfterFailure(hr);
    ProcessROI(RotationGeometry(frame.width, frame.height), r);
    DMFT_LOG_FUNC("VP_Rotate::Process ok\n");
    return S_OK;
}

void VP_Rotate::ProcessROI(const RotationGeometry& geometry, INT32 r) {
    FunctionTraceScope trace("VP_Rotate::ProcessROI");
    CAutoLock lock(&MetadataLock);
    m_processedROIs.clear();
    if (!m_pDMFT || m_pDMFT->m_privacyState.faceRoiFromMetadata.load(std::memory_order_relaxed) == 0 ||
        m_pDMFT->m_vFaceRoi.empty()) {
        m_bHasProcessedROI = 0;
        return;
    }
    m_bHasProcessedROI = 1;
    int i = 0;
    for (const RECT& face : m_pDMFT->m_vFaceRoi) {
        const RECT mapped = geometry.Forward(r, face);
        m_processedROIs.push_back(mapped);
        DMFT_LOG_FUNC("Process Face[%d] ROI : (%d, %d, %d, %d) \n\n", i++, int(mapped.top), int(mapped.left),
                      int(mapped.bottom), int(mapped.right));
    }
}

BOOL VP_Rotate::NeedProcessTouchROI() {
    return GetEnableProcess() && m_pDMFT && m_pDMFT->m_bTouchRoi.load(std::memory_order_relaxed) != 0;
}

BOOL VP_Rotate::ProcessTouchROI(UINT32 width, UINT32 height, const RECT* in, RECT* out) {
    if (!in || !out) return FALSE;
    const INT32 r = RotateSteps();
    // No turn, or a portrait frame that is passed on unturned: the region stays where it is.
    *out = (r == 0 || height > width) ? *in : RotationGeometry(width, height).Forward(r, *in);
    DMFT_LOG_FUNC("Process Touch ROI : (%d, %d, %d, %d) \n\n", int(out->top), int(out->left), int(out->bottom),
                  int(out->right));
    return TRUE;
}

BOOL VP_Rotate::ProcessROIControl(UINT32 width, UINT32 height, const RECT* in, RECT* out) {
    FunctionTraceScope trace("VP_Rotate::ProcessROIControl");
    if (!in || !out) return FALSE;
    const INT32 r = RotateSteps();
    if (r == 0 || height > width || width == 0 || height == 0) {
        DMFT_LOG_FUNC("No need to rotate\n\n");
        return FALSE;
    }
    *out = RotationGeometry(width, height).Inverse(r, *in);
    DMFT_LOG_FUNC("Process ROI : (%d, %d, %d, %d)\n\n", int(out->top), int(out->left), int(out->bottom),
                  int(out->right));
    return TRUE;
}
