// KS requests from four application threads while the stream runs, is stopped and started again,
// on a camera whose privacy control the transform serves itself: the requests, the frame road and
// the stream-state changes neither deadlock nor race (this program also runs under
// ThreadSanitizer), and every thread ends within its bound.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "module/road_rig.h"

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

constexpr auto kRunFor = 600ms;
constexpr auto kProgressBound = 20s;  // for every thread's first piece of work
constexpr auto kThreadBound = 30s;

KSPROPERTY_CAMERACONTROL_S Control(ULONG id, ULONG flags, LONG value) {
    return moduletest::ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, id, flags, value);
}

// One application thread: a rotation of property GETs and SETs served by the controller (privacy)
// and by the driver (zoom, exposure), extended photo-sequence requests, a privacy event and a
// method, until told to stop. Counts its requests in `sent` and returns how many it sent.
uint32_t Application(IKsControl* ks, uint32_t seed, const std::atomic<bool>& stop, std::atomic<uint32_t>& sent) {
    for (uint32_t i = seed; !stop.load(); ++i, sent.fetch_add(1)) {
        ULONG returned = 0;
        switch (i % 7) {
        case 0:
        case 1: {
            KSPROPERTY_CAMERACONTROL_S r = Control(KSPROPERTY_CAMERACONTROL_PRIVACY,
                                                   i % 2 ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET, LONG(i / 7 % 2));
            (void)ks->KsProperty(&r.Property, sizeof(r.Property), &r, sizeof(r), &returned);
            break;
        }
        case 2: {
            KSPROPERTY_CAMERACONTROL_S r = Control(KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET, LONG(i % 5));
            (void)ks->KsProperty(&r.Property, sizeof(r.Property), &r, sizeof(r), &returned);
            break;
        }
        case 3: {
            KSPROPERTY_CAMERACONTROL_S r = Control(KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_GET, 0);
            (void)ks->KsProperty(&r.Property, sizeof(r.Property), &r, sizeof(r), &returned);
            break;
        }
        case 4: {
            KSPROPERTY p{KSPROPERTYSETID_ExtendedCameraControl,
                         ULONG(i % 2 ? KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTHUMBNAIL
                                     : KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART),
                         KSPROPERTY_TYPE_SET};
            BYTE data[40] = {};
            (void)ks->KsProperty(&p, sizeof(p), data, sizeof(data), &returned);
            break;
        }
        case 5: {
            KSEVENT e{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSEVENT_TYPE_ENABLE};
            KSEVENTDATA data{};
            (void)ks->KsEvent(&e, sizeof(e), &data, sizeof(data), &returned);
            break;
        }
        case 6: {
            KSMETHOD m{PROPSETID_VIDCAP_CAMERACONTROL, 1, 1};
            (void)ks->KsMethod(&m, sizeof(m), nullptr, 0, &returned);
            break;
        }
        }
    }
    return sent.load();
}

TEST(KsConcurrency, RequestsFromFourThreadsWhileTheStreamRunsAndChangesState) {
    sim::CameraProfile profile = inittest::LoadProfile("rgb_privacy");  // class 6: a privacy control of its own
    RoadRig rig(std::move(profile), true);
    ComPtr<IKsControl> ks;
    ASSERT_EQ(rig.Transform()->QueryInterface(IID_PPV_ARGS(&ks)), S_OK);
    ASSERT_NE(rig.OutPin()->GetVideoProcessor("VP_Privacy"), nullptr);
    rig.StartStreaming();

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> frames{0}, stateChanges{0}, sent[4] = {0, 0, 0, 0};
    std::vector<std::future<uint32_t>> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.push_back(std::async(std::launch::async, [&, t] { return Application(ks.Get(), t * 3, stop, sent[t]); }));
    // The frame road: push, take; results may be failures while the stream is stopped.
    threads.push_back(std::async(std::launch::async, [&] {
        for (LONGLONG time = 0; !stop.load(); time += 333333) {
            (void)rig.Transform()->ProcessInput(0, NewSample(time), 0);
            ComPtr<IMFSample> out;
            if (SUCCEEDED(TakeOutput(rig.Transform(), &out)) && out) frames.fetch_add(1);
        }
        return frames.load();
    }));
    // The pipeline's control thread: stop and start the stream again.
    threads.push_back(std::async(std::launch::async, [&] {
        while (!stop.load()) {
            (void)rig.Transform()->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0);
            (void)rig.Start();
            stateChanges.fetch_add(1);
            std::this_thread::sleep_for(20ms);
        }
        return stateChanges.load();
    }));

    // At least kRunFor, and until every application thread sent a request, frames have left and
    // the state has changed (a slow build, such as the sanitizer's on a loaded machine, may need
    // longer for the first ones).
    std::this_thread::sleep_for(kRunFor);
    const auto giveUp = std::chrono::steady_clock::now() + kProgressBound;
    auto allMoved = [&] {
        for (const std::atomic<uint32_t>& n : sent)
            if (n.load() == 0) return false;
        return frames.load() > 0 && stateChanges.load() > 0;
    };
    while (!allMoved() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    stop.store(true);
    for (std::future<uint32_t>& f : threads) {
        if (f.wait_for(kThreadBound) != std::future_status::ready) {
            ADD_FAILURE() << "a thread did not end: deadlock";
            std::abort();  // the threads still use the rig; it cannot be torn down under them
        }
        EXPECT_GT(f.get(), 0u);
    }
    EXPECT_GT(frames.load(), 0u);
    EXPECT_GT(stateChanges.load(), 0u);
}

}  // namespace
