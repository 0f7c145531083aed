// Data of the customer configuration: the customer table (one row per camera module) and the
// module lists of the class steps and module rules of CQsDMFT::StartCustomize.
//
// Every id here is fictional, chosen so that a simulated camera profile reaches each row and each
// list (tests/vendor/customer_config_test.cpp walks them all). Vendor 0x6B1F makes the modules of
// the customer table; vendor 0x4E2D the modules the rules name; 0x5E0A is the notebook maker's own
// USB vendor id. No (VID, PID) pair repeats within the table or within one list; a module may sit
// in several lists, and the two Zuno rules share one list on purpose.
#pragma once
#include <windows.h>

#include <cstddef>

#include "common/ModuleList.h"

// One row of the customer table, 16 bytes, little-endian. The customer word is the eight bytes at
// offset 8: option bits 0-31, class 32-39 (CustomerWord composes it).
struct CustomerTableRow {
    USHORT vid;
    USHORT pid;
    UINT32 reserved;
    UINT32 options;       // SUBSCRIBER_SUBCLASS bits
    BYTE customerClass;   // MAIN_SUBSCRIBER
    BYTE reserved2[3];
};
static_assert(sizeof(CustomerTableRow) == 16);
static_assert(offsetof(CustomerTableRow, options) == 8 && offsetof(CustomerTableRow, customerClass) == 12);

constexpr ULONGLONG CustomerWord(const CustomerTableRow& row) {
    return ULONGLONG(row.options) | ULONGLONG(row.customerClass) << 32;
}

// Customer classes (the class byte).
inline constexpr BYTE JX_TENVIRA_CLASS = 1;
inline constexpr BYTE KQ_TENVIRA_CLASS = 2;
inline constexpr BYTE PELKAR_JAPAN_CLASS = 3;
inline constexpr BYTE PELKAR_JAPAN_AIO_CLASS = 4;   // 5 behaves the same
inline constexpr BYTE PELKAR_JAPAN_AIO_CLASS2 = 5;
inline constexpr BYTE PELKAR_SHANGHAI_CLASS = 6;
inline constexpr BYTE WEMB_CLASS = 7;
inline constexpr BYTE VOSK_CLASS = 8;
inline constexpr BYTE TAMREL_CLASS = 10;
// Every other byte is GENERAL_SUBSCRIBER.

// Option bits (their meaning depends on the class).
inline constexpr UINT32 SUB_NotInTable = 0x1;
inline constexpr UINT32 SUB_AddPhotoPin = 0x2;
inline constexpr UINT32 SUB_NoPhotoPin = 0x4;
inline constexpr UINT32 SUB_VGA = 0x8;            // classes 3 and 6; SUB_AutoFlicker in class 10
inline constexpr UINT32 SUB_HideIR = 0x10;
inline constexpr UINT32 SUB_TNR10 = 0x20;
inline constexpr UINT32 SUB_TNR18 = 0x300040;     // any of the three bits
inline constexpr UINT32 SUB_TNR40 = 0x80;         // class 6 also 0x400000
inline constexpr UINT32 SUB_TNR40_CLASS6 = 0x400080;
inline constexpr UINT32 SUB_AutoFlicker = 0x100;
inline constexpr UINT32 SUB_SkinBeautify = 0x400;
inline constexpr UINT32 SUB_NoRGB = 0x800;
inline constexpr UINT32 SUB_MakerTeloRuf = 0x1000;
inline constexpr UINT32 SUB_MakerPellAx = 0x2000;
inline constexpr UINT32 SUB_MakerGrunk = 0x4000;
inline constexpr UINT32 SUB_PkResMap = 0x8000;
inline constexpr UINT32 SUB_LedMode = 0x10000;
inline constexpr UINT32 SUB_YelkProper = 0x20000;
inline constexpr UINT32 SUB_RGB = 0x40000;
inline constexpr UINT32 SUB_NoTNR = 0x80000;
inline constexpr UINT32 SUB_PrivacyImage1 = 0x4000000;

// The notebook maker's own USB vendor id.
inline constexpr USHORT kNotebookMakerVid = 0x5E0A;

// ---- The customer table (searched from the first row by exact VID and PID).
inline constexpr CustomerTableRow CustomerTable[] = {
    // vid    pid     res  options                                                   class
    {0x5D3A, 0x6C06, 0, 0, PELKAR_SHANGHAI_CLASS, {}},                 // the privacy camera of the host
    {0x6B1F, 0xC101, 0, 0, JX_TENVIRA_CLASS, {}},
    {0x6B1F, 0xC102, 0, SUB_AddPhotoPin | 0x40 | SUB_HideIR, JX_TENVIRA_CLASS, {}},
    {0x6B1F, 0xC103, 0, 0x100000, JX_TENVIRA_CLASS, {}},
    {0x6B1F, 0xC201, 0, SUB_NoPhotoPin | SUB_HideIR, KQ_TENVIRA_CLASS, {}},
    {0x6B1F, 0xC301, 0, 0, PELKAR_JAPAN_CLASS, {}},
    {0x6B1F, 0xC302, 0, SUB_VGA, PELKAR_JAPAN_CLASS, {}},
    {0x6B1F, 0xC303, 0, SUB_TNR40, PELKAR_JAPAN_CLASS, {}},
    {0x6B1F, 0xC304, 0, SUB_AutoFlicker | SUB_PkResMap | SUB_HideIR | SUB_TNR10, PELKAR_JAPAN_CLASS, {}},
    {0x6B1F, 0xC310, 0, 0, PELKAR_JAPAN_CLASS, {}},   // Japan TNR-40 list
    {0x6B1F, 0xC311, 0, 0, PELKAR_JAPAN_CLASS, {}},   // Japan decode list
    {0x6B1F, 0xC312, 0, 0, PELKAR_JAPAN_CLASS, {}},   // Japan ROI and touch lists
    {0x6B1F, 0xC313, 0, 0, PELKAR_JAPAN_CLASS, {}},   // background-blur module
    {0x6B1F, 0xC314, 0, 0, PELKAR_JAPAN_CLASS, {}},   // Japan AI list A
    {0x6B1F, 0xC315, 0, 0, PELKAR_JAPAN_CLASS, {}},   // list B
    {0x6B1F, 0xC316, 0, 0, PELKAR_JAPAN_CLASS, {}},   // rotate-270 module
    {0x6B1F, 0xC317, 0, 0, PELKAR_JAPAN_CLASS, {}},   // Japan AI list E
    {0x6B1F, 0xC318, 0, 0, PELKAR_JAPAN_CLASS, {}},   // Japan decode list D
    {0x6B1F, 0xC319, 0, 0, PELKAR_JAPAN_CLASS, {}},   // decode rule F
    {0x6B1F, 0xC31A, 0, 0, PELKAR_JAPAN_CLASS, {}},   // old firmware, first revision word
    {0x6B1F, 0xC31B, 0, SUB_TNR40, PELKAR_JAPAN_CLASS, {}},  // old firmware, second revision word
    {0x6B1F, 0xC401, 0, SUB_HideIR | SUB_SkinBeautify, PELKAR_JAPAN_AIO_CLASS, {}},
    {0x6B1F, 0xC402, 0, 0, PELKAR_JAPAN_AIO_CLASS, {}},   // all-in-one blur list
    {0x5E0A, 0xC501, 0, SUB_HideIR | SUB_SkinBeautify, PELKAR_JAPAN_AIO_CLASS2, {}},
    {0x6B1F, 0xC601, 0, SUB_MakerTeloRuf | SUB_NoTNR | 0x400000 | SUB_HideIR | SUB_TNR10 | SUB_VGA | SUB_RGB,
     PELKAR_SHANGHAI_CLASS, {}},
    {0x6B1F, 0xC602, 0, SUB_MakerPellAx, PELKAR_SHANGHAI_CLASS, {}},   // device-name list
    {0x6B1F, 0xC603, 0, SUB_MakerGrunk | SUB_TNR40, PELKAR_SHANGHAI_CLASS, {}},
    {0x6B1F, 0x0A61, 0, 0, PELKAR_SHANGHAI_CLASS, {}},   // a VGA product id
    {0x6B1F, 0xC701, 0, SUB_LedMode | SUB_HideIR, WEMB_CLASS, {}},
    {0x6B1F, 0xC702, 0, 0, WEMB_CLASS, {}},
    {0x6B1F, 0xC801, 0, SUB_AddPhotoPin | SUB_NoPhotoPin | SUB_HideIR, VOSK_CLASS, {}},
    {0x6B1F, 0xC901, 0, SUB_AutoFlicker, 9, {}},
    {0x6B1F, 0xCA01, 0, SUB_VGA | SUB_PkResMap | SUB_HideIR, TAMREL_CLASS, {}},
    {0x6B1F, 0xCB01, 0,
     SUB_YelkProper | SUB_AddPhotoPin | SUB_HideIR | SUB_NoRGB | SUB_SkinBeautify | SUB_AutoFlicker, 0xFF, {}},
    {0x6B1F, 0xCB02, 0, SUB_PrivacyImage1, 11, {}},
};

// ---- Module lists of the class steps.
// JX_TENVIRA_CLASS: sensor IQ and light correction.
inline constexpr UsbModuleId kJxSensorIqModules[] = {{0x6B1F, 0xC102}};
inline constexpr UsbModuleId kJxLightCorrectModules[] = {{0x6B1F, 0xC103}};
// PELKAR_JAPAN_AIO_CLASS: RGB blur.
inline constexpr UsbModuleId kAioBlurModules[] = {{0x6B1F, 0xC402}};
// PELKAR_SHANGHAI_CLASS: the device name is overridden.
inline constexpr UsbModuleId kDeviceNameModules[] = {{0x6B1F, 0xC602}};
// Classes 3 and 6: VGA product ids (any vendor).
inline constexpr USHORT kVgaProductIds[] = {0x0A61};
// PELKAR_JAPAN_CLASS.
inline constexpr UsbModuleId kJapanTnr40Modules[] = {{0x6B1F, 0xC310}};
inline constexpr UsbModuleId kJapanDecodeModules[] = {{0x6B1F, 0xC311}};   // steps 3 and 16 (list C)
inline constexpr UsbModuleId kJapanRoiModules[] = {{0x6B1F, 0xC312}};
inline constexpr UsbModuleId kJapanBgBlurModules[] = {{0x6B1F, 0xC313}};
inline constexpr UsbModuleId kJapanAiModulesA[] = {{0x6B1F, 0xC314}};
inline constexpr UsbModuleId kJapanModulesB[] = {{0x6B1F, 0xC315}};
inline constexpr UsbModuleId kJapanRotate270Module{0x6B1F, 0xC316};
inline constexpr UsbModuleId kJapanTouchModules[] = {{0x6B1F, 0xC312}};
inline constexpr UsbModuleId kJapanAiModulesE[] = {{0x6B1F, 0xC317}};
inline constexpr UsbModuleId kJapanDecodeModulesD[] = {{0x6B1F, 0xC318}};
inline constexpr UsbModuleId kJapanDecodeModuleF{0x6B1F, 0xC319};

// Old firmware: hardware MJPEG decoding is off below the bound of the named revision word.
struct OldFirmwareEntry {
    UsbModuleId module;
    USHORT lowestGoodRevision;
    BYTE revisionWord;  // 1: m_dwFWRev, 2: m_dwFWRev2
};
inline constexpr OldFirmwareEntry kOldFirmwareModules[] = {
    {{0x6B1F, 0xC31A}, 0x0300, 1},
    {{0x6B1F, 0xC31B}, 0x0020, 2},
};

// ---- Module lists of the module rules, in rule order.
inline constexpr UsbModuleId kRgbBlurModules[] = {{0x4E2D, 0x2101}};          // rule 1
inline constexpr UsbModuleId kWatchdogModules[] = {{0x4E2D, 0x2201}};         // rule 2
inline constexpr UsbModuleId kIrL8Modules[] = {{0x4E2D, 0x2301}};             // rule 3
inline constexpr UsbModuleId kIrMjpegModules[] = {{0x4E2D, 0x2401}};          // rule 4
inline constexpr UsbModuleId kRotate90Modules[] = {{0x4E2D, 0x2501}};         // rule 5
inline constexpr UsbModuleId kZunoModules[] = {{0x4E2D, 0x2601}};             // rules 6 and 19
inline constexpr UsbModuleId kZorviModules[] = {{0x4E2D, 0x2701}};            // rule 7
inline constexpr UsbModuleId kNoMetadataModules[] = {{0x4E2D, 0x2801}};       // rule 8
// Rule 9 uses kNoStillPinModules (CoreModuleLists.h), which the pin creation also reads.
inline constexpr UsbModuleId kDecodedRgbModules[] = {{0x4E2D, 0x2A01}};       // rule 10
inline constexpr UsbModuleId kPrivacyImage5Modules[] = {{0x4E2D, 0x2C01}};    // rule 12
inline constexpr UsbModuleId kFaceAeOffModules[] = {{0x4E2D, 0x2D01}};        // rule 13
inline constexpr UsbModuleId kNo3APollModules[] = {{0x4E2D, 0x2E01}};         // rule 14
inline constexpr UsbModuleId kDecodedRgbModule2[] = {{0x4E2D, 0x2F01}};       // rule 15
inline constexpr UsbModuleId kFullFrameRoiModules[] = {{0x4E2D, 0x3001}};     // rule 16
inline constexpr UsbModuleId kGpioFaceTrackingModules[] = {{0x4E2D, 0x3101}}; // rule 17
inline constexpr UsbModuleId kFaceAuthModules[] = {{0x4E2D, 0x3201}};         // rule 18
inline constexpr UsbModuleId kPowerLineDirectModules[] = {{0x4E2D, 0x3401}};  // rule 20
inline constexpr UsbModuleId kTnr40Modules[] = {{0x4E2D, 0x3501}};            // rule 21
inline constexpr UsbModuleId kOwnVidTouchOffModules[] = {{kNotebookMakerVid, 0x3601}};  // rule 22
inline constexpr UsbModuleId kYelkModulesA[] = {{0x4E2D, 0x3701}};            // rule 23
inline constexpr UsbModuleId kYelkModulesB[] = {{kNotebookMakerVid, 0x3702}};
inline constexpr UsbModuleId kFrameRateModules[] = {{0x4E2D, 0x3901}};        // rule 25

// Closing step: modules that never log the platform-effects message.
inline constexpr UsbModuleId kMepExemptModules[] = {{0x4E2D, 0x3A01}};

// CQsDMFT::PelkarKDVInitFix: the chip-memory byte (16-bit address) cleared per module.
struct KdvResetEntry {
    UsbModuleId module;
    USHORT address;
};
inline constexpr KdvResetEntry kKdvResetModules[] = {
    {{0x4E2D, 0x3B01}, 0xC641},
    {{0x4E2D, 0x3B02}, 0xC648},
    {{0x4E2D, 0x3B03}, 0xC649},
};
