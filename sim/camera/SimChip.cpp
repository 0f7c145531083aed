/*
 * Runs the chip's side of an exchange as a small state machine: SimVendorUnit forwards selector
 * transfers to WritePacket, WriteData and ReadData, which share one pending exchange. A packet is
 * checked against a command table and opens the exchange; the data transfers then collect a
 * write's bytes or fetch a read's answer, and the last one closes it. Each of the three probes the
 * watched mutex first, then takes the shared lock, lets an injected fault go before the state
 * machine, and journals the outcome. The methods with Locked in their name, and Record, rely on
 * the caller holding that lock, which is not recursive.
 */
#include "SimChip.h"

#include <processthreadsapi.h>
#include <synchapi.h>

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

namespace sim {

namespace {

// Lets the completion and answer switches work on one value instead of the class and opcode pair.
enum class ChipOp : uint8_t {
    DeviceStatus,
    MemoryRead,
    MemoryWrite,
    SensorRead,
    SensorWrite,
    IrInformation,
    SensorEffect,
    SegmentationGet,
    SegmentationSet,
    KdvFunction,
};

// The commands of the firmware: packet class and opcode, the direction and the data lengths it
// takes (bytes 4-5 of the packet).
struct ChipCommand {
    uint8_t commandClass;
    uint8_t opcode;
    ChipOp op;
    bool read;
    uint16_t minLength;
    uint16_t maxLength;
};
// Reads are capped at 8 bytes, so one data transfer answers any of them. The write limit of 0xFFFF
// keeps a write's data inside Shared::data. Raising either limit means changing the transfer code
// or the buffer as well.
constexpr ChipCommand kChipCommands[] = {
    {0x00, 0xCD, ChipOp::DeviceStatus, true, 8, 8},
    {0x00, 0xC2, ChipOp::MemoryRead, true, 1, 8},
    {0x00, 0x82, ChipOp::MemoryWrite, false, 1, 0xFFFF},
    {0x00, 0xCA, ChipOp::SensorRead, true, 2, 2},
    {0x00, 0x8A, ChipOp::SensorWrite, false, 2, 2},
    {0x00, 0xFA, ChipOp::IrInformation, true, 2, 2},
    {0x01, 0x8F, ChipOp::SensorEffect, false, 1, 1},
    {0x01, 0xDE, ChipOp::SegmentationGet, true, 1, 1},
    {0x01, 0x9E, ChipOp::SegmentationSet, false, 1, 1},
    {0xF0, 0x84, ChipOp::KdvFunction, false, 8, 8},
};
constexpr uint16_t kKdvSubFunction = 0x000A;
constexpr uint16_t kStatusChipId = 0;
constexpr uint16_t kStatusFirmware = 10;
// Once the log holds this many transfers, Record drops new ones and the oldest stay. ClearJournals
// makes room again.
constexpr size_t kTransferLogLimit = 100000;
// Where the firmware keeps the chip's hardware version (16-bit little-endian).
constexpr uint32_t kHardwareVersionAddress = 0xFE21;

// Little-endian whatever the host's byte order: the bytes 34 12 give 0x1234.
uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void PutWord(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t(v >> 8);
}

// Matches class and opcode only; the caller checks the lengths. The result points into the
// constant table, or is null for an unknown command.
const ChipCommand* FindCommand(const ChipBytes& packet) {
    for (const ChipCommand& c : kChipCommands)
        if (c.commandClass == packet[0] && c.opcode == packet[1]) return &c;
    return nullptr;
}

bool IsAbort(const ChipBytes& packet) {
    return packet[0] == 0xFF && std::all_of(packet.begin() + 1, packet.end(), [](uint8_t b) { return b == 0; });
}

// Bytes 6-7 are the high half and bytes 2-3 the low half: high 0x0001 with low 0x2000 gives
// 0x00012000.
uint32_t Address(const ChipBytes& packet) { return (uint32_t(Word(&packet[6])) << 16) | Word(&packet[2]); }

}  // namespace

// The protocol state every process shares.
struct SimChip::Shared {
    // Set up by the SimChip constructor with pthread_mutex_init, not by this type's own
    // construction. The members are plain values, since a pointer to one process's heap would mean
    // nothing in another.
    pthread_mutex_t mutex;
    bool pending = false;
    ChipBytes packet{};
    DWORD ownerProcess = 0;
    DWORD ownerThread = 0;
    uint32_t dataReceived = 0;  // bytes of a write's data so far
    ChipCounters counters;
    uint8_t data[0x10000];      // a write's data
};

// The shared mutex for one scope; takes over a mutex whose owner died.
class SimChip::Lock {
public:
    explicit Lock(Shared* shared) : m_mutex(&shared->mutex) {
        // With EOWNERDEAD the lock is already held. It must be marked consistent before the
        // unlock, or every later lock attempt would fail as not recoverable. The exchange the dead
        // owner left pending is kept; the next accepted packet or abort replaces it.
        if (pthread_mutex_lock(m_mutex) == EOWNERDEAD) pthread_mutex_consistent(m_mutex);
    }
    ~Lock() { pthread_mutex_unlock(m_mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t* m_mutex;
};

ChipConfig ChipConfigFromProfile(const CameraProfile& profile) {
    ChipConfig config;
    config.chipVid = profile.chipVid;
    config.chipPid = profile.chipPid;
    config.firmwareRevision = profile.firmwareRevision;
    config.firmwareRevision2 = profile.firmwareRevision2;
    config.memory = profile.chipMemory;
    return config;
}

namespace {

// A decimal or 0x-prefixed hexadecimal number of at most `limit`.
bool ParseNumber(std::string_view token, uint64_t limit, uint64_t* value) {
    int base = 10;
    // More than two characters are required, so a bare "0x" is parsed as decimal and refused at
    // the x.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        base = 16;
        token.remove_prefix(2);
    }
    if (token.empty() || token.size() > 16) return false;
    uint64_t v = 0;
    for (char ch : token) {
        int digit;
        if (ch >= '0' && ch <= '9') digit = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
        else return false;
        v = v * uint64_t(base) + uint64_t(digit);
        // Checking after each digit keeps v within limit, and with the 32-bit limits used here the
        // next multiplication cannot overflow 64 bits. With limit 0xFF, "256" runs through 2 and
        // 25 and is refused at 256.
        if (v > limit) return false;
    }
    *value = v;
    return true;
}

}  // namespace

bool ParseChipMemory(std::string_view text, ChipMemoryBytes* out, std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    if (!out) {
        why = "no output";
        return false;
    }
    // Filled separately and moved to *out only at the end, which is what leaves *out unchanged on
    // failure.
    ChipMemoryBytes parsed;
    bool haveAddress = false;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // The last token has no blank after it, so find_first_of returns npos and min turns that
        // into the end of the text.
        const size_t end = std::min(text.find_first_of(" \t", i), text.size());
        const std::string_view token = text.substr(i, end - i);
        i = end;
        uint64_t v = 0;
        if (!haveAddress) {
            if (!ParseNumber(token, 0xFFFFFFFFu, &v)) {
                why = "bad address \"" + std::string(token) + "\"";
                return false;
            }
            parsed.address = uint32_t(v);
            haveAddress = true;
        } else {
            if (!ParseNumber(token, 0xFF, &v)) {
                why = "bad byte \"" + std::string(token) + "\"";
                return false;
            }
            if (parsed.bytes.size() == 0x10000) {
                why = "too many bytes";
                return false;
            }
            parsed.bytes.push_back(uint8_t(v));
        }
    }
    if (!haveAddress || parsed.bytes.empty()) {
        why = "an address and at least one byte are needed";
        return false;
    }
    *out = std::move(parsed);
    return true;
}

SimChip::SimChip(ChipConfig config) : m_config(std::move(config)) {
    // MAP_SHARED makes a child forked later see the same pages instead of a copy on write.
    // Anonymous pages start zeroed and need no file.
    void* mapping = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    m_shared = new (mapping) Shared();
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    // Robust, so that a process dying inside the lock does not block the others forever; Lock
    // handles the takeover.
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&m_shared->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);

    // Blocks are applied in order, so where two overlap the later one wins. These initial bytes
    // are not journalled.
    for (const ChipMemoryBytes& block : m_config.memory)
        for (size_t i = 0; i < block.bytes.size(); ++i) m_memory[uint32_t(block.address + i)] = block.bytes[i];
    m_irInformation = m_config.irInformation;
}

SimChip::~SimChip() {
    pthread_mutex_destroy(&m_shared->mutex);
    m_shared->~Shared();
    munmap(m_shared, sizeof(Shared));
}

// Takes the shared lock briefly to copy the name, so callers must not hold it yet: locking it
// again from the same thread would hang.
ChipTransfer::Mutex SimChip::ProbeMutex() const {
    std::wstring name;
    {
        Lock lock(m_shared);
        name = m_watchedMutex;
    }
    if (name.empty()) return ChipTransfer::Mutex::NotWatched;
    // From another thread: a zero wait there fails only while some thread owns the mutex.
    ChipTransfer::Mutex state = ChipTransfer::Mutex::Free;
    // A Windows mutex can be taken again by its owner, so a wait on the calling thread would
    // succeed even while that thread holds it, and the probe would report Free.
    std::thread probe([&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (!mutex) return;  // no such mutex: nobody holds it
        const DWORD wait = WaitForSingleObject(mutex, 0);
        // An abandoned wait grants ownership too, so both results need the release.
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0)
            ReleaseMutex(mutex);
        else if (wait == WAIT_TIMEOUT)
            state = ChipTransfer::Mutex::Held;
        CloseHandle(mutex);
    });
    // The join also makes the helper's write to state visible here, so state needs no atomic.
    probe.join();
    return state;
}

// Only transfers of the rule's step use up its skip count; data reads and data writes both count
// as Data. With skip 2, two matching transfers pass, the third fails with the rule's hr, and the
// rule is gone.
bool SimChip::TakeFaultLocked(ChipStep step, HRESULT* hr) {
    if (!m_fault || m_fault->step != step) return false;
    if (m_fault->skip > 0) {
        --m_fault->skip;
        return false;
    }
    *hr = m_fault->hr;
    m_fault.reset();
    return true;
}

void SimChip::Record(ChipTransfer transfer) {
    if (m_transfers.size() < kTransferLogLimit) m_transfers.push_back(transfer);
}

HRESULT SimChip::AcceptPacketLocked(const ChipBytes& packet, DWORD pid, DWORD tid) {
    Shared& s = *m_shared;
    // The owner is the pair of process and thread, so two threads of one process count as
    // different callers.
    const bool foreign = s.pending && (s.ownerProcess != pid || s.ownerThread != tid);
    // Tested before the table lookup, which has no entry for the abort packet and would stall it.
    if (IsAbort(packet)) {
        if (foreign) ++s.counters.interleaves;
        s.pending = false;
        ++s.counters.aborts;
        return S_OK;
    }
    if (s.pending) {
        // Another caller's exchange cut short, or the caller's own left unfinished.
        if (foreign)
            ++s.counters.interleaves;
        else
            ++s.counters.protocolErrors;
        // The old exchange is dropped before the new packet is checked, so even a packet that is
        // then refused ends it.
        s.pending = false;
    }
    const ChipCommand* command = FindCommand(packet);
    const uint16_t length = Word(&packet[4]);
    if (!command || length < command->minLength || length > command->maxLength ||
        (command->op == ChipOp::KdvFunction && Word(&packet[2]) != kKdvSubFunction)) {
        ++s.counters.protocolErrors;
        return kChipStall;
    }
    // This refusal comes after the format checks and counts no protocol error, unlike an unknown
    // command or a bad length.
    if ((command->op == ChipOp::SegmentationGet || command->op == ChipOp::SegmentationSet) &&
        !m_config.backgroundSegmentation)
        return kChipStall;  // this firmware has no segmentation
    s.pending = true;
    s.packet = packet;
    s.ownerProcess = pid;
    s.ownerThread = tid;
    s.dataReceived = 0;
    return S_OK;
}

HRESULT SimChip::CompleteWriteLocked() {
    Shared& s = *m_shared;
    // Not null: a packet is stored in Shared only after AcceptPacketLocked has found its command.
    const ChipCommand* command = FindCommand(s.packet);
    const uint16_t length = Word(&s.packet[4]);
    switch (command->op) {
        case ChipOp::MemoryWrite: {
            const uint32_t address = Address(s.packet);
            // The address is 32 bits wide and wraps past 0xFFFFFFFF to 0. Memory and journal are
            // filled together, so the journal lists the bytes in address order within one write.
            for (uint32_t i = 0; i < length; ++i) {
                m_memory[address + i] = s.data[i];
                m_memoryWrites.push_back({address + i, s.data[i]});
            }
            break;
        }
        case ChipOp::SensorWrite: {
            const uint16_t sensorRegister = Word(&s.packet[2]);
            const uint16_t value = Word(s.data);
            m_sensor[sensorRegister] = value;
            m_sensorWrites.push_back({sensorRegister, value});
            break;
        }
        case ChipOp::SensorEffect:
            m_sensorEffect = s.data[0];
            break;
        case ChipOp::SegmentationSet:
            m_backgroundSegmentation = s.data[0];
            break;
        case ChipOp::KdvFunction:
            // Any first byte other than 1 turns the function off; the other seven bytes are
            // ignored.
            m_kdvEnabled = s.data[0] == 1;
            break;
        default:
            break;
    }
    s.pending = false;
    ++s.counters.exchanges;
    return S_OK;
}

HRESULT SimChip::AnswerReadLocked(ChipBytes* answer) {
    Shared& s = *m_shared;
    const ChipCommand* command = FindCommand(s.packet);
    const uint16_t length = Word(&s.packet[4]);
    // Whatever the command does not fill reads as zero, such as bytes 2-7 of a sensor read, or the
    // whole answer for a device-status offset that is not listed.
    answer->fill(0);
    switch (command->op) {
        case ChipOp::DeviceStatus: {
            const uint16_t offset = Word(&s.packet[2]);
            if (offset == kStatusChipId) {
                PutWord(&(*answer)[0], m_config.chipVid);
                PutWord(&(*answer)[2], m_config.chipPid);
            } else if (offset == kStatusFirmware) {
                PutWord(&(*answer)[0], m_config.firmwareRevision);
                PutWord(&(*answer)[2], m_config.firmwareRevision2);
            }
            ++m_deviceStatusReads;
            break;
        }
        case ChipOp::MemoryRead: {
            const uint32_t address = Address(s.packet);
            for (uint32_t i = 0; i < length; ++i) {
                // Uses find because operator[] would add an entry for every unwritten address that
                // is read.
                const auto it = m_memory.find(address + i);
                (*answer)[i] = it == m_memory.end() ? 0 : it->second;
            }
            break;
        }
        case ChipOp::SensorRead: {
            const auto it = m_sensor.find(Word(&s.packet[2]));
            PutWord(answer->data(), it == m_sensor.end() ? 0 : it->second);
            break;
        }
        case ChipOp::IrInformation:
            PutWord(answer->data(), m_irInformation);
            break;
        case ChipOp::SegmentationGet:
            (*answer)[0] = m_backgroundSegmentation;
            break;
        default:
            break;
    }
    // One read always ends the exchange, as no read command is longer than a transfer. A second
    // read without a new packet stalls.
    s.pending = false;
    ++s.counters.exchanges;
    return S_OK;
}

HRESULT SimChip::WritePacket(const uint8_t* bytes, ULONG length) {
    // A null pointer or wrong length is turned away before the lock, so it is neither journalled
    // nor counted and uses up no fault rule.
    if (!bytes || length != kChipTransferBytes) return kChipStall;
    ChipBytes packet;
    std::memcpy(packet.data(), bytes, packet.size());
    const ChipTransfer::Mutex mutex = ProbeMutex();
    const DWORD pid = GetCurrentProcessId();
    const DWORD tid = GetCurrentThreadId();

    Lock lock(m_shared);
    HRESULT hr = S_OK;
    // An injected fault keeps the packet from the state machine, so an exchange that was pending
    // before stays pending.
    if (!TakeFaultLocked(ChipStep::Packet, &hr)) hr = AcceptPacketLocked(packet, pid, tid);
    Record({ChipTransfer::Kind::Packet, packet, hr, pid, tid, mutex});
    return hr;
}

HRESULT SimChip::WriteData(const uint8_t* bytes, ULONG length) {
    if (!bytes || length != kChipTransferBytes) return kChipStall;
    ChipBytes data;
    std::memcpy(data.data(), bytes, data.size());
    const ChipTransfer::Mutex mutex = ProbeMutex();
    const DWORD pid = GetCurrentProcessId();
    const DWORD tid = GetCurrentThreadId();

    Lock lock(m_shared);
    Shared& s = *m_shared;
    HRESULT hr = S_OK;
    if (!TakeFaultLocked(ChipStep::Data, &hr)) {
        const ChipCommand* command = s.pending ? FindCommand(s.packet) : nullptr;
        // A transfer in the wrong direction stalls but leaves the exchange open, so its owner can
        // still finish it.
        if (!command || command->read) {
            ++s.counters.protocolErrors;
            hr = kChipStall;
        } else {
            // An interleaved transfer is counted and still carried out: its bytes go into the
            // other caller's write, as nothing ties a transfer to the packet's sender.
            if (s.ownerProcess != pid || s.ownerThread != tid) ++s.counters.interleaves;
            const uint32_t length16 = Word(&s.packet[4]);
            // The last transfer may carry padding, which is cut off here. A 20-byte write takes 8,
            // 8 and 4 bytes, and the third transfer reaches the length and completes it. No memory
            // or register changes before that.
            const uint32_t take = std::min<uint32_t>(kChipTransferBytes, length16 - s.dataReceived);
            std::memcpy(s.data + s.dataReceived, data.data(), take);
            s.dataReceived += take;
            if (s.dataReceived >= length16) hr = CompleteWriteLocked();
        }
    }
    Record({ChipTransfer::Kind::DataWrite, data, hr, pid, tid, mutex});
    return hr;
}

HRESULT SimChip::ReadData(uint8_t* bytes, ULONG length) {
    if (!bytes || length != kChipTransferBytes) return kChipStall;
    const ChipTransfer::Mutex mutex = ProbeMutex();
    const DWORD pid = GetCurrentProcessId();
    const DWORD tid = GetCurrentThreadId();

    Lock lock(m_shared);
    Shared& s = *m_shared;
    ChipBytes answer{};
    HRESULT hr = S_OK;
    if (!TakeFaultLocked(ChipStep::Data, &hr)) {
        const ChipCommand* command = s.pending ? FindCommand(s.packet) : nullptr;
        if (!command || !command->read) {
            ++s.counters.protocolErrors;
            hr = kChipStall;
        } else {
            if (s.ownerProcess != pid || s.ownerThread != tid) ++s.counters.interleaves;
            hr = AnswerReadLocked(&answer);
        }
    }
    // On failure the caller's buffer is left untouched, while the journal records the zeroed
    // answer.
    if (SUCCEEDED(hr)) std::memcpy(bytes, answer.data(), answer.size());
    Record({ChipTransfer::Kind::DataRead, answer, hr, pid, tid, mutex});
    return hr;
}

// Sets memory directly, outside the protocol: no exchange, no counter and no entry in
// MemoryWrites, which therefore lists only what arrived through packets.
void SimChip::SetMemory(uint32_t address, std::span<const uint8_t> bytes) {
    Lock lock(m_shared);
    for (size_t i = 0; i < bytes.size(); ++i) m_memory[uint32_t(address + i)] = bytes[i];
}

uint8_t SimChip::MemoryByte(uint32_t address) const {
    Lock lock(m_shared);
    const auto it = m_memory.find(address);
    return it == m_memory.end() ? 0 : it->second;
}

bool SimChip::GrayMode() const {
    Lock lock(m_shared);
    // Looks bytes up in the map directly, because MemoryByte would take the lock that is already
    // held here.
    auto byteAt = [&](uint32_t address) -> uint8_t {
        const auto it = m_memory.find(address);
        return it == m_memory.end() ? 0 : it->second;
    };
    const uint16_t version = uint16_t(byteAt(kHardwareVersionAddress) | (byteAt(kHardwareVersionAddress + 1) << 8));
    // Version 0x4203 masks to 0x4000 and uses 0xFD01, while 0x5200 masks to 0x5000 and uses
    // 0x8002. With no version in memory it reads as 0, which also selects 0x8002.
    if ((version & 0xF0F0) == 0x4000 || (version & 0xF0FF) == 0x4001) return (byteAt(0xFD01) & 0x04) != 0;
    return (byteAt(0x8002) & 0x10) != 0;
}

// Returns a copy made under the lock, so the caller can walk it while transfers go on.
// SensorWrites and Transfers do the same.
std::vector<ChipMemoryWrite> SimChip::MemoryWrites() const {
    Lock lock(m_shared);
    return m_memoryWrites;
}

// Like SetMemory, this leaves no trace in the write journal.
void SimChip::SetSensorRegister(uint16_t sensorRegister, uint16_t value) {
    Lock lock(m_shared);
    m_sensor[sensorRegister] = value;
}

uint16_t SimChip::SensorRegister(uint16_t sensorRegister) const {
    Lock lock(m_shared);
    const auto it = m_sensor.find(sensorRegister);
    return it == m_sensor.end() ? 0 : it->second;
}

std::vector<SensorRegisterWrite> SimChip::SensorWrites() const {
    Lock lock(m_shared);
    return m_sensorWrites;
}

void SimChip::SetIrInformation(uint16_t word) {
    Lock lock(m_shared);
    m_irInformation = word;
}

uint8_t SimChip::SensorEffect() const {
    Lock lock(m_shared);
    return m_sensorEffect;
}

uint8_t SimChip::BackgroundSegmentation() const {
    Lock lock(m_shared);
    return m_backgroundSegmentation;
}

bool SimChip::KdvEnabled() const {
    Lock lock(m_shared);
    return m_kdvEnabled;
}

uint64_t SimChip::DeviceStatusReads() const {
    Lock lock(m_shared);
    return m_deviceStatusReads;
}

std::vector<ChipTransfer> SimChip::Transfers() const {
    Lock lock(m_shared);
    return m_transfers;
}

void SimChip::ClearJournals() {
    Lock lock(m_shared);
    m_transfers.clear();
    m_memoryWrites.clear();
    m_sensorWrites.clear();
}

ChipCounters SimChip::Counters() const {
    Lock lock(m_shared);
    return m_shared->counters;
}

bool SimChip::Flagged() const {
    // Takes no lock itself, since Counters does. Working on one copy means both numbers come from
    // the same moment.
    const ChipCounters c = Counters();
    return c.interleaves != 0 || c.protocolErrors != 0;
}

void SimChip::FailStep(ChipStep step, HRESULT hr, unsigned skip) {
    Lock lock(m_shared);
    // The rule lives in this object and not in the shared mapping, so a child forked earlier does
    // not see it.
    m_fault = FaultRule{step, hr, skip};
}

void SimChip::ClearFaults() {
    Lock lock(m_shared);
    m_fault.reset();
}

void SimChip::WatchMutex(std::wstring name) {
    Lock lock(m_shared);
    m_watchedMutex = std::move(name);
}

// ---- The vendor command unit.

SimVendorUnit::SimVendorUnit(std::shared_ptr<SimChip> chip)
    : SimExtensionUnit(kSimVendorCommandUnitGuid), m_chip(std::move(chip)) {
    // Both selectors are registered as plain 8-byte controls without range or default. The
    // transfers themselves are routed by the two overrides below.
    for (ULONG selector : {kChipPacketSelector, kChipDataSelector}) {
        XuControl control;
        control.selector = selector;
        control.value.assign(kChipTransferBytes, 0);
        control.hasRange = false;
        control.hasDefault = false;
        AddControl(std::move(control));
    }
}

HRESULT SimVendorUnit::ReadCurrent(ULONG selector, uint8_t* out, ULONG length) {
    // Only the data selector reads from the chip. A read of the packet selector goes to the base
    // class and does not touch the exchange.
    if (selector == kChipDataSelector) return m_chip->ReadData(out, length);
    return SimExtensionUnit::ReadCurrent(selector, out, length);
}

HRESULT SimVendorUnit::WriteCurrent(ULONG selector, const uint8_t* in, ULONG length) {
    // Packet writes open or abort an exchange and data writes feed it, so the two selectors must
    // reach different chip methods.
    if (selector == kChipPacketSelector) return m_chip->WritePacket(in, length);
    if (selector == kChipDataSelector) return m_chip->WriteData(in, length);
    return SimExtensionUnit::WriteCurrent(selector, in, length);
}

std::shared_ptr<SimVendorUnit> AddVendorUnit(SimKsFilter& filter, ULONG nodeId, std::shared_ptr<SimChip> chip) {
    auto unit = std::make_shared<SimVendorUnit>(std::move(chip));
    // The filter and the caller get the same unit, so the caller can still reach the chip through
    // Chip() while requests arrive at the node.
    filter.AddNodeHandler(nodeId, unit);
    return unit;
}

}  // namespace sim
