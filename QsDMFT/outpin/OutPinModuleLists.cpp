// Camera-module lists of the output pin.
#include "outpin/OutPinModuleLists.h"

bool IsOutPinModuleInList(const OutPinModuleId* list, size_t count, USHORT vid, USHORT pid) {
    for (size_t i = 0; i < count; ++i) {
        if (list[i].vid == vid && list[i].pid == pid) return true;
    }
    return false;
}

const OutPinModuleId kNoYuy2FullHdModules[2] = {
    {0xE6C3, 0x4A71},
    {0xE6C3, 0x4A72},
};

const OutPinModuleId kNoSmall424x240Modules[5] = {
    {0x7A4D, 0x2D10},
    {0x6B1F, 0x2D20},
    {0xE6C3, 0x2D30},
    {0x6A8C, 0x2D40},
    {0x9F6D, 0x2D50},
};
