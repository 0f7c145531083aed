// Nothing leaves the output pin under a type it does not match: a frame of the output format but
// another size that cannot be resized, a buffer whose current length falls short of an
// uncompressed type (an empty one included), or an empty compressed frame, is dropped on every
// road, and the next good frame comes out. A whole YUY2 frame of another size is resized.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outpin/IROutPin.h"
#include "outpin/road_test_support.h"
#include "processors/BaseVideoProcessor.h"

using namespace roadtest;

namespace {

struct Case {
    const char* name;
    GUID subtype;
    UINT32 inWidth, inHeight;  // the input type; the output type is 8x4 of the same subtype
    DWORD bytes;               // current length of the first frame
    bool queued;               // the first frame leaves
    bool secondQueued;         // the second frame (a whole frame of the output size) leaves
};

// Output 8x4: YUY2 64 bytes, NV12 48, L8 32, RGB24 96.
const Case kCases[] = {
    {"YUY2 whole", MFVideoFormat_YUY2, 8, 4, 64, true, true},
    {"YUY2 one byte short", MFVideoFormat_YUY2, 8, 4, 63, false, true},
    {"YUY2 empty", MFVideoFormat_YUY2, 8, 4, 0, false, true},
    {"YUY2 smaller frame under a larger type", MFVideoFormat_YUY2, 4, 2, 64, true, true},
    {"YUY2 larger frame under a smaller type", MFVideoFormat_YUY2, 16, 8, 256, true, false},
    {"NV12 whole", MFVideoFormat_NV12, 8, 4, 48, true, true},
    {"NV12 one byte short", MFVideoFormat_NV12, 8, 4, 47, false, true},
    {"NV12 other size", MFVideoFormat_NV12, 16, 8, 192, false, false},
    {"L8 whole", MFVideoFormat_L8, 8, 4, 32, true, true},
    {"L8 one byte short", MFVideoFormat_L8, 8, 4, 31, false, true},
    {"RGB24 whole", MFVideoFormat_RGB24, 8, 4, 96, true, true},
    {"RGB24 one byte short", MFVideoFormat_RGB24, 8, 4, 95, false, true},
    {"MJPG a few bytes", MFVideoFormat_MJPG, 8, 4, 10, true, true},
    {"MJPG empty", MFVideoFormat_MJPG, 8, 4, 0, false, true},
    {"MJPG other size", MFVideoFormat_MJPG, 16, 8, 10, false, false},
    {"H.264 a few bytes", MFVideoFormat_H264, 8, 4, 10, true, true},
    {"H.264 empty", MFVideoFormat_H264, 8, 4, 0, false, true},
};

// Bytes of a whole 8x4 frame of the subtype (0 for a compressed one).
DWORD WholeFrameBytes(const GUID& subtype) {
    if (subtype == MFVideoFormat_YUY2) return 64;
    if (subtype == MFVideoFormat_NV12) return 48;
    if (subtype == MFVideoFormat_L8) return 32;
    if (subtype == MFVideoFormat_RGB24) return 96;
    return 0;
}

// A frame whose buffer holds `bytes` of a capacity of at least 256.
ComPtr<IMFSample> FrameOfLength(UINT32 number, DWORD bytes) {
    ComPtr<IMFSample> sample = Frame(number, 256);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, &buffer), S_OK);
    EXPECT_EQ(buffer->SetCurrentLength(bytes), S_OK);
    return sample;
}

class OutputTypeMatchTest : public OwnedPinTest {
protected:
    ComPtr<COutPin> RunningPin(bool irPin, IMFMediaType* inType, IMFMediaType* outType) {
        CQsDMFT* owner = NewOwner();
        ComPtr<COutPin> pin = irPin ? ComPtr<COutPin>(Adopt<COutPin>(new CIROutPin(0, owner, nullptr, nullptr)))
                                    : Adopt(new COutPin(0, owner, nullptr));
        Run(pin.Get(), inType, outType);
        return pin;
    }
    // Queued frames in order; fails the test for any that is shorter than a whole frame.
    std::vector<UINT32> DrainChecked(COutPin* pin, DWORD whole) {
        std::vector<UINT32> frames;
        CAutoLock lock(pin->GetLock());
        for (;;) {
            IMFSample* out = nullptr;
            if (pin->GetPinQueue()->Remove(&out) != S_OK) break;
            DWORD length = 0;
            EXPECT_EQ(out->GetTotalLength(&length), S_OK);
            EXPECT_GE(length, whole ? whole : 1u) << "frame " << FrameNumber(out);
            frames.push_back(FrameNumber(out));
            out->Release();
        }
        return frames;
    }
};

TEST_F(OutputTypeMatchTest, NoFrameLeavesShortOfItsTypeOnAnyRoad) {
    struct PinRoad {
        const char* name;
        Road road;
        bool irPin;
    };
    const PinRoad roads[] = {{"serial", kRoads[0], false},
                             {"2 workers", kRoads[1], false},
                             {"8 workers", kRoads[2], false},
                             {"IR pin", kRoads[0], true}};
    for (const PinRoad& r : roads) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(r.name) + ": " + c.name);
            ScopedProcessorCount processors(r.road.processors);
            ComPtr<IMFMediaType> inType = VideoType(c.subtype, c.inWidth, c.inHeight);
            ComPtr<IMFMediaType> outType = VideoType(c.subtype, 8, 4);
            ComPtr<COutPin> pin = RunningPin(r.irPin, inType.Get(), outType.Get());
            // The frame under test, then one of the output type's whole size.
            const DWORD goodBytes = WholeFrameBytes(c.subtype) ? WholeFrameBytes(c.subtype) : 10;
            ComPtr<IMFSample> first = FrameOfLength(1, c.bytes);
            ComPtr<IMFSample> second = FrameOfLength(2, goodBytes);
            const HRESULT hr1 = pin->AddSample(first.Get(), m_inPin.Get());
            const HRESULT hr2 = pin->AddSample(second.Get(), m_inPin.Get());
            ASSERT_TRUE(Settle(pin.Get()));
            // The serial road reports a drop to ProcessInput, which counts it as success.
            EXPECT_EQ(hr1, (!c.queued && r.road.workers == 1) ? E_DROPFRAME : S_OK);
            std::vector<UINT32> expected;
            if (c.queued) expected.push_back(1);
            if (c.secondQueued) expected.push_back(2);
            EXPECT_EQ(DrainChecked(pin.Get(), WholeFrameBytes(c.subtype)), expected);
            EXPECT_EQ(hr2, (!c.secondQueued && r.road.workers == 1) ? E_DROPFRAME : S_OK);
            EXPECT_EQ(CountEvents(DrainEvents(m_transform.Get()), MEError), 0u);
            EXPECT_EQ(m_transform->m_bSampleDone.load(), 1);
        }
    }
}

}  // namespace
