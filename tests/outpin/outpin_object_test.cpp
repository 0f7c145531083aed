// The output pin as an object: its executor and task chain by processor count and creation
// failures, its attribute store and KS face, its queue side, the sample road of this build, the
// media-type change on both sides of the allocator-usage build, its processors, its destruction,
// and the process-wide null pin.
#include <gtest/gtest.h>
#include <windows.h>
#include <ksmedia.h>
#include <mfapi.h>

#include <atomic>
#include <future>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "outpin/NullOutPin.h"
#include "processors/VP_Privacy.h"
#include "outpin/OutPin.h"
#include "outpin/OutPinExecutor.h"
#include "pins/pin_test_support.h"
#include "processors/BaseVideoProcessor.h"

using namespace pintest;

namespace {

// A processor that records the media types it is given and when it is destroyed.
class RecordingProcessor final : public CBaseVideoProcessor {
public:
    RecordingProcessor(std::string name, std::vector<std::string>* destroyed)
        : CBaseVideoProcessor(GUID_NULL, 0), m_destroyed(destroyed) {
        m_name = std::move(name);
    }
    ~RecordingProcessor() override {
        if (m_destroyed) m_destroyed->push_back(m_name);
    }
    void OnPropertyChange(BaseProperty*) override {}
    HRESULT ChangeMediaType(IMFMediaType* type) override {
        types.push_back(type);
        return S_OK;
    }
    HRESULT Process(CSampleManager*) override { return E_NOTIMPL; }
    HRESULT Process(IMFSample**, IMFMediaType*) override { return E_NOTIMPL; }
    HRESULT Process(BYTE*, UINT32, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT Process() override { return E_NOTIMPL; }
    BOOL GetEnableProcess() override { return TRUE; }

    std::vector<IMFMediaType*> types;

private:
    std::vector<std::string>* m_destroyed;
};

// A KS control that answers every property with its own code and counts the calls.
class CountingKsControl final : public IKsControl {
public:
    static constexpr HRESULT kAnswer = HRESULT(0x8007001F);
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IKsControl) return E_NOINTERFACE;
        *ppv = static_cast<IKsControl*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG*) override {
        ++calls;
        return kAnswer;
    }
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_FAIL; }
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_FAIL; }
    std::atomic<int> calls{0};

private:
    ~CountingKsControl() = default;
    std::atomic<ULONG> m_refs{0};
};

// What the executor-creation hook does: record each attempt, fail those listed.
struct CreationScript {
    std::set<UINT32> failAt;
    enum class Throw { BadAlloc, OutOfRange, Other } what = Throw::BadAlloc;
    std::vector<UINT32> attempts;
};
CreationScript* g_script = nullptr;
void ScriptedCreation(UINT32 workers) {
    g_script->attempts.push_back(workers);
    if (!g_script->failAt.count(workers)) return;
    switch (g_script->what) {
        case CreationScript::Throw::BadAlloc: throw std::bad_alloc();
        case CreationScript::Throw::OutOfRange: throw std::out_of_range("arena slot");
        case CreationScript::Throw::Other: throw std::runtime_error("no threads");
    }
}
class ScopedCreationScript {
public:
    explicit ScopedCreationScript(CreationScript* script) {
        g_script = script;
        SetExecutorCreateHookForTest(&ScriptedCreation);
    }
    ~ScopedCreationScript() {
        SetExecutorCreateHookForTest(nullptr);
        g_script = nullptr;
    }
    ScopedCreationScript(const ScopedCreationScript&) = delete;
    ScopedCreationScript& operator=(const ScopedCreationScript&) = delete;
};

class OutPinTest : public PinTest {
protected:
    ComPtr<COutPin> NewPin(CQsDMFT* owner = nullptr, IKsControl* ks = nullptr) {
        return Adopt(new COutPin(0, owner ? owner : m_owner.Get(), ks));
    }
    // A pin with a queue whose chain serves `type` unchanged, running.
    ComPtr<COutPin> RunningPin(IMFMediaType* type) {
        ComPtr<COutPin> pin = NewPin();
        pin->CreatePinQueue(0);
        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, type, type, DeviceStreamState_Run), S_OK);
        DrainEvents(m_owner.Get());
        return pin;
    }
    // Waits until the pin's sample tasks have run (the task road queues asynchronously).
    static void Settle(COutPin* pin) {
        if (pin->GetExecutor()) pin->GetExecutor()->WaitForAll();
    }
    static bool HasLine(const moduletest::TraceCapture& trace, const std::string& part) {
        for (const std::string& line : trace.Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(OutPinTest, WorkerCountAndSerialProcessingByProcessorCount) {
    struct Case {
        DWORD processors;
        UINT32 workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 4}, {10, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processors);
        ScopedProcessorCount processors(c.processors);
        moduletest::TraceCapture trace;
        ComPtr<CQsDMFT> owner = Adopt(new CQsDMFT());  // the run-sync flag is per transform and sticky
        ComPtr<COutPin> pin = NewPin(owner.Get());

        EXPECT_EQ(pin->GetWorkerThreadCount(), c.workers);
        const bool serial = c.workers == 1;
        EXPECT_EQ(pin->GetExecutor() == nullptr, serial);
        if (!serial) {
            EXPECT_EQ(pin->GetExecutor()->WorkerCount(), c.workers);
        }
        EXPECT_EQ(owner->m_bRunSyncProcess, serial ? 1u : 0u);
        EXPECT_EQ(pin->RunsSerially(), serial);
        EXPECT_TRUE(trace.Logged("NumberOfProcessors:" + std::to_string(c.processors) + "\n"));
        EXPECT_EQ(trace.Logged("Stopped allocate Executor with numThreads=1, run sync process\n"), serial);
        EXPECT_EQ(trace.Logged("Executor allocated successfully with numThreads=" + std::to_string(c.workers) + "\n"),
                  !serial);
        EXPECT_TRUE(HasLine(trace, "Executor Version:oneTBB "));

        // The chain starts with the seed: one finished-or-running empty task, id -1.
        const TaskChainState chain = pin->GetTaskChainState();
        EXPECT_EQ(chain.futures, 1u);
        EXPECT_EQ(chain.ids, 1u);
        EXPECT_EQ(chain.lastTaskId, -1);
        EXPECT_TRUE(chain.lastFutureValid);
    }
}

TEST_F(OutPinTest, FailedExecutorCreationHalvesTheWorkerCount) {
    struct Case {
        const char* name;
        DWORD processors;
        std::set<UINT32> failAt;
        CreationScript::Throw what;
        std::vector<UINT32> attempts;
        UINT32 workers;
        const char* failureLine;  // the first failure's line
    } cases[] = {
        {"fails at 8, then 4 works", 10, {8}, CreationScript::Throw::BadAlloc, {8, 4}, 4,
         "Failed to allocate Executor with numThreads=8, hr=0X8007000E\n"},
        {"every attempt fails", 10, {8, 4, 2}, CreationScript::Throw::BadAlloc, {8, 4, 2}, 1,
         "Failed to allocate Executor with numThreads=8, hr=0X8007000E\n"},
        {"out of range", 6, {4}, CreationScript::Throw::OutOfRange, {4, 2}, 2,
         "Failed to allocate Executor with numThreads=4, hr=0XC00D36BF\n"},
        {"anything else", 4, {2}, CreationScript::Throw::Other, {2}, 1,
         "Failed to allocate Executor with numThreads=2, hr=0X8000FFFF\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedProcessorCount processors(c.processors);
        CreationScript script{c.failAt, c.what, {}};
        ScopedCreationScript hook(&script);
        moduletest::TraceCapture trace;
        ComPtr<CQsDMFT> owner = Adopt(new CQsDMFT());
        ComPtr<COutPin> pin = NewPin(owner.Get());

        EXPECT_EQ(script.attempts, c.attempts);
        EXPECT_EQ(pin->GetWorkerThreadCount(), c.workers);
        EXPECT_EQ(pin->GetExecutor() != nullptr, c.workers > 1);
        EXPECT_EQ(owner->m_bRunSyncProcess, c.workers == 1 ? 1u : 0u);
        EXPECT_TRUE(trace.Logged(c.failureLine));
        // Serial or not, the chain is seeded.
        EXPECT_TRUE(pin->GetTaskChainState().lastFutureValid);
        EXPECT_EQ(pin->GetTaskChainState().lastTaskId, -1);
    }
}

TEST_F(OutPinTest, AttributeStoreAndKsFace) {
    ComPtr<CountingKsControl> ks = Adopt(new CountingKsControl());
    ComPtr<COutPin> pin = NewPin(nullptr, ks.Get());
    UINT32 count = 0;
    ASSERT_EQ(pin->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(MFGetAttributeUINT32(pin.Get(), MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(pin.Get(), MF_TRANSFORM_ASYNC, 0), 1u);
    WCHAR url[64] = {};
    ASSERT_EQ(pin->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, 64, nullptr), S_OK);
    EXPECT_STREQ(url, L"Quorvex_CameraExtensionMft");

    KSPROPERTY request = {PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET};
    ULONG bytes = 0;
    ComPtr<IKsControl> face;
    ASSERT_EQ(pin->QueryInterface(IID_PPV_ARGS(&face)), S_OK);
    EXPECT_EQ(face->KsProperty(&request, sizeof(request), nullptr, 0, &bytes), CountingKsControl::kAnswer);
    EXPECT_EQ(ks->calls.load(), 1);
    EXPECT_EQ(NewPin()->KsProperty(&request, sizeof(request), nullptr, 0, &bytes), E_NOTIMPL);
}

TEST_F(OutPinTest, PinQueueIsCreatedOnce) {
    ComPtr<COutPin> pin = NewPin();
    EXPECT_EQ(pin->GetPinQueue(), nullptr);
    pin->CreatePinQueue(0);
    CPinQueue* first = pin->GetPinQueue();
    ASSERT_NE(first, nullptr);
    moduletest::TraceCapture trace;
    pin->CreatePinQueue(0);
    EXPECT_EQ(pin->GetPinQueue(), first);
    EXPECT_TRUE(HasLine(trace, "failed error hr = 0x8000FFFF"));
}

TEST_F(OutPinTest, SampleRoadOfThisBuild) {
    ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_NV12, 640, 480);
    ComPtr<COutPin> pin = RunningPin(type.Get());

    // Outside Run nothing happens.
    pin->SetStreamState(DeviceStreamState_Pause);
    ComPtr<IMFSample> paused = NewSample();
    EXPECT_EQ(pin->AddSample(paused.Get(), nullptr), S_OK);
    EXPECT_EQ(pin->GetPinQueue()->GetSampleCount(), 0u);
    EXPECT_EQ(RefCount(paused.Get()), 1u);

    // In Run the frame is queued with the consumer's reference and one have-output, in order.
    pin->SetStreamState(DeviceStreamState_Run);
    m_owner->m_bSampleDone = 0;
    ComPtr<IMFSample> a = WholeFrameSample(type.Get()), b = WholeFrameSample(type.Get());
    EXPECT_EQ(pin->AddSample(a.Get(), nullptr), S_OK);
    EXPECT_EQ(pin->AddSample(b.Get(), nullptr), S_OK);
    Settle(pin.Get());
    EXPECT_EQ(m_owner->m_bSampleDone.load(), 1);
    EXPECT_EQ(CountEvents(DrainEvents(m_owner.Get()), METransformHaveOutput), 2u);
    for (IMFSample* expected : {a.Get(), b.Get()}) {
        CAutoLock lock(pin->GetLock());
        IMFSample* out = nullptr;
        ASSERT_EQ(pin->GetPinQueue()->Remove(&out), S_OK);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(RefCount(out), 2u);  // ours and the consumer's
        out->Release();
    }
    EXPECT_EQ(pin->AddSample(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(OutPinTest, ARefusedInsertIsTracedOnly) {
    ComPtr<COutPin> pin = NewPin();
    pin->CreatePinQueue(0);  // no chain: the insert is refused
    pin->SetStreamState(DeviceStreamState_Run);
    DrainEvents(m_owner.Get());
    ComPtr<IMFSample> sample = NewSample();
    EXPECT_EQ(pin->AddSample(sample.Get(), nullptr), S_OK);
    Settle(pin.Get());
    EXPECT_TRUE(DrainEvents(m_owner.Get()).empty());
    EXPECT_EQ(RefCount(sample.Get()), 1u);
}

TEST_F(OutPinTest, FlushReleasesBothReferencesAndKeepsTheChain) {
    ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_YUY2, 640, 480);
    ComPtr<COutPin> pin = RunningPin(type.Get());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pin->AddSample(WholeFrameSample(type.Get()).Get(), nullptr), S_OK);
    Settle(pin.Get());
    EXPECT_EQ(SamplesAlive(), 3);
    EXPECT_EQ(pin->FlushQueue(), S_OK);
    EXPECT_EQ(SamplesAlive(), 0);
    {
        CAutoLock lock(pin->GetLock());
        IMFSample* out = nullptr;
        EXPECT_EQ(pin->GetPinQueue()->Remove(&out), MF_E_TRANSFORM_NEED_MORE_INPUT);
    }
    ASSERT_EQ(pin->AddSample(WholeFrameSample(type.Get()).Get(), nullptr), S_OK);
    Settle(pin.Get());
    EXPECT_EQ(pin->GetPinQueue()->GetSampleCount(), 1u);
}

TEST_F(OutPinTest, MediaTypeChangeOnBothSidesOfTheAllocatorUsageBuild) {
    ComPtr<IMFMediaType> mjpg = VideoType(MFVideoFormat_MJPG, 1280, 720);
    ComPtr<IMFMediaType> yuy2 = VideoType(MFVideoFormat_YUY2, 1280, 720);
    struct Case {
        const char* name;
        BYTE build19041OrLater;
        IMFMediaType* in;
        IMFMediaType* out;
        DeviceStreamState state;
        HRESULT result;
        DeviceStreamState stateAfter;
        bool processorsTold;
    } cases[] = {
        // From 19041 the chain is built by allocator usage: the null tee whatever the types.
        {"19041: MJPG to YUY2", 1, mjpg.Get(), yuy2.Get(), DeviceStreamState_Run, S_OK, DeviceStreamState_Run, true},
        // Before it the types decide: a decoder tee.
        {"before 19041: MJPG to YUY2", 0, mjpg.Get(), yuy2.Get(), DeviceStreamState_Run, S_OK, DeviceStreamState_Run,
         true},
        {"before 19041: unchanged YUY2", 0, yuy2.Get(), yuy2.Get(), DeviceStreamState_Run, S_OK, DeviceStreamState_Run,
         true},
        {"pause: processors keep their type", 1, yuy2.Get(), yuy2.Get(), DeviceStreamState_Pause, S_OK,
         DeviceStreamState_Pause, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_owner->m_bOSBuild19041OrLater = c.build19041OrLater;
        ComPtr<COutPin> pin = NewPin();
        pin->CreatePinQueue(0);
        auto* processor = new RecordingProcessor("VP_Rotate", nullptr);
        ASSERT_EQ(pin->AddVideoProcessor(processor), S_OK);

        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, c.in, c.out, c.state), c.result);
        EXPECT_EQ(pin->GetStreamState(), c.stateAfter);
        ComPtr<IMFMediaType> current;
        EXPECT_EQ(pin->GetMediaType(&current), SUCCEEDED(c.result) ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET);
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(current.Get(), c.out);
        }
        EXPECT_EQ(pin->GetPinQueue()->HasHeadTee(), SUCCEEDED(c.result));
        EXPECT_EQ(processor->types.size(), c.processorsTold ? 1u : 0u);
        if (c.processorsTold) {
            EXPECT_EQ(processor->GetOwnerPin(), pin.Get());
        }
    }
    ComPtr<COutPin> noQueue = NewPin();
    EXPECT_EQ(noQueue->ChangeMediaTypeFromInpin(nullptr, yuy2.Get(), yuy2.Get(), DeviceStreamState_Run), E_UNEXPECTED);
}

TEST_F(OutPinTest, ProcessorsAreFoundByExactNameAndDeletedInOrder) {
    std::vector<std::string> destroyed;
    {
        ComPtr<COutPin> pin = NewPin();
        EXPECT_EQ(pin->AddVideoProcessor(nullptr), E_POINTER);
        ASSERT_EQ(pin->AddVideoProcessor(new RecordingProcessor("VP_Privacy", &destroyed)), S_OK);
        ASSERT_EQ(pin->AddVideoProcessor(new RecordingProcessor("VP_FaceROI", &destroyed)), S_OK);
        ASSERT_EQ(pin->AddVideoProcessor(new RecordingProcessor("VP_FaceROI", &destroyed)), S_OK);
        EXPECT_EQ(pin->GetVideoProcessorCount(), 3u);
        CBaseVideoProcessor* found = pin->GetVideoProcessor("VP_FaceROI");
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetName(), "VP_FaceROI");
        EXPECT_EQ(pin->GetVideoProcessor("VP_FaceRO"), nullptr);
        EXPECT_EQ(pin->GetVideoProcessor("VP_FaceROI2"), nullptr);
        EXPECT_EQ(pin->ProcessSample(NewSample().Get(), nullptr), E_NOTIMPL);
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"VP_Privacy", "VP_FaceROI", "VP_FaceROI"}));
}

TEST_F(OutPinTest, DestructionWaitsForEveryTaskAndReleasesTheQueue) {
    ScopedProcessorCount processors(6);  // four workers
    ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_NV12, 640, 480);
    ComPtr<COutPin> pin = RunningPin(type.Get());
    ASSERT_NE(pin->GetExecutor(), nullptr);
    ASSERT_EQ(pin->AddSample(NewSample().Get(), nullptr), S_OK);

    // More tasks than workers, all held at a gate while the pin's last reference goes.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> released{false};
    std::atomic<int> finished{0}, finishedAfterRelease{0};
    constexpr int kTasks = 10;
    for (int i = 0; i < kTasks; ++i) {
        pin->GetExecutor()->Async([&, open] {
            open.wait();
            std::this_thread::yield();
            if (released.load()) finishedAfterRelease.fetch_add(1);
            finished.fetch_add(1);
        });
    }
    COutPin* raw = pin.Detach();
    std::thread releaser([&] {
        raw->Release();
        released = true;
    });
    gate.set_value();
    releaser.join();
    EXPECT_EQ(finished.load(), kTasks);
    EXPECT_EQ(finishedAfterRelease.load(), 0);
    EXPECT_EQ(SamplesAlive(), 0);
}

TEST_F(OutPinTest, NullPinIsOneProcessWidePinWithoutProcessorsOrOwner) {
    CNullOutPin* pin = CNullOutPin::GetInstance();
    ASSERT_NE(pin, nullptr);
    std::future<CNullOutPin*> other = std::async(std::launch::async, [] { return CNullOutPin::GetInstance(); });
    EXPECT_EQ(other.get(), pin);
    EXPECT_EQ(pin->GetStreamId(), 0u);
    EXPECT_EQ(pin->GetOwner(), nullptr);
    for (const char* name : {"VP_Privacy", "VP_SwShutter", "VP_FaceROI", "VP_PTZ", "VP_Rotate"}) {
        EXPECT_EQ(pin->GetVideoProcessor(name), nullptr) << name;
    }
    // It takes no processor either: the caller keeps the one it offered.
    std::unique_ptr<VP_Privacy> privacy = std::make_unique<VP_Privacy>(nullptr);
    EXPECT_EQ(pin->AddVideoProcessor(privacy.get()), E_ACCESSDENIED);
    EXPECT_EQ(pin->GetVideoProcessorCount(), 0u);
}

}  // namespace
