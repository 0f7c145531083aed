// Start-up, work queues and work items of the Media Foundation runtime.
#include <gtest/gtest.h>
#include <mf/workqueue.h>
#include <mferror.h>

#include <future>
#include <thread>
#include <vector>

#include "mf_callback_util.h"
#include "plat/clock.h"
#include "plat/mf_test.h"
#include "processthreadsapi.h"

using Microsoft::WRL::ComPtr;
using mftest::Callback;
using mftest::Counter;
using mftest::State;

namespace {

// Starts the runtime once for each test and requires a balanced count at the end. A test that
// calls MFShutdown itself must start the runtime again before it returns.
class MfWorkQueue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override {
        // Shutdown comes before the counts because queued or running items hold their states and
        // results until they finish or are dropped.
        EXPECT_EQ(MFShutdown(), S_OK);
        EXPECT_EQ(plat::MFStartupCount(), 0);
        EXPECT_EQ(State::Live(), 0);
        EXPECT_EQ(plat::LiveAsyncResultCount(), 0);
    }
};

// Runs without the fixture, since the first checks need a runtime that is not started.
TEST(MfStartup, CountedAndRequiredForQueues) {
    ASSERT_EQ(plat::MFStartupCount(), 0);
    DWORD q = 0;
    EXPECT_EQ(MFAllocateWorkQueue(&q), MF_E_SHUTDOWN);
    auto cb = Callback::Make([](IMFAsyncResult*) {});
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, cb.Get(), nullptr), MF_E_SHUTDOWN);
    // A refused start must not be counted. Below, two good starts and one shutdown leave 1; had
    // this one counted, they would leave 2.
    EXPECT_EQ(MFStartup(0x00020071), MF_E_BAD_STARTUP_VERSION);

    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_LITE), S_OK);
    EXPECT_GE(plat::WorkQueueThreadCount(), 4u);
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(plat::MFStartupCount(), 1);
    EXPECT_EQ(MFAllocateWorkQueue(&q), S_OK);  // still running
    EXPECT_EQ(MFShutdown(), S_OK);
    // The threads end with the last shutdown even though q was never unlocked.
    EXPECT_EQ(plat::WorkQueueThreadCount(), 0u);
    // The id was valid a moment ago, but a stopped runtime answers MF_E_SHUTDOWN, not
    // MF_E_INVALID_WORKQUEUE.
    EXPECT_EQ(MFLockWorkQueue(q), MF_E_SHUTDOWN);
}

TEST(MfStartup, SystemTimeFollowsThePlatformClock) {
    plat::ManualClock clock(5'000'000'000ull);
    // Declared after the clock, so it is destroyed first, while the clock still exists.
    plat::ScopedClock scoped(clock);
    // The clock counts nanoseconds and the result is in units of 100 ns: 5,000,000,000 / 100 =
    // 50,000,000. The 3 ms added below are 30,000 units.
    EXPECT_EQ(MFGetSystemTime(), 50'000'000);
    clock.AdvanceMs(3);
    EXPECT_EQ(MFGetSystemTime(), 50'030'000);
}

TEST_F(MfWorkQueue, ItemRunsOnAPoolThreadWithItsState) {
    const DWORD caller = GetCurrentThreadId();
    std::promise<std::pair<DWORD, int>> ran;
    auto cb = Callback::Make([&](IMFAsyncResult* r) {
        EXPECT_EQ(r->GetStatus(), S_OK);
        EXPECT_TRUE(plat::IsWorkQueueThread());
        ran.set_value({GetCurrentThreadId(), State::ValueOf(r->GetStateNoAddRef())});
    });
    // The state's temporary pointer ends with this statement, so the queued item has to hold its
    // own reference until the callback has read the value.
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, cb.Get(), State::Make(42).Get()), S_OK);
    // Blocks until the callback has delivered its values; the checks below compare them on the
    // calling thread.
    const auto [thread, value] = ran.get_future().get();
    EXPECT_NE(thread, caller);
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(plat::IsWorkQueueThread());
}

TEST_F(MfWorkQueue, SerialQueueRunsThousandItemsInOrderOneAtATime) {
    DWORD shared = 0, task = 0;
    ASSERT_EQ(MFLockSharedWorkQueue(L"Capture", 0, &task, &shared), S_OK);
    EXPECT_NE(task, 0u);
    DWORD serial = 0;
    // The serial queue runs on the shared one and keeps a lock on it, next to the lock taken
    // above.
    ASSERT_EQ(MFAllocateSerialWorkQueue(shared, &serial), S_OK);

    // The serial queue reports the class and task of the queue it runs on.
    DWORD serialTask = 0;
    ASSERT_EQ(MFGetWorkQueueMMCSSTaskId(serial, &serialTask), S_OK);
    EXPECT_EQ(serialTask, task);
    WCHAR cls[8];
    DWORD cch = ARRAYSIZE(cls);
    ASSERT_EQ(MFGetWorkQueueMMCSSClass(serial, cls, &cch), S_OK);
    EXPECT_STREQ(cls, L"Capture");
    // The size counts the terminator: seven letters and one null make 8. That is why 7 is too
    // small below.
    EXPECT_EQ(cch, 8u);
    cch = 7;
    EXPECT_EQ(MFGetWorkQueueMMCSSClass(serial, cls, &cch), MF_E_BUFFERTOOSMALL);

    constexpr int kItems = 1000;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::vector<int> order;
    order.reserve(kItems);
    mftest::Counter done;
    auto cb = Callback::Make([&](IMFAsyncResult* r) {
        // A count that was not 0 before the add means another item is still inside the callback.
        if (running.fetch_add(1) != 0) ++overlaps;
        order.push_back(State::ValueOf(r->GetStateNoAddRef()));  // safe only if items never overlap
        // Gives other threads a chance to run while this item is still counted, which makes a
        // wrong overlap more likely to be seen.
        std::this_thread::yield();
        running.fetch_sub(1);
        // Comes last, so the count reaches 1000 only after all the pushes to order are done.
        done.Add();
    });
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(MFPutWorkItem(serial, cb.Get(), State::Make(i).Get()), S_OK);
    ASSERT_TRUE(done.WaitFor(kItems));
    EXPECT_EQ(overlaps.load(), 0);
    std::vector<int> expected(kItems);
    for (int i = 0; i < kItems; ++i) expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);

    // Releases the serial queue's hold on the shared queue, so the next unlock is the last one and
    // ends it.
    EXPECT_EQ(MFUnlockWorkQueue(serial), S_OK);
    EXPECT_EQ(MFUnlockWorkQueue(shared), S_OK);
    EXPECT_FALSE(plat::GetWorkQueueRecord(shared).exists);
}

TEST_F(MfWorkQueue, SharedQueueIsOnePerClassAndCountsLocks) {
    DWORD a = 0, b = 0, taskA = 0, taskB = 0;
    ASSERT_EQ(MFLockSharedWorkQueue(L"Capture", 0, &taskA, &a), S_OK);
    // Class names are matched without regard to case, so this locks the same queue again and
    // returns the same task.
    ASSERT_EQ(MFLockSharedWorkQueue(L"capture", 0, &taskB, &b), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(taskA, taskB);
    EXPECT_EQ(plat::GetWorkQueueRecord(a).lockCount, 2);

    DWORD serial = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(a, &serial), S_OK);
    EXPECT_EQ(plat::GetWorkQueueRecord(a).lockCount, 3);  // the serial queue holds its base
    // These two unlocks give back the caller's own locks, 3 to 1. The queue lives on through the
    // serial queue's hold.
    ASSERT_EQ(MFUnlockWorkQueue(a), S_OK);
    ASSERT_EQ(MFUnlockWorkQueue(a), S_OK);
    EXPECT_TRUE(plat::GetWorkQueueRecord(a).exists);
    ASSERT_EQ(MFUnlockWorkQueue(serial), S_OK);  // the last lock of the base goes with it
    EXPECT_FALSE(plat::GetWorkQueueRecord(a).exists);

    // No class: a task cannot be asked for; without a task pointer each caller gets its own
    // private multithreaded queue, ended by its one unlock.
    DWORD plain = 0, other = 0;
    // The task id is an input as well as an output, so the id from the Capture queue is cleared
    // before the call.
    taskA = 0;
    EXPECT_EQ(MFLockSharedWorkQueue(L"", 0, &taskA, &plain), E_INVALIDARG);
    ASSERT_EQ(MFLockSharedWorkQueue(L"", 0, nullptr, &plain), S_OK);
    ASSERT_EQ(MFLockSharedWorkQueue(L"", 0, nullptr, &other), S_OK);
    EXPECT_NE(plain, other);
    EXPECT_NE(plain & MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK, 0u);
    const plat::WorkQueueRecord r = plat::GetWorkQueueRecord(plain);
    EXPECT_TRUE(r.exists);
    EXPECT_FALSE(r.serial);
    EXPECT_FALSE(r.platformQueue);
    EXPECT_EQ(r.lockCount, 1);
    // Asking for the task of a queue without a class is no error; 0 means there is none.
    EXPECT_EQ(MFGetWorkQueueMMCSSTaskId(plain, &taskA), S_OK);
    EXPECT_EQ(taskA, 0u);
    Counter ran;
    auto cb = Callback::Make([&](IMFAsyncResult*) { ran.Add(); });
    ASSERT_EQ(MFPutWorkItem(plain, cb.Get(), nullptr), S_OK);
    // Waiting here lets the item run while its queue still exists, and while the local counter
    // that the callback refers to is alive.
    EXPECT_TRUE(ran.WaitFor(1));
    ASSERT_EQ(MFUnlockWorkQueue(plain), S_OK);
    ASSERT_EQ(MFUnlockWorkQueue(other), S_OK);
    EXPECT_FALSE(plat::GetWorkQueueRecord(plain).exists);
}

TEST_F(MfWorkQueue, UnknownAndEndedQueuesAreRefused) {
    auto cb = Callback::Make([](IMFAsyncResult*) {});
    // None of these ids names a queue, and the five calls below must refuse each with the same
    // error.
    const DWORD unknown[] = {MFASYNC_CALLBACK_QUEUE_UNDEFINED, 6, 0x7777, 0x00FF0000, MFASYNC_CALLBACK_QUEUE_ALL};
    for (DWORD id : unknown) {
        SCOPED_TRACE(id);
        EXPECT_EQ(MFPutWorkItem(id, cb.Get(), nullptr), MF_E_INVALID_WORKQUEUE);
        EXPECT_EQ(MFLockWorkQueue(id), MF_E_INVALID_WORKQUEUE);
        EXPECT_EQ(MFUnlockWorkQueue(id), MF_E_INVALID_WORKQUEUE);
        DWORD out = 0;
        EXPECT_EQ(MFAllocateSerialWorkQueue(id, &out), MF_E_INVALID_WORKQUEUE);
        EXPECT_EQ(MFGetWorkQueueMMCSSTaskId(id, &out), MF_E_INVALID_WORKQUEUE);
    }

    DWORD q = 0;
    ASSERT_EQ(MFAllocateWorkQueue(&q), S_OK);
    EXPECT_NE(q & MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK, 0u);
    // Allocation already counts as one lock, so this makes two. The first unlock leaves the queue
    // usable and the second ends it.
    ASSERT_EQ(MFLockWorkQueue(q), S_OK);
    ASSERT_EQ(MFUnlockWorkQueue(q), S_OK);
    EXPECT_EQ(MFPutWorkItem(q, cb.Get(), nullptr), S_OK);  // one lock left
    ASSERT_EQ(MFUnlockWorkQueue(q), S_OK);
    EXPECT_EQ(MFPutWorkItem(q, cb.Get(), nullptr), MF_E_INVALID_WORKQUEUE);
    // An ended queue is treated like an unknown one, so an extra unlock is an error.
    EXPECT_EQ(MFUnlockWorkQueue(q), MF_E_INVALID_WORKQUEUE);

    // Platform queues never end.
    EXPECT_EQ(MFUnlockWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD), S_OK);
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, cb.Get(), nullptr), S_OK);

    // A result from elsewhere has no callback to run.
    EXPECT_EQ(MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr), E_POINTER);
}

TEST_F(MfWorkQueue, EndingASerialQueueDropsItemsNotStarted) {
    DWORD serial = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD, &serial), S_OK);
    std::promise<void> started, release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> ran{0};
    auto cb = Callback::Make([&](IMFAsyncResult* r) {
        // Only item 0 blocks. As the queue is serial, items 1 to 5 have to wait behind it.
        if (State::ValueOf(r->GetStateNoAddRef()) == 0) {
            started.set_value();
            gate.wait();
        }
        ++ran;
    });
    for (int i = 0; i < 6; ++i) ASSERT_EQ(MFPutWorkItem(serial, cb.Get(), State::Make(i).Get()), S_OK);
    // Item 0 must be running before the unlock; otherwise it could be dropped with the others and
    // the counts below would not hold.
    started.get_future().wait();
    // One state belongs to the running item and five to the waiting ones; the test itself keeps
    // none.
    EXPECT_EQ(State::Live(), 6);
    // Returns while item 0 is still blocked, so ending the queue does not wait for a running item.
    ASSERT_EQ(MFUnlockWorkQueue(serial), S_OK);
    EXPECT_EQ(State::Live(), 1);  // the five waiting items and their states are gone
    // Must come before MFShutdown, which waits for item 0 and would otherwise never return.
    release.set_value();
    // MFShutdown in TearDown waits for the running item; only it has run.
    ASSERT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(ran.load(), 1);
    // Restores the start that the fixture's TearDown will shut down.
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
}

TEST_F(MfWorkQueue, InvokeCallbackUsesTheCallbacksQueueAndKeepsTheResult) {
    DWORD serial = 0;
    ASSERT_EQ(MFAllocateWorkQueue(&serial), S_OK);
    std::promise<IMFAsyncResult*> seen;
    // MFInvokeCallback is given only the result, so the queue to run on has to come from the
    // callback, which is handed its id here.
    auto cb = Callback::Make([&](IMFAsyncResult* r) { seen.set_value(r); }, serial);
    ComPtr<IMFAsyncResult> result;
    auto object = State::Make(7);
    ASSERT_EQ(MFCreateAsyncResult(object.Get(), cb.Get(), nullptr, &result), S_OK);
    // A marker that is only compared, never dereferenced. It differs from null, so a call that
    // cleared the out-pointer would be noticed.
    IUnknown* const kUntouched = reinterpret_cast<IUnknown*>(0x1);
    IUnknown* raw = kUntouched;
    EXPECT_EQ(result->GetState(&raw), E_POINTER);  // no state, and the out-pointer left alone
    EXPECT_EQ(raw, kUntouched);
    ComPtr<IUnknown> got;
    EXPECT_EQ(result->GetStateNoAddRef(), nullptr);
    ASSERT_EQ(result->GetObject(&got), S_OK);
    EXPECT_EQ(got.Get(), object.Get());
    // A failure code tells the delivered status apart from the S_OK that a plain work item
    // carries.
    ASSERT_EQ(result->SetStatus(E_ABORT), S_OK);

    ASSERT_EQ(MFInvokeCallback(result.Get()), S_OK);
    // This plain pointer holds no reference; result keeps the object alive for the checks below.
    IMFAsyncResult* delivered = seen.get_future().get();
    EXPECT_EQ(delivered, result.Get());
    EXPECT_EQ(delivered->GetStatus(), E_ABORT);
    EXPECT_EQ(MFUnlockWorkQueue(serial), S_OK);

    ComPtr<IMFAsyncResult> noCallback;
    // A result may be created without a callback; it is refused only when it is invoked.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, &noCallback), S_OK);
    raw = kUntouched;
    EXPECT_EQ(noCallback->GetObject(&raw), E_POINTER);
    EXPECT_EQ(raw, kUntouched);
    EXPECT_EQ(MFInvokeCallback(noCallback.Get()), E_INVALIDARG);
}

}  // namespace
