// Camera-module lists of the camera controls.
#include "controls/ControlModuleLists.h"

bool IsModuleInList(const UsbModuleId* list, size_t count, USHORT vid, USHORT pid) {
    for (size_t i = 0; i < count; ++i) {
        if (list[i].vid == vid && list[i].pid == pid) return true;
    }
    return false;
}

// Unserved power-line SET persisted by the controller.
const UsbModuleId kPowerLinePersistModules[2] = {
    {0x7A4D, 0x5C21},
    {0x6B1F, 0xA3D4},
};

// Default class privacy registrations.
const UsbModuleId kPrivacyControlModule = {0x6A8C, 0x7C01};
const UsbModuleId kPrivacyImageOnlyModule = {0x6A8C, 0x7C02};
