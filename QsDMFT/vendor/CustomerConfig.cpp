// The customer configuration (see CustomerConfig.h; data in CustomerTables.h).
#include "vendor/CustomerConfig.h"

#include <memory>
#include <new>

#include "CoreModuleLists.h"
#include "QsDMFT.h"
#include "common/DeviceInterfaceValues.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "outpin/OutPin.h"
#include "processors/VP_Privacy.h"
#include "vendor/BiosConfig.h"
#include "vendor/ExtUnitBase.h"

std::atomic<UINT32> g_TNRLevel{8};

namespace {

constexpr USHORT kRecordZunoModule = 208;

bool InList(std::span<const UsbModuleId> list, USHORT vid, USHORT pid) { return IsModuleInList(list, vid, pid); }

bool IsVgaProduct(USHORT pid) {
    for (USHORT id : kVgaProductIds)
        if (id == pid) return true;
    return false;
}

void SetTnrLevel(DeviceConfig& config, UINT32 level) {
    config.TNRLevel = level;
    g_TNRLevel.store(level, std::memory_order_relaxed);
}

// Binds a customer extension unit once; a unit that cannot be bound leaves the member null.
void BindCustomerUnit(ExtUnitBase** unit, const GUID& guid, const char* name,
                      Microsoft::WRL::ComPtr<IKsControl>& ksControl, const std::atomic<BYTE>* deviceRemoved) {
    if (!*unit) {
        HRESULT hr = E_FAIL;
        std::unique_ptr<ExtUnitBase> bound(new (std::nothrow) ExtUnitBase(
            reinterpret_cast<IUnknown**>(ksControl.GetAddressOf()), &guid, &hr, deviceRemoved));
        if (!bound) hr = E_OUTOFMEMORY;
        if (FAILED(hr)) {
            // The two bytes after the family name belong to the log text as it has always been.
            LogInfo("<DMFT>  %s\xA1\x40" "Extended is not exist  0x%08X !", name, unsigned(hr));
            return;
        }
        *unit = bound.release();
    }
    LogInfo("<DMFT> %s\xA1\x40" "Extended is exist!", name);
}

}  // namespace

ULONGLONG LookupCustomerFlags(USHORT vid, USHORT pid) {
    for (const CustomerTableRow& row : CustomerTable)
        if (row.vid == vid && row.pid == pid) return CustomerWord(row);
    return SUB_NotInTable;
}

BYTE CQsDMFT::LookupMainSubscriber(USHORT vid, USHORT pid) {
    for (const CustomerTableRow& row : CustomerTable)
        if (row.vid == vid && row.pid == pid) return row.customerClass;
    return 0;
}

void InitPkResolutionMap(ResMapEntry* entries, UINT32* count) {
    // (format code, width, height): YUY2 then RGB24 at the four small sizes.
    static constexpr UINT32 kSizes[8][3] = {
        {0x100, 640, 480}, {0x100, 640, 360}, {0x100, 320, 240}, {0x100, 320, 180},
        {0x103, 640, 480}, {0x103, 640, 360}, {0x103, 320, 240}, {0x103, 320, 180},
    };
    static_assert(std::size(kSizes) <= kResMapCapacity);
    if (!entries || !count) return;
    *count = UINT32(std::size(kSizes));
    for (size_t i = 0; i < std::size(kSizes); ++i) {
        entries[i].FormatCode = kSizes[i][0];
        entries[i].Width = kSizes[i][1];
        entries[i].Height = kSizes[i][2];
    }
}

void CQsDMFT::StartCustomize(USHORT vid, USHORT pid) {
    FunctionTraceScope trace("CQsDMFT::StartCustomize");
    m_SubscriberSubclass = LookupCustomerFlags(vid, pid);
    m_MainSubscriber = BYTE((m_SubscriberSubclass >> 32) & 0xFF);
    LogInfo("<DMFT> vid : 0x%x pid : 0x%x ,%llu \n", unsigned(vid), unsigned(pid),
            (unsigned long long)m_SubscriberSubclass);
    LogInfo("<DMFT> MAIN_SUBSCRIBER : 0x%x SUBSCRIBER_SUBCLASS : 0x%x  \n", unsigned(m_MainSubscriber),
            unsigned(m_SubscriberSubclass & 0xFFFFFFFFu));

    DeviceConfig& c = m_deviceConfig;
    DWORD word = 0;
    if (m_hPropertyKey && ReadRegistryWord(m_hPropertyKey, L"ShowFaceROI", &word)) c.ShowFaceROI = word;
    LogInfo("<DMFT> m_deviceConfig.ShowFaceROI : %d \n", int(c.ShowFaceROI));
    m_dwPhotoTriggerTime = 0;

    const UINT32 opt = UINT32(m_SubscriberSubclass & 0xFFFFFFFFu);
    switch (m_MainSubscriber) {
    case JX_TENVIRA_CLASS: CustomizeJxTenvira(vid, pid, opt); break;
    case KQ_TENVIRA_CLASS:
        LogInfo("<DMFT> KQ_TENVIRA_CLASS device plug in.\n");
        if (opt & SUB_NoPhotoPin) {
            LogInfo("<DMFT> KQ_TENVIRA_CLASS SUB_NoPhotoPin device plug in.\n");
            c.PhotoPin = 0;
        }
        if (opt & SUB_HideIR) {
            c.HideIR = 1;
            LogInfo("<DMFT> KQ_TENVIRA_CLASS SUB_HideIR device plug in.\n");
        }
        break;
    case PELKAR_JAPAN_CLASS: CustomizePelkarJapan(vid, pid, opt); break;
    case PELKAR_JAPAN_AIO_CLASS:
    case PELKAR_JAPAN_AIO_CLASS2:
        if (vid != kNotebookMakerVid)
            g_TNRLevel.store(8, std::memory_order_relaxed);
        else
            m_bTNR40ByBiosId = 0;
        c.MirrorFlipCaps = 0;
        c.PhotoPin = 0;
        m_bFrameStopDetect = 1;
        if (opt & SUB_HideIR) {
            c.HideIR = 1;
            LogInfo("<DMFT> PELKAR_JAPAN_AIO_CLASS SUB_HideIR device plug in.\n");
        }
        if (opt & SUB_SkinBeautify) {
            c.SkinBeautify = 1;
            LogInfo("<DMFT> PELKAR_JAPAN_AIO_CLASS SUB_SkinBeautify device plug in.\n");
        }
        if (InList(kAioBlurModules, vid, pid)) m_bRGBBlurControl = 1;
        break;
    case PELKAR_SHANGHAI_CLASS: CustomizePelkarShanghai(vid, pid, opt); break;
    case WEMB_CLASS:
        c.MirrorFlipCaps = 1;
        if (opt & SUB_LedMode) {
            c.LedMode = 2;
            LogInfo("<DMFT> WEMB_CLASS SUB_LedMode 2 device plug in.\n");
        } else {
            c.LedMode = 1;
            LogInfo("<DMFT> WEMB_CLASS SUB_LedMode 1 device plug in.\n");
        }
        if (opt & SUB_HideIR) {
            c.HideIR = 1;
            LogInfo("<DMFT> WEMB_CLASS SUB_HideIR device plug in.\n");
        }
        break;
    case VOSK_CLASS:
        LogInfo("<DMFT> VOSK_CLASS device plug in.\n");
        c.PhotoPin = 0;
        SetTnrLevel(c, 20);
        if (opt & SUB_NoPhotoPin) {
            LogInfo("<DMFT> VOSK_CLASS SUB_NoPhotoPin device plug in.\n");
            c.PhotoPin = 0;
        }
        if (opt & SUB_AddPhotoPin) {  // wins over SUB_NoPhotoPin
            LogInfo("<DMFT> VOSK_CLASS SUB_AddPhotoPin device plug in.\n");
            c.PhotoPin = 1;
        }
        if (opt & SUB_HideIR) {
            LogInfo("<DMFT> VOSK_CLASS SUB_HideIR device plug in.\n");
            c.HideIR = 1;
        }
        break;
    case TAMREL_CLASS:
        c.MirrorFlipCaps = 1;
        c.PhotoPin = 0;
        if (opt & SUB_VGA) {  // SUB_AutoFlicker in this class
            LogInfo("<DMFT> TAMREL_CLASS SUB_AutoFlicker device plug in.\n");
            c.AutoFlicker = 1;
        }
        if (opt & SUB_PkResMap) {
            LogInfo("<DMFT> TAMREL_CLASS SUB_PkResMap device plug in.\n");
            InitPkResolutionMap(c.ResMap, &c.ResMapCount);
        }
        if (opt & SUB_HideIR) {
            c.HideIR = 1;
            LogInfo("<DMFT> TAMREL_CLASS SUB_HideIR device plug in.\n");
        }
        break;
    default: CustomizeGeneral(opt); break;
    }

    ApplyModuleRules(vid, pid, opt);
    CloseCustomize(vid, pid);
}

void CQsDMFT::CustomizeJxTenvira(USHORT vid, USHORT pid, UINT32 opt) {
    DeviceConfig& c = m_deviceConfig;
    LogInfo("<DMFT> JX_TENVIRA_CLASS device plug in.\n");
    c.MirrorFlipCaps = 1;
    m_SubscriberSubclass |= SUB_VGA;  // the controller sees it
    if (opt & SUB_AddPhotoPin) {
        c.PhotoPin = 1;
        LogInfo("<DMFT> JX_TENVIRA_CLASS SUB_AddPhotoPin device plug in.\n");
    } else {
        c.PhotoPin = 0;
        LogInfo("<DMFT> JX_TENVIRA_CLASS SUB_NoPhotoPin device plug in.\n");
    }
    if (opt & SUB_TNR18) {
        SetTnrLevel(c, 18);
        LogInfo("<DMFT> JX_TENVIRA_CLASS SUB_TNR18 device plug in.\n");
    }
    if (opt & SUB_HideIR) {
        c.HideIR = 1;
        LogInfo("<DMFT> JX_TENVIRA_CLASS SUB_HideIR device plug in.\n");
    }
    if (InList(kJxSensorIqModules, vid, pid) && !m_bHLKRunning) {
        LogInfo("<DMFT> JX support sensor IQ\n");
        m_bSensorIQ = 1;
    }
    if (InList(kJxLightCorrectModules, vid, pid)) m_bLightCorrectSupport = 1;
}

void CQsDMFT::CustomizePelkarShanghai(USHORT vid, USHORT pid, UINT32 opt) {
    DeviceConfig& c = m_deviceConfig;
    if (opt & SUB_MakerTeloRuf)
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS TELO-RUF device plug in.\n");
    else if (opt & SUB_MakerPellAx)
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS Pell-Ax device plug in.\n");
    else if (opt & SUB_MakerGrunk)
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS GRUNK device plug in.\n");
    else
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS device plug in.\n");
    g_TNRLevel.store(8, std::memory_order_relaxed);
    if (opt & SUB_NoTNR) LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS SUB_NoTNR, Disable TNR.\n");
    if (opt & SUB_TNR40_CLASS6) {
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS SUB_TNR40, Only output YUV.\n");
        SetTnrLevel(c, 40);  // TNRNormal stays
    }
    if (opt & SUB_HideIR) {
        c.HideIR = 1;
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS SUB_HideIR, Only output YUV.\n");
    }
    if (opt & SUB_TNR10) {
        g_TNRLevel.store(10, std::memory_order_relaxed);
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS SUB_TNR10 .\n");
    }
    if (!(opt & SUB_VGA)) LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS SUB_VGA, Only output YUV.\n");
    c.MirrorFlipCaps = 0;
    c.PhotoPin = 0;
    if (InList(kDeviceNameModules, vid, pid)) LogInfo("<DMFT> Override DeviceName for special device ID.\n");
    if (opt & SUB_RGB) LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS SUB_RGB.\n");
    if ((opt & SUB_VGA) || IsVgaProduct(pid)) LogInfo("<DMFT> AddRegistryForVGA for VGA.\n");
    if (m_bTNR40ByBiosId) {
        SetTnrLevel(c, 40);
        c.TNRNormal = 0;
        LogInfo("<DMFT> PELKAR_SHANGHAI_CLASS SUB_TNR40 device plug in by BIOS ID enable.\n");
    }
}

void CQsDMFT::CustomizePelkarJapan(USHORT vid, USHORT pid, UINT32 opt) {
    DeviceConfig& c = m_deviceConfig;
    // Working values: Y stands for OutputYUVOnly, H for m_bSupportHWMjpegDecode and T for
    // TNREnable while the step runs; the closing step gives the fields their final values.
    UINT32 y = 0, h = 0, t = 0;
    const auto tnr40 = [&] {
        SetTnrLevel(c, 40);
        c.TNRNormal = 0;
        t = 1;
        y = 1;
        c.DecodedRGB = 1;
    };
    const bool vga = (opt & SUB_VGA) != 0;

    c.MirrorFlipCaps = 1;                                                         // 1
    c.PhotoPin = 0;
    if (InList(kJapanTnr40Modules, vid, pid) && !m_biosCustomFlags[kBiosFlagTNRBlack]) tnr40();  // 2
    if (InList(kJapanDecodeModules, vid, pid)) {                                  // 3
        y = 1;
        h = 1;
        c.DecodedRGB = 1;
    }
    if (InList(kJapanRoiModules, vid, pid)) m_bRoiStableWorkaround = 1;           // 4
    if (opt & SUB_AutoFlicker) {                                                  // 5
        LogInfo("<DMFT> PELKAR_JAPAN_CLASS SUB_AutoFlicker device plug in.\n");
        c.AutoFlicker = 1;
    }
    if ((opt & SUB_TNR40) && !m_bTNROffByBiosId) {                                // 6
        tnr40();
        LogInfo("<DMFT> PELKAR_JAPAN_CLASS SUB_TNR40 device plug in.\n");
    }
    if (opt & SUB_PkResMap) {                                                     // 7
        LogInfo("<DMFT> PELKAR_JAPAN_CLASS SUB_PkResMap device plug in.\n");
        InitPkResolutionMap(c.ResMap, &c.ResMapCount);
    }
    if (opt & SUB_HideIR) {                                                       // 8
        c.HideIR = 1;
        LogInfo("<DMFT> PELKAR_JAPAN_CLASS SUB_HideIR device plug in.\n");
    }
    if ((opt & SUB_TNR10) && !m_bTNROffByBiosId) {                                // 9
        t = 1;
        g_TNRLevel.store(10, std::memory_order_relaxed);
        LogInfo("<DMFT> PELKAR_JAPAN_CLASS SUB_TNR10 device plug in.\n");
    }
    if (vga || IsVgaProduct(pid)) LogInfo("<DMFT> AddRegistryForVGA for VGA.\n");  // 10
    if (InList(kJapanBgBlurModules, vid, pid)) m_bBgBlurSupport = 1;              // 11
    if (m_bBgBlurSupport) {
        y = 1;
        c.DecodedRGB = 1;
    }
    ULONGLONG powerLine = 0;                                                      // 12
    if (!vga && !(m_hPropertyKey && ReadRegistryQWord(m_hPropertyKey, L"PROC_POWERLINE", &powerLine)))
        WriterRegistryQWord(m_hPropertyKey, L"PROC_POWERLINE", 0);
    m_bFrameStopDetect = 1;                                                       // 13
    if (m_bTNR40ByBiosId) {                                                       // 14
        tnr40();
        LogInfo("<DMFT> PELKAR_JAPAN_CLASS SUB_TNR40 device plug in by BIOS ID enable.\n");
        if (vga) {
            y = 0;
            c.DecodedRGB = 0;
        }
    }
    if ((y == 1 && t == 1) || m_bBgBlurSupport) {                                 // 15
        LogInfo("<DMFT> m_bSupportHWMjpegDecode is TRUE\n");
        h = 1;
        if (vga) {
            y = 0;
            c.DecodedRGB = 0;
            h = 0;
        }
    }
    if (InList(kJapanAiModulesA, vid, pid) || InList(kJapanModulesB, vid, pid) ||  // 16
        InList(kJapanDecodeModules, vid, pid)) {
        y = 1;
        h = 1;
    }
    if (kJapanRotate270Module.Matches(vid, pid)) {
        y = 1;
        h = 1;
        c.RotateDegree = 3;
        m_dwRotateValue = 3;
        LogInfo("Set RotateDegreeValue=0n%d, need rotate 270\n", 3);
    }
    if (InList(kJapanTouchModules, vid, pid)) m_DisableTouchAE = 1;              // 17
    if (InList(kJapanAiModulesE, vid, pid) && !m_biosCustomFlags[kBiosFlagBIOSBlack] &&  // 18
        !m_biosCustomFlags[kBiosFlagAIBlack] && !(m_bHLKRunning && m_bNoPrivacyInHLK)) {
        y = 1;
        h = 1;
    }
    if (InList(kJapanDecodeModulesD, vid, pid) || kJapanDecodeModuleF.Matches(vid, pid)) {  // 19
        y = 1;
        h = 1;
    }
    for (const OldFirmwareEntry& e : kOldFirmwareModules) {                      // 20
        if (!e.module.Matches(vid, pid)) continue;
        const USHORT revision = e.revisionWord == 2 ? m_dwFWRev2 : m_dwFWRev;
        if (revision >= e.lowestGoodRevision) continue;
        LogInfo("<DMFT> m_bSupportHWMjpegDecode is false because old FW\n");
        LogInfo("<DMFT> m_dwVID = %04x, m_dwPID=%04x, m_dwPID is %04X, m_dwFWRev2 is %04X\n", unsigned(m_dwICVid),
                unsigned(m_dwICPid), unsigned(m_dwFWRev), unsigned(m_dwFWRev2));
        h = 0;
    }
    if (m_bRGBBlurControl) {                                                      // 21
        y = 1;
        h = 1;
    } else if (h == 0 && y != 1) {
        m_bMjpegDecodeFallback = 1;
        h = 1;
    }
    if (vga) {                                                                    // 22
        m_bMjpegDecodeFallback = 0;
        h = 0;
    }
    if (m_biosCustomFlags[kBiosFlagHWDecoderBlack]) {                             // 23
        LogInfo("<DMFT> Disable HW decoder by BIOS ID\n");
        h = 0;
    }
    c.OutputYUVOnly = y;
    c.TNREnable = t;
    m_bSupportHWMjpegDecode = h;
}

void CQsDMFT::CustomizeGeneral(UINT32 opt) {
    DeviceConfig& c = m_deviceConfig;
    LogInfo("<DMFT> GENERAL_SUBSCRIBER device plug in.\n");
    c.PhotoPin = 0;
    if (opt & SUB_AutoFlicker) {
        LogInfo("GENERAL_SUBSCRIBER SUB_AutoFlicker device plug in.\n");
        c.AutoFlicker = 1;
    }
    if (opt & SUB_YelkProper) {
        c.YelkProper = 1;
        c.MirrorFlipCaps = 1;
        c.PhotoPin = 1;
        LogInfo("<DMFT> GENERAL_SUBSCRIBER SUB_YelkProper device plug in.\n");
    }
    if (opt & SUB_AddPhotoPin) {
        c.PhotoPin = 1;
        LogInfo("<DMFT> GENERAL_SUBSCRIBER SUB_AddPhotoPin device plug in.\n");
    }
    if (opt & SUB_HideIR) {
        LogInfo("<DMFT> GENERAL_SUBSCRIBER SUB_HideIR device plug in.\n");
        c.HideIR = 1;
    }
    if (opt & SUB_NoRGB) LogInfo("<DMFT> GENERAL_SUBSCRIBER SUB_NoRGB device plug in.\n");
    if (opt & SUB_SkinBeautify) {
        LogInfo("<DMFT> GENERAL_SUBSCRIBER SUB_SkinBeautify device plug in.\n");
        c.SkinBeautify = 1;
    }
}

void CQsDMFT::ApplyModuleRules(USHORT vid, USHORT pid, UINT32 opt) {
    DeviceConfig& c = m_deviceConfig;
    if (InList(kRgbBlurModules, vid, pid)) m_bRGBBlurControl = 1;                 // 1
    if (InList(kWatchdogModules, vid, pid)) m_bFrameStopDetect = 1;               // 2
    if (InList(kIrL8Modules, vid, pid)) {                                         // 3
        LogInfo("<DMFT> Patch for IR Mjpeg Format \n");
        c.L8Outputs = 1;
    }
    if (InList(kIrMjpegModules, vid, pid)) LogInfo("<DMFT> Patch for IR Mjpeg Format \n");  // 4
    if (InList(kRotate90Modules, vid, pid)) {                                     // 5
        c.RotateDegree = 1;
        m_dwRotateValue = 1;
        LogInfo("Set RotateDegreeValue=0n%d, need rotate 90\n", 1);
    }
    const bool zuno = InList(kZunoModules, vid, pid);
    if (zuno) {                                                                   // 6
        m_bZunoDevice = 1;
        SendTraceMessage(QsTraceRecordGuid, kRecordZunoModule, TRACE_FLAG_CONFIG, TRACE_LEVEL_INFORMATION);
        m_dwPrivacyImage = 6;
        m_dwPrivacyType = 3;
    }
    if (InList(kZorviModules, vid, pid)) {                                        // 7
        m_dwPrivacyType = 1;
        m_dwPrivacyImage = 7;
        m_bZorviDevice = 1;
    }
    if (InList(kNoMetadataModules, vid, pid)) m_bDisableCustomMetadata = 1;       // 8
    if (InList(kNoStillPinModules, vid, pid)) {                                   // 9
        c.DisableStillPin = 1;
        LogInfo("Set DisableStillPin = 1\n");
    }
    if (InList(kDecodedRgbModules, vid, pid)) c.DecodedRGB = 1;                   // 10
    if (opt & SUB_PrivacyImage1) m_dwPrivacyImage = 1;                            // 11
    if (InList(kPrivacyImage5Modules, vid, pid)) m_dwPrivacyImage = 5;            // 12
    if (InList(kFaceAeOffModules, vid, pid)) LogInfo("Set EnableFaceAE = 0\n");   // 13
    if (InList(kNo3APollModules, vid, pid)) {                                     // 14
        m_bSkipPolling3A = 1;
        LogInfo("Skip Polling FW 3A Status\n");
    }
    if (InList(kDecodedRgbModule2, vid, pid)) c.DecodedRGB = 1;                   // 15
    if (InList(kFullFrameRoiModules, vid, pid)) m_bRoiFullFrameSize = 1;          // 16
    if (InList(kGpioFaceTrackingModules, vid, pid)) LogInfo("Face Tracking control by GPIO!!!\r\n");  // 17
    if (InList(kFaceAuthModules, vid, pid)) {                                     // 18
        m_dwPrivacyType = 0;
        m_bRemove424x240 = 1;
    }
    if (zuno) {                                                                   // 19
        m_bZunoDevice = 1;
        m_bRoiStableWorkaround = 1;
        LogInfo("<DMFT>  Prepare to get ZUNO externsion control !");
        BindCustomerUnit(&m_pZunoExtUnit, GUID_ZUNO_EXT_UNIT, "ZUNO", m_spIkscontrol, &m_bDeviceRemoved);
    }
    if (InList(kPowerLineDirectModules, vid, pid)) m_bPowerLineDirect = 1;        // 20
    if (InList(kTnr40Modules, vid, pid)) {                                        // 21
        SetTnrLevel(c, 40);
        c.TNRNormal = 0;
    }
    if (InList(kOwnVidTouchOffModules, vid, pid)) m_DisableTouchAE = 1;           // 22
    if (InList(kYelkModulesA, vid, pid) || InList(kYelkModulesB, vid, pid)) m_bYelkDevice = 1;  // 23
    if (m_bYelkDevice) {                                                          // 24
        m_dwPrivacyType = m_bPrivacyShutter ? 3 : 1;
        LogInfo("<DMFT>  Prepare to get YELK externsion control !");
        BindCustomerUnit(&m_pYelkExtUnit, GUID_YELK_EXT_UNIT, "YELK", m_spIkscontrol, &m_bDeviceRemoved);
    }
    if (InList(kFrameRateModules, vid, pid)) {                                    // 25
        m_bFrameRateControl = 1;
        m_bDarkFrameControl = 1;
    }
}

void CQsDMFT::CloseCustomize(USHORT vid, USHORT pid) {
    DeviceConfig& c = m_deviceConfig;
    if (!InList(kMepExemptModules, vid, pid) && m_bMEPCheckOff == 0 && m_bMEPSupport)
        LogInfo("Detect MEP support so disable Quorvex AI\n");
    // These hold whatever the class step and the rules did. The output pin falls back from the
    // hardware decoder at run time when it cannot be used.
    c.OutputYUVOnly = 1;
    m_bSupportHWMjpegDecode = 1;
    c.OutputRGB = 0;
    c.TNREnable = 0;
    c.EnableFaceAE = 0;
    m_bEnableFaceTracking = 0;
    m_bSkipExternalRoi = 1;
    m_bFaceAuthModeCheck = 1;
    m_bWaitZrhCustomize = 0;
    m_dwPelkarCapability = 0;
    DWORD blur = 0;
    if (m_bBgBlurSupport && m_hPropertyKey && ReadRegistryWord(m_hPropertyKey, L"OpenBlurForProperty", &blur)) {
        LogInfo("<DMFT> restore the blur state %d \n", int(blur));
        LogFunctionInfo("CQsDMFT::StartCustomize", __LINE__, "set m_bBgBlurProperty_Ctrl %d\n", int(blur));
        m_bBgBlurProperty_Ctrl = blur;
    }
    ReadDecoderRoadSettings();
}

// Placeholder until the customer and BIOS configuration sets the two device settings that open
// the decoder road: the camera's device interface key may hold them as REG_DWORD values
// "TranslateMjpgToYuy2" and "HwDecodePipeMode" (a simulated camera's profile writes them). It only
// reads; a missing value leaves the setting as the configuration made it.
void CQsDMFT::ReadDecoderRoadSettings() {
    DWORD value = 0;
    if (ReadInterfaceDword(m_pwszDevicePath, L"TranslateMjpgToYuy2", &value)) {
        m_deviceConfig.TranslateMjpgToYuy2 = value ? 1 : 0;
        LogInfo("<DMFT> TranslateMjpgToYuy2 %u from the device interface\n", unsigned(value));
    }
    if (ReadInterfaceDword(m_pwszDevicePath, L"HwDecodePipeMode", &value)) {
        m_bHwDecodePipeMode = value ? 1 : 0;
        LogInfo("<DMFT> HwDecodePipeMode %u from the device interface\n", unsigned(value));
    }
}

UINT32 CQsDMFT::SetRotateValue(UINT32 value) {
    if (value != 0xFFFFFFFFu) m_dwUserRotateValue = value;
    // Unsigned arithmetic keeps the rotation in 0..3 for every step (3 + 2 gives 1).
    m_dwRotateValue = (m_deviceConfig.RotateDegree + m_dwUserRotateValue) % 4u;
    LogInfo("<DMFT> Set Rotate value to %d, base value %d.\n", int(m_dwUserRotateValue),
            int(m_deviceConfig.RotateDegree));
    return m_dwRotateValue;
}

void CQsDMFT::SetMirrorFlipValue(UINT32 value) {
    if (m_hPropertyKey) WriterRegistryQWord(m_hPropertyKey, L"MirrorFlipValue", value & 3u);
    UINT32 v = value;
    if (m_deviceConfig.FlipBase) v ^= m_deviceConfig.FlipBase;
    if (m_deviceConfig.MirrorBase) v = ~v;
    m_dwMirrorFlipValue = v & 3u;
    LogInfo("<DMFT> Set MirrorFlip value to %d.\n", int(m_dwMirrorFlipValue));
}

void CQsDMFT::PelkarKDVInitFix(COutPin* pOutPin, USHORT vid, USHORT pid) {
    if (!m_bPrivacyStatusSupport && !m_bKDVShutter) return;
    DWORD saved = 0;
    if (!(m_hPropertyKey && ReadRegistryWord(m_hPropertyKey, L"LastShutterOnMode", &saved))) {
        saved = 0;
        LogInfo("<DMFT>read LastShutterOnMode failed \n");
    }
    m_dwLastShutterOnModeSaved = saved;
    LogInfo("<DMFT>LastShutterOnMode is %d \n", int(saved));
    const HRESULT hr = m_pExtendedUnit ? m_pExtendedUnit->SetValue(QVX_EXT_COVER_MODE_CTL, 0) : E_POINTER;
    LogInfo("<DMFT> set QVX_EXT_COVER_MODE_CTL result :0x%08X\n", unsigned(hr));
    ClearStalePrivacyState(pOutPin);
    m_dwLastShutterOnMode.store(0, std::memory_order_relaxed);
    if (m_dwLastShutterOnModeSaved != 1) return;
    for (const KdvResetEntry& e : kKdvResetModules)
        if (e.module.Matches(vid, pid)) (void)cmdXMemWrite(e.address, BYTE(0));
    LogInfo("<DMFT> Reset KDV by register");
    ClearStalePrivacyState(pOutPin);
    m_dwLastShutterOnMode.store(0, std::memory_order_relaxed);
}

void CQsDMFT::ClearStalePrivacyState(COutPin* pOutPin) {
    DWORD status = 0, mode = 0;
    if (!(m_hPropertyKey && ReadRegistryWord(m_hPropertyKey, L"PrivacyStatus", &status))) {
        status = 0;
        LogInfo("Read PrivacyStatus Fail\n");
    }
    if (!(m_hPropertyKey && ReadRegistryWord(m_hPropertyKey, L"PrivacyMode", &mode))) {
        mode = 0;
        LogInfo("Read PrivacyMode Fail\n");
    }
    if (status != 1 || mode != 2) return;
    LogInfo("<DMFT> Write PrivacyState to 0\n");
    WriterRegistryWord(m_hPropertyKey, L"PrivacyState", 0);
    if (!pOutPin) return;
    auto* privacy = dynamic_cast<VP_Privacy*>(pOutPin->GetVideoProcessor("VP_Privacy"));
    if (!privacy) return;
    LogInfo("<DMFT> Clear Privacy\n");
    privacy->m_EnableShutterOn.store(0, std::memory_order_relaxed);
    privacy->SetEnableProcess(FALSE);
}
