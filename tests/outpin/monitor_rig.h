// Scaffolding of the metadata, monitoring and correction tests: an output pin on a transform over
// the simulated camera (chip, extended unit, driver) with a real per-device settings key, the RGB
// controller with camera-control privacy observed by the pin's privacy processor, and a manual
// clock whose steps run the monitoring threads' polls one at a time.
#pragma once
#include <gtest/gtest.h>
#include <ksmedia.h>
#include <mfapi.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "common/RegistryHelpers.h"
#include "controls/BaseProperty.h"
#include "controls/RGBController.h"
#include "outpin/CaptureMetadata.h"
#include "outpin/OutPin.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "processors/VP_Privacy.h"
#include "vendor/FeatureControls.h"
#include "vendor/vendor_rig.h"

namespace monitortest {

using Microsoft::WRL::ComPtr;

inline constexpr wchar_t kDevicePath[] =
    L"\\\\?\\USB#VID_3E71&PID_5A02&MI_00#6&7C1D2E3F&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";

// The pin with the members the tests look at.
class MonitorPin final : public COutPin {
public:
    explicit MonitorPin(CQsDMFT* owner) : COutPin(0, owner, nullptr) {}
    using COutPin::m_curROICoordinate;
    using COutPin::m_FirstRead;
    using COutPin::m_FrameStopPollingCount;
    using COutPin::m_hFrameStopDetectThread;
    using COutPin::m_hPrivacyThread;
    using COutPin::m_PrivacyEnable;
    using COutPin::StartFaceDetectThreadOnce;
};

// Counts the SETs of camera-control privacy and keeps the last value.
struct PrivacySets : INotifyPropertyChange {
    virtual ~PrivacySets() = default;
    void OnPropertyChange(BaseProperty* property) override {
        ++count;
        last = LONG(property->GetCurrentValue());
    }
    std::atomic<int> count{0};
    std::atomic<LONG> last{0};
};

// A raw metadata item: header {id, size} and the payload bytes given (size may differ from the
// bytes that follow, as a hostile or broken driver sends it).
inline void AppendItem(std::vector<BYTE>* raw, UINT32 id, UINT32 size, const std::vector<BYTE>& payload) {
    const size_t at = raw->size();
    raw->resize(at + 8 + payload.size());
    memcpy(raw->data() + at, &id, 4);
    memcpy(raw->data() + at + 4, &size, 4);
    if (!payload.empty()) memcpy(raw->data() + at + 8, payload.data(), payload.size());
}
inline std::vector<BYTE> Bytes(size_t n, BYTE first = 1) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = BYTE(first + i);
    return v;
}
template <class T>
std::vector<BYTE> BytesOf(const T& value) {
    std::vector<BYTE> v(sizeof(T));
    memcpy(v.data(), &value, sizeof(T));
    return v;
}

// The sample's capture-metadata store (created when asked), holding `raw` as its raw buffer.
inline ComPtr<IMFAttributes> AttachMetadata(IMFSample* sample, const std::vector<BYTE>* raw) {
    ComPtr<IMFAttributes> store;
    EXPECT_EQ(MFCreateAttributes(&store, 2), S_OK);
    if (raw) {
        ComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(MFCreateMemoryBuffer(DWORD(raw->size()), &buffer), S_OK);
        BYTE* data = nullptr;
        EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        if (!raw->empty()) memcpy(data, raw->data(), raw->size());
        buffer->Unlock();
        EXPECT_EQ(buffer->SetCurrentLength(DWORD(raw->size())), S_OK);
        EXPECT_EQ(store->SetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, buffer.Get()), S_OK);
    }
    EXPECT_EQ(sample->SetUnknown(MFSampleExtension_CaptureMetadata, store.Get()), S_OK);
    return store;
}

inline ComPtr<IMFSample> NewSample() {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    return sample;
}

inline ComPtr<IMFMediaType> Yuy2Type(UINT32 width, UINT32 height, UINT32 fps = 30) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, fps, 1);
    return type;
}

// A transform over the simulated camera with an output pin, the settings key and the controller.
class MonitorRig {
public:
    explicit MonitorRig(const vendortest::RigOptions& options = {}) : m_rig(options) {
        CQsDMFT* dmft = m_rig.Dmft();
        std::wstring path(kDevicePath);
        EXPECT_TRUE(InitSoftwareKey(path.data(), &dmft->m_hPropertyKey, &dmft->m_hPropertyKey2));
        auto* controller = new RGBController(nullptr, kDevicePath, nullptr, nullptr);
        dmft->m_pController = controller;
        m_pin = new MonitorPin(dmft);  // the count starts at 0: this takes the first reference
        m_privacy = new VP_Privacy(dmft, &dmft->m_privacyState);
        EXPECT_EQ(m_pin->AddVideoProcessor(m_privacy), S_OK);
        static constexpr PropertyRange kPrivacyRange{0, 1, 0, 1};
        m_privacyProperty =
            AddLegacyProperty(controller, &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                              &kPrivacyRange, m_privacy, dmft, nullptr, nullptr);
        (void)AddLegacyProperty(controller, &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                &kPrivacyRange, &m_sets, dmft, nullptr, nullptr);
        dmft->m_bNoPrivacyProperty = 0;
        m_sets.count = 0;  // the registration tells the observer the default value
    }
    ~MonitorRig() {
        m_pin->StopPrivacyThread();
        m_pin->StopFrameStopDetectThread();
    }

    CQsDMFT* Dmft() { return m_rig.Dmft(); }
    MonitorPin* Pin() { return m_pin.Get(); }
    VP_Privacy* Privacy() { return m_privacy; }
    vendortest::VendorRig& Camera() { return m_rig; }
    sim::SimChip& Chip() { return m_rig.Chip(); }
    PrivacySets& Sets() { return m_sets; }
    HKEY Key() { return m_rig.Dmft()->m_hPropertyKey; }

    void SetWord(const wchar_t* name, DWORD value) { WriterRegistryWord(Key(), name, value); }
    // The word, or -1 when absent.
    LONGLONG Word(const wchar_t* name) {
        DWORD v = 0;
        return ReadRegistryWord(Key(), name, &v) ? LONGLONG(v) : -1;
    }
    // The text, or "" when absent.
    std::wstring Text(const wchar_t* name) {
        wchar_t buffer[64] = {};
        return ReadRegistrySZ(Key(), name, buffer, sizeof(buffer)) ? std::wstring(buffer) : std::wstring();
    }
    void DeleteValue(const wchar_t* name) { RegDeleteValueW(Key(), name); }
    // The cover-mode control of the extended unit (bit 0 palm, bit 1 shutter).
    void SetCover(LONGLONG value) { EXPECT_TRUE(m_rig.Extended().SetValue(sim::kXuCoverMode, value)); }
    // The controller's privacy value as an application's SET leaves it.
    LONG ControlValue() { return LONG(m_privacyProperty->GetCurrentValue()); }

private:
    vendortest::VendorRig m_rig;
    ComPtr<MonitorPin> m_pin;
    VP_Privacy* m_privacy = nullptr;  // owned by the pin
    CLegacyProperty* m_privacyProperty = nullptr;
    PrivacySets m_sets;
};

// The driver's camera-control privacy, as the camera's own switch or an earlier SET leaves it.
inline void SetDriverPrivacy(MonitorRig& rig, LONG value) {
    KSPROPERTY_CAMERACONTROL_S data = moduletest::ControlRequest(
        PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET, value);
    ULONG returned = 0;
    ASSERT_EQ(
        rig.Dmft()->m_spIkscontrol->KsProperty(&data.Property, sizeof(data.Property), &data, sizeof(data), &returned),
        S_OK);
}

// Moves the manual clock by `ms` and waits until `threads` monitoring threads are back in their
// next wait (one poll each).
inline void Step(plat::ManualClock& clock, DWORD ms, size_t threads = 1) {
    clock.AdvanceMs(ms);
    ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(threads, 10000)) << "no thread came back to its wait";
}

}  // namespace monitortest
