// Camera modules, firmware revisions and BIOS ids that the transform core's initialisation tests
// for. Each list guards one fix; the values are fictional ids of this system, chosen so that a
// simulated camera profile or a machine fixture can reach every one of them.
#pragma once
#include <windows.h>

#include "common/ModuleList.h"

// Modules whose chip identity and firmware revisions are read at the first media-type change
// instead of during initialisation.
extern const UsbModuleId kDeferredFirmwareModules[2];
// IR modules that need the IR-preview LED workaround with the one firmware revision below.
extern const UsbModuleId kIrPreviewWorkaroundModules[2];
inline constexpr USHORT kIrPreviewWorkaroundFirmware = 0x0107;  // m_dwFWRev
// The customer module whose still or image stream never gets an output pin.
extern const UsbModuleId kNoStillPinModules[1];
// The display maker whose panel type the camera is told (subkeys of the display device list).
inline constexpr wchar_t kPanelMakerCode[] = L"PKV";

// KS routing: the module whose driver-answered GETs keep the driver's values (no persisted value
// replaces them), the module whose exposure SETs and GETs record manual exposure, and the module
// whose privacy GETs always record the privacy state reported to the application.
extern const UsbModuleId kNoValueReplacementModules[1];
inline constexpr UsbModuleId kManualExposureModule{0x6C2F, 0x0E61};
inline constexpr UsbModuleId kPrivacyStatusModule{0x6B1F, 0xBE71};
