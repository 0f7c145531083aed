// A simulated camera ready for InitializeTransform: the driver's source (optionally behind a
// decorator that hides a stream's types or the KS face), its extension units, the pipeline's
// attribute store, and a private machine (state folder, registry, device tree).
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <ksmedia.h>
#include <mferror.h>
#include <wrl/client.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "QsDMFT.h"
#include "SimChip.h"
#include "SimExtendedUnit.h"
#include "SimSource.h"
#include "module/module_test_util.h"
#include "plat/paths.h"
#include "plat/registry.h"
#include "vendor/ExtUnitBase.h"

namespace inittest {

using Microsoft::WRL::ComPtr;

// Builds a simulated camera, with the transform under test beside it, and the attribute store that
// InitializeTransform reads. A profile, made in code or loaded by name, gives InitRig its source;
// RigOptions then decides which units are added to the source's filter and which faults are put in
// front of it. The store is built only when Initialize runs, so changes to the link, registry or
// files must come before that call. The free functions at the end fill the registry and the mapped
// drives, and belong after the rig is constructed, because its first member sets up the private
// machine.
constexpr ULONG kVendorNode = 3;
constexpr ULONG kExtendedNode = 5;
constexpr wchar_t kRgbClass[] = L"{E5323777-F976-4F5B-9B55-B94699C46E44}";
constexpr wchar_t kIrClass[] = L"{24E552D7-6523-47F7-A647-D3465BF1F5CA}";

// The ids are padded to four upper-case hex digits: vid 0x1234 and pid 0xAB give
// VID_1234&PID_00AB. The instance part, 6&1A2B3C4D&0&0000, equals the default in SettingsKeyText;
// keep the two alike, or settings seeded for this device land under another key.
inline std::wstring LinkFor(USHORT vid, USHORT pid, const wchar_t* interfaceClass = kRgbClass) {
    wchar_t text[200];
    swprintf(text, 200, L"\\\\?\\USB#VID_%04X&PID_%04X&MI_00#6&1A2B3C4D&0&0000#%ls\\GLOBAL", unsigned(vid),
             unsigned(pid), interfaceClass);
    return text;
}

// A camera profile built in code: one stream per id, each with one YUY2 type (two for stream 0).
inline sim::CameraProfile MakeProfile(sim::CameraKind kind, USHORT vid, USHORT pid, std::initializer_list<GUID> categories) {
    sim::CameraProfile profile;
    profile.name = "init_rig";
    profile.kind = kind;
    profile.symbolicLink = LinkFor(vid, pid, kind == sim::CameraKind::Ir ? kIrClass : kRgbClass);
    profile.usbVid = vid;
    profile.usbPid = pid;
    // The chip's own ids, separate from the USB ids in the link; InitRig copies them into the
    // chip's configuration.
    profile.chipVid = 0x7A4D;
    profile.chipPid = 0x7E58;
    uint32_t id = 0;
    for (const GUID& category : categories) {
        sim::StreamProfile stream;
        // Ids count up from 0 in the order of the list, so two categories give streams 0 and 1.
        stream.id = id++;
        stream.category = category;
        // An infrared camera gets one L8 type of 640 x 360 on each stream, stream 0 included, in
        // place of the YUY2 types.
        if (kind == sim::CameraKind::Ir) {
            stream.frameSourceTypes = sim::kFrameSourceInfrared;
            stream.formats.push_back({sim::PixelFormat::L8, 640, 360, 30, 1});
        } else {
            stream.formats.push_back({sim::PixelFormat::YUY2, 640, 480, 30, 1});
            // On a colour camera, stream 0 thus offers 640 x 480 at index 0 and 1280 x 720 at
            // index 1, while later streams have index 0 only.
            if (stream.id == 0) stream.formats.push_back({sim::PixelFormat::YUY2, 1280, 720, 30, 1});
        }
        profile.streams.push_back(stream);
    }
    return profile;
}

// The driver's source as the pipeline hands it over, with faults: a stream whose types are hidden,
// and a source without IKsControl. Other faces come from the simulated source itself.
class DecoratedSource final : public IMFDeviceTransform {
public:
    DecoratedSource(ComPtr<sim::SimSource> inner, std::optional<DWORD> typelessStream, bool refuseKsControl)
        : m_inner(std::move(inner)), m_typeless(typelessStream), m_refuseKs(refuseKsControl) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // These two must answer with the decorator itself; passed on, they would hand out the
        // inner source and its types would no longer be hidden.
        if (riid == IID_IUnknown || riid == IID_IMFDeviceTransform) {
            *ppv = static_cast<IMFDeviceTransform*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IID_IKsControl && m_refuseKs) return E_NOINTERFACE;
        // An interface obtained here belongs to the inner source, so calls made through it bypass
        // the decorator.
        return m_inner->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local because m_refs is gone after the delete.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    HRESULT InitializeTransform(IMFAttributes* a) override { return m_inner->InitializeTransform(a); }
    HRESULT GetInputAvailableType(DWORD s, DWORD i, IMFMediaType** t) override {
        return m_inner->GetInputAvailableType(s, i, t);
    }
    HRESULT GetInputCurrentType(DWORD s, IMFMediaType** t) override { return m_inner->GetInputCurrentType(s, t); }
    HRESULT GetInputStreamAttributes(DWORD s, IMFAttributes** a) override {
        return m_inner->GetInputStreamAttributes(s, a);
    }
    HRESULT GetOutputAvailableType(DWORD s, DWORD i, IMFMediaType** t) override {
        // With typelessStream 1, stream 1 refuses even index 0 while stream 0 is passed on.
        // GetStreamCount and GetStreamIDs still report the stream, so it is present but has no
        // output type.
        if (m_typeless && *m_typeless == s) return MF_E_NO_MORE_TYPES;
        return m_inner->GetOutputAvailableType(s, i, t);
    }
    HRESULT GetOutputCurrentType(DWORD s, IMFMediaType** t) override { return m_inner->GetOutputCurrentType(s, t); }
    HRESULT GetOutputStreamAttributes(DWORD s, IMFAttributes** a) override {
        return m_inner->GetOutputStreamAttributes(s, a);
    }
    HRESULT GetStreamCount(DWORD* i, DWORD* o) override { return m_inner->GetStreamCount(i, o); }
    HRESULT GetStreamIDs(DWORD a, DWORD* b, DWORD c, DWORD* d) override { return m_inner->GetStreamIDs(a, b, c, d); }
    HRESULT ProcessEvent(DWORD s, IMFMediaEvent* e) override { return m_inner->ProcessEvent(s, e); }
    HRESULT ProcessInput(DWORD s, IMFSample* p, DWORD f) override { return m_inner->ProcessInput(s, p, f); }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR p) override { return m_inner->ProcessMessage(m, p); }
    HRESULT ProcessOutput(DWORD f, DWORD c, MFT_OUTPUT_DATA_BUFFER* b, DWORD* s) override {
        return m_inner->ProcessOutput(f, c, b, s);
    }
    HRESULT SetInputStreamState(DWORD s, IMFMediaType* t, DeviceStreamState v, DWORD f) override {
        return m_inner->SetInputStreamState(s, t, v, f);
    }
    HRESULT GetInputStreamState(DWORD s, DeviceStreamState* v) override { return m_inner->GetInputStreamState(s, v); }
    HRESULT SetOutputStreamState(DWORD s, IMFMediaType* t, DeviceStreamState v, DWORD f) override {
        return m_inner->SetOutputStreamState(s, t, v, f);
    }
    HRESULT GetOutputStreamState(DWORD s, DeviceStreamState* v) override { return m_inner->GetOutputStreamState(s, v); }
    HRESULT GetInputStreamPreferredState(DWORD s, DeviceStreamState* v, IMFMediaType** t) override {
        return m_inner->GetInputStreamPreferredState(s, v, t);
    }
    HRESULT FlushInputStream(DWORD s, DWORD f) override { return m_inner->FlushInputStream(s, f); }
    HRESULT FlushOutputStream(DWORD s, DWORD f) override { return m_inner->FlushOutputStream(s, f); }

private:
    // Private, so an instance can only live on the heap and end through Release.
    ~DecoratedSource() = default;
    // Starts at 1 for the creator, who must attach the pointer and not add a reference.
    std::atomic<ULONG> m_refs{1};
    ComPtr<sim::SimSource> m_inner;
    std::optional<DWORD> m_typeless;
    bool m_refuseKs;
};

// The defaults describe a plain camera: no units, no faults, and a symbolic link in the store.
struct RigOptions {
    bool vendorUnit = false;     // the chip's vendor command unit
    bool extendedUnit = false;   // the extended unit (with control 26 for the panel type)
    bool symbolicLink = true;    // the pipeline passes the symbolic link
    std::optional<DWORD> typelessStream;
    bool refuseKsControl = false;
    // InitRig overwrites chipVid and chipPid with the profile's values; the other settings reach
    // the chip as given here.
    sim::ChipConfig chip;
};

// One camera and the transform under test, inside a private machine.
class InitRig {
public:
    // The profile is taken by value because the constructor edits it, so the caller's copy keeps
    // its units.
    explicit InitRig(sim::CameraProfile profile, const RigOptions& options = {}) : m_options(options) {
        m_options.chip.chipVid = profile.chipVid;
        m_options.chip.chipPid = profile.chipPid;
        // The rig plugs in the units it is asked for, not those of the profile.
        profile.vendorUnitNode.reset();
        profile.extendedUnitNode.reset();
        profile.chipMemory.clear();
        sim::SimSource* raw = nullptr;
        // A constructor cannot use ASSERT, so a failure here is recorded but does not stop the
        // construction.
        EXPECT_EQ(sim::SimSource::Create(profile, &raw), S_OK);
        // Attach takes over the reference that Create returned; an assignment would add a second
        // one that nobody releases.
        m_source.Attach(raw);
        m_filter = m_source->Filter();
        if (options.vendorUnit) {
            // The rig keeps its own share of the chip, so a test can reach through Chip() the same
            // object the vendor unit works on.
            m_chip = std::make_shared<sim::SimChip>(m_options.chip);
            m_vendorUnit = sim::AddVendorUnit(*m_filter, kVendorNode, m_chip);
        }
        if (options.extendedUnit) {
            m_extendedUnit = sim::AddExtendedUnit(*m_filter, kExtendedNode);
            m_extendedUnit->AddDerivedControl(QVX_EXT_NIMBLOT_STATUS_CTL, 4);
        }
        // Copied before the profile is moved from on the next line.
        m_link = profile.symbolicLink;
        m_profile = std::move(profile);
        m_transform = moduletest::NewTransform();
    }
    // Shutdown first: the pins hold the transform, so it ends only once they are released.
    ~InitRig() {
        // Does nothing if the transform was never created. The result is ignored, as a test may
        // have shut the transform down already.
        if (m_transform) (void)Dmft()->Shutdown();
        m_transform.Reset();
    }
    InitRig(const InitRig&) = delete;
    InitRig& operator=(const InitRig&) = delete;

    // The pipeline's attribute store for InitializeTransform.
    ComPtr<IMFAttributes> PipelineAttributes() {
        ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(MFCreateAttributes(&attributes, 2), S_OK);
        ComPtr<IUnknown> source;
        // The optional is tested for having a value, not for the stream's number, so hiding the
        // types of stream 0 also brings in the decorator.
        if (m_options.typelessStream || m_options.refuseKsControl) {
            // Attach takes over the decorator's initial reference. The store adds its own in
            // SetUnknown, so the decorator outlives this function.
            source.Attach(static_cast<IMFDeviceTransform*>(
                new DecoratedSource(m_source, m_options.typelessStream, m_options.refuseKsControl)));
        } else {
            source = m_source->AsUnknown();
        }
        EXPECT_EQ(attributes->SetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, source.Get()), S_OK);
        // When the option is off the attribute is absent, not an empty string.
        if (m_options.symbolicLink) {
            EXPECT_EQ(attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, m_link.c_str()), S_OK);
        }
        return attributes;
    }
    // Each call builds a new store. The temporary lives until InitializeTransform returns; after
    // that only references taken by others keep it alive.
    HRESULT Initialize() { return m_transform->InitializeTransform(PipelineAttributes().Get()); }

    // Affects only stores built afterwards; Profile().symbolicLink keeps the original link.
    void SetLink(std::wstring link) { m_link = std::move(link); }
    CQsDMFT* Dmft() const { return moduletest::AsDMFT(m_transform); }
    IMFDeviceTransform* Transform() const { return m_transform.Get(); }
    sim::SimSource& Source() { return *m_source; }
    sim::SimKsFilter& Filter() { return *m_filter; }
    // Null unless the vendorUnit option was set, as is VendorUnit(); ExtendedUnit() likewise
    // depends on extendedUnit.
    sim::SimChip* Chip() { return m_chip.get(); }
    sim::SimVendorUnit* VendorUnit() { return m_vendorUnit.get(); }
    sim::SimExtendedUnit* ExtendedUnit() { return m_extendedUnit.get(); }
    const sim::CameraProfile& Profile() const { return m_profile; }

private:
    moduletest::MachineScope m_machine;  // first: everything below lives inside it
    RigOptions m_options;
    sim::CameraProfile m_profile;
    std::wstring m_link;
    ComPtr<sim::SimSource> m_source;
    std::shared_ptr<sim::SimKsFilter> m_filter;
    std::shared_ptr<sim::SimChip> m_chip;
    std::shared_ptr<sim::SimVendorUnit> m_vendorUnit;
    std::shared_ptr<sim::SimExtendedUnit> m_extendedUnit;
    // Declared last, so it would be destroyed before the source, the units and the machine even
    // without the reset in the destructor.
    ComPtr<IMFDeviceTransform> m_transform;
};

// A failed load is recorded with its error text, but the function still returns a profile and the
// test goes on.
inline sim::CameraProfile LoadProfile(std::string_view name) {
    sim::CameraProfile profile;
    std::string error;
    EXPECT_EQ(sim::LoadNamedCameraProfile(name, &profile, &error), S_OK) << error;
    return profile;
}

// Imports .reg text into the current (test) registry.
inline void Seed(const std::string& text) {
    // The header line is added here, so callers pass only the key sections. A failed import leaves
    // only this function; a caller that must stop has to wrap the call in ASSERT_NO_FATAL_FAILURE.
    std::string error;
    ASSERT_TRUE(plat::registry::ImportRegText("Windows Registry Editor Version 5.00\n\n" + text, &error)) << error;
}

// The settings key path of a device under the LocalService hive, for .reg text.
inline std::string SettingsKeyText(const std::string& vidPid, const std::string& instance = "6&1A2B3C4D&0&0000") {
    // The path comes without the square brackets of a .reg section, which the caller adds. vidPid
    // goes in unchanged and must match the form the transform looks up.
    return "HKEY_USERS\\S-1-5-19\\SOFTWARE\\Quorvex\\DMFT\\" + vidPid + "\\" + instance +
           "\\Device Parameters\\QvxSaveProperty";
}

// Creates a file (and its folders) at a Windows path of the mapped drives.
inline void MakeFile(const std::wstring& windowsPath) {
    const std::filesystem::path p = plat::MapWindowsPath(windowsPath);
    // The folders come first because ofstream does not create them.
    std::filesystem::create_directories(p.parent_path());
    // One byte makes the file non-empty, and the temporary stream closes at the end of the
    // statement, so the file is complete on return.
    std::ofstream(p) << "x";
}
inline void MakeFolder(const std::wstring& windowsPath) {
    // Creates the last component as a folder too, where MakeFile stops at the parent; a folder
    // that already exists is no error.
    std::filesystem::create_directories(plat::MapWindowsPath(windowsPath));
}

}  // namespace inittest
