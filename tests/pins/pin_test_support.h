// Scaffolding shared by the pin and output-pin tests: a private machine with an owner transform,
// media types and samples, reference counts and the transform's queued events.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <vector>

#include "QsDMFT.h"
#include "module/module_test_util.h"
#include "outpin/OutPinExecutor.h"
#include "plat/mf_test.h"

namespace pintest {

using Microsoft::WRL::ComPtr;

// A video type as a driver lists it: major type, subtype, frame size and rate.
inline ComPtr<IMFMediaType> VideoType(const GUID& subtype, UINT32 width, UINT32 height, UINT32 numerator = 30,
                                      UINT32 denominator = 1) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
    EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, subtype), S_OK);
    EXPECT_EQ(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height), S_OK);
    EXPECT_EQ(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, numerator, denominator), S_OK);
    return type;
}

// A sample with one small memory buffer (the output pin drops a sample that has no buffer).
inline ComPtr<IMFSample> NewSample() {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(16, &buffer), S_OK);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    return sample;
}

// A sample whose buffer holds a whole frame of the type (3 bytes a pixel covers every
// uncompressed format), so the output pin passes it on.
inline ComPtr<IMFSample> WholeFrameSample(IMFMediaType* type) {
    UINT32 width = 0, height = 0;
    EXPECT_EQ(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height), S_OK);
    const DWORD bytes = width * height * 3;
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(bytes, &buffer), S_OK);
    EXPECT_EQ(buffer->SetCurrentLength(bytes), S_OK);
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    return sample;
}

// The object's reference count now.
inline ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// Takes the first reference of an object whose count starts at 0.
template <class T>
ComPtr<T> Adopt(T* object) {
    return ComPtr<T>(object);
}

// Drains the transform's event queue; the types in queue order, with their statuses.
struct QueuedEvent {
    MediaEventType type;
    HRESULT status;
};
inline std::vector<QueuedEvent> DrainEvents(CQsDMFT* transform) {
    std::vector<QueuedEvent> events;
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        if (transform->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event) != S_OK) break;
        QueuedEvent e{MEUnknown, S_OK};
        event->GetType(&e.type);
        event->GetStatus(&e.status);
        events.push_back(e);
    }
    return events;
}
inline size_t CountEvents(const std::vector<QueuedEvent>& events, MediaEventType type) {
    size_t n = 0;
    for (const QueuedEvent& e : events) n += (e.type == type);
    return n;
}

// The processor count that sizes the executors, for one scope.
class ScopedProcessorCount {
public:
    explicit ScopedProcessorCount(DWORD count) { SetExecutorProcessorCountForTest(count); }
    ~ScopedProcessorCount() { SetExecutorProcessorCountForTest(0); }
    ScopedProcessorCount(const ScopedProcessorCount&) = delete;
    ScopedProcessorCount& operator=(const ScopedProcessorCount&) = delete;
};

// A private machine with a started platform and a transform to own the pins. Pins are sized as on
// a four-processor machine (two workers) unless a test says otherwise.
class PinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        m_owner = Adopt(new CQsDMFT());
        m_liveSamples = plat::LiveSampleCount();
    }
    void TearDown() override {
        m_owner.Reset();
        MFShutdown();
    }
    // Samples made since SetUp and still alive.
    int64_t SamplesAlive() const { return plat::LiveSampleCount() - m_liveSamples; }

    moduletest::MachineScope m_machine;
    ScopedProcessorCount m_processors{4};
    ComPtr<CQsDMFT> m_owner;
    int64_t m_liveSamples = 0;
};

}  // namespace pintest
