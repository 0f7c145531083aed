#include "vendor/FeatureControls.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <span>

#include "QsDMFT.h"
#include "common/AutoLock.h"
#include "common/ModuleList.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/VendorCommands.h"

namespace {

// ---- Display orientation (registry).

constexpr DWORD kRegistryPathChars = 260;  // key paths and registry path strings, in characters
constexpr wchar_t kVideoDeviceMapKey[] = L"HARDWARE\\DEVICEMAP\\VIDEO";
constexpr wchar_t kVideoControlRoot[] = L"SYSTEM\\CurrentControlSet\\Control\\UnitedVideo\\CONTROL\\VIDEO";
constexpr wchar_t kVideoServicesRoot[] = L"SYSTEM\\CurrentControlSet\\Control\\UnitedVideo";

// The display adapters tried, in order, and the line each logs when its path holds no "\{".
struct DisplayAdapterEntry {
    const wchar_t* valueName;
    const char* noGuidLine;
    bool servicesFallback;  // only the first adapter may name its key by its service instead
};
constexpr DisplayAdapterEntry kDisplayAdapters[] = {
    {L"\\Device\\Video0", "<DMFT>  Query \\Device\\Video0 key for specify GUID string fail \n", true},
    {L"\\Device\\Video1", "<DMFT>  Query \\Device\\Video1 key for specify string fail \n", false},
    {L"\\Device\\Video2", "<DMFT>  Query \\Device\\Video2 key for specify string fail \n", false},
};

// A key closed when it goes out of scope.
class ScopedRegKey {
public:
    ScopedRegKey() = default;
    ~ScopedRegKey() {
        if (m_key) RegCloseKey(m_key);
    }
    ScopedRegKey(const ScopedRegKey&) = delete;
    ScopedRegKey& operator=(const ScopedRegKey&) = delete;
    HKEY* put() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

using PathBuffer = wchar_t[kRegistryPathChars];

// A string value into buf, always terminated; false when it is missing, not a string, or does not
// fit with its terminator.
bool QueryStringValue(HKEY key, const wchar_t* name, PathBuffer& buf) {
    DWORD type = 0;
    DWORD bytes = (kRegistryPathChars - 1) * sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    buf[bytes / sizeof(wchar_t)] = L'\0';  // at most kRegistryPathChars - 1
    return true;
}

// A 4-byte DWORD value; false when it is missing or of another type or size.
bool QueryDwordValue(HKEY key, const wchar_t* name, DWORD* value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD bytes = sizeof(data);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || bytes != sizeof(data)) return false;
    *value = data;
    return true;
}

// dest = root followed by tail; false, with dest empty, when the two and the terminator do not fit.
bool JoinKeyPath(PathBuffer& dest, const wchar_t* root, const wchar_t* tail) {
    const size_t rootChars = wcslen(root);
    const size_t tailChars = wcslen(tail);
    dest[0] = L'\0';
    if (rootChars + tailChars >= kRegistryPathChars) return false;
    wmemcpy(dest, root, rootChars);
    wmemcpy(dest + rootChars, tail, tailChars);
    dest[rootChars + tailChars] = L'\0';
    return true;
}

// ---- Camera modules, by USB vendor and product id. The ids other than the two modules given by
// the region conversion rule are this system's own (fictional) choices.
// The maker's own module without a region-of-interest control.
constexpr UsbModuleId kModulesWithoutRoi[] = {{0x7A4D, 0x7A90}};
// Modules whose converted region keeps a top of more than an eleventh of its bottom.
constexpr UsbModuleId kModulesRoiTopMargin[] = {{0x6A8C, 0x8E2F}, {0xE6C3, 0x8E1D}};
// Modules whose regions go to the device in output-frame coordinates.
constexpr UsbModuleId kModulesRoiInOutputFrame[] = {{0x6B1F, 0x3B27}, {0x6A8C, 0x3C51}};

// Customer option bit 23 of m_SubscriberSubclass: the narrow pan, tilt and zoom set; such devices
// do not take colour enable through the vendor commands.
constexpr UINT32 kSubOptionNarrowPtz = 0x800000;

// KDV mode sent on QVX_EXT_NIMBLOT_SENSITIVITY_CTL for a privacy hardware type; types not listed go
// as they are. Both sides are the firmware's mode numbers.
struct KdvModeEntry {
    UINT32 privacyType;
    UINT32 kdvMode;
};
constexpr KdvModeEntry kKdvModes[] = {{5, 3}, {6, 4}};

UINT32 KdvModeForPrivacyType(UINT32 privacyType) {
    for (const KdvModeEntry& e : kKdvModes)
        if (e.privacyType == privacyType) return e.kdvMode;
    return privacyType;
}

// The YELK unit's privacy-shutter control.
constexpr LONG kYelkPrivacyShutterSelector = 2;

// ---- Region words.
void DecodeRoiWords(const BYTE (&bytes)[kRoiControlBytes], USHORT* rect) {
    for (unsigned i = 0; i < kRoiWordCount; ++i) rect[i] = ReadLE16(bytes + 2 * i);
}
void EncodeRoiWords(const USHORT* rect, BYTE (&bytes)[kRoiControlBytes]) {
    for (unsigned i = 0; i < kRoiWordCount; ++i) {
        bytes[2 * i] = BYTE(rect[i] & 0xFF);
        bytes[2 * i + 1] = BYTE(rect[i] >> 8);
    }
}

// word * factor, truncated toward zero and kept within 16 bits.
USHORT ScaleWord(USHORT word, double factor) {
    const double scaled = std::trunc(double(word) * factor);
    return USHORT(std::clamp(scaled, 0.0, 65535.0));
}

// The ROI lock into *lock: 1 only for a successful read of the value 1. The read's result.
HRESULT ReadRoiLock(ExtUnitBase* unit, UINT32* lock) {
    LONGLONG value = 0;
    const HRESULT hr = unit ? unit->GetValue(QVX_EXT_ROI_MODE_CTL, &value) : E_POINTER;
    *lock = (hr == S_OK && value == 1) ? 1 : 0;
    return hr;
}

// Reads a chip-memory byte, changes one bit and writes it back, as one pair of exchanges. Call with
// the command mutex held.
HRESULT UpdateXMemBit(ExtUnitBase* unit, USHORT address, BYTE bit, bool set, const VendorExchangeLog& readLog,
                      const VendorExchangeLog& writeLog) {
    BYTE value = 0;
    HRESULT hr = VendorReadExchange(unit, MakeVendorPacket(kVendorCmdXMemRead, address, 1), &value, 1, readLog);
    if (hr != S_OK) return hr;
    value = set ? BYTE(value | bit) : BYTE(value & ~bit);
    return VendorWriteExchange(unit, MakeVendorPacket(kVendorCmdXMemWrite, address, 1), &value, 1, writeLog);
}

}  // namespace

UINT32 GetDisplayOrientation() {
    ScopedRegKey videoMap;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVideoDeviceMapKey, 0, KEY_READ, videoMap.put()) != ERROR_SUCCESS) {
        LogInfo("<DMFT>  open HARDWARE\\DEVICEMAP\\VIDEO key fail\n");
        return 0;
    }

    for (const DisplayAdapterEntry& adapter : kDisplayAdapters) {
        PathBuffer devicePath;
        if (!QueryStringValue(videoMap.get(), adapter.valueName, devicePath)) {
            LogInfo("<DMFT>  Query \\Device\\Video0 key fail \n");
            return 0;
        }
        for (wchar_t* c = devicePath; *c; ++c) *c = wchar_t(towlower(wint_t(*c)));

        PathBuffer keyPath;
        bool fits;
        if (const wchar_t* guid = wcsstr(devicePath, L"\\{")) {
            fits = JoinKeyPath(keyPath, kVideoControlRoot, guid);
        } else {
            LogInfo("%s", adapter.noGuidLine);
            if (!adapter.servicesFallback) return 0;
            const wchar_t* service = wcsstr(devicePath, L"\\services");
            if (!service) {
                LogInfo("<DMFT>  Query \\Device\\Video0 key for BasicPlay string fail \n");
                return 0;
            }
            fits = JoinKeyPath(keyPath, kVideoServicesRoot, service);
            if (fits) LogInfo("<DMFT>  subKey5 = %ls!!\n", keyPath);
        }
        if (!fits) {
            // Refused rather than cut: a cut path could name another adapter's key.
            LogError("<DMFT>  display adapter key path too long, %u characters\n", unsigned(wcslen(devicePath)));
            return 0;
        }
        LogInfo("<DMFT>  szFullPath1 = %ls, lenFullPath1 = %d !!\n", keyPath, int(wcslen(keyPath)));

        ScopedRegKey adapterKey;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, adapterKey.put()) != ERROR_SUCCESS) {
            LogInfo("<DMFT>  open %ls key fail\n", keyPath);
            return 0;
        }
        DWORD attached = 0;
        if (!QueryDwordValue(adapterKey.get(), L"Attach.ToDesktop", &attached)) {
            LogInfo("<DMFT>  Query Attach.ToDesktop key fail \n");
            return 0;
        }
        if (attached != 1) continue;  // this adapter's key closes here; try the next
        DWORD orientation = 0;
        if (!QueryDwordValue(adapterKey.get(), L"DefaultSettings.Orientation", &orientation)) {
            LogInfo("<DMFT>  Query DefaultSettings.Orientation key fail \n");
            return 0;
        }
        return orientation;
    }
    return 0;
}

// ---- Members of CQsDMFT (declared in QsDMFT.h).

UINT32 CQsDMFT::GetDisplayOrientation() { return ::GetDisplayOrientation(); }

BOOL CQsDMFT::ReadZorviPrivacyStatus() {
    HKEY key = nullptr;
    const LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZORVI\\KorbuDMFT\\Settings", 0, KEY_READ, &key);
    DMFT_LOG_FUNC("RegOpenKeyEx returns %d\n\n", int(rc));
    if (rc != ERROR_SUCCESS) return FALSE;
    DWORD status = 0;
    const BOOL read = ReadRegistryWord(key, L"CameraStatus", &status);  // logs "ReadRegistryWord %ls: %d\n"
    if (read) DMFT_LOG_FUNC("Zorvi CameraStatus %d\n\n", int(status));
    RegCloseKey(key);
    return (read && status == 0) ? TRUE : FALSE;
}

void CQsDMFT::CheckExposureControl() {
    m_bSupportExposureControl = 0;
    HRESULT hr = E_POINTER;
    if (m_spIkscontrol) {
        KSPROPERTY_CAMERACONTROL_S data = {};
        data.Property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
        data.Property.Id = KSPROPERTY_CAMERACONTROL_EXPOSURE;
        data.Property.Flags = KSPROPERTY_TYPE_GET;
        KSPROPERTY request = data.Property;
        ULONG bytesReturned = 0;
        hr = m_spIkscontrol->KsProperty(&request, sizeof(request), &data, sizeof(data), &bytesReturned);
    }
    if (hr == S_OK) {
        LogInfo("<DMFT> Support exposure control.\n");
        m_bSupportExposureControl = 1;
    } else {
        LogInfo("<DMFT> Not support exposure control.\n");
    }
}

BOOL CQsDMFT::HasROIControl() {
    if (IsModuleInList(kModulesWithoutRoi, m_dwVID, m_dwPID)) return FALSE;

    HRESULT hr = E_POINTER;
    if (m_spIkscontrol) {
        KSPROPERTY request = {};
        request.Set = PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST;
        request.Id = 0;
        request.Flags = KSPROPERTY_TYPE_GET;
        BYTE data[32] = {};
        ULONG bytesReturned = 0;
        hr = m_spIkscontrol->KsProperty(&request, sizeof(request), data, sizeof(data), &bytesReturned);
    }
    const bool standard = hr == S_OK;
    if (standard)
        LogInfo("<DMFT> Support uvc 1.5 standard ROI control.\n");
    else
        LogInfo("<DMFT> Not support uvc 1.5 standard ROI control, hr=0x%08X\n", unsigned(hr));
    m_ROIControlType = ROI_CONTROL_UVC15;

    auto useExtended = [this] {
        ULONG length = 0;
        if (!m_pExtendedUnit || m_pExtendedUnit->GetControlLength(QVX_EXT_ROI_CTL, &length) != S_OK) return false;
        LogInfo("<DMFT> Use Extended ROI control.\n");
        m_ROIControlType = ROI_CONTROL_EXTENDED;
        return true;
    };
    // Without face-based exposure the extended control wins over the standard one.
    if (m_deviceConfig.EnableFaceAE != 1) {
        LogInfo("<DMFT> not support FaceAE.\n");
        if (useExtended()) return TRUE;
    }
    if (standard) {
        LogInfo("<DMFT> Use uvc 1.5 standard ROI control.\n");
        return TRUE;
    }
    if (useExtended()) return TRUE;
    // No control of either kind: the type says so.
    m_ROIControlType = ROI_CONTROL_NONE;
    return FALSE;
}

HRESULT CQsDMFT::ROIControl(BYTE request, USHORT rect[5], UINT32* lock) {
    if (!rect || !lock) return E_POINTER;
    if (request != UVC_GET_MAX && m_dwStreamingState.load() != 2) return S_FALSE;
    LogInfo("m_ROIControlType = %d", int(m_ROIControlType));
    if (m_ROIControlType != ROI_CONTROL_EXTENDED) return S_FALSE;
    ExtUnitBase* unit = m_pExtendedUnit;

    switch (request) {
        case UVC_GET_MAX: {
            BYTE minimum[kRoiControlBytes] = {}, maximum[kRoiControlBytes] = {}, step[kRoiControlBytes] = {},
                 defaultValue[kRoiControlBytes] = {};
            HRESULT hr = E_POINTER;
            {
                ElapsedTimer timer("ROIControl GET_MAX");
                if (unit) hr = unit->GetRangeBuffer(QVX_EXT_ROI_CTL, minimum, maximum, step, defaultValue,
                                                    kRoiControlBytes);
                timer.SetResult(hr);
            }
            if (FAILED(hr)) memset(maximum, 0, sizeof(maximum));
            DecodeRoiWords(maximum, rect);
            (void)ReadRoiLock(unit, lock);
            LogInfo("<ROIControl> GET_MAX:(%d,%d,%d,%d) %d, lockROI:%d\n", rect[ROI_TOP], rect[ROI_LEFT],
                    rect[ROI_BOTTOM], rect[ROI_RIGHT], rect[ROI_AUTO_CONTROLS], int(*lock));
            {
                std::lock_guard<std::mutex> guard(m_roiMaxRectLock);
                memcpy(m_ROIMaxRect, rect, sizeof(m_ROIMaxRect));
            }
            m_bROILocked.store(*lock, std::memory_order_relaxed);
            return S_FALSE;
        }
        case UVC_GET_CUR: {
            BYTE current[kRoiControlBytes] = {};
            const HRESULT hr = unit ? unit->GetBuffer(QVX_EXT_ROI_CTL, current, kRoiControlBytes) : E_POINTER;
            if (FAILED(hr)) memset(current, 0, sizeof(current));
            DecodeRoiWords(current, rect);
            return ReadRoiLock(unit, lock);
        }
        case UVC_SET_CUR: {
            LogInfo("<DMFT> ROIControl set cur .\n");
            HRESULT hr = S_OK;
            if (*lock == m_bROILocked.load(std::memory_order_relaxed)) {
                LogInfo("<DMFT> Not need set lockROI\n");
            } else {
                LogInfo("<DMFT> Need set lockROI\n");
                hr = unit ? unit->SetValue(QVX_EXT_ROI_MODE_CTL, *lock != 0 ? 1 : 0) : E_POINTER;
            }
            LogInfo("<DMFT>-----Face ROI: %d %d %d %d %d:0x%08X \n", rect[ROI_TOP], rect[ROI_LEFT], rect[ROI_BOTTOM],
                    rect[ROI_RIGHT], rect[ROI_AUTO_CONTROLS], unsigned(hr));
            BYTE bytes[kRoiControlBytes];
            EncodeRoiWords(rect, bytes);
            return unit ? unit->SetBuffer(QVX_EXT_ROI_CTL, bytes, kRoiControlBytes) : E_POINTER;
        }
        default:
            return E_INVALIDARG;
    }
}

void CQsDMFT::ConvertRegion(USHORT out[5], UINT32 fromWidth, UINT32 fromHeight, UINT32 toWidth, UINT32 toHeight,
                            const USHORT in[5], USHORT vid, USHORT pid) {
    if (!out || !in) return;
    USHORT region[kRoiWordCount];
    memcpy(region, in, sizeof(region));
    if (fromWidth != toWidth || fromHeight != toHeight) {
        // A zero size on either side makes the factor 0, which leaves that pair as it is.
        const double xFactor = (fromWidth && toWidth) ? double(toWidth) / double(fromWidth) : 0.0;
        const double yFactor = (fromHeight && toHeight) ? double(toHeight) / double(fromHeight) : 0.0;
        if (xFactor != 0.0) {
            region[ROI_LEFT] = ScaleWord(in[ROI_LEFT], xFactor);
            region[ROI_RIGHT] = ScaleWord(in[ROI_RIGHT], xFactor);
        }
        if (yFactor != 0.0) {
            region[ROI_TOP] = ScaleWord(in[ROI_TOP], yFactor);
            region[ROI_BOTTOM] = ScaleWord(in[ROI_BOTTOM], yFactor);
        }
    }
    if (IsModuleInList(kModulesRoiTopMargin, vid, pid)) {
        const bool wholeFrame = region[ROI_TOP] == 0 && region[ROI_LEFT] == 0 && region[ROI_BOTTOM] == toHeight &&
                                region[ROI_RIGHT] == toWidth;
        if (!wholeFrame && UINT32(region[ROI_TOP]) * 11 < region[ROI_BOTTOM])
            region[ROI_TOP] = USHORT(region[ROI_BOTTOM] / 11 + 1);
    }
    LogInfo("<DMFT> ConvertRegion: (%d,%d)->(%d,%d);(%d,%d,%d,%d)->(%d,%d,%d,%d)\n", int(fromWidth), int(fromHeight),
            int(toWidth), int(toHeight), in[ROI_TOP], in[ROI_LEFT], in[ROI_BOTTOM], in[ROI_RIGHT], region[ROI_TOP],
            region[ROI_LEFT], region[ROI_BOTTOM], region[ROI_RIGHT]);
    memcpy(out, region, sizeof(region));
}

void CQsDMFT::ConvertRegionToInput(USHORT out[5], const USHORT in[5]) {
    if (!out || !in) return;
    // m_dwInputWidth / m_dwInputHeight: the source frame size (the "source size" of the region rules).
    if (m_dwOutputWidth && m_dwOutputHeight && m_dwInputWidth && m_dwInputHeight &&
        !IsModuleInList(kModulesRoiInOutputFrame, m_dwVID, m_dwPID)) {
        ConvertRegion(out, m_dwOutputWidth, m_dwOutputHeight, m_dwInputWidth, m_dwInputHeight, in, m_dwVID, m_dwPID);
    } else if (out != in) {
        memmove(out, in, kRoiControlBytes);
    }
}

BOOL CQsDMFT::CheckColorEnableControl() {
    BOOL result = FALSE;
    ULONG length = 0;
    if (m_pExtendedUnit && m_pExtendedUnit->GetControlLength(QVX_EXT_COLOR_ENABLE_CTL, &length) == S_OK) {
        LogInfo("<DMFT> Use Extended Color Enable control.\n");
        result = TRUE;
    }
    const BYTE customerClass = BYTE(m_SubscriberSubclass >> 32);
    const UINT32 options = UINT32(m_SubscriberSubclass);
    if ((customerClass & 0x3) != 0 && (options & kSubOptionNarrowPtz) == 0) {
        LogInfo("<DMFT> Use Vendor  Color Enable control.\n");
        m_bVendorColorEnable = 1;
        return TRUE;
    }
    return result;
}

HRESULT CQsDMFT::SetGrayMode(UINT32 colorEnable) {
    if (!m_pVendorCmdUnit && !m_pExtendedUnit) return E_NOTIMPL;

    ULONG length = 0;
    if (m_pExtendedUnit && m_pExtendedUnit->GetControlLength(QVX_EXT_COLOR_ENABLE_CTL, &length) == S_OK) {
        const HRESULT hr = m_pExtendedUnit->SetValue(QVX_EXT_COLOR_ENABLE_CTL, colorEnable);
        if (FAILED(hr)) LogError("<DMFT> QVX_EXT_COLOR_ENABLE_CTL fail, hr=0x%08X\n", unsigned(hr));
        return hr;
    }
    if (!m_pVendorCmdUnit) return E_NOTIMPL;

    const bool gray = colorEnable == 0;
    ExtUnitBase* unit = m_pVendorCmdUnit;
    // One hold of the command mutex for the whole sequence.
    CAutoLock lock(m_hExtUnitCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();

    const BYTE effect = gray ? 0x81 : 0x00;
    HRESULT hr = VendorWriteExchange(unit, MakeVendorPacket(kVendorCmdSnrEffect, 0, 1), &effect, 1,
                                     {"cmdSetSnrEffect fail", "SetSnrEffect fail"});
    if (hr != S_OK) return hr;

    BYTE version[2] = {};
    hr = VendorReadExchange(unit, MakeVendorPacket(kVendorCmdXMemRead, kXMemHardwareVersionAddress, 2), version, 2,
                            {"GetHwVer SetCmd fail", "GetHwVer Get fail"});
    if (hr != S_OK) return hr;
    const USHORT hardwareVersion = ReadLE16(version);
    LogInfo("<DMFT> GetHwVer 0x%04X\n", unsigned(hardwareVersion));

    if ((hardwareVersion & 0xF0F0) == 0x4000 || (hardwareVersion & 0xF0FF) == 0x4001 || m_dwPID == 0x7E03) {
        // Gray is bit 2 of 0xFD01 on these chips.
        return UpdateXMemBit(unit, 0xFD01, 0x04, gray, {"0 cmdXMemRead SetCmd fail", "0 cmdXMemRead get fail"},
                             {"1 cmdXMemWrite SetCmd fail", "1 cmdXMemWrite set fail"});
    }

    // Elsewhere gray is bit 4 of 0x8002; 0xFE96 is read before and written back unchanged after it.
    BYTE kept = 0;
    hr = VendorReadExchange(unit, MakeVendorPacket(kVendorCmdXMemRead, 0xFE96, 1), &kept, 1,
                            {"2 cmdXMemRead SetCmd fail", "2 cmdXMemRead get fail"});
    if (hr != S_OK) return hr;
    hr = UpdateXMemBit(unit, 0x8002, 0x10, gray, {"4 cmdXMemRead Setcmd fail", "4 cmdXMemRead get fail"},
                       {"5 cmdXMemWrite SetCmd fail", "5 cmdXMemWrite set fail"});
    if (hr != S_OK) return hr;
    return VendorWriteExchange(unit, MakeVendorPacket(kVendorCmdXMemWrite, 0xFE96, 1), &kept, 1,
                               {"6 cmdXMemWrite SetCmd fail", "6 cmdXMemWrite set fail"});
}

BOOL CQsDMFT::CheckPrivacyEnableControl() {
    ULONG length = 0;
    const HRESULT hr =
        m_pExtendedUnit ? m_pExtendedUnit->GetControlLength(QVX_EXT_not_used_0x10, &length) : E_POINTER;
    if (hr == S_OK) {
        LogInfo("<DMFT> Support PrivacyEnableCtl.\n");
        return TRUE;
    }
    LogInfo("<DMFT>  not Support PrivacyEnableCtl.\n");
    return FALSE;
}

void CQsDMFT::SetPrivacyEnableCtrl(LONG value) {
    const HRESULT hr = m_pExtendedUnit ? m_pExtendedUnit->SetValue(QVX_EXT_not_used_0x10, value) : E_POINTER;
    if (hr == S_OK) LogInfo("<DMFT>SetPrivacyEnableCtrl value is %d success.\n", int(value));
}

void CQsDMFT::AELockCB(const BYTE* value) {
    const HRESULT hr = (m_pExtendedUnit && value) ? m_pExtendedUnit->SetValue(QVX_EXT_AE_LOCK_CTL, *value) : E_POINTER;
    LogInfo("<DMFT> AELockCB hr = 0x%08X\n", unsigned(hr));
}

void CQsDMFT::AFLockCB(const BYTE* value) {
    const HRESULT hr = (m_pExtendedUnit && value) ? m_pExtendedUnit->SetValue(QVX_EXT_AF_LOCK_CTL, *value) : E_POINTER;
    LogInfo("<DMFT> AFLockCB hr = 0x%08X\n", unsigned(hr));
}

void CQsDMFT::AWBLockCB(const BYTE* value) {
    const HRESULT hr =
        (m_pExtendedUnit && value) ? m_pExtendedUnit->SetValue(QVX_EXT_AWB_LOCK_CTL, *value) : E_POINTER;
    LogInfo("<DMFT> AWBLockCB hr = 0x%08X\n", unsigned(hr));
}

BOOL CQsDMFT::IsSupportBlurControl() {
    BYTE state = 0;
    return (m_pVendorCmdUnit && GetBGSeg(&state) == S_OK) ? TRUE : FALSE;
}

void CQsDMFT::SetPelkarKDVMode() {
    if (m_pYelkExtUnit) {
        // The stored YELK privacy-shutter setting.
        (void)m_pYelkExtUnit->SetValue(kYelkPrivacyShutterSelector, m_dwYelkPrivacyShutter);
        LogInfo("<DMFT> Set Yelk PrivacySutter value %d\n", int(m_dwYelkPrivacyShutter));
        return;
    }
    const UINT32 mode = KdvModeForPrivacyType(m_dwPrivacyType);
    LogInfo("<DMFT> Set KDV mode %d\n", int(mode));
    if (mode < 1) {
        LogInfo("<DMFT> Skip Set KDV mode\n");
        return;
    }
    if (m_pExtendedUnit) (void)m_pExtendedUnit->SetValue(QVX_EXT_NIMBLOT_SENSITIVITY_CTL, mode);
}
