// VP_PTZ: digital pan, tilt and zoom at stage 3. While the zoom differs from its default it crops
// part of every frame (chosen by MftVideoProcess::SetZoom from the zoom factor and the pan and
// tilt position) and scales it back to the whole frame, and it re-expresses the face regions and
// region-of-interest rectangles between the full frame and the zoomed one by the crop actually
// chosen. An MJPEG output on a customer-class-1 device keeps it off.
//
// Threads: OnPropertyChange on the KS request thread (or inside the transform's initialisation);
// Process on the pin's sample threads, one frame at a time through the wrapper's frame lock;
// ProcessROIControl on the KS request thread. Control values, the set-up size and the last crop
// are under m_lock (innermost); face regions under MetadataLock.
#pragma once
#include <windows.h>

#include <atomic>

#include "controls/TransformState.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/MftVideoProcess.h"

class CQsDMFT;

class VP_PTZ final : public CBaseVideoProcessor {
public:
    // Watches (propertySet, propertyId); stage 3, name "VP_PTZ". Holds a reference on the owner
    // (may be null) for its life.
    VP_PTZ(const GUID& propertySet, ULONG propertyId, CQsDMFT* owner);
    ~VP_PTZ() override;

    // Camera-control pan (0), tilt (1) and zoom (3); any other property is ignored.
    void OnPropertyChange(BaseProperty* property) override;
    // Notes the output format; MJPEG on class 1 keeps the processor off until the next type.
    HRESULT ChangeMediaType(IMFMediaType* type) override;
    HRESULT Process(CSampleManager* manager) override;
    // Zooms the sample in place. S_OK without a change while not zoomed or for an MJPEG frame.
    HRESULT Process(IMFSample** sample, IMFMediaType* type) override;
    HRESULT Process(BYTE*, UINT32, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT Process() override { return E_NOTIMPL; }
    // A rectangle of the zoomed frame in full-frame pixels, by the last frame's crop. FALSE, with
    // `out` untouched, while the zoom is 100 or less or before a frame was zoomed.
    BOOL ProcessROIControl(UINT32 width, UINT32 height, const RECT* in, RECT* out) override;
    BOOL GetEnableProcess() override;

    // The zoom of the extended zoom control, in percent: taken under m_lock, and the processor
    // enabled above 100 %. KS request thread.
    void SetExtendedZoom(INT32 zoom);
    // The last frame's crop (origin and size), for tests and the metadata; under m_lock.
    void GetCrop(POINT* origin, SIZE* size);

private:
    // The face regions of the transform in the zoomed frame, under MetadataLock.
    void ProcessROI(POINT origin, SIZE crop, UINT32 width, UINT32 height);

    INT32 m_zoom = 0;     // percent; under m_lock
    INT32 m_pan = 0;      // under m_lock
    INT32 m_tilt = 0;     // under m_lock
    INT32 m_panMax = 0;   // width of the pan range; under m_lock
    INT32 m_tiltMax = 0;  // width of the tilt range; under m_lock
    std::atomic<UINT32> m_bMjpegBypass{0};
    std::atomic<UINT32> m_bZoomChanged{0};
    POINT m_point{0, 0};    // top-left corner of the last crop; under m_lock
    SIZE m_cropSize{0, 0};  // size of the last crop, 0 x 0 before one; under m_lock
    std::atomic<UINT32> m_dstFormat{0};
    MftVideoProcess m_mftVideoProcess;  // also remembers the frame it is set up for
    CQsDMFT* m_pDMFT;                   // referenced by m_ownerRef for the processor's life
    TransformRef m_ownerRef;
};
