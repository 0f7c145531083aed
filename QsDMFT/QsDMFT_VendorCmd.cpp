// The transform's vendor command senders (the protocol: vendor/VendorCommands.h). Each takes the
// command mutex before its first packet and keeps it until after its last exchange, the abort
// packet of a failed step included; none retries. Without the mutex (it could not be created or
// waited for) a sender refuses rather than interleave with another process's exchange.
#include "QsDMFT.h"

#include "common/AutoLock.h"
#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/VendorCommands.h"

namespace {

// The two block writes of the BT.709 fix: their addresses (and, by their types, their lengths).
constexpr USHORT kBlock8450Address = 0x8450;
constexpr USHORT kBlock41001600High = 0x4100;
constexpr USHORT kBlock41001600Low = 0x1600;

// Failure lines of the senders: "<DMFT> <text>, hr=0x%08X\n".
constexpr VendorExchangeLog kXMemReadLog{"0 cmdXMemRead SetCmd fail", "0 cmdXMemRead get fail"};
constexpr VendorExchangeLog kXMemWriteLog{"0 cmdXMemWrite SetCmd fail", "0 cmdXMemWrite set fail"};
constexpr VendorExchangeLog kSensorWriteLog{"6 VendorCmd_WriteI2CReg16 SetCmd fail",
                                            "6 VendorCmd_WriteI2CReg16 set fail"};
constexpr VendorExchangeLog kSensorReadLog{"VendorCmd_ReadI2CReg8 SetCmd fail", "VendorCmd_ReadI2CReg8 Get fail"};
constexpr VendorExchangeLog kDevStatusLog{"cmdDevStatus 0x0A fail", "cmdDevStatus 0x0B fail"};
constexpr VendorExchangeLog kKdvFunctionLog{"0 cmdKDVFuntionSet SetCmd fail", "cmdKDVFuntionSet SetData fail"};
constexpr VendorExchangeLog kBgSegLog{"SetBGSeg SetCmd fail", "SetBGSeg SetData fail"};

}  // namespace

HRESULT CQsDMFT::cmdXMemRead(USHORT address, BYTE* value) { return cmdXMemRead(0, address, value); }

HRESULT CQsDMFT::cmdXMemRead(USHORT addressHigh, USHORT addressLow, BYTE* value) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    if (!value) return E_POINTER;
    CAutoLock lock(m_hExtUnitCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    return VendorReadExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdXMemRead, addressLow, 1, addressHigh),
                              value, 1, kXMemReadLog);
}

HRESULT CQsDMFT::cmdXMemRead(USHORT address, USHORT* value) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    if (!value) return E_POINTER;
    BYTE word[2] = {};
    HRESULT hr;
    {
        CAutoLock lock(m_hExtUnitCmdMutex);
        if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
        hr = VendorReadExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdXMemRead, address, 2), word, 2,
                                kXMemReadLog);
    }
    if (hr == S_OK) *value = ReadLE16(word);
    return hr;
}

HRESULT CQsDMFT::cmdXMemWrite(USHORT address, BYTE value) { return cmdXMemWrite(0, address, value); }

HRESULT CQsDMFT::cmdXMemWrite(USHORT addressHigh, USHORT addressLow, BYTE value) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    CAutoLock lock(m_hExtUnitCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    return VendorWriteExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdXMemWrite, addressLow, 1, addressHigh),
                               &value, 1, kXMemWriteLog);
}

HRESULT CQsDMFT::cmdXMemWrite(const BYTE (&block0x8450)[10]) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    CAutoLock lock(m_hExtUnitCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    return VendorWriteExchange(m_pVendorCmdUnit,
                               MakeVendorPacket(kVendorCmdXMemWrite, kBlock8450Address, sizeof(block0x8450)),
                               block0x8450, sizeof(block0x8450), kXMemWriteLog);
}

HRESULT CQsDMFT::cmdXMemWrite(const BYTE (&block0x41001600)[13]) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    CAutoLock lock(m_hExtUnitCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    return VendorWriteExchange(m_pVendorCmdUnit,
                               MakeVendorPacket(kVendorCmdXMemWrite, kBlock41001600Low, sizeof(block0x41001600),
                                                kBlock41001600High),
                               block0x41001600, sizeof(block0x41001600), kXMemWriteLog);
}

HRESULT CQsDMFT::VendorCmd_WriteI2CReg16(USHORT sensorRegister, USHORT value) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    const BYTE data[2] = {BYTE(value & 0xFF), BYTE(value >> 8)};
    CAutoLock lock(m_hExtUnitCmdMutex);
    if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
    return VendorWriteExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdSensorWrite, sensorRegister, 2), data,
                               2, kSensorWriteLog);
}

HRESULT CQsDMFT::VendorCmd_ReadI2CReg8(USHORT sensorRegister, USHORT* value) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    if (!value) return E_POINTER;
    BYTE word[2] = {};
    HRESULT hr;
    {
        CAutoLock lock(m_hExtUnitCmdMutex);
        if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
        hr = VendorReadExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdSensorRead, sensorRegister, 2), word, 2,
                                kSensorReadLog);
    }
    if (hr == S_OK) *value = ReadLE16(word);
    return hr;
}

HRESULT CQsDMFT::GetFWInfo_VendorCmd() {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    if (m_dwICVid != 0) {
        LogInfo("<DMFT> GetFWInfo_VendorCmd just return\r\n");
        return S_OK;
    }

    BYTE chipId[kVendorCmdDataBytes] = {};
    BYTE firmware[kVendorCmdDataBytes] = {};
    {
        CAutoLock lock(m_hExtUnitCmdMutex);
        if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
        HRESULT hr = VendorReadExchange(m_pVendorCmdUnit,
                                        MakeVendorPacket(kVendorCmdDevStatus, kDevStatusChipIdOffset, sizeof(chipId)),
                                        chipId, sizeof(chipId), kDevStatusLog);
        if (hr != S_OK) return hr;
        hr = VendorReadExchange(m_pVendorCmdUnit,
                                MakeVendorPacket(kVendorCmdDevStatus, kDevStatusFirmwareOffset, sizeof(firmware)),
                                firmware, sizeof(firmware), kDevStatusLog);
        if (hr != S_OK) return hr;
    }

    // Both answers arrived: the members change together.
    m_dwICVid = ReadLE16(chipId);
    m_dwICPid = ReadLE16(chipId + 2);
    m_dwFWRev = ReadLE16(firmware);
    m_dwFWRev2 = ReadLE16(firmware + 2);
    LogInfo("<DMFT> GetFWInfo_VendorCmd : ICVid = %04x, ICPid=%04x, FW revsion is %04X, FW revsion2 is %04X\n",
            unsigned(m_dwICVid), unsigned(m_dwICPid), unsigned(m_dwFWRev), unsigned(m_dwFWRev2));
    return S_OK;
}

void CQsDMFT::EnableFWKDV() {
    if (!m_pVendorCmdUnit) return;
    static constexpr BYTE kEnable[kVendorCmdDataBytes] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    CAutoLock lock(m_hExtUnitCmdMutex);
    if (!lock.Owned()) {
        (void)RefuseVendorCommandWithoutMutex();
        return;
    }
    (void)VendorWriteExchange(m_pVendorCmdUnit,
                              MakeVendorPacket(kVendorCmdKdvFunction, kKdvFunctionEnable, sizeof(kEnable)), kEnable,
                              sizeof(kEnable), kKdvFunctionLog);
}

HRESULT CQsDMFT::GetBGSeg(BYTE* state) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    if (!state) return E_POINTER;
    HRESULT hr;
    {
        CAutoLock lock(m_hExtUnitCmdMutex);
        if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
        hr = VendorReadExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdBgSegGet, 0, 1), state, 1, kBgSegLog);
    }
    // The get shares the set's lines.
    if (hr == S_OK) LogInfo("<DMFT> SetBGSeg success\n");
    return hr;
}

HRESULT CQsDMFT::SetBGSeg(BYTE state) {
    if (!m_pVendorCmdUnit) return E_NOTIMPL;
    HRESULT hr;
    {
        CAutoLock lock(m_hExtUnitCmdMutex);
        if (!lock.Owned()) return RefuseVendorCommandWithoutMutex();
        hr = VendorWriteExchange(m_pVendorCmdUnit, MakeVendorPacket(kVendorCmdBgSegSet, 0, 1), &state, 1, kBgSegLog);
    }
    if (hr == S_OK) LogInfo("<DMFT> SetBGSeg success\n");
    return hr;
}
