// The customer configuration over simulated cameras: every row of the customer table and every
// module list reached by a camera of its USB ids, the device configuration and members that
// initialisation leaves, the rotation and mirror/flip values, the KDV start-up fix and the stale
// privacy state.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "common/RegistryHelpers.h"
#include "controls/BaseController.h"
#include "module/init_rig.h"
#include "module/module_test_util.h"
#include "outpin/OutPin.h"
#include "vendor/BiosTables.h"
#include "vendor/CustomerConfig.h"
#include "vendor/ExtUnitBase.h"

namespace {

using inittest::InitRig;
using inittest::MakeProfile;
using inittest::RigOptions;
using inittest::Seed;

// The ids are printed as four upper-case hex digits with leading zeros, so 0x0F12 becomes 0F12.
// The result names the key of interface 00, the place where the cases put stored settings before
// the transform starts.
std::string SettingsKey(USHORT vid, USHORT pid) {
    char text[40];
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X&MI_00", unsigned(vid), unsigned(pid));
    return inittest::SettingsKeyText(text);
}

// The text is in .reg form and the version is pasted in as it is, so it must hold no quote or
// backslash. The rig has to exist already, and Initialize must come afterwards to see the value.
void SeedBios(const char* version) {
    Seed(std::string("[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS]\n\"BIOSVendor\"=\"Pelkar\"\n"
                     "\"BIOSVersion\"=\"") +
         version + "\"\n");
}

using Check = std::function<void(const CQsDMFT&)>;

struct Case {
    const char* name;
    USHORT vid, pid;
    // Runs after a successful Initialize on a const transform, so a check can look at the outcome
    // but not change it for the checks that follow.
    Check expect;
    // The logged text serves where the final members cannot tell the path taken, for example when
    // a closing value overwrites what a rule did. Null means that nothing is checked.
    const char* line = nullptr;      // logged
    const char* notLine = nullptr;   // not logged
    const char* bios = nullptr;      // Pelkar BIOS version
    std::string settings = {};       // .reg values of the settings key
    // If either is nonzero the camera gets a vendor unit with a chip that reports both. Two zeros
    // mean a camera without that unit, so a chip reporting 0 and 0 cannot be written as a case.
    USHORT fwRev = 0, fwRev2 = 0;    // with a chip: its firmware revisions
};

// The values every device ends with, whatever its class and rules did on the way.
void ExpectClosingValues(const CQsDMFT& d) {
    // These checks run after each case's own. A rule that touches one of these members can
    // therefore be seen only through its log line or another member, as with the old-firmware and
    // face-AE cases.
    EXPECT_EQ(d.m_deviceConfig.OutputYUVOnly, 1u);
    EXPECT_EQ(d.m_bSupportHWMjpegDecode.load(), 1u);
    EXPECT_EQ(d.m_deviceConfig.OutputRGB, 0u);
    EXPECT_EQ(d.m_deviceConfig.TNREnable, 0u);
    EXPECT_EQ(d.m_deviceConfig.EnableFaceAE, 0u);
    EXPECT_EQ(d.m_dwPelkarCapability, 0u);
    EXPECT_EQ(d.m_bSkipExternalRoi, 1u);
    EXPECT_EQ(d.m_bFaceAuthModeCheck, 1u);
    EXPECT_EQ(d.m_bEnableFaceTracking, 0u);
}

// Works on arrays and containers alike. The key must be copyable and ordered by operator<, because
// the keys seen so far are kept in a std::set.
template <class T, class Key>
void ExpectUnique(const T& list, Key key, const char* what) {
    std::set<decltype(key(*std::begin(list)))> seen;
    // insert gives false in `second` when the key is already there. EXPECT lets the loop go on, so
    // several repeats are reported in one run.
    for (const auto& e : list) EXPECT_TRUE(seen.insert(key(e)).second) << what << " repeats an entry";
}

// The pair compares by vendor id first and product id second, so equal product ids of different
// vendors count as different modules.
const auto ModuleKey = [](const UsbModuleId& m) { return std::pair<USHORT, USHORT>(m.vid, m.pid); };

}  // namespace

TEST(CustomerTables, NoRowOrEntryRepeats) {
    ExpectUnique(CustomerTable, [](const CustomerTableRow& r) { return std::pair<USHORT, USHORT>(r.vid, r.pid); },
                 "the customer table");
    for (const CustomerTableRow& r : CustomerTable) {
        EXPECT_EQ(r.reserved, 0u);
        // The bitwise OR of the three bytes is 0 only if each of them is 0.
        EXPECT_EQ(r.reserved2[0] | r.reserved2[1] | r.reserved2[2], 0);
    }
    ExpectUnique(kVgaProductIds, [](USHORT p) { return p; }, "the VGA list");
    ExpectUnique(kOldFirmwareModules, [](const OldFirmwareEntry& e) { return ModuleKey(e.module); }, "old firmware");
    ExpectUnique(kKdvResetModules, [](const KdvResetEntry& e) { return ModuleKey(e.module); }, "KDV reset");
    // Each KDV-reset address is used once: the three addresses are three cases.
    ExpectUnique(kKdvResetModules, [](const KdvResetEntry& e) { return e.address; }, "KDV reset addresses");
}

TEST(CustomerTables, LookupsTakeTheFirstExactRow) {
    // The low half is 0x52 and the high half is 1, so the whole word is 0x0000000100000052. A
    // lookup that cut the result to 32 bits would lose the upper option.
    EXPECT_EQ(LookupCustomerFlags(0x6B1F, 0xC102), ULONGLONG(0x2 | 0x40 | 0x10) | ULONGLONG(1) << 32);
    // Ids without a row give flags 1, not 0. The unknown device in the table below ends with the
    // same 1 in m_SubscriberSubclass.
    EXPECT_EQ(LookupCustomerFlags(0x6B1F, 0xC1FF), 1u);  // no row
    EXPECT_EQ(LookupCustomerFlags(0xC102, 0x6B1F), 1u);  // ids swapped
    // The rig's camera has other ids than the ones asked for, so the class must come from the
    // arguments. Initialize is not called, since the lookup does not need it.
    InitRig rig(MakeProfile(sim::CameraKind::Rgb, 0x2C7E, 0x4A13, {PIN_CATEGORY_CAPTURE}));
    // 0xFF is class 255, which the next test treats as a general device; ids without a row give
    // class 0 instead.
    EXPECT_EQ(rig.Dmft()->LookupMainSubscriber(0x6B1F, 0xCB01), 0xFF);
    EXPECT_EQ(rig.Dmft()->LookupMainSubscriber(0x6B1F, 0xC1FF), 0);
}

// Initialising the transform on a camera of each row and each rule gives the configuration the
// tables say. Every row of the customer table is reached (checked at the end).
TEST(StartCustomize, ClassesOptionsListsAndRules) {
    // Each entry is one camera, started from nothing. Some ids appear twice with a different BIOS
    // or firmware, so that the pair shows what that one input changes. A new row in the customer
    // table needs a camera here, or the loop at the end fails.
    const Case cases[] = {
        // -- Devices without a row and the general class.
        {"unknown device", 0x2C7E, 0x4A13, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_SubscriberSubclass, 1u);
             EXPECT_EQ(d.m_MainSubscriber, 0);
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
         }, "<DMFT> vid : 0x2c7e pid : 0x4a13 ,1 \n"},
        {"class 9 is general", 0x6B1F, 0xC901, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.AutoFlicker, 1u);
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
         }, "GENERAL_SUBSCRIBER SUB_AutoFlicker device plug in.\n"},
        {"class 255 is general", 0x6B1F, 0xCB01, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.YelkProper, 1u);
             EXPECT_EQ(d.m_deviceConfig.MirrorFlipCaps, 1u);
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 1u);
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
             EXPECT_EQ(d.m_deviceConfig.SkinBeautify, 1u);
             EXPECT_EQ(d.m_deviceConfig.AutoFlicker, 1u);
         }, "<DMFT> GENERAL_SUBSCRIBER SUB_NoRGB device plug in.\n"},
        {"class 11 with privacy image 1", 0x6B1F, 0xCB02,
         [](const CQsDMFT& d) { EXPECT_EQ(d.m_dwPrivacyImage, 1u); }, "<DMFT> GENERAL_SUBSCRIBER device plug in.\n"},
        // -- JX_TENVIRA_CLASS.
        {"class 1 without options", 0x6B1F, 0xC101, [](const CQsDMFT& d) {
             // The option word spans both halves: bit 32 and bit 3 are set, which makes
             // 0x0000000100000008.
             EXPECT_EQ(d.m_SubscriberSubclass, ULONGLONG(1) << 32 | 0x8);
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
             EXPECT_EQ(d.m_deviceConfig.MirrorFlipCaps, 1u);
             EXPECT_EQ(d.m_dwPrivacyType, 0u);  // no BIOS feature configuration for class 1
         }, "<DMFT> JX_TENVIRA_CLASS SUB_NoPhotoPin device plug in.\n"},
        {"class 1 photo pin, TNR 18, sensor IQ", 0x6B1F, 0xC102, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 1u);
             // The level of 18 lands both in the device configuration and in the global
             // g_TNRLevel. Other cases show that the two can differ.
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 18u);
             EXPECT_EQ(g_TNRLevel.load(), 18u);
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
             EXPECT_EQ(d.m_bSensorIQ, 1u);
             EXPECT_EQ(d.m_bLightCorrectSupport, 0u);
         }, "<DMFT> JX support sensor IQ\n"},
        {"class 1 light correct", 0x6B1F, 0xC103, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 18u);
             EXPECT_EQ(d.m_bLightCorrectSupport, 1u);
             EXPECT_EQ(d.m_bSensorIQ, 0u);
         }, "<DMFT> JX_TENVIRA_CLASS SUB_TNR18 device plug in.\n"},
        // -- KQ_TENVIRA_CLASS.
        {"class 2", 0x6B1F, 0xC201, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
         }, "<DMFT> KQ_TENVIRA_CLASS SUB_NoPhotoPin device plug in.\n"},
        // -- PELKAR_JAPAN_CLASS.
        {"class 3 fallback", 0x6B1F, 0xC301, [](const CQsDMFT& d) {
             // The decode fallback is what a plain class 3 camera ends with. The later cases of
             // this class that expect 0 show which options and module lists take it away again.
             EXPECT_EQ(d.m_bMjpegDecodeFallback, 1u);
             EXPECT_EQ(d.m_deviceConfig.MirrorFlipCaps, 1u);
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
             EXPECT_EQ(d.m_bFrameStopDetect, 1u);
         }},
        {"class 3 VGA keeps no fallback", 0x6B1F, 0xC302,
         [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u); }, "<DMFT> AddRegistryForVGA for VGA.\n"},
        {"class 3 TNR 40", 0x6B1F, 0xC303, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 40u);
             EXPECT_EQ(d.m_deviceConfig.TNRNormal, 0u);
             EXPECT_EQ(d.m_deviceConfig.DecodedRGB, 1u);
             EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u);
         }, "<DMFT> PELKAR_JAPAN_CLASS SUB_TNR40 device plug in.\n"},
        {"class 3 TNR 40 on a TNR-off BIOS", 0x6B1F, 0xC303, [](const CQsDMFT& d) {
             // The same camera as in the case before; only the BIOS differs. Its option for level
             // 40 is then not applied, the level ends at 8 and the option's log line must be
             // absent.
             EXPECT_EQ(d.m_bTNROffByBiosId, 1u);
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 8u);
         }, nullptr, "<DMFT> PELKAR_JAPAN_CLASS SUB_TNR40 device plug in.\n", "N3TF27WW"},
        {"class 3 flicker, map, TNR 10", 0x6B1F, 0xC304, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.AutoFlicker, 1u);
             EXPECT_EQ(d.m_deviceConfig.ResMapCount, 8u);
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
             // TNR 10 shows in the global alone: g_TNRLevel is 10 while the level in the
             // configuration stays at 8. Reading just one of them would miss the difference.
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 8u);
             EXPECT_EQ(g_TNRLevel.load(), 10u);
         }, "<DMFT> PELKAR_JAPAN_CLASS SUB_TNR10 device plug in.\n"},
        {"Japan TNR-40 list", 0x6B1F, 0xC310, [](const CQsDMFT& d) { EXPECT_EQ(d.m_deviceConfig.TNRLevel, 40u); }},
        {"Japan TNR-40 list on a TNR-black BIOS", 0x6B1F, 0xC310, [](const CQsDMFT& d) {
             // The module is on the level-40 list, but this BIOS wins over the list and the level
             // ends at 8, as with the TNR-off BIOS above.
             EXPECT_EQ(d.m_biosCustomFlags[kBiosFlagTNRBlack], 1);
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 8u);
         }, nullptr, nullptr, "G9A1"},
        {"Japan decode list", 0x6B1F, 0xC311, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.DecodedRGB, 1u);
             EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u);
         }},
        {"Japan ROI and touch lists", 0x6B1F, 0xC312, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_bRoiStableWorkaround, 1u);
             EXPECT_EQ(d.m_DisableTouchAE, 1u);
         }},
        {"background blur restores its state", 0x6B1F, 0xC313, [](const CQsDMFT& d) {
             // The last argument of this case stores OpenBlurForProperty as 1 before the start.
             // The control value of 1 comes from there, while the support flag comes from the
             // module.
             EXPECT_EQ(d.m_bBgBlurSupport, 1u);
             EXPECT_EQ(d.m_deviceConfig.DecodedRGB, 1u);
             EXPECT_EQ(d.m_bBgBlurProperty_Ctrl, 1u);
         }, "<DMFT> restore the blur state 1 \n", nullptr, nullptr, "\"OpenBlurForProperty\"=dword:00000001\n"},
        {"Japan AI list A", 0x6B1F, 0xC314, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u); }},
        {"list B", 0x6B1F, 0xC315, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u); }},
        {"rotate 270", 0x6B1F, 0xC316, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.RotateDegree, 3u);
             EXPECT_EQ(d.m_dwRotateValue, 3u);
         }, "Set RotateDegreeValue=0n3, need rotate 270\n"},
        {"Japan AI list E", 0x6B1F, 0xC317, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u); }},
        {"Japan AI list E on an AI-black BIOS", 0x6B1F, 0xC317,
         [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 1u); }, "supportAIBlack=true\n", nullptr, "G8A1"},
        {"Japan decode list D", 0x6B1F, 0xC318, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u); }},
        {"decode rule F", 0x6B1F, 0xC319, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 0u); }},
        {"old firmware", 0x6B1F, 0xC31A, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bMjpegDecodeFallback, 1u); },
         "<DMFT> m_bSupportHWMjpegDecode is false because old FW\n", nullptr, nullptr, {}, 0x02FF, 0},
        {"good firmware", 0x6B1F, 0xC31A, [](const CQsDMFT&) {}, nullptr,
         "<DMFT> m_bSupportHWMjpegDecode is false because old FW\n", nullptr, {}, 0x0300, 0},
        {"old second firmware word", 0x6B1F, 0xC31B, [](const CQsDMFT& d) { EXPECT_EQ(d.m_dwFWRev2, 0x1F); },
         "<DMFT> m_dwVID = 7a4d, m_dwPID=7e58, m_dwPID is 0300, m_dwFWRev2 is 001F\n", nullptr, nullptr, {}, 0x0300,
         0x001F},
        {"class 3 on a decoder-black BIOS", 0x6B1F, 0xC301, [](const CQsDMFT&) {},
         "<DMFT> Disable HW decoder by BIOS ID\n", nullptr, "G7A1"},
        // -- PELKAR_JAPAN_AIO_CLASS (4 and 5 alike).
        {"class 4", 0x6B1F, 0xC401, [](const CQsDMFT& d) {
             // Photo pin and mirror/flip both stay at 0 for this class, while the class 3 fallback
             // case ends with mirror/flip at 1. Code that treats the two classes alike would fail
             // on one of them.
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
             EXPECT_EQ(d.m_deviceConfig.SkinBeautify, 1u);
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
             EXPECT_EQ(d.m_deviceConfig.MirrorFlipCaps, 0u);
             EXPECT_EQ(d.m_bFrameStopDetect, 1u);
             EXPECT_EQ(d.m_bRGBBlurControl, 0u);
         }, "<DMFT> PELKAR_JAPAN_AIO_CLASS SUB_SkinBeautify device plug in.\n"},
        {"class 4 blur list", 0x6B1F, 0xC402, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bRGBBlurControl, 1u); }},
        {"class 5 of the maker's own vendor id", 0x5E0A, 0xC501, [](const CQsDMFT& d) {
             // The BIOS version given here is the one that turns on level 40 for the class 6 case
             // further down, so the 0 below depends on the class or its module and not on the
             // BIOS.
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
             EXPECT_EQ(d.m_deviceConfig.SkinBeautify, 1u);
             EXPECT_EQ(d.m_bTNR40ByBiosId, 0u);  // the TNR-40 BIOS id does not hold here
         }, "<DMFT> PELKAR_JAPAN_AIO_CLASS SUB_HideIR device plug in.\n", nullptr, "Q1AA12WW"},
        // -- PELKAR_SHANGHAI_CLASS.
        {"class 6 without VGA", 0x5D3A, 0x6C06, [](const CQsDMFT& d) {
             // No VGA entry applies, so the YUV-only line must appear and the VGA registry line
             // must not. The next case expects exactly the reverse.
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
             EXPECT_EQ(d.m_deviceConfig.MirrorFlipCaps, 0u);
         }, "<DMFT> PELKAR_SHANGHAI_CLASS SUB_VGA, Only output YUV.\n", "<DMFT> AddRegistryForVGA for VGA.\n"},
        {"class 6 with VGA and every option", 0x6B1F, 0xC601, [](const CQsDMFT& d) {
             // Two levels meet here: the configuration holds 40 with TNRNormal at 1, and the
             // global holds 10.
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 40u);
             EXPECT_EQ(d.m_deviceConfig.TNRNormal, 1u);
             EXPECT_EQ(g_TNRLevel.load(), 10u);
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
         }, "<DMFT> AddRegistryForVGA for VGA.\n", "<DMFT> PELKAR_SHANGHAI_CLASS SUB_VGA, Only output YUV.\n"},
        {"class 6 device name", 0x6B1F, 0xC602, [](const CQsDMFT&) {},
         "<DMFT> Override DeviceName for special device ID.\n"},
        {"class 6 TNR 40 by BIOS id", 0x6B1F, 0xC603, [](const CQsDMFT& d) {
             // Level 40 comes from the BIOS id here, not from an option in the row, and TNRNormal
             // is 0 where the case with every option has 1.
             EXPECT_EQ(d.m_bTNR40ByBiosId, 1u);
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 40u);
             EXPECT_EQ(d.m_deviceConfig.TNRNormal, 0u);
         }, "<DMFT> PELKAR_SHANGHAI_CLASS SUB_TNR40 device plug in by BIOS ID enable.\n", nullptr, "Q1AA12WW"},
        {"class 6 VGA product id", 0x6B1F, 0x0A61, [](const CQsDMFT&) {}, "<DMFT> AddRegistryForVGA for VGA.\n"},
        // -- WEMB_CLASS, VOSK_CLASS, TAMREL_CLASS.
        {"class 7 LED mode 2", 0x6B1F, 0xC701, [](const CQsDMFT& d) {
             // The two LED cases differ in their product ids and end with modes 2 and 1, so a
             // mix-up of the two options fails both.
             EXPECT_EQ(d.m_deviceConfig.LedMode, 2u);
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
             EXPECT_EQ(d.m_deviceConfig.MirrorFlipCaps, 1u);
         }},
        {"class 7 LED mode 1", 0x6B1F, 0xC702, [](const CQsDMFT& d) { EXPECT_EQ(d.m_deviceConfig.LedMode, 1u); }},
        {"class 8 photo pin wins", 0x6B1F, 0xC801, [](const CQsDMFT& d) {
             // The log line for the missing photo pin appears and the photo pin is on all the
             // same: when both options apply, the pin prevails.
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 1u);
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 20u);
             EXPECT_EQ(d.m_deviceConfig.HideIR, 1u);
         }, "<DMFT> VOSK_CLASS SUB_NoPhotoPin device plug in.\n"},
        {"class 10", 0x6B1F, 0xCA01, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_deviceConfig.AutoFlicker, 1u);
             EXPECT_EQ(d.m_deviceConfig.ResMapCount, 8u);
             // The map has eight entries, so index 7 is its last. Checking that one shows that the
             // whole map was copied and not just its beginning.
             EXPECT_EQ(d.m_deviceConfig.ResMap[7].FormatCode, 0x103u);
             EXPECT_EQ(d.m_deviceConfig.ResMap[7].Height, 180u);
             EXPECT_EQ(d.m_deviceConfig.PhotoPin, 0u);
         }, "<DMFT> TAMREL_CLASS SUB_PkResMap device plug in.\n"},
        // -- Module rules.
        {"rule RGB blur", 0x4E2D, 0x2101, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bRGBBlurControl, 1u); }},
        {"rule watchdog", 0x4E2D, 0x2201, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bFrameStopDetect, 1u); }},
        {"rule IR L8", 0x4E2D, 0x2301, [](const CQsDMFT& d) { EXPECT_EQ(d.m_deviceConfig.L8Outputs, 1u); },
         "<DMFT> Patch for IR Mjpeg Format \n"},
        {"rule IR MJPEG", 0x4E2D, 0x2401, [](const CQsDMFT& d) { EXPECT_EQ(d.m_deviceConfig.L8Outputs, 0u); },
         "<DMFT> Patch for IR Mjpeg Format \n"},
        {"rule rotate 90", 0x4E2D, 0x2501, [](const CQsDMFT& d) { EXPECT_EQ(d.m_dwRotateValue, 1u); },
         "Set RotateDegreeValue=0n1, need rotate 90\n"},
        {"rules Zuno", 0x4E2D, 0x2601, [](const CQsDMFT& d) {
             // Several rules hold for this one module, and each leaves its own trace in the
             // members. The unit pointer stays null because the simulated camera offers no such
             // unit, and initialisation must still succeed.
             EXPECT_EQ(d.m_bZunoDevice, 1u);
             EXPECT_EQ(d.m_dwPrivacyImage, 6u);
             EXPECT_EQ(d.m_dwPrivacyType, 3u);
             EXPECT_EQ(d.m_bRoiStableWorkaround, 1u);
             EXPECT_EQ(d.m_pZunoExtUnit, nullptr);  // the camera has no Zuno unit
         }, "<DMFT>  Prepare to get ZUNO externsion control !"},
        {"rule Zorvi", 0x4E2D, 0x2701, [](const CQsDMFT& d) {
             // Type and image are set together with the device flag, here as 1 and 7, where the
             // Zuno module gets 3 and 6.
             EXPECT_EQ(d.m_dwPrivacyType, 1u);
             EXPECT_EQ(d.m_dwPrivacyImage, 7u);
             EXPECT_EQ(d.m_bZorviDevice, 1u);
         }},
        {"rule no metadata", 0x4E2D, 0x2801, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bDisableCustomMetadata, 1u); }},
        {"rule no still pin", 0x3A9C, 0x0F12, [](const CQsDMFT& d) { EXPECT_EQ(d.m_deviceConfig.DisableStillPin, 1u); },
         "Set DisableStillPin = 1\n"},
        {"rule decoded RGB", 0x4E2D, 0x2A01, [](const CQsDMFT& d) { EXPECT_EQ(d.m_deviceConfig.DecodedRGB, 1u); }},
        {"rule privacy image 5", 0x4E2D, 0x2C01, [](const CQsDMFT& d) { EXPECT_EQ(d.m_dwPrivacyImage, 5u); }},
        {"rule face AE off", 0x4E2D, 0x2D01, [](const CQsDMFT&) {}, "Set EnableFaceAE = 0\n"},
        {"rule no 3A poll", 0x4E2D, 0x2E01, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bSkipPolling3A, 1u); }},
        {"rule decoded RGB 2", 0x4E2D, 0x2F01, [](const CQsDMFT& d) { EXPECT_EQ(d.m_deviceConfig.DecodedRGB, 1u); }},
        {"rule full-frame ROI", 0x4E2D, 0x3001, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bRoiFullFrameSize, 1u); }},
        {"rule GPIO", 0x4E2D, 0x3101, [](const CQsDMFT&) {}, "Face Tracking control by GPIO!!!\r\n"},
        {"rule face authentication", 0x4E2D, 0x3201, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_dwPrivacyType, 0u);
             EXPECT_EQ(d.m_bRemove424x240, 1u);
         }},
        {"rule direct power line", 0x4E2D, 0x3401, [](const CQsDMFT& d) { EXPECT_EQ(d.m_bPowerLineDirect, 1u); }},
        {"rule TNR 40", 0x4E2D, 0x3501, [](const CQsDMFT& d) {
             // The module rule gives the same end result as the class 3 option for level 40: level
             // 40 with TNRNormal at 0.
             EXPECT_EQ(d.m_deviceConfig.TNRLevel, 40u);
             EXPECT_EQ(d.m_deviceConfig.TNRNormal, 0u);
         }},
        {"rule touch off", 0x5E0A, 0x3601, [](const CQsDMFT& d) { EXPECT_EQ(d.m_DisableTouchAE, 1u); }},
        {"rule Yelk without shutter", 0x4E2D, 0x3701, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_bYelkDevice, 1u);
             EXPECT_EQ(d.m_dwPrivacyType, 1u);
         }, "<DMFT>  Prepare to get YELK externsion control !"},
        {"rule Yelk with shutter", 0x5E0A, 0x3702, [](const CQsDMFT& d) {
             // The shutter is announced by a registry value that the loop below stores for this
             // case alone. With it the privacy type is 3, without it the case before ends with 1.
             EXPECT_EQ(d.m_bPrivacyShutter, 1u);
             EXPECT_EQ(d.m_dwPrivacyType, 3u);
         }},
        {"rule frame rate", 0x4E2D, 0x3901, [](const CQsDMFT& d) {
             EXPECT_EQ(d.m_bFrameRateControl, 1u);
             EXPECT_EQ(d.m_bDarkFrameControl, 1u);
         }},
    };
    // Collects the ids of the cameras that got through their checks, to be compared with the
    // customer table after the loop. It has to live outside the loop, since the rig is rebuilt for
    // each case.
    std::set<std::pair<USHORT, USHORT>> reached;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        // The firmware cases sit right at the limit: 0x02FF counts as old and 0x0300 as good. The
        // second word is tested with a good first word, so that it alone causes the message.
        if (c.fwRev || c.fwRev2) {
            options.vendorUnit = true;
            options.chip.firmwareRevision = c.fwRev;
            options.chip.firmwareRevision2 = c.fwRev2;
        }
        // The rig is built before the seeds and initialised after them, because the transform
        // reads the BIOS and the stored settings while it starts.
        InitRig rig(MakeProfile(sim::CameraKind::Rgb, c.vid, c.pid, {PIN_CATEGORY_CAPTURE}), options);
        if (c.bios) SeedBios(c.bios);
        // The seed is tied to the case by its name. Whoever renames that case must change this
        // text too, or the shutter value is not stored and the expected type 3 is not reached.
        if (std::string(c.name) == "rule Yelk with shutter")
            Seed("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\DISPLAY]\n\"PrivacyShutter\"=dword:00000001\n");
        if (!c.settings.empty()) Seed("[" + SettingsKey(c.vid, c.pid) + "]\n" + c.settings);
        // The capture starts before Initialize, since the expected lines are logged during
        // initialisation.
        moduletest::TraceCapture trace;
        // A failure here returns from the whole test: the remaining cases do not run and the
        // comparison with the customer table is not made.
        ASSERT_EQ(rig.Initialize(), S_OK);
        const CQsDMFT& d = *rig.Dmft();
        c.expect(d);
        ExpectClosingValues(d);
        if (c.line) {
            EXPECT_TRUE(trace.Logged(c.line)) << c.line;
        }
        if (c.notLine) {
            EXPECT_FALSE(trace.Logged(c.notLine)) << c.notLine;
        }
        // The controller received the word and the record as they ended.
        ASSERT_NE(d.m_pController, nullptr);
        // The controller has its own device configuration. Comparing the level shows that it was
        // handed over after the classes, lists and rules had done their work, not before.
        EXPECT_EQ(d.m_pController->GetDeviceConfig().TNRLevel, d.m_deviceConfig.TNRLevel);
        // Recorded at the end of the loop body, so a camera whose initialisation failed does not
        // count as having reached its row.
        reached.insert({c.vid, c.pid});
    }
    // Goes from the table to the cases, the opposite direction to the loop above, and so catches a
    // row for which nobody wrote a case.
    for (const CustomerTableRow& r : CustomerTable)
        EXPECT_TRUE(reached.count({r.vid, r.pid})) << std::hex << r.vid << ":" << r.pid << " is reached by no camera";
}

TEST(StartCustomize, PelkarJapanWritesThePowerLineDefaultOnce) {
    InitRig rig(MakeProfile(sim::CameraKind::Rgb, 0x6B1F, 0xC301, {PIN_CATEGORY_CAPTURE}));
    ASSERT_EQ(rig.Initialize(), S_OK);
    // Starts at 7 so that the expected 0 must have been read from the registry and cannot be the
    // variable's own start value.
    ULONGLONG value = 7;
    ASSERT_TRUE(ReadRegistryQWord(rig.Dmft()->m_hPropertyKey, L"PROC_POWERLINE", &value));
    EXPECT_EQ(value, 0u);
}

TEST(RotateAndMirror, EffectiveValues) {
    InitRig rig(MakeProfile(sim::CameraKind::Rgb, 0x6B1F, 0xC316, {PIN_CATEGORY_CAPTURE}));  // rotate 270
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* d = rig.Dmft();
    struct Step {
        UINT32 value, expected;
    } steps[] = {{2, 1}, {0xFFFFFFFF, 1}, {1, 0}, {0xFFFFFFFE, 1}, {0x7FFFFFFF, 2}};
    // The camera's base is 3 and the result is the sum modulo 4: 3 + 2 = 5 gives 1, 3 + 1 = 4
    // gives 0, and 0xFFFFFFFE, which ends in binary 10, gives 1 like the 2. The all-ones value
    // departs from this: the sum would give 2, yet the result is 1, the same as in the step before
    // it.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        EXPECT_EQ(d->SetRotateValue(s.value), s.expected);
        // The stored value has to stay within the four quarter turns 0 to 3, whatever was passed
        // in.
        EXPECT_LE(d->m_dwRotateValue, 3u);
    }

    struct Mirror {
        UINT32 mirrorBase, flipBase, value, stored, persisted;
    } mirrors[] = {{0, 0, 5, 1, 1}, {1, 0, 5, 2, 1}, {0, 1, 2, 3, 2}, {1, 3, 3, 3, 3}};
    // The rows fit one sum: the value and both bases are added and the low two bits are kept. With
    // mirror base 1 and value 5 that is 6, stored as 2. The persisted value leaves the bases out:
    // 5 keeps its low two bits and is saved as 1.
    for (const Mirror& m : mirrors) {
        SCOPED_TRACE(m.value);
        // The bases are written straight into the configuration, so one camera serves for the four
        // combinations. Both must be set before the call, which reads them.
        d->m_deviceConfig.MirrorBase = m.mirrorBase;
        d->m_deviceConfig.FlipBase = m.flipBase;
        d->SetMirrorFlipValue(m.value);
        EXPECT_EQ(d->m_dwMirrorFlipValue, m.stored);
        ULONGLONG persisted = 0;
        // Read after each step, so that a value left over from the previous row would be noticed
        // where the rows differ.
        ASSERT_TRUE(ReadRegistryQWord(d->m_hPropertyKey, L"MirrorFlipValue", &persisted));
        EXPECT_EQ(persisted, m.persisted);
    }
}

// The KDV start-up fix: the cover mode goes to 0, the stale privacy state is cleared, and with a
// saved shutter-on mode 1 the listed module's chip byte is reset.
TEST(PelkarKDVInitFix, ResetsPerModule) {
    struct Case {
        const char* name;
        USHORT pid;
        DWORD lastShutterOnMode;
        std::optional<uint32_t> address;  // the chip byte written 0
    } cases[] = {
        {"first address", 0x3B01, 1, 0xC641},
        {"second address", 0x3B02, 1, 0xC648},
        {"third address", 0x3B03, 1, 0xC649},
        {"listed module, mode 0", 0x3B01, 0, std::nullopt},
        {"module not listed", 0x3B7F, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        // The case needs both units: the vendor unit brings the chip whose writes are counted, and
        // the extended unit holds the cover mode.
        options.vendorUnit = true;
        options.extendedUnit = true;
        InitRig rig(MakeProfile(sim::CameraKind::Rgb, 0x4E2D, c.pid, {PIN_CATEGORY_CAPTURE}), options);
        char values[200];
        // A .reg dword takes eight hex digits, hence %08x. DebugGLU is stored along with the other
        // two because the privacy status support checked below depends on it.
        std::snprintf(values, sizeof values,
                      "\"LastShutterOnMode\"=dword:%08x\n\"PrivacyStatus\"=dword:00000001\n\"DebugGLU\"=dword:00000001\n",
                      unsigned(c.lastShutterOnMode));
        Seed("[" + SettingsKey(0x4E2D, c.pid) + "]\n" + values);
        // Presets a value other than 0, so that the 0 read after the start shows that the cover
        // mode was really written.
        rig.ExtendedUnit()->SetValue(QVX_EXT_COVER_MODE_CTL, 5);
        moduletest::TraceCapture trace;
        ASSERT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* d = rig.Dmft();
        EXPECT_EQ(d->m_bPrivacyStatusSupport, 1u);  // the debug path of the BIOS configuration
        EXPECT_EQ(rig.ExtendedUnit()->Value(QVX_EXT_COVER_MODE_CTL), std::optional<int64_t>(0));
        // The stored mode ends up in two members: the saved one keeps what was found at the start,
        // and the live one is back at 0. Code that needs the earlier mode has to use the saved
        // member.
        EXPECT_EQ(d->m_dwLastShutterOnModeSaved, c.lastShutterOnMode);
        EXPECT_EQ(d->m_dwLastShutterOnMode.load(), 0u);
        size_t zeroWrites = 0;
        // Writes are counted instead of reading the byte at the end, because a 0 in memory would
        // not tell whether it was written, or how often. The listed modules must write it exactly
        // once.
        for (const sim::ChipMemoryWrite& w : rig.Chip()->MemoryWrites())
            if (c.address && w.address == *c.address && w.value == 0) ++zeroWrites;
        EXPECT_EQ(zeroWrites, c.address ? 1u : 0u);
        // Mode 1 clears the stale state a second time, on every module.
        const size_t expectedClears = c.lastShutterOnMode == 1 ? 2 : 1;
        // With mode 1 the line must come twice and with mode 0 once. The module that is not on the
        // list follows the same rule, as its mode is 1.
        EXPECT_EQ(trace.Count("<DMFT> Write PrivacyState to 0\n"), expectedClears);
        // This line depends on the mode alone. For the module that is not listed it is logged
        // although no address is expected, so the line by itself does not prove that a chip byte
        // was written.
        EXPECT_EQ(trace.Logged("<DMFT> Reset KDV by register"), c.lastShutterOnMode == 1);
    }
}

TEST(ClearStalePrivacyState, OnlyStatusOneWithModeTwo) {
    struct Case {
        const char* name;
        const char* values;
        bool cleared;
    } cases[] = {
        {"status 1, mode 2", "\"PrivacyStatus\"=dword:00000001\n\"PrivacyMode\"=dword:00000002\n", true},
        {"status 1, mode 1", "\"PrivacyStatus\"=dword:00000001\n\"PrivacyMode\"=dword:00000001\n", false},
        {"status 0, mode 2", "\"PrivacyStatus\"=dword:00000000\n\"PrivacyMode\"=dword:00000002\n", false},
        {"nothing stored", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRig rig(MakeProfile(sim::CameraKind::Rgb, 0x2C7E, 0x4A13, {PIN_CATEGORY_CAPTURE}));
        ASSERT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* d = rig.Dmft();
        // The values go in after Initialize, so the start-up steps do not act on them and the call
        // below is the first to see them. PrivacyState is 1 in each case, which makes a clear
        // visible as a change to 0.
        Seed("[" + SettingsKey(0x2C7E, 0x4A13) + "]\n" + c.values + "\"PrivacyState\"=dword:00000001\n");
        Microsoft::WRL::ComPtr<COutPin> pin(d->GetOutPinOrNullPin());
        // Opened after Initialize, so that a line logged during the start is not taken for one
        // from the call under test.
        moduletest::TraceCapture trace;
        d->ClearStalePrivacyState(pin.Get());
        // 9 is neither of the two possible results, so the comparison depends on the value that
        // was read.
        DWORD state = 9;
        ASSERT_TRUE(ReadRegistryWord(d->m_hPropertyKey, L"PrivacyState", &state));
        EXPECT_EQ(state, c.cleared ? 0u : 1u);
        // The log line must agree with the registry: it appears in the one case that clears the
        // state and in none of the others.
        EXPECT_EQ(trace.Logged("<DMFT> Write PrivacyState to 0\n"), c.cleared);
    }
}

// With the platform's camera effects present, the closing step says so, except for the exempt
// modules and when the check is off.
TEST(StartCustomize, PlatformEffectsMessage) {
    struct Case {
        const char* name;
        USHORT vid, pid;
        UINT32 checkOff;
        bool logged;
    } cases[] = {
        {"other module", 0x2C7E, 0x4A13, 0, true},
        {"exempt module", 0x4E2D, 0x3A01, 0, false},
        {"check off", 0x2C7E, 0x4A13, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRig rig(MakeProfile(sim::CameraKind::Rgb, c.vid, c.pid, {PIN_CATEGORY_CAPTURE}));
        ASSERT_EQ(rig.Initialize(), S_OK);
        CQsDMFT* d = rig.Dmft();
        // Set after Initialize, so that the machine running the test does not decide the outcome.
        // The customer step is then run again by hand to see the two flags.
        d->m_bMEPSupport = 1;  // the effects package of the device tree, as the platform reports it
        d->m_bMEPCheckOff = c.checkOff;
        // Covers only the second run of the step; what the first one logged during Initialize is
        // left out.
        moduletest::TraceCapture trace;
        d->StartCustomize(c.vid, c.pid);
        // The exempt module has the check switched on, and the case with the check off uses an
        // ordinary module. Each of the two conditions is therefore shown to silence the message by
        // itself.
        EXPECT_EQ(trace.Logged("Detect MEP support so disable Quorvex AI\n"), c.logged);
    }
}
