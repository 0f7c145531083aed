// The simulated camera chip behind the vendor command unit, and that unit.
//
// Protocol (as the chip firmware sees it): the host writes an 8-byte command packet to selector 10
// (class, opcode, address low, data length, address high; little-endian words), then moves the
// command's data through selector 11 in 8-byte transfers: one read for a query, ceil(length / 8)
// writes for a setting. The abort packet FF 00 00 00 00 00 00 00 returns the chip to idle at any
// time. States: idle -> pending (a packet was accepted) -> idle (the last data transfer, or abort).
//
// Commands served (anything else stalls: kChipStall and a protocol error):
//   00 CD  device status, offset 0 (chip vid, pid) or 10 (firmware revision, second revision), 8
//   00 C2  chip-memory read of 1..8 bytes at (high << 16) | low
//   00 82  chip-memory write of 1..0xFFFF bytes at (high << 16) | low
//   00 CA  sensor register read, 2        00 8A  sensor register write, 2 (value low, high)
//   00 FA  IR information word, 2
//   01 8F  sensor effect, 1               01 DE / 01 9E  background segmentation get / set, 1
//   F0 84  sub-function 0x000A, 8: firmware KDV function (data byte 0 = 1 enables)
//   FF 00  abort
// Chip memory is sparse (unwritten bytes read 0) with 16-bit addresses as addresses below 0x10000.
// Every accepted write is journalled byte by byte; sensor-register writes likewise.
//
// Checks: every transfer is recorded (ChipTransfer) with the caller's process and thread. A
// transfer made while another caller's exchange is pending counts as an interleave (and is
// flagged); a data transfer without a pending exchange, of the wrong direction, a packet over the
// caller's own unfinished exchange and an unknown command count as protocol errors. With
// WatchMutex the chip also records whether the named command mutex was held by someone at each
// transfer (probed from a helper thread with a zero wait).
//
// Processes: the protocol state (the pending exchange, its owner and data so far, and the
// counters) lives in an anonymous shared mapping made by the constructor, guarded by a robust
// process-shared mutex in it. A process forked after construction drives the same state machine
// through its copy of the object, so interleaving between processes is seen by both, and the
// parent reads the counters of both. Chip memory, sensor registers and the transfer and write
// journals are per process (a forked child writes its own copy).
//
// Threads: any thread; everything is guarded by the one shared mutex (never held while probing
// the command mutex).
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SimExtensionUnit.h"
#include "SimProfile.h"

namespace sim {

// The vendor command unit of the simulated camera, and its two selectors.
DEFINE_GUID(kSimVendorCommandUnitGuid, 0x1229A78C, 0x47B4, 0x4094, 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38);
inline constexpr ULONG kChipPacketSelector = 10;
inline constexpr ULONG kChipDataSelector = 11;
inline constexpr ULONG kChipTransferBytes = 8;

// What the chip answers a transfer it cannot take (a USB stall as the driver reports it).
inline constexpr HRESULT kChipStall = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);  // 0x8007001F

using ChipBytes = std::array<uint8_t, kChipTransferBytes>;

struct ChipConfig {
    uint16_t chipVid = 0;
    uint16_t chipPid = 0;
    uint16_t firmwareRevision = 0;
    uint16_t firmwareRevision2 = 0;
    uint16_t irInformation = 0;
    bool backgroundSegmentation = true;  // false: the segmentation commands stall
    std::vector<ChipMemoryBytes> memory;
};
// The identity, revisions and chip memory of a camera profile; the rest at their defaults.
ChipConfig ChipConfigFromProfile(const CameraProfile& profile);
// Parses "ADDRESS BYTE [BYTE...]" separated by blanks (numbers decimal or 0x-prefixed hexadecimal;
// the address up to 32 bits, every byte 0..255, at most 0x10000 bytes), the value form of a chip
// memory line of a camera profile. False, with *error saying why and *out unchanged, otherwise.
bool ParseChipMemory(std::string_view text, ChipMemoryBytes* out, std::string* error);

enum class ChipStep : uint8_t { Packet, Data };

// One transfer as the chip saw it.
struct ChipTransfer {
    enum class Kind : uint8_t { Packet, DataWrite, DataRead };
    enum class Mutex : uint8_t { NotWatched, Held, Free };
    Kind kind = Kind::Packet;
    ChipBytes bytes{};   // written, or answered (zero for a failed read)
    HRESULT result = S_OK;
    DWORD processId = 0;
    DWORD threadId = 0;
    Mutex mutex = Mutex::NotWatched;
};

struct ChipMemoryWrite {
    uint32_t address = 0;
    uint8_t value = 0;
    bool operator==(const ChipMemoryWrite&) const = default;
};
struct SensorRegisterWrite {
    uint16_t sensorRegister = 0;
    uint16_t value = 0;
    bool operator==(const SensorRegisterWrite&) const = default;
};

// Counters of the state machine, over every process sharing it.
struct ChipCounters {
    uint64_t exchanges = 0;       // exchanges completed (abort not counted)
    uint64_t aborts = 0;          // abort packets taken
    uint64_t interleaves = 0;     // transfers made while another caller's exchange was pending
    uint64_t protocolErrors = 0;  // see the top of this file
};

class SimChip {
public:
    explicit SimChip(ChipConfig config = {});
    ~SimChip();
    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    // The transfers of the vendor unit's selectors (8 bytes each; another length stalls).
    HRESULT WritePacket(const uint8_t* bytes, ULONG length);
    HRESULT WriteData(const uint8_t* bytes, ULONG length);
    HRESULT ReadData(uint8_t* bytes, ULONG length);

    // Chip memory.
    void SetMemory(uint32_t address, std::span<const uint8_t> bytes);
    void SetMemoryByte(uint32_t address, uint8_t value) { SetMemory(address, std::span<const uint8_t>(&value, 1)); }
    uint8_t MemoryByte(uint32_t address) const;
    std::vector<ChipMemoryWrite> MemoryWrites() const;
    // Sensor registers (unset ones read 0).
    void SetSensorRegister(uint16_t sensorRegister, uint16_t value);
    uint16_t SensorRegister(uint16_t sensorRegister) const;
    std::vector<SensorRegisterWrite> SensorWrites() const;
    // Other firmware state.
    void SetIrInformation(uint16_t word);
    uint8_t SensorEffect() const;
    uint8_t BackgroundSegmentation() const;
    bool KdvEnabled() const;
    // The sensor's picture is gray (its chroma neutral), as the image-pipe registers say: the
    // hardware version at 0xFE21 (16-bit little-endian) names the register, bit 2 of 0xFD01 on
    // versions v with (v & 0xF0F0) == 0x4000 or (v & 0xF0FF) == 0x4001, bit 4 of 0x8002 on every other.
    bool GrayMode() const;
    // Device-status reads answered (each offset counts).
    uint64_t DeviceStatusReads() const;

    // The transfers of this process, oldest first.
    std::vector<ChipTransfer> Transfers() const;
    // Forgets the transfers and the write journals (not the memory or the counters).
    void ClearJournals();
    ChipCounters Counters() const;
    // True once any interleave or protocol error was seen.
    bool Flagged() const;

    // The next `step` transfer after `skip` more of its kind fails with hr (recorded, state kept:
    // a pending exchange stays pending until its abort). One rule at a time; a new one replaces it.
    void FailStep(ChipStep step, HRESULT hr, unsigned skip = 0);
    void ClearFaults();
    // Probe the named mutex at every transfer of this process (empty name: stop).
    void WatchMutex(std::wstring name);

private:
    struct Shared;  // in the shared mapping
    class Lock;
    struct FaultRule {
        ChipStep step;
        HRESULT hr;
        unsigned skip;
    };

    ChipTransfer::Mutex ProbeMutex() const;
    // Call with the lock held.
    bool TakeFaultLocked(ChipStep step, HRESULT* hr);
    HRESULT AcceptPacketLocked(const ChipBytes& packet, DWORD pid, DWORD tid);
    HRESULT CompleteWriteLocked();
    HRESULT AnswerReadLocked(ChipBytes* answer);
    void Record(ChipTransfer transfer);

    Shared* m_shared = nullptr;
    const ChipConfig m_config;
    std::map<uint32_t, uint8_t> m_memory;
    std::map<uint16_t, uint16_t> m_sensor;
    std::vector<ChipMemoryWrite> m_memoryWrites;
    std::vector<SensorRegisterWrite> m_sensorWrites;
    std::vector<ChipTransfer> m_transfers;
    std::optional<FaultRule> m_fault;
    std::wstring m_watchedMutex;
    uint16_t m_irInformation = 0;
    uint8_t m_sensorEffect = 0;
    uint8_t m_backgroundSegmentation = 0;
    bool m_kdvEnabled = false;
    uint64_t m_deviceStatusReads = 0;
};

// The vendor command unit: selectors 10 and 11 (8 bytes, GET and SET) whose transfers go to the
// chip. The unit's own faults (SimExtensionUnit) apply before the chip sees a transfer.
class SimVendorUnit final : public SimExtensionUnit {
public:
    explicit SimVendorUnit(std::shared_ptr<SimChip> chip);
    const std::shared_ptr<SimChip>& Chip() const { return m_chip; }

protected:
    HRESULT ReadCurrent(ULONG selector, uint8_t* out, ULONG length) override;
    HRESULT WriteCurrent(ULONG selector, const uint8_t* in, ULONG length) override;

private:
    std::shared_ptr<SimChip> m_chip;
};

// Creates the vendor unit over `chip` and plugs it into `filter` at `nodeId`.
std::shared_ptr<SimVendorUnit> AddVendorUnit(SimKsFilter& filter, ULONG nodeId, std::shared_ptr<SimChip> chip);

}  // namespace sim
