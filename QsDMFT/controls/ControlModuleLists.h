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
