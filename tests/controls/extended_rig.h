// A colour camera initialised through InitializeTransform with the extended unit (torch, flash,
// ISO, scene, 3A status, locks, region of interest), the driver's IAMCameraControl and
// IAMVideoProcAmp (each optional), and helpers that send extended-control requests and KS events
// as an application does, through the transform's IKsControl.
#pragma once
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "controls/RGBController.h"
#include "control_test_support.h"
#include "module/init_rig.h"

namespace exttest {

using controls_test::TailBuffer;
inline const GUID& kExtended = KSPROPERTYSETID_ExtendedCameraControl;

struct Setup {
    bool cameraControl = true;  // the driver's IAMCameraControl
    bool procAmp = true;        // the driver's IAMVideoProcAmp
    USHORT vid = 0x5F3C;        // a module of no list unless a test picks one
    USHORT pid = 0x7001;
    // Runs on the simulated camera before InitializeTransform (remove unit controls, say).
    std::function<void(inittest::InitRig&)> beforeInit;

    Setup& Module(USHORT v, USHORT p) {
        vid = v;
        pid = p;
        return *this;
    }
    Setup& NoInterfaces() {
        cameraControl = false;
        procAmp = false;
        return *this;
    }
    Setup& Before(std::function<void(inittest::InitRig&)> f) {
        beforeInit = std::move(f);
        return *this;
    }
};

// Driver ranges of the simulated camera in these tests: exposure 2^-13..2^-1 s (log2 seconds),
// focus 0..1023 step 1, white balance 2800..6500 K step 10.
inline constexpr sim::ControlRange kExposureRange{-13, -1, 1, -6, 3};
inline constexpr sim::ControlRange kFocusRange{0, 1023, 1, 100, 3};
inline constexpr sim::ControlRange kWhiteBalanceRange{2800, 6500, 10, 4600, 3};

class ExtRig {
public:
    explicit ExtRig(const Setup& setup = {}) {
        sim::CameraProfile profile =
            inittest::MakeProfile(sim::CameraKind::Rgb, setup.vid, setup.pid, {PIN_CATEGORY_CAPTURE});
        profile.cameraControlInterface = setup.cameraControl;
        profile.videoProcAmpInterface = setup.procAmp;
        profile.cameraControlIds = {0, 1, 2, 3, 4, 5, 6, 8};
        profile.videoProcAmpIds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13};
        inittest::RigOptions options;
        options.extendedUnit = true;
        m_rig = std::make_unique<inittest::InitRig>(profile, options);
        m_rig->Filter().SetControlRange(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                                        kExposureRange);
        m_rig->Filter().SetControlRange(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, kFocusRange);
        m_rig->Filter().SetControlRange(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
                                        kWhiteBalanceRange);
        if (setup.beforeInit) setup.beforeInit(*m_rig);
        EXPECT_EQ(m_rig->Initialize(), S_OK);
        // The customisation's region-of-interest probe (the rest of it is not run here).
        (void)Dmft()->HasROIControl();
    }

    CQsDMFT* Dmft() const { return m_rig->Dmft(); }
    RGBController* Controller() const { return dynamic_cast<RGBController*>(Dmft()->m_pController); }
    sim::SimExtendedUnit& Unit() { return *m_rig->ExtendedUnit(); }
    sim::SimKsFilter& Filter() { return m_rig->Filter(); }
    inittest::InitRig& Rig() { return *m_rig; }

    // A request of the extended set through the transform, as an application sends it.
    HRESULT Send(ULONG id, ULONG requestType, TailBuffer* data, ULONG* bytesReturned = nullptr) {
        KSPROPERTY header{};
        header.Set = kExtended;
        header.Id = id;
        header.Flags = requestType;
        ULONG returned = 0;
        return Dmft()->KsProperty(&header, sizeof(header), data ? data->data() : nullptr,
                                  data ? ULONG(data->size()) : 0, bytesReturned ? bytesReturned : &returned);
    }
    HRESULT Set(ULONG id, TailBuffer& data) { return Send(id, KSPROPERTY_TYPE_SET, &data); }
    HRESULT Get(ULONG id, TailBuffer& data) { return Send(id, KSPROPERTY_TYPE_GET, &data); }

    // Registers an event handle of the application for an extended control; the handle.
    HANDLE Enable(ULONG id, ULONG flags = KSEVENT_TYPE_ENABLE, HRESULT expected = S_OK) {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        m_events.push_back(event);
        KSEVENT header{};
        header.Set = KSEVENTSETID_ExtendedCameraControl;
        header.Id = id;
        header.Flags = flags;
        KSEVENTDATA data{};
        data.NotificationType = KSEVENTF_EVENT_HANDLE;
        data.EventHandle.Event = event;
        ULONG returned = 0;
        EXPECT_EQ(Dmft()->KsEvent(&header, sizeof(header), &data, sizeof(data), &returned), expected);
        return event;
    }
    ~ExtRig() {
        m_rig.reset();
        for (HANDLE h : m_events) CloseHandle(h);
    }

private:
    std::unique_ptr<inittest::InitRig> m_rig;
    std::vector<HANDLE> m_events;
};

inline bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// An extended payload of `size` bytes (40 or 64) with the header's flags and the value at 32
// (40-byte controls) or 48 (64-byte controls); the rest zero.
inline TailBuffer Payload(ULONG size, ULONGLONG flags, ULONG value = 0, ULONG mode = 0) {
    TailBuffer b(size, 0);
    b.Write<ULONG>(0, 1);
    b.Write<ULONG>(8, size);
    b.Write<ULONGLONG>(16, flags);
    if (size >= 64) {
        b.Write<ULONG>(32, mode);
        b.Write<ULONG>(48, value);
    } else if (size >= 40) {
        b.Write<ULONG>(32, value);
    }
    return b;
}

// The last value the unit received for a selector, as a little-endian integer; -1 when none.
inline long long LastWrite(sim::SimExtendedUnit& unit, ULONG selector) {
    long long v = -1;
    for (const sim::XuWrite& w : unit.Writes()) {
        if (w.selector != selector) continue;
        v = 0;
        for (size_t i = 0; i < w.data.size(); ++i) v |= (long long)w.data[i] << (8 * i);
    }
    return v;
}

}  // namespace exttest
