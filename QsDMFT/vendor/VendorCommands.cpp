#include "vendor/VendorCommands.h"

#include <cstring>

#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"

std::array<BYTE, 8> VendorCommandPacket::Bytes() const {
    return {commandClass,
            opcode,
            BYTE(addressLow & 0xFF),
            BYTE(addressLow >> 8),
            BYTE(dataLength & 0xFF),
            BYTE(dataLength >> 8),
            BYTE(addressHigh & 0xFF),
            BYTE(addressHigh >> 8)};
}

void SendVendorAbort(ExtUnitBase* unit) {
    if (!unit) return;
    const std::array<BYTE, 8> abort = MakeVendorPacket(kVendorCmdAbort, 0, 0).Bytes();
    (void)unit->SetBuffer(kVendorCmdPacketSelector, abort.data(), ULONG(abort.size()));
}

namespace {

// Logs the failed step, closes the exchange and gives the result the sender returns.
HRESULT FailExchange(ExtUnitBase* unit, const char* step, HRESULT hr) {
    LogError("<DMFT> %s, hr=0x%08X\n", step ? step : "vendor command", unsigned(hr));
    SendVendorAbort(unit);
    return SUCCEEDED(hr) ? E_FAIL : hr;
}

}  // namespace

HRESULT VendorReadExchange(ExtUnitBase* unit, const VendorCommandPacket& packet, BYTE* answer, ULONG answerBytes,
                           const VendorExchangeLog& log) {
    if (!unit) return E_POINTER;
    if (answerBytes != packet.dataLength || answerBytes > kVendorCmdDataBytes || (!answer && answerBytes))
        return E_INVALIDARG;

    // A packet of its own for this exchange, and a data buffer local to it.
    const std::array<BYTE, 8> bytes = packet.Bytes();
    HRESULT hr = unit->SetBuffer(kVendorCmdPacketSelector, bytes.data(), ULONG(bytes.size()));
    if (hr != S_OK) return FailExchange(unit, log.packetFailed, hr);

    BYTE data[kVendorCmdDataBytes] = {};
    hr = unit->GetBuffer(kVendorCmdDataSelector, data, kVendorCmdDataBytes);
    if (hr != S_OK) return FailExchange(unit, log.dataFailed, hr);
    if (answerBytes) memcpy(answer, data, answerBytes);
    return S_OK;
}

HRESULT VendorWriteExchange(ExtUnitBase* unit, const VendorCommandPacket& packet, const BYTE* data,
                            ULONG dataBytes, const VendorExchangeLog& log) {
    if (!unit) return E_POINTER;
    if (dataBytes != packet.dataLength || (!data && dataBytes)) return E_INVALIDARG;

    const std::array<BYTE, 8> bytes = packet.Bytes();
    HRESULT hr = unit->SetBuffer(kVendorCmdPacketSelector, bytes.data(), ULONG(bytes.size()));
    if (hr != S_OK) return FailExchange(unit, log.packetFailed, hr);

    if (dataBytes > kVendorCmdDataBytes) {
        hr = unit->SetBufferChunked(kVendorCmdDataSelector, data, dataBytes);
    } else {
        BYTE piece[kVendorCmdDataBytes] = {};
        if (dataBytes) memcpy(piece, data, dataBytes);
        hr = unit->SetBuffer(kVendorCmdDataSelector, piece, kVendorCmdDataBytes);
    }
    if (hr != S_OK) return FailExchange(unit, log.dataFailed, hr);
    return S_OK;
}

HRESULT RefuseVendorCommandWithoutMutex() {
    const HRESULT hr = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    LogError("<DMFT> vendor command refused without the command mutex, hr=0x%08X\n", unsigned(hr));
    return hr;
}
