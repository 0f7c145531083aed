// The simulated chip: its command state machine and what it flags, its memory, registers and
// identity, the protocol state shared with a forked process, the vendor unit in front of it and the
// extended unit's named controls.
#include <gtest/gtest.h>

#include <ks.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "SimChip.h"
#include "SimExtendedUnit.h"

using sim::ChipBytes;
using sim::ChipCounters;
using sim::kChipStall;
using sim::SimChip;

namespace {

const ChipBytes kAbort{0xFF, 0, 0, 0, 0, 0, 0, 0};

ChipBytes Pkt(uint8_t cls, uint8_t op, uint16_t low, uint16_t length, uint16_t high = 0) {
    return {cls, op, uint8_t(low), uint8_t(low >> 8), uint8_t(length), uint8_t(length >> 8), uint8_t(high),
            uint8_t(high >> 8)};
}
HRESULT Packet(SimChip& chip, const ChipBytes& p) { return chip.WritePacket(p.data(), ULONG(p.size())); }
HRESULT Out(SimChip& chip, const ChipBytes& d) { return chip.WriteData(d.data(), ULONG(d.size())); }
HRESULT In(SimChip& chip, ChipBytes* d) { return chip.ReadData(d->data(), ULONG(d->size())); }

// Runs f on a thread of its own and waits for it.
template <class F>
void OnOtherThread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

bool SameCounters(const ChipCounters& a, const ChipCounters& b) {
    return a.exchanges == b.exchanges && a.aborts == b.aborts && a.interleaves == b.interleaves &&
           a.protocolErrors == b.protocolErrors;
}

}  // namespace

// Sequences on one thread: what each step answers and what the chip counts.
TEST(SimChipProtocol, StateMachineCountsErrors) {
    ChipBytes answer{};
    struct Step {
        enum { P, O, I } kind;
        ChipBytes bytes;
        HRESULT result;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        ChipCounters counters;  // exchanges, aborts, interleaves, protocol errors
    } cases[] = {
        {"read exchange", {{Step::P, Pkt(0, 0xC2, 0x8002, 1), S_OK}, {Step::I, {}, S_OK}}, {1, 0, 0, 0}},
        {"data without packet", {{Step::I, {}, kChipStall}, {Step::O, {}, kChipStall}}, {0, 0, 0, 2}},
        {"wrong direction", {{Step::P, Pkt(0, 0x82, 0x8002, 1), S_OK}, {Step::I, {}, kChipStall}}, {0, 0, 0, 1}},
        {"unknown command", {{Step::P, Pkt(0x02, 0x11, 0, 1), kChipStall}}, {0, 0, 0, 1}},
        {"read longer than a transfer", {{Step::P, Pkt(0, 0xC2, 0, 9), kChipStall}}, {0, 0, 0, 1}},
        {"KDV with another sub-function", {{Step::P, Pkt(0xF0, 0x84, 0x000B, 8), kChipStall}}, {0, 0, 0, 1}},
        {"own exchange left open", {{Step::P, Pkt(0, 0xC2, 1, 1), S_OK}, {Step::P, Pkt(0, 0xC2, 2, 1), S_OK}, {Step::I, {}, S_OK}},
         {1, 0, 0, 1}},
        {"abort closes an exchange",
         {{Step::P, Pkt(0, 0x82, 1, 1), S_OK}, {Step::P, kAbort, S_OK}, {Step::O, {}, kChipStall}},
         {0, 1, 0, 1}},
        {"abort when idle", {{Step::P, kAbort, S_OK}}, {0, 1, 0, 0}},
        {"block of 13 takes two pieces",
         {{Step::P, Pkt(0, 0x82, 0x1600, 13, 0x4100), S_OK}, {Step::O, {}, S_OK}, {Step::O, {}, S_OK}, {Step::O, {}, kChipStall}},
         {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimChip chip;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            const HRESULT hr = s.kind == Step::P ? Packet(chip, s.bytes) : s.kind == Step::O ? Out(chip, s.bytes) : In(chip, &answer);
            EXPECT_EQ(hr, s.result);
        }
        const ChipCounters got = chip.Counters();
        EXPECT_TRUE(SameCounters(got, c.counters)) << got.exchanges << " " << got.aborts << " " << got.interleaves << " "
                                                   << got.protocolErrors;
        EXPECT_EQ(chip.Transfers().size(), c.steps.size());
    }
}

// Another caller's transfer while an exchange is pending is an interleave, whichever it is.
TEST(SimChipProtocol, AnotherCallersTransferIsAnInterleave) {
    ChipBytes answer{};
    {
        SimChip chip;
        EXPECT_EQ(Packet(chip, Pkt(0, 0xC2, 1, 1)), S_OK);
        OnOtherThread([&] { EXPECT_EQ(Packet(chip, Pkt(0, 0xC2, 2, 1)), S_OK); });
        EXPECT_EQ(chip.Counters().interleaves, 1u);
        EXPECT_TRUE(chip.Flagged());
    }
    {
        SimChip chip;
        EXPECT_EQ(Packet(chip, Pkt(0, 0xC2, 1, 1)), S_OK);
        OnOtherThread([&] { EXPECT_EQ(In(chip, &answer), S_OK); });
        EXPECT_EQ(chip.Counters().interleaves, 1u);
    }
    {
        SimChip chip;
        EXPECT_EQ(Packet(chip, Pkt(0, 0x82, 1, 1)), S_OK);
        OnOtherThread([&] { EXPECT_EQ(Packet(chip, kAbort), S_OK); });
        EXPECT_EQ(chip.Counters().interleaves, 1u);
    }
    {
        // Whole exchanges one after another are fine.
        SimChip chip;
        for (int i = 0; i < 2; ++i)
            OnOtherThread([&] {
                EXPECT_EQ(Packet(chip, Pkt(0, 0xC2, 1, 1)), S_OK);
                EXPECT_EQ(In(chip, &answer), S_OK);
            });
        EXPECT_FALSE(chip.Flagged());
        EXPECT_EQ(chip.Counters().exchanges, 2u);
    }
}

// A forked process drives the same state machine: its transfer into this process's exchange is
// seen here, and its completed exchange is counted here.
TEST(SimChipProtocol, ProtocolStateIsSharedWithAForkedProcess) {
    SimChip chip;
    ASSERT_EQ(Packet(chip, Pkt(0, 0xC2, 0x8002, 1)), S_OK);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ChipBytes answer{};
        const bool ok = In(chip, &answer) == S_OK && Packet(chip, Pkt(0, 0x82, 0x10, 1)) == S_OK &&
                        Out(chip, ChipBytes{7}) == S_OK;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const ChipCounters c = chip.Counters();
    EXPECT_EQ(c.interleaves, 1u);  // the child's read of this process's exchange
    EXPECT_EQ(c.exchanges, 2u);
    EXPECT_EQ(chip.MemoryByte(0x10), 0);  // memory is per process
}

TEST(SimChipFirmware, MemoryRegistersAndIdentity) {
    sim::ChipConfig config;
    config.chipVid = 0x7A4D;
    config.chipPid = 0x7E34;
    config.firmwareRevision = 0x1203;
    config.firmwareRevision2 = 0x0045;
    config.irInformation = 0xBEEF;
    config.memory = {{0xFE21, {0x05, 0x41}}, {0x401E00D3, {0x02}}};
    SimChip chip(config);
    ChipBytes answer{};

    struct Read {
        const char* name;
        ChipBytes packet;
        ChipBytes answer;
    } reads[] = {
        {"chip id", Pkt(0, 0xCD, 0, 8), {0x4D, 0x7A, 0x34, 0x7E, 0, 0, 0, 0}},
        {"firmware", Pkt(0, 0xCD, 10, 8), {0x03, 0x12, 0x45, 0x00, 0, 0, 0, 0}},
        {"other status offset", Pkt(0, 0xCD, 4, 8), {}},
        {"hardware word", Pkt(0, 0xC2, 0xFE21, 2), {0x05, 0x41, 0, 0, 0, 0, 0, 0}},
        {"16-bit address reads the low 64 KiB", Pkt(0, 0xC2, 0x00D3, 1), {}},
        {"32-bit address", Pkt(0, 0xC2, 0x00D3, 1, 0x401E), {0x02, 0, 0, 0, 0, 0, 0, 0}},
        {"IR information", Pkt(0, 0xFA, 0, 2), {0xEF, 0xBE, 0, 0, 0, 0, 0, 0}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(Packet(chip, r.packet), S_OK);
        ASSERT_EQ(In(chip, &answer), S_OK);
        EXPECT_EQ(answer, r.answer);
    }
    EXPECT_EQ(chip.DeviceStatusReads(), 3u);

    // Writes: the block, a sensor register, the effect, segmentation and the KDV latch.
    ASSERT_EQ(Packet(chip, Pkt(0, 0x82, 0x8450, 10)), S_OK);
    ASSERT_EQ(Out(chip, {1, 2, 3, 4, 5, 6, 7, 8}), S_OK);
    ASSERT_EQ(Out(chip, {9, 10, 0xEE, 0xEE, 0, 0, 0, 0}), S_OK);
    EXPECT_EQ(chip.MemoryByte(0x8459), 10);
    EXPECT_EQ(chip.MemoryByte(0x845A), 0);  // past the block
    EXPECT_EQ(chip.MemoryWrites().size(), 10u);
    ASSERT_EQ(Packet(chip, Pkt(0, 0x8A, 0x37FC, 2)), S_OK);
    ASSERT_EQ(Out(chip, {0x50, 0x12}), S_OK);
    EXPECT_EQ(chip.SensorRegister(0x37FC), 0x1250);
    ASSERT_EQ(Packet(chip, Pkt(1, 0x8F, 0, 1)), S_OK);
    ASSERT_EQ(Out(chip, {0x81}), S_OK);
    EXPECT_EQ(chip.SensorEffect(), 0x81);
    ASSERT_EQ(Packet(chip, Pkt(0xF0, 0x84, 0x000A, 8)), S_OK);
    ASSERT_EQ(Out(chip, {1}), S_OK);
    EXPECT_TRUE(chip.KdvEnabled());
    EXPECT_FALSE(chip.Flagged());

    // A firmware without segmentation stalls its commands (not a protocol error of the host).
    sim::ChipConfig noSegmentation;
    noSegmentation.backgroundSegmentation = false;
    SimChip other(noSegmentation);
    EXPECT_EQ(Packet(other, Pkt(1, 0xDE, 0, 1)), kChipStall);
    EXPECT_FALSE(other.Flagged());
}

TEST(SimChipFirmware, InjectedFaultKeepsTheExchangePending) {
    SimChip chip;
    chip.FailStep(sim::ChipStep::Data, E_FAIL, 1);
    ChipBytes answer{};
    ASSERT_EQ(Packet(chip, Pkt(0, 0x82, 0x1600, 13, 0x4100)), S_OK);
    EXPECT_EQ(Out(chip, {}), S_OK);
    EXPECT_EQ(Out(chip, {}), E_FAIL);
    EXPECT_EQ(Packet(chip, kAbort), S_OK);
    EXPECT_EQ(Packet(chip, Pkt(0, 0xC2, 0, 1)), S_OK);
    EXPECT_EQ(In(chip, &answer), S_OK);  // one rule, used up
    EXPECT_FALSE(chip.Flagged());
    EXPECT_TRUE(chip.MemoryWrites().empty());
}

namespace {

HRESULT NodeRequest(sim::SimKsFilter& filter, const GUID& set, ULONG node, ULONG id, ULONG type, void* data,
                    ULONG length, ULONG* returned) {
    KSP_NODE request{};
    request.Property.Set = set;
    request.Property.Id = id;
    request.Property.Flags = type | KSPROPERTY_TYPE_TOPOLOGY;
    request.NodeId = node;
    return filter.KsProperty(sim::kFilterPin, &request.Property, sizeof(request), data, length, returned);
}

sim::CameraProfile SmallProfile() {
    sim::CameraProfile p;
    p.kind = sim::CameraKind::Rgb;
    p.symbolicLink =
        L"\\\\?\\USB#VID_3E72&PID_5A03&MI_00#6&1A2B3C4E&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
    p.usbVid = 0x3E72;
    p.usbPid = 0x5A03;
    return p;
}

}  // namespace

TEST(SimVendorUnit, SelectorsReachTheChip) {
    sim::SimKsFilter filter(SmallProfile());
    auto chip = std::make_shared<SimChip>();
    chip->SetMemoryByte(0x8002, 0x42);
    sim::AddVendorUnit(filter, 3, chip);
    ULONG returned = 0;

    EXPECT_EQ(NodeRequest(filter, sim::kSimVendorCommandUnitGuid, 3, sim::kChipDataSelector, KSPROPERTY_TYPE_GET,
                          nullptr, 0, &returned),
              sim::kMoreData);
    EXPECT_EQ(returned, 8u);  // the length query
    ChipBytes packet = Pkt(0, 0xC2, 0x8002, 1);
    EXPECT_EQ(NodeRequest(filter, sim::kSimVendorCommandUnitGuid, 3, sim::kChipPacketSelector, KSPROPERTY_TYPE_SET,
                          packet.data(), 8, &returned),
              S_OK);
    ChipBytes answer{};
    EXPECT_EQ(NodeRequest(filter, sim::kSimVendorCommandUnitGuid, 3, sim::kChipDataSelector, KSPROPERTY_TYPE_GET,
                          answer.data(), 8, &returned),
              S_OK);
    EXPECT_EQ(answer[0], 0x42);
    EXPECT_EQ(chip->Counters().exchanges, 1u);
    // A chip stall is the request's result.
    EXPECT_EQ(NodeRequest(filter, sim::kSimVendorCommandUnitGuid, 3, sim::kChipDataSelector, KSPROPERTY_TYPE_GET,
                          answer.data(), 8, &returned),
              kChipStall);
}

TEST(SimExtendedUnit, NamedControlsFollowTheOptions) {
    sim::ExtendedUnitOptions options;
    options.colorEnable = false;
    options.roiMaximum = {0, 0, 720, 1280, 0x1};
    sim::SimExtendedUnit unit(options);
    EXPECT_FALSE(unit.Value(sim::kXuColorEnable));
    EXPECT_EQ(unit.Value(sim::kXuRoiLock), 0);
    EXPECT_EQ(unit.Value(sim::kXuAeLock), int64_t(sim::kXuAeLock) + 1);  // derived from the selector
    EXPECT_EQ(unit.Roi(), (sim::RoiWords{0, 0, 720, 1280, 0x1}));
    EXPECT_EQ(sim::SimExtendedUnit::RoiBytes({1, 0x0203, 0, 0, 0}),
              (std::vector<uint8_t>{1, 0, 3, 2, 0, 0, 0, 0, 0, 0}));

    EXPECT_TRUE(unit.SetRoi({1, 2, 3, 4, 5}));
    EXPECT_TRUE(unit.SetRoiMaximum({0, 0, 1080, 1920, 0xD}));
    EXPECT_EQ(unit.Roi(), (sim::RoiWords{1, 2, 3, 4, 5}));  // the current value stays
    EXPECT_TRUE(unit.SetValue(sim::kXuKdvMode, 3));
    EXPECT_EQ(unit.Value(sim::kXuKdvMode), 3);

    sim::SimExtendedUnit bare(sim::ExtendedUnitOptions{.locks = false, .colorEnable = false, .coverMode = false,
                                                       .privacyEnable = false, .roi = false, .kdvMode = false});
    EXPECT_FALSE(bare.Roi());
    EXPECT_FALSE(bare.SetRoiMaximum({}));
    EXPECT_FALSE(bare.SetValue(sim::kXuKdvMode, 1));
}

TEST(SimChipFirmware, ChipMemoryLinesParse) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0xFE21 0x05 0x41", true, 0xFE21, {0x05, 0x41}},
        {"  0x401E00D3\t2  ", true, 0x401E00D3, {2}},
        {"65535 255", true, 0xFFFF, {0xFF}},
        {"0xFE21", false, 0, {}},
        {"", false, 0, {}},
        {"0x1FFFFFFFF 1", false, 0, {}},
        {"0x10 0x100", false, 0, {}},
        {"0x10 zz", false, 0, {}},
        {"0x 1", false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::ChipMemoryBytes out{7, {9}};
        std::string error;
        EXPECT_EQ(sim::ParseChipMemory(c.text, &out, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(out.address, c.address);
            EXPECT_EQ(out.bytes, c.bytes);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(out.address, 7u);  // unchanged
        }
    }
}
