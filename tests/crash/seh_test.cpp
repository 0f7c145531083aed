// The platform's structured-exception guard: the record a fault gives, the locks a faulting call
// held, passing a fault on, and faults outside any guard. Faults that end a process are raised in
// forked children.
#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "crash/crash_test_support.h"

namespace {

using namespace crashtest;

LONG Handle(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

// The record of one handled fault of `body`.
template <class Body>
EXCEPTION_RECORD Caught(Body body) {
    EXCEPTION_RECORD record{};
    EXPECT_FALSE(SehTry(body, Handle, &record));
    return record;
}

TEST(SehGuard, AWriteAtNullGivesAnAccessViolationRecord) {
    for (int round = 0; round < 3; ++round) {  // the guard works again after a fault
        const EXCEPTION_RECORD r = Caught([] { WriteAtNull(); });
        EXPECT_EQ(r.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
        EXPECT_NE(r.ExceptionAddress, nullptr);
        ASSERT_EQ(r.NumberParameters, 2u);
#if defined(__x86_64__)
        EXPECT_EQ(r.ExceptionInformation[0], 1u);  // write
#endif
        EXPECT_EQ(r.ExceptionInformation[1], 0u);
    }
}

TEST(SehGuard, FaultRecordsNameTheirKind) {
    const EXCEPTION_RECORD read = Caught([] { (void)ReadAt(0x10); });
    EXPECT_EQ(read.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
#if defined(__x86_64__)
    EXPECT_EQ(read.ExceptionInformation[0], 0u);  // read
#endif
    EXPECT_EQ(read.ExceptionInformation[1], 0x10u);
#if defined(__x86_64__)  // other processors do not trap on an integer division by zero
    const EXCEPTION_RECORD divide = Caught([] { (void)DivideBy(0); });
    EXPECT_EQ(divide.ExceptionCode, EXCEPTION_INT_DIVIDE_BY_ZERO);
    EXPECT_EQ(divide.NumberParameters, 0u);
#endif
}

TEST(SehGuard, ACallThatDoesNotFaultReturns) {
    int value = 0;
    EXPECT_TRUE(SehTry([&] { value = DivideBy(1); }, [](EXCEPTION_POINTERS*) -> LONG {
        ADD_FAILURE() << "filter called without a fault";
        return EXCEPTION_EXECUTE_HANDLER;
    }));
    EXPECT_EQ(value, 7);
}

TEST(SehGuard, TheFilterSeesTheRecordAndRunsOnTheFaultingThread) {
    const DWORD thread = GetCurrentThreadId();
    DWORD filterThread = 0;
    DWORD seenCode = 0;
    EXPECT_FALSE(SehTry([] { WriteAtNull(); }, [&](EXCEPTION_POINTERS* info) -> LONG {
        filterThread = GetCurrentThreadId();
        seenCode = info->ExceptionRecord->ExceptionCode;
        EXPECT_NE(info->ContextRecord->InstructionPointer, 0u);
        return EXCEPTION_EXECUTE_HANDLER;
    }));
    EXPECT_EQ(filterThread, thread);
    EXPECT_EQ(seenCode, EXCEPTION_ACCESS_VIOLATION);
}

TEST(SehGuard, LocksTakenInsideTheGuardAreLeft) {
    CRITICAL_SECTION outside, inside;
    InitializeCriticalSection(&outside);
    InitializeCriticalSection(&inside);
    SRWLOCK exclusive = SRWLOCK_INIT, shared = SRWLOCK_INIT, tried = SRWLOCK_INIT;

    EnterCriticalSection(&outside);
    (void)Caught([&] {
        EnterCriticalSection(&inside);
        EnterCriticalSection(&inside);
        EnterCriticalSection(&outside);
        EXPECT_TRUE(TryEnterCriticalSection(&inside));
        AcquireSRWLockExclusive(&exclusive);
        AcquireSRWLockShared(&shared);
        EXPECT_TRUE(TryAcquireSRWLockExclusive(&tried));
        WriteAtNull();
    });
    // What the call entered is left; what the caller held before the guard stays held, once.
    EXPECT_EQ(inside.OwningThread, 0u);
    EXPECT_EQ(outside.OwningThread, GetCurrentThreadId());
    EXPECT_EQ(outside.RecursionCount, 1);
    std::thread other([&] {
        EXPECT_FALSE(TryEnterCriticalSection(&outside));
        EXPECT_TRUE(TryEnterCriticalSection(&inside));
        LeaveCriticalSection(&inside);
        for (SRWLOCK* l : {&exclusive, &shared, &tried}) {
            EXPECT_TRUE(TryAcquireSRWLockExclusive(l));
            ReleaseSRWLockExclusive(l);
        }
    });
    other.join();
    LeaveCriticalSection(&outside);

    // A lock entered and left inside a guard that does not fault is not left again.
    EXPECT_TRUE(SehTry([&] {
        EnterCriticalSection(&inside);
        LeaveCriticalSection(&inside);
    }, Handle));
    EXPECT_EQ(inside.OwningThread, 0u);
    DeleteCriticalSection(&inside);
    DeleteCriticalSection(&outside);
}

TEST(SehGuard, GuardsNestAndAFaultBelongsToTheInnermost) {
    int inner = 0, outer = 0;
    EXPECT_TRUE(SehTry([&] {
        EXPECT_FALSE(SehTry([] { WriteAtNull(); }, [&](EXCEPTION_POINTERS*) -> LONG {
            ++inner;
            return EXCEPTION_EXECUTE_HANDLER;
        }));
    }, [&](EXCEPTION_POINTERS*) -> LONG {
        ++outer;
        return EXCEPTION_EXECUTE_HANDLER;
    }));
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 0);
}

TEST(SehGuard, ACppExceptionLeavesTheGuardUnchanged) {
    EXPECT_THROW(SehTry([] { throw std::runtime_error("processor error"); }, Handle), std::runtime_error);
    // The guard state was unwound: the next fault is still caught.
    EXPECT_EQ(Caught([] { WriteAtNull(); }).ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
}

TEST(SehGuard, GuardsWorkOnEveryThread) {
    DWORD codes[4] = {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&codes, i] {
            for (int n = 0; n < 50; ++n) codes[i] = Caught([] { WriteAtNull(); }).ExceptionCode;
        });
    for (std::thread& t : threads) t.join();
    for (DWORD code : codes) EXPECT_EQ(code, EXCEPTION_ACCESS_VIOLATION);
}

volatile int g_depthLimit = -1;  // never reached: the recursion ends by overflowing

QS_DELIBERATE_FAULT int Recurse(int depth) {
    if (depth == g_depthLimit) return 0;
    volatile char frame[512];
    frame[0] = char(depth);
    return Recurse(depth + 1) + frame[0];
}

TEST(SehGuard, AStackOverflowIsCaughtOnTheAlternateStack) {
    // In a child: the overflowed stack is left behind, and so is the main thread's guard page state.
    const int status = RunInChild([] {
        EXCEPTION_RECORD r{};
        if (SehTry([] { (void)Recurse(0); }, Handle, &r)) return 1;
        return r.ExceptionCode == EXCEPTION_STACK_OVERFLOW ? 0 : 2;
    });
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
}

TEST(SehGuard, APassedOnFaultEndsTheProcessByItsSignal) {
    const int segv = RunInChild([] {
        (void)SehTry([] { WriteAtNull(); }, [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; });
        return 0;
    });
    EXPECT_TRUE(KilledBy(segv, SIGSEGV)) << segv;
#if defined(__x86_64__)
    const int fpe = RunInChild([] {
        (void)SehTry([] { (void)DivideBy(0); }, [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; });
        return 0;
    });
    EXPECT_TRUE(KilledBy(fpe, SIGFPE)) << fpe;
#endif
}

TEST(SehGuard, FaultsOutsideAGuardKeepTheirDefaultAction) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer takes a fault outside any guard itself and ends the process with its own "
                    "report and status";
#endif
    const int status = RunInChild([] {
        (void)Caught([] { WriteAtNull(); });  // the handlers are installed
        WriteAtNull();
        return 0;
    });
    EXPECT_TRUE(KilledBy(status, SIGSEGV)) << status;
    // A fault signal sent by another process is not a fault of a guarded call.
    const int sent = RunInChild([] {
        EXCEPTION_RECORD r{};
        (void)SehTry([] { kill(getpid(), SIGSEGV); }, Handle, &r);
        return 0;
    });
    EXPECT_TRUE(KilledBy(sent, SIGSEGV)) << sent;
}

}  // namespace
