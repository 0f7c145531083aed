// Camera-module lists of the output pin.
#include "outpin/OutPinModuleLists.h"

const UsbModuleId kNoYuy2FullHdModules[2] = {
    {0xE6C3, 0x4A71},
    {0xE6C3, 0x4A72},
};

const UsbModuleId kNoSmall424x240Modules[5] = {
    {0x7A4D, 0x2D10}, {0x6B1F, 0x2D20}, {0xE6C3, 0x2D30}, {0x6A8C, 0x2D40}, {0x9F6D, 0x2D50},
};
