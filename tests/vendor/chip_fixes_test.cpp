// Chip fixes on simulated chips (final chip memory and the number of writes), the restore of
// persisted controls, the Zuno defaults, the stream state and the first-run reset.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "common/RegistryHelpers.h"
#include "vendor/ChipFixTables.h"
#include "vendor_rig.h"

namespace {

using vendortest::RigOptions;
using vendortest::VendorRig;

// The driver's video-proc-amp face: ranges derived from the id, every Set recorded.
class RecordingProcAmp final : public IAMVideoProcAmp {
public:
    // Both accepted ids lead to the same pointer, which is cast to the interface before it goes
    // through void**. The reference added here belongs to the caller. For other ids the out
    // pointer is nulled, so a caller never keeps a stale one.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAMVideoProcAmp) {
            *ppv = static_cast<IAMVideoProcAmp*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is taken into a local because the object may be gone after the delete;
        // returning m_refs itself would read freed memory.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    // Deriving the numbers from the id makes a mixed-up control visible: id 3 answers maximum 103
    // and default 13, id 1 answers 101 and 11. A default sent to the wrong id would not match the
    // expected call.
    HRESULT GetRange(LONG id, LONG* mn, LONG* mx, LONG* step, LONG* def, LONG* caps) override {
        // A failing range returns before any output is written, so the caller has no default to
        // work with for that id.
        if (id == m_failingRange) return E_FAIL;
        *mn = 0;
        *mx = 100 + id;
        *step = 1;
        *def = 10 + id;
        *caps = 2;
        return S_OK;
    }
    HRESULT Set(LONG id, LONG value, LONG flags) override {
        // Calls are appended in arrival order, so a test can check the sequence of controls as
        // well as their values.
        sets.push_back({id, value, flags});
        return S_OK;
    }
    HRESULT Get(LONG, LONG*, LONG*) override { return E_NOTIMPL; }

    struct SetCall {
        LONG id, value, flags;
        // The defaulted comparison covers id, value and flags together, which lets a test compare
        // one call or the whole vector in a single expectation.
        bool operator==(const SetCall&) const = default;
    };
    std::vector<SetCall> sets;
    // The initial -1 is no id that these tests query, so ranges succeed until a test picks an id
    // to fail.
    LONG m_failingRange = -1;

private:
    // The count starts at 1 for the reference that `new` hands out. The tests pass that reference
    // on with Attach, which adds none, and then keep a plain pointer that is good only while the
    // transform holds the object.
    std::atomic<ULONG> m_refs{1};
};

// The driver's KS face for the EV-compensation control: answers a GET with `answerBytes` bytes.
class EvDriver final : public IKsControl {
public:
    // The size reported to the caller can be chosen, while the data written stays the same. 56
    // stands for a full answer, and a smaller number makes the answer look cut short.
    explicit EvDriver(ULONG answerBytes) : m_answerBytes(answerBytes) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IKsControl) {
            *ppv = static_cast<IKsControl*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT KsProperty(PKSPROPERTY p, ULONG, LPVOID data, ULONG length, ULONG* returned) override {
        // 56 bytes are the 32-byte extended-property header plus the 24-byte EV payload. A smaller
        // buffer is refused before anything is written, so the casts below stay within the
        // caller's memory.
        if (p->Set != KSPROPERTYSETID_ExtendedCameraControl || p->Id != 16 || length < 56) return E_NOTIMPL;
        auto* bytes = static_cast<BYTE*>(data);
        if (p->Flags & KSPROPERTY_TYPE_GET) {
            // header: flags 0x1 (auto), capability 0x3; payload: mode 1, min -6, max 6, value 4
            auto* header = reinterpret_cast<KSCAMERA_EXTENDEDPROP_HEADER*>(bytes);
            // The payload follows the header directly, at byte 32. The test of the reset reads it
            // back from the same offset.
            auto* ev = reinterpret_cast<KSCAMERA_EXTENDEDPROP_EVCOMPENSATION*>(bytes + 32);
            header->Flags = 1;
            header->Capability = 3;
            ev->Mode = 1;
            ev->Min = -6;
            ev->Max = 6;
            ev->Value = 4;
            *returned = m_answerBytes;
            return S_OK;
        }
        // A request without the GET flag is taken as a SET. Its bytes are copied, because the
        // buffer belongs to the caller and the test looks at them after the call has returned.
        lastSet.assign(bytes, bytes + 56);
        *returned = 0;
        return S_OK;
    }
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Stays empty until a SET arrives, so emptiness is the proof that nothing was sent.
    std::vector<BYTE> lastSet;

private:
    ULONG m_answerBytes;
    std::atomic<ULONG> m_refs{1};
};

// A settings key of the rig's machine, handed to the transform (which closes it).
HKEY NewSettingsKey(const wchar_t* name) {
    // The handle is null unless creation succeeds. A failure is reported with EXPECT, since the
    // ASSERT macros return without a value and cannot be used in a function that returns a handle.
    HKEY key = nullptr;
    const std::wstring path = std::wstring(L"S-1-5-19\\SOFTWARE\\QsTest\\") + name;
    EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
}

// Only the product id and the initial memory are replaced; the rest, vendor id included, comes
// from the default chip. A test that needs another maker sets chipVid on the result.
sim::ChipConfig Chip(USHORT pid, std::vector<sim::ChipMemoryBytes> memory = {}) {
    sim::ChipConfig c = vendortest::DefaultChip();
    c.chipPid = pid;
    c.memory = std::move(memory);
    return c;
}

enum class Fix { HotFix, Bt709, BeforePreview, BeforeStop };

}  // namespace

// Per chip: what the fix leaves in chip memory and how many bytes it wrote.
TEST(ChipFixes, FinalChipMemoryAndWriteCounts) {
    struct Case {
        const char* name;
        Fix fix;
        // These are the ids of the chip behind the camera, not those on the USB bus. They go into
        // the chip configuration, while `module` is passed to the rig as the USB ids, so a case
        // can vary one without the other.
        USHORT chipVid, chipPid;
        UsbModuleId module;
        // Each entry is a start address with the bytes placed there before the fix runs. The cases
        // use it both for the register to be changed and for bytes that steer the choice, such as
        // 0x40100030 in the 7E41S rows.
        std::vector<sim::ChipMemoryBytes> memory;
        DWORD build;
        UINT32 decoderFormat;
        // The count separates a fix that wrote nothing from one that wrote the same value again:
        // with bit 1 already clear, 0x01 stays 0x01 and the count must be 0.
        size_t writes;
        // Only the listed addresses are compared, so a long fix is sampled at a few bytes and its
        // write count covers the rest. An empty map leaves the count as the check on memory.
        std::map<uint32_t, uint8_t> expected;  // final memory
    } cases[] = {
        {"hot-fix clears bit 1", Fix::HotFix, 0x7A4D, 0x7E42, {0x3E71, 0x5A02}, {{0x401E00D3, {0x03}}}, 0, 0, 1,
         {{0x401E00D3, 0x01}}},
        {"hot-fix, bit already clear", Fix::HotFix, 0x7A4D, 0x7E45, {0x3E71, 0x5A02}, {{0x401E00D3, {0x01}}}, 0, 0, 0,
         {{0x401E00D3, 0x01}}},
        {"hot-fix, skipped module", Fix::HotFix, 0x7A4D, 0x7E42, {0x4E2D, 0x4001}, {{0x401E00D3, {0x03}}}, 0, 0, 0,
         {{0x401E00D3, 0x03}}},
        {"hot-fix, other chip", Fix::HotFix, 0x7A4D, 0x7E41, {0x3E71, 0x5A02}, {{0x401E00D3, {0x03}}}, 0, 0, 0, {}},
        {"hot-fix, other maker", Fix::HotFix, 0x1B2C, 0x7E42, {0x3E71, 0x5A02}, {{0x401E00D3, {0x03}}}, 0, 0, 0, {}},
        {"BT.709 NV12", Fix::Bt709, 0x7A4D, 0x7E36, {0x3E71, 0x5A02}, {}, 26052, 0x107, 14,
         {{0x41001600, 0x36}, {0x41001602, 0x12}, {0x4100160C, 0x00}, {0x4100000C, 3}}},
        {"BT.709 YUY2", Fix::Bt709, 0x7A4D, 0x7E36, {0x3E71, 0x5A02}, {}, 26100, 0x100, 14,
         {{0x41001600, 0x2F}, {0x4100160C, 0x10}, {0x4100000C, 2}}},
        {"BT.709 state already set", Fix::Bt709, 0x7A4D, 0x7E36, {0x3E71, 0x5A02}, {{0x4100000C, {0x02}}}, 26052, 0x107,
         0, {{0x4100000C, 0x02}}},
        {"BT.709 before 26052", Fix::Bt709, 0x7A4D, 0x7E36, {0x3E71, 0x5A02}, {}, 26051, 0x107, 0, {}},
        {"BT.709 other format", Fix::Bt709, 0x7A4D, 0x7E36, {0x3E71, 0x5A02}, {}, 26052, 0x101, 0, {}},
        {"BT.709 short block", Fix::Bt709, 0x7A4D, 0x7E34, {0x3E71, 0x5A02}, {}, 26052, 0x100, 11,
         {{0x8450, 0x2F}, {0x8459, 0x10}, {0x8426, 2}}},
        {"7E41S before preview", Fix::BeforePreview, 0x7A4D, 0x7E41, {0x3E71, 0x5A02},
         {{0x40100030, {0x01}}, {0x401E00C8, {0xFF}}, {0x401E00D3, {0x02}}}, 0, 0, 2,
         {{0x401E00C8, 0xEF}, {0x401E00D3, 0x00}}},
        {"7E41 before preview", Fix::BeforePreview, 0x7A4D, 0x7E41, {0x3E71, 0x5A02}, {{0x401E00C8, {0xFF}}}, 0, 0, 0,
         {{0x401E00C8, 0xFF}}},
        {"7E42S module before preview", Fix::BeforePreview, 0x7A4D, 0x7E42, {0x4E2D, 0x4101},
         {{0x401002E4, {0x01}}, {0x401E00D3, {0x02}}}, 0, 0, 40,
         {{0x401E0200, 0x58}, {0x401E0227, 0x00}, {0x401E0222, 0xEE}, {0x401E00D3, 0x02}}},
        {"7E42 module before preview", Fix::BeforePreview, 0x7A4D, 0x7E42, {0x4E2D, 0x4101}, {{0x401E00D3, {0x03}}}, 0,
         0, 1, {{0x401E00D3, 0x01}}},
        {"7E41S before stop", Fix::BeforeStop, 0x7A4D, 0x7E41, {0x3E71, 0x5A02},
         {{0x40100030, {0x01}}, {0x401E00C8, {0xFF}}}, 0, 0, 1, {{0x401E00C8, 0xCF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ChipConfig chip = Chip(c.chipPid, c.memory);
        chip.chipVid = c.chipVid;
        // A new rig per case keeps the bytes written by one fix out of the next case.
        VendorRig rig(RigOptions().Chip(chip).Usb(c.module.vid, c.module.pid));
        CQsDMFT* d = rig.Dmft();
        // Reading the firmware information talks to the chip as well, so it comes before the
        // journals are cleared; otherwise its transfers would show up in the checks below.
        ASSERT_EQ(d->GetFWInfo_VendorCmd(), S_OK);
        // The build is set by hand so that the 26051 and 26052 cases test both sides of the limit
        // on whatever system the tests run.
        d->m_dwOSBuild = c.build;
        rig.Chip().ClearJournals();
        switch (c.fix) {
            case Fix::HotFix: d->QVS7E42HotFix(); break;
            case Fix::Bt709: d->BT709Fix(c.decoderFormat); break;
            case Fix::BeforePreview: d->HardwareFixBeforePreview(); break;
            case Fix::BeforeStop: d->HardwareFixBeforeStop(); break;
        }
        EXPECT_EQ(rig.Chip().MemoryWrites().size(), c.writes);
        // Worked masks from the table: 0x03 without bit 1 is 0x01; 0xFF becomes 0xEF when bit 4
        // goes before preview, and 0xCF when bits 4 and 5 go before stop, the latter in one write.
        for (const auto& [address, value] : c.expected) EXPECT_EQ(rig.Chip().MemoryByte(address), value) << address;
        // Below the build limit not even a read may reach the chip. The other cases without writes
        // are not held to this, since they may read before they decide.
        if (c.fix == Fix::Bt709 && c.build < 26052) {
            EXPECT_TRUE(rig.Chip().Transfers().empty());  // nothing sent at all
        }
        EXPECT_FALSE(rig.Chip().Flagged());
    }
}

TEST(ChipFixes, Bt709SkipsZunoDevices) {
    VendorRig rig(RigOptions().Chip(Chip(0x7E36)));
    CQsDMFT* d = rig.Dmft();
    ASSERT_EQ(d->GetFWInfo_VendorCmd(), S_OK);
    // Build 26100 and format 0x107 are both values with which the table above gets its 14 writes,
    // so the Zuno flag is what has to stop the fix here.
    d->m_dwOSBuild = 26100;
    d->m_bZunoDevice = 1;
    rig.Chip().ClearJournals();
    d->BT709Fix(0x107);
    EXPECT_TRUE(rig.Chip().Transfers().empty());
}

TEST(ChipFixes, StreamStateOfTheSiblingInterface) {
    struct Case {
        const char* name;
        UsbModuleId module;
        // An absent value differs from a stored 0: nullopt writes no Stream value under the second
        // key, and 0 writes one that says stopped. Neither may lead to a chip write.
        std::optional<DWORD> sibling;
        UINT32 state, firstSample;
        size_t writes;
    } cases[] = {
        {"listed module, first sample", {0x6B1F, 0xBC7F}, 1, 1, 1, 2},
        {"not the first sample", {0x6B1F, 0xBC7F}, 1, 1, 0, 0},
        {"sibling stopped", {0x6B1F, 0xBC7F}, 0, 1, 1, 0},
        {"sibling never ran", {0x6B1F, 0xBC7F}, std::nullopt, 1, 1, 0},
        {"a stop", {0x6B1F, 0xBC7F}, 1, 0, 1, 0},
        {"other module", {0x6B1F, 0xBC80}, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both bytes start as 0xFF so that a cleared bit shows: 0xF7 is 0xFF without bit 3, and
        // 0xFB is 0xFF without bit 2.
        VendorRig rig(RigOptions().Chip(Chip(0x7E41, {{0x41000040, {0xFF}}, {0x41000041, {0xFF}}})).Usb(c.module.vid,
                                                                                                         c.module.pid));
        CQsDMFT* d = rig.Dmft();
        // The first key receives this interface's own state and the second holds the sibling's, so
        // the two need different names to be separate keys.
        d->m_hPropertyKey = NewSettingsKey(L"first");
        d->m_hPropertyKey2 = NewSettingsKey(L"second");
        if (c.sibling) WriterRegistryWord(d->m_hPropertyKey2, L"Stream", *c.sibling);
        rig.Chip().ClearJournals();
        d->UpdateStreamStateForRegistry(c.state, c.firstSample);
        // 9 is written by none of the cases, so the comparison cannot pass on the starting value.
        DWORD stream = 9;
        ASSERT_TRUE(ReadRegistryWord(d->m_hPropertyKey, L"Stream", &stream));
        // The own state is stored in each case, including those that leave the chip alone: the
        // module, the sibling and the first-sample flag decide only about the two chip bytes.
        EXPECT_EQ(stream, c.state);
        EXPECT_EQ(rig.Chip().MemoryWrites().size(), c.writes);
        if (c.writes) {
            EXPECT_EQ(rig.Chip().MemoryByte(0x41000040), 0xF7);
            EXPECT_EQ(rig.Chip().MemoryByte(0x41000041), 0xFB);
        }
    }
}

TEST(RestoreControl, PowerLineValues) {
    struct Case {
        const char* name;
        ULONGLONG persisted;
        UINT32 direct;
        UINT32 options;
        LONG sent;
    } cases[] = {
        {"3 becomes 0", 3, 0, 0, 0},
        {"3 stays on a direct device", 3, 1, 0, 3},
        {"VGA option: 0 becomes 1", 0, 0, 0x8, 1},
        {"VGA option: 2 stays", 2, 0, 0x8, 2},
        {"VGA option: 3 becomes 0, then 1", 3, 0, 0x8, 1},
        {"1 stays", 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VendorRig rig;
        CQsDMFT* d = rig.Dmft();
        d->m_hPropertyKey = NewSettingsKey(L"restore");
        auto* procAmp = new RecordingProcAmp;
        d->m_spVideoProcAmp.Attach(procAmp);
        d->m_bPowerLineDirect = c.direct;
        d->m_SubscriberSubclass = c.options;
        // The stored word carries the value in its low half and the flags in its high half: 3 with
        // flags 2 is 0x0000000200000003. The flags must reach the driver unchanged even where the
        // value is replaced.
        WriterRegistryQWord(d->m_hPropertyKey, L"PROC_POWERLINE", c.persisted | ULONGLONG(2) << 32);
        d->RestoreControl();
        // One control was stored, so one Set is expected. The size is asserted first because the
        // next line indexes the vector.
        ASSERT_EQ(procAmp->sets.size(), 1u);
        EXPECT_EQ(procAmp->sets[0], (RecordingProcAmp::SetCall{13, c.sent, 2}));
    }
}

TEST(RestoreControl, ExposureFlagsAndPrivacy) {
    VendorRig rig;
    CQsDMFT* d = rig.Dmft();
    d->m_hPropertyKey = NewSettingsKey(L"exposure");
    // Without the mask, -6 would be sign-extended and fill the flags half with ones. Masked, the
    // word is 0x00000000FFFFFFFA: value -6 with flags 0.
    WriterRegistryQWord(d->m_hPropertyKey, L"CAMERA_EXPOSURE", ULONGLONG(LONG(-6)) & 0xFFFFFFFFu);  // manual
    WriterRegistryWord(d->m_hPropertyKey, L"PrivacyMode", 3);
    WriterRegistryQWord(d->m_hPropertyKey, L"CAMERA_PRIVACY", 1);
    d->RestoreControl();
    EXPECT_EQ(d->m_bAutoAE.load(), 0u);
    EXPECT_EQ(d->m_bCameraPrivacyOn, 1u);
    // A notebook shutter of its own (type 3 to 6) keeps the privacy state off.
    d->m_bCameraPrivacyOn = 0;
    d->m_dwPrivacyType = 4;
    // The privacy flag was put back to 0 before this second restore, and the stored values are the
    // same as before. A 0 afterwards therefore means that type 4 kept it from being set again.
    d->RestoreControl();
    EXPECT_EQ(d->m_bCameraPrivacyOn, 0u);
}

TEST(RestoreZUNOControl, DefaultsAndStoredValues) {
    struct Case {
        const char* name;
        bool key;
        std::vector<std::pair<const wchar_t*, DWORD>> stored;
        std::map<ULONG, uint8_t> unit;  // selector -> value sent
        // A stored 3 is expected to be sent as 0, as in the power-line cases above.
        LONG powerLine;
    } cases[] = {
        {"empty key", true, {}, {{1, 1}, {2, 0}, {3, 0}, {4, 0}, {8, 0}, {6, 0}}, 0},
        {"no key", false, {}, {{1, 1}, {2, 0}, {3, 0}, {4, 0}, {8, 0}, {6, 0}}, 0},
        {"stored values", true,
         {{L"ZUNOFACEAEControlForProperty", 0}, {L"ZUNOHDRControlForProperty", 1},
          {L"ZUNOEnforcePrivacyControlForProperty", 1}, {L"ZUNOPowerLineControlForProperty", 3}},
         {{1, 0}, {2, 1}, {6, 1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VendorRig rig;
        CQsDMFT* d = rig.Dmft();
        auto zuno = sim::AddExtensionUnit(rig.Filter(), 9, GUID_ZUNO_EXT_UNIT);
        for (ULONG selector : {1u, 2u, 3u, 4u, 6u, 8u}) zuno->AddDerivedControl(selector, 1);
        IUnknown* source = nullptr;
        // CopyTo adds a reference, which the Release after the constructor gives back. The cast
        // works because IKsControl derives from IUnknown alone and starts with its methods.
        ASSERT_EQ(d->m_spIkscontrol.CopyTo(reinterpret_cast<IKsControl**>(&source)), S_OK);
        // Starts as a failure, so a constructor that never reports a result fails the assertion.
        HRESULT hr = E_FAIL;
        d->m_pZunoExtUnit = new ExtUnitBase(&source, &GUID_ZUNO_EXT_UNIT, &hr, &d->m_bDeviceRemoved);
        source->Release();
        ASSERT_EQ(hr, S_OK);
        // 0x55 is none of the expected values. A control that was never sent would still hold it,
        // so an expected 0 has to come from a real send.
        for (ULONG selector : {1u, 2u, 3u, 4u, 6u, 8u}) zuno->SetControlValue(selector, {0x55});
        if (c.key) d->m_hPropertyKey = NewSettingsKey(L"zuno");
        for (const auto& [name, value] : c.stored) WriterRegistryWord(d->m_hPropertyKey, name, value);
        auto* procAmp = new RecordingProcAmp;
        d->m_spVideoProcAmp.Attach(procAmp);
        d->RestoreZUNOControl();
        for (const auto& [selector, value] : c.unit) {
            std::vector<uint8_t> sent;
            ASSERT_TRUE(zuno->ControlValue(selector, &sent));
            EXPECT_EQ(sent, std::vector<uint8_t>{value}) << selector;
        }
        // The power line goes first and id 8 second. For id 8 only the call is checked, not its
        // value.
        ASSERT_EQ(procAmp->sets.size(), 2u);
        EXPECT_EQ(procAmp->sets[0], (RecordingProcAmp::SetCall{13, c.powerLine, 0}));
        EXPECT_EQ(procAmp->sets[1].id, 8);
        ULONGLONG powerLine = 9;
        // The short circuit avoids reading when the case has no key; both sides are then false.
        EXPECT_EQ(c.key && ReadRegistryQWord(d->m_hPropertyKey, L"PROC_POWERLINE", &powerLine), c.key);
        if (c.key) {
            EXPECT_EQ(powerLine, ULONGLONG(c.powerLine));
        }
    }
}

TEST(ResetBasicSettings, DefaultsZoomAndEvCompensation) {
    VendorRig rig;
    CQsDMFT* d = rig.Dmft();
    // The call comes before anything is attached, to show the refusal; the same transform is then
    // equipped and reset for real.
    EXPECT_EQ(d->ResetBasicSettings(), E_POINTER);  // no proc-amp face, no key
    d->m_hPropertyKey = NewSettingsKey(L"reset");
    auto* procAmp = new RecordingProcAmp;
    procAmp->m_failingRange = 4;  // sharpness has no range: it is skipped, the rest goes on
    d->m_spVideoProcAmp.Attach(procAmp);
    auto* driver = new EvDriver(56);
    d->m_spIkscontrol.Attach(driver);
    ASSERT_EQ(d->ResetBasicSettings(), S_OK);
    // The values are the defaults of the fake ranges, 10 plus the id: 13, 11 and 10. Id 4 is
    // absent from the middle of the sequence, which shows that a failed range does not end the
    // loop.
    EXPECT_EQ(procAmp->sets, (std::vector<RecordingProcAmp::SetCall>{{3, 13, 2}, {1, 11, 2}, {0, 10, 2}}));
    EXPECT_EQ(d->m_lDefaultSaturation, 13);
    EXPECT_EQ(d->m_lDefaultBrightness, 10);
    ULONGLONG value = 0;
    ASSERT_TRUE(ReadRegistryQWord(d->m_hPropertyKey, L"CAMERA_ZOOM", &value));
    EXPECT_EQ(value, 100u);
    ASSERT_TRUE(ReadRegistryQWord(d->m_hPropertyKey, L"PROC_CONTRAST", &value));
    // The stored word is the bare default, 11, with nothing in its high half, although the driver
    // received flags 2 with the same value.
    EXPECT_EQ(value, 11u);
    // A skipped control leaves no stored value behind either.
    EXPECT_FALSE(ReadRegistryQWord(d->m_hPropertyKey, L"PROC_SHARPNESS", &value));
    // The EV value went back to 0 with the mode, range, flags and capability read.
    ASSERT_EQ(driver->lastSet.size(), 56u);
    const auto* header = reinterpret_cast<const KSCAMERA_EXTENDEDPROP_HEADER*>(driver->lastSet.data());
    const auto* ev = reinterpret_cast<const KSCAMERA_EXTENDEDPROP_EVCOMPENSATION*>(driver->lastSet.data() + 32);
    // The driver's answer fills in neither the size nor the pin id, so these two have to be
    // supplied by the transform; the flags, capability, mode and range are the driver's own.
    EXPECT_EQ(header->Size, 56u);
    EXPECT_EQ(header->PinId, 0xFFFFFFFFu);
    EXPECT_EQ(header->Flags, 1u);
    EXPECT_EQ(header->Capability, 3u);
    EXPECT_EQ(ev->Mode, 1u);
    EXPECT_EQ(ev->Min, -6);
    EXPECT_EQ(ev->Max, 6);
    EXPECT_EQ(ev->Value, 0);
}

TEST(ResetEVCompensation, AShortAnswerSetsNothing) {
    VendorRig rig;
    CQsDMFT* d = rig.Dmft();
    // The driver still fills in the complete structure but reports 40 bytes, so the returned
    // length is the only sign that the answer is short. The reset must go by it and still return
    // S_OK.
    auto* driver = new EvDriver(40);
    d->m_spIkscontrol.Attach(driver);
    EXPECT_EQ(d->ResetEVCompensation(), S_OK);
    EXPECT_TRUE(driver->lastSet.empty());
}
