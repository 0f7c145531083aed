// Scaffolding of the frame-road tests: numbered frames, a pin whose per-frame hook can hold or
// slow chosen frames, the queue drained in order, and bounded waits that fail a test instead of
// hanging it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "common/PipeTiming.h"
#include "outpin/OutPin.h"
#include "pins/pin_test_support.h"

namespace roadtest {

using namespace pintest;

// A frame as ProcessInput hands it on: one buffer of `bytes` (0: none) and a timing record
// carrying its number.
inline ComPtr<IMFSample> Frame(UINT32 number, DWORD bytes = 64) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    if (bytes) {
        ComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(MFCreateMemoryBuffer(bytes, &buffer), S_OK);
        EXPECT_EQ(buffer->SetCurrentLength(bytes), S_OK);
        EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    }
    PipeTimingBlob blob{};
    blob.frameNumber = number;
    EXPECT_EQ(WritePipeTiming(sample.Get(), blob), S_OK);
    return sample;
}

inline UINT32 FrameNumber(IMFSample* sample) {
    PipeTimingBlob blob;
    return ReadPipeTiming(sample, &blob) ? blob.frameNumber : 0;
}

// An output pin whose per-frame hook (run by the merge step before its insert) calls `hook` with
// the frame number; with a hook, every frame counts as one that needs work. The hook belongs to the test and outlives the pin (tasks may still run while
// the pin is destroyed).
using FrameHook = std::function<void(UINT32)>;
class HookedOutPin final : public COutPin {
public:
    HookedOutPin(CQsDMFT* owner, const FrameHook* hook) : COutPin(0, owner, nullptr), m_hook(hook) {}
    HRESULT ProcessSample(IMFSample* sample, CInPin*) override {
        if (m_hook && *m_hook) (*m_hook)(FrameNumber(sample));
        return E_NOTIMPL;
    }
    // A hooked frame has work to do: it takes the task road like any frame that needs work.
    bool MergeNeedsNoWork(IMFSample* pSample, CInPin* pInPin) override {
        return !(m_hook && *m_hook) && COutPin::MergeNeedsNoWork(pSample, pInPin);
    }
    void SetStartWorkQueueFlush(BYTE flush) { m_bStartWorkQueueFlush.store(flush); }
    UINT32 DecoderOutputFormat() const { return m_dwDecoderOutputFormat; }
    GUID StreamCategory() const { return m_guidStreamCategory; }
    size_t DelayedSampleCount() const { return m_delayedSamples.size(); }
    void AddDelayedSample(IMFSample* sample) { m_delayedSamples.emplace_back(sample, 0); }

private:
    const FrameHook* m_hook;
};

// An input pin whose current type is `type` (no source behind it).
inline ComPtr<CInPin> InPinOfType(CQsDMFT* owner, IMFMediaType* type) {
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(MFCreateAttributes(&attributes, 1), S_OK);
    ComPtr<CInPin> pin = Adopt(new CInPin(attributes.Get(), 0, owner));
    pin->SetMediaType(type);
    return pin;
}

// Every queued sample, oldest first, by frame number; the consumer's references are released.
inline std::vector<UINT32> DrainQueue(COutPin* pin) {
    std::vector<UINT32> frames;
    CAutoLock lock(pin->GetLock());
    for (;;) {
        IMFSample* out = nullptr;
        if (pin->GetPinQueue()->Remove(&out) != S_OK) break;
        frames.push_back(FrameNumber(out));
        out->Release();
    }
    return frames;
}

// Runs `work` on its own thread; false when it has not finished within a second. `unblock` then
// frees it, so the test fails rather than hangs.
inline bool FinishesWithinASecond(const std::function<void()>& work, const std::function<void()>& unblock = {}) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool finished = done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!finished && unblock) unblock();
    runner.join();
    return finished;
}

// Waits for the pin's tasks, bounded.
inline bool Settle(COutPin* pin) {
    return FinishesWithinASecond([pin] {
        if (pin->GetExecutor()) pin->GetExecutor()->WaitForAll();
    });
}

// A pin test whose pins belong to a transform of their own, fed by an input pin of a chosen type.
class OwnedPinTest : public PinTest {
protected:
    // A new transform for the pins of one case; its chain is the terminal tee whatever the types.
    CQsDMFT* NewOwner() {
        m_inPin.Reset();
        m_transform = Adopt(new CQsDMFT());
        m_transform->m_bOSBuild19041OrLater = 1;
        return m_transform.Get();
    }
    // Gives the pin its queue and runs it for (inType -> outType), fed by an input pin of inType.
    void Run(COutPin* pin, IMFMediaType* inType, IMFMediaType* outType) {
        pin->CreatePinQueue(0);
        m_inPin = InPinOfType(m_transform.Get(), inType);
        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(m_inPin.Get(), inType, outType, DeviceStreamState_Run), S_OK);
        DrainEvents(m_transform.Get());
    }
    void TearDown() override {
        m_inPin.Reset();
        m_transform.Reset();
        PinTest::TearDown();
    }
    ComPtr<CQsDMFT> m_transform;
    ComPtr<CInPin> m_inPin;
};

// The roads: processor counts that give a serial pin, two workers and eight workers.
struct Road {
    const char* name;
    DWORD processors;
    UINT32 workers;
};
inline constexpr Road kRoads[] = {{"serial", 2, 1}, {"2 workers", 4, 2}, {"8 workers", 10, 8}};

}  // namespace roadtest
