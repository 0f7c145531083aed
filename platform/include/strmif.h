// Capture-filter control interfaces of the source: the video proc amp and the camera control,
// each with a range query and a get and set of one property's value and flags.
#pragma once
#include "unknwn.h"

typedef enum tagVideoProcAmpProperty {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
    VideoProcAmp_Gamma = 5,
    VideoProcAmp_ColorEnable = 6,
    VideoProcAmp_WhiteBalance = 7,
    VideoProcAmp_BacklightCompensation = 8,
    VideoProcAmp_Gain = 9,
} VideoProcAmpProperty;

typedef enum tagVideoProcAmpFlags {
    VideoProcAmp_Flags_Auto = 0x0001,
    VideoProcAmp_Flags_Manual = 0x0002,
} VideoProcAmpFlags;

typedef enum tagCameraControlProperty {
    CameraControl_Pan = 0,
    CameraControl_Tilt = 1,
    CameraControl_Roll = 2,
    CameraControl_Zoom = 3,
    CameraControl_Exposure = 4,
    CameraControl_Iris = 5,
    CameraControl_Focus = 6,
} CameraControlProperty;

typedef enum tagCameraControlFlags {
    CameraControl_Flags_Auto = 0x0001,
    CameraControl_Flags_Manual = 0x0002,
} CameraControlFlags;

// Property numbers are those of the KS video-proc-amp set; a driver may answer numbers beyond the
// enumeration (power-line frequency is 13).
MIDL_INTERFACE("C6E13360-30AC-11D0-A18C-00A0C9118956")
IAMVideoProcAmp : public IUnknown {
    virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                             LONG* pCapsFlags) = 0;
    virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
    virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};
PLAT_DECLARE_UUID(IAMVideoProcAmp, "C6E13360-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMVideoProcAmp = __uuidof(IAMVideoProcAmp);

// Property numbers are those of the KS camera-control set.
MIDL_INTERFACE("C6E13370-30AC-11D0-A18C-00A0C9118956")
IAMCameraControl : public IUnknown {
    virtual HRESULT GetRange(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                             LONG* pCapsFlags) = 0;
    virtual HRESULT Set(LONG Property, LONG lValue, LONG Flags) = 0;
    virtual HRESULT Get(LONG Property, LONG* lValue, LONG* Flags) = 0;
};
PLAT_DECLARE_UUID(IAMCameraControl, "C6E13370-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMCameraControl = __uuidof(IAMCameraControl);
