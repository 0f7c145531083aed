// InitializeTransform: binding the device and building everything that depends on it, with the
// environment probes, debug options and device configuration it reads on the way.
#include "QsDMFT.h"

#include <mferror.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>

#include "CoreModuleLists.h"
#include "common/DeviceInterfaceValues.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/IRController.h"
#include "controls/RGBController.h"
#include "outpin/OutPin.h"
#include "vendor/BiosConfig.h"
#include "vendor/CustomerConfig.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/QvsIRCam.h"

using Microsoft::WRL::ComPtr;

namespace {

// Interface categories searched for in the lower-cased device path.
constexpr wchar_t kCaptureCategory[] = L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}";       // DirectShow client
constexpr wchar_t kSensorCameraCategory[] = L"{24e552d7-6523-47f7-a647-d3465bf1f5ca}";  // IR camera

// Hardware-certification job folders.
constexpr wchar_t kHlkJobFolder[] = L"C:\\HLK\\JobsWorkingDir\\JobRuns";
constexpr wchar_t kArmHlkJobFolder[] = L"C:\\Data\\Test\\Bin\\WTT\\JobsWorkingDir\\JobRuns";

constexpr wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\SYSTEM\\BIOS";
constexpr wchar_t kDisplayDevicesKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY";
constexpr DWORD kDisplayNameChars = 200;
constexpr DWORD kHardwareUrlChars = 256;  // capacity given for the hardware URL
constexpr int kPanelCodeMaxDigits = 8;    // a panel code fits 32 bits

// White-balance value type of a preset (the low half of "EXT_PHOTOMODE" is then a preset number).
constexpr UINT32 kWbValueTypePreset = 2;
constexpr ULONGLONG kDefaultFocusMode = 0x40100;
// Blur frame-rate report values of the output pin.
constexpr UINT32 kRoiRequestDefaults[6] = {1, 30, 208, 316, 128, 196};

// Copies text into the path buffer when it fits with its terminator; otherwise leaves it empty.
bool CopyIntoPath(wchar_t (&path)[MAX_PATH], const wchar_t* text) {
    const size_t length = wcsnlen(text, MAX_PATH);
    if (length >= MAX_PATH) {
        path[0] = L'\0';
        return false;
    }
    wmemcpy(path, text, length + 1);
    return true;
}

// Leading hexadecimal digits as a number (at most kPanelCodeMaxDigits); none gives 0.
DWORD ParseLeadingHex(const wchar_t* text) {
    DWORD value = 0;
    for (int i = 0; i < kPanelCodeMaxDigits && iswxdigit(text[i]); ++i) {
        const wchar_t c = text[i];
        const DWORD digit = (c >= L'0' && c <= L'9') ? DWORD(c - L'0') : DWORD(std::towupper(c) - L'A' + 10);
        value = (value << 4) | digit;
    }
    return value;
}

// Binds one extension unit, or puts a dummy for the same GUID in its place. A unit already
// present stays.
void BindExtensionUnit(ExtUnitBase** unit, const GUID& guid, ComPtr<IKsControl>& ksControl,
                       const std::atomic<BYTE>* deviceRemoved) {
    if (*unit) return;
    HRESULT hr = E_FAIL;
    std::unique_ptr<ExtUnitBase> bound(new (std::nothrow) ExtUnitBase(
        reinterpret_cast<IUnknown**>(ksControl.GetAddressOf()), &guid, &hr, deviceRemoved));
    if (bound && hr == S_OK) {
        *unit = bound.release();
        return;
    }
    const unsigned code = unsigned(bound ? hr : E_OUTOFMEMORY);
    if (guid == GUID_QVX_VENDOR_CMD_UNIT)
        LogInfo("<DMFT>  Vendor cmd is not exist 0x%08X !", code);
    else
        LogInfo("<DMFT>  Extended is not exist  0x%08X !", code);
    bound.reset();
    *unit = new (std::nothrow) ExtUnitDummy(&guid, deviceRemoved);
}

}  // namespace

// Working values of one InitializeTransform call, shared by its steps.
struct CQsDMFT::InitContext {
    IMFAttributes* attributes = nullptr;  // the pipeline's store
    ComPtr<IUnknown> source;              // the driver's source, until its faces are taken
    ComPtr<IMFAttributes> sourceAttributes;
    HRESULT hrPath = E_FAIL;  // the device path step; decides whether a controller is made
    wchar_t path[MAX_PATH] = {};
    DWORD inputs = 0, outputs = 0;
};

HRESULT CQsDMFT::InitializeTransform(IMFAttributes* pAttributes) {
    FunctionTraceScope trace("CQsDMFT::InitializeTransform");
    CAutoLock lock(&m_csMain);

    // The pipeline initialises a transform once. A later call would replace the source under
    // pins, controller and keys that belong to the first; it is refused and changes nothing.
    if (m_bInitializeDone) {
        LogError("<DMFT> InitializeTransform called again, refused\n");
        return MF_E_INVALIDREQUEST;
    }
    InitContext c;
    c.attributes = pAttributes;
    HRESULT hr = BindSourceTransform(c);
    if (SUCCEEDED(hr)) {
        BindDeviceUnits(c);
        hr = BindSourceFaces(c);
    }
    if (SUCCEEDED(hr)) hr = ReadDevicePath(c);
    if (SUCCEEDED(hr)) {
        InitDeviceIdentity(c);
        InitDeviceKeys(c);
        InitFirmwareAndBios();
        CreateController(c);
        hr = InitConfigurationAndPins();
    }
    if (!m_spSourceTransform || !m_spIkscontrol) {
        LogError("<DMFT>Something inportan is NULL so return S_UNEXPECTED\n");
        hr = E_UNEXPECTED;
    }
    return hr;
}

// Steps 1-3: the driver's source transform and its IKsControl (required).
HRESULT CQsDMFT::BindSourceTransform(InitContext& c) {
    if (!c.attributes) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    HRESULT hr = c.attributes->GetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, IID_PPV_ARGS(&c.source));
    if (SUCCEEDED(hr)) {
        m_spSourceTransform.Reset();
        hr = c.source.As(&m_spSourceTransform);
    }
    if (SUCCEEDED(hr)) hr = m_spSourceTransform.As(&m_spIkscontrol);
    if (SUCCEEDED(hr)) hr = m_spSourceTransform->GetStreamCount(&c.inputs, &c.outputs);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    if (!m_spIkscontrol) {
        LogError("<DMFT> m_spIkscontrol is NULL!\n");
        return E_UNEXPECTED;
    }
    m_bInitializeDone = 1;
    return S_OK;
}

// Steps 4-6: certification run, extension units, the driver's optional control faces.
void CQsDMFT::BindDeviceUnits(InitContext& c) {
    CheckHLKRunning();
    CheckARMHLKRunning();
    BindExtensionUnit(&m_pVendorCmdUnit, GUID_QVX_VENDOR_CMD_UNIT, m_spIkscontrol, &m_bDeviceRemoved);
    BindExtensionUnit(&m_pExtendedUnit, GUID_QVX_EXTENDED_UNIT, m_spIkscontrol, &m_bDeviceRemoved);
    HRESULT hrFace = c.source.As(&m_spVideoProcAmp);
    if (FAILED(hrFace)) LogInfo("<DMFT> QueryInterface(IAMVideoProcAmp) hResult 0x%08X", unsigned(hrFace));
    hrFace = c.source.As(&m_spCameraControl);
    if (FAILED(hrFace)) LogInfo("<DMFT> QueryInterface(IAMCameraControl) hResult 0x%08X", unsigned(hrFace));
}

// Step 7: the source's IMFTransform face, its IKsControl and attribute store (required).
HRESULT CQsDMFT::BindSourceFaces(InitContext& c) {
    ComPtr<IMFTransform> sourceTransform;
    HRESULT hr = c.source.As(&sourceTransform);
    if (SUCCEEDED(hr)) {
        ComPtr<IKsControl> ks;
        hr = sourceTransform.As(&ks);
        if (SUCCEEDED(hr)) m_spIkscontrol = ks;
    }
    if (SUCCEEDED(hr)) hr = sourceTransform->GetAttributes(&c.sourceAttributes);
    if (SUCCEEDED(hr)) hr = m_spSourceTransform->GetStreamCount(&c.inputs, &c.outputs);
    c.source.Reset();
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// Step 8: the device path, from the symbolic link, else from the source's hardware URL.
HRESULT CQsDMFT::ReadDevicePath(InitContext& c) {
    UINT32 linkLength = 0;
    if (FAILED(c.attributes->GetStringLength(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &linkLength))) {
        UINT32 urlLength = 0;
        c.hrPath =
            c.sourceAttributes->GetString(MFT_ENUM_HARDWARE_URL_Attribute, c.path, kHardwareUrlChars, &urlLength);
        LogInfo("<DMFT> cchLength : %u \n", urlLength);
        if (SUCCEEDED(c.hrPath)) {
            c.path[MAX_PATH - 1] = L'\0';
            ParseVidPidFromDevicePath(&m_dwVID, &m_dwPID, c.path);
        } else {
            c.path[0] = L'\0';
        }
        return S_OK;
    }
    std::unique_ptr<wchar_t[]> link(new (std::nothrow) wchar_t[size_t(linkLength) + 1]);
    if (!link) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    UINT32 copied = 0;
    c.hrPath = c.attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.get(),
                                       linkLength + 1, &copied);
    if (FAILED(c.hrPath)) {
        DMFT_LOG_FAILED(c.hrPath);
        return c.hrPath;
    }
    LogInfo("<DMFT> Symbolic link=%ls\n", link.get());
    ParseVidPidFromDevicePath(&m_dwVID, &m_dwPID, link.get());
    if (!CopyIntoPath(c.path, link.get()))
        LogError("<DMFT> Symbolic link of %u characters does not fit, device path left empty\n", linkLength);
    return S_OK;
}

// Steps 9-13: stage, debug options, the kept path, client and camera kind, IR command object.
void CQsDMFT::InitDeviceIdentity(InitContext& c) {
    m_dmftState = DmftState_Initialized;
    InitDMFTDebugOptions();
    if (m_bReplaceHwid) {
        ReplaceVidPidInPath(c.path, m_dwVID, m_dwPID);
        LogInfo("<Debug> Replace wszURL=%ls\n", c.path);
    }
    if (!m_pwszDevicePath) {
        m_pwszDevicePath = new (std::nothrow) wchar_t[MAX_PATH];
        if (m_pwszDevicePath)
            wmemcpy(m_pwszDevicePath, c.path, MAX_PATH);
        else
            DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
    }
    wchar_t lower[MAX_PATH];
    for (size_t i = 0; i < MAX_PATH; ++i) lower[i] = wchar_t(std::towlower(c.path[i]));
    LogInfo("<DMFT> dev_path=%ls\n", lower);
    if (wcsstr(lower, kCaptureCategory)) {
        m_bIsDShowApp = 1;
        LogInfo("<DMFT> m_bIsDShowApp:%u", m_bIsDShowApp);
    }
    if (wcsstr(lower, kSensorCameraCategory)) m_bIsIRCamera = 1;
    if (m_bIsIRCamera && !m_pIRCam) {
        m_pIRCam = new (std::nothrow)
            CQvsIRCam(reinterpret_cast<IUnknown**>(m_spIkscontrol.GetAddressOf()), &m_bDeviceRemoved);
        if (m_pIRCam) {
            m_pIRCam->m_pVendorCmdUnit = m_pVendorCmdUnit;  // lent; the transform keeps them
            m_pIRCam->m_pExtendedUnit = m_pExtendedUnit;
        } else {
            DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        }
    }
}

// Steps 14-22: settings keys (they upper-case the path), device-interface values, notifications.
void CQsDMFT::InitDeviceKeys(InitContext& c) {
    wchar_t* path = c.path;
    (void)InitSoftwareKey(path, &m_hPropertyKey, &m_hPropertyKey2);
    m_bMEPSupport = InitMePSupport(path, m_wszDeviceInstanceId, MAX_PATH) ? 1 : 0;
    (void)RegisterDeviceNotification(this);
    m_bPlatformDMFTExist = CheckPlatformDMFTExist(path, &m_dwDMFTChainType) ? 1 : 0;
    if (m_bCheckRoiType) WriterRegistryWord(m_hPropertyKey, L"RoiTypeValue", 0);
    ApplyColorInfoPlan(path, m_bIsIRCamera, m_dwOSBuild, m_dwVID, m_dwPID, m_dwDMFTChainType);
    if (CheckResetBasicSettings(path) && SUCCEEDED(ResetBasicSettings())) (void)MarkBasicSettingsReset(path);
    m_algSharedData.usVid = m_dwVID;
    m_algSharedData.usPid = m_dwPID;
    m_algSharedData.pExtendedUnit = m_pExtendedUnit;
    CheckHLKRunning();
    CheckARMHLKRunning();
}

// Steps 23-26: firmware identity (now or at the first media-type change), BIOS identity, groups,
// feature configuration and the two BIOS-id checks.
void CQsDMFT::InitFirmwareAndBios() {
    if (IsModuleInList(kDeferredFirmwareModules, m_dwVID, m_dwPID)) {
        LogInfo("<DMFT>Delay GetFWInfo\n");
    } else {
        (void)GetFWInfo_VendorCmd();
    }
    wchar_t biosVendor[MAX_PATH];
    wchar_t biosVersion[MAX_PATH];
    ReadBiosIdentity(biosVendor, biosVersion);
    if (const BiosGroup* group = FindBiosGroup(biosVendor, biosVersion))
        InitBiosCustomization(group);
    else
        LogInfo("Not Match BIOS Customization\n");
    DumpBiosCustomFlags();
    if (LookupMainSubscriber(m_dwVID, m_dwPID) != JX_TENVIRA_CLASS) InitBiosFeatureConfig(biosVendor, biosVersion);
    CheckTNROffBiosId(biosVendor, biosVersion);
    CheckHueSaturationBiosId(biosVendor, biosVersion);
    InitTNRControlList(biosVendor, biosVersion);
    InitRGBBlurControlList(biosVendor, biosVersion);
}

// Step 27: the controller, only with a device path.
void CQsDMFT::CreateController(InitContext& c) {
    if (c.hrPath != S_OK || m_pController) return;
    if (m_bIsIRCamera)
        m_pController = new (std::nothrow) IRController(m_spSourceTransform.Get(), m_pwszDevicePath,
                                                        c.sourceAttributes.Get(), m_pExtendedUnit, m_pIRCam);
    else
        m_pController = new (std::nothrow)
            RGBController(m_spSourceTransform.Get(), m_pwszDevicePath, c.sourceAttributes.Get(), m_pExtendedUnit);
    if (!m_pController) DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
}

// Steps 28-31: configuration, customer table, crash detection, privacy fixes, control dump; the
// hand-over to the controller and the pins, whose result is the method's; the panel type.
HRESULT CQsDMFT::InitConfigurationAndPins() {
    InitDeviceConfig();
    StartCustomize(m_dwVID, m_dwPID);
    StartCrashDetect();
    SetPelkarKDVMode();
    PelkarKDVInitFix(nullptr, m_dwVID, m_dwPID);
    DumpExtendedUnitControls();

    if (m_pController)
        m_pController->SetDeviceInfo(m_SubscriberSubclass, m_dwVID, m_dwPID, m_dwICVid, m_dwICPid, &m_deviceConfig);
    const HRESULT hr = m_bIsIRCamera ? InitIRPins(&m_dwInputPinCount, &m_dwOutputPinCount, this)
                                     : InitPins(&m_dwInputPinCount, &m_dwOutputPinCount, this);
    if (m_pController && SUCCEEDED(hr)) {
        // The transform's own pin of stream 0, or none: the null pin is shared by every transform
        // of the process, so what the customisation registers on it would cross transforms.
        ComPtr<COutPin> pin(FindOutputPinById(0));
        m_pController->InitCustomize(pin.Get(), this);
    }
    SetDisplayPanelType();
    return hr;
}

// ---- Environment probes and debug options.

static void ProbeJobFolder(const wchar_t* folder, UINT32* running) {
    std::wstring pattern = std::wstring(folder) + L"\\*.*";
    WIN32_FIND_DATAW entry = {};
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        LogInfo("Path not found: [%ls]\n", folder);
        return;
    }
    do {
        entry.cFileName[MAX_PATH - 1] = L'\0';
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        *running = 1;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            LogInfo("Find Directory: %ls\n", entry.cFileName);
        else
            LogInfo("Find File: %ls\n", entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}

void CQsDMFT::CheckHLKRunning() {
    FunctionTraceScope trace("CQsDMFT::CheckHLKRunning");
    ProbeJobFolder(kHlkJobFolder, &m_bHLKRunning);
}

void CQsDMFT::CheckARMHLKRunning() {
    FunctionTraceScope trace("CQsDMFT::CheckARMHLKRunning");
    ProbeJobFolder(kArmHlkJobFolder, &m_bHLKRunning);
}

void CQsDMFT::InitDMFTDebugOptions() {
    if (LookupMainSubscriber(m_dwVID, m_dwPID) == JX_TENVIRA_CLASS) return;  // such devices read none
    FunctionTraceScope trace("CQsDMFT::InitDMFTDebugOptions");
    (void)CheckLocalSystemAccount();

    DWORD value = 0;
    if (ReadDMFTRegistryWord(L"SaveInputSample", &value)) m_bSaveInputSample = 1;
    if (ReadDMFTRegistryWord(L"SaveOutputSample", &value)) m_bSaveOutputSample = 1;
    LogInfo("<Debug> m_bSaveInputSample: %u, m_bSaveOutputSample: %u\n", m_bSaveInputSample, m_bSaveOutputSample);
    if (ReadDMFTRegistryWord(L"DrawRoiFromFW", &value)) {
        m_bDrawRoiFromFW = 1;
        LogInfo("<Debug> Need Draw Roi From FW\n");
    }
    if (ReadDMFTRegistryWord(L"DisableQVXHealth", &value)) {
        m_bDisableQvxHealth = 1;
        LogInfo("<Debug> Disable QVXHealth\n");
    }
    if (ReadDMFTRegistryWord(L"CheckRoiType", &value)) m_bCheckRoiType = 1;
    if (ReadDMFTRegistryWord(L"DelayPreview", &value)) {
        m_dwDelayPreviewMs = value;
        m_bDelayPreview = 1;
    }
    DWORD vid = 0, pid = 0;
    if (ReadDMFTVidPidOverride(&vid, &pid)) {
        m_bReplaceHwid = 1;
        m_dwVID = USHORT(vid & 0xFFFF);
        m_dwPID = USHORT(pid & 0xFFFF);
        LogInfo("<Debug> Replace HWID with VID=0x%04X, PID=0x%04X\n", unsigned(m_dwVID), unsigned(m_dwPID));
    }
}

void CQsDMFT::ReadBiosIdentity(wchar_t (&vendor)[MAX_PATH], wchar_t (&version)[MAX_PATH]) {
    wmemset(vendor, 0, MAX_PATH);
    wmemset(version, 0, MAX_PATH);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBiosKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // A text that cannot be read whole, with its terminator, counts as absent.
    if (!ReadRegistrySZ(key, L"BIOSVendor", vendor, sizeof(vendor))) wmemset(vendor, 0, MAX_PATH);
    if (!ReadRegistrySZ(key, L"BIOSVersion", version, sizeof(version))) wmemset(version, 0, MAX_PATH);
    LogInfo("<DMFT> BIOS vendor: %ls, BIOS version: %ls\n", vendor, version);
    RegCloseKey(key);
}

void CQsDMFT::DumpExtendedUnitControls() {
    if (!m_pExtendedUnit) return;
    for (LONG selector = 1; selector <= 31; ++selector) {
        ULONG length = 0;
        if (m_pExtendedUnit->GetControlLength(selector, &length) != S_OK) continue;
        LogInfo("<DMFT> Check QvxExtUnit control %40ls, hr=0x%08X, ulCtrlSize=%u\n", ExtendedXuControlName(selector),
                0u, length);
    }
}

void CQsDMFT::SetDisplayPanelType() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayDevicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        LogInfo("<DMFT>  open SYSTEM\\CurrentControlSet\\Enum\\DISPLAY key fail\n");
        return;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[kDisplayNameChars] = {};
        DWORD chars = kDisplayNameChars;
        if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        name[kDisplayNameChars - 1] = L'\0';
        LogInfo("<DMFT>  Find Panel Type : %ls", name);
        const wchar_t* maker = wcsstr(name, kPanelMakerCode);
        if (!maker) continue;
        const DWORD panel = ParseLeadingHex(maker + wcslen(kPanelMakerCode));
        LogInfo("<DMFT>  Find Panel Type value: %x", unsigned(panel));
        if (m_pExtendedUnit) (void)m_pExtendedUnit->SetValue(QVX_EXT_NIMBLOT_STATUS_CTL, LONGLONG(panel));
        break;
    }
    RegCloseKey(key);
}

// ---- Device configuration and crash detection.

void CQsDMFT::InitDeviceConfig() {
    FunctionTraceScope trace("CQsDMFT::InitDeviceConfig");

    // Defaults of the block; the resolution map itself is left as it is, and so is a mounting
    // rotation that the BIOS feature configuration set before (it runs first).
    ResMapEntry resMap[kResMapCapacity];
    static_assert(sizeof(resMap) == sizeof(m_deviceConfig.ResMap));
    std::memcpy(resMap, m_deviceConfig.ResMap, sizeof(resMap));
    const UINT32 rotateDegree = m_deviceConfig.RotateDegree;
    m_deviceConfig = DeviceConfig{};
    std::memcpy(m_deviceConfig.ResMap, resMap, sizeof(resMap));
    m_deviceConfig.RotateDegree = rotateDegree;
    g_TNRLevel.store(m_deviceConfig.TNRLevel, std::memory_order_relaxed);
    for (UINT32& v : m_lastROICoordinate) v = 0;
    for (size_t i = 0; i < 6; ++i) m_roiRequestDefaults[i] = kRoiRequestDefaults[i];

    const HKEY key = m_hPropertyKey;
    ULONGLONG value = 0;
    m_dwFocusMode = (key && ReadRegistryQWord(key, L"EXT_FOCUSMODE", &value)) ? value : kDefaultFocusMode;

    if (key && ReadRegistryQWord(key, L"EXT_WB", &value)) {
        m_dwWBMode = value;
    } else {
        LogInfo("read wb failed \n");
        m_dwWBMode = 1;
    }
    if (m_dwWBMode == 2) {
        if (key && ReadRegistryQWord(key, L"EXT_PHOTOMODE", &value)) {
            m_wbValueType = UINT32(value >> 32);
            if (m_wbValueType != kWbValueTypePreset)
                m_wbTemperature = UINT32(value);
            else
                m_wbPreset = UINT32(value);
        } else {
            m_wbPreset = 4;
            m_wbValueType = kWbValueTypePreset;
            m_wbTemperature = 2800;
        }
    }

    if (key && ReadRegistryQWord(key, L"EXT_EXPOSURE", &value)) {
        m_dwExposureMode = value;
    } else {
        LogInfo("read exposure failed \n");
        m_dwExposureMode = 1;
    }

    DWORD word = 0;
    if (key && ReadRegistryWord(key, L"LastShutterOnMode", &word)) {
        m_dwLastShutterOnModeSaved = word;
    } else {
        m_dwLastShutterOnModeSaved = 0;
        LogInfo("<DMFT>read LastShutterOnMode failed \n");
    }
    LogInfo("<DMFT>LastShutterOnMode is %u \n", m_dwLastShutterOnModeSaved);

    if (key && ReadRegistryWord(key, L"EnableFaceAE", &word)) m_deviceConfig.EnableFaceAE = word;
    LogInfo("<DMFT> EnableFaceAE is %u \n", m_deviceConfig.EnableFaceAE);

    // Read for the log only; created as 1 on the device's first start.
    if (!(key && ReadRegistryWord(key, L"BlurControlMode", &word))) {
        if (key) WriterRegistryWord(key, L"BlurControlMode", 1);
        LogInfo("<DMFT>Reset BlurControlMode to BlurMode \n");
    }
}

void CQsDMFT::StartCrashDetect() {
    if (m_bDisableQvxHealth) {
        m_bCrashDetectEnabled = 0;
        LogInfo("Disable Crash Detect\n");
    }
    if (!m_bCrashDetectEnabled) return;
    // Reached only after SetCrashDetectEnabledForTesting: no configuration turns crash detection on.
    wchar_t path[MAX_PATH] = {};
    if (m_pwszDevicePath) wmemcpy(path, m_pwszDevicePath, MAX_PATH);
    path[MAX_PATH - 1] = L'\0';
    if (InitCrashDetectKey(path, &m_hHealthKey)) {
        m_crashDataManager.SetHealthKey(m_hHealthKey);
        m_bCrashDataLoaded = m_crashDataManager.LoadCrashDataFromRegistry() ? 1 : 0;
        LogInfo("<CrashDetect> Loaded crash data from registry %s\n", m_bCrashDataLoaded ? "succeed" : "fail");
    }
}
