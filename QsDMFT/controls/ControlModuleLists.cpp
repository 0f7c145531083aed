// Camera-module lists of the camera controls.
#include "controls/ControlModuleLists.h"

// Unserved power-line SET persisted by the controller.
const UsbModuleId kPowerLinePersistModules[2] = {
    {0x7A4D, 0x5C21},
    {0x6B1F, 0xA3D4},
};

// Default class privacy registrations.
const UsbModuleId kPrivacyControlModule = {0x6A8C, 0x7C01};
const UsbModuleId kPrivacyImageOnlyModule = {0x6A8C, 0x7C02};
