// Shared by the synchronisation sources of the platform: futex calls, wait deadlines, and the
// mutex objects that ReleaseMutex and the thread code reach.
#pragma once
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>
#include <string>

#include "plat/clock.h"
#include "plat/sync.h"
#include "synchapi.h"

namespace plat::detail {

// Waits while *word == expected, at most `relative` (null: no limit). 0 when woken (or the word
// differed), else ETIMEDOUT or EINTR. Private futex: the word is in this process's memory.
inline int FutexWait(const volatile uint32_t* word, uint32_t expected, const timespec* relative) {
    if (::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0) == 0) return 0;
    return errno == EAGAIN ? 0 : errno;
}
inline void FutexWake(const volatile uint32_t* word, int count) {
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

inline timespec MsToTimespec(DWORD ms) {
    return timespec{time_t(ms / 1000u), long(ms % 1000u) * 1000000L};
}

// The end of a wait of `ms` milliseconds on the platform clock (plat/clock.h); INFINITE never ends.
// Under the real clock a waiter looks again by itself at End(); under a clock a test installed,
// only that clock's advance ends the wait (NotifyClockAdvanced wakes the timed waiters).
class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    explicit Deadline(DWORD ms) : m_infinite(ms == INFINITE), m_endNs(MonotonicNs() + uint64_t(ms) * 1000000u) {}
    bool Infinite() const { return m_infinite; }
    bool Expired() const { return !m_infinite && MonotonicNs() >= m_endNs; }
    uint64_t EndNs() const { return m_endNs; }
    // When the waiter looks again by itself (the end on the real clock; far off under another).
    Clock::time_point End() const {
        if (!UsesRealClock()) return Clock::now() + std::chrono::hours(24);
        const uint64_t now = MonotonicNs();
        return Clock::now() + std::chrono::nanoseconds(m_endNs > now ? m_endNs - now : 0);
    }

private:
    bool m_infinite;
    uint64_t m_endNs;
};

// What ReleaseMutex works on: the in-process mutex and the named, cross-process one.
class MutexObject : public WaitableObject {
public:
    // Gives up one entry of thread tid; false when tid does not own the mutex.
    virtual bool Release(DWORD tid) = 0;
};

// An unnamed mutex of this process, optionally owned by tid at once.
std::shared_ptr<MutexObject> MakeLocalMutex(DWORD initialOwnerTid);
// Marks every in-process mutex that the calling thread owns as abandoned (the thread is ending).
void AbandonMutexesOfThisThread();

// Opens (create: or creates) the named mutex. 0 on success, with *existed telling whether the
// object was there before; else the system error code.
DWORD OpenNamedMutex(const std::wstring& name, bool create, bool initialOwner, std::shared_ptr<MutexObject>* out,
                     bool* existed);

// UTF-8 to wide text (invalid bytes become U+FFFD).
std::wstring WideFromUtf8(const char* text);

}  // namespace plat::detail
