// The vendor command protocol of the camera chip, on the vendor command unit.
//
// One exchange: the host writes an 8-byte command packet to control selector 10, then moves the
// command's data through control selector 11 (one zero-filled 8-byte buffer, or 8-byte pieces for
// a longer block). A failed step is closed with the abort packet so the chip returns to its
// command-idle state; nothing is retried.
//
// Exchanges of every process are serialised by the named mutex "QsDMFT_Sync_ExtUnitCmd": a sender
// holds it across all of its exchanges, abort included. The mutex is recursive, so a sender may
// call another while holding it. The transform's senders (CQsDMFT::cmdXMemRead and the others,
// QsDMFT_VendorCmd.cpp) and the IR command object are built on the exchanges below.
#pragma once
#include <windows.h>

#include <array>
#include <cstddef>

class ExtUnitBase;

// Control selectors of the vendor command unit (GUID_QVX_VENDOR_CMD_UNIT).
constexpr LONG kVendorCmdPacketSelector = 10;  // the 8-byte command packet
constexpr LONG kVendorCmdDataSelector = 11;    // the command's data
constexpr ULONG kVendorCmdDataBytes = 8;       // one data transfer

// The name of the command mutex, shared by every process that loads the module.
constexpr wchar_t kVendorCmdMutexName[] = L"QsDMFT_Sync_ExtUnitCmd";

// Command packet as it goes on selector 10; multi-byte fields little-endian (Bytes() writes them
// explicitly, whatever the host's byte order). Fields a command does not use stay zero.
struct VendorCommandPacket {
    BYTE commandClass = 0;
    BYTE opcode = 0;
    USHORT addressLow = 0;   // also: status offset, sensor register number, sub-function
    USHORT dataLength = 0;   // bytes of data the command moves
    USHORT addressHigh = 0;  // 0 for 16-bit addresses and for commands without an address

    std::array<BYTE, 8> Bytes() const;
};
static_assert(sizeof(VendorCommandPacket) == 8);
static_assert(offsetof(VendorCommandPacket, commandClass) == 0 && offsetof(VendorCommandPacket, opcode) == 1 &&
              offsetof(VendorCommandPacket, addressLow) == 2 && offsetof(VendorCommandPacket, dataLength) == 4 &&
              offsetof(VendorCommandPacket, addressHigh) == 6);

// A command the system sends: class and opcode of its packet. The comment says which way its data
// goes on selector 11 and how long it is.
struct VendorCommand {
    BYTE commandClass;
    BYTE opcode;
};

constexpr VendorCommand kVendorCmdDevStatus{0x00, 0xCD};     // read 8: status offset 0 or 10
constexpr VendorCommand kVendorCmdXMemRead{0x00, 0xC2};      // read 1 (2 for a word) at an address
constexpr VendorCommand kVendorCmdXMemWrite{0x00, 0x82};     // write 1, or a block, at an address
constexpr VendorCommand kVendorCmdSensorRead{0x00, 0xCA};    // read 2: a sensor register
constexpr VendorCommand kVendorCmdSensorWrite{0x00, 0x8A};   // write 2: value low, value high
constexpr VendorCommand kVendorCmdIrInfo{0x00, 0xFA};        // read 2: the IR information word
constexpr VendorCommand kVendorCmdSnrEffect{0x01, 0x8F};     // write 1: 0x00 colour, 0x81 gray
constexpr VendorCommand kVendorCmdBgSegGet{0x01, 0xDE};      // read 1: background segmentation
constexpr VendorCommand kVendorCmdBgSegSet{0x01, 0x9E};      // write 1: background segmentation
constexpr VendorCommand kVendorCmdKdvFunction{0xF0, 0x84};   // write 8: sub-function 0x000A
constexpr VendorCommand kVendorCmdAbort{0xFF, 0x00};         // no data

// Device-status offsets: offset 0 answers the chip's vendor id (bytes 0-1) and product id (2-3),
// offset 10 the firmware revision (0-1) and the second firmware revision (2-3).
constexpr USHORT kDevStatusChipIdOffset = 0;
constexpr USHORT kDevStatusFirmwareOffset = 10;
// The hardware-version word: the 2-byte read at 16-bit address 0xFE21.
constexpr USHORT kXMemHardwareVersionAddress = 0xFE21;
// The firmware KDV enable: sub-function 0x000A with the data 01 00 00 00 00 00 00 00.
constexpr USHORT kKdvFunctionEnable = 0x000A;

// The packet of one exchange of `command`.
constexpr VendorCommandPacket MakeVendorPacket(const VendorCommand& command, USHORT addressLow, USHORT dataLength,
                                               USHORT addressHigh = 0) {
    return VendorCommandPacket{command.commandClass, command.opcode, addressLow, dataLength, addressHigh};
}

// The step texts of one sender's failure lines, logged as "<DMFT> <text>, hr=0x%08X\n".
struct VendorExchangeLog {
    const char* packetFailed;  // the packet write on selector 10 failed
    const char* dataFailed;    // the data step on selector 11 failed
};

// One exchange on `unit`: writes the packet on selector 10, then moves the data on selector 11.
// Any step result other than S_OK logs that step's line, sends the abort packet and ends the
// exchange with that result (a success code other than S_OK comes back as E_FAIL, so a caller that
// tests SUCCEEDED never uses an answer that did not arrive). E_POINTER for a null unit, E_INVALIDARG
// for a data size other than the packet's data length or one the step cannot carry; neither makes
// a transfer. Call with the command mutex
// held; any thread (every buffer is local to the call).
//
// Read: one 8-byte read; its first answerBytes (at most 8) go to answer, which is left as it was
// when the exchange fails.
HRESULT VendorReadExchange(ExtUnitBase* unit, const VendorCommandPacket& packet, BYTE* answer, ULONG answerBytes,
                           const VendorExchangeLog& log);
// Write: dataBytes in one zero-filled 8-byte buffer, or in 8-byte pieces (the
// last one zero-padded) when longer than 8.
HRESULT VendorWriteExchange(ExtUnitBase* unit, const VendorCommandPacket& packet, const BYTE* data,
                            ULONG dataBytes, const VendorExchangeLog& log);

// Sends the abort packet FF 00 00 00 00 00 00 00 on selector 10; its result is ignored. Call with the
// command mutex held.
void SendVendorAbort(ExtUnitBase* unit);

// Little-endian 16-bit word at bytes[0..1].
constexpr USHORT ReadLE16(const BYTE* bytes) { return USHORT(bytes[0] | (bytes[1] << 8)); }

// The answer of a sender that could not take the command mutex (it was not created, or the wait
// failed): HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), logged. No exchange is made without the mutex.
HRESULT RefuseVendorCommandWithoutMutex();
