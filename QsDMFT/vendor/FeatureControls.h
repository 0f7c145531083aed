// Feature controls of the transform built on the extension units and the vendor commands: the
// capability probes, the region of interest, the 3A locks, gray mode, the privacy-enable and KDV
// settings, the display orientation and one customer's privacy status.
//
// The operations are members of CQsDMFT (declared in QsDMFT.h, defined in
// vendor/FeatureControls.cpp). The display-orientation read needs nothing of the transform, so it
// is also a free function here, for code that has no transform at hand (the privacy picture
// preparation); CQsDMFT::GetDisplayOrientation answers the same.
#pragma once
#include <windows.h>

// UVC request codes taken by CQsDMFT::ROIControl.
constexpr BYTE UVC_SET_CUR = 0x01;
constexpr BYTE UVC_GET_CUR = 0x81;
constexpr BYTE UVC_GET_MAX = 0x83;

// Region of interest: five 16-bit words, the layout of the UVC 1.5 region-of-interest control
// (little-endian on the wire). The extended unit carries it on QVX_EXT_ROI_CTL (selector 20) and its
// lock on QVX_EXT_ROI_MODE_CTL (selector 19, 1 = locked).
enum RoiWordIndex : unsigned {
    ROI_TOP = 0,
    ROI_LEFT = 1,
    ROI_BOTTOM = 2,
    ROI_RIGHT = 3,
    ROI_AUTO_CONTROLS = 4,  // bit 0 exposure, bit 2 white balance, bit 3 focus
};
constexpr unsigned kRoiWordCount = 5;
constexpr ULONG kRoiControlBytes = kRoiWordCount * sizeof(USHORT);
static_assert(kRoiControlBytes == 10);

// Values of CQsDMFT::m_ROIControlType.
constexpr UINT32 ROI_CONTROL_NONE = 0;
constexpr UINT32 ROI_CONTROL_UVC15 = 1;     // the UVC 1.5 standard region-of-interest control
constexpr UINT32 ROI_CONTROL_EXTENDED = 2;  // the extended unit's selectors 19 and 20

// The DWORD "DefaultSettings.Orientation" of the first of the display adapters "\Device\Video0" to
// "\Device\Video2" (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\VIDEO) whose "Attach.ToDesktop" is 1; 0
// when none is attached, on any failed open or read, and when an adapter's key path does not fit
// 260 characters (it is refused, never cut). Reads the registry only; any thread, no lock.
UINT32 GetDisplayOrientation();
