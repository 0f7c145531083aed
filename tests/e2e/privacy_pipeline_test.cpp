// Privacy end to end through the simulated pipeline: an application sets camera-control privacy
// through the transform's IKsControl before frame 5 of 40 and clears it before frame 25. On a
// customer-class-6 camera the transform's privacy processor turns every frame into the privacy
// picture (or drops it when the processor cannot run); on a camera without a customer row the
// request goes to the driver, and the camera itself sends black frames. Either way no live frame
// leaves while privacy is on, and live frames come back once it is off. Serial and task roads;
// YUY2, NV12 and MJPEG outputs.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <plat/clock.h>
#include <plat/machine.h>

#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "FrameGenerator.h"
#include "QsDMFT.h"
#include "SimPipeline.h"
#include "module/module_test_util.h"
#include "outpin/OutPin.h"
#include "processors/VP_Privacy.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr uint32_t kFrames = 40;
constexpr uint32_t kPrivacyOnFrame = 5;
constexpr uint32_t kPrivacyOffFrame = 25;

enum class Camera { Class6, NoCustomerRow };
enum class Processor { Working, Crashed };

struct PrivacyCase {
    Camera camera;
    uint32_t workers;  // 0: the serial road
    sim::PixelFormat format;
    Processor processor;
};

std::string Name(const PrivacyCase& c) {
    return std::string(c.camera == Camera::Class6 ? "Class6" : "NoRow") + "_" +
           (c.workers ? std::to_string(c.workers) + "workers" : std::string("serial")) + "_" +
           std::string(sim::PixelFormatName(c.format)) + (c.processor == Processor::Crashed ? "_crashed" : "");
}

sim::ControlRequest PrivacySet(uint32_t frame, LONG value) {
    const KSPROPERTY_CAMERACONTROL_S data = moduletest::ControlRequest(
        PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET, value);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
    return sim::ControlRequest::Make(frame, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                     KSPROPERTY_TYPE_SET, std::vector<uint8_t>(bytes, bytes + sizeof(data)));
}

// One delivered frame: the number drawn in it (none when it is not the live picture) and whether
// it is the camera's black picture.
struct Seen {
    std::optional<uint32_t> number;
    bool black = false;
};

class PrivacyPipelineTest : public ::testing::TestWithParam<PrivacyCase> {};

TEST_P(PrivacyPipelineTest, NoLiveFrameLeavesWhilePrivacyIsOn) {
    const PrivacyCase& c = GetParam();
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    static CQsDMFT* dmft;
    static bool crash;
    static sim::VideoFormat format;
    static std::mutex mu;
    static std::vector<Seen> seen;
    dmft = moduletest::AsDMFT(transform);
    crash = c.processor == Processor::Crashed;
    format = {c.format, 1280, 720, 30, 1};
    seen.clear();

    sim::PipelineOptions o;
    o.transform = transform;
    std::string error;
    ASSERT_EQ(sim::LoadNamedCameraProfile(c.camera == Camera::Class6 ? "rgb_privacy" : "rgb_one_stream", &o.profile,
                                          &error),
              S_OK)
        << error;
    o.streams = {sim::PipelineStream{0, sim::PixelFormatSubtype(c.format), 1280, 720}};
    o.frameCount = kFrames;
    o.controls = {PrivacySet(kPrivacyOnFrame, 1), PrivacySet(kPrivacyOffFrame, 0)};
    // A processor that cannot run has every frame of the window dropped; each is waited for this
    // long before the next goes in.
    if (crash) o.outputTimeoutMs = 250;
    o.onFrame = [](const sim::FrameReport& f, IMFSample* sample) {
        // The privacy processor cannot run from the first frame on (as after a crash).
        if (crash) {
            COutPin* pin = dmft->FindOutputPinById(0);
            if (CBaseVideoProcessor* p = pin ? pin->GetVideoProcessor("VP_Privacy") : nullptr) p->SetCrashDetected();
        }
        Seen s;
        s.number = f.frameNumber;
        s.black = sim::SampleIsBlack(sample, format).value_or(false);
        std::lock_guard lock(mu);
        seen.push_back(s);
    };
    plat::SetMachineProcessorCount(c.workers ? c.workers + 2 : 2);
    const sim::PipelineReport r = sim::RunPipeline(o);
    plat::SetMachineProcessorCount(0);

    std::string errors;
    for (const std::string& e : r.errors) errors += e + "\n";
    ASSERT_TRUE(r.Clean()) << errors;
    ASSERT_EQ(r.controls.size(), 2u);
    for (const sim::ControlResult& control : r.controls) {
        EXPECT_TRUE(control.sent);
        EXPECT_EQ(control.result, S_OK);
    }
    // The class-6 camera has the transform's own privacy control; the other camera's SET reached
    // the driver.
    EXPECT_EQ(dmft->m_bNoPrivacyProperty, c.camera == Camera::Class6 ? 0u : 1u);

    // Delivery order: live frames before privacy, frames that are not live while it is on, live
    // frames again after. A live frame is only ever one pushed outside the privacy window.
    uint32_t hidden = 0, liveAfter = 0;
    for (const Seen& s : seen) {
        if (s.number) {
            EXPECT_TRUE(*s.number < kPrivacyOnFrame || *s.number >= kPrivacyOffFrame)
                << "live frame " << *s.number << " left while privacy was on";
            liveAfter += *s.number >= kPrivacyOffFrame;
            continue;
        }
        ++hidden;
        // Class 6 shows its picture; the camera without a row sends black frames.
        EXPECT_EQ(s.black, c.camera == Camera::NoCustomerRow);
    }
    if (c.processor == Processor::Crashed) {
        EXPECT_EQ(hidden, 0u);  // every frame of the window was dropped
    } else {
        EXPECT_GE(hidden, 10u);
    }
    EXPECT_GE(liveAfter, 10u);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().number.has_value()) << "the last frame is live again";
}

std::vector<PrivacyCase> Cases() {
    std::vector<PrivacyCase> cases;
    for (Camera camera : {Camera::Class6, Camera::NoCustomerRow})
        for (uint32_t workers : {0u, 8u})
            for (sim::PixelFormat format : {sim::PixelFormat::YUY2, sim::PixelFormat::NV12, sim::PixelFormat::MJPG}) {
                cases.push_back({camera, workers, format, Processor::Working});
                if (camera == Camera::Class6) cases.push_back({camera, workers, format, Processor::Crashed});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, PrivacyPipelineTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PrivacyCase>& p) { return Name(p.param); });

}  // namespace

namespace {

// The concurrent pipeline: the source delivers frames on its own with several on their way while
// the application's thread sets privacy; a frame delivered after the SET returned is never live.
class PrivacyConcurrentTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PrivacyConcurrentTest, NoLiveFrameLeavesAfterTheSetReturned) {
    moduletest::MachineScope machine;
    const uint32_t workers = GetParam();
    plat::SetMachineProcessorCount(workers ? workers + 2 : 2);
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(transform.As(&ks), S_OK);
    static std::mutex mu;
    static std::vector<std::pair<uint64_t, bool>> delivered;  // time, live
    delivered.clear();
    uint64_t onReturnedNs = 0, offSentNs = 0;
    sim::PipelineOptions o;
    o.transform = transform;
    std::string error;
    ASSERT_EQ(sim::LoadNamedCameraProfile("rgb_privacy", &o.profile, &error), S_OK) << error;
    o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 1280, 720}};
    o.frameCount = 60;
    o.mode = sim::PipelineMode::Concurrent;
    o.framesInFlight = 3;
    auto set = [&](LONG value) {
        KSPROPERTY_CAMERACONTROL_S r = moduletest::ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL,
                                                                  KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET, value);
        ULONG returned = 0;
        EXPECT_EQ(ks->KsProperty(&r.Property, sizeof(r.Property), &r, sizeof(r), &returned), S_OK);
    };
    sim::PipelineAction on = sim::PipelineAction::At(10, sim::ActionKind::Call);
    on.call = [&] {
        set(1);
        onReturnedNs = plat::MonotonicNs();
    };
    sim::PipelineAction off = sim::PipelineAction::At(40, sim::ActionKind::Call);
    off.call = [&] {
        offSentNs = plat::MonotonicNs();
        set(0);
    };
    o.actions = {on, off};
    o.onFrame = [](const sim::FrameReport& f, IMFSample*) {
        std::lock_guard lock(mu);
        delivered.emplace_back(plat::MonotonicNs(), f.frameNumber.has_value());
    };
    const sim::PipelineReport r = sim::RunPipeline(o);
    plat::SetMachineProcessorCount(0);
    std::string errors;
    for (const std::string& e : r.errors) errors += e + "\n";
    ASSERT_TRUE(r.Clean()) << errors;
    ASSERT_NE(onReturnedNs, 0u);
    // The one hand-over that may have been under way when the SET returned is let be.
    uint32_t hidden = 0;
    bool first = true;
    for (const auto& [at, live] : delivered) {
        if (at <= onReturnedNs || at >= offSentNs) continue;
        if (!std::exchange(first, false) && live) ADD_FAILURE() << "a live frame left after the SET returned";
        hidden += !live;
    }
    EXPECT_GE(hidden, 10u);
}

INSTANTIATE_TEST_SUITE_P(Roads, PrivacyConcurrentTest, ::testing::Values(0u, 8u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                             return p.param ? std::to_string(p.param) + "workers" : std::string("serial");
                         });

}  // namespace
