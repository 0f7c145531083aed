// The media event generator: events in and out, blocking and asynchronous reads, and shutdown,
// stand-alone and as the transform's face.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <chrono>
#include <future>
#include <thread>

#include "module_test_util.h"
#include "plat/mf_test.h"
#include "platform/mf_callback_util.h"

using Microsoft::WRL::ComPtr;

namespace {

// Exercises CMediaEventGenerator through its COM methods, on its own and then through the
// interface a transform hands out. Events go in by QueueEvent or QueueEventObject and come out by
// GetEvent, waiting or not, or by a BeginGetEvent callback that calls EndGetEvent. Blocking reads
// run on a second thread, so that the test thread stays free to queue an event or shut the queue
// down, and a shutdown ends both kinds of wait with MF_E_SHUTDOWN. The fixture brackets each test
// with MFStartup and MFShutdown and compares the count of live events before and after.
ComPtr<CMediaEventGenerator> NewGenerator() {
    ComPtr<CMediaEventGenerator> generator(new CMediaEventGenerator());  // count 0 -> 1
    return generator;
}

// A failed GetType is reported without ending the test, since a function that returns a value
// cannot use ASSERT. The caller then gets MEUnknown, which the readers below also use for "no
// event".
MediaEventType TypeOf(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    EXPECT_EQ(event->GetType(&type), S_OK);
    return type;
}

class EventGenerator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        // Taken as a baseline rather than assumed to be zero, so events left alive earlier in the
        // process are not blamed on this test.
        m_liveEvents = plat::LiveMediaEventCount();
    }
    void TearDown() override {
        MFShutdown();  // waits for the work items still running (an async result holds its event)
        // The test body has returned by now and its ComPtr locals are gone, so a difference means
        // some other holder kept a reference.
        EXPECT_EQ(plat::LiveMediaEventCount(), m_liveEvents);  // every event was released
    }
    int64_t m_liveEvents = 0;
};

TEST_F(EventGenerator, StandAloneAnswersOnlyItsOwnInterfaces) {
    ComPtr<CMediaEventGenerator> generator = NewGenerator();
    ComPtr<IMFMediaEventGenerator> face;
    EXPECT_EQ(generator->QueryInterface(IID_PPV_ARGS(&face)), S_OK);
    EXPECT_EQ(face.Get(), static_cast<IMFMediaEventGenerator*>(generator.Get()));
    // Starts non-null so that the null check below proves the failed query cleared the pointer.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(generator->QueryInterface(IID_IMFTransform, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(EventGenerator, EventsLeaveInTheOrderTheyCame) {
    ComPtr<CMediaEventGenerator> generator = NewGenerator();
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 42;
    // E_FAIL is the status the event carries, not the outcome of the call: QueueEvent itself
    // returns S_OK and GetStatus gives E_FAIL back.
    ASSERT_EQ(generator->QueueEvent(METransformHaveOutput, GUID_NULL, E_FAIL, &value), S_OK);
    ComPtr<IMFMediaEvent> ready;
    ASSERT_EQ(MFCreateMediaEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr, &ready), S_OK);
    ASSERT_EQ(generator->QueueEventObject(ready.Get()), S_OK);

    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK);
    EXPECT_EQ(TypeOf(event.Get()), MediaEventType(METransformHaveOutput));
    HRESULT status = S_OK;
    EXPECT_EQ(event->GetStatus(&status), S_OK);
    EXPECT_EQ(status, E_FAIL);
    PROPVARIANT got;
    PropVariantInit(&got);
    ASSERT_EQ(event->GetValue(&got), S_OK);
    EXPECT_EQ(got.vt, VT_UI4);
    EXPECT_EQ(got.ulVal, 42u);
    PropVariantClear(&got);

    // Taking the address of a WRL ComPtr releases what it holds, so the first event is let go
    // before the second arrives.
    ASSERT_EQ(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK);
    EXPECT_EQ(event.Get(), ready.Get());  // the very object queued
    EXPECT_EQ(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE);
}

TEST_F(EventGenerator, EveryCallFailsOnceShutDown) {
    ComPtr<CMediaEventGenerator> generator = NewGenerator();
    ASSERT_EQ(generator->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), S_OK);  // dropped by the shutdown
    EXPECT_FALSE(generator->IsEventQueueShutdown());
    EXPECT_EQ(generator->ShutdownEventQueue(), S_OK);
    EXPECT_TRUE(generator->IsEventQueueShutdown());

    ComPtr<IMFMediaEvent> ready;
    ASSERT_EQ(MFCreateMediaEvent(MEUnknown, GUID_NULL, S_OK, nullptr, &ready), S_OK);
    auto callback = mftest::Callback::Make([](IMFAsyncResult*) {});
    ComPtr<IMFAsyncResult> result;
    // No BeginGetEvent issued this result. It only gives EndGetEvent a valid argument, so the
    // failure expected below is the shutdown and not a null pointer.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, callback.Get(), nullptr, &result), S_OK);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(generator->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(generator->QueueEventObject(ready.Get()), MF_E_SHUTDOWN);
    EXPECT_EQ(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    EXPECT_EQ(generator->GetEvent(0, &event), MF_E_SHUTDOWN);  // does not block
    EXPECT_EQ(generator->BeginGetEvent(callback.Get(), nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(generator->EndGetEvent(result.Get(), &event), MF_E_SHUTDOWN);
    // Only the first shutdown answers S_OK; a repeated one reports the state like the other calls.
    EXPECT_EQ(generator->ShutdownEventQueue(), MF_E_SHUTDOWN);
    EXPECT_EQ(generator->CreateEventQueue(), MF_E_SHUTDOWN);  // shut down for good
}

TEST_F(EventGenerator, BlockedReaderLeavesTheGeneratorFree) {
    ComPtr<CMediaEventGenerator> generator = NewGenerator();
    // A reader blocked in GetEvent must not keep this thread from queueing (it would hang here).
    auto reader = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = generator->GetEvent(0, &event);
        // The type is read only if an event came, so a failed GetEvent shows up as a wrong result
        // here and not as a null dereference.
        return std::make_pair(hr, event ? TypeOf(event.Get()) : MediaEventType(MEUnknown));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block first (not required)
    ASSERT_EQ(generator->QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr), S_OK);
    const auto [hr, type] = reader.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(type, MediaEventType(METransformHaveOutput));

    // A shutdown wakes a blocked reader with MF_E_SHUTDOWN.
    auto second = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> event;
        return generator->GetEvent(0, &event);
    });
    // The outcome does not hang on this delay: a reader that reaches GetEvent after the shutdown
    // gets MF_E_SHUTDOWN as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(generator->ShutdownEventQueue(), S_OK);
    EXPECT_EQ(second.get(), MF_E_SHUTDOWN);
}

TEST_F(EventGenerator, AsynchronousReadCompletesOnAWorkQueueThread) {
    ComPtr<CMediaEventGenerator> generator = NewGenerator();
    // Carries the result from the callback's thread to the test. The callback writes invokedOn and
    // onPool before set_value, so both can be read without a lock once the future's get() has
    // returned.
    std::promise<std::pair<HRESULT, MediaEventType>> done;
    std::thread::id invokedOn;
    bool onPool = false;
    auto callback = mftest::Callback::Make([&](IMFAsyncResult* result) {
        invokedOn = std::this_thread::get_id();
        onPool = plat::IsWorkQueueThread();
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = generator->EndGetEvent(result, &event);
        done.set_value({hr, event ? TypeOf(event.Get()) : MediaEventType(MEUnknown)});
    });
    // Begun while the queue is still empty, so the read is pending and the event queued below is
    // what completes it.
    ASSERT_EQ(generator->BeginGetEvent(callback.Get(), nullptr), S_OK);
    // The same request again succeeds without a second delivery (a second set_value would throw).
    EXPECT_EQ(generator->BeginGetEvent(callback.Get(), nullptr), MF_S_MULTIPLE_BEGIN);
    ASSERT_EQ(generator->QueueEvent(METransformInputStreamStateChanged, GUID_NULL, S_OK, nullptr), S_OK);

    const auto [hr, type] = done.get_future().get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(type, MediaEventType(METransformInputStreamStateChanged));
    EXPECT_NE(invokedOn, std::this_thread::get_id());
    EXPECT_TRUE(onPool);
}

TEST_F(EventGenerator, PendingAsynchronousReadEndsAtShutdown) {
    ComPtr<CMediaEventGenerator> generator = NewGenerator();
    std::promise<HRESULT> status;
    // The shutdown is delivered as the status of the asynchronous result, so the callback can read
    // it without calling EndGetEvent.
    auto callback = mftest::Callback::Make([&](IMFAsyncResult* result) { status.set_value(result->GetStatus()); });
    ASSERT_EQ(generator->BeginGetEvent(callback.Get(), nullptr), S_OK);
    EXPECT_EQ(generator->ShutdownEventQueue(), S_OK);
    EXPECT_EQ(status.get_future().get(), MF_E_SHUTDOWN);
}

// A generator whose queue could not be made.
class QueuelessGenerator final : public CMediaEventGenerator {
public:
    // The base constructor has already run and made its queue; dropping it here leaves the state a
    // failed creation would.
    QueuelessGenerator() { m_spQueue.Reset(); }
};

TEST_F(EventGenerator, MissingQueueIsNeverCalledThrough) {
    ComPtr<QueuelessGenerator> generator(new QueuelessGenerator());
    ComPtr<IMFMediaEvent> event;
    auto callback = mftest::Callback::Make([](IMFAsyncResult*) {});
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, callback.Get(), nullptr, &result), S_OK);
    EXPECT_EQ(generator->GetEvent(0, &event), E_OUTOFMEMORY);
    EXPECT_EQ(generator->BeginGetEvent(callback.Get(), nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(generator->EndGetEvent(result.Get(), &event), E_OUTOFMEMORY);
    EXPECT_EQ(generator->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), E_OUTOFMEMORY);
    // Unlike the calls above, this one is expected to answer S_OK with neither a queue nor an
    // event.
    EXPECT_EQ(generator->QueueEventObject(nullptr), S_OK);

    // The queue can be made later; a second call keeps it.
    ASSERT_EQ(generator->CreateEventQueue(), S_OK);
    // Queued between the two CreateEventQueue calls: had the second one replaced the queue, this
    // event would be lost and the GetEvent below would find nothing.
    ASSERT_EQ(generator->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), S_OK);
    EXPECT_EQ(generator->CreateEventQueue(), S_OK);
    EXPECT_EQ(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK);
    event.Reset();
    EXPECT_EQ(generator->ShutdownEventQueue(), S_OK);
}

TEST_F(EventGenerator, TransformFaceShutsWithTheTransform) {
    // Declared before the transform so that it is destroyed after it.
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    ComPtr<IMFMediaEventGenerator> events;
    ASSERT_EQ(transform.As(&events), S_OK);
    ASSERT_EQ(events->QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr), S_OK);
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), S_OK);
    event.Reset();

    // Needs no delay before the shutdown: a reader already waiting is woken, a late one finds the
    // queue shut, and both return MF_E_SHUTDOWN.
    auto reader = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> e;
        return events->GetEvent(0, &e);
    });
    ComPtr<IMFShutdown> shutdown;
    // The shutdown goes through the transform's IMFShutdown and not the generator's own method,
    // which shows that the transform shuts its event queue too.
    ASSERT_EQ(transform.As(&shutdown), S_OK);
    EXPECT_EQ(shutdown->Shutdown(), S_OK);
    EXPECT_EQ(reader.get(), MF_E_SHUTDOWN);
    EXPECT_EQ(events->QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
}

}  // namespace
