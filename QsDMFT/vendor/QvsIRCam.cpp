// The IR camera's command object: construction and destruction.
#include "vendor/QvsIRCam.h"

#include <memory>
#include <new>
#include <utility>

#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/VendorCommands.h"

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
