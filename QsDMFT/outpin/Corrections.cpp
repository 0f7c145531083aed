// Customer and chip corrections of the merge step: the first-sample chip and sensor fixes, the
// customer privacy switches, and the decision whether the privacy picture is shown, taken from the
// capture metadata, the monitoring thread or the driver depending on the platform.
//
// Nothing here fails a sample: register and KS errors are logged and ignored.
#include <ksmedia.h>

#include <atomic>
#include <cstring>

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "outpin/CaptureMetadata.h"
#include "outpin/OutPin.h"
#include "outpin/OutPinModuleLists.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/VP_Privacy.h"

// Applies register fixes on a pin's first sample, then switches the privacy processor and the
// registry's PrivacyState from the status found for the sample.
// VendorCustomizedInAddSampleInternal drives it under the pin's lock, and its helpers read
// m_FirstRead to tell the first sample from later ones, so the flag is cleared only after they
// have run. The separate entry points NeedFullProcess and NeedProcess tell whether a frame has
// processing to do. The counter below is one for the whole process, shared by the pins, and holds
// the run of metadata samples that reported privacy.
std::atomic<LONG> g_nMetadataPrivacyCount{0};

namespace {

constexpr DWORD kWindows11Build = 22000;
constexpr LONG kMetadataPrivacyDebounce = 7;  // samples of metadata privacy before it counts

bool IsPrivacyType(UINT32 type, UINT32 a, UINT32 b) { return type == a || type == b; }

// m_deviceConfig.EnableFaceAE from "EnableFaceAE", written only on a change: the sample threads
// read the field without a lock.
void RefreshFaceAE(CQsDMFT* owner) {
    // A missing key or a failed read leaves the field at its last value, because the comparison
    // and the store are reached only after a successful read.
    DWORD faceAE = 0;
    if (owner->m_hPropertyKey && ReadRegistryWord(owner->m_hPropertyKey, L"EnableFaceAE", &faceAE) &&
        owner->m_deviceConfig.EnableFaceAE != faceAE)
        owner->m_deviceConfig.EnableFaceAE = faceAE;
}

// Switches the privacy processor off, except while the application's privacy control holds it on:
// privacy fails closed, so no switch or status source takes back the user's privacy.
void DisablePrivacy(CBaseVideoProcessor* privacy) {
    // The pointer must not be null, and both callers test it first. A processor that is not a
    // VP_Privacy gives a null cast and is switched off without the control check.
    VP_Privacy* vp = dynamic_cast<VP_Privacy*>(privacy);
    if (vp && vp->IsControlOn()) return;
    privacy->SetEnableProcess(FALSE);
}

}  // namespace

BOOL COutPin::VendorCustomizedInAddSampleInternal(IMFSample* pSample, UINT32 width, UINT32 height, UINT32 rateNumerator,
                                                  UINT32 rateDenominator) {
    UNREFERENCED_PARAMETER(rateDenominator);
    CQsDMFT* owner = GetOwner();
    // Without an owner the call still reports TRUE, and m_FirstRead stays set, so the first-sample
    // work waits for a later sample.
    if (!owner) return TRUE;
    CAutoLock lock(GetLock());
    const UINT32 first = m_FirstRead.load();
    owner->UpdateStreamStateForRegistry(1, first);

    if (owner->m_bIsIRCamera && width == 640 && height == 360 && rateNumerator == 15 && first &&
        owner->m_spIkscontrol) {
        LogInfo("IR sample work around\n");
        KSPROPERTY property{KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE,
                            KSPROPERTY_TYPE_SET};
        BYTE value[64] = {};
        // The header sits at the front of a zeroed 64-byte buffer, and its size field names the
        // whole buffer, not the header alone. The same size is passed to KsProperty.
        const KSCAMERA_EXTENDEDPROP_HEADER header{1, 0, sizeof(value), 0, 2, 2};
        memcpy(value, &header, sizeof(header));
        ULONG returned = 0;
        const HRESULT hr =
            owner->m_spIkscontrol->KsProperty(&property, sizeof(property), value, sizeof(value), &returned);
        LogInfo("Add sample internal Set IR Face Auth enable, hr=%x\n", unsigned(hr));
    }
    if (first) FirstSampleFixes();
    if (owner->m_bZorviDevice) ZorviPrivacy();
    // The order of the privacy steps matters. All of them switch the same processor, so on a
    // device that matches several the last one decides, and PrivacyDecision may read the
    // m_bReadPrivacyStatus that this step has just stored.
    if (kChipPrivacyPollModule.Matches(owner->m_dwVID, owner->m_dwPID)) ChipPrivacyFirstSample();
    const UINT32 type = owner->m_dwPrivacyType;
    if (owner->m_bKDVShutter || (type >= 3 && type <= 6)) {
        LogInfo("KX47 VendorCustomized\n");
        PrivacyDecision(pSample);
    }
    // Cleared last because the helpers above load the flag themselves; clearing it earlier would
    // skip their first-sample branches.
    m_FirstRead.store(0);
    return TRUE;
}

void COutPin::FirstSampleFixes() {
    CQsDMFT* owner = GetOwner();
    if (owner->m_bZunoDevice) owner->RestoreZUNOControl();
    if (kChipByte052CModule.Matches(owner->m_dwVID, owner->m_dwPID)) (void)owner->cmdXMemWrite(0x410E, 0x052C, 0x55);
    Sensor_E6C3_9D1C_WorkAround();
}

// Writes two sensor registers, but only for a listed module and firmware whose version register
// answers with a nonzero value. A failed read is turned into 0, so a sensor that cannot be read is
// not written.
void COutPin::Sensor_E6C3_9D1C_WorkAround() {
    CQsDMFT* owner = GetOwner();
    LogInfo("Vid = %x, Pid= %x, m_dwFWRev = %x, m_dwFWRev2 = %x \n", unsigned(owner->m_dwVID), unsigned(owner->m_dwPID),
            unsigned(owner->m_dwFWRev), unsigned(owner->m_dwFWRev2));
    if (!IsModuleFirmwareInList(kSensorE6C3Fixes, owner->m_dwVID, owner->m_dwPID, owner->m_dwFWRev2)) return;
    LogInfo("<DMFT> This module need to apply sensor E6C3_9D1C WorkAround\n");
    USHORT version = 0;
    if (FAILED(owner->VendorCmd_ReadI2CReg8(0x8010, &version))) version = 0;
    LogInfo("<DMFT> wVer=%x\n", unsigned(version));
    if (version == 0) return;
    (void)owner->VendorCmd_WriteI2CReg16(0x37FC, 0x50);
    (void)owner->VendorCmd_WriteI2CReg16(0x37FD, 0x2C);
}

// Runs for each sample of such a device and follows the current status. Event 1001 goes out on the
// first sample even when the pin has no privacy processor; event 1006 needs the processor, privacy
// on and the owner's flag still set.
void COutPin::ZorviPrivacy() {
    CQsDMFT* owner = GetOwner();
    if (m_FirstRead.load()) SendZorviEvent(1001);
    const BOOL privacyOn = CQsDMFT::ReadZorviPrivacyStatus();
    CBaseVideoProcessor* privacy = GetVideoProcessor(kPrivacyProcessorName);
    if (!privacy) return;
    if (privacyOn) {
        LogInfo("Zorvi Privacy status is enable\n");
        privacy->SetEnableProcess(TRUE);
        if (owner->m_bFirstZorviEvent.load() && m_FirstRead.load()) {
            LogInfo("Try to sent Zorvi event\n");
            // The flag is cleared before the event is sent, so a later first sample does not send
            // it again unless the flag is set anew.
            owner->m_bFirstZorviEvent.store(0);
            SendZorviEvent(1006);
        }
    } else {
        LogInfo("Disable Privacy\n");
        DisablePrivacy(privacy);
    }
}

// Despite the name this acts on each sample: the register is read only on the first one, while the
// processor is switched every time from the stored status.
void COutPin::ChipPrivacyFirstSample() {
    CQsDMFT* owner = GetOwner();
    if (m_FirstRead.load()) {
        BYTE value = 0;
        HRESULT hr = owner->cmdXMemRead(0xFF9C, &value);
        // One retry. If both reads fail, the stored status keeps its previous value.
        if (FAILED(hr)) hr = owner->cmdXMemRead(0xFF9C, &value);
        LogInfo("First sample, Read FF9c = %x\n", unsigned(value));
        // The bit is active low: 0x2F has bit 0x10 clear and stores 1, privacy on, while 0x30 has
        // it set and stores 0.
        if (SUCCEEDED(hr)) owner->m_bReadPrivacyStatus.store((value & 0x10) == 0 ? 1 : 0);
    }
    if (CBaseVideoProcessor* privacy = GetVideoProcessor(kPrivacyProcessorName)) {
        const bool on = owner->m_bReadPrivacyStatus.load() != 0;
        LogInfo(on ? "Enable Privacy\n" : "Disable Privacy\n");
        if (on) {
            privacy->SetEnableProcess(TRUE);
        } else {
            DisablePrivacy(privacy);
        }
    }
}

// Works in three stages: choose one source for the status, publish it in the owner's two mode
// flags, then switch the processor to match. The sources are tried in a fixed order and the first
// that applies wins, with the driver query as the last resort.
void COutPin::PrivacyDecision(IMFSample* pSample) {
    CQsDMFT* owner = GetOwner();
    const UINT32 type = owner->m_dwPrivacyType;
    const bool glu = owner->m_bKDVShutter != 0;
    LONG status = 0;
    BOOL found = GetPrivacyStatusFromMetadata(pSample, &status);
    LogInfo("Metadata PrivacyStatus %d\n", int(status));
    const bool ksPollModule = kKsPrivacyPollModule.Matches(owner->m_dwVID, owner->m_dwPID);
    // For these modules the metadata is read and logged but never used; the choice falls through
    // to the sources below.
    if (ksPollModule) found = FALSE;
    // Without the KS control the mode flags, the processor and the registry stay as the previous
    // sample left them, even if metadata was found.
    if (!owner->m_spIkscontrol) return;
    LogInfo("OS build number is %d\n", int(owner->m_dwOSBuild));
    if (found && !glu) {
        if (owner->m_bMEPSupport && type == 5) {
            if (status != 0) {
                // The first six reporting samples in a row raise the count to 6 and are treated as
                // status 0. The seventh raises it to 7 and keeps its status, and so do those after
                // it, since the count stops there. A single sample with status 0 starts the run
                // again.
                const LONG count = g_nMetadataPrivacyCount.load();
                if (count < kMetadataPrivacyDebounce) {
                    g_nMetadataPrivacyCount.store(count + 1);
                    if (count + 1 < kMetadataPrivacyDebounce) status = 0;
                }
            } else {
                g_nMetadataPrivacyCount.store(0);
            }
        } else {
            LogInfo("PrivacyStatus is %d from m_bReadPrivacyStatus\n", int(status));
        }
        LogInfo("bFoundMetadataPrivacy is TRUE but not KX47\n");
    } else if (owner->m_dwOSBuild >= kWindows11Build) {
        status = LONG(owner->m_bReadPrivacyStatus.load());
        LogInfo("PrivacyStatus is %d from m_bReadPrivacyStatus\n", int(status));
    } else if (owner->m_dwICPid == kKsPrivacyPollChip || ksPollModule) {
        status = LONG(owner->m_bReadPrivacyStatus.load());
        LogInfo("Win10 7E34 , PrivacyStatus is %d from thread detect\n", int(status));
    } else if (glu) {
        status = LONG(owner->m_bReadPrivacyStatus.load());
        LogInfo("KX47 PrivacyStatus is %d from thread detect\n", int(status));
    } else {
        LogInfo("nonKX47 VendorCustomized try to get privacy state\n");
        ULONG returned = 0;
        const HRESULT hr = DriverPrivacy(&status, &returned);
        LogInfo("Add sample internal, privacy is %d, ulTempBytesReturned = %d, hr=%x\n", int(status), int(returned),
                unsigned(hr));
    }
    // Comes after the source selection so that it overrides whatever status was chosen.
    if (owner->m_bZunoDevice && owner->m_dwZunoEnforcePrivacyCtrl) status = 1;

    // Types 4 and 6 set this flag; types 3 and 5, or glu with any type, set the next one. With
    // glu, type 4 and a nonzero status both are set, and the test order below lets this one win.
    owner->m_bEPrivacyOn.store(status != 0 && IsPrivacyType(type, 4, 6) ? 1 : 0);
    owner->m_dwLastShutterOnMode.store(status != 0 && (glu || IsPrivacyType(type, 3, 5)) ? 1 : 0);

    VP_Privacy* vp = dynamic_cast<VP_Privacy*>(GetVideoProcessor(kPrivacyProcessorName));
    if (vp) {
        const bool a = owner->m_bZunoDevice || (owner->m_bAutoAE.load() && owner->m_bAutoShutterSpeed.load());
        const bool first = m_FirstRead.load() != 0;
        // Taken before SetEnableProcess changes the state, because the registry writes below
        // compare against it to write on a change or on the first sample.
        const bool wasEnabled = vp->GetEnableProcess() != FALSE;
        const HKEY key = owner->m_hPropertyKey;
        if (owner->m_bEPrivacyOn.load() && a) {
            LogInfo("Enable Privacy by ePrivacy\n");
            vp->m_EnableShutterOn.store(0);
            if (!wasEnabled || first) WriterRegistryWord(key, L"PrivacyState", 1);
            vp->SetEnableProcess(TRUE);
            WriterRegistryWord(key, L"PrivacyState", 1);
        } else if ((owner->m_dwLastShutterOnMode.load() || status) && a) {
            LogInfo("Enable Privacy by Shutter\n");
            vp->m_EnableShutterOn.store(1);
            if (!wasEnabled || first) WriterRegistryWord(key, L"PrivacyState", 1);
            vp->SetEnableProcess(TRUE);
        } else if (!vp->IsControlOn()) {  // the application's privacy stays (see DisablePrivacy)
            LogInfo("Disable Privacy\n");
            if (wasEnabled || first) WriterRegistryWord(key, L"PrivacyState", 0);
            vp->SetEnableProcess(FALSE);
        }
    }

    if (m_FirstRead.load() && status != 0 &&
        IsModuleFirmwareInList(kPrivacyRegisterFixModules, owner->m_dwVID, owner->m_dwPID, owner->m_dwFWRev)) {
        LogInfo("4F6E or 8C2A work around\n");
        BYTE a = 0, b = 0;
        (void)owner->cmdXMemRead(0x4101, 0xE000, &a);
        (void)owner->cmdXMemRead(0x2000, 0x3523, &b);
        // Both values start at 0, so a read that stores nothing leaves the condition false and no
        // register is written.
        if (a == 1 && b != 0) {
            (void)owner->cmdXMemWrite(0x2000, 0x3523, 0);
            BYTE c = 0;
            // Read, modify, write: only the low two bits are cleared, for example 0x57 becomes
            // 0x54. After a failed read the write is skipped, as the other bits would be unknown.
            if (SUCCEEDED(owner->cmdXMemRead(0x401E, 0x00DC, &c)))
                (void)owner->cmdXMemWrite(0x401E, 0x00DC, BYTE(c & 0xFC));
            (void)owner->cmdXMemWrite(0x2000, 0x113C, 0);
            (void)owner->cmdXMemWrite(0x2000, 0x1C70, 0);
        }
    }
}

// The registry value is refreshed before the question is answered. Without an owner the refresh is
// skipped and the processors are still asked.
BOOL COutPin::NeedFullProcess() {
    if (CQsDMFT* owner = GetOwner()) RefreshFaceAE(owner);
    return AnyProcessingWanted();
}

BOOL COutPin::AnyProcessingWanted() {
    BOOL any = FALSE;
    for (const std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors) {
        if (p->GetEnableProcess()) any = TRUE;
    }
    // Privacy fails closed: a privacy processor that cannot run still takes the frame to the
    // stage runner, which drops it.
    return any || IsPrivacyWanted();
}

// Does not ask the processors at all: only a value of exactly 1 on a camera that is not IR gives
// TRUE, so a registry value of 2 gives FALSE.
BOOL COutPin::NeedProcess() {
    CQsDMFT* owner = GetOwner();
    if (!owner) return FALSE;
    RefreshFaceAE(owner);
    return owner->m_deviceConfig.EnableFaceAE == 1 && !owner->m_bIsIRCamera ? TRUE : FALSE;
}
