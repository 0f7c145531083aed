// The platform clock and the Windows time calls built on it.
#include <atomic>
#include <ctime>

#include "plat/clock.h"
#include "profileapi.h"
#include "sysinfoapi.h"
#include "timezoneapi.h"

namespace plat {
namespace {

class RealClock final : public Clock {
public:
    uint64_t MonotonicNs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    }
    int64_t WallNs() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
    }
    int32_t LocalOffsetSeconds(int64_t wallNs) override {
        const time_t t = time_t(wallNs / 1000000000ll);
        tm local{};
        localtime_r(&t, &local);
        return int32_t(local.tm_gmtoff);
    }
};

RealClock g_realClock;
std::atomic<Clock*> g_clock{nullptr};

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta100ns = 116444736000000000ll;

void FillSystemTime(int64_t ns, LPSYSTEMTIME st) {
    int64_t secs = ns / 1000000000ll;
    int64_t rem = ns % 1000000000ll;
    if (rem < 0) { rem += 1000000000ll; --secs; }
    const time_t t = time_t(secs);
    tm u{};
    gmtime_r(&t, &u);
    st->wYear = WORD(u.tm_year + 1900);
    st->wMonth = WORD(u.tm_mon + 1);
    st->wDayOfWeek = WORD(u.tm_wday);
    st->wDay = WORD(u.tm_mday);
    st->wHour = WORD(u.tm_hour);
    st->wMinute = WORD(u.tm_min);
    st->wSecond = WORD(u.tm_sec);
    st->wMilliseconds = WORD(rem / 1000000ll);
}

}  // namespace

Clock& CurrentClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_realClock;
}
void SetClock(Clock* clock) {
    g_clock.store(clock, std::memory_order_release);
    NotifyClockAdvanced();  // waits begun under the other clock look again under this one
}
bool UsesRealClock() { return g_clock.load(std::memory_order_acquire) == nullptr; }
uint64_t MonotonicNs() { return CurrentClock().MonotonicNs(); }

}  // namespace plat

void GetSystemTime(LPSYSTEMTIME st) {
    if (st) plat::FillSystemTime(plat::CurrentClock().WallNs(), st);
}

void GetLocalTime(LPSYSTEMTIME st) {
    if (!st) return;
    plat::Clock& c = plat::CurrentClock();
    const int64_t wall = c.WallNs();
    plat::FillSystemTime(wall + int64_t(c.LocalOffsetSeconds(wall)) * 1000000000ll, st);
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (!ft) return;
    const uint64_t v = uint64_t(plat::CurrentClock().WallNs() / 100 + plat::kEpochDelta100ns);
    ft->dwLowDateTime = DWORD(v);
    ft->dwHighDateTime = DWORD(v >> 32);
}
void GetSystemTimePreciseAsFileTime(LPFILETIME ft) { GetSystemTimeAsFileTime(ft); }

DWORD GetTickCount() { return DWORD(plat::MonotonicMs()); }
ULONGLONG GetTickCount64() { return plat::MonotonicMs(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = LONGLONG(plat::MonotonicNs() / 100u);
    return TRUE;
}
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}

#include "errhandlingapi.h"

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    const uint64_t v = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    if (v >= 0x8000000000000000ull) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
    const int64_t since1970_100ns = int64_t(v) - plat::kEpochDelta100ns;
    plat::FillSystemTime(since1970_100ns * 100, st);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601 || st->wYear > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tm u{};
    u.tm_year = st->wYear - 1900;
    u.tm_mon = st->wMonth - 1;
    u.tm_mday = st->wDay;
    u.tm_hour = st->wHour;
    u.tm_min = st->wMinute;
    u.tm_sec = st->wSecond;
    const int64_t secs = int64_t(timegm(&u));
    const uint64_t v = uint64_t((secs * 1000ll + st->wMilliseconds) * 10000ll + plat::kEpochDelta100ns);
    ft->dwLowDateTime = DWORD(v);
    ft->dwHighDateTime = DWORD(v >> 32);
    return TRUE;
}
