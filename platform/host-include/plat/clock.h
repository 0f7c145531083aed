// The platform clock behind GetTickCount, QueryPerformanceCounter, GetLocalTime, GetSystemTime*
// and MFGetSystemTime, and the time-outs of the waits on in-process objects (WaitForSingleObject,
// WaitForMultipleObjects). Real by default; a test installs a ManualClock to control time: a timed
// wait then ends only when that clock is moved past its end (or its object is signalled).
#pragma once
#include <atomic>
#include <cstdint>

namespace plat {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds from an arbitrary origin.
    virtual uint64_t MonotonicNs() = 0;
    // Wall time: nanoseconds since 1970-01-01 UTC.
    virtual int64_t WallNs() = 0;
    // Local time offset from UTC in seconds at the given wall time.
    virtual int32_t LocalOffsetSeconds(int64_t wallNs) = 0;
};

// The clock in use now (never null).
Clock& CurrentClock();
// Installs a clock for the process; nullptr restores the real one. The caller keeps ownership and
// must restore before destroying it.
void SetClock(Clock* clock);

// True while no clock is installed.
bool UsesRealClock();
// Wakes every timed wait, so that each looks at the platform clock again. An installed clock
// calls it whenever it moves forward.
void NotifyClockAdvanced();

uint64_t MonotonicNs();
inline uint64_t MonotonicMs() { return MonotonicNs() / 1000000u; }

// A clock that moves only when told to; local time equals UTC unless an offset is set.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t monoNs = 1000000000ull, int64_t wallNs = 1767225600ll * 1000000000ll)
        : m_mono(monoNs), m_wall(wallNs) {}
    uint64_t MonotonicNs() override { return m_mono.load(); }
    int64_t WallNs() override { return m_wall.load(); }
    int32_t LocalOffsetSeconds(int64_t) override { return m_offset.load(); }
    // Moves both the monotonic and the wall clock forward.
    void AdvanceNs(uint64_t ns) {
        m_mono += ns;
        m_wall += int64_t(ns);
        NotifyClockAdvanced();
    }
    void AdvanceMs(uint64_t ms) { AdvanceNs(ms * 1000000ull); }
    void SetWallNs(int64_t ns) { m_wall = ns; }
    void SetLocalOffsetSeconds(int32_t s) { m_offset = s; }

private:
    std::atomic<uint64_t> m_mono;
    std::atomic<int64_t> m_wall;
    std::atomic<int32_t> m_offset{0};
};

// Installs a clock for one scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { SetClock(&c); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace plat
