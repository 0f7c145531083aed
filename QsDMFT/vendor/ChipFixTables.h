// Data of the chip fixes: the maker's chip ids each fix applies to and the customer camera modules
// that take a fix of their own. Every id is fictional except the chip ids the fixes are named
// after (7E41, 7E42, 7E34), chosen so that a simulated camera profile reaches each entry
// (tests/vendor/chip_fixes_test.cpp).
#pragma once
#include <windows.h>

#include "common/ModuleList.h"

// The maker's own chips: every fix applies only to a chip of this vendor id.
inline constexpr USHORT kQuorvexChipVid = 0x7A4D;

// The hot-fix after a media-type change: chip 7E42 and the maker's further chips of the fix.
inline constexpr USHORT kHotFixChipPids[] = {0x7E42, 0x7E45};
// Modules on those chips that do not take the hot-fix.
inline constexpr UsbModuleId kHotFixSkipModules[] = {{0x4E2D, 0x4001}};

// The BT.709 colour-matrix fix of the first frame: chips base + n for every set bit n of the mask
// (the 13-byte block at 0x41001600), and chip 7E34 (the 10-byte block at 0x8450).
inline constexpr USHORT kBt709ChipBase = 0x7E30;
inline constexpr UINT32 kBt709ChipMask = 1u << 6;  // 7E36
inline constexpr USHORT kBt709ShortBlockChip = 0x7E34;
// The Windows build from which the fix applies.
inline constexpr DWORD kBt709FirstBuild = 26052;

// Chip 7E41 of the fixes before preview and before stop.
inline constexpr USHORT kPreviewFixChipPid = 0x7E41;
// The customer module on the 7E42 chip whose S variant takes the 40-byte table before preview.
inline constexpr UsbModuleId kPreviewFix7E42SModule{0x4E2D, 0x4101};

// The modules of vendor 6B1F whose sibling interface's stream state decides a chip write on the
// first sample.
inline constexpr UsbModuleId kStreamStateModules[] = {{0x6B1F, 0xBC7F}};
