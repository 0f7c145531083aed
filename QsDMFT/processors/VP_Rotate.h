// VP_Rotate: turns every output frame by a quarter, half or three-quarter turn clockwise at stage
// 3, through the system video processor, which fits the turned picture into the unchanged frame
// (centred, black bars at the sides). Face regions, touch regions and region-of-interest
// rectangles follow the same fitting (RotationGeometry). Portrait frames pass through unturned;
// an MJPEG output on a customer-class-1 device keeps it off.
//
// Threads: OnPropertyChange on the KS request thread (or inside the transform's initialisation);
// Process on the pin's sample threads, one frame at a time through the wrapper's frame lock;
// the touch and ROI mappings on the KS request thread. The rotation values are under m_lock
// (innermost); face regions under MetadataLock.
#pragma once
#include <windows.h>

#include <atomic>

#include "controls/TransformState.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/MftVideoProcess.h"

class CQsDMFT;

// Where a turned landscape frame (w >= h) lies inside the unchanged frame, and the mapping of
// rectangles between the unturned and the turned frame. The turned picture is pw pixels wide,
// centred at x = off; products and quotients with s = h / w are single precision, truncated.
struct RotationGeometry {
    RotationGeometry(UINT32 width, UINT32 height);
    // The quarter-turn count 0..3 of any sum of turns (negative sums count backwards).
    static INT32 Normalise(INT32 turns) { return ((turns % 4) + 4) % 4; }
    // A rectangle of the unturned frame in the frame turned by r quarter turns (r = 1..3; all
    // zero for any other r).
    RECT Forward(INT32 r, const RECT& in) const;
    // A rectangle of the frame turned by r quarter turns back in the unturned frame (r = 1..3).
    RECT Inverse(INT32 r, const RECT& in) const;

    LONG w, h;
    float s;
    LONG pw, off;

private:
    // Products and quotients with s, and sums, of coordinates that may come from outside:
    // computed wide and saturated.
    LONG Times(LONGLONG v) const { return SaturateToLong(double(float(v) * s)); }
    LONG Over(LONGLONG v) const { return s > 0 ? SaturateToLong(double(float(v) / s)) : 0; }
    static LONG Sum(LONGLONG v) { return SaturateToLong(v); }
    RECT HalfTurn(const RECT& in) const;  // the same both ways, not scaled
};

class VP_Rotate final : public CBaseVideoProcessor {
public:
    // Watches camera-control id 2 (roll); stage 3, name "VP_Rotate". Holds a reference on the
    // owner (may be null) for its life.
    explicit VP_Rotate(CQsDMFT* owner);
    ~VP_Rotate() override;

    void OnPropertyChange(BaseProperty* property) override;
    // Notes the output format; MJPEG on class 1 keeps the processor off until the next type.
    HRESULT ChangeMediaType(IMFMediaType* type) override;
    HRESULT Process(CSampleManager* manager) override;
    // Turns the sample in place. S_OK without a change for no turn, a portrait or an MJPEG frame.
    HRESULT Process(IMFSample** sample, IMFMediaType* type) override;
    HRESULT Process(BYTE*, UINT32, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT Process() override;
    // Enabled and the transform's last region request carried a touch region.
    BOOL NeedProcessTouchROI() override;
    // The touch rectangle in the turned frame; unchanged when no turn applies. Always TRUE.
    BOOL ProcessTouchROI(UINT32 width, UINT32 height, const RECT* in, RECT* out) override;
    // A rectangle of the turned frame back in the unturned frame. FALSE, `out` untouched, when no
    // turn applies.
    BOOL ProcessROIControl(UINT32 width, UINT32 height, const RECT* in, RECT* out) override;
    BOOL GetEnableProcess() override;

    // Set by the customisation: a rotation fixed without a property, and a rotation added to the
    // property's (the transform's rotation setting). Under m_lock.
    void SetCurValue(INT32 value);
    void SetCustomRotateValue(INT32 value);
    // The quarter turns that apply now (0..3). Under m_lock.
    INT32 RotateSteps();

private:
    // The face regions of the transform in the turned frame, under MetadataLock.
    void ProcessROI(const RotationGeometry& geometry, INT32 r);
    void UpdateEnable(INT32 r);  // under m_lock

    INT32 m_curValue = 0;           // under m_lock
    INT32 m_customRotateValue = 0;  // under m_lock
    std::atomic<UINT32> m_DisableByMJPEG{0};
    std::atomic<UINT32> m_PropertyEnable{0};
    std::atomic<UINT32> m_dstFormat{0};
    MftVideoProcess m_mftVideoProcess;  // also remembers the frame it is set up for
    CQsDMFT* m_pDMFT;                   // referenced by m_ownerRef for the processor's life
    TransformRef m_ownerRef;
};
