// Module lists of the transform core (values: see CoreModuleLists.h).
#include "CoreModuleLists.h"

const UsbModuleId kDeferredFirmwareModules[2] = {{0x6B1F, 0xBD51}, {0x4E2D, 0x1B36}};
const UsbModuleId kIrPreviewWorkaroundModules[2] = {{0x6B1F, 0xBC7F}, {0x6B1F, 0xBC83}};
const UsbModuleId kNoStillPinModules[1] = {{0x3A9C, 0x0F12}};
const UsbModuleId kNoValueReplacementModules[1] = {{0x6B1F, 0xBE70}};
