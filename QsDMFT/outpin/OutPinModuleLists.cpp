// Camera-module lists of the output pin.
#include "outpin/OutPinModuleLists.h"

const UsbModuleId kNoYuy2FullHdModules[2] = {
    {0xE6C3, 0x4A71},
    {0xE6C3, 0x4A72},
};

const UsbModuleId kNoSmall424x240Modules[5] = {
    {0x7A4D, 0x2D10}, {0x6B1F, 0x2D20}, {0xE6C3, 0x2D30}, {0x6A8C, 0x2D40}, {0x9F6D, 0x2D50},
};

const UsbModuleId kRoiTallFullFrameModules[2] = {
    {0x6A8C, 0x7C10},
    {0xE6C3, 0x4A80},
};

const KdvRegisterFix kKdvRegisterFixes[3] = {
    {{{0x6B1F, 0xC4B1}, 0x0301}, 0xCD6E},
    {{{0x6B1F, 0xC4B2}, 0x0302}, 0xCD62},
    {{{0x6B1F, 0xC4B3}, 0x0303}, 0xCDA9},
};

const USHORT kEsdChipGroupA[1] = {0x7E50};
const USHORT kEsdChipGroupB[1] = {0x7E51};
const USHORT kEsdChipGroupC[1] = {0x7E52};
const USHORT kEsdChipGroupD[1] = {0x7E34};
const USHORT kEsdChipGroupE[1] = {0x7E53};

const ModuleFirmwareId kSensorE6C3Fixes[1] = {
    {{0xE6C3, 0x9D1C}, 0x0021},
};

const ModuleFirmwareId kPrivacyRegisterFixModules[3] = {
    {{0x6B1F, 0x4F6E}, 0x0410},
    {{0x6B1F, 0x4F70}, 0x0411},
    {{0x3E71, 0x8C2A}, 0x0412},
};

bool IsModuleFirmwareInList(std::span<const ModuleFirmwareId> list, USHORT vid, USHORT pid, USHORT firmware) {
    for (const ModuleFirmwareId& id : list)
        if (id.module.Matches(vid, pid) && id.firmware == firmware) return true;
    return false;
}
