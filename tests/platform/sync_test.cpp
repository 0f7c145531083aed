// Events, waits, threads, unnamed mutexes, critical sections, condition variables, one-time
// initialisation and the interlocked calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/sync.h"

namespace {

// Closes a handle at the end of a scope.
struct Handle {
    // Owned by this object and null when creation failed. Tests read it directly where gtest must
    // compare the plain pointer.
    HANDLE h = nullptr;
    // Taking the raw handle straight from a create call relies on C++17 copy elision, because the
    // copy constructor below is deleted.
    Handle(HANDLE v) : h(v) {}  // NOLINT: implicit on purpose
    ~Handle() {
        if (h) CloseHandle(h);
    }
    // A copy would close the same handle a second time when it went out of scope.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lends the handle to API calls and HANDLE arrays without giving up ownership, so such arrays
    // must not be used after this object's scope ends.
    operator HANDLE() const { return h; }
};

// Returns a raw handle that the caller must close or put in a Handle.
HANDLE NewEvent(bool manual, bool set = false) { return CreateEventW(nullptr, manual, set, nullptr); }

TEST(Events, ManualStaysSetAutoResetsOnOneWait) {
    struct Case {
        bool manual;
        DWORD secondWait;
    };
    // Both events pass the first wait after SetEvent. The manual one is still set for the second
    // wait, while the auto one was reset by the first and times out.
    for (const Case c : {Case{true, WAIT_OBJECT_0}, Case{false, WAIT_TIMEOUT}}) {
        SCOPED_TRACE(c.manual ? "manual" : "auto");
        Handle e = NewEvent(c.manual);
        ASSERT_NE(e.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(SetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
        // Set once more so that ResetEvent has a signal to clear; the auto event was already unset
        // at this point.
        SetEvent(e);
        ASSERT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 1), WAIT_TIMEOUT);
    }
    Handle initiallySet = NewEvent(false, true);
    EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
    // Cleared first so that the error checked below must come from the named create call.
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Named"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

TEST(Waits, AnyTakesTheLowestSignalledIndex) {
    Handle a = NewEvent(false), b = NewEvent(false), c = NewEvent(true);
    const HANDLE all[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
    // c is set before b, so getting index 1 first shows that position in the array decides, not
    // the order of signalling. a is never set.
    SetEvent(c);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);  // b, and it resets
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);  // c stays set
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, INFINITE), WAIT_OBJECT_0 + 2);
}

TEST(Waits, AllTakesEverythingAtOnceOrNothing) {
    Handle a = NewEvent(false), b = NewEvent(false);
    const HANDLE both[] = {a, b};
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    // A timed wait-all must leave a alone just as the zero wait does; the single wait that follows
    // proves a is still set after both failures.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "a failed wait-all must not consume a";

    // A waiter blocked in wait-all wakes when the last object is set by another thread.
    SetEvent(a);
    // The setter may set b before or after this thread starts its wait-all. The result is the same
    // either way, since a is already set and stays so until both can be taken.
    Handle ready = NewEvent(true);
    std::thread setter([&] {
        WaitForSingleObject(ready, INFINITE);
        SetEvent(b);
    });
    SetEvent(ready);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    // A wait-any times out here if neither event is set, so one call checks that both were
    // consumed.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT) << "both auto-reset events were taken";
}

TEST(Waits, BadArgumentsFail) {
    Handle e = NewEvent(true);
    // Kept as a raw value so it can be used after closing. No handle is created between the close
    // and the checks on it, so the value cannot have come to name a new object.
    HANDLE closed = NewEvent(true);
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE twice[] = {e, e};
    // One more than the limit of 64. Repeating a handle is accepted by wait-any, so the count is
    // the one thing wrong with that case.
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, e.h);
    const HANDLE* many = tooMany.data();
    const struct Case {
        const char* what;
        // Deferred in a callable so that the loop can clear the last error right before the wait
        // runs.
        std::function<DWORD()> wait;
        DWORD error;
    } cases[] = {
        {"null handle", [] { return WaitForSingleObject(nullptr, 0); }, ERROR_INVALID_HANDLE},
        {"closed handle", [&] { return WaitForSingleObject(closed, 0); }, ERROR_INVALID_HANDLE},
        {"process pseudo-handle", [] { return WaitForSingleObject(GetCurrentProcess(), 0); }, ERROR_INVALID_HANDLE},
        {"no handles", [&] { return WaitForMultipleObjects(0, twice, FALSE, 0); }, ERROR_INVALID_PARAMETER},
        {"too many handles", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, 0); },
         ERROR_INVALID_PARAMETER},
        {"same object twice in wait-all", [&] { return WaitForMultipleObjects(2, twice, TRUE, 0); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(c.wait(), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_TIMEOUT) << "wait-any accepts duplicates";

    SetLastError(0);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
    // Live handles of the wrong kind: a mutex cannot be set like an event, and an event cannot be
    // released like a mutex.
    Handle mutex = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(e));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// Under a manual clock a timed wait ends when the clock is moved past its end, never by itself,
// and a signal still ends it at once; the blocked-waiter count lets a test step such a clock.
TEST(Waits, TimeOutsFollowTheManualClock) {
    plat::ManualClock clock;
    // Installed before the waiter starts so that its waits run on the manual clock, and destroyed
    // before the clock it refers to.
    plat::ScopedClock scoped(clock);
    Handle event = NewEvent(false);
    // 0xFFFF is neither WAIT_OBJECT_0 nor WAIT_TIMEOUT, so finding it unchanged means the wait has
    // not returned.
    std::atomic<DWORD> first{0xFFFF}, second{0xFFFF};
    std::thread waiter([&] {
        first = WaitForSingleObject(event, 100);
        second = WaitForSingleObject(event, 100);
    });
    // The clock must not move until the waiter is blocked. An advance made earlier would not count
    // towards its 100 ms, and the steps below would fall short.
    ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // real time alone ends nothing
    EXPECT_EQ(first.load(), 0xFFFFu);
    // 99 of the 100 ms leave the waiter blocked; the single millisecond after that reaches the end
    // and times it out.
    clock.AdvanceMs(99);
    EXPECT_EQ(plat::BlockedTimedWaiters(), 1u);
    clock.AdvanceMs(1);
    ASSERT_TRUE(plat::WaitForBlockedTimedWaiters(1, 5000));  // back in the second wait
    EXPECT_EQ(first.load(), DWORD(WAIT_TIMEOUT));
    // The clock is not moved again, so this signal is what ends the second wait. That wait also
    // resets the event, which is why the last check finds it unset.
    ASSERT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(second.load(), WAIT_OBJECT_0);
    EXPECT_EQ(plat::BlockedTimedWaiters(), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));  // a zero wait still returns at once
}

TEST(Handles, DuplicateNamesTheSameObjectAndCloseFreesTheSlot) {
    // A baseline, since other handles may be open in the process. By the final comparison all
    // three handles made here must be gone.
    const size_t before = plat::OpenHandleCount();
    HANDLE original = NewEvent(true);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(copy, original);
    // Set through the copy and waited on after the original is closed, which shows that the two
    // handles share one object.
    SetEvent(copy);
    ASSERT_TRUE(CloseHandle(original));
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0) << "the object lives while a handle does";
    // DUPLICATE_CLOSE_SOURCE closes copy as part of the call, so closing it again must fail and
    // moved is the last handle left.
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(CloseHandle(copy));
    EXPECT_TRUE(CloseHandle(moved));
    EXPECT_EQ(plat::OpenHandleCount(), before);
    // original is long closed. moved still holds its old value before this call, so the null check
    // shows that a failed duplicate clears its output.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &moved, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(moved, nullptr);
}

// Shared with the started threads by pointer, so it must outlive them. go is borrowed from the
// test's Handle and not closed here.
struct ThreadArgs {
    HANDLE go;
    std::atomic<DWORD> seenId{0};
};

DWORD WINAPI WaitThenReturn(LPVOID p) {
    auto* args = static_cast<ThreadArgs*>(p);
    // Stored before the wait, so the test can compare it with the id from CreateThread once the
    // thread has ended.
    args->seenId = GetCurrentThreadId();
    WaitForSingleObject(args->go, INFINITE);
    // Becomes the exit code, and differs from STILL_ACTIVE (259), which is reported while the
    // thread runs.
    return 42;
}

TEST(Threads, HandleIsSignalledWhenTheThreadEnds) {
    Handle go = NewEvent(true);
    ThreadArgs args{go};
    DWORD id = 0;
    Handle thread = CreateThread(nullptr, 0, WaitThenReturn, &args, 0, &id);
    ASSERT_NE(thread.h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // The thread cannot have ended yet, because it is blocked on go or has still to reach that
    // wait.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    EXPECT_EQ(args.seenId.load(), id);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(GetExitCodeThread(go, &code));
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(Threads, WaitAllOverSeveralThreads) {
    // Manual reset, so that one SetEvent releases all four threads; an auto-reset event would let
    // a single one through.
    Handle go = NewEvent(true);
    ThreadArgs args{go};
    HANDLE threads[4];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 1 << 20, WaitThenReturn, &args, 0, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    // These are raw handles in a plain array, so nothing else closes them.
    for (HANDLE t : threads) CloseHandle(t);
}

// Runs fn on a thread created with CreateThread and waits for it.
template <class Fn>
DWORD OnOtherThread(Fn fn) {
    // CreateThread takes a plain function and one pointer, so Run gets the callable back from the
    // box. The box lives in this stack frame, which the infinite wait below keeps alive until the
    // thread has ended.
    struct Box {
        Fn fn;
        static DWORD WINAPI Run(LPVOID p) { return static_cast<Box*>(p)->fn(); }
    } box{fn};
    Handle t = CreateThread(nullptr, 0, &Box::Run, &box, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    // The callable's return value travels back as the thread's exit code, which is how tests read
    // a wait result or error from another thread.
    GetExitCodeThread(t, &code);
    return code;
}

TEST(Mutex, RecursiveForItsOwnerOnly) {
    // Created already owned by this thread, so the entry count starts at 1 and the wait below
    // makes it 2. Two releases bring it to 0 and a third fails.
    Handle m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second entry
    EXPECT_EQ(OnOtherThread([&]() -> DWORD { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT);
    // The last error is kept per thread, so it has to be read inside the callable and returned.
    EXPECT_EQ(OnOtherThread([&]() -> DWORD { return ReleaseMutex(m) ? 0 : GetLastError(); }), DWORD(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(OnOtherThread([&]() -> DWORD { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT) << "one entry left";
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
}

TEST(Mutex, ThreadEndingAsOwnerAbandonsIt) {
    Handle m = CreateMutexW(nullptr, FALSE, nullptr);
    Handle e = NewEvent(false);
    // A thread that ends owning it (the wait-any index reports which object was abandoned).
    EXPECT_EQ(OnOtherThread([&]() -> DWORD { return WaitForSingleObject(m, INFINITE); }), WAIT_OBJECT_0);
    // The event is never set, so the mutex at index 1 must end the wait, giving WAIT_ABANDONED_0 +
    // 1.
    const HANDLE objects[] = {e, m};
    EXPECT_EQ(WaitForMultipleObjects(2, objects, FALSE, INFINITE), WAIT_ABANDONED_0 + 1);
    // An abandoned result still grants ownership, so the mutex has to be released like after a
    // normal wait.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    EXPECT_TRUE(ReleaseMutex(m));
    // Same through std::thread (no CreateThread wrapper: the thread's exit handlers abandon it).
    std::thread([&] { WaitForSingleObject(m, INFINITE); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Mutex, WaiterBlocksUntilTheOwnerReleases) {
    Handle m = CreateMutexW(nullptr, TRUE, nullptr);
    Handle triedOnce = NewEvent(true), acquired = NewEvent(true);
    std::atomic<DWORD> firstTry{0}, blockingWait{0};
    std::thread waiter([&] {
        firstTry = WaitForSingleObject(m, 0);
        SetEvent(triedOnce);
        blockingWait = WaitForSingleObject(m, INFINITE);
        SetEvent(acquired);
        // Released before the thread ends, or the mutex would be abandoned.
        ReleaseMutex(m);
    });
    // Holding the mutex until the first try is over guarantees that the try meets an owned mutex
    // and times out.
    ASSERT_EQ(WaitForSingleObject(triedOnce, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(firstTry.load(), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(acquired, 0), WAIT_TIMEOUT);
    ReleaseMutex(m);
    EXPECT_EQ(WaitForSingleObject(acquired, INFINITE), WAIT_OBJECT_0);
    waiter.join();
    EXPECT_EQ(blockingWait.load(), WAIT_OBJECT_0);
}

TEST(CriticalSection, RecursiveAndExclusive) {
    // The counts cover more than this section, so the test compares differences.
    const auto before = plat::GetCriticalSectionCounts();
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(cs.RecursionCount, 2);
    EXPECT_EQ(cs.OwningThread, GetCurrentThreadId());
    // Probes from a new thread, because the owner's own try would succeed by recursion. A
    // successful probe leaves again so that the section is free afterwards, and the join makes the
    // plain bool readable here.
    auto otherCanEnter = [&] {
        bool entered = false;
        std::thread([&] {
            entered = TryEnterCriticalSection(&cs);
            if (entered) LeaveCriticalSection(&cs);
        }).join();
        return entered;
    };
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherCanEnter()) << "entered twice, left once";
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherCanEnter());
    DeleteCriticalSection(&cs);
    const auto after = plat::GetCriticalSectionCounts();
    EXPECT_EQ(after.initialised - before.initialised, 1u);
    EXPECT_EQ(after.deleted - before.deleted, 1u);
}

TEST(ConditionVariable, WakesSleepersOfBothLockKinds) {
    CRITICAL_SECTION cs;
    InitializeCriticalSectionAndSpinCount(&cs, 4000);
    SRWLOCK srw = SRWLOCK_INIT;
    CONDITION_VARIABLE cv = CONDITION_VARIABLE_INIT;
    int stage = 0;  // guarded by cs for the section sleeper, by srw for the SRW sleeper
    std::thread section([&] {
        // If the sleep gave up just one of the two entries, the main thread could never get in to
        // set stage to 1 and the test would hang. The sleep must also restore both, to match the
        // two leaves below.
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);  // entered twice: the sleep must leave it entirely
        while (stage == 0) SleepConditionVariableCS(&cv, &cs, INFINITE);
        stage = 2;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
        WakeAllConditionVariable(&cv);
    });
    EnterCriticalSection(&cs);
    // stage goes from 0 to 1 here and to 2 in the other thread. Both sides test it under cs in a
    // loop, so a wake sent before the other side sleeps does no harm.
    stage = 1;
    WakeConditionVariable(&cv);
    while (stage != 2) SleepConditionVariableCS(&cv, &cs, INFINITE);
    LeaveCriticalSection(&cs);
    section.join();

    CONDITION_VARIABLE cv2 = CONDITION_VARIABLE_INIT;
    bool ready = false;
    std::thread shared([&] {
        AcquireSRWLockShared(&srw);
        while (!ready) SleepConditionVariableSRW(&cv2, &srw, INFINITE, CONDITION_VARIABLE_LOCKMODE_SHARED);
        // Fails because this thread holds the lock in shared mode again, which shows that the
        // sleep reacquired it before returning.
        EXPECT_FALSE(TryAcquireSRWLockExclusive(&srw));
        ReleaseSRWLockShared(&srw);
    });
    AcquireSRWLockExclusive(&srw);
    // Written under the exclusive lock, so the reader either sees it before sleeping or is already
    // asleep when the wake comes.
    ready = true;
    ReleaseSRWLockExclusive(&srw);
    WakeAllConditionVariable(&cv2);
    shared.join();
    EXPECT_TRUE(TryAcquireSRWLockExclusive(&srw));
    // SRW locks are not recursive, so even the thread holding this one exclusively cannot add a
    // shared hold.
    EXPECT_FALSE(TryAcquireSRWLockShared(&srw));
    ReleaseSRWLockExclusive(&srw);

    EnterCriticalSection(&cs);
    SetLastError(0);
    // No thread is left to wake cv, so the sleep runs into its 1 ms limit.
    EXPECT_FALSE(SleepConditionVariableCS(&cv, &cs, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
    EXPECT_EQ(cs.OwningThread, GetCurrentThreadId()) << "held again after the time-out";
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
}

TEST(InitOnce, RunsOnceAndRetriesAfterFailure) {
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    // Static because the callbacks must convert to plain function pointers, which lambdas with
    // captures cannot do. It is reset on the next line since it keeps its value if the test is
    // repeated in one process.
    static std::atomic<int> calls;
    calls = 0;
    // Counts the call and reports failure, which must leave once uninitialised so that a later
    // call tries again.
    auto failing = [](PINIT_ONCE, PVOID, PVOID*) -> BOOL { return ++calls, FALSE; };
    auto working = [](PINIT_ONCE, PVOID param, PVOID* context) -> BOOL {
        ++calls;
        *context = param;
        return TRUE;
    };
    EXPECT_FALSE(InitOnceExecuteOnce(&once, failing, nullptr, nullptr));
    // Its address serves as the context. Win32 reserves the two low bits of that value, and the
    // alignment of an int leaves them zero.
    int token = 0;
    std::vector<std::thread> racers;
    std::atomic<int> sawToken{0};
    for (int i = 0; i < 8; ++i) {
        racers.emplace_back([&] {
            PVOID context = nullptr;
            // Each racer must receive the context, including the seven whose call did not run the
            // callback.
            if (InitOnceExecuteOnce(&once, working, &token, &context) && context == &token) ++sawToken;
        });
    }
    for (auto& t : racers) t.join();
    // One failed call plus one successful call, however the eight threads interleave.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(sawToken.load(), 8);
}

TEST(Interlocked, ReturnNewOrOldValueAsDocumented) {
    // Increment and decrement return the new value, the exchange calls the old one. v goes 5, 6,
    // 5, 15, -1, stays -1 on the failed compare, then becomes 7.
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
    EXPECT_EQ(InterlockedExchange(&v, -1), 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 0), -1) << "no match: unchanged";
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, -1), -1);
    EXPECT_EQ(v, 7);
    // Interlocked arithmetic wraps, so the largest LONG turns into the smallest.
    volatile LONG wraps = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&wraps), LONG(0x80000000u));

    // The start value does not fit in 32 bits, so a truncated operation would show. w goes to 2^40
    // + 1, back to 2^40, then 3, 9 and 8.
    volatile LONGLONG w = 1ll << 40;
    EXPECT_EQ(InterlockedIncrement64(&w), (1ll << 40) + 1);
    EXPECT_EQ(InterlockedExchangeAdd64(&w, -1), (1ll << 40) + 1);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 3, 1ll << 40), 1ll << 40);
    EXPECT_EQ(InterlockedExchange64(&w, 9), 3);
    EXPECT_EQ(InterlockedDecrement64(&w), 8);
    volatile DWORD counter = 0;
    EXPECT_EQ(InterlockedIncrement(&counter), 1u);

    int a = 0, b = 0;
    // The pointer itself is volatile, not what it points to. The first compare with null does not
    // match and leaves &a in place; the second swaps in &b.
    PVOID volatile p = &a;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, nullptr), &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
    EXPECT_EQ(p, nullptr);

    volatile LONG shared = 0;
    std::vector<std::thread> adders;
    for (int i = 0; i < 4; ++i) {
        adders.emplace_back([&] {
            // Four threads adding 10000 each reach exactly 40000 if no update is lost, which a
            // plain increment could not promise.
            for (int k = 0; k < 10000; ++k) InterlockedIncrement(&shared);
        });
    }
    for (auto& t : adders) t.join();
    EXPECT_EQ(shared, 40000);
}

}  // namespace
