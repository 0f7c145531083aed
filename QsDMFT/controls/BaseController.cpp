// The controller base: owner and driver control references, the settings keys, the device
// information copy, and the not-served defaults of every request.
#include "controls/BaseController.h"

#include <cstring>
#include <string>

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"

BaseController::BaseController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                               ExtUnitBase* extendedUnit)
    : m_spOwner(owner), m_pExtendedUnit(extendedUnit) {
    (void)sourceAttributes;  // the IR controller's
    std::memset(static_cast<void*>(&m_deviceConfig), 0, sizeof(m_deviceConfig));  // zero-filled, not the defaults
    if (m_spOwner) (void)m_spOwner.As(&m_spIkscontrol);  // the result is not used; the pointer may stay null
    if (symbolicLink) {
        // InitSoftwareKey upper-cases the path in place: work on a copy.
        std::wstring path(symbolicLink);
        (void)InitSoftwareKey(path.data(), &m_hPropertyKey, &m_hPropertyKey2);
    }
}

BaseController::~BaseController() {
    if (m_hPropertyKey) RegCloseKey(m_hPropertyKey);
    m_hPropertyKey = nullptr;
    if (m_hPropertyKey2) RegCloseKey(m_hPropertyKey2);
    m_hPropertyKey2 = nullptr;
    m_spIkscontrol.Reset();
    m_spOwner.Reset();
}

UINT32 BaseController::GetModifiedControlMask() { return 0; }

void BaseController::RestoreControl(UINT32, CQsDMFT*) {}

void BaseController::RestoreZoomControl() {}

void BaseController::SetDeviceInfo(ULONGLONG subscriberSubclass, USHORT vid, USHORT pid, USHORT chipVid,
                                   USHORT chipPid, const DeviceConfig* deviceConfig) {
    m_SubscriberSubclass = subscriberSubclass;
    m_dwVID = vid;
    m_dwPID = pid;
    m_dwICVid = chipVid;
    m_dwICPid = chipPid;
    if (deviceConfig) m_deviceConfig = *deviceConfig;
}

void BaseController::SetFaceAuthMode(UINT32) {}

BOOL BaseController::HasProperty(const KSPROPERTY*) { return FALSE; }

void BaseController::InitCustomize(COutPin*, CQsDMFT*) {}

HRESULT BaseController::KsEvent(KSEVENT*, ULONG, void*, ULONG, ULONG*) {
    FunctionTraceScope trace("BaseController::KsEvent");
    return NotHandledResult;
}

HRESULT BaseController::KsProperty(KSPROPERTY*, ULONG, void*, ULONG, ULONG*) {
    FunctionTraceScope trace("BaseController::KsProperty");
    return NotHandledResult;
}

HRESULT BaseController::KsMethod(KSMETHOD*, ULONG, void*, ULONG, ULONG*) {
    FunctionTraceScope trace("BaseController::KsMethod");
    return NotHandledResult;
}

void BaseController::CompleteForwardedProperty(KSPROPERTY*, ULONG, void*, ULONG, HRESULT) {}
