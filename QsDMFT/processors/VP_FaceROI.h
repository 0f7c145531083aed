// VP_FaceROI: paints a red box, two pixels wide, around every face region the transform knows,
// into the pixels of YUY2 and NV12 output frames, at stage 2 (before zoom and rotation, which
// carry the boxes along). Switched by the settings value "ShowFaceROI", read each time the output
// pin asks whether it is enabled; never on an IR camera.
//
// Threads: GetEnableProcess, UpdateROICoordinate and Process on the pin's sample threads (several
// frames may be in flight). The face list is copied under MetadataLock and each box drawn from
// that copy; the last handed-over rectangle is kept in relaxed atomics.
#pragma once
#include <windows.h>

#include <atomic>

#include "controls/TransformState.h"
#include "processors/BaseVideoProcessor.h"

class CQsDMFT;

class VP_FaceROI final : public CBaseVideoProcessor {
public:
    // The colour of the box (8-bit YUV): red.
    static constexpr BYTE kBoxY = 0x4C, kBoxU = 0x54, kBoxV = 0xFF;

    // Watches QUORVEX_CUSTOM_PROP id 22 without observing it; stage 2, name "VP_FaceROI", off.
    // Holds a reference on the owner (may be null) for its life.
    explicit VP_FaceROI(CQsDMFT* owner);
    ~VP_FaceROI() override = default;

    void OnPropertyChange(BaseProperty* property) override;
    // Notes the output format and frame size (the row length of the drawing).
    HRESULT ChangeMediaType(IMFMediaType* type) override;
    HRESULT Process(CSampleManager* manager) override;
    HRESULT Process(IMFSample** sample, IMFMediaType* type) override;
    // Draws the boxes into one packed frame of width x height and *length bytes.
    HRESULT Process(BYTE* buffer, UINT32 width, UINT32 height, UINT32* length) override;
    HRESULT Process() override;
    // "ShowFaceROI" non-zero on a colour camera.
    BOOL GetEnableProcess() override;

    // Keeps (top, left, bottom, right); FALSE for null.
    BOOL UpdateROICoordinate(const UINT32* coordinate);
    // The last rectangle handed over (top, left, bottom, right).
    void GetROICoordinate(UINT32 coordinate[4]) const;

private:
    // Whether a box of (l, t, r, b) fits the frame: 0 <= l, 0 <= t, l + 2 <= r <= w, t + 2 <= b <= h.
    static bool BoxFits(const RECT& box, UINT32 width, UINT32 height);
    // The two drawings; the caller checked the box and the frame's length.
    static void DrawYUY2(BYTE* frame, UINT32 width, const RECT& box);
    static void DrawNV12(BYTE* frame, UINT32 width, UINT32 height, const RECT& box);

    std::atomic<UINT32> m_dstFormat{0};
    std::atomic<UINT32> m_width{0};
    std::atomic<UINT32> m_height{0};
    std::atomic<UINT32> m_ROICoordinate[4] = {};  // top, left, bottom, right
    CQsDMFT* m_pDMFT;                             // referenced by m_ownerRef for the processor's life
    TransformRef m_ownerRef;
};
