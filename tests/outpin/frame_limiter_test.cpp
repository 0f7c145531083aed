// The merge step's frame limiter on the fake clock: the time since the previous frame's work and
// that work's duration decide a drop against twice the frame interval, the interval is 1000 ms
// over the whole frames per second, and a rate below one frame per second skips the limiter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outpin/road_test_support.h"
#include "plat/clock.h"
#include "processors/BaseVideoProcessor.h"

using namespace roadtest;

namespace {

// An output pin whose per-frame work takes `workMs` on the fake clock: the processor lookup of
// the merge step runs between its timing step and the end of its work (the software-shutter
// lookup runs once a frame).
class TimedWorkPin final : public COutPin {
public:
    TimedWorkPin(CQsDMFT* owner, plat::ManualClock* clock) : COutPin(0, owner, nullptr), m_clock(clock) {}
    CBaseVideoProcessor* GetVideoProcessor(const std::string& name) override {
        if (name == kSwShutterProcessorName) m_clock->AdvanceMs(workMs);
        return COutPin::GetVideoProcessor(name);
    }
    LONGLONG MeasuredIntervalMs() const { return m_frameIntervalMs.load(); }
    UINT32 workMs = 0;

private:
    plat::ManualClock* m_clock;
};

using FrameLimiterTest = OwnedPinTest;

TEST_F(FrameLimiterTest, DropsAgainstTwiceTheIntervalOfTheWholeFrameRate) {
    struct Case {
        const char* name;
        UINT32 numerator, denominator;
        UINT32 limiter;         // m_bFrameLimiter
        UINT32 previousWorkMs;  // the first frame's work
        UINT32 sinceEndMs;      // from the end of that work to the second frame
        bool dropped;
        LONGLONG intervalMs;  // the first frame's interval
    } cases[] = {
        {"30 fps, 10 ms after 62 ms of work", 30, 1, 1, 62, 10, true, 33},
        {"30 fps, 10 ms after 61 ms of work", 30, 1, 1, 61, 10, false, 33},
        {"30 fps, 3 ms after 59 ms of work", 30, 1, 1, 59, 3, true, 33},
        {"30 fps, 3 ms after 58 ms of work", 30, 1, 1, 58, 3, false, 33},
        {"30000/1001, 10 ms after 63 ms of work", 30000, 1001, 1, 63, 10, false, 34},
        {"30000/1001, 10 ms after 64 ms of work", 30000, 1001, 1, 64, 10, true, 34},
        {"below one frame per second", 1, 2, 1, 5000, 1, false, 0},
        {"limiter off", 30, 1, 0, 62, 10, false, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::ManualClock clock;
        plat::ScopedClock scoped(clock);
        ScopedProcessorCount processors(kRoads[0].processors);  // serial: the clock moves in order
        CQsDMFT* owner = NewOwner();
        owner->m_bFrameLimiter = c.limiter;
        ComPtr<TimedWorkPin> pin = Adopt(new TimedWorkPin(owner, &clock));
        ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_NV12, 8, 4, c.numerator, c.denominator);
        Run(pin.Get(), type.Get(), type.Get());

        pin->workMs = c.previousWorkMs;
        EXPECT_EQ(pin->AddSample(Frame(1).Get(), m_inPin.Get()), S_OK);
        EXPECT_EQ(pin->MeasuredIntervalMs(), c.intervalMs);
        clock.AdvanceMs(c.sinceEndMs);
        pin->workMs = 1;
        EXPECT_EQ(pin->AddSample(Frame(2).Get(), m_inPin.Get()), c.dropped ? E_DROPFRAME : S_OK);
        const std::vector<UINT32> expected = c.dropped ? std::vector<UINT32>{1} : std::vector<UINT32>{1, 2};
        EXPECT_EQ(DrainQueue(pin.Get()), expected);
        EXPECT_EQ(m_transform->m_bSampleDone.load(), 1);
        pin.Reset();
    }
}

}  // namespace
