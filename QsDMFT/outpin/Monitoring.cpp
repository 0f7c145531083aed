// The privacy and shutter monitoring threads and the frame-stop watchdog of the output pin.
//
// The merge step starts them (DoGLUProcess, StartFrameStopDetectThread); the pin stops them. Each
// thread waits between its polls on its own stop event with the poll period, one platform wait
// timed on the platform clock, so a stop ends the wait at once and tests step the polls by moving
// the clock. The threads take no pin lock; they take EventListLock around the controller's KS
// requests, as the KS requests of the pipeline do. A stop waits for its thread without holding
// the pin lock (a KS request may hold EventListLock and want the pin lock).
#include <ksmedia.h>
#include <mfapi.h>

#include <cwchar>

#include "QsDMFT.h"
#include "common/AutoLock.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/BaseController.h"
#include "outpin/OutPin.h"
#include "outpin/OutPinModuleLists.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/VP_Privacy.h"
#include "processors/VP_SwShutter.h"
#include "vendor/ExtUnitBase.h"

namespace {

constexpr DWORD kPrivacyPollMs = 100;
constexpr DWORD kKdvPollMs = 1000;
constexpr DWORD kFrameStopPollMs = 100;
constexpr LONGLONG kCoverPalmBit = 0x1;
constexpr LONGLONG kCoverShutterBit = 0x2;
constexpr DWORD kWindows11Build = 22000;

// "hh:mm:ss" of the local time.
void FormatLocalTime(wchar_t (&text)[16]) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    swprintf(text, 16, L"%02d:%02d:%02d", int(now.wHour), int(now.wMinute), int(now.wSecond));
}

// A registry word, 0 (with the failure line) when it cannot be read.
DWORD ReadWordOrZero(HKEY key, const wchar_t* name, const char* failureLine) {
    DWORD value = 0;
    if (!key || !ReadRegistryWord(key, name, &value)) {
        LogInfo("%s", failureLine);
        return 0;
    }
    return value;
}

// A camera-control privacy request with manual flags (the 40-byte value layout).
KSPROPERTY_CAMERACONTROL_S PrivacyRequest(ULONG flags, LONG value) {
    KSPROPERTY_CAMERACONTROL_S data{};
    data.Property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
    data.Property.Id = KSPROPERTY_CAMERACONTROL_PRIVACY;
    data.Property.Flags = flags;
    data.Value = value;
    data.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    return data;
}

VP_Privacy* PrivacyProcessor(COutPin* pin) {
    return dynamic_cast<VP_Privacy*>(pin->GetVideoProcessor(kPrivacyProcessorName));
}

}  // namespace

// ---- Starting and stopping.

bool COutPin::StartThread(HANDLE* thread, HANDLE* stopEvent, std::atomic<UINT32>* run, LPTHREAD_START_ROUTINE proc) {
    if (*thread) return false;
    *stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!*stopEvent) return false;
    run->store(1);
    *thread = CreateThread(nullptr, 0, proc, this, 0, nullptr);
    if (*thread) return true;
    run->store(0);
    CloseHandle(*stopEvent);
    *stopEvent = nullptr;
    return false;
}

void COutPin::StopThread(HANDLE* thread, HANDLE* stopEvent, std::atomic<UINT32>* run) {
    HANDLE handle = nullptr;
    {
        CAutoLock lock(GetLock());
        handle = *thread;
        if (!handle) return;
        run->store(0);
        SetEvent(*stopEvent);
    }
    // The handle stays set while the thread ends, so no second thread starts meanwhile.
    WaitForSingleObject(handle, INFINITE);
    CAutoLock lock(GetLock());
    CloseHandle(*thread);
    *thread = nullptr;
    CloseHandle(*stopEvent);
    *stopEvent = nullptr;
}

bool COutPin::WaitNextPoll(HANDLE stopEvent, const std::atomic<UINT32>& run, DWORD periodMs) {
    if (!run.load()) return false;
    if (WaitForSingleObject(stopEvent, periodMs) != WAIT_TIMEOUT) return false;
    return run.load() != 0;
}

bool COutPin::ChooseMonitor(MonitorKind* kind) {
    CQsDMFT* owner = GetOwner();
    KSPROPERTY privacy{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_GET};
    bool controllerHasPrivacy = false;
    if (owner->m_pController) {
        CAutoLock ks(&EventListLock);
        controllerHasPrivacy = owner->m_pController->HasProperty(&privacy) != FALSE;
    }
    const bool full = (owner->m_bPrivacyStatusSupport && owner->m_bCoverModeSupport.load() && controllerHasPrivacy) ||
                      owner->m_bKDVShutter;
    const UINT32 type = owner->m_dwPrivacyType;
    if (full) {
        *kind = owner->m_bKDVMode == 1 ? MonitorKind::KdvMode : MonitorKind::Privacy;
    } else if (owner->m_dwOSBuild < kWindows11Build &&
               (owner->m_dwICPid == kKsPrivacyPollChip ||
                kKsPrivacyPollModule.Matches(owner->m_dwVID, owner->m_dwPID)) &&
               type >= 3 && type <= 6) {
        *kind = MonitorKind::KsPrivacy;
    } else if (kChipPrivacyPollModule.Matches(owner->m_dwVID, owner->m_dwPID)) {
        *kind = MonitorKind::ChipPrivacy;
    } else {
        return false;
    }
    return true;
}

void COutPin::DoGLUProcess() {
    CQsDMFT* owner = GetOwner();
    if (!owner) return;
    ULONG length = 0;
    const bool cover =
        owner->m_pExtendedUnit && owner->m_pExtendedUnit->GetControlLength(QVX_EXT_COVER_MODE_CTL, &length) == S_OK;
    owner->m_bCoverModeSupport.store(cover ? 1 : 0);
    LogInfo(cover ? "<DMFT> Check QVX_EXT_COVER_MODE_CTL is support\n"
                  : "<DMFT> Check QVX_EXT_COVER_MODE_CTL is not support\n");

    CAutoLock lock(GetLock());
    if (m_hPrivacyThread) return;
    MonitorKind kind;
    if (!ChooseMonitor(&kind)) return;
    LPTHREAD_START_ROUTINE proc = ThreadPrivacyProc;
    switch (kind) {
    case MonitorKind::KdvMode:
        owner->EnableFWKDV();
        proc = ThreadKDVModeProc;
        break;
    case MonitorKind::Privacy: owner->EnableFWKDV(); break;
    case MonitorKind::KsPrivacy: proc = ThreadKsPrivacyProc; break;
    case MonitorKind::ChipPrivacy: proc = ThreadChipPrivacyProc; break;
    }
    if (StartThread(&m_hPrivacyThread, &m_hPrivacyStopEvent, &m_bPrivacyThreadRun, proc) &&
        (kind == MonitorKind::KdvMode || kind == MonitorKind::Privacy))
        LogInfo("[%05d]Create Privacy Thread, m_hPrivacyThread:%d\n", int(GetCurrentThreadId()),
                int(reinterpret_cast<intptr_t>(m_hPrivacyThread)));
}

void COutPin::StopPrivacyThread() {
    m_dwLastTick.store(0, std::memory_order_relaxed);
    m_llPrevProcessMs.store(0, std::memory_order_relaxed);
    HANDLE thread = nullptr;
    {
        CAutoLock lock(GetLock());
        thread = m_hPrivacyThread;
    }
    if (!thread) return;
    LogInfo("Before wait m_hPrivacyThread\r\n");
    StopThread(&m_hPrivacyThread, &m_hPrivacyStopEvent, &m_bPrivacyThreadRun);
    LogInfo("Before reset SW shutter\r\n");
    if (auto* shutter = dynamic_cast<VP_SwShutter*>(GetVideoProcessor(kSwShutterProcessorName))) {
        LogInfo("Reset SW shutter\r\n");
        shutter->Rearm();  // count 0, enabled
    }
    LogInfo("leave stop privacy thread\r\n");
}

void COutPin::StartFrameStopDetectThread() {
    CQsDMFT* owner = GetOwner();
    if (!owner || !(owner->m_bFrameStopDetect || owner->m_bSensorIQ || owner->m_bPrivacyGarbageWorkAround)) return;
    CAutoLock lock(GetLock());
    (void)StartThread(&m_hFrameStopDetectThread, &m_hFrameStopDetectStopEvent, &m_bFrameStopDetectRun,
                      ThreadFrameStopDetectProc);
}

void COutPin::StopFrameStopDetectThread() {
    HANDLE thread = nullptr;
    {
        CAutoLock lock(GetLock());
        thread = m_hFrameStopDetectThread;
    }
    if (!thread) return;
    StopThread(&m_hFrameStopDetectThread, &m_hFrameStopDetectStopEvent, &m_bFrameStopDetectRun);
    LogInfo("leave stop FrameStopDetect thread\n");
}

// ---- Thread procedures: a poll and a wait, while the run flag holds.

DWORD WINAPI COutPin::ThreadPrivacyProc(LPVOID pPin) {
    COutPin* pin = static_cast<COutPin*>(pPin);
    while (pin->m_bPrivacyThreadRun.load()) {
        pin->PrivacyPoll();
        if (!WaitNextPoll(pin->m_hPrivacyStopEvent, pin->m_bPrivacyThreadRun, kPrivacyPollMs)) break;
    }
    return 0;
}

DWORD WINAPI COutPin::ThreadKDVModeProc(LPVOID pPin) {
    COutPin* pin = static_cast<COutPin*>(pPin);
    while (pin->m_bPrivacyThreadRun.load()) {
        pin->KdvModePoll();
        if (!WaitNextPoll(pin->m_hPrivacyStopEvent, pin->m_bPrivacyThreadRun, kKdvPollMs)) break;
    }
    return 0;
}

DWORD WINAPI COutPin::ThreadKsPrivacyProc(LPVOID pPin) {
    COutPin* pin = static_cast<COutPin*>(pPin);
    while (WaitNextPoll(pin->m_hPrivacyStopEvent, pin->m_bPrivacyThreadRun, kPrivacyPollMs)) pin->KsPrivacyPoll();
    return 0;
}

DWORD WINAPI COutPin::ThreadChipPrivacyProc(LPVOID pPin) {
    COutPin* pin = static_cast<COutPin*>(pPin);
    while (WaitNextPoll(pin->m_hPrivacyStopEvent, pin->m_bPrivacyThreadRun, kPrivacyPollMs)) pin->ChipPrivacyPoll();
    return 0;
}

DWORD WINAPI COutPin::ThreadFrameStopDetectProc(LPVOID pPin) {
    COutPin* pin = static_cast<COutPin*>(pPin);
    pin->m_FrameStopPollingCount.store(0, std::memory_order_relaxed);
    pin->m_bEsdRecovered.store(0, std::memory_order_relaxed);
    pin->m_nTuningPollCount.store(20, std::memory_order_relaxed);
    while (pin->m_bFrameStopDetectRun.load()) {
        pin->FrameStopPoll();
        if (!WaitNextPoll(pin->m_hFrameStopDetectStopEvent, pin->m_bFrameStopDetectRun, kFrameStopPollMs)) break;
    }
    return 0;
}

// ---- KS requests of the threads.

HRESULT COutPin::ControllerPrivacy(ULONG flags, LONG* value) {
    CQsDMFT* owner = GetOwner();
    KSPROPERTY_CAMERACONTROL_S data = PrivacyRequest(flags, (flags & KSPROPERTY_TYPE_SET) ? *value : 0);
    ULONG returned = 0;
    HRESULT hr = E_POINTER;
    {
        CAutoLock ks(&EventListLock);
        if (owner->m_pController)
            hr = owner->m_pController->KsProperty(&data.Property, sizeof(data), &data, sizeof(data), &returned);
    }
    if (flags & KSPROPERTY_TYPE_GET) *value = SUCCEEDED(hr) ? data.Value : 0;
    return hr;
}

HRESULT COutPin::DriverPrivacy(LONG* value, ULONG* bytesReturned) {
    CQsDMFT* owner = GetOwner();
    *value = 0;
    *bytesReturned = 0;
    if (!owner->m_spIkscontrol) return E_POINTER;
    KSPROPERTY_CAMERACONTROL_S data = PrivacyRequest(KSPROPERTY_TYPE_GET, 0);
    const HRESULT hr =
        owner->m_spIkscontrol->KsProperty(&data.Property, sizeof(data.Property), &data, sizeof(data), bytesReturned);
    if (SUCCEEDED(hr) && *bytesReturned >= sizeof(data)) *value = data.Value;
    return hr;
}

// ---- The default privacy thread.

void COutPin::PrivacyPoll() {
    CQsDMFT* owner = GetOwner();
    LONG privacy = 0;
    (void)ControllerPrivacy(KSPROPERTY_TYPE_GET, &privacy);
    const HKEY key = owner->m_hPropertyKey;
    const DWORD status = ReadWordOrZero(key, L"PrivacyStatus", "Read PrivacyStatus Fail\n");
    const DWORD mode = ReadWordOrZero(key, L"PrivacyMode", "Read PrivacyMode Fail\n");
    if (status != 1) {
        LogInfo("<DMFT> privacy status disable %d\n", int(status));
        return;
    }
    LONGLONG cover = 0;
    if (owner->m_pExtendedUnit && FAILED(owner->m_pExtendedUnit->GetValue(QVX_EXT_COVER_MODE_CTL, &cover))) cover = 0;
    wchar_t time[16];
    FormatLocalTime(time);
    if (mode == 1) {
        PalmPoll(privacy, cover, time);
    } else if (mode == 2) {
        ShutterPoll(privacy, cover, time);
    } else {
        LogInfo("<DMFT> privacy mode disable \n");
    }
}

void COutPin::PalmPoll(LONG privacy, LONGLONG cover, const wchar_t* time) {
    CQsDMFT* owner = GetOwner();
    owner->m_dwPrivacyModeApplied.store(1);
    if (!(cover & kCoverPalmBit) || (privacy != 0 && privacy != 1)) return;
    LONG value = privacy == 0 ? 1 : 0;
    (void)ControllerPrivacy(KSPROPERTY_TYPE_SET, &value);
    WriteRegistrySZ(owner->m_hPropertyKey, value ? L"Palm On" : L"Palm Off", time);
}

void COutPin::ShutterPoll(LONG privacy, LONGLONG cover, const wchar_t* time) {
    CQsDMFT* owner = GetOwner();
    const HKEY key = owner->m_hPropertyKey;
    owner->m_dwPrivacyModeApplied.store(2);
    if (owner->m_bModuleManualExposure.load() == 1) return;
    const bool closed = (cover & kCoverShutterBit) != 0;
    auto shutterOff = [&] {
        LONG off = 0;
        (void)ControllerPrivacy(KSPROPERTY_TYPE_SET, &off);
        WriteRegistrySZ(key, L"Shutter Off", time);
        WriterRegistryWord(key, L"PrivacyState", 0);
    };
    if (privacy == 0 && closed && owner->m_dwLastShutterOnMode.load() != 1) {
        LONG on = 1;
        (void)ControllerPrivacy(KSPROPERTY_TYPE_SET, &on);
        owner->m_dwLastShutterOnMode.store(1);
        WriteRegistrySZ(key, L"Shutter On", time);
        WriterRegistryWord(key, L"PrivacyState", 1);
    } else if (privacy == 0 && !closed && owner->m_dwLastShutterOnMode.load() != 0) {
        owner->m_dwLastShutterOnMode.store(0);
        shutterOff();
    } else if (privacy == 1 && closed) {
        owner->m_dwLastShutterOnMode.store(1);
    } else if (privacy == 1 && !closed && ClearShutterOnMode()) {
        shutterOff();
    }
    WriterRegistryWord(key, L"LastShutterOnMode", owner->m_dwLastShutterOnMode.load());
}

bool COutPin::ClearShutterOnMode() {
    CQsDMFT* owner = GetOwner();
    if (owner->m_dwLastShutterOnMode.load() != 0) {
        owner->m_dwLastShutterOnMode.store(0);
        return true;
    }
    if (owner->m_dwLastShutterOnModeSaved != 0) {
        owner->m_dwLastShutterOnModeSaved = 0;
        return true;
    }
    return false;
}

// ---- The firmware privacy-mode (KDV) thread.

void COutPin::KdvModePoll() {
    CQsDMFT* owner = GetOwner();
    if (owner->m_bDisplayTurnedOn.exchange(0)) {
        owner->SetPelkarKDVMode();
        LogInfo("DisplayOffOn, restore KDV mode\n");
    }
    LONG privacy = 0;
    if (!owner->m_bKDVShutter) (void)ControllerPrivacy(KSPROPERTY_TYPE_GET, &privacy);
    const HKEY key = owner->m_hPropertyKey;
    const DWORD status = ReadWordOrZero(key, L"PrivacyStatus", "Read PrivacyStatus Fail\n");
    const DWORD mode = ReadWordOrZero(key, L"PrivacyMode", "Read PrivacyMode Fail\n");
    if (status != 1) {
        LogInfo("<GLU> privacy status disable %d\n", int(status));
        return;
    }
    LONGLONG kdv = 0;
    if (owner->m_pExtendedUnit && FAILED(owner->m_pExtendedUnit->GetValue(QVX_EXT_COVER_MODE_CTL, &kdv))) kdv = 0;
    LogInfo("<GLU> KDV value %d \n", int(kdv));
    // The software shutter detector's finding stands in for the firmware's.
    auto* detector = dynamic_cast<VP_SwShutter*>(GetVideoProcessor(kSwShutterProcessorName));
    if (detector && detector->GetEnableProcess() && detector->IsShutterOn()) {
        kdv = 2;
        LogInfo("<GLU> Change the KDV value to %d by getting shutter state from sw instead of fw.\n", int(kdv));
    }
    owner->m_bReadPrivacyStatus.store(UINT32(kdv));
    if (!owner->m_bAutoAE.load()) {
        kdv = 0;
        LogInfo("AutoAE is FALSE, Disable KDV\n");
    }
    if (!owner->m_bAutoShutterSpeed.load()) {
        kdv = 0;
        LogInfo("Auto Shutter speed is FALSE, Disable KDV\n");
    }
    ApplyKdvRegisterFix(kdv);
    wchar_t time[16];
    FormatLocalTime(time);
    VP_Privacy* vp = PrivacyProcessor(this);
    if (mode == 1) {
        PalmPoll(privacy, kdv, time);
    } else if (mode == 2) {
        KdvShutterPoll(privacy, kdv, time);
    } else if (mode == 3) {
        const UINT32 shutter = (kdv & kCoverShutterBit) ? 1 : 0;
        if (vp) {
            vp->m_EnableShutterOn.store(shutter);
            if (shutter) LogInfo("Enable Shutter on in dwPrivacyMode 3, value = %d\n", int(shutter));
        }
        if (owner->m_pExtendedUnit) (void)owner->m_pExtendedUnit->SetValue(QVX_EXT_LED_FLASH_CTL, 0);
        if (owner->m_bPersistedPrivacyOn.load() == 1) {
            owner->m_dwLastShutterOnMode.store(0);
        } else {
            WriterRegistryWord(key, L"PrivacyMode", 2);
            WriterRegistryWord(key, L"PrivacyState", 0);
        }
    } else {
        LogInfo("<GLU> privacy mode disable \n");
    }
}

void COutPin::ApplyKdvRegisterFix(LONGLONG kdv) {
    CQsDMFT* owner = GetOwner();
    if (kdv != 0 && owner->m_bAutoShutterSpeed.load()) return;
    for (const KdvRegisterFix& fix : kKdvRegisterFixes) {
        if (!fix.id.module.Matches(owner->m_dwVID, owner->m_dwPID) || fix.id.firmware != owner->m_dwFWRev) continue;
        BYTE value = 0;
        if (SUCCEEDED(owner->cmdXMemRead(fix.address, &value)) && value == 6) {
            (void)owner->cmdXMemWrite(USHORT(fix.address + 1), 0);
            (void)owner->cmdXMemWrite(USHORT(fix.address + 2), 0);
        }
    }
}

void COutPin::KdvShutterPoll(LONG privacy, LONGLONG kdv, const wchar_t* time) {
    CQsDMFT* owner = GetOwner();
    const HKEY key = owner->m_hPropertyKey;
    owner->m_dwPrivacyModeApplied.store(2);
    if (owner->m_bModuleManualExposure.load() == 1) return;
    const bool closed = (kdv & kCoverShutterBit) != 0;
    VP_Privacy* vp = PrivacyProcessor(this);
    if (vp) {
        vp->m_EnableShutterOn.store(closed ? 1 : 0);
        if (closed) LogInfo("Enable Shutter on in dwPrivacyMode 2, value = %d\n", 1);
        vp->m_dwShutterOnReserved.store(0);
    }
    auto shutterOff = [&] {
        if (vp) vp->m_EnableShutterOn.store(0);
        WriteRegistrySZ(key, L"Shutter Off", time);
        WriterRegistryWord(key, L"PrivacyState", 0);
    };
    if (privacy == 0 && closed) {
        if (vp) vp->m_EnableShutterOn.store(1);
        if (owner->m_dwLastShutterOnMode.load() != 1) {
            if (vp) vp->SetEnableProcess(TRUE);
            owner->m_dwLastShutterOnMode.store(1);
            SetROIMax();
            WriteRegistrySZ(key, L"Shutter On", time);
            WriterRegistryWord(key, L"PrivacyState", 1);
        }
    } else if (privacy == 0 && !closed && owner->m_dwLastShutterOnMode.load() != 0) {
        owner->m_dwLastShutterOnMode.store(0);
        if (vp) {
            vp->m_EnableShutterOn.store(0);
            vp->SetEnableProcess(FALSE);
        }
        WriteRegistrySZ(key, L"Shutter Off", time);
        WriterRegistryWord(key, L"PrivacyState", 0);
    } else if (privacy == 1 && closed && owner->m_dwLastShutterOnMode.load() != 1) {
        owner->m_dwLastShutterOnMode.store(1);
        if (vp) vp->m_EnableShutterOn.store(1);
    } else if (privacy == 1 && !closed && ClearShutterOnMode()) {
        shutterOff();
    }
    WriterRegistryWord(key, L"LastShutterOnMode", owner->m_dwLastShutterOnMode.load());
}

// ---- The driver and chip pollers.

void COutPin::KsPrivacyPoll() {
    CQsDMFT* owner = GetOwner();
    LogInfo("KX47 VendorCustomized\n");
    if (!owner->m_spIkscontrol) return;
    LogInfo("7E34 try to get privacy state\n");
    LONG value = 0;
    ULONG returned = 0;
    const HRESULT hr = DriverPrivacy(&value, &returned);
    LogInfo("privacy is %d, ulTempBytesReturned = %d, hr=%x\n", int(value), int(returned), unsigned(hr));
    owner->m_bReadPrivacyStatus.store(UINT32(value));
}

void COutPin::ChipPrivacyPoll() {
    CQsDMFT* owner = GetOwner();
    BYTE value = 0;
    (void)owner->cmdXMemRead(0xFF9C, &value);
    LogInfo("Read FF9c = %x\n", unsigned(value));
    const bool closed = (value & 0x10) == 0;
    owner->m_bReadPrivacyStatus.store(closed ? 1 : 0);
    LogInfo(closed ? "Enable Privacy\n" : "Disable Privacy\n");
}

// ---- The frame-stop watchdog.

void COutPin::FrameStopPoll() {
    CQsDMFT* owner = GetOwner();
    LogInfo("ThreadFrameStopDetectProc =>>>> m_FrameStopPollingCount = %d\n", int(m_FrameStopPollingCount.load()));
    if (owner->m_dwStreamingState.load() != 2) return;
    const UINT32 c = m_FrameStopPollingCount.fetch_add(1, std::memory_order_relaxed);
    if (c > 100) {
        if (!m_bEsdRecovered.load(std::memory_order_relaxed)) {
            LogInfo("ThreadFrameStopDetectProc => Apply ESD frame stop solution\n");
            ESDRecover();
            m_bEsdRecovered.store(1, std::memory_order_relaxed);
        }
        if (m_FrameStopPollingCount.load(std::memory_order_relaxed) > 200) {
            m_bEsdRecovered.store(0, std::memory_order_relaxed);
            m_FrameStopPollingCount.store(0, std::memory_order_relaxed);
        }
    }
    const UINT32 t = m_nTuningPollCount.fetch_add(1, std::memory_order_relaxed);
    if (t > 5) {
        m_nTuningPollCount.store(0, std::memory_order_relaxed);
        if (owner->m_bPrivacyGarbageWorkAround) WorkAround_9F6D();
    }
}

void COutPin::ESDRecover() {
    CQsDMFT* owner = GetOwner();
    if (owner->m_dwICVid != kMakerChipVendor) {
        LogInfo("<DMFT>It is not Quorvex chip, skipp ESD recover, m_dwICVid = %04x  !!!\n", unsigned(owner->m_dwICVid));
        return;
    }
    LogInfo("<DMFT>chip PID = %04x\n", unsigned(owner->m_dwICPid));
    if (owner->m_bKDVShutter) {
        if (owner->m_bIsIRCamera) return;
        if (owner->m_spIkscontrol) {
            LogInfo("ESD recover for RGB\n");
            LONG privacy = 0;
            ULONG returned = 0;
            const HRESULT hr = DriverPrivacy(&privacy, &returned);
            LogInfo("ESD recover, privacy is %d, ulTempBytesReturned = %d, hr=%x\n", int(privacy), int(returned),
                    unsigned(hr));
            if (privacy != 0) {
                LogInfo("ESD recover, Set event for more data\n");
                return;
            }
        }
    }
    const USHORT pid = owner->m_dwICPid;
    auto in = [pid](std::span<const USHORT> group) {
        for (USHORT id : group)
            if (id == pid) return true;
        return false;
    };
    if (in(kEsdChipGroupA)) {
        (void)owner->cmdXMemWrite(0x401E, 0x010C, 0);
    } else if (in(kEsdChipGroupB)) {
        (void)owner->cmdXMemWrite(0x410E, 0x050C, 0);
    } else if (in(kEsdChipGroupC)) {
        (void)owner->cmdXMemWrite(0x4018, 0x010C, 0);
    } else if (in(kEsdChipGroupD)) {
        (void)owner->cmdXMemWrite(USHORT(0xFF17), 0);
    } else if (in(kEsdChipGroupE)) {
        (void)owner->cmdXMemWrite(USHORT(0xFF17), 15);
        (void)owner->cmdXMemWrite(USHORT(0xFF18), 15);
    } else {
        LogInfo("<DMFT>Ihis chip skipp ESD recover!!!\n");
    }
}

void COutPin::WorkAround_9F6D() {
    FunctionTraceScope trace("COutPin::WorkAround_9F6D");
    CQsDMFT* owner = GetOwner();
    auto read = [owner](USHORT high, USHORT low) {
        BYTE v = 0;
        (void)owner->cmdXMemRead(high, low, &v);
        return v;
    };
    if (read(0x2000, 0x2F4E) != 0) return;
    const BYTE r5 = read(0x2000, 0x159D), r6 = read(0x2000, 0x2FA9);
    (void)owner->cmdXMemWrite(0x4100, 0x0004, BYTE(read(0x4100, 0x0004) & 0xFD));
    if (r5 != 5) {
        (void)owner->cmdXMemWrite(0x2000, 0x1000, BYTE(read(0x2000, 0x1000) | 0xC0));
    } else if (r6 <= 8) {
        (void)owner->cmdXMemWrite(0x2000, 0x1000, BYTE(read(0x2000, 0x1000) & 0x3F));
    }
    const BYTE mode = read(0x2000, 0x1A83), level = read(0x2000, 0x1750);
    // Values of 0x4100A041 and 0x4100A047 by level (rows) for mode 1 and any other mode.
    static constexpr BYTE kByLevel[3][2][2] = {{{60, 42}, {50, 16}}, {{50, 32}, {40, 12}}, {{35, 20}, {25, 15}}};
    if (level > 2) return;
    const BYTE(&values)[2] = kByLevel[level][mode == 1 ? 0 : 1];
    (void)owner->cmdXMemWrite(0x4100, 0xA041, values[0]);
    (void)owner->cmdXMemWrite(0x4100, 0xA047, values[1]);
}
