// The output pin's media-type change: the decoder-pipe decision and its failure, the decoder
// output format, the processors and delayed samples by state, and a change with tasks in flight.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "outpin/road_test_support.h"
#include "processors/BaseVideoProcessor.h"

using namespace roadtest;

namespace {

// A processor that counts the media types it is given.
class CountingProcessor final : public CBaseVideoProcessor {
public:
    explicit CountingProcessor(const char* name) : CBaseVideoProcessor(GUID_NULL, 0) { m_name = name; }
    void OnPropertyChange(BaseProperty*) override {}
    // The failure is deliberate: with two of these in one pin, the counters show whether the pin
    // goes on to the second after the first has failed.
    HRESULT ChangeMediaType(IMFMediaType*) override {
        ++changes;
        return E_FAIL;  // ignored by the pin
    }
    HRESULT Process(CSampleManager*) override { return E_NOTIMPL; }
    HRESULT Process(IMFSample**, IMFMediaType*) override { return E_NOTIMPL; }
    HRESULT Process(BYTE*, UINT32, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT Process() override { return E_NOTIMPL; }
    BOOL GetEnableProcess() override { return FALSE; }
    int changes = 0;
};

// Matches a part of a line, so the expected text need not include what the trace puts around it.
bool HasLine(const moduletest::TraceCapture& trace, const std::string& part) {
    for (const std::string& line : trace.Lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

class MediaTypeChangeTest : public PinTest {
protected:
    // The hook is passed as a pointer, so the caller's FrameHook has to outlive the pin. The queue
    // is created here because the tests reach through GetPinQueue and add samples at once.
    ComPtr<HookedOutPin> NewPin(const FrameHook* hook = nullptr) {
        ComPtr<HookedOutPin> pin = Adopt(new HookedOutPin(m_owner.Get(), hook));
        pin->CreatePinQueue(0);
        return pin;
    }
    // Held by the fixture because the case tables below keep raw pointers to these types.
    ComPtr<IMFMediaType> m_mjpg = VideoType(MFVideoFormat_MJPG, 8, 4);
    ComPtr<IMFMediaType> m_yuy2 = VideoType(MFVideoFormat_YUY2, 8, 4);
    ComPtr<IMFMediaType> m_nv12 = VideoType(MFVideoFormat_NV12, 8, 4);
};

TEST_F(MediaTypeChangeTest, DecoderPipeDecision) {
    struct Case {
        const char* name;
        UINT32 supportHw, pipeMode, decoderAvailable;
        IMFMediaType* in;
        IMFMediaType* out;
        bool triesDecoder;  // "Use HW MJPED decoder!!"
        bool notMjpgLine;
        UINT32 usePipeAfter;
        bool decoderMade;  // else a set-up that was tried turns hardware decode off for good
    } cases[] = {
        {"MJPG to YUY2", 1, 0, 1, m_mjpg.Get(), m_yuy2.Get(), true, false, 1, true},
        {"pipe mode, MJPG to YUY2", 1, 1, 1, m_mjpg.Get(), m_yuy2.Get(), true, false, 1, true},
        // Chosen by the output; the wrapper takes MJPEG and H.264 only.
        {"pipe mode, YUY2 to NV12", 1, 1, 1, m_yuy2.Get(), m_nv12.Get(), true, false, 1, false},
        {"pipe mode, MJPG to MJPG: not chosen", 1, 1, 1, m_mjpg.Get(), m_mjpg.Get(), false, true, 0, false},
        // MJPEG served as it comes: decoded frames would leave under the MJPEG type.
        {"MJPG to MJPG: not chosen", 1, 0, 1, m_mjpg.Get(), m_mjpg.Get(), false, true, 0, false},
        {"YUY2 input", 1, 0, 1, m_yuy2.Get(), m_yuy2.Get(), false, true, 0, false},
        {"no hardware decoder", 1, 0, 0, m_mjpg.Get(), m_yuy2.Get(), false, true, 0, false},
        {"hardware decode off", 0, 0, 1, m_mjpg.Get(), m_yuy2.Get(), false, false, 0, false},
        {"no input type", 1, 0, 1, nullptr, m_yuy2.Get(), false, false, 0, false},
    };
    m_owner->m_bOSBuild19041OrLater = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner is shared by the cases, and a decoder set-up that fails clears the first and
        // third of these switches. Without this reset the YUY2 to NV12 case would turn the decoder
        // off for the cases after it.
        m_owner->m_bSupportHWMjpegDecode = c.supportHw;
        m_owner->m_bHwDecodePipeMode = c.pipeMode;
        m_owner->m_bHwMjpegDecoderAvailable = c.decoderAvailable;
        m_owner->m_bUsePipe = 0;
        ComPtr<HookedOutPin> pin = NewPin();
        // Starts after the pin is built, so the lines searched below come from the change itself.
        moduletest::TraceCapture trace;
        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, c.in, c.out, DeviceStreamState_Run), S_OK);
        EXPECT_EQ(HasLine(trace, "Use HW MJPED decoder!!"), c.triesDecoder);
        EXPECT_EQ(HasLine(trace, "m_bSupportHWMjpegDecode TRUE but input type is not MFVideoFormat_MJPG!!"),
                  c.notMjpgLine);
        EXPECT_EQ(HasLine(trace, "[UsePipe] pInMediaType is NULL!"), c.in == nullptr);
        // The pipe flag records the choice, not its success: pipe mode with YUY2 to NV12 leaves it
        // at 1 with no decoder made. The road taken therefore follows the decoder, as checked
        // below.
        EXPECT_EQ(m_owner->m_bUsePipe, c.usePipeAfter);
        EXPECT_EQ(pin->GetMjpegDecoder() != nullptr, c.decoderMade);
        EXPECT_EQ(pin->UsesDecoderRoad(), c.decoderMade);
        if (c.decoderMade) {
            // No device manager: the software decoder, whose hardware flag is clear.
            EXPECT_EQ(pin->GetMjpegDecoder()->GetHardwareFlag(), 0u);
            EXPECT_EQ(m_owner->m_bSupportHWMjpegDecode, 1u);
        } else if (c.triesDecoder) {
            EXPECT_EQ(m_owner->m_bSupportHWMjpegDecode, 0u);
            EXPECT_EQ(m_owner->m_bHwMjpegDecoderAvailable, 0u);
            moduletest::TraceCapture again;
            // The same change again still succeeds but no longer tries the decoder, since the
            // failed attempt cleared the switches.
            EXPECT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, c.in, c.out, DeviceStreamState_Run), S_OK);
            EXPECT_FALSE(HasLine(again, "Use HW MJPED decoder!!"));
        }
        EXPECT_EQ(pin->GetStreamState(), DeviceStreamState_Run);
        // Compares pointers: the owner holds the very type object it was given.
        EXPECT_EQ(m_owner->m_pOutMediaType.Get(), c.out);
        EXPECT_EQ(pin->StreamCategory(), pin->GetPinQueue()->GetStreamCategory());
    }
}

TEST_F(MediaTypeChangeTest, DecoderOutputFormatFollowsTheInputType) {
    // One pin takes the steps in order because the format is kept between changes. The null input
    // leaves the 0x107 that NV12 set, so moving that step would change what it expects.
    ComPtr<HookedOutPin> pin = NewPin();
    m_owner->m_bOSBuild19041OrLater = 1;
    struct Step {
        IMFMediaType* in;
        UINT32 format;
    } steps[] = {{m_yuy2.Get(), 0x100}, {m_mjpg.Get(), 0x100}, {m_nv12.Get(), 0x107}, {nullptr, 0x107}};
    for (const Step& s : steps) {
        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, s.in, m_yuy2.Get(), DeviceStreamState_Pause), S_OK);
        EXPECT_EQ(pin->DecoderOutputFormat(), s.format);
    }
}

TEST_F(MediaTypeChangeTest, ProcessorsAndDelayedSamplesChangeOnlyForRunWithAType) {
    m_owner->m_bOSBuild19041OrLater = 1;
    struct Case {
        const char* name;
        DeviceStreamState state;
        bool withOutputType;
        bool told;
    } cases[] = {
        {"run", DeviceStreamState_Run, true, true},
        {"pause", DeviceStreamState_Pause, true, false},
        {"stop", DeviceStreamState_Stop, true, false},
        {"run without an output type", DeviceStreamState_Run, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<HookedOutPin> pin = NewPin();
        // The test keeps plain pointers and deletes nothing, so it reads the counters while the
        // pin is still alive.
        auto* first = new CountingProcessor("VP_Rotate");
        auto* second = new CountingProcessor("VP_PTZ");
        ASSERT_EQ(pin->AddVideoProcessor(first), S_OK);
        ASSERT_EQ(pin->AddVideoProcessor(second), S_OK);
        pin->AddDelayedSample(Frame(1).Get());
        EXPECT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, m_yuy2.Get(), c.withOutputType ? m_yuy2.Get() : nullptr,
                                                c.state),
                  S_OK);
        // A failing processor does not keep the next from its type.
        EXPECT_EQ(first->changes, c.told ? 1 : 0);
        EXPECT_EQ(second->changes, c.told ? 1 : 0);
        // A running change with an output type throws the delayed sample away; in the other cases
        // it stays with the pin.
        EXPECT_EQ(pin->DelayedSampleCount(), c.told ? 0u : 1u);
        EXPECT_EQ(pin->GetStreamState(), c.state);
    }
    // By now the pins are gone, so this also covers the delayed samples that the pause, stop and
    // untyped cases left behind.
    EXPECT_EQ(SamplesAlive(), 0);
}

TEST_F(MediaTypeChangeTest, AChangeWithTasksInFlightWaitsForThemWithoutHanging) {
    ScopedProcessorCount processors(10);  // eight workers
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // The shared future is copied into the hook, so several workers can wait on one gate. `hold`
    // is declared before the pin and so is destroyed after it.
    const FrameHook hold = [open](UINT32) { open.wait(); };
    m_owner->m_bOSBuild19041OrLater = 1;
    ComPtr<HookedOutPin> pin = NewPin(&hold);
    // The frames must run on workers. On the calling thread, the first AddSample would wait at a
    // gate that this same thread opens further down.
    ASSERT_NE(pin->GetExecutor(), nullptr);
    ASSERT_EQ(pin->ChangeMediaTypeFromInpin(nullptr, m_nv12.Get(), m_nv12.Get(), DeviceStreamState_Run), S_OK);
    for (UINT32 i = 1; i <= 20; ++i) ASSERT_EQ(pin->AddSample(Frame(i).Get(), nullptr), S_OK);

    // The change waits for tasks that wait for the gate, so calling it on this thread would never
    // return. It may start before or after the gate opens; the expectations hold for both orders.
    std::future<HRESULT> change = std::async(std::launch::async, [&] {
        return pin->ChangeMediaTypeFromInpin(nullptr, m_yuy2.Get(), m_yuy2.Get(), DeviceStreamState_Run);
    });
    gate.set_value();
    // The time limit turns a hang into a failed assertion, though the future of std::async still
    // waits for its thread when it is destroyed.
    ASSERT_EQ(change.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(change.get(), S_OK);
    // The flush released every frame that was in flight; the pin serves the new type.
    EXPECT_TRUE(DrainQueue(pin.Get()).empty());
    EXPECT_EQ(SamplesAlive(), 0);
    // The gate stays open once set, so the hook does not hold this frame.
    ASSERT_EQ(pin->AddSample(Frame(21).Get(), nullptr), S_OK);
    ASSERT_TRUE(Settle(pin.Get()));
    EXPECT_EQ(DrainQueue(pin.Get()), std::vector<UINT32>{21});
}

}  // namespace
