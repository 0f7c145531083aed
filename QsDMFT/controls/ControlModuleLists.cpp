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

// Extended controls.
const UsbModuleId kManualExposureControlModules[2] = {
    {0x6C2F, 0x0E62},
    {0x6B1F, 0xBE72},
};
const UsbModuleId kLightCorrectModulesA[7] = {
    {0x5F3C, 0x7101}, {0x5F3C, 0x7102}, {0x5F3C, 0x7103}, {0x5F3C, 0x7104},
    {0x5F3C, 0x7105}, {0x5F3C, 0x7106}, {0x5F3C, 0x7107},
};
const UsbModuleId kLightCorrectModulesB[1] = {{0x5F3C, 0x7108}};
const UsbModuleId kRoiPaddedHeightModules[2] = {{0x5F3C, 0x7111}, {0x5F3C, 0x7112}};

// Extended-control registrations.
const UsbModuleId kRoiExemptModules[2] = {{0x5F3C, 0x7121}, {0x5F3C, 0x7122}};
const UsbModuleId kFocusStateOnlyModules[2] = {{0x7A4D, 0x7C31}, {0x7A4D, 0x7C32}};
const UsbModuleId kFlashTorchExemptModules[2] = {{0x5F3C, 0x7123}, {0x5F3C, 0x7124}};
const UsbModuleId kIsoModules[5] = {
    {0x5F3C, 0x7131}, {0x5F3C, 0x7132}, {0x5F3C, 0x7133}, {0x5F3C, 0x7134}, {0x5F3C, 0x7135},
};
const UsbModuleId kWhiteBalanceExemptModules[6] = {
    {0x5F3C, 0x7141}, {0x5F3C, 0x7142}, {0x5F3C, 0x7143}, {0x5F3C, 0x7144}, {0x5F3C, 0x7145}, {0x5F3C, 0x7146},
};
const UsbModuleId kWhiteBalanceAlwaysModules[1] = {{0x5F3C, 0x7147}};
const UsbModuleId kExposureExemptModules[7] = {
    {0x5F3C, 0x7151}, {0x5F3C, 0x7152}, {0x5F3C, 0x7153}, {0x5F3C, 0x7154},
    {0x5F3C, 0x7155}, {0x5F3C, 0x7156}, {0x5F3C, 0x7157},
};
