// A transform over a simulated camera for the vendor-command and feature-control tests: the vendor
// command unit (over a SimChip) and the extended unit bound as InitializeTransform binds them, the
// driver's IKsControl in m_spIkscontrol, and a command mutex of a name private to the rig, so that
// test programs running in parallel never share one.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QsDMFT.h"
#include "SimChip.h"
#include "SimExtendedUnit.h"
#include "SimSource.h"
#include "module/module_test_util.h"
#include "plat/sync.h"
#include "vendor/ExtUnitBase.h"

namespace sim {
// Readable failure messages for the transfer records.
inline void PrintTo(ChipTransfer::Mutex m, std::ostream* os) {
    *os << (m == ChipTransfer::Mutex::Held ? "held" : m == ChipTransfer::Mutex::Free ? "free" : "not watched");
}
}  // namespace sim

namespace vendortest {

using Microsoft::WRL::ComPtr;

// Topology nodes of the simulated camera's units.
constexpr ULONG kVendorNode = 3;
constexpr ULONG kExtendedNode = 5;
constexpr ULONG kYelkNode = 7;
constexpr ULONG kYelkShutterSelector = 2;

// What the transform is given for a unit: Absent leaves a null pointer, Dummy an ExtUnitDummy that
// has no tie to the camera, Simulated an ExtUnitBase bound to the simulated source. See
// VendorRig::Bind.
enum class UnitKind { Absent, Dummy, Simulated };

inline sim::ChipConfig DefaultChip() {
    sim::ChipConfig chip;
    chip.chipVid = 0x7A4D;
    chip.chipPid = 0x7E41;
    chip.firmwareRevision = 0x0208;
    chip.firmwareRevision2 = 0x0013;
    return chip;
}

// The setters return *this, so a test can chain them in the constructor call, as in VendorRig
// rig(RigOptions().Vendor(UnitKind::Dummy).Yelk()). The temporary may end with that statement,
// because the rig keeps a copy.
struct RigOptions {
    UnitKind vendorUnit = UnitKind::Simulated;
    UnitKind extendedUnit = UnitKind::Simulated;
    bool yelkUnit = false;
    sim::ChipConfig chip = DefaultChip();
    sim::ExtendedUnitOptions extended;
    std::vector<uint32_t> cameraControlIds{3, 4, 8};
    bool standardRoi = false;  // the driver answers the UVC 1.5 region-of-interest control
    USHORT usbVid = 0x3E71;    // fictional module
    USHORT usbPid = 0x5A02;

    RigOptions& Vendor(UnitKind kind) {
        vendorUnit = kind;
        return *this;
    }
    RigOptions& Extended(UnitKind kind) {
        extendedUnit = kind;
        return *this;
    }
    RigOptions& Yelk() {
        yelkUnit = true;
        return *this;
    }
    RigOptions& Chip(sim::ChipConfig config) {
        chip = std::move(config);
        return *this;
    }
    RigOptions& StandardRoi(bool answered) {
        standardRoi = answered;
        return *this;
    }
    // Changes only the IDs written into the transform's m_dwVID and m_dwPID; the simulated
    // camera's profile and symbolic link keep their fixed ones.
    RigOptions& Usb(USHORT vid, USHORT pid) {
        usbVid = vid;
        usbPid = pid;
        return *this;
    }
};

// The driver's IKsControl as the transform holds it: the simulated source's, and when enabled a
// GET of the UVC 1.5 region-of-interest control (which the simulated filter does not serve).
class DriverKsControl final : public IKsControl {
public:
    DriverKsControl(ComPtr<IKsControl> inner, bool standardRoi) : m_inner(std::move(inner)), m_standardRoi(standardRoi) {}

    // Answers for IUnknown and IKsControl only, so the source's other interfaces can't be reached
    // through this object.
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
        // The new count is kept in a local because m_refs is gone once the object has deleted
        // itself.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG* bytesReturned) override {
        // The length is checked before Set is read; a null or short property goes to the inner
        // control, which decides the result. Neither Id nor Flags is looked at, so any request for
        // this property set is taken here.
        if (property && propertyLength >= sizeof(KSPROPERTY) &&
            property->Set == PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST) {
            // Counted before the answer is chosen, so refused requests show up in RoiRequests()
            // too.
            ++m_roiRequests;
            if (!m_standardRoi) return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
            // Success carries no data: the caller's buffer is left untouched and zero bytes are
            // reported.
            if (bytesReturned) *bytesReturned = 0;
            return S_OK;
        }
        return m_inner->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    }
    HRESULT KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                     ULONG* bytesReturned) override {
        return m_inner->KsMethod(method, methodLength, data, dataLength, bytesReturned);
    }
    HRESULT KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG* bytesReturned) override {
        return m_inner->KsEvent(event, eventLength, data, dataLength, bytesReturned);
    }
    int RoiRequests() const { return m_roiRequests; }

private:
    // Private, so the object can't live on the stack or be deleted directly; Release is the way it
    // ends.
    ~DriverKsControl() override = default;
    // Starts at one, the creator's own reference. Take a new object with ComPtr::Attach; plain
    // assignment would add a second reference and leak it.
    std::atomic<ULONG> m_refs{1};
    ComPtr<IKsControl> m_inner;
    bool m_standardRoi;
    std::atomic<int> m_roiRequests{0};
};

// The process id keeps parallel test programs apart and the counter keeps rigs within one program
// apart: the second rig of process 4120 gets a name ending in ".4120.2".
inline std::wstring UniqueMutexName() {
    static std::atomic<unsigned> counter{0};
    return L"QsDMFT_Sync_ExtUnitCmd.vendortest." + std::to_wstring(GetCurrentProcessId()) + L"." +
           std::to_wstring(++counter);
}

class VendorRig {
public:
    explicit VendorRig(const RigOptions& options = {})
        : m_options(options), m_mutexName(UniqueMutexName()), m_chip(std::make_shared<sim::SimChip>(options.chip)) {
        sim::CameraProfile profile;
        profile.name = "vendor_rig";
        profile.kind = sim::CameraKind::Rgb;
        profile.symbolicLink =
            L"\\\\?\\USB#VID_3E71&PID_5A02&MI_00#6&7C1D2E3F&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
        profile.usbVid = 0x3E71;
        profile.usbPid = 0x5A02;
        // Taken from the same options as the SimChip, so the profile and the chip report the same
        // IDs.
        profile.chipVid = options.chip.chipVid;
        profile.chipPid = options.chip.chipPid;
        profile.cameraControlIds = options.cameraControlIds;
        sim::StreamProfile stream;
        stream.id = 0;
        stream.category = PIN_CATEGORY_CAPTURE;
        stream.formats.push_back({sim::PixelFormat::YUY2, 1280, 720, 30, 1});
        profile.streams.push_back(stream);

        sim::SimSource* raw = nullptr;
        EXPECT_EQ(sim::SimSource::Create(profile, &raw), S_OK);
        // Attach takes over the reference that Create handed out, without adding another.
        m_source.Attach(raw);
        m_filter = m_source->Filter();
        // The vendor and extended units are put on the filter whatever UnitKind was chosen, so
        // VendorUnit() and Extended() work even when the transform holds a dummy or nothing.
        m_vendorUnit = sim::AddVendorUnit(*m_filter, kVendorNode, m_chip);
        m_extendedUnit = sim::AddExtendedUnit(*m_filter, kExtendedNode, options.extended);
        if (options.yelkUnit) {
            m_yelkUnit = sim::AddExtensionUnit(*m_filter, kYelkNode, GUID_YELK_EXT_UNIT);
            m_yelkUnit->AddDerivedControl(kYelkShutterSelector, 4);
        }
        // Comes last: it binds to the source and tests m_yelkUnit, so the units must already be in
        // place.
        m_transform = NewTransformOnSameCamera();
    }

    // The rig's transform is let go first, since it holds a handle to the mutex whose storage is
    // then removed. Further transforms belong to the test and are not released here.
    ~VendorRig() {
        m_transform.Reset();
        plat::RemoveNamedMutexStorage(m_mutexName.c_str());
    }
    VendorRig(const VendorRig&) = delete;
    VendorRig& operator=(const VendorRig&) = delete;

    CQsDMFT* Dmft() const { return static_cast<CQsDMFT*>(m_transform.Get()); }
    sim::SimChip& Chip() { return *m_chip; }
    sim::SimExtendedUnit& Extended() { return *m_extendedUnit; }
    sim::SimVendorUnit& VendorUnit() { return *m_vendorUnit; }
    // Valid only when the rig was built with RigOptions::Yelk(); otherwise the pointer is null.
    sim::SimExtensionUnit& Yelk() { return *m_yelkUnit; }
    sim::SimKsFilter& Filter() { return *m_filter; }
    // The first transform's control. Each further transform has its own, whose ROI requests are
    // not counted here.
    DriverKsControl& Driver() { return *m_driver; }
    const std::wstring& MutexName() const { return m_mutexName; }

    // A further transform over the same camera, with its own handle of the rig's command mutex.
    ComPtr<IMFDeviceTransform> NewTransformOnSameCamera() {
        ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
        CQsDMFT* dmft = static_cast<CQsDMFT*>(transform.Get());
        // If no transform could be made, null is returned and m_driver stays unset, so after such
        // a failure in the constructor Dmft() is null and Driver() must not be used.
        if (!dmft) return transform;
        // A new transform may already hold a mutex; its handle is closed before being overwritten,
        // or it would leak.
        if (dmft->m_hExtUnitCmdMutex) CloseHandle(dmft->m_hExtUnitCmdMutex);
        // The first call creates the mutex and later ones open the same one by name, so transforms
        // on one rig exclude each other. FALSE means the caller does not start out owning it.
        dmft->m_hExtUnitCmdMutex = CreateMutexW(nullptr, FALSE, m_mutexName.c_str());
        EXPECT_NE(dmft->m_hExtUnitCmdMutex, nullptr);

        ComPtr<IKsControl> inner;
        EXPECT_EQ(m_source->QueryInterface(IID_PPV_ARGS(&inner)), S_OK);
        ComPtr<DriverKsControl> driver;
        driver.Attach(new DriverKsControl(inner, m_options.standardRoi));
        if (!m_driver) m_driver = driver.Get();
        dmft->m_spIkscontrol = driver;

        dmft->m_pVendorCmdUnit = Bind(m_options.vendorUnit, GUID_QVX_VENDOR_CMD_UNIT, dmft);
        dmft->m_pExtendedUnit = Bind(m_options.extendedUnit, GUID_QVX_EXTENDED_UNIT, dmft);
        if (m_yelkUnit) dmft->m_pYelkExtUnit = Bind(UnitKind::Simulated, GUID_YELK_EXT_UNIT, dmft);
        dmft->m_dwVID = m_options.usbVid;
        dmft->m_dwPID = m_options.usbPid;
        return transform;
    }

private:
    // The unit is allocated with new and the rig keeps no pointer to it; it is handed the address
    // of this transform's own m_bDeviceRemoved.
    ExtUnitBase* Bind(UnitKind kind, const GUID& guid, CQsDMFT* dmft) {
        switch (kind) {
            case UnitKind::Absent:
                return nullptr;
            case UnitKind::Dummy:
                return new ExtUnitDummy(&guid, &dmft->m_bDeviceRemoved);
            case UnitKind::Simulated: {
                IUnknown* source = m_source->AsUnknown();
                // Preset to a failure, so a constructor that never writes the result fails the
                // expectation below.
                HRESULT hr = E_UNEXPECTED;
                auto* unit = new ExtUnitBase(&source, &guid, &hr, &dmft->m_bDeviceRemoved);
                // Not fatal: the test is marked as failed, but the unit is still returned and the
                // rig is completed.
                EXPECT_EQ(hr, S_OK);
                return unit;
            }
        }
        return nullptr;
    }

    moduletest::MachineScope m_machine;  // first: the transforms are made inside it
    // A copy, because NewTransformOnSameCamera reads it again long after the constructor's
    // argument may be gone.
    RigOptions m_options;
    std::wstring m_mutexName;
    std::shared_ptr<sim::SimChip> m_chip;
    ComPtr<sim::SimSource> m_source;
    std::shared_ptr<sim::SimKsFilter> m_filter;
    std::shared_ptr<sim::SimVendorUnit> m_vendorUnit;
    std::shared_ptr<sim::SimExtendedUnit> m_extendedUnit;
    std::shared_ptr<sim::SimExtensionUnit> m_yelkUnit;
    DriverKsControl* m_driver = nullptr;  // the first transform's (it holds the reference)
    ComPtr<IMFDeviceTransform> m_transform;
};

// Expected transfers on the vendor unit.
using sim::ChipBytes;
// Only the kind and bytes of a ChipTransfer, so comparing with an expected list ignores whatever
// else the record holds, such as the mutex state.
struct Transfer {
    sim::ChipTransfer::Kind kind;
    ChipBytes bytes;
    bool operator==(const Transfer&) const = default;
};
inline Transfer Packet(ChipBytes b) { return {sim::ChipTransfer::Kind::Packet, b}; }
inline Transfer DataOut(ChipBytes b) { return {sim::ChipTransfer::Kind::DataWrite, b}; }
inline Transfer DataIn(ChipBytes b) { return {sim::ChipTransfer::Kind::DataRead, b}; }
inline const ChipBytes kAbortPacket{0xFF, 0, 0, 0, 0, 0, 0, 0};

// Keeps the order of the records, so comparing the result with an expected vector checks the
// sequence as well as the content.
inline std::vector<Transfer> Seen(const std::vector<sim::ChipTransfer>& transfers) {
    std::vector<Transfer> seen;
    for (const sim::ChipTransfer& t : transfers) seen.push_back({t.kind, t.bytes});
    return seen;
}

inline std::string Hex(const Transfer& t) {
    // Indexed by the numeric value of the kind, so the names must follow the order of
    // ChipTransfer::Kind, and a new kind needs an entry here.
    static const char* const kinds[] = {"packet", "out", "in"};
    std::string s = kinds[int(t.kind)];
    // Just enough for a space, two hex digits and the terminator. kAbortPacket comes out as
    // "packet FF 00 00 00 00 00 00 00".
    char b[4];
    for (uint8_t v : t.bytes) {
        snprintf(b, sizeof b, " %02X", v);
        s += b;
    }
    return s;
}
// One transfer per line for failure messages; an empty list gives an empty string.
inline std::string Hex(const std::vector<Transfer>& ts) {
    std::string s;
    for (const Transfer& t : ts) s += Hex(t) + "\n";
    return s;
}

}  // namespace vendortest
