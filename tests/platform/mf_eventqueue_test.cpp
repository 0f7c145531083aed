// Media events and the event queue: blocking and asynchronous reads, one reader, shutdown.
#include <gtest/gtest.h>
#include <mfapi.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "mf_callback_util.h"
#include "plat/mf_test.h"
#include "processthreadsapi.h"

using Microsoft::WRL::ComPtr;
using mftest::Callback;
using mftest::Counter;
using mftest::State;

namespace {

// Drives media events and the event queue through their public calls, mostly under a fixture that
// starts the platform and makes a fresh queue for each test. Events are queued from the test's
// thread and read back with GetEvent or with BeginGetEvent, whose callback runs on a work-queue
// thread. Callbacks capture locals by reference, so a test waits for the callback's signal before
// it reads the results or leaves. TearDown runs after the test's locals are gone and compares the
// counts of live objects, so a lost reference fails the test that caused it.
class MfEventQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        // Baseline taken before the queue exists. TearDown compares events with it, while async
        // results and State objects must come down to zero.
        m_events = plat::LiveMediaEventCount();
        ASSERT_EQ(MFCreateEventQueue(&m_queue), S_OK);
    }
    void TearDown() override {
        // The queue goes first, so events it still holds are released before the counts are read.
        // The counts come after MFShutdown because a callback may still hold its result for a
        // moment after it has signalled the test.
        m_queue.Reset();
        EXPECT_EQ(MFShutdown(), S_OK);  // waits for callbacks still running
        EXPECT_EQ(plat::LiveMediaEventCount(), m_events);
        EXPECT_EQ(plat::LiveAsyncResultCount(), 0);
        EXPECT_EQ(State::Live(), 0);
    }

    // Blocks until a GetEvent of another thread is waiting in the queue.
    void WaitForBlockedReader() {
        // With no reader the poll gets MF_E_NO_EVENTS_AVAILABLE, and once another thread waits it
        // gets MF_E_MULTIPLE_SUBSCRIBERS. The queue must be empty here, since the poll would take
        // a queued event, and the loop ends only when a reader arrives.
        ComPtr<IMFMediaEvent> e;
        while (m_queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e) != MF_E_MULTIPLE_SUBSCRIBERS) std::this_thread::yield();
    }

    ComPtr<IMFMediaEventQueue> m_queue;

private:
    int64_t m_events = 0;
};

// A failed GetType is reported and leaves MEUnknown. Callers cast the expected constant to
// MediaEventType so both sides of the comparison have one type.
MediaEventType TypeOf(IMFMediaEvent* e) {
    MediaEventType t = MEUnknown;
    EXPECT_EQ(e->GetType(&t), S_OK);
    return t;
}

TEST(MfMediaEvent, CarriesTypeStatusValueAndAttributes) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = 77;
    ComPtr<IMFMediaEvent> e;
    // E_FAIL is data carried by the event: creating it still returns S_OK, and GetStatus gives the
    // code back.
    ASSERT_EQ(MFCreateMediaEvent(MEError, MEDeviceStreamCreated, E_FAIL, &v, &e), S_OK);
    GUID ext{};
    HRESULT status = S_OK;
    PROPVARIANT out;
    EXPECT_EQ(TypeOf(e.Get()), MediaEventType(MEError));
    ASSERT_EQ(e->GetExtendedType(&ext), S_OK);
    EXPECT_EQ(ext, MEDeviceStreamCreated);
    ASSERT_EQ(e->GetStatus(&status), S_OK);
    EXPECT_EQ(status, E_FAIL);
    ASSERT_EQ(e->GetValue(&out), S_OK);
    EXPECT_EQ(out.vt, VT_UI4);
    EXPECT_EQ(out.ulVal, 77u);
    // An event is an attribute store as well, so extra items can be set on it after creation.
    ASSERT_EQ(e->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, 2), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(e.Get(), MF_EVENT_MFT_INPUT_STREAM_ID, 0), 2u);

    // Taking &e releases the first event. A null value pointer is read back as VT_EMPTY, and out
    // can be reused without clearing because VT_UI4 owns nothing.
    ASSERT_EQ(MFCreateMediaEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr, &e), S_OK);
    ASSERT_EQ(e->GetValue(&out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
}

// A plain TEST, since the fixture would start the platform. It has its own suite name because
// gtest does not allow TEST and TEST_F in one suite.
TEST(MfEventQueueStopped, AnEventThatCannotBeDeliveredStaysQueued) {
    ASSERT_EQ(plat::MFStartupCount(), 0);  // no work queues: a callback cannot run
    ComPtr<IMFMediaEventQueue> q;
    ASSERT_EQ(MFCreateEventQueue(&q), S_OK);
    ASSERT_EQ(q->QueueEventParamVar(METransformMarker, GUID_NULL, S_OK, nullptr), S_OK);
    auto cb = Callback::Make([](IMFAsyncResult*) { ADD_FAILURE() << "invoked without a work queue"; });
    // An event is already waiting, so this request would have to be delivered at once. Its failure
    // must neither take the event nor leave a request behind, or the GetEvent below would not
    // return S_OK.
    EXPECT_EQ(q->BeginGetEvent(cb.Get(), nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> e;
    ASSERT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e), S_OK);
    EXPECT_EQ(TypeOf(e.Get()), MediaEventType(METransformMarker));
}

TEST_F(MfEventQueue, GetEventReadsInOrderAndWaits) {
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(m_queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e), MF_E_NO_EVENTS_AVAILABLE);
    ASSERT_EQ(m_queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
    auto object = State::Make(5);
    ASSERT_EQ(m_queue->QueueEventParamUnk(METransformHaveOutput, GUID_NULL, S_OK, object.Get()), S_OK);
    // From here the event's own reference keeps the State alive, and ValueOf below reads through
    // it.
    object.Reset();

    ASSERT_EQ(m_queue->GetEvent(0, &e), S_OK);
    EXPECT_EQ(TypeOf(e.Get()), MediaEventType(METransformNeedInput));
    ASSERT_EQ(m_queue->GetEvent(0, &e), S_OK);
    EXPECT_EQ(TypeOf(e.Get()), MediaEventType(METransformHaveOutput));
    PROPVARIANT v;
    ASSERT_EQ(e->GetValue(&v), S_OK);
    ASSERT_EQ(v.vt, VT_UNKNOWN);
    EXPECT_EQ(State::ValueOf(v.punkVal), 5);
    // Releases the reference that GetValue added; without this State::Live() would not reach zero
    // in TearDown.
    PropVariantClear(&v);
    e.Reset();

    // A blocked reader does not keep another thread from queueing; that event completes it.
    auto reader = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> got;
        const HRESULT hr = m_queue->GetEvent(0, &got);
        // An empty result is reported as MEUnknown, so TypeOf is not called on null.
        return std::make_pair(hr, got ? TypeOf(got.Get()) : MEUnknown);
    });
    WaitForBlockedReader();
    auto cb = Callback::Make([](IMFAsyncResult*) {});
    // A blocked GetEvent and a pending BeginGetEvent compete for the same single reader place.
    EXPECT_EQ(m_queue->BeginGetEvent(cb.Get(), nullptr), MF_E_MULTIPLE_SUBSCRIBERS);
    ASSERT_EQ(m_queue->QueueEventParamVar(METransformDrainComplete, GUID_NULL, S_OK, nullptr), S_OK);
    const auto [hr, type] = reader.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(type, MediaEventType(METransformDrainComplete));
}

TEST_F(MfEventQueue, BeginGetEventCompletesOnAQueueThreadWithOneRequestAtATime) {
    const DWORD caller = GetCurrentThreadId();
    std::promise<void> delivered;
    // Written on the callback's thread. The plain got needs no atomic because it is written before
    // set_value and read after the wait.
    std::atomic<DWORD> thread{0};
    std::atomic<bool> poolThread{false};
    ComPtr<IMFMediaEvent> got;
    auto cb = Callback::Make([&](IMFAsyncResult* r) {
        thread = GetCurrentThreadId();
        poolThread = plat::IsWorkQueueThread();
        EXPECT_EQ(State::ValueOf(r->GetStateNoAddRef()), 3);
        EXPECT_EQ(m_queue->EndGetEvent(r, &got), S_OK);
        // Signalled last: the test thread reads the captured variables as soon as this is set.
        delivered.set_value();
    });
    // The temporary ComPtr dies at the end of this statement, so the pending request must keep the
    // State alive until the callback reads 3 from it.
    ASSERT_EQ(m_queue->BeginGetEvent(cb.Get(), State::Make(3).Get()), S_OK);
    // Same callback but a null state instead of State 3, so this counts as a different request.
    EXPECT_EQ(m_queue->BeginGetEvent(cb.Get(), nullptr), MF_E_MULTIPLE_BEGIN);
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(m_queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e), MF_E_MULTIPLE_SUBSCRIBERS);

    ASSERT_EQ(m_queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr), S_OK);
    delivered.get_future().wait();
    EXPECT_NE(thread.load(), caller);
    EXPECT_TRUE(poolThread.load());
    ASSERT_TRUE(got);
    EXPECT_EQ(TypeOf(got.Get()), MediaEventType(METransformHaveOutput));
}

// A second read while one is pending answers by who asks; none of them adds a delivery.
TEST_F(MfEventQueue, SecondReadWhilePendingAnswersAsThePlatform) {
    Counter invoked;
    auto cb = Callback::Make([&](IMFAsyncResult* r) {
        ComPtr<IMFMediaEvent> e;
        EXPECT_EQ(m_queue->EndGetEvent(r, &e), S_OK);
        invoked.Add();
    });
    auto other = Callback::Make([](IMFAsyncResult*) { ADD_FAILURE() << "a refused request was invoked"; });
    auto state = State::Make(1), otherState = State::Make(2);
    ASSERT_EQ(m_queue->BeginGetEvent(cb.Get(), state.Get()), S_OK);
    struct Case {
        const char* what;
        // Run in the loop below, after the first request is pending, so each row meets the same
        // pending request.
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    ComPtr<IMFMediaEvent> e;
    // Repeating the same callback and state gives MF_S_MULTIPLE_BEGIN, a success code, yet it adds
    // no second delivery. The last row passes 0 for the flags and must still fail at once, or the
    // loop would hang.
    const Case cases[] = {
        {"the same callback and state", [&] { return m_queue->BeginGetEvent(cb.Get(), state.Get()); },
         MF_S_MULTIPLE_BEGIN},
        {"the same callback, another state", [&] { return m_queue->BeginGetEvent(cb.Get(), otherState.Get()); },
         MF_E_MULTIPLE_BEGIN},
        {"another callback", [&] { return m_queue->BeginGetEvent(other.Get(), state.Get()); },
         MF_E_MULTIPLE_SUBSCRIBERS},
        {"GetEvent without waiting", [&] { return m_queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e); },
         MF_E_MULTIPLE_SUBSCRIBERS},
        {"GetEvent that would wait", [&] { return m_queue->GetEvent(0, &e); }, MF_E_MULTIPLE_SUBSCRIBERS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;

    // The first event completes the one pending request. The callback does not ask again, so the
    // second event stays queued unless a refused call had left a request behind.
    ASSERT_EQ(m_queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_EQ(m_queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
    // Add runs after EndGetEvent, so once this returns the callback is no longer the subscriber
    // and GetEvent is allowed again.
    ASSERT_TRUE(invoked.WaitFor(1));
    ASSERT_EQ(m_queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e), S_OK);  // the second event waited in the queue
    EXPECT_EQ(TypeOf(e.Get()), MediaEventType(METransformNeedInput));
    EXPECT_EQ(invoked.Count(), 1);
}

// A result gives its event once, to the queue that made it; its callback is still the subscriber
// until it ends the result, so a GetEvent there fails at once instead of waiting.
TEST_F(MfEventQueue, EachResultEndsOnceAndOnlyOnItsQueue) {
    std::promise<void> done;
    // Each starts at a value the checks below reject, so an assignment that did not happen shows
    // up.
    HRESULT inside = S_OK, first = E_FAIL, second = S_OK;
    ComPtr<IMFMediaEvent> got, again;
    auto cb = Callback::Make([&](IMFAsyncResult* r) {
        ComPtr<IMFMediaEvent> e;
        inside = m_queue->GetEvent(0, &e);
        first = m_queue->EndGetEvent(r, &got);
        second = m_queue->EndGetEvent(r, &again);
        done.set_value();
    });
    ASSERT_EQ(m_queue->BeginGetEvent(cb.Get(), nullptr), S_OK);
    ASSERT_EQ(m_queue->QueueEventParamVar(METransformMarker, GUID_NULL, S_OK, nullptr), S_OK);
    done.get_future().wait();
    EXPECT_EQ(inside, MF_E_MULTIPLE_SUBSCRIBERS);
    EXPECT_EQ(first, S_OK);
    ASSERT_TRUE(got);
    EXPECT_EQ(TypeOf(got.Get()), MediaEventType(METransformMarker));
    EXPECT_EQ(second, E_FAIL);
    EXPECT_FALSE(again);

    // A result of another maker, and a result of another queue.
    ComPtr<IMFAsyncResult> foreign;
    // The foreign result wraps a real media event, so its refusal depends on who made the result
    // and not on the object inside.
    ASSERT_EQ(MFCreateAsyncResult(got.Get(), cb.Get(), nullptr, &foreign), S_OK);
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(m_queue->EndGetEvent(foreign.Get(), &e), E_FAIL);
    EXPECT_FALSE(e);

    ComPtr<IMFMediaEventQueue> other;
    ASSERT_EQ(MFCreateEventQueue(&other), S_OK);
    std::promise<HRESULT> crossed;
    auto otherCb = Callback::Make([&](IMFAsyncResult* r) {
        ComPtr<IMFMediaEvent> ev;
        const HRESULT hr = m_queue->EndGetEvent(r, &ev);
        // Ends the result on its own queue after the wrong queue refused it, so the event is taken
        // and the reader place is freed.
        other->EndGetEvent(r, &ev);
        crossed.set_value(hr);
    });
    ASSERT_EQ(other->BeginGetEvent(otherCb.Get(), nullptr), S_OK);
    ASSERT_EQ(other->QueueEventParamVar(MEUnknown, GUID_NULL, S_OK, nullptr), S_OK);
    EXPECT_EQ(crossed.get_future().get(), E_FAIL);
    EXPECT_EQ(other->Shutdown(), S_OK);
    EXPECT_EQ(other->Shutdown(), MF_E_SHUTDOWN);
}

TEST_F(MfEventQueue, EventLoopKeepsOrderWhenEventsArriveFirst) {
    // All 200 events are queued before the first read, so every BeginGetEvent finds one already
    // waiting.
    constexpr int kEvents = 200;
    for (int i = 0; i < kEvents; ++i) {
        ComPtr<IMFMediaEvent> e;
        ASSERT_EQ(MFCreateMediaEvent(MEUnknown, GUID_NULL, S_OK, nullptr, &e), S_OK);
        e->SetUINT32(MF_EVENT_MFT_CONTEXT, UINT32(i));
        ASSERT_EQ(m_queue->QueueEvent(e.Get()), S_OK);
    }
    std::vector<UINT32> seen;
    std::promise<void> done;
    // Declared before the lambda, which captures it by reference. A captured copy would make the
    // callback hold itself.
    ComPtr<Callback> loop;
    loop = Callback::Make([&](IMFAsyncResult* r) {
        ComPtr<IMFMediaEvent> e;
        ASSERT_EQ(m_queue->EndGetEvent(r, &e), S_OK);
        // The default ~0u marks a missing item and cannot be mistaken for an index from 0 to 199.
        // The push must come before the next BeginGetEvent, as the next callback may start on
        // another thread right away.
        seen.push_back(MFGetAttributeUINT32(e.Get(), MF_EVENT_MFT_CONTEXT, ~0u));
        if (seen.size() == kEvents)
            done.set_value();
        else
            ASSERT_EQ(m_queue->BeginGetEvent(loop.Get(), nullptr), S_OK);
    });
    ASSERT_EQ(m_queue->BeginGetEvent(loop.Get(), nullptr), S_OK);
    done.get_future().wait();
    for (UINT32 i = 0; i < kEvents; ++i) ASSERT_EQ(seen[i], i);
    loop.Reset();  // the callback held only by the test: no cycle remains
}

TEST_F(MfEventQueue, ShutdownWakesEveryWaiterAndRefusesLaterCalls) {
    auto reader = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> e;
        return m_queue->GetEvent(0, &e);
    });
    // Without this wait Shutdown could run first, and the reader would be refused on entry instead
    // of being woken.
    WaitForBlockedReader();
    ASSERT_EQ(m_queue->Shutdown(), S_OK);
    EXPECT_EQ(reader.get(), MF_E_SHUTDOWN);

    ComPtr<IMFMediaEvent> e;
    auto cb = Callback::Make([](IMFAsyncResult*) {});
    EXPECT_EQ(m_queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &e), MF_E_SHUTDOWN);
    EXPECT_EQ(m_queue->BeginGetEvent(cb.Get(), nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(m_queue->QueueEventParamVar(MEUnknown, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(m_queue->QueueEventParamUnk(MEUnknown, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(m_queue->Shutdown(), MF_E_SHUTDOWN);
}

TEST_F(MfEventQueue, ShutdownCompletesAPendingRequestAndDropsQueuedEvents) {
    std::promise<HRESULT> ended;
    auto cb = Callback::Make([&](IMFAsyncResult* r) {
        ComPtr<IMFMediaEvent> e;
        ended.set_value(m_queue->EndGetEvent(r, &e));
    });
    auto state = State::Make(1);
    ASSERT_EQ(m_queue->BeginGetEvent(cb.Get(), state.Get()), S_OK);
    // Leaves the pending request as the holder of the State, so a request lost at shutdown would
    // show in TearDown's count.
    state.Reset();
    ASSERT_EQ(m_queue->Shutdown(), S_OK);
    // The pending request is completed through its callback, and EndGetEvent then reports the
    // shutdown in place of an event.
    EXPECT_EQ(ended.get_future().get(), MF_E_SHUTDOWN);

    // Events still queued at shutdown are released with the queue's references.
    ComPtr<IMFMediaEventQueue> other;
    ASSERT_EQ(MFCreateEventQueue(&other), S_OK);
    const int64_t before = plat::LiveMediaEventCount();
    ASSERT_EQ(other->QueueEventParamVar(MEUnknown, GUID_NULL, S_OK, nullptr), S_OK);
    EXPECT_EQ(plat::LiveMediaEventCount(), before + 1);
    ASSERT_EQ(other->Shutdown(), S_OK);
    // The count falls while other still exists, so Shutdown itself releases the events, not the
    // queue's destruction.
    EXPECT_EQ(plat::LiveMediaEventCount(), before);
}

}  // namespace
