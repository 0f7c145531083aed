// Module lists of the transform core (values: see CoreModuleLists.h).
#include "CoreModuleLists.h"

const CoreModuleId kDeferredFirmwareModules[2] = {{0x6B1F, 0xBD51}, {0x4E2D, 0x1B36}};
const CoreModuleId kIrPreviewWorkaroundModules[2] = {{0x6B1F, 0xBC7F}, {0x6B1F, 0xBC83}};
const CoreModuleId kNoStillPinModules[1] = {{0x3A9C, 0x0F12}};
const CoreModuleId kNoValueReplacementModules[1] = {{0x6B1F, 0xBE70}};

bool IsCoreModuleInList(std::span<const CoreModuleId> list, USHORT vid, USHORT pid) {
    for (const CoreModuleId& id : list)
        if (id.vid == vid && id.pid == pid) return true;
    return false;
}
