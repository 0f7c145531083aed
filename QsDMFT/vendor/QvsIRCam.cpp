// The IR camera's command object: construction and destruction.
#include "vendor/QvsIRCam.h"

#include <memory>
#include <new>
#include <utility>

#include "common/AutoLock.h"
#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/VendorCommands.h"

namespace {

constexpr USHORT kIRModuleSpace = 0x2000;       // high word of the IR module's chip addresses
constexpr USHORT kWorkaroundRegister = 0x3F10;  // the LED workaround's register in that space

}  // namespace

CQvsIRCam::CQvsIRCam(IUnknown** source, const std::atomic<BYTE>* deviceRemovedFlag) {
    m_hCmdMutex = CreateMutexW(nullptr, FALSE, kVendorCmdMutexName);
    if (!m_hCmdMutex) DMFT_LOG_FAILED(HRESULT_FROM_WIN32(GetLastError()));

    HRESULT hr = E_FAIL;
    std::unique_ptr<ExtUnitBase> unit(new (std::nothrow)
                                          ExtUnitBase(source, &GUID_QVX_IR_UNIT, &hr, deviceRemovedFlag));
    if (unit && hr == S_OK) m_pIRUnit = std::move(unit);
}

CQvsIRCam::~CQvsIRCam() {
    m_pIRUnit.reset();
    if (m_hCmdMutex) CloseHandle(m_hCmdMutex);
    m_hCmdMutex = nullptr;
}

HRESULT CQvsIRCam::cmdXMemWrite(USHORT addressLow, BYTE value) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    CAutoLock lock(m_hCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    return VendorWriteExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdXMemWrite, addressLow, 1, kIRModuleSpace),
                               &value, 1, {"0 cmdXMemWrite SetCmd fail", "0 cmdXMemWrite set fail"});
}

void CQvsIRCam::StopIRPreviewWorkaround() {
    if (!m_bIRPreviewWorkaround) return;
    (void)cmdXMemWrite(kWorkaroundRegister, 0);
    LogInfo("<DMFT> StopIRPreview End 6B1F/BC7F work worund, 20003F10 -> 0\n");
}
