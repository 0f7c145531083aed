// Camera-module lists of the camera controls: which (USB vendor id, USB product id) pairs get a
// behaviour. The values are this system's own; simulated camera profiles use them to reach each
// rule. Constant data; any thread.
#pragma once
#include <windows.h>

#include "common/ModuleList.h"

// Modules whose video-proc-amp power-line SET, when no property object serves it, is persisted
// by the RGB controller under "PROC_POWERLINE" (two modules).
extern const UsbModuleId kPowerLinePersistModules[2];

// Default customer class: the module that gets the privacy picture and control whatever range its
// driver reports (with option bit 0x4000000), and the module that gets the picture without a
// control.
extern const UsbModuleId kPrivacyControlModule;
extern const UsbModuleId kPrivacyImageOnlyModule;

// Extended controls. Manual exposure on these modules records m_bModuleManualExposure (the first
// is also the module whose region-of-interest exposure follow-up is skipped while it is set).
extern const UsbModuleId kManualExposureControlModules[2];
// Light correction (video HDR) written to chip memory: list A at 0x20000020, list B at
// 0x2000:0x0124.
extern const UsbModuleId kLightCorrectModulesA[7];
extern const UsbModuleId kLightCorrectModulesB[1];
// Region of interest: full-frame height 540 -> 544 and 180 -> 184 (with m_bRoiFullFrameSize). The
// conversion's own module lists are the vendor layer's (ConvertRegionToInput).
extern const UsbModuleId kRoiPaddedHeightModules[2];

// Registration of the extended controls by the customisation: no region-of-interest controls;
// the focus state without the focus mode (the maker's own vendor id); no flash and torch; the ISO
// control offered; the white-balance mode never / always; no exposure mode.
extern const UsbModuleId kRoiExemptModules[2];
extern const UsbModuleId kFocusStateOnlyModules[2];
extern const UsbModuleId kFlashTorchExemptModules[2];
extern const UsbModuleId kIsoModules[5];
extern const UsbModuleId kWhiteBalanceExemptModules[6];
extern const UsbModuleId kWhiteBalanceAlwaysModules[1];
extern const UsbModuleId kExposureExemptModules[7];
