#include "processors/VP_FaceROI.h"

#include <mfapi.h>
#include <wrl/client.h>

#include <vector>

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/ControlSets.h"
#include "processors/SampleManager.h"

namespace {

constexpr ULONG kFaceRoiPropertyId = 22;  // QUORVEX_CUSTOM_PROP id watched by the processor

// The chroma byte of column x in an interleaved U/V (or Y/U, Y/V) row: U at even x, V at odd x.
BYTE BoxChroma(LONG x) { return (x & 1) ? VP_FaceROI::kBoxV : VP_FaceROI::kBoxU; }

}  // namespace

VP_FaceROI::VP_FaceROI(CQsDMFT* owner)
    : CBaseVideoProcessor(QUORVEX_CUSTOM_PROP, kFaceRoiPropertyId), m_pDMFT(owner), m_ownerRef(owner) {
    DMFT_LOG_FUNC("enter\n");
    m_priority = VP_STAGE_2;
    m_name = kFaceRoiProcessorName;
}

void VP_FaceROI::OnPropertyChange(BaseProperty*) { DMFT_LOG_FUNC("enter\n"); }

HRESULT VP_FaceROI::ChangeMediaType(IMFMediaType* type) {
    DMFT_LOG_FUNC("enter\n");
    UINT32 width = 0, height = 0;
    GUID subtype = GUID_NULL;
    if (type) {
        if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) width = height = 0;
        (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
    }
    const UINT32 format = SubtypeToFormatCode(subtype);
    m_dstFormat.store(format, std::memory_order_relaxed);
    DMFT_LOG_FUNC("dstFormat %d\n", int(format));
    m_width.store(width, std::memory_order_relaxed);
    m_height.store(height, std::memory_order_relaxed);
    return S_OK;
}

BOOL VP_FaceROI::GetEnableProcess() {
    if (CrashDisablesProcess()) return FALSE;
    DWORD show = 0;
    if (m_pDMFT && m_pDMFT->m_hPropertyKey && ReadRegistryWord(m_pDMFT->m_hPropertyKey, L"ShowFaceROI", &show))
        DMFT_LOG_FUNC("Enable ShowFaceROI\n");
    const bool enable = show != 0 && !(m_pDMFT && m_pDMFT->m_bIsIRCamera);
    SetEnableProcess(enable);
    DMFT_LOG_FUNC("m_bEnableProcess %d\n", int(enable));
    return enable;
}

BOOL VP_FaceROI::UpdateROICoordinate(const UINT32* coordinate) {
    DMFT_LOG_FUNC("enter\n");
    if (!coordinate) {
        DMFT_LOG_FUNC("ROICoordinate is NULL\n");
        return FALSE;
    }
    for (int i = 0; i < 4; ++i) m_ROICoordinate[i].store(coordinate[i], std::memory_order_relaxed);
    DMFT_LOG_FUNC("ROI (%d, %d), (%d, %d)\n", int(coordinate[1]), int(coordinate[3]), int(coordinate[0]),
                  int(coordinate[2]));
    return TRUE;
}

void VP_FaceROI::GetROICoordinate(UINT32 coordinate[4]) const {
    for (int i = 0; i < 4; ++i) coordinate[i] = m_ROICoordinate[i].load(std::memory_order_relaxed);
}

HRESULT VP_FaceROI::Process() {
    DMFT_LOG_FUNC("enter\n");
    return E_NOTIMPL;
}

HRESULT VP_FaceROI::Process(CSampleManager* manager) {
    if (!manager) return S_FALSE;
    BYTE* data = nullptr;
    UINT32 width = 0, height = 0, length = 0;
    const HRESULT hr = manager->ExportSampleBuffer(&data, &width, &height, &length);
    if (FAILED(hr)) return hr;
    return Process(data, width, height, &length);
}

HRESULT VP_FaceROI::Process(IMFSample** sample, IMFMediaType* type) {
    if (!sample || !*sample || !type) return E_INVALIDARG;
    Microsoft::WRL::ComPtr<IMFSample> held(*sample);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = held->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr)) return hr;
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    UINT32 width = 0, height = 0;
    (void)MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    DMFT_LOG_FUNC("VP_FaceROI Sample Process\n\n");
    UINT32 frameLength = length;
    hr = Process(data, width, height, &frameLength);
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    return hr;
}

bool VP_FaceROI::BoxFits(const RECT& box, UINT32 width, UINT32 height) {
    return box.left >= 0 && box.top >= 0 && LONGLONG(box.left) + 2 <= box.right && box.right <= LONGLONG(width) &&
           LONGLONG(box.top) + 2 <= box.bottom && box.bottom <= LONGLONG(height);
}

HRESULT VP_FaceROI::Process(BYTE* buffer, UINT32 width, UINT32 height, UINT32* length) {
    DMFT_LOG_FUNC("enter\n");
    std::vector<RECT> faces;
    if (m_pDMFT) {
        CAutoLock lock(&MetadataLock);
        faces = m_pDMFT->m_vFaceRoi;
    }
    if (faces.empty()) return S_OK;
    const UINT32 format = m_dstFormat.load(std::memory_order_relaxed);
    const bool nv12 = format == FORMAT_CODE_NV12;
    if (!nv12 && format != FORMAT_CODE_YUY2) return S_OK;  // no layout to draw into
    // Rows of the media type's width, an even width (the chroma pairs) and the whole frame.
    const ULONGLONG needed = nv12 ? ULONGLONG(width) * height * 3 / 2 : ULONGLONG(width) * height * 2;
    if (!buffer || !length || width != m_width.load(std::memory_order_relaxed) || (width & 1) ||
        (nv12 && (height & 1)) || *length < needed) {
        DMFT_LOG_FUNC("frame of %u x %u, %u bytes, not drawn\n", unsigned(width), unsigned(height),
                      unsigned(length ? *length : 0));
        return S_OK;
    }
    for (const RECT& face : faces) {
        const UINT32 coordinate[4] = {UINT32(face.top), UINT32(face.left), UINT32(face.bottom), UINT32(face.right)};
        UpdateROICoordinate(coordinate);
        if (!BoxFits(face, width, height)) continue;  // outside the frame, inverted or too small
        if (nv12)
            DrawNV12(buffer, width, height, face);
        else
            DrawYUY2(buffer, width, face);
    }
    return S_OK;
}

void VP_FaceROI::DrawYUY2(BYTE* frame, UINT32 width, const RECT& box) {
    const LONG l = box.left, t = box.top, r = box.right, b = box.bottom, W = LONG(width);
    auto pixel = [&](LONG x, LONG y) { return frame + 2 * (size_t(x) + size_t(W) * size_t(y)); };
    for (LONG y : {t, t + 1, b - 2, b - 1})
        for (LONG x = l; x < r - 1; ++x) {
            BYTE* p = pixel(x, y);
            p[0] = kBoxY;
            p[1] = BoxChroma(x);
        }
    for (LONG y = t; y < b - 1; ++y)
        for (LONG pairStart : {l & ~1L, (r - 1) & ~1L}) {
            BYTE* p = pixel(pairStart, y);
            p[0] = kBoxY, p[1] = kBoxU, p[2] = kBoxY, p[3] = kBoxV;
        }
}

void VP_FaceROI::DrawNV12(BYTE* frame, UINT32 width, UINT32 height, const RECT& box) {
    const LONG l = box.left, t = box.top, r = box.right, b = box.bottom, W = LONG(width);
    BYTE* uv = frame + size_t(width) * height;
    auto luma = [&](LONG x, LONG y) -> BYTE& { return frame[size_t(x) + size_t(W) * size_t(y)]; };
    auto chroma = [&](LONG x, LONG row) -> BYTE& { return uv[size_t(x) + size_t(W) * size_t(row)]; };
    for (LONG y : {t, t + 1, b - 2, b - 1})
        for (LONG x = l; x < r - 1; ++x) {
            luma(x, y) = kBoxY;
            chroma(x, y / 2) = BoxChroma(x);
        }
    for (LONG y = t; y < b - 1; ++y) {
        for (LONG x : {l, l + 1, r - 1, r})
            if (x < W) luma(x, y) = kBoxY;  // column r lies beyond a box that ends at the frame's edge
        for (LONG pairStart : {l & ~1L, (r - 1) & ~1L}) {
            chroma(pairStart, y / 2) = kBoxU;
            chroma(pairStart + 1, y / 2) = kBoxV;
        }
    }
}
