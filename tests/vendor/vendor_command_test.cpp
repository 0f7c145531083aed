// The transform's vendor command senders against the simulated chip: byte-exact transcripts, one
// abort after a failed step while the command mutex is held, the identity read once, missing and
// dummy units, and no interleaved exchange between threads or processes, nor after a process died
// holding the mutex.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <thread>

#include "vendor/QvsIRCam.h"
#include "vendor_rig.h"

using namespace vendortest;
using Kind = sim::ChipTransfer::Kind;

namespace {

// This equals 0x8007001F, since ERROR_GEN_FAILURE is 31. The failure cases spell that number out
// in their expected log lines, so a different fault here needs new text there.
constexpr HRESULT kFault = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);

// The chip a transcript case starts from.
sim::ChipConfig TranscriptChip() {
    // The seeds are keyed by full 32-bit address, so 0x401E00D3 is what a sender reaches with high
    // word 0x401E and low word 0x00D3. The two bytes at 0xFE21 are read back as one little-endian
    // word: 0x05, 0x41 gives 0x4105.
    sim::ChipConfig chip = DefaultChip();
    chip.memory = {{0xFF9C, {0x10}}, {0xFE21, {0x05, 0x41}}, {0x401E00D3, {0x66}}};
    chip.backgroundSegmentation = true;
    return chip;
}

// One sender call with all it must cause: the complete list of transfers in order, then a look at
// the transform's fields, the chip's state or the value read. The calls capture the test's locals
// by reference, so check sees what send stored.
struct TranscriptCase {
    const char* name;
    std::function<HRESULT(CQsDMFT*)> send;
    std::vector<Transfer> expected;
    std::function<void(CQsDMFT*, sim::SimChip&)> check;
};

}  // namespace

// Every sender's packet and data as the chip receives them, each transfer made under the mutex.
TEST(VendorCommandSenders, TranscriptsAreByteExactAndLocked) {
    // The array length alone picks the destination: ten bytes go to 0x8450, thirteen to
    // 0x41001600. Neither length is a multiple of eight, so both end in a partly filled data
    // piece.
    const BYTE block10[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const BYTE block13[13] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};
    BYTE byteValue = 0;
    USHORT wordValue = 0;

    // In the memory packets, bytes 2-3 hold the low address word, 4-5 the length and 6-7 the high
    // address word, low byte first. Address 0x401E, 0x00D3 with length 1 becomes D3 00 01 00 1E
    // 40. The reading commands here have bit 0x40 set in byte 1 and the writing ones do not, as in
    // 0xC2 and 0x82. Data travels in pieces of eight bytes, filled up with zeros.
    const TranscriptCase cases[] = {
        {"XMemRead16",
         [&](CQsDMFT* t) { return t->cmdXMemRead(0xFF9C, &byteValue); },
         {Packet({0x00, 0xC2, 0x9C, 0xFF, 0x01, 0x00, 0x00, 0x00}), DataIn({0x10, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip&) { EXPECT_EQ(byteValue, 0x10); }},
        {"XMemRead32",
         [&](CQsDMFT* t) { return t->cmdXMemRead(0x401E, 0x00D3, &byteValue); },
         {Packet({0x00, 0xC2, 0xD3, 0x00, 0x01, 0x00, 0x1E, 0x40}), DataIn({0x66, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip&) { EXPECT_EQ(byteValue, 0x66); }},
        {"XMemReadWord",
         [&](CQsDMFT* t) { return t->cmdXMemRead(USHORT(0xFE21), &wordValue); },
         {Packet({0x00, 0xC2, 0x21, 0xFE, 0x02, 0x00, 0x00, 0x00}), DataIn({0x05, 0x41, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip&) { EXPECT_EQ(wordValue, 0x4105); }},
        // A 16-bit read right after a 32-bit write carries no high word of the earlier packet.
        {"XMemWrite32ThenRead16",
         [&](CQsDMFT* t) {
             // A failed write is returned at once, so the read cannot hide it. Only this order
             // proves the point: the write leaves 0x1E, 0x40 in bytes 6-7, and the read after it
             // must send zeros there.
             const HRESULT hr = t->cmdXMemWrite(0x401E, 0x00D3, 0x64);
             return FAILED(hr) ? hr : t->cmdXMemRead(0xFF9C, &byteValue);
         },
         {Packet({0x00, 0x82, 0xD3, 0x00, 0x01, 0x00, 0x1E, 0x40}), DataOut({0x64, 0, 0, 0, 0, 0, 0, 0}),
          Packet({0x00, 0xC2, 0x9C, 0xFF, 0x01, 0x00, 0x00, 0x00}), DataIn({0x10, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) { EXPECT_EQ(chip.MemoryByte(0x401E00D3), 0x64); }},
        {"XMemWrite16",
         [&](CQsDMFT* t) { return t->cmdXMemWrite(0x8002, 0x5A); },
         {Packet({0x00, 0x82, 0x02, 0x80, 0x01, 0x00, 0x00, 0x00}), DataOut({0x5A, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) { EXPECT_EQ(chip.MemoryByte(0x8002), 0x5A); }},
        {"XMemWrite32",
         [&](CQsDMFT* t) { return t->cmdXMemWrite(0x2000, 0x125C, 3); },
         {Packet({0x00, 0x82, 0x5C, 0x12, 0x01, 0x00, 0x00, 0x20}), DataOut({0x03, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) { EXPECT_EQ(chip.MemoryByte(0x2000125C), 3); }},
        {"BlockWrite8450",
         [&](CQsDMFT* t) { return t->cmdXMemWrite(block10); },
         {Packet({0x00, 0x82, 0x50, 0x84, 0x0A, 0x00, 0x00, 0x00}), DataOut({1, 2, 3, 4, 5, 6, 7, 8}),
          DataOut({9, 10, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) {
             // Ten bytes need two pieces, 8 + 2, and the second carries six zeros of filling.
             // Exactly ten journaled writes show that the chip stops at the packet's length and
             // the filling goes nowhere.
             for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(chip.MemoryByte(0x8450 + i), block10[i]);
             EXPECT_EQ(chip.MemoryWrites().size(), 10u);
         }},
        {"BlockWrite41001600",
         [&](CQsDMFT* t) { return t->cmdXMemWrite(block13); },
         {Packet({0x00, 0x82, 0x00, 0x16, 0x0D, 0x00, 0x00, 0x41}),
          DataOut({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}), DataOut({0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) {
             for (uint32_t i = 0; i < 13; ++i) EXPECT_EQ(chip.MemoryByte(0x41001600 + i), block13[i]);
             EXPECT_EQ(chip.MemoryByte(0x41001600 + 13), 0);  // the padding is not written
         }},
        {"SensorWrite",
         [&](CQsDMFT* t) { return t->VendorCmd_WriteI2CReg16(0x37FC, 0x1250); },
         {Packet({0x00, 0x8A, 0xFC, 0x37, 0x02, 0x00, 0x00, 0x00}), DataOut({0x50, 0x12, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) {
             // The value goes out low byte first, 0x50 then 0x12, and must arrive as the single
             // word 0x1250.
             EXPECT_EQ(chip.SensorWrites(), (std::vector<sim::SensorRegisterWrite>{{0x37FC, 0x1250}}));
         }},
        {"SensorRead",
         [&](CQsDMFT* t) { return t->VendorCmd_ReadI2CReg8(0x8010, &wordValue); },
         {Packet({0x00, 0xCA, 0x10, 0x80, 0x02, 0x00, 0x00, 0x00}), DataIn({0x34, 0x12, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip&) { EXPECT_EQ(wordValue, 0x1234); }},
        {"FirmwareInformation",
         [&](CQsDMFT* t) { return t->GetFWInfo_VendorCmd(); },
         {Packet({0x00, 0xCD, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}), DataIn({0x4D, 0x7A, 0x41, 0x7E, 0, 0, 0, 0}),
          Packet({0x00, 0xCD, 0x0A, 0x00, 0x08, 0x00, 0x00, 0x00}), DataIn({0x08, 0x02, 0x13, 0x00, 0, 0, 0, 0})},
         [&](CQsDMFT* t, sim::SimChip&) {
             // The four fields come from two exchanges. The answer at offset 0 gives the first
             // two, 4D 7A read as 0x7A4D and 41 7E as 0x7E41; the answer at offset 0x0A gives the
             // revisions, 08 02 read as 0x0208 and 13 00 as 0x0013.
             EXPECT_EQ(t->m_dwICVid, 0x7A4D);
             EXPECT_EQ(t->m_dwICPid, 0x7E41);
             EXPECT_EQ(t->m_dwFWRev, 0x0208);
             EXPECT_EQ(t->m_dwFWRev2, 0x0013);
         }},
        {"KdvEnable",
         [&](CQsDMFT* t) {
             // The S_OK is supplied by the case, so the common status check says nothing about
             // this sender. The transcript and the chip's KDV state are what test it.
             t->EnableFWKDV();
             return S_OK;
         },
         {Packet({0xF0, 0x84, 0x0A, 0x00, 0x08, 0x00, 0x00, 0x00}), DataOut({0x01, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) { EXPECT_TRUE(chip.KdvEnabled()); }},
        {"BackgroundSegmentationSet",
         [&](CQsDMFT* t) { return t->SetBGSeg(1); },
         {Packet({0x01, 0x9E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), DataOut({0x01, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip& chip) { EXPECT_EQ(chip.BackgroundSegmentation(), 1); }},
        {"BackgroundSegmentationGet",
         [&](CQsDMFT* t) { return t->GetBGSeg(&byteValue); },
         {Packet({0x01, 0xDE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}), DataIn({0x00, 0, 0, 0, 0, 0, 0, 0})},
         [&](CQsDMFT*, sim::SimChip&) { EXPECT_EQ(byteValue, 0); }},
    };

    for (const TranscriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the journal free of earlier transfers and the seeded
        // memory unchanged, so the cases do not depend on their order.
        VendorRig rig(RigOptions().Chip(TranscriptChip()));
        rig.Chip().SetSensorRegister(0x8010, 0x1234);
        // The watch has to be in place before the send, because the check below relies on the
        // mutex state stored with each transfer.
        rig.Chip().WatchMutex(rig.MutexName());
        // Marker values that no case expects. Without them the segmentation read, which expects 0,
        // would pass even if the sender stored nothing.
        byteValue = 0xEE;
        wordValue = 0xEEEE;

        EXPECT_EQ(c.send(rig.Dmft()), S_OK);
        const std::vector<sim::ChipTransfer> transfers = rig.Chip().Transfers();
        EXPECT_EQ(Seen(transfers), c.expected) << Hex(Seen(transfers));
        for (const sim::ChipTransfer& t : transfers) EXPECT_EQ(t.mutex, sim::ChipTransfer::Mutex::Held);
        EXPECT_FALSE(rig.Chip().Flagged());
        c.check(rig.Dmft(), rig.Chip());
    }
}

namespace {

// One sender call with a fault planted in a chosen step. With skip at 1, the first step of that
// kind passes and the second fails, which reaches the second piece of a block or the second status
// read.
struct FailureCase {
    const char* name;
    sim::ChipStep step;
    unsigned skip;  // steps of that kind that pass first
    std::function<HRESULT(CQsDMFT*)> send;
    // Includes the failing transfer itself. A failed packet counts 1 and a failed first data step
    // 2; the second piece of a block gives packet, piece, failed piece, so 3; the second status
    // read gives 4.
    size_t transfersBeforeAbort;
    const char* line;
};

}  // namespace

// A failed packet or data step: its line, exactly one abort packet as the last transfer while the
// mutex is held, the first failure returned, no retry, and the chip left idle.
TEST(VendorCommandSenders, FailedStepSendsOneAbortUnderTheMutex) {
    BYTE byteValue = 0;
    USHORT wordValue = 0;
    const BYTE block13[13] = {};
    const FailureCase cases[] = {
        {"ReadPacket", sim::ChipStep::Packet, 0, [&](CQsDMFT* t) { return t->cmdXMemRead(0xFF9C, &byteValue); }, 1,
         "<DMFT> 0 cmdXMemRead SetCmd fail, hr=0x8007001F\n"},
        {"ReadData", sim::ChipStep::Data, 0, [&](CQsDMFT* t) { return t->cmdXMemRead(0x4010, 0x0030, &byteValue); },
         2, "<DMFT> 0 cmdXMemRead get fail, hr=0x8007001F\n"},
        {"WriteData", sim::ChipStep::Data, 0, [&](CQsDMFT* t) { return t->cmdXMemWrite(0x8002, 1); }, 2,
         "<DMFT> 0 cmdXMemWrite set fail, hr=0x8007001F\n"},
        {"BlockSecondPiece", sim::ChipStep::Data, 1, [&](CQsDMFT* t) { return t->cmdXMemWrite(block13); }, 3,
         "<DMFT> 0 cmdXMemWrite set fail, hr=0x8007001F\n"},
        {"SensorWritePacket", sim::ChipStep::Packet, 0, [&](CQsDMFT* t) { return t->VendorCmd_WriteI2CReg16(1, 2); },
         1, "<DMFT> 6 VendorCmd_WriteI2CReg16 SetCmd fail, hr=0x8007001F\n"},
        {"SensorReadData", sim::ChipStep::Data, 0, [&](CQsDMFT* t) { return t->VendorCmd_ReadI2CReg8(1, &wordValue); },
         2, "<DMFT> VendorCmd_ReadI2CReg8 Get fail, hr=0x8007001F\n"},
        {"FirmwareSecondStatus", sim::ChipStep::Data, 1, [&](CQsDMFT* t) { return t->GetFWInfo_VendorCmd(); }, 4,
         "<DMFT> cmdDevStatus 0x0B fail, hr=0x8007001F\n"},
        {"KdvData", sim::ChipStep::Data, 0,
         [&](CQsDMFT* t) {
             // The case returns the fault itself to satisfy the common check. What shows this
             // sender's failure handling is the log line and the abort packet.
             t->EnableFWKDV();
             return kFault;
         },
         2, "<DMFT> cmdKDVFuntionSet SetData fail, hr=0x8007001F\n"},
        {"SegmentationSetData", sim::ChipStep::Data, 0, [&](CQsDMFT* t) { return t->SetBGSeg(1); }, 2,
         "<DMFT> SetBGSeg SetData fail, hr=0x8007001F\n"},
    };

    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        VendorRig rig;
        moduletest::TraceCapture trace;
        rig.Chip().WatchMutex(rig.MutexName());
        // The fault is planted after the rig is built and just before the send, so skip counts
        // only steps made by the sender under test.
        rig.Chip().FailStep(c.step, kFault, c.skip);
        byteValue = 0xEE;
        wordValue = 0xEEEE;

        EXPECT_EQ(c.send(rig.Dmft()), kFault);
        const std::vector<sim::ChipTransfer> transfers = rig.Chip().Transfers();
        // This must be fatal: the checks below call back(), which is undefined on an empty list.
        // The exact size also rules out a retry, which would add transfers.
        ASSERT_EQ(transfers.size(), c.transfersBeforeAbort + 1) << Hex(Seen(transfers));
        size_t aborts = 0;
        // Each comparison adds 0 or 1. Together with the check on the last transfer, a count of
        // one means that no abort was sent earlier in the exchange.
        for (const sim::ChipTransfer& t : transfers) aborts += (t.kind == Kind::Packet && t.bytes == kAbortPacket);
        EXPECT_EQ(aborts, 1u);
        EXPECT_EQ(transfers.back().bytes, kAbortPacket);
        EXPECT_EQ(transfers.back().mutex, sim::ChipTransfer::Mutex::Held);
        EXPECT_EQ(trace.Count(c.line), 1u);
        EXPECT_FALSE(rig.Chip().Flagged());
        EXPECT_EQ(byteValue, 0xEE);  // no answer stored
        EXPECT_EQ(wordValue, 0xEEEE);
        // This matters for the second status read: the first answer has already arrived by then,
        // yet nothing of it may be kept. A half-stored identity could pass for a complete one at
        // the next call.
        EXPECT_EQ(rig.Dmft()->m_dwICVid, 0);
        EXPECT_EQ(rig.Dmft()->m_dwFWRev, 0);
    }
}

// The identity is read once per transform; a failed read is tried again by the next call.
TEST(VendorCommandSenders, FirmwareInformationIsReadOnce) {
    VendorRig rig;
    moduletest::TraceCapture trace;
    // The fault hits a single data step. The next call therefore succeeds with no clearing in
    // between.
    rig.Chip().FailStep(sim::ChipStep::Data, kFault);
    EXPECT_EQ(rig.Dmft()->GetFWInfo_VendorCmd(), kFault);
    EXPECT_EQ(rig.Dmft()->m_dwICVid, 0);

    EXPECT_EQ(rig.Dmft()->GetFWInfo_VendorCmd(), S_OK);
    EXPECT_EQ(rig.Dmft()->m_dwICVid, 0x7A4D);
    // Seven transfers by now: packet, failed data and abort from the first call, then two packet
    // and data pairs from the second. The third call must leave this number as it is.
    const size_t transfers = rig.Chip().Transfers().size();
    // Only the two reads of the successful call count; the one whose data step failed does not.
    EXPECT_EQ(rig.Chip().DeviceStatusReads(), 2u);

    EXPECT_EQ(rig.Dmft()->GetFWInfo_VendorCmd(), S_OK);
    EXPECT_EQ(rig.Chip().Transfers().size(), transfers);
    EXPECT_EQ(trace.Count("<DMFT> GetFWInfo_VendorCmd just return\r\n"), 1u);
    EXPECT_EQ(trace.Count("<DMFT> GetFWInfo_VendorCmd : ICVid = 7a4d, ICPid=7e41, FW revsion is 0208, FW revsion2 is "
                          "0013\n"),
              1u);
}

// Without a vendor command unit every sender returns E_NOTIMPL; a dummy unit fails the packet step
// with E_NOTIMPL (logged).
TEST(VendorCommandSenders, MissingOrDummyUnitGivesNotImplemented) {
    for (UnitKind kind : {UnitKind::Absent, UnitKind::Dummy}) {
        SCOPED_TRACE(kind == UnitKind::Absent ? "absent" : "dummy");
        VendorRig rig(RigOptions().Vendor(kind));
        moduletest::TraceCapture trace;
        CQsDMFT* t = rig.Dmft();
        // Recognisable values that must survive all the calls below, so a sender that fails may
        // not touch its output argument.
        BYTE b = 0x5A;
        USHORT w = 0x5A5A;
        const BYTE block10[10] = {};
        const BYTE block13[13] = {};
        EXPECT_EQ(t->cmdXMemRead(0xFF9C, &b), E_NOTIMPL);
        EXPECT_EQ(t->cmdXMemRead(0x2000, 0x3F10, &b), E_NOTIMPL);
        EXPECT_EQ(t->cmdXMemRead(USHORT(0xFE21), &w), E_NOTIMPL);
        EXPECT_EQ(t->cmdXMemWrite(0x8002, 1), E_NOTIMPL);
        EXPECT_EQ(t->cmdXMemWrite(0x2000, 0x3F10, 1), E_NOTIMPL);
        EXPECT_EQ(t->cmdXMemWrite(block10), E_NOTIMPL);
        EXPECT_EQ(t->cmdXMemWrite(block13), E_NOTIMPL);
        EXPECT_EQ(t->VendorCmd_WriteI2CReg16(0x37FC, 0x50), E_NOTIMPL);
        EXPECT_EQ(t->VendorCmd_ReadI2CReg8(0x8010, &w), E_NOTIMPL);
        EXPECT_EQ(t->GetFWInfo_VendorCmd(), E_NOTIMPL);
        EXPECT_EQ(t->GetBGSeg(&b), E_NOTIMPL);
        EXPECT_EQ(t->SetBGSeg(1), E_NOTIMPL);
        t->EnableFWKDV();
        EXPECT_FALSE(t->IsSupportBlurControl());
        EXPECT_EQ(b, 0x5A);
        EXPECT_EQ(w, 0x5A5A);
        EXPECT_TRUE(rig.Chip().Transfers().empty());
        // The three read overloads share this log text, hence three lines with the dummy unit.
        // With no unit the senders return before the packet step and log nothing. In both cases
        // the chip sees no transfer.
        EXPECT_EQ(trace.Count("<DMFT> 0 cmdXMemRead SetCmd fail, hr=0x80004001\n"), kind == UnitKind::Dummy ? 3u : 0u);
    }
}

namespace {

// Exchanges a sender thread or process makes: writes and reads back its own bytes.
bool RunWorkload(CQsDMFT* t, USHORT addressHigh, int rounds) {
    // The 64 addresses are used again and again, but a later pass writes another value, so a stale
    // byte is noticed. With high word 0x4010, round 0 writes 0x10 to address 0 and round 64 writes
    // 0xD0, the low byte of 448 + 0x4010. Concurrent senders must use different high words, or
    // they would overwrite each other's bytes between write and read.
    for (int i = 0; i < rounds; ++i) {
        const USHORT low = USHORT(i % 64);
        const BYTE value = BYTE(i * 7 + addressHigh);
        BYTE readBack = 0;
        if (t->cmdXMemWrite(addressHigh, low, value) != S_OK) return false;
        if (t->cmdXMemRead(addressHigh, low, &readBack) != S_OK || readBack != value) return false;
        USHORT word = 0;
        // Only the status is checked here. The read mixes a second kind of command into the
        // traffic and is the third exchange of the round.
        if (t->VendorCmd_ReadI2CReg8(0x8010, &word) != S_OK) return false;
    }
    return true;
}

constexpr int kRounds = 400;
// One write, one read back and one sensor read. Keep this in step with RunWorkload, because the
// mutex tests compare the chip's exchange count with it.
constexpr uint64_t kExchangesPerRound = 3;

}  // namespace

// Two transforms (two handles of the mutex) on two threads: no exchange interleaves.
TEST(VendorCommandMutex, TwoThreadsNeverInterleave) {
    VendorRig rig;
    ComPtr<IMFDeviceTransform> second = rig.NewTransformOnSameCamera();
    bool firstOk = false, secondOk = false;
    // Neither thread sends before both have arrived. Otherwise the first could finish its rounds
    // before the second starts, and the test would pass without any overlap.
    std::latch start(2);
    std::thread a([&] {
        start.arrive_and_wait();
        firstOk = RunWorkload(rig.Dmft(), 0x4010, kRounds);
    });
    std::thread b([&] {
        start.arrive_and_wait();
        secondOk = RunWorkload(static_cast<CQsDMFT*>(second.Get()), 0x4011, kRounds);
    });
    // Both joins come before the results are read: the flags are plain bools, each written by one
    // thread, and the chip's counters are final only then.
    a.join();
    b.join();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    const sim::ChipCounters c = rig.Chip().Counters();
    EXPECT_EQ(c.interleaves, 0u);
    EXPECT_EQ(c.protocolErrors, 0u);
    // 2 * 400 * 3 = 2400. The total shows that both senders did all their work, so the zero
    // interleaves above were not reached by stopping early.
    EXPECT_EQ(c.exchanges, 2 * kRounds * kExchangesPerRound);
}

// A forked process and this one send at once through the same chip state: no interleave.
TEST(VendorCommandMutex, TwoProcessesNeverInterleave) {
    VendorRig rig;
    int go[2];
    // The pipe is the starting signal. The rig already exists at the fork, so both processes use
    // the same mutex name and chip state.
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = 0;
        // The child has to close its own copy of the write end. If the parent then ends without
        // writing, read returns 0 and the child exits with 3 instead of blocking for ever.
        close(go[1]);
        if (read(go[0], &c, 1) != 1) _exit(3);
        // _exit skips destructors and exit handlers, so the child neither tears down the rig it
        // inherited nor goes on with the test program. Code 1 means a failed workload, 3 a missing
        // start signal.
        _exit(RunWorkload(rig.Dmft(), 0x4011, kRounds) ? 0 : 1);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    // The parent does its own rounds before it waits for the child. Waiting first would run the
    // two workloads one after the other.
    const bool parentOk = RunWorkload(rig.Dmft(), 0x4010, kRounds);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(parentOk);
    // Read only after the child has been reaped, so its exchanges are in the total.
    const sim::ChipCounters c = rig.Chip().Counters();
    EXPECT_EQ(c.interleaves, 0u);
    EXPECT_EQ(c.protocolErrors, 0u);
    EXPECT_EQ(c.exchanges, 2 * kRounds * kExchangesPerRound);
}

// A process that died holding the mutex leaves it abandoned; the next sender takes it over, makes
// its exchange under it and releases it.
TEST(VendorCommandMutex, AbandonedMutexIsTakenOver) {
    VendorRig rig;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the mutex by name through a handle of its own, as a separate program
        // would. Exit code 0 tells the parent that it really owned the mutex when it ended.
        HANDLE mutex = CreateMutexW(nullptr, FALSE, rig.MutexName().c_str());
        const DWORD wait = mutex ? WaitForSingleObject(mutex, INFINITE) : WAIT_FAILED;
        _exit(wait == WAIT_OBJECT_0 ? 0 : 1);  // dies owning it
    }
    int status = 0;
    // The owner must be gone before the send below. The wait then reports WAIT_ABANDONED, which
    // also grants ownership, so a sender that accepted only WAIT_OBJECT_0 would fail here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    rig.Chip().WatchMutex(rig.MutexName());
    EXPECT_EQ(rig.Dmft()->cmdXMemWrite(0x8002, 0x11), S_OK);
    EXPECT_EQ(rig.Chip().MemoryByte(0x8002), 0x11);
    for (const sim::ChipTransfer& t : rig.Chip().Transfers()) EXPECT_EQ(t.mutex, sim::ChipTransfer::Mutex::Held);

    // Released afterwards: another thread gets it at once.
    DWORD wait = WAIT_FAILED;
    // This needs another thread because a mutex can be taken again by the thread that owns it:
    // here the wait would succeed even if the sender had kept it. The zero timeout makes a mutex
    // still held show up as WAIT_TIMEOUT, and WAIT_OBJECT_0 rather than WAIT_ABANDONED means a
    // proper release.
    std::thread other([&] {
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, rig.MutexName().c_str());
        wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    other.join();
    EXPECT_EQ(wait, WAIT_OBJECT_0);
}

// Without the command mutex (it could not be created) every sender refuses and nothing reaches
// the chip: an exchange could otherwise interleave with another process's.
TEST(VendorCommandSenders, RefuseWithoutTheCommandMutex) {
    VendorRig rig;
    moduletest::TraceCapture trace;
    CQsDMFT* t = rig.Dmft();
    // Kept so that it can be put back at the end, and the transform is destroyed with the handle
    // it was created with.
    const HANDLE mutex = t->m_hExtUnitCmdMutex;
    t->m_hExtUnitCmdMutex = nullptr;
    const HRESULT refused = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    BYTE b = 0x5A;
    USHORT w = 0x5A5A;
    const BYTE block10[10] = {};
    const BYTE block13[13] = {};
    const std::function<HRESULT()> senders[] = {
        [&] { return t->cmdXMemRead(0xFF9C, &b); },
        [&] { return t->cmdXMemRead(0x2000, 0x3F10, &b); },
        [&] { return t->cmdXMemRead(USHORT(0xFE21), &w); },
        [&] { return t->cmdXMemWrite(0x8002, 1); },
        [&] { return t->cmdXMemWrite(0x2000, 0x3F10, 1); },
        [&] { return t->cmdXMemWrite(block10); },
        [&] { return t->cmdXMemWrite(block13); },
        [&] { return t->VendorCmd_WriteI2CReg16(0x37FC, 0x50); },
        [&] { return t->VendorCmd_ReadI2CReg8(0x8010, &w); },
        [&] { return t->GetFWInfo_VendorCmd(); },
        [&] { return t->GetBGSeg(&b); },
        [&] { return t->SetBGSeg(1); },
    };
    for (size_t i = 0; i < std::size(senders); ++i) EXPECT_EQ(senders[i](), refused) << i;
    t->EnableFWKDV();
    EXPECT_TRUE(rig.Chip().Transfers().empty());
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(w, 0x5A5A);
    EXPECT_EQ(t->m_dwICVid, 0);
    // The array holds twelve senders and EnableFWKDV adds one more refusal, so thirteen lines are
    // expected. A sender added to the array is counted by itself; one called outside it is not.
    EXPECT_EQ(trace.Count("<DMFT> vendor command refused without the command mutex, hr=0x80070006\n"),
              std::size(senders) + 1);
    t->m_hExtUnitCmdMutex = mutex;
}

// The transform's end stops the IR LED workaround through the units it lent the IR command
// object, before those units go: the chip sees 0x20003F10 := 0 exactly when the workaround applies.
TEST(VendorCommandSenders, TheTransformsEndStopsTheIRWorkaroundBeforeItsUnitsGo) {
    for (UINT32 workaround : {1u, 0u}) {
        SCOPED_TRACE(workaround);
        VendorRig rig;
        moduletest::TraceCapture trace;
        // Starting from 1 makes both outcomes visible: the byte turns 0 if the workaround is
        // stopped and stays 1 if nothing is written.
        rig.Chip().SetMemoryByte(0x20003F10, 0x01);
        // A second transform is used so that the test can end it while the rig and its chip live
        // on to be examined.
        ComPtr<IMFDeviceTransform> transform = rig.NewTransformOnSameCamera();
        CQsDMFT* dmft = static_cast<CQsDMFT*>(transform.Get());
        // The object is given the addresses of two members of the transform, its control pointer
        // and its removed flag, so it must not be used once the transform is gone.
        auto* ir = new CQvsIRCam(reinterpret_cast<IUnknown**>(dmft->m_spIkscontrol.GetAddressOf()),
                                 &dmft->m_bDeviceRemoved);
        // The handle from the constructor is closed before it is replaced, or it would leak. The
        // new one names the rig's mutex, which is the one watched below.
        CloseHandle(ir->m_hCmdMutex);
        ir->m_hCmdMutex = CreateMutexW(nullptr, FALSE, rig.MutexName().c_str());
        ir->m_pVendorCmdUnit = dmft->m_pVendorCmdUnit;
        ir->m_pExtendedUnit = dmft->m_pExtendedUnit;
        ir->m_bIRPreviewWorkaround = workaround;
        // From here on the test leaves the object to the transform and does not delete it.
        dmft->m_pIRCam = ir;
        rig.Chip().WatchMutex(rig.MutexName());
        // This drops the test's reference and so starts the teardown under test. The watch is set
        // before it, because the only transfers of interest happen inside this call.
        transform.Reset();
        EXPECT_EQ(rig.Chip().MemoryByte(0x20003F10), workaround ? 0 : 1);
        EXPECT_EQ(rig.Chip().MemoryWrites().size(), workaround ? 1u : 0u);
        EXPECT_EQ(trace.Count("<DMFT> StopIRPreview End 6B1F/BC7F work worund, 20003F10 -> 0\n"), workaround);
        for (const sim::ChipTransfer& t : rig.Chip().Transfers()) EXPECT_EQ(t.mutex, sim::ChipTransfer::Mutex::Held);
    }
}
