// Locks of one process that need no handle: critical sections, SRW locks, condition variables and
// one-time initialisation.
#include <pthread.h>

#include <atomic>
#include <new>

#include "errhandlingapi.h"
#include "processthreadsapi.h"
#include "seh_internal.h"
#include "sync_internal.h"

namespace {

// Running totals that only go up: 5 initialised and 3 deleted leaves 2 sections not yet deleted.
std::atomic<uint64_t> g_sectionsInitialised{0};
std::atomic<uint64_t> g_sectionsDeleted{0};

// The section's own recursion sits on a plain (adaptive) mutex, so that a condition variable can
// let go of the section whatever its entry count.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Lock) && alignof(pthread_mutex_t) <= 8);
static_assert(sizeof(pthread_rwlock_t) <= sizeof(SRWLOCK::Lock) && alignof(pthread_rwlock_t) <= 8);

// Zero-filled storage is an unlocked mutex (PTHREAD_MUTEX_INITIALIZER) and a free rwlock.
pthread_mutex_t* SectionMutex(LPCRITICAL_SECTION cs) { return std::launder(reinterpret_cast<pthread_mutex_t*>(cs->Lock)); }
pthread_rwlock_t* RwLock(PSRWLOCK lock) { return std::launder(reinterpret_cast<pthread_rwlock_t*>(lock->Lock)); }

// Relaxed order is enough: a thread only asks whether the owner is itself, and the data the
// section protects is ordered by the pthread mutex.
DWORD Owner(LPCRITICAL_SECTION cs) { return __atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED); }
void SetOwner(LPCRITICAL_SECTION cs, DWORD tid) { __atomic_store_n(&cs->OwningThread, tid, __ATOMIC_RELAXED); }

// Fully leaves a section that the caller owns; returns its entry count for Reenter.
LONG LeaveAll(LPCRITICAL_SECTION cs) {
    // The count is read and cleared while the mutex is still held; after the unlock these fields
    // belong to the next owner.
    const LONG count = cs->RecursionCount;
    cs->RecursionCount = 0;
    SetOwner(cs, 0);
    pthread_mutex_unlock(SectionMutex(cs));
    return count;
}
void Reenter(LPCRITICAL_SECTION cs, LONG count) {
    pthread_mutex_lock(SectionMutex(cs));
    SetOwner(cs, GetCurrentThreadId());
    cs->RecursionCount = count;
}

// One sleep on a condition variable around `unlock` / `relock` of the caller's lock.
template <class Unlock, class Relock>
BOOL SleepOn(PCONDITION_VARIABLE cv, DWORD milliseconds, Unlock unlock, Relock relock) {
    // The caller still holds its lock here. Counting itself before reading Sequence pairs with
    // Wake, which bumps Sequence before reading Waiters, so a wake cannot miss this thread. If seq
    // is 7 and a wake makes it 8 between unlock and the futex call, the kernel sees 8 instead of 7
    // and does not sleep.
    __atomic_add_fetch(&cv->Waiters, 1, __ATOMIC_SEQ_CST);
    const uint32_t seq = __atomic_load_n(&cv->Sequence, __ATOMIC_SEQ_CST);
    unlock();
    int rc;
    if (milliseconds == INFINITE) {
        rc = plat::detail::FutexWait(&cv->Sequence, seq, nullptr);
    } else {
        const timespec rel = plat::detail::MsToTimespec(milliseconds);
        rc = plat::detail::FutexWait(&cv->Sequence, seq, &rel);
    }
    __atomic_sub_fetch(&cv->Waiters, 1, __ATOMIC_SEQ_CST);
    // The lock is taken back on every path, timeouts included, and that can take longer than the
    // requested milliseconds.
    relock();
    if (rc == ETIMEDOUT) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;  // woken, or spuriously (EINTR): the caller re-checks its condition
}

void Wake(PCONDITION_VARIABLE cv, int count) {
    __atomic_add_fetch(&cv->Sequence, 1, __ATOMIC_SEQ_CST);
    // With nobody counted as waiting the system call is skipped; the bumped Sequence still stops a
    // thread that is about to sleep on the old value.
    if (__atomic_load_n(&cv->Waiters, __ATOMIC_SEQ_CST) != 0) plat::detail::FutexWake(&cv->Sequence, count);
}

enum : uint32_t { kOnceNotDone = 0, kOnceRunning = 1, kOnceDone = 2 };

}  // namespace

namespace plat {
CriticalSectionCounts GetCriticalSectionCounts() {
    // Two separate loads, so a section initialised or deleted between them shows in only one of
    // the totals.
    return {g_sectionsInitialised.load(), g_sectionsDeleted.load()};
}
}  // namespace plat

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

// The spin count is only stored; any spinning is left to the adaptive mutex. The result is TRUE on
// every call.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
    cs->OwningThread = 0;
    cs->RecursionCount = 0;
    cs->SpinCount = spinCount;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(new (cs->Lock) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
    g_sectionsInitialised.fetch_add(1);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    const DWORD me = GetCurrentThreadId();
    plat::seh::NoteEntered(plat::seh::LockKind::kCriticalSection, cs);
    if (Owner(cs) == me) {  // only this thread ever stores its own id here
        // Re-entry never touches the mutex, which is not recursive. Two enters give a count of 2;
        // the first leave makes it 1 and returns, the second makes it 0 and unlocks.
        ++cs->RecursionCount;
        return;
    }
    pthread_mutex_lock(SectionMutex(cs));
    SetOwner(cs, me);
    cs->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    const DWORD me = GetCurrentThreadId();
    if (Owner(cs) == me) {
        ++cs->RecursionCount;
        plat::seh::NoteEntered(plat::seh::LockKind::kCriticalSection, cs);
        return TRUE;
    }
    // A failed try leaves no note with the guard, since there is nothing to give back.
    if (pthread_mutex_trylock(SectionMutex(cs)) != 0) return FALSE;
    SetOwner(cs, me);
    cs->RecursionCount = 1;
    plat::seh::NoteEntered(plat::seh::LockKind::kCriticalSection, cs);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (Owner(cs) != GetCurrentThreadId()) return;  // not the owner's call: ignored
    // Each entry was noted, recursive ones included, so each leave takes back one note, even when
    // the section stays owned.
    plat::seh::NoteLeft(plat::seh::LockKind::kCriticalSection, cs);
    if (--cs->RecursionCount > 0) return;
    cs->RecursionCount = 0;
    // The owner is cleared before the unlock; afterwards the store could wipe out the id of the
    // thread that got the section next.
    SetOwner(cs, 0);
    pthread_mutex_unlock(SectionMutex(cs));
}

// No thread may hold the section or wait for it: the mutex is destroyed without a check.
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutex_destroy(SectionMutex(cs));
    cs->OwningThread = 0;
    cs->RecursionCount = 0;
    g_sectionsDeleted.fetch_add(1);
}

void InitializeSRWLock(PSRWLOCK lock) { pthread_rwlock_init(new (lock->Lock) pthread_rwlock_t, nullptr); }
// Inside a crash guard each acquisition is noted, so that a faulting call's locks can be released.
void AcquireSRWLockExclusive(PSRWLOCK lock) {
    pthread_rwlock_wrlock(RwLock(lock));
    // Noted only once the lock is held, and un-noted before the unlock, so a note stands only for
    // a lock this thread holds.
    plat::seh::NoteEntered(plat::seh::LockKind::kSrwExclusive, lock);
}
void AcquireSRWLockShared(PSRWLOCK lock) {
    pthread_rwlock_rdlock(RwLock(lock));
    plat::seh::NoteEntered(plat::seh::LockKind::kSrwShared, lock);
}
void ReleaseSRWLockExclusive(PSRWLOCK lock) {
    plat::seh::NoteLeft(plat::seh::LockKind::kSrwExclusive, lock);
    pthread_rwlock_unlock(RwLock(lock));
}
void ReleaseSRWLockShared(PSRWLOCK lock) {
    plat::seh::NoteLeft(plat::seh::LockKind::kSrwShared, lock);
    pthread_rwlock_unlock(RwLock(lock));
}
BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock) {
    if (pthread_rwlock_trywrlock(RwLock(lock)) != 0) return FALSE;
    plat::seh::NoteEntered(plat::seh::LockKind::kSrwExclusive, lock);
    return TRUE;
}
BOOLEAN TryAcquireSRWLockShared(PSRWLOCK lock) {
    if (pthread_rwlock_tryrdlock(RwLock(lock)) != 0) return FALSE;
    plat::seh::NoteEntered(plat::seh::LockKind::kSrwShared, lock);
    return TRUE;
}

void InitializeConditionVariable(PCONDITION_VARIABLE cv) {
    cv->Sequence = 0;
    cv->Waiters = 0;
}

// The caller must own the section. A section entered 3 times is left completely, so others can get
// in during the sleep, and count puts the 3 back afterwards.
BOOL SleepConditionVariableCS(PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD milliseconds) {
    LONG count = 0;
    return SleepOn(
        cv, milliseconds, [&] { count = LeaveAll(cs); }, [&] { Reenter(cs, count); });
}

BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE cv, PSRWLOCK lock, DWORD milliseconds, ULONG flags) {
    // The flag must match the mode the caller holds: the unlock is the same for both, but it
    // decides how the lock is taken again.
    const bool shared = (flags & CONDITION_VARIABLE_LOCKMODE_SHARED) != 0;
    return SleepOn(
        cv, milliseconds, [&] { pthread_rwlock_unlock(RwLock(lock)); },
        [&] { shared ? pthread_rwlock_rdlock(RwLock(lock)) : pthread_rwlock_wrlock(RwLock(lock)); });
}

void WakeConditionVariable(PCONDITION_VARIABLE cv) { Wake(cv, 1); }
void WakeAllConditionVariable(PCONDITION_VARIABLE cv) { Wake(cv, INT_MAX); }

void InitOnceInitialize(PINIT_ONCE initOnce) {
    initOnce->State = kOnceNotDone;
    initOnce->Reserved = 0;
    initOnce->Context = nullptr;
}

// One thread moves State from not-done to running and calls fn; the others sleep until State
// changes. If fn fails, State returns to not-done and a woken thread may run its own fn.
BOOL InitOnceExecuteOnce(PINIT_ONCE initOnce, PINIT_ONCE_FN fn, PVOID parameter, LPVOID* context) {
    for (;;) {
        uint32_t state = __atomic_load_n(&initOnce->State, __ATOMIC_ACQUIRE);
        if (state == kOnceDone) {
            if (context) *context = initOnce->Context;
            return TRUE;
        }
        if (state == kOnceRunning) {
            plat::detail::FutexWait(&initOnce->State, kOnceRunning, nullptr);
            continue;
        }
        if (!__atomic_compare_exchange_n(&initOnce->State, &state, kOnceRunning, false, __ATOMIC_ACQUIRE,
                                         __ATOMIC_ACQUIRE)) {
            continue;
        }
        PVOID result = nullptr;
        // State stays running during the call, so fn must return normally and must not come back
        // here with the same initOnce, which would wait for itself.
        const BOOL ok = fn(initOnce, parameter, &result);
        if (ok) initOnce->Context = result;
        // Context is written first; this release store pairs with the acquire load at the top of
        // the loop, so whoever sees done also sees Context.
        __atomic_store_n(&initOnce->State, ok ? kOnceDone : kOnceNotDone, __ATOMIC_RELEASE);
        plat::detail::FutexWake(&initOnce->State, INT_MAX);
        if (!ok) return FALSE;
        if (context) *context = result;
        return TRUE;
    }
}
