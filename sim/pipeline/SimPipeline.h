// The simulated camera pipeline: the driver side of one capture session, driving a device
// transform through its COM faces only, as the platform's camera pipeline does.
//
// A session, in order (each step is checked and reported):
//   1. MFStartup; the transform from the module (dlopen, DllMain, class factory) or the one given.
//   2. A simulated source for the profile, its devnode and category interfaces registered with the
//      Configuration Manager (SimDeviceTree.h); InitializeTransform with the source under
//      MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL and the profile's symbolic link under
//      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK.
//   3. The event loop: BeginGetEvent with a callback on the pipeline's own serial work queue (the
//      event thread), re-armed after every event.
//   4. SetWorkQueueEx with the shared "Capture" work queue; ProcessMessage(SET_D3D_MANAGER, 0) (no
//      device manager here); GetAllocatorUsage for every output stream. No sample allocator exists
//      here, so SetDefaultAllocator (which takes none other than a real one) is not called.
//   5. Per requested stream: the first offered output type that matches, then
//      SetOutputStreamState(Run), which blocks on the control thread until the event thread has
//      answered METransformInputStreamStateChanged (GetInputStreamPreferredState, the source's
//      SetOutputStreamState, the transform's SetInputStreamState); then MEDeviceStreamCreated.
//   6. MFT_MESSAGE_NOTIFY_BEGIN_STREAMING; frames from the frame generator in the input type the
//      handshake chose, each pushed with one reference handed over (ProcessInput releases it), the
//      control requests due before each frame; on every METransformHaveOutput, ProcessOutput for
//      every running stream. METransformNeedInput is counted; MEError is recorded and stops the run.
//   7. Each stream stopped with the same handshake and no type, MFT_MESSAGE_NOTIFY_END_STREAMING,
//      IMFShutdown::Shutdown, the end of the event loop, release of every face, DllCanUnloadNow
//      and the module unloaded, the camera's devnode taken out of the tree, MFShutdown, and the
//      live MF object counts against the start.
//
// Two modes play step 6:
// - Serial: the control thread pushes each frame (to every running stream in turn) and, at the
//   AsFastAsTaken pace, waits for it to come out before the next; at most one frame is in flight.
// - Concurrent: as a real pipeline and an application do it. A source thread delivers frames on
//   its own for every stream whose source stream runs (at the profile's rate, or as fast as the
//   transform takes them with up to framesInFlight frames on their way); the event thread pulls
//   (one ProcessOutput per stream, or one with a buffer per running stream); the control thread
//   sends the control requests and plays the scripted actions at their frames, while frames flow.
//   After every action each stream that runs must deliver again (no stall), and at the end every
//   frame pushed is accounted for: delivered once and in order, or dropped by the transform.
//
// No wait is unbounded: a call into the transform (a stream-state change with its handshake
// included; in the concurrent mode also a ProcessInput of the source thread and a ProcessOutput of
// the event thread) that does not return within callTimeoutMs fails the run; the pipeline then shuts the
// transform down, which must wake any wait inside it, and finishes the teardown. A transform that
// still does not return is abandoned (the report says so) rather than waited for.
#pragma once
#include <mfapi.h>
#include <mftransform.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FrameGenerator.h"
#include "SimProfile.h"
#include "SimSource.h"

namespace sim {

enum class PipelinePace : uint8_t {
    // The next frame goes in once the last one came out (or outputTimeoutMs passed without it).
    AsFastAsTaken,
    // Frame n goes in at n frame durations of the input type after the first, by the platform
    // clock (MFGetSystemTime's clock), whatever comes out.
    ProfileRate,
};

// One output stream to run, and the output type to choose among those the transform offers:
// the first with this subtype and frame size (GUID_NULL and 0 match any).
struct PipelineStream {
    DWORD outputStreamId = 0;
    GUID subtype = GUID_NULL;
    UINT32 width = 0;
    UINT32 height = 0;
    // Started before the first frame; otherwise only by a Start action (concurrent mode).
    bool startAtSetup = true;
};

enum class PipelineMode : uint8_t { Serial, Concurrent };

// What the application or the platform does in the middle of a concurrent session.
enum class ActionKind : uint8_t {
    ChangeType,             // Run to Run with another output type (the asked subtype and size): a resolution change
    Pause,                  // SetOutputStreamState(Pause) with the current type
    Resume,                 // SetOutputStreamState(Run) with the current type, after a Pause
    Stop,                   // SetOutputStreamState(Stop) without a type, frames in flight
    Start,                  // Stop to Run with the stream's type (a stream started while others stream)
    Flush,                  // ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH)
    FlushOutput,            // FlushOutputStream of the stream
    Shutdown,               // IMFShutdown::Shutdown with frames in flight; the session ends there
    SpontaneousInputState,  // SetInputStreamState(the stream's input, its type, Run) unasked
    RefuseState,            // the source refuses the next change of the stream to `state` with `hr`
    RemoveDevice,           // the camera is unplugged: the filter answers removed, the devnode leaves the tree
    KsBurst,                // `count` GET requests of the first of the profile's controls, back to back
    Call,                   // `call`, on the control thread (a test's own step)
};

struct PipelineAction {
    uint32_t frameNumber = 0;  // played once the source has pushed this frame
    ActionKind kind = ActionKind::Call;
    DWORD outputStreamId = 0;
    PipelineStream type;                              // ChangeType: the output type to choose (outputStreamId unused)
    DeviceStreamState state = DeviceStreamState_Run;  // RefuseState
    HRESULT hr = E_FAIL;                              // RefuseState
    uint32_t count = 16;                              // KsBurst
    std::function<void()> call;                       // Call

    static PipelineAction At(uint32_t frameNumber, ActionKind kind, DWORD outputStreamId = 0) {
        PipelineAction a;
        a.frameNumber = frameNumber;
        a.kind = kind;
        a.outputStreamId = outputStreamId;
        return a;
    }
};

struct ActionResult {
    uint32_t frameNumber = 0;
    ActionKind kind = ActionKind::Call;
    bool played = false;
    HRESULT result = E_ABORT;  // the call it made (S_OK for actions without one)
    uint32_t framesPushedAt = 0;
};

// A KS property request an application sends through the transform's IKsControl, right before
// frame `frameNumber` is pushed. `property` is the whole request (a KSPROPERTY or a structure that
// starts with one); `data` is the buffer: what a SET sends, the room a GET is answered in.
struct ControlRequest {
    uint32_t frameNumber = 0;
    std::vector<uint8_t> property;
    std::vector<uint8_t> data;

    // A plain KSPROPERTY request of the set, id and flags (KSPROPERTY_TYPE_GET, _SET, ...).
    static ControlRequest Make(uint32_t frameNumber, const GUID& set, ULONG id, ULONG flags, std::vector<uint8_t> data);
};

struct ControlResult {
    uint32_t frameNumber = 0;
    bool sent = false;         // false when the run ended before that frame
    HRESULT result = E_ABORT;  // E_ABORT when not sent
    ULONG bytesReturned = 0;
    std::vector<uint8_t> data;  // the buffer after the call
};

// What the pipeline saw of one delivered frame.
struct FrameReport {
    DWORD outputStreamId = 0;
    uint32_t sequence = 0;                // index of this output in its stream
    std::optional<uint32_t> frameNumber;  // the counter drawn in the pixels, when readable
    LONGLONG sampleTime = -1;             // 100-ns units; -1 without a time
    LONGLONG sampleDuration = -1;
    DWORD bytes = 0;
    bool discontinuity = false;  // MFSampleExtension_Discontinuity set
    bool duplicate = false;      // that frame number came out before
    bool outOfOrder = false;     // a later frame number came out before it
    std::optional<bool> gray;    // the picture is gray (SampleIsGray); empty for other formats
    uint64_t latencyNs = 0;      // push to pull, monotonic; 0 when the frame number is unknown
};

struct StreamReport {
    DWORD outputStreamId = 0;
    DWORD inputStreamId = 0;  // named by the input-stream-state event of the start
    std::optional<VideoFormat> inputFormat;
    std::optional<VideoFormat> outputFormat;  // empty when the output type is none the reader knows
    int allocatorUsage = -1;                  // GetAllocatorUsage, -1 when not asked or failed
    bool started = false;                     // SetOutputStreamState(Run) succeeded
    bool streamCreated = false;               // MEDeviceStreamCreated came for the start
    bool stopped = false;                     // the stop handshake completed
    uint32_t framesIn = 0;                    // ProcessInput calls that succeeded
    uint32_t inputFailures = 0;               // ProcessInput calls that failed
    uint32_t framesOut = 0;                   // samples ProcessOutput delivered
    uint32_t emptyOutputs = 0;                // ProcessOutput successes without a sample
    uint32_t stalls = 0;                      // actions after which the running stream delivered nothing
    uint32_t unreadable = 0;                  // delivered frames without a readable frame number
    uint32_t grayFrames = 0;                  // delivered frames whose picture is gray
    uint32_t foreign = 0;                     // frame numbers that were never pushed
    uint32_t duplicates = 0;
    uint32_t outOfOrder = 0;
    uint32_t drops = 0;  // pushed and accepted, never delivered (by count when frames were unreadable)
    uint32_t discontinuities = 0;
    bool firstMarkedDiscontinuity = false;
    uint64_t latencyMinNs = 0;
    uint64_t latencyMaxNs = 0;
    uint64_t latencyMeanNs = 0;
    std::vector<uint32_t> order;  // readable frame numbers in delivery order
};

struct PipelineReport {
    HRESULT result = S_OK;            // the first failure, or S_OK
    std::vector<std::string> errors;  // every failure in order, each naming its step
    std::vector<StreamReport> streams;
    std::vector<ControlResult> controls;  // in the order of the options' requests
    std::vector<ActionResult> actions;    // in the order of the options' actions
    uint32_t ksBurstFailures = 0;         // KsBurst requests that failed
    uint32_t framesPushed = 0;            // frame numbers reached (each pushed to every stream)
    uint32_t needInputEvents = 0;
    uint32_t haveOutputEvents = 0;
    uint32_t outputCalls = 0;       // ProcessOutput calls
    uint32_t multiBufferCalls = 0;  // of them, with more than one buffer
    uint32_t maxInFlight = 0;       // most frames accepted and not yet delivered, all streams
    uint32_t inputStateEvents = 0;
    uint32_t streamCreatedEvents = 0;
    uint32_t otherEvents = 0;
    std::vector<HRESULT> eventErrors;       // statuses of MEError events
    std::optional<HRESULT> shutdownResult;  // IMFShutdown::Shutdown, when it was called
    bool eventLoopEnded = false;
    bool abandoned = false;  // the transform did not return even after Shutdown
    // Module sessions: DllCanUnloadNow after every face was released.
    std::optional<HRESULT> canUnloadNow;
    // Sessions over a given transform: references it holds at the end beyond those at the start.
    int64_t transformRefsLeft = 0;
    // Live MF objects at the end minus those at the start.
    int64_t samplesLeft = 0;
    int64_t buffersLeft = 0;
    int64_t eventsLeft = 0;

    const StreamReport* FindStream(DWORD outputStreamId) const;
    // No failure, nothing left alive, and every stream in order, without duplicates, with the first
    // frame marked as a discontinuity. Drops are allowed: a transform may drop to keep pace.
    bool Clean() const;
};

struct PipelineOptions {
    std::string modulePath;                                // used when `transform` is null
    Microsoft::WRL::ComPtr<IMFDeviceTransform> transform;  // a transform created by the caller
    CameraProfile profile;
    std::vector<PipelineStream> streams = {PipelineStream{}};
    uint32_t frameCount = 30;
    PipelinePace pace = PipelinePace::AsFastAsTaken;
    PipelineMode mode = PipelineMode::Serial;
    // Concurrent mode: frames accepted and not yet delivered before the source waits (AsFastAsTaken);
    // a wait without any delivery for a frame duration lets the next one go (the transform may drop).
    uint32_t framesInFlight = 3;
    // Concurrent mode: one ProcessOutput with a buffer per running stream on every have-output.
    bool multiBufferOutput = false;
    std::vector<PipelineAction> actions;  // concurrent mode, in order of frameNumber
    FrameOptions frameOptions;
    std::vector<ControlRequest> controls;
    // Called on the event thread for every delivered frame; the sample is lent for the call.
    std::function<void(const FrameReport&, IMFSample*)> onFrame;
    // Serial mode: called on the control thread before frame n goes in (before its control
    // requests), with the camera, so a test or a script can flip its switches or move a clock.
    // While the camera's frames are stopped (SimSource::SetFramesStopped) frame n is not pushed.
    std::function<void(uint32_t, SimSource&)> beforeFrame;
    // Called on the caller's thread once InitializeTransform succeeded, before any stream has a
    // type (a test's own set-up of the transform).
    std::function<void()> afterInitialize;
    // Register the camera's devnode and interfaces for the session (the devnode must not be in the
    // tree already). Off for a caller that keeps its own device tree.
    bool registerDevice = true;
    // When given and set (by any thread, or a signal handler), no further frame is pushed: what is on
    // its way comes out and the session ends with its usual stop and shutdown.
    const std::atomic<bool>* stop = nullptr;
    uint32_t callTimeoutMs = 5000;    // one call into the transform, a state change included
    uint32_t outputTimeoutMs = 1000;  // how long a frame's output is waited for
};

// Plays one session. Thread: any thread that is not a work-queue thread; returns when the session
// is over, within the bounds above.
PipelineReport RunPipeline(const PipelineOptions& options);

}  // namespace sim
