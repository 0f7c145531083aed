// The sample road: frames leave in the order they came on the serial road and on the task road,
// nothing is lost or duplicated, every reference is released, and stops with frames in flight
// neither hang nor leak.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "outpin/road_test_support.h"

using namespace roadtest;

namespace {

class SampleRoadTest : public PinTest {
protected:
    // A running pin for `road` on a transform of its own (serial processing is per transform).
    ComPtr<HookedOutPin> RunningPin(const Road& road, const FrameHook* hook = nullptr) {
        ScopedProcessorCount processors(road.processors);
        m_transforms.push_back(Adopt(new CQsDMFT()));
        m_transforms.back()->m_bOSBuild19041OrLater = 1;
        ComPtr<HookedOutPin> pin = Adopt(new HookedOutPin(m_transforms.back().Get(), hook));
        EXPECT_EQ(pin->GetWorkerThreadCount(), road.workers);
        pin->CreatePinQueue(0);
        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, m_type.Get(), m_type.Get(), DeviceStreamState_Run), S_OK);
        return pin;
    }
    static std::vector<UINT32> Numbers(UINT32 first, UINT32 count) {
        std::vector<UINT32> v(count);
        std::iota(v.begin(), v.end(), first);
        return v;
    }
    void TearDown() override {
        m_transforms.clear();
        PinTest::TearDown();
    }

    ComPtr<IMFMediaType> m_type = VideoType(MFVideoFormat_NV12, 8, 4);  // 48 bytes a frame
    std::vector<ComPtr<CQsDMFT>> m_transforms;
};

TEST_F(SampleRoadTest, FramesLeaveInOrderOnEveryRoad) {
    // Later frames finish their work first: frame k takes (3 - k % 4) ms, so only the chain keeps
    // the order.
    const FrameHook slowEarlyFrames = [](UINT32 frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 - frame % 4));
    };
    for (const Road& road : kRoads) {
        for (UINT32 n : {1u, 2u, 3u, 5u, 8u, 89u}) {
            SCOPED_TRACE(std::string(road.name) + ", frames " + std::to_string(n));
            ComPtr<HookedOutPin> pin = RunningPin(road, &slowEarlyFrames);
            for (UINT32 i = 1; i <= n; ++i) {
                ComPtr<IMFSample> frame = Frame(i);
                ASSERT_EQ(pin->AddSample(frame.Get(), nullptr), S_OK);
            }
            ASSERT_TRUE(Settle(pin.Get()));
            EXPECT_EQ(DrainQueue(pin.Get()), Numbers(1, n));
            EXPECT_EQ(SamplesAlive(), 0);
            EXPECT_EQ(CountEvents(DrainEvents(m_transforms.back().Get()), METransformHaveOutput), n);
        }
    }
}

TEST_F(SampleRoadTest, AThousandFramesOnEightWorkersKeepTheirOrder) {
    const FrameHook jitter = [](UINT32 frame) {
        if (frame % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    };
    ComPtr<HookedOutPin> pin = RunningPin(kRoads[2], &jitter);
    constexpr UINT32 kFrames = 1000;
    for (UINT32 i = 1; i <= kFrames; ++i) ASSERT_EQ(pin->AddSample(Frame(i).Get(), nullptr), S_OK);
    ASSERT_TRUE(Settle(pin.Get()));
    EXPECT_EQ(DrainQueue(pin.Get()), Numbers(1, kFrames));
    EXPECT_EQ(SamplesAlive(), 0);
}

TEST_F(SampleRoadTest, AFirstTaskWaitsForTheSeedAndPauseLeavesFramesUntouched) {
    ComPtr<HookedOutPin> pin = RunningPin(kRoads[1]);
    moduletest::TraceCapture trace;
    ComPtr<IMFSample> first = Frame(7);
    ASSERT_EQ(pin->AddSample(first.Get(), nullptr), S_OK);
    EXPECT_TRUE(trace.Logged("<TF> <7> got last task, id=-1\n"));
    ASSERT_TRUE(Settle(pin.Get()));
    EXPECT_EQ(pin->GetTaskChainState().lastTaskId, 7);

    pin->SetStreamState(DeviceStreamState_Pause);
    ComPtr<IMFSample> paused = Frame(8);
    EXPECT_EQ(pin->AddSample(paused.Get(), nullptr), S_OK);
    ASSERT_TRUE(Settle(pin.Get()));
    EXPECT_EQ(RefCount(paused.Get()), 1u);
    PipeTimingBlob blob;
    ASSERT_TRUE(ReadPipeTiming(paused.Get(), &blob));
    EXPECT_EQ(blob.outPinTime, 0u) << "not stamped outside Run";
    EXPECT_EQ(DrainQueue(pin.Get()), std::vector<UINT32>{7});
}

TEST_F(SampleRoadTest, OverloadIsFlaggedWhenEveryWorkerIsBusy) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> held{0};
    const FrameHook hold = [&](UINT32) {
        held.fetch_add(1);
        open.wait();
    };
    ComPtr<HookedOutPin> pin = RunningPin(kRoads[1], &hold);  // two workers
    CQsDMFT* owner = m_transforms.back().Get();
    for (UINT32 i = 1; i <= 2; ++i) ASSERT_EQ(pin->AddSample(Frame(i).Get(), nullptr), S_OK);
    ASSERT_TRUE(FinishesWithinASecond([&] {
        while (held.load() < 2) std::this_thread::yield();
    }, [&] { gate.set_value(); }));
    owner->m_bSampleDone = 0;
    ASSERT_EQ(pin->AddSample(Frame(3).Get(), nullptr), S_OK);
    EXPECT_EQ(owner->m_bThreadPoolOverload.load(), 1u);
    EXPECT_EQ(owner->m_bSampleDone.load(), 0) << "not set by AddSample while overloaded";
    gate.set_value();
    ASSERT_TRUE(Settle(pin.Get()));
    EXPECT_EQ(DrainQueue(pin.Get()), Numbers(1, 3));
    ASSERT_EQ(pin->AddSample(Frame(4).Get(), nullptr), S_OK);
    EXPECT_EQ(owner->m_bThreadPoolOverload.load(), 0u);
    ASSERT_TRUE(Settle(pin.Get()));
}

TEST_F(SampleRoadTest, StopOrShutdownWithFramesInFlightReleasesEverySample) {
    const int64_t buffersBefore = plat::LiveMediaBufferCount();
    for (const bool flushFirst : {true, false}) {
        SCOPED_TRACE(flushFirst ? "stop and flush, then release" : "release with tasks in flight");
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        const FrameHook hold = [open](UINT32) { open.wait(); };
        ComPtr<HookedOutPin> pin = RunningPin(kRoads[2], &hold);
        auto unblock = [&] { gate.set_value(); };

        // Submitting never waits for the held tasks.
        ASSERT_TRUE(FinishesWithinASecond([&] {
            for (UINT32 i = 1; i <= 40; ++i) (void)pin->AddSample(Frame(i).Get(), nullptr);
        }, unblock));
        EXPECT_GT(SamplesAlive(), 0);

        std::future<void> ending = std::async(std::launch::async, [&] {
            if (flushFirst) {
                pin->SetStreamState(DeviceStreamState_Stop);
                EXPECT_EQ(pin->FlushQueue(), S_OK);
            }
            pin.Reset();  // the last reference: the destructor waits for the tasks
        });
        gate.set_value();
        ASSERT_EQ(ending.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        EXPECT_EQ(SamplesAlive(), 0);
        EXPECT_EQ(plat::LiveMediaBufferCount(), buffersBefore);
    }
}

TEST_F(SampleRoadTest, DecodedSamplesJoinTheChainWithTheDecodersReference) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        ComPtr<HookedOutPin> pin = RunningPin(road);
        ComPtr<IMFSample> decoded = Frame(1);
        decoded->AddRef();  // the decoder's reference, handed over
        (void)COutPin::AddSampleCB_TF(pin.Get(), decoded.Get());
        ASSERT_TRUE(Settle(pin.Get()));
        {
            CAutoLock lock(pin->GetLock());
            IMFSample* out = nullptr;
            ASSERT_EQ(pin->GetPinQueue()->Remove(&out), S_OK);
            EXPECT_EQ(out, decoded.Get());
            EXPECT_EQ(RefCount(out), 2u) << "ours and the consumer's, which was the decoder's";
            out->Release();
        }

        // While the work queue is flushed a decoded sample is released and never queued.
        pin->SetStartWorkQueueFlush(1);
        ComPtr<IMFSample> late = Frame(2);
        late->AddRef();
        (void)COutPin::AddSampleCB_TF(pin.Get(), late.Get());
        ASSERT_TRUE(Settle(pin.Get()));
        EXPECT_EQ(RefCount(late.Get()), 1u);
        EXPECT_TRUE(DrainQueue(pin.Get()).empty());
    }
}

// On the task road a frame with nothing to compute, whose predecessors have all left, is merged on
// the caller's thread: it is queued when AddSample returns. A frame that needs work goes to a
// worker, and the order holds across both.
TEST_F(SampleRoadTest, AFrameThatNeedsNoWorkIsMergedOnTheCallersThread) {
    ComPtr<HookedOutPin> pin = RunningPin(kRoads[2]);
    CQsDMFT* owner = m_transforms.back().Get();
    moduletest::TraceCapture trace;
    for (UINT32 i = 1; i <= 3; ++i) {
        ASSERT_EQ(pin->AddSample(Frame(i).Get(), nullptr), S_OK);
        EXPECT_TRUE(trace.Logged("<TF> <" + std::to_string(i) + "> run here, nothing to wait for\n"));
        EXPECT_EQ(DrainQueue(pin.Get()), std::vector<UINT32>{i}) << "queued before AddSample returned";
    }
    struct Case {
        const char* what;
        UINT32 CQsDMFT::*flag;
    } cases[] = {{"stream pause", &CQsDMFT::m_dwZunoStreamPauseCtrl}, {"region overlay", &CQsDMFT::m_bDrawRoiFromFW}};
    UINT32 frame = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        owner->*c.flag = 1;
        ASSERT_EQ(pin->AddSample(Frame(frame).Get(), nullptr), S_OK);
        ASSERT_TRUE(Settle(pin.Get()));
        EXPECT_FALSE(trace.Logged("<TF> <" + std::to_string(frame) + "> run here, nothing to wait for\n"));
        EXPECT_EQ(DrainQueue(pin.Get()), std::vector<UINT32>{frame});
        owner->*c.flag = 0;
        ++frame;
    }
    EXPECT_EQ(SamplesAlive(), 0);
}

}  // namespace
