// The simulated pipeline against a pass-through fake transform: frames in order, drops and
// reordering seen, a transform that never answers or fails bounded and torn down, the handshake
// and shutdown order, control requests keyed by frame, and the module loader.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <plat/cm.h>
#include <plat/mf_test.h>
#include <plat/registry.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>

#include "ModuleLoader.h"
#include "SimPipeline.h"
#include "fake_transform.h"
#include "support/ScopedEnv.h"

using Microsoft::WRL::ComPtr;
using simtest::FakeBehaviour;
using simtest::FakeTransform;

namespace {

// One colour stream of tiny frames (the smallest the frame counter fits in).
constexpr char kTinyProfile[] = R"(
[camera]
kind = rgb
symbolic_link = \\?\USB#VID_3D91&PID_0B17&MI_00#7&1C2D3E4F&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\GLOBAL
camera_control_ids = 3, 4, 8
[stream]
id = 0
category = capture
format = NV12 256x16 30
format = YUY2 256x16 30
)";

// Uses EXPECT because ASSERT cannot return from a function that has a result. After a parse error
// the test carries on with whatever the profile holds by then.
sim::CameraProfile TinyProfile() {
    sim::CameraProfile p;
    std::string error;
    EXPECT_EQ(sim::ParseCameraProfile(kTinyProfile, "tiny", &p, &error), S_OK) << error;
    return p;
}

// AddRef returns the count with the probe's own reference in it, so one is taken off: a sole owner
// sees 2 and gets 1. The number means something only while no other thread holds or drops
// references.
ULONG Refs(IUnknown* object) {
    const ULONG n = object->AddRef();
    object->Release();
    return n - 1;
}

// Matches part of a message, so a test can name the stable text and leave out counts or codes that
// vary.
bool HasError(const sim::PipelineReport& report, const std::string& text) {
    for (const std::string& e : report.errors)
        if (e.find(text) != std::string::npos) return true;
    return false;
}

std::string Errors(const sim::PipelineReport& report) {
    std::string all;
    for (const std::string& e : report.errors) all += e + "\n";
    return all;
}

class PipelineTest : public ::testing::Test {
protected:
    // A session over a new fake with the given behaviour; the fake stays for inspection.
    sim::PipelineReport Run(const FakeBehaviour& behaviour, uint32_t frames,
                            void (*adjust)(sim::PipelineOptions&) = nullptr) {
        // Each run gets a fresh fake, so call lists and counters start empty even when a test runs
        // several sessions. TearDown then checks the references of the last fake only.
        m_fake.Reset();
        EXPECT_EQ(FakeTransform::Create(behaviour, &m_fake), S_OK);
        sim::PipelineOptions o;
        o.transform = m_fake;
        o.profile = TinyProfile();
        // YUY2 is the second format in the profile. Asking for it lets the tests tell a stream
        // that honours the request from one that takes the first type on offer.
        o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 256, 16}};
        o.frameCount = frames;
        // These are upper bounds for a run that hangs, not waits that a good run sits through.
        // Tests that expect a timeout or lost frames lower them.
        o.callTimeoutMs = 5000;
        o.outputTimeoutMs = 5000;
        // Applied last, so a test can override any default above. It is a plain function pointer,
        // which only a lambda without captures converts to; that is why tests share data with
        // their lambdas through static variables.
        if (adjust) adjust(o);
        return sim::RunPipeline(o);
    }
    void TearDown() override {
        // The session kept nothing of the fake: ours is the only reference left.
        if (m_fake) {
            // Run's options held a second reference, but they went away when Run returned. Any
            // count above 1 is thus a reference the session forgot to release.
            EXPECT_EQ(Refs(static_cast<IMFDeviceTransform*>(m_fake.Get())), 1u);
        }
    }

    // The session registers the camera's devnode and interface keys: in a private tree and registry.
    plat::registry::ScopedMemoryStore m_registry;
    plat::cm::ScopedDeviceTree m_deviceTree;
    // Declared last and so released first, while the private device tree and registry are still in
    // place.
    ComPtr<FakeTransform> m_fake;
};

TEST_F(PipelineTest, EveryFrameComesOutInOrderOnce) {
    for (uint32_t frames : {1u, 2u, 5u, 89u}) {
        SCOPED_TRACE(frames);
        const sim::PipelineReport r = Run({}, frames);
        EXPECT_TRUE(r.Clean()) << Errors(r);
        EXPECT_EQ(r.result, S_OK);
        ASSERT_EQ(r.streams.size(), 1u);
        const sim::StreamReport& s = r.streams[0];
        EXPECT_TRUE(s.started && s.streamCreated && s.stopped);
        EXPECT_EQ(s.inputStreamId, 0u);
        // Both formats are optional, so this has to stop the test before they are dereferenced
        // below.
        ASSERT_TRUE(s.inputFormat && s.outputFormat);
        EXPECT_EQ(s.outputFormat->format, sim::PixelFormat::YUY2);  // the asked type, not the first offered
        EXPECT_EQ(s.inputFormat->format, sim::PixelFormat::YUY2);   // pass-through: the handshake's type
        EXPECT_EQ(s.allocatorUsage, int(MFSampleAllocatorUsage_DoesNotAllocate));
        EXPECT_EQ(s.framesIn, frames);
        EXPECT_EQ(s.framesOut, frames);
        // Counts cannot be negative, so a sum of zero means that each of the six is zero.
        EXPECT_EQ(s.drops + s.duplicates + s.outOfOrder + s.unreadable + s.foreign + s.inputFailures, 0u);
        EXPECT_EQ(s.discontinuities, 1u);
        EXPECT_TRUE(s.firstMarkedDiscontinuity);
        // Comparing with 0, 1, 2 and so on up to frames - 1 rules out a lost, repeated or swapped
        // frame in one check.
        std::vector<uint32_t> expected(frames);
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_EQ(s.order, expected);
        EXPECT_LE(s.latencyMinNs, s.latencyMaxNs);
        EXPECT_EQ(r.haveOutputEvents, frames);
        EXPECT_EQ(r.inputStateEvents, 2u);  // start and stop
        EXPECT_EQ(r.shutdownResult, S_OK);
        EXPECT_TRUE(r.eventLoopEnded);
        EXPECT_EQ(r.samplesLeft, 0);
        EXPECT_EQ(r.buffersLeft, 0);
        EXPECT_EQ(r.eventsLeft, 0);
        EXPECT_EQ(r.transformRefsLeft, 0);
        EXPECT_EQ(m_fake->SamplesIn(), frames);
        EXPECT_EQ(m_fake->SamplesOut(), frames);
        // Both answers came from the pipeline's event thread, not the blocked control thread.
        EXPECT_EQ(m_fake->AnswersOnWorkQueue(), 2u);
    }
}

TEST_F(PipelineTest, PlaysTheHandshakeAndShutsDownInOrder) {
    // Static because the lambdas below cannot capture. The string is cleared first, since a static
    // keeps its value when the test is repeated in one process.
    static std::wstring queueClass;
    static FakeTransform* fake;
    queueClass.clear();
    const sim::PipelineReport r = Run({}, 3, [](sim::PipelineOptions& o) {
        // Run has already stored the transform in the options by now. The plain pointer adds no
        // reference, so the count in TearDown stays right.
        fake = static_cast<FakeTransform*>(o.transform.Get());
        // The host's callback runs while the session streams: the transform's work queue is the
        // shared queue of the "Capture" class.
        o.onFrame = [](const sim::FrameReport& f, IMFSample* sample) {
            EXPECT_NE(sample, nullptr);
            EXPECT_EQ(f.frameNumber, std::optional<uint32_t>(f.sequence));
            EXPECT_EQ(f.discontinuity, f.sequence == 0);
            // Looked up inside the callback, while the transform's queue is still in use; after
            // the run the session has shut the transform down.
            queueClass = plat::GetWorkQueueRecord(fake->WorkQueue()).mmcssClass;
        };
    });
    EXPECT_TRUE(r.Clean()) << Errors(r);
    EXPECT_EQ(queueClass, L"Capture");
    EXPECT_EQ(m_fake->SymbolicLink(), TinyProfile().symbolicLink);
    const std::vector<std::string> expected = {
        "InitializeTransform",
        "SetWorkQueueEx",
        "ProcessMessage(SET_D3D_MANAGER)",
        "GetAllocatorUsage(0)",
        "SetOutputStreamState(0, Run)",
        "SetInputStreamState(0, Run)",
        "ProcessMessage(NOTIFY_BEGIN_STREAMING)",
        "SetOutputStreamState(0, Stop)",
        "SetInputStreamState(0, Stop)",
        "ProcessMessage(NOTIFY_END_STREAMING)",
        "Shutdown",
    };
    // The whole list is compared, so an extra call fails the test as surely as a missing or
    // misplaced one. The output stream changes state before the input stream, both at start and at
    // stop, and Shutdown comes after the end of streaming.
    EXPECT_EQ(m_fake->Calls(), expected);
    // After the session the fake is shut: its event queue answers no one.
    ComPtr<IMFMediaEvent> event;
    // A live queue with nothing in it would answer MF_E_NO_EVENTS_AVAILABLE, so this code tells a
    // shut queue from an empty one.
    EXPECT_EQ(m_fake->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
}

TEST_F(PipelineTest, ProfileRatePaceDeliversFramesStampedAtTheProfilesRate) {
    static std::vector<LONGLONG> times;
    times.clear();
    const sim::PipelineReport r = Run({}, 4, [](sim::PipelineOptions& o) {
        o.pace = sim::PipelinePace::ProfileRate;
        o.onFrame = [](const sim::FrameReport& f, IMFSample*) { times.push_back(f.sampleTime); };
    });
    EXPECT_TRUE(r.Clean()) << Errors(r);
    EXPECT_EQ(r.streams.at(0).framesOut, 4u);
    // 30 frames a second, in 100-ns units.
    EXPECT_EQ(times, (std::vector<LONGLONG>{0, 333333, 666666, 1000000}));
}

TEST_F(PipelineTest, DroppedFramesAreCountedNotFailed) {
    // The fake counts samples from one, so it swallows samples 4, 8 and 12, which are frames 3, 7
    // and 11. Nine of the twelve come out.
    const sim::PipelineReport r = Run({.dropEveryNth = 4}, 12, [](sim::PipelineOptions& o) {
        o.outputTimeoutMs = 150;  // a dropped frame costs one wait
    });
    EXPECT_TRUE(r.Clean()) << Errors(r);
    const sim::StreamReport& s = r.streams.at(0);
    EXPECT_EQ(s.framesIn, 12u);
    EXPECT_EQ(s.framesOut, 9u);
    EXPECT_EQ(s.drops, 3u);
    EXPECT_EQ(s.order, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 8, 9, 10}));
    // A gap in the numbers is a drop, not a wrong order: going from 2 to 4 still moves forward.
    EXPECT_EQ(s.outOfOrder, 0u);
}

TEST_F(PipelineTest, ReorderedFramesAreCaught) {
    const sim::PipelineReport r = Run({.reorderPairs = true}, 6, [](sim::PipelineOptions& o) {
        o.outputTimeoutMs = 150;  // the held frame of each pair costs one wait
    });
    EXPECT_TRUE(r.errors.empty()) << Errors(r);  // no call failed ...
    EXPECT_FALSE(r.Clean());                     // ... but the order is wrong
    const sim::StreamReport& s = r.streams.at(0);
    EXPECT_EQ(s.order, (std::vector<uint32_t>{1, 0, 3, 2, 5, 4}));
    // Each swapped pair counts once, for the frame that arrives behind a higher number: 0 after 1,
    // 2 after 3 and 4 after 5.
    EXPECT_EQ(s.outOfOrder, 3u);
    EXPECT_EQ(s.drops, 0u);
    EXPECT_EQ(s.duplicates, 0u);
}

// A start that cannot complete ends the run with its failure, within the bound, and the
// session is still torn down: Shutdown called, the event loop ended, nothing left alive.
TEST_F(PipelineTest, StartFailuresEndTheRunCleanly) {
    struct Case {
        const char* name;
        FakeBehaviour behaviour;
        HRESULT result;
        const char* error;
    };
    const Case cases[] = {
        {"never answers", {.neverAnswer = true}, HRESULT_FROM_WIN32(ERROR_TIMEOUT),
         "SetOutputStreamState(0, Run) did not return within 300 ms"},
        {"refuses to run", {.failRun = E_ACCESSDENIED}, E_ACCESSDENIED, "SetOutputStreamState(0, Run) failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shorter limit is what the first case runs into, and its value appears in the
        // expected message, so the two must change together. The refusal comes back at once and
        // does not need it.
        const sim::PipelineReport r = Run(c.behaviour, 5, [](sim::PipelineOptions& o) { o.callTimeoutMs = 300; });
        EXPECT_EQ(r.result, c.result);
        EXPECT_TRUE(HasError(r, c.error)) << Errors(r);
        EXPECT_FALSE(r.abandoned);
        EXPECT_EQ(r.framesPushed, 0u);
        EXPECT_EQ(r.shutdownResult, S_OK);
        EXPECT_TRUE(r.eventLoopEnded);
        EXPECT_EQ(r.samplesLeft + r.buffersLeft + r.eventsLeft, 0);
        const std::vector<std::string> calls = m_fake->Calls();
        // back() on an empty vector is undefined, so the test has to stop here if nothing was
        // recorded.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "Shutdown");
        // Starting the output stream comes before these two calls in the handshake, so once it
        // fails neither may be made.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ProcessMessage(NOTIFY_BEGIN_STREAMING)"), 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetInputStreamState(0, Run)"), 0);
    }
}

TEST_F(PipelineTest, MEErrorStopsTheRunAndTheTeardownStillRuns) {
    // The third sample raises the error, so frames 0 and 1 are the only ones out. Forty frames
    // leave plenty still to push when the run stops.
    const sim::PipelineReport r = Run({.errorAtSample = 3}, 40);
    EXPECT_EQ(r.result, E_FAIL);
    EXPECT_EQ(r.eventErrors, std::vector<HRESULT>{E_FAIL});
    EXPECT_TRUE(HasError(r, "MEError")) << Errors(r);
    EXPECT_LT(r.framesPushed, 40u);
    const sim::StreamReport& s = r.streams.at(0);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.order, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(r.shutdownResult, S_OK);
    EXPECT_EQ(r.samplesLeft + r.buffersLeft + r.eventsLeft, 0);
    EXPECT_EQ(m_fake->Calls().back(), "Shutdown");
}

TEST_F(PipelineTest, ControlRequestsGoOutBeforeTheirFrame) {
    KSPROPERTY_CAMERACONTROL_S set{};
    set.Property = {PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_SET};
    set.Value = -7;
    set.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    // The request is the whole structure as raw bytes, with the property header in front. The same
    // bytes serve below as both the request and its data.
    std::vector<uint8_t> setBytes(sizeof set);
    std::memcpy(setBytes.data(), &set, sizeof set);
    static std::vector<sim::ControlRequest> requests;
    // Keyed by frame: the SET goes out before frame 1 and the GET before frame 2, so the GET can
    // read back what the SET stored. The last is keyed to frame 99, which a run of four frames
    // never reaches.
    requests = {
        {1, setBytes, setBytes},
        sim::ControlRequest::Make(2, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                                  KSPROPERTY_TYPE_GET, std::vector<uint8_t>(sizeof set)),
        sim::ControlRequest::Make(99, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                                  KSPROPERTY_TYPE_GET, std::vector<uint8_t>(sizeof set)),
    };
    const sim::PipelineReport r = Run({}, 4, [](sim::PipelineOptions& o) { o.controls = requests; });
    EXPECT_TRUE(r.Clean()) << Errors(r);
    ASSERT_EQ(r.controls.size(), 3u);
    EXPECT_TRUE(r.controls[0].sent);
    EXPECT_EQ(r.controls[0].result, S_OK);
    ASSERT_TRUE(r.controls[1].sent);
    EXPECT_EQ(r.controls[1].result, S_OK);
    // Must hold before the copy below, which reads a full structure out of the returned data.
    ASSERT_EQ(r.controls[1].bytesReturned, sizeof set);
    KSPROPERTY_CAMERACONTROL_S got{};
    std::memcpy(&got, r.controls[1].data.data(), sizeof got);
    EXPECT_EQ(got.Value, -7);
    EXPECT_EQ(got.Flags, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
    // The run ended before frame 99.
    EXPECT_FALSE(r.controls[2].sent);
    // A request whose frame never came reports E_ABORT, so it cannot be mistaken for one that was
    // sent and succeeded.
    EXPECT_EQ(r.controls[2].result, E_ABORT);
    EXPECT_EQ(m_fake->KsRequests(), 2u);
    const std::vector<std::string> calls = m_fake->Calls();
    // Frames count from 0, so when the request for frame 1 goes out the transform has taken one
    // sample, frame 0. The request for frame 2 follows after two.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "KsProperty(after 1 samples)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "KsProperty(after 2 samples)"), calls.end());
}

// The concurrent mode: a source thread pushes on its own while the event thread pulls.
TEST_F(PipelineTest, ConcurrentSourceDeliversEveryFrameInOrderAtEitherPace) {
    using Adjust = void (*)(sim::PipelineOptions&);
    // The same checks run with the source going as fast as it can and at the profile's frame rate,
    // since the two load the threads differently.
    const Adjust paces[] = {
        [](sim::PipelineOptions& o) { o.mode = sim::PipelineMode::Concurrent; },
        [](sim::PipelineOptions& o) {
            o.mode = sim::PipelineMode::Concurrent;
            o.pace = sim::PipelinePace::ProfileRate;
        },
    };
    for (Adjust adjust : paces) {
        const sim::PipelineReport r = Run({}, 24, adjust);
        EXPECT_TRUE(r.Clean()) << Errors(r);
        const sim::StreamReport& s = r.streams.at(0);
        EXPECT_EQ(s.framesIn, 24u);
        EXPECT_EQ(s.framesOut, 24u);
        std::vector<uint32_t> expected(24);
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_EQ(s.order, expected);
        EXPECT_EQ(r.framesPushed, 24u);
        // Only lower bounds for these two: how pushes and pulls interleave on separate threads
        // changes from run to run.
        EXPECT_GE(r.outputCalls, 24u);
        EXPECT_GE(r.maxInFlight, 1u);
        EXPECT_EQ(r.samplesLeft + r.buffersLeft + r.eventsLeft, 0);
    }
}

// Scripted steps play on the control thread at their frames, with the frames still flowing; a
// KS burst reaches the transform.
TEST_F(PipelineTest, ScriptedActionsPlayAtTheirFramesWhileFramesFlow) {
    static std::vector<uint32_t> pushedAtCall;
    pushedAtCall.clear();
    const sim::PipelineReport r = Run({}, 40, [](sim::PipelineOptions& o) {
        o.mode = sim::PipelineMode::Concurrent;
        sim::PipelineAction call;
        call.frameNumber = 5;
        // The vector gets one entry for each time the call runs, so comparing it with a single 5
        // below also shows that the step played exactly once.
        call.call = [] { pushedAtCall.push_back(5); };
        sim::PipelineAction burst;
        burst.frameNumber = 12;
        burst.kind = sim::ActionKind::KsBurst;
        burst.count = 7;
        // Listed by rising frame number, 5 then 12, as the pipeline refuses a script that is out
        // of order.
        o.actions = {call, burst};
        o.controls = {sim::ControlRequest::Make(20, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                                                KSPROPERTY_TYPE_GET, std::vector<uint8_t>(sizeof(KSPROPERTY_CAMERACONTROL_S)))};
    });
    EXPECT_TRUE(r.Clean()) << Errors(r);
    ASSERT_EQ(r.actions.size(), 2u);
    for (const sim::ActionResult& a : r.actions) {
        EXPECT_TRUE(a.played);
        EXPECT_EQ(a.result, S_OK);
        // Frames count from 0, so a step for frame 5 plays once frame 5 itself has gone in, with
        // at least 6 frames pushed. How many more depends on thread timing.
        EXPECT_GT(a.framesPushedAt, a.frameNumber);
    }
    EXPECT_EQ(pushedAtCall, std::vector<uint32_t>{5});
    EXPECT_EQ(r.ksBurstFailures, 0u);
    // 7 from the burst and 1 from the request keyed to frame 20.
    EXPECT_EQ(m_fake->KsRequests(), 8u);  // the burst and the control request
    EXPECT_TRUE(r.controls.at(0).sent);
    EXPECT_EQ(r.streams.at(0).framesOut, 40u);
}

// A transform that keeps taking frames but delivers none after a step is caught.
TEST_F(PipelineTest, AStreamThatDeliversNothingAfterAnActionIsAStall) {
    // Dropping each sample leaves the stream silent from the start. Plain drops pass as clean in
    // the serial test; here the step turns the silence into a stall.
    const sim::PipelineReport r = Run({.dropEveryNth = 1}, 40, [](sim::PipelineOptions& o) {
        o.mode = sim::PipelineMode::Concurrent;
        o.outputTimeoutMs = 200;  // the end waits this long for frames that never come
        sim::PipelineAction call;
        call.frameNumber = 2;
        // Does nothing by design. The step only marks the point from which the stream is expected
        // to deliver again.
        call.call = [] {};
        o.actions = {call};
    });
    EXPECT_FALSE(r.Clean());
    EXPECT_GE(r.streams.at(0).stalls, 1u);
    EXPECT_TRUE(HasError(r, "stream 0 delivered none of the")) << Errors(r);
    EXPECT_EQ(r.samplesLeft + r.buffersLeft + r.eventsLeft, 0);
}

// Every call of the source thread is bounded: one that does not return fails the run, Shutdown
// wakes it, and the session still ends with nothing left alive.
TEST_F(PipelineTest, AProcessInputThatDoesNotReturnIsBoundedAndTornDown) {
    // The fifth sample is frame 4, the number in the expected message. The 300 ms there comes from
    // callTimeoutMs, so change both together.
    const sim::PipelineReport r = Run({.blockInputAt = 5}, 40, [](sim::PipelineOptions& o) {
        o.mode = sim::PipelineMode::Concurrent;
        o.callTimeoutMs = 300;
    });
    EXPECT_EQ(r.result, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_TRUE(HasError(r, "ProcessInput(0, frame 4) did not return within 300 ms")) << Errors(r);
    EXPECT_FALSE(r.abandoned);
    EXPECT_EQ(r.shutdownResult, S_OK);
    EXPECT_TRUE(r.eventLoopEnded);
    EXPECT_LT(r.framesPushed, 40u);
    EXPECT_EQ(r.samplesLeft + r.buffersLeft + r.eventsLeft, 0);
    EXPECT_EQ(m_fake->Calls().back(), "Shutdown");
}

TEST(PipelineOptionsTest, BadOptionsAndAMissingModuleFailWithoutASession) {
    struct Case {
        const char* name;
        void (*adjust)(sim::PipelineOptions&);
        const char* error;
    };
    // Each case breaks one rule, and the message shows which check caught it. Setting modulePath
    // to "unused" gets past the first check, for a transform or a module, so that the option under
    // test is what fails.
    const Case cases[] = {
        {"no transform", [](sim::PipelineOptions&) {}, "neither a transform nor a module path"},
        {"no module file", [](sim::PipelineOptions& o) { o.modulePath = "/nonexistent/libQsDMFTNB.so"; },
         "loading /nonexistent/libQsDMFTNB.so failed"},
        {"a stream twice",
         [](sim::PipelineOptions& o) {
             o.modulePath = "unused";
             o.streams = {sim::PipelineStream{}, sim::PipelineStream{}};
         },
         "a stream is asked for twice"},
        {"an action in the serial mode",
         [](sim::PipelineOptions& o) {
             o.modulePath = "unused";
             o.actions = {sim::PipelineAction::At(0, sim::ActionKind::Flush)};
         },
         "scripted actions need the concurrent mode"},
        {"an action on a stream not asked for",
         [](sim::PipelineOptions& o) {
             o.modulePath = "unused";
             // Needed here because the default mode is serial, and an action in that mode is
             // refused for a different reason.
             o.mode = sim::PipelineMode::Concurrent;
             o.actions = {sim::PipelineAction::At(0, sim::ActionKind::Pause, 7)};
         },
         "an action names a stream that is not asked for"},
        {"a call without a function",
         [](sim::PipelineOptions& o) {
             o.modulePath = "unused";
             o.mode = sim::PipelineMode::Concurrent;
             o.actions = {sim::PipelineAction::At(0, sim::ActionKind::Call)};
         },
         "a Call action without a call"},
        {"actions out of order",
         [](sim::PipelineOptions& o) {
             o.modulePath = "unused";
             o.mode = sim::PipelineMode::Concurrent;
             o.actions = {sim::PipelineAction::At(9, sim::ActionKind::Flush),
                          sim::PipelineAction::At(3, sim::ActionKind::Flush)};
         },
         "actions are not in frame order"},
        {"no stream at set-up",
         [](sim::PipelineOptions& o) {
             o.modulePath = "unused";
             o.mode = sim::PipelineMode::Concurrent;
             o.streams = {sim::PipelineStream{}};
             o.streams[0].startAtSetup = false;
         },
         "no stream starts at set-up"},
    };
    // Taken before the loop and compared after each run, so a failed run that started Media
    // Foundation without shutting it down again shows up at the case that did it.
    const int32_t startups = plat::MFStartupCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::PipelineOptions o;
        o.profile = TinyProfile();
        c.adjust(o);
        const sim::PipelineReport r = sim::RunPipeline(o);
        // Checks only that the run failed; the error text is what tells the cases apart.
        EXPECT_TRUE(FAILED(r.result));
        EXPECT_TRUE(HasError(r, c.error)) << Errors(r);
        EXPECT_EQ(r.samplesLeft + r.buffersLeft + r.eventsLeft, 0);
        EXPECT_EQ(plat::MFStartupCount(), startups);
    }
}

TEST(ModuleLoaderTest, AFileThatIsNotThereLeavesNothingLoaded) {
    sim::ModuleLoader loader;
    EXPECT_EQ(loader.Load("/nonexistent/libQsDMFTNB.so"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_FALSE(loader.LastError().empty());
    ComPtr<IMFDeviceTransform> transform;
    // With no module loaded, both CreateInstance and CanUnloadNow report E_UNEXPECTED. Unload
    // still succeeds, so a caller can clean up without first asking whether the load worked.
    EXPECT_EQ(loader.CreateInstance(sim::kDeviceTransformClsid, IID_PPV_ARGS(&transform)), E_UNEXPECTED);
    EXPECT_EQ(loader.CanUnloadNow(), E_UNEXPECTED);
    EXPECT_EQ(loader.Unload(), S_OK);
}

// The module's own exports, through the loader: class factory, the transform's faces, unloading.
TEST(ModuleLoaderTest, CreatesTheModulesTransformAndUnloadsAfterIt) {
    const std::string path = std::string(QS_BUILD_DIR_PATH) + "/QsDMFT/libQsDMFTNB.so";
    // A build without the module skips the test instead of failing it, so the other tests here do
    // not depend on that target.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "the module is not built: " << path;
    // This and the registry are declared before the loader. Locals go away in reverse order, so
    // they are still in place when the loader and its module go.
    qstest::ScopedStateDir state("qsdmft-pipeline-");
    plat::registry::ScopedMemoryStore registry;
    sim::ModuleLoader loader;
    ASSERT_EQ(loader.Load(path), S_OK) << loader.LastError();
    ComPtr<IClassFactory> factory;
    // IID_IUnknown is no class of the module, so the factory pointer stays empty and cannot keep
    // the module loaded later on.
    EXPECT_EQ(loader.GetClassObject(IID_IUnknown, IID_PPV_ARGS(&factory)), CLASS_E_CLASSNOTAVAILABLE);
    {
        // The inner scope releases the transform at its closing brace, which the successful unload
        // below depends on.
        ComPtr<IMFDeviceTransform> transform;
        ASSERT_EQ(loader.CreateInstance(sim::kDeviceTransformClsid, IID_PPV_ARGS(&transform)), S_OK);
        for (const IID& iid : {IID_IMFMediaEventGenerator, IID_IMFShutdown, IID_IKsControl, IID_IMFRealTimeClientEx,
                               IID_IMFSampleAllocatorControl}) {
            // Scoped to one pass, so each interface reference is released before the next query
            // and none outlives the transform.
            ComPtr<IUnknown> face;
            EXPECT_EQ(transform->QueryInterface(iid, &face), S_OK);
        }
        EXPECT_EQ(loader.CanUnloadNow(), S_FALSE);  // a transform is alive
        // Refused while an object lives, and the module stays loaded. Unmapping it now would leave
        // the transform's function table pointing at code that is gone, and its final Release
        // would crash.
        EXPECT_EQ(loader.Unload(), S_FALSE);
        EXPECT_TRUE(loader.IsLoaded());
    }
    // The same two calls as above now succeed, with the transform's release as the only change in
    // between.
    EXPECT_EQ(loader.CanUnloadNow(), S_OK);
    EXPECT_EQ(loader.Unload(), S_OK);
    EXPECT_FALSE(loader.IsLoaded());
}

}  // namespace
