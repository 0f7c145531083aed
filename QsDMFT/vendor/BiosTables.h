// Data of the BIOS configuration: the BIOS groups, the notebook-maker vendor list, the BIOS-id
// lists of the feature configuration with what each match sets, the BIOS-id checks and the camera
// modules of the feature configuration's module rules.
//
// Every value is fictional, chosen so that a machine fixture (BIOS vendor and version) or a
// simulated camera profile reaches each group, list and rule (tests/vendor/bios_config_test.cpp
// walks them all). No prefix repeats within one list. Two overlaps are built on purpose: the
// version "G0AX..." matches groups 0 and 3 (the first wins), and "K2AB..." matches lists 2 and 17
// (the later list overrides).
#pragma once
#include <windows.h>

#include <string>

#include "common/ModuleList.h"
#include "vendor/BiosConfig.h"

constexpr StringListEntry ListEntry(const wchar_t* text) {
    return {text, ULONGLONG(std::char_traits<wchar_t>::length(text))};
}

// The notebook-maker vendor list: Pelkar first, then the vendors of lists 33 and 34.
inline constexpr wchar_t kPelkarVendor[] = L"Pelkar";
inline constexpr StringListEntry kNotebookVendors[] = {
    ListEntry(kPelkarVendor), ListEntry(L"Varnox"), ListEntry(L"Orvane"), ListEntry(L"Brisco"),
};
// Every BIOS group names the one vendor Pelkar.
inline constexpr StringListEntry kGroupVendors[] = {ListEntry(kPelkarVendor)};

// ---- BIOS groups (prefix lengths: rows 0-2 three characters, rows 3-9 four).
inline constexpr StringListEntry kGroup0Prefixes[] = {ListEntry(L"G0A")};
inline constexpr StringListEntry kGroup1Prefixes[] = {ListEntry(L"G1A")};
inline constexpr StringListEntry kGroup2Prefixes[] = {ListEntry(L"G2A")};
inline constexpr StringListEntry kGroup3Prefixes[] = {ListEntry(L"G3A1"), ListEntry(L"G0AX")};  // G0AX: group 0 wins
inline constexpr StringListEntry kGroup4Prefixes[] = {ListEntry(L"G4A1")};
inline constexpr StringListEntry kGroup5Prefixes[] = {ListEntry(L"G5A1")};  // kind 6: never matches
inline constexpr StringListEntry kGroup6Prefixes[] = {ListEntry(L"G6A1")};
inline constexpr StringListEntry kGroup7Prefixes[] = {ListEntry(L"G7A1")};
inline constexpr StringListEntry kGroup8Prefixes[] = {ListEntry(L"G8A1")};
inline constexpr StringListEntry kGroup9Prefixes[] = {ListEntry(L"G9A1")};

#define QS_BIOS_GROUP(kind, prefixes, ...) \
    BiosGroup { kind, kGroupVendors, std::size(kGroupVendors), prefixes, std::size(prefixes), __VA_ARGS__ }
//                                          flags in the order of kBiosCustomFlagNames
inline constexpr BiosGroup BiosGroupTable[] = {
    QS_BIOS_GROUP(0, kGroup0Prefixes, {1, 1, 0, 0, 0, 0, 0, 0, 0}),  // supportBIOSBlack, supportBIOSBlack2
    QS_BIOS_GROUP(1, kGroup1Prefixes, {0, 0, 1, 0, 0, 0, 0, 0, 0}),  // supportAIOBIOSAI
    QS_BIOS_GROUP(1, kGroup2Prefixes, {0, 0, 1, 0, 0, 0, 0, 0, 0}),  // supportAIOBIOSAI
    QS_BIOS_GROUP(0, kGroup3Prefixes, {1, 0, 0, 0, 0, 0, 0, 0, 0}),  // supportBIOSBlack
    QS_BIOS_GROUP(0, kGroup4Prefixes, {0, 0, 0, 1, 0, 0, 0, 0, 0}),  // bypassZRH
    QS_BIOS_GROUP(6, kGroup5Prefixes, {0, 0, 0, 0, 1, 0, 0, 0, 0}),  // fix848_480 (skipped)
    QS_BIOS_GROUP(0, kGroup6Prefixes, {0, 0, 0, 0, 0, 1, 0, 0, 0}),  // disable848_480_Update2DBuffer
    QS_BIOS_GROUP(0, kGroup7Prefixes, {0, 0, 0, 0, 0, 0, 1, 0, 0}),  // supportHWDecoderBlack
    QS_BIOS_GROUP(0, kGroup8Prefixes, {0, 0, 0, 0, 0, 0, 0, 1, 0}),  // supportAIBlack
    QS_BIOS_GROUP(0, kGroup9Prefixes, {0, 0, 0, 0, 0, 0, 0, 0, 1}),  // supportTNRBlack
};
#undef QS_BIOS_GROUP
inline constexpr UINT32 kBiosGroupSkippedKind = 6;

// ---- BIOS-id lists of the feature configuration. -1 leaves a member as it is.
struct BiosIdEffect {
    INT8 privacyStatusSupport = -1;  // m_bPrivacyStatusSupport
    INT8 kdvMode = -1;               // m_bKDVMode
    INT8 kdvShutter = -1;            // m_bKDVShutter
    INT8 biosPrivacyShutter = -1;    // m_bBiosPrivacyShutter
    INT8 privacyImage = -1;          // m_dwPrivacyImage
    INT8 privacyType = -1;           // m_dwPrivacyType
    BYTE rotate90 = 0;               // RotateDegree and m_dwRotateValue := 1
    BYTE noPrivacyInHlk = 0;         // m_bNoPrivacyInHLK := 1
    BYTE disableTouchAE = 0;         // m_DisableTouchAE := 1
    BYTE removeSmallYuv = 0;         // m_bRemoveSmallYuvFormats := 1
    BYTE threadPoolOverload = 0;     // m_bThreadPoolOverload := 1
};
struct BiosIdList {
    const StringListEntry* entries;
    ULONGLONG count;
    ULONGLONG prefixLength;  // every entry's length
    USHORT firstRecord;      // trace record before the walk (with the joined list); +1 on a match
    BiosIdEffect effect;
};

inline constexpr BiosIdEffect kKdvType2{.privacyStatusSupport = 1, .kdvMode = 1, .privacyType = 2};
inline constexpr BiosIdEffect kKdvImage3Type2{.privacyStatusSupport = 1, .kdvMode = 1, .privacyImage = 3, .privacyType = 2};
inline constexpr BiosIdEffect kBiosShutterType1{.biosPrivacyShutter = 1, .privacyImage = 0, .privacyType = 1};
inline constexpr BiosIdEffect kNoKdvImage2Type4{.privacyStatusSupport = 0, .kdvMode = 0, .privacyImage = 2, .privacyType = 4};
constexpr BiosIdEffect ImageType(INT8 image, INT8 type) { return {.privacyImage = image, .privacyType = type}; }

inline constexpr StringListEntry kBiosIds1[] = {ListEntry(L"K1")};
inline constexpr StringListEntry kBiosIds2[] = {ListEntry(L"K2AB")};
inline constexpr StringListEntry kBiosIds3[] = {ListEntry(L"K3A")};
inline constexpr StringListEntry kBiosIds4[] = {ListEntry(L"K4AA")};
inline constexpr StringListEntry kBiosIds5[] = {ListEntry(L"K5AA")};
inline constexpr StringListEntry kBiosIds6[] = {ListEntry(L"K6AA")};
inline constexpr StringListEntry kBiosIds7[] = {ListEntry(L"K7A")};
inline constexpr StringListEntry kBiosIds8[] = {ListEntry(L"K8")};
inline constexpr StringListEntry kBiosIds9[] = {ListEntry(L"K9AA")};
inline constexpr StringListEntry kBiosIds10[] = {ListEntry(L"L1")};
inline constexpr StringListEntry kBiosIds11[] = {ListEntry(L"L2AA")};
inline constexpr StringListEntry kBiosIds12[] = {ListEntry(L"L3A")};
inline constexpr StringListEntry kBiosIds13[] = {ListEntry(L"L4AA")};
inline constexpr StringListEntry kBiosIds14[] = {ListEntry(L"L5")};
inline constexpr StringListEntry kBiosIds15[] = {ListEntry(L"L6AA")};
inline constexpr StringListEntry kBiosIds16[] = {ListEntry(L"L7")};
inline constexpr StringListEntry kBiosIds17[] = {ListEntry(L"K2A")};  // also matches the versions of list 2
inline constexpr StringListEntry kBiosIds18[] = {ListEntry(L"L8AA")};
inline constexpr StringListEntry kBiosIds19[] = {ListEntry(L"L9A")};
inline constexpr StringListEntry kBiosIds20[] = {ListEntry(L"M1A")};
inline constexpr StringListEntry kBiosIds21[] = {ListEntry(L"M2A")};
inline constexpr StringListEntry kBiosIds22[] = {ListEntry(L"M3")};
inline constexpr StringListEntry kBiosIds23[] = {ListEntry(L"M4AA")};
inline constexpr StringListEntry kBiosIds24[] = {ListEntry(L"M5AA")};
inline constexpr StringListEntry kBiosIds25[] = {ListEntry(L"M6")};
inline constexpr StringListEntry kBiosIds26[] = {ListEntry(L"M7A")};
inline constexpr StringListEntry kBiosIds27[] = {ListEntry(L"M8AA")};
inline constexpr StringListEntry kBiosIds28[] = {ListEntry(L"M9")};
inline constexpr StringListEntry kBiosIds29[] = {ListEntry(L"N1AA")};
inline constexpr StringListEntry kBiosIds30[] = {ListEntry(L"N2AAAA")};
inline constexpr StringListEntry kBiosIds31[] = {ListEntry(L"N3A")};
inline constexpr StringListEntry kBiosIds32[] = {ListEntry(L"N4A")};
inline constexpr StringListEntry kBiosIds33[] = {ListEntry(L"P1AA")};
inline constexpr StringListEntry kBiosIds34[] = {ListEntry(L"P2AA")};

#define QS_BIOS_IDS(list, length, record, effect) BiosIdList{list, std::size(list), length, record, effect}
// Lists 1 to 32 (Pelkar and the other names of kNotebookVendors), in walking order.
inline constexpr BiosIdList kBiosIdLists[] = {
    QS_BIOS_IDS(kBiosIds1, 2, 108, kKdvType2),
    QS_BIOS_IDS(kBiosIds2, 4, 110, kKdvType2),
    QS_BIOS_IDS(kBiosIds3, 3, 112, kKdvType2),
    QS_BIOS_IDS(kBiosIds4, 4, 114, kKdvType2),
    QS_BIOS_IDS(kBiosIds5, 4, 116, (BiosIdEffect{.kdvMode = 1, .kdvShutter = 1, .privacyImage = 2, .privacyType = 2})),
    QS_BIOS_IDS(kBiosIds6, 4, 118, kKdvImage3Type2),
    QS_BIOS_IDS(kBiosIds7, 3, 120, kKdvImage3Type2),
    QS_BIOS_IDS(kBiosIds8, 2, 122, kBiosShutterType1),
    QS_BIOS_IDS(kBiosIds9, 4, 124, kBiosShutterType1),
    QS_BIOS_IDS(kBiosIds10, 2, 126, ImageType(2, 3)),
    QS_BIOS_IDS(kBiosIds11, 4, 128, (BiosIdEffect{.rotate90 = 1})),  // only for kBiosRotateModule
    QS_BIOS_IDS(kBiosIds12, 3, 132, ImageType(2, 3)),
    QS_BIOS_IDS(kBiosIds13, 4, 134, ImageType(2, 3)),
    QS_BIOS_IDS(kBiosIds14, 2, 136, BiosIdEffect{}),
    QS_BIOS_IDS(kBiosIds15, 4, 138, BiosIdEffect{}),
    QS_BIOS_IDS(kBiosIds16, 2, 140, ImageType(2, 4)),
    QS_BIOS_IDS(kBiosIds17, 3, 142, kNoKdvImage2Type4),
    QS_BIOS_IDS(kBiosIds18, 4, 144, kNoKdvImage2Type4),
    QS_BIOS_IDS(kBiosIds19, 3, 146, ImageType(8, 3)),
    QS_BIOS_IDS(kBiosIds20, 3, 148, ImageType(8, 4)),
    QS_BIOS_IDS(kBiosIds21, 3, 150, ImageType(2, 3)),
    QS_BIOS_IDS(kBiosIds22, 2, 152, ImageType(2, 5)),
    QS_BIOS_IDS(kBiosIds23, 4, 154, ImageType(2, 5)),
    QS_BIOS_IDS(kBiosIds24, 4, 156, (BiosIdEffect{.noPrivacyInHlk = 1})),
    QS_BIOS_IDS(kBiosIds25, 2, 158, ImageType(2, 6)),
    QS_BIOS_IDS(kBiosIds26, 3, 160, ImageType(2, 6)),
    QS_BIOS_IDS(kBiosIds27, 4, 162, ImageType(2, 6)),
    QS_BIOS_IDS(kBiosIds28, 2, 164, (BiosIdEffect{.disableTouchAE = 1})),
    QS_BIOS_IDS(kBiosIds29, 4, 166, (BiosIdEffect{.disableTouchAE = 1})),
    QS_BIOS_IDS(kBiosIds30, 6, 168, (BiosIdEffect{.removeSmallYuv = 1})),
    QS_BIOS_IDS(kBiosIds31, 3, 170, (BiosIdEffect{.threadPoolOverload = 1})),
    QS_BIOS_IDS(kBiosIds32, 3, 172, (BiosIdEffect{.privacyImage = 8})),
};
inline constexpr size_t kBiosRotateListIndex = 10;  // list 11
// List 33 (second vendor name) and list 34 (third vendor name).
inline constexpr BiosIdList kBiosIdList33 = QS_BIOS_IDS(kBiosIds33, 4, 174, ImageType(2, 3));
inline constexpr BiosIdList kBiosIdList34 = QS_BIOS_IDS(kBiosIds34, 4, 176, ImageType(2, 3));
#undef QS_BIOS_IDS

// ---- Camera modules of the feature configuration.
inline constexpr UsbModuleId kCoverDetectionModules[] = {{0x4E2D, 0x4301}};  // step 5: image 2, type 4
inline constexpr UsbModuleId kBiosRotateModule{0x4E2D, 0x4201};              // the one module of list 11
inline constexpr UsbModuleId kBiosPrivacyShutterModule{0x4E2D, 0x4401};      // step 10
inline constexpr UsbModuleId kKdvStatusModule{0x4E2D, 0x4501};               // step 14
inline constexpr UsbModuleId kOwnVidPrivacyModules[] = {{0x5E0A, 0x4601}};   // step 15 (the maker's own VID)

// ---- BIOS-id checks of InitializeTransform and the two control lists (only for Pelkar; the
// first k characters of the version, compared whole).
inline constexpr StringListEntry kTnrOffBiosIds[] = {ListEntry(L"N3TF")};          // k = 4
inline constexpr StringListEntry kHueSaturationBiosIds[] = {ListEntry(L"R2NE")};   // k = 4
inline constexpr UsbModuleId kHueSaturationModule{0x6B1F, 0xBE04};
inline constexpr StringListEntry kTnr40BiosIds[] = {ListEntry(L"Q1AA")};           // k = 4
inline constexpr StringListEntry kRgbBlurBiosIds2[] = {ListEntry(L"Q2")};          // k = 2
inline constexpr StringListEntry kRgbBlurBiosIds4[] = {ListEntry(L"Q3AA")};        // k = 4
