// Camera-module lists of the output pin: which (USB vendor id, USB product id) pairs get one of
// its per-module behaviours. The values are this system's own; simulated camera profiles use them
// to reach each rule. Constant data; any thread.
#pragma once
#include <windows.h>

#include "common/ModuleList.h"

// Format map: modules of vendor E6C3 whose YUY2 1920x1080 type is withdrawn.
extern const UsbModuleId kNoYuy2FullHdModules[2];
// Format map: modules whose 424x240 MJPG, YUY2 and NV12 types are withdrawn (five vendors).
extern const UsbModuleId kNoSmall424x240Modules[5];

// A module with one firmware revision (m_dwFWRev unless the list says otherwise).
struct ModuleFirmwareId {
    UsbModuleId module;
    USHORT firmware;
};

// Region of interest: the two modules (one of vendor 6A8C, one of E6C3) whose full-frame region
// ends at line 544 for a 540-line frame and at line 184 for a 180-line frame.
extern const UsbModuleId kRoiTallFullFrameModules[2];

// Privacy monitoring: the 6B1F module whose driver privacy value is polled (and whose capture
// metadata privacy is not used), and the 6B1F module whose chip-memory cover bit is polled.
inline constexpr UsbModuleId kKsPrivacyPollModule{0x6B1F, 0xC4A1};
inline constexpr UsbModuleId kChipPrivacyPollModule{0x6B1F, 0xC4A2};
// The chip whose privacy the driver reports (polled before build 22000).
inline constexpr USHORT kKsPrivacyPollChip = 0x7E34;
// The KDV-mode thread's register fix: 6B1F modules with their firmware revision and the chip
// byte that, when it reads 6, has its next two bytes cleared.
struct KdvRegisterFix {
    ModuleFirmwareId id;
    USHORT address;
};
extern const KdvRegisterFix kKdvRegisterFixes[3];

// Frame-stop recovery: chip product ids of the maker's chip groups A to E (vendor 7A4D), in the
// order they are tested.
extern const USHORT kEsdChipGroupA[1];
extern const USHORT kEsdChipGroupB[1];
extern const USHORT kEsdChipGroupC[1];
extern const USHORT kEsdChipGroupD[1];
extern const USHORT kEsdChipGroupE[1];
inline constexpr USHORT kMakerChipVendor = 0x7A4D;

// Sample corrections on the first sample after a start: the module whose chip byte 0x410E052C
// becomes 0x55; the E6C3 modules (with their second firmware revision, m_dwFWRev2) whose sensor
// gets the 0x37FC/0x37FD fix; the three modules (two of 6B1F with one firmware revision each, one
// of another vendor) that get the privacy register fix.
inline constexpr UsbModuleId kChipByte052CModule{0x5D3A, 0x7A11};
extern const ModuleFirmwareId kSensorE6C3Fixes[1];
extern const ModuleFirmwareId kPrivacyRegisterFixModules[3];
// Any (module, firmware revision) pair of a list.
bool IsModuleFirmwareInList(std::span<const ModuleFirmwareId> list, USHORT vid, USHORT pid, USHORT firmware);
