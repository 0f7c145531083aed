// Run/stop cycles on one transform: the stream started and stopped again and again, at one size
// and alternating two, must deliver its frames in order after every start, mark the first output
// of each run as a discontinuity, hand back every sample, and never block past its bound. On the
// serial road and on eight workers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "module/road_rig.h"
#include "outpin/OutPinExecutor.h"
#include "plat/machine.h"
#include "plat/mf_test.h"

using Microsoft::WRL::ComPtr;
using roadtest::RoadRig;

namespace {

struct Road {
    const char* name;
    DWORD processors;
    UINT32 workers;
};
constexpr Road kRoads[] = {{"Serial", 2, 1}, {"EightWorkers", 10, 8}};
void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

// The two sizes of stream 0, by their index among the offered output types (YUY2 both).
struct Size {
    DWORD typeIndex;
    UINT32 width;
    UINT32 height;
    DWORD Bytes() const { return width * height * 2; }
};
constexpr Size kVga = {0, 640, 480};
constexpr Size kHd = {1, 1280, 720};

constexpr auto kCallBound = std::chrono::seconds(10);

// The processor count the transform's output pin sizes its workers by, for the scope. Both the
// machine's and the executor's seam are set, so the road holds whichever one the pin reads.
class ScopedProcessors {
public:
    explicit ScopedProcessors(DWORD count) {
        plat::SetMachineProcessorCount(count);
        SetExecutorProcessorCountForTest(count);
    }
    ~ScopedProcessors() {
        SetExecutorProcessorCountForTest(0);
        plat::SetMachineProcessorCount(0);
    }
    ScopedProcessors(const ScopedProcessors&) = delete;
    ScopedProcessors& operator=(const ScopedProcessors&) = delete;
};

// Polls `done` until it holds or the bound passes; false when it never held.
bool Eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kCallBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct LiveCounts {
    int64_t samples = plat::LiveSampleCount();
    int64_t buffers = plat::LiveMediaBufferCount();
    int64_t events = plat::LiveMediaEventCount();
};

class CyclesTest : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        m_processors.emplace(GetParam().processors);
        m_rig.emplace();
        ASSERT_NE(Rig().OutPin(), nullptr);
        ASSERT_EQ(Rig().OutPin()->GetWorkerThreadCount(), GetParam().workers);
    }
    // Every sample, buffer and event made during the test is gone once the transform is.
    void TearDown() override {
        m_rig.reset();
        m_processors.reset();
        EXPECT_EQ(plat::LiveSampleCount(), m_start.samples);
        EXPECT_EQ(plat::LiveMediaBufferCount(), m_start.buffers);
        EXPECT_EQ(plat::LiveMediaEventCount(), m_start.events);
    }

    RoadRig& Rig() { return *m_rig; }
    IMFDeviceTransform* T() { return m_rig->Transform(); }

    // Runs one call into the transform on its own thread, bounded. A call that does not return
    // fails the test; Shutdown must then wake it, and one that still does not return ends the
    // program rather than hang it.
    HRESULT Bounded(const char* what, const std::function<HRESULT()>& call) {
        std::future<HRESULT> result = std::async(std::launch::async, call);
        if (result.wait_for(kCallBound) == std::future_status::ready) return result.get();
        ADD_FAILURE() << what << " did not return within its bound";
        (void)Rig().Dmft()->Shutdown();
        if (result.wait_for(kCallBound) != std::future_status::ready) {
            std::fprintf(stderr, "%s still blocked after Shutdown\n", what);
            std::abort();
        }
        return result.get();
    }

    // Start at the size, with its handshake: one input-state event and one stream-created event.
    void Start(const Size& size) {
        const size_t asked = Rig().CountEvents(METransformInputStreamStateChanged);
        const size_t created = Rig().CountEvents(MEUnknown, MEDeviceStreamCreated);
        ComPtr<IMFMediaType> type = Rig().OfferedType(size.typeIndex);
        ASSERT_EQ(Bounded("start",
                          [&] { return T()->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0); }),
                  S_OK);
        ASSERT_TRUE(Rig().WaitForEvents(MEUnknown, MEDeviceStreamCreated, created + 1));
        EXPECT_EQ(Rig().CountEvents(METransformInputStreamStateChanged), asked + 1);
        ExpectStates(DeviceStreamState_Run);
        ComPtr<IMFMediaType> current;
        ASSERT_EQ(T()->GetOutputCurrentType(0, &current), S_OK);
        UINT32 width = 0, height = 0;
        EXPECT_EQ(MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
    }
    // Stop with its handshake; the queue is empty afterwards.
    void Stop() {
        const size_t asked = Rig().CountEvents(METransformInputStreamStateChanged);
        const size_t created = Rig().CountEvents(MEUnknown, MEDeviceStreamCreated);
        ASSERT_EQ(Bounded("stop", [&] { return T()->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0); }),
                  S_OK);
        ASSERT_TRUE(Rig().WaitForEvents(MEUnknown, MEDeviceStreamCreated, created + 1));
        EXPECT_EQ(Rig().CountEvents(METransformInputStreamStateChanged), asked + 1);
        ExpectStates(DeviceStreamState_Stop);
    }
    void ExpectStates(DeviceStreamState expected) {
        DeviceStreamState in = DeviceStreamState_Disabled, out = DeviceStreamState_Disabled;
        EXPECT_EQ(T()->GetInputStreamState(0, &in), S_OK);
        EXPECT_EQ(T()->GetOutputStreamState(0, &out), S_OK);
        EXPECT_EQ(in, expected);
        EXPECT_EQ(out, expected);
    }
    void Message(MFT_MESSAGE_TYPE message) {
        EXPECT_EQ(Bounded("ProcessMessage", [&] { return T()->ProcessMessage(message, 0); }), S_OK) << message;
    }
    HRESULT Input(LONGLONG time, const Size& size) {
        IMFSample* sample = roadtest::NewSample(time, size.Bytes());
        return Bounded("ProcessInput", [&] { return T()->ProcessInput(0, sample, 0); });
    }

    // Pushes frames with the times given, each taken out before the next goes in as the pipeline
    // does, and checks what came out: the same times in order, the frame's bytes, and the
    // discontinuity mark on the first output only.
    void RunFrames(const Size& size, LONGLONG firstTime, int count) {
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const size_t queued = Rig().CountEvents(METransformHaveOutput);
            ASSERT_EQ(Input(firstTime + i, size), S_OK);
            ASSERT_TRUE(Rig().WaitForEvents(METransformHaveOutput, GUID_NULL, queued + 1)) << "frame never queued";
            ComPtr<IMFSample> out;
            ASSERT_EQ(Bounded("ProcessOutput", [&] { return roadtest::TakeOutput(T(), &out); }), S_OK);
            ASSERT_TRUE(out);
            LONGLONG time = -1;
            EXPECT_EQ(out->GetSampleTime(&time), S_OK);
            EXPECT_EQ(time, firstTime + i) << "out of order, or a frame of another run";
            ComPtr<IMFMediaBuffer> buffer;
            ASSERT_EQ(out->GetBufferByIndex(0, &buffer), S_OK);
            DWORD bytes = 0;
            EXPECT_EQ(buffer->GetCurrentLength(&bytes), S_OK);
            EXPECT_EQ(bytes, size.Bytes());
            EXPECT_EQ(MFGetAttributeUINT32(out.Get(), MFSampleExtension_Discontinuity, 0), i == 0 ? 1u : 0u);
        }
    }

    // Every sample the test made is back (workers may still be letting go of theirs).
    void ExpectSamplesReleased() {
        EXPECT_TRUE(Eventually([&] { return plat::LiveSampleCount() == m_start.samples; }))
            << plat::LiveSampleCount() - m_start.samples << " samples still alive";
        EXPECT_EQ(Rig().OutPin()->GetPinQueue()->GetSampleCount(), 0u);
    }

private:
    LiveCounts m_start;  // before anything of the test exists
    std::optional<ScopedProcessors> m_processors;
    std::optional<RoadRig> m_rig;
};

// Three sessions at one size on one transform, each a start, frames, a stop, as an application
// that opens and closes the camera three times.
TEST_P(CyclesTest, ThreeRunStopCyclesAtOneSizeEachDeliverInOrder) {
    constexpr int kFrames = 5;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(Start(kVga));
        Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
        ASSERT_NO_FATAL_FAILURE(RunFrames(kVga, 1000 * (run + 1), kFrames));
        ASSERT_NO_FATAL_FAILURE(Stop());
        Message(MFT_MESSAGE_NOTIFY_END_STREAMING);
        ExpectSamplesReleased();
    }
    EXPECT_EQ(Rig().CountEvents(METransformInputStreamStateChanged), 6u);
    EXPECT_EQ(Rig().CountEvents(MEUnknown, MEDeviceStreamCreated), 6u);
}

// Six quick changes of size inside one streaming session, with zero to two frames pushed and
// none taken in between (the stop must flush what was queued), then a start that streams.
TEST_P(CyclesTest, SixRapidCyclesAlternatingSizesThenAStartDelivers) {
    Message(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(cycle);
        const Size& size = cycle % 2 ? kHd : kVga;
        ASSERT_NO_FATAL_FAILURE(Start(size));
        // Pacing may drop the second frame; either way ProcessInput succeeds.
        for (int i = 0; i < cycle % 3; ++i) EXPECT_EQ(Input(100 * (cycle + 1) + i, size), S_OK);
        ASSERT_NO_FATAL_FAILURE(Stop());
        ExpectSamplesReleased();
    }
    // On the serial road the frames were queued before each stop, so the stops had samples to
    // flush (one per cycle that pushed: pacing drops a second frame nobody took).
    if (GetParam().workers == 1) {
        EXPECT_EQ(Rig().CountEvents(METransformHaveOutput), 4u);
    }
    // The last cycle ran 1280 x 720; the stream now starts at 640 x 480 and must carry only its
    // own frames, none left over from a stopped run.
    ASSERT_NO_FATAL_FAILURE(Start(kVga));
    ASSERT_NO_FATAL_FAILURE(RunFrames(kVga, 9000, 8));
    ASSERT_NO_FATAL_FAILURE(Stop());
    Message(MFT_MESSAGE_NOTIFY_END_STREAMING);
    ExpectSamplesReleased();
    EXPECT_EQ(Rig().CountEvents(METransformInputStreamStateChanged), 14u);
    EXPECT_EQ(Rig().CountEvents(MEUnknown, MEDeviceStreamCreated), 14u);
}

INSTANTIATE_TEST_SUITE_P(Cycles, CyclesTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& road) { return std::string(road.param.name); });

}  // namespace
