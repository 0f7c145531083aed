// The JPEG restart-marker scan and its once-per-start state, the format-change flags, the region
// box drawn into YUY2 and NV12 frames, and the stream-pause picture.
#include <gtest/gtest.h>
#include <mfapi.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "QsDMFT.h"
#include "outpin/OutPin.h"
#include "outpin/conversion_test_support.h"

using namespace convtest;
using namespace pintest;

namespace {

// A pin that shows its second format-change flag.
class FlagsPin final : public COutPin {
public:
    explicit FlagsPin(CQsDMFT* owner) : COutPin(0, owner, nullptr) {}
    UINT32 ProcessInWorkFormat() const { return m_bProcessInWorkFormat.load(); }
};

// One transform and one pin on it, built anew for each test. The overlay and stream-pause fixtures
// derive from this one, so their tests reach the transform's fields directly and the work through
// the pin.
class MarkersTest : public PinTest {
protected:
    void SetUp() override {
        PinTest::SetUp();
        m_dmft = Adopt(new CQsDMFT());
        m_pin = Adopt(new FlagsPin(m_dmft.Get()));
    }
    // The pin was built from the transform's raw pointer, so it is released first; both go before
    // the base fixture ends.
    void TearDown() override {
        m_pin.Reset();
        m_dmft.Reset();
        PinTest::TearDown();
    }
    // Runs one frame with MJPG as both input and output type. The byte comparison comes before the
    // return, so it also holds for calls that fail.
    HRESULT Resave(const std::vector<BYTE>& jpeg) {
        ComPtr<IMFSample> s = SampleOf(jpeg);
        ComPtr<IMFMediaType> mjpg = VideoType(MFVideoFormat_MJPG, 640, 480);
        IMFSample* raw = s.Get();
        const HRESULT hr = m_pin->ResaveJpegRestartMarker(raw, mjpg.Get(), mjpg.Get());
        EXPECT_EQ(SampleBytes(s.Get()), jpeg) << "the frame is never changed";
        return hr;
    }
    ComPtr<CQsDMFT> m_dmft;
    ComPtr<FlagsPin> m_pin;
};

// SOI, a DQT, SOF and DHT segment stand-in, then the rest.
std::vector<BYTE> Jpeg(const std::vector<BYTE>& rest) {
    // The length fields count themselves: 00 04 covers two payload bytes, 00 03 covers one. The
    // parts add up to 2 + 6 + 5 + 5 = 18 bytes, so `rest` starts at offset 18, on a segment
    // boundary, and a scan has to get past three other segments to reach it.
    const BYTE head[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF,
                         0xC0, 0x00, 0x03, 0x08, 0xFF, 0xC4, 0x00, 0x03, 0x00};
    std::vector<BYTE> j(sizeof head + rest.size());
    std::copy(std::begin(head), std::end(head), j.begin());
    std::copy(rest.begin(), rest.end(), j.begin() + sizeof head);
    return j;
}

TEST_F(MarkersTest, TheScanFindsTheRestartIntervalBeforeTheFirstScan) {
    // FALSE has two forms. Meeting SOS (FF DA) before DRI (FF DD) ends the scan and writes
    // interval 0; running out of bytes writes nothing. In a DRI segment the interval is the
    // big-endian word after the length: FF DD 00 04 00 0A gives 10.
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        BOOL found;
        UINT32 interval;  // 99: untouched
    } cases[] = {
        {"DRI then SOS", Jpeg({0xFF, 0xDD, 0x00, 0x04, 0x00, 0x0A, 0xFF, 0xDA, 0x00}), TRUE, 10},
        {"SOS first", Jpeg({0xFF, 0xDA, 0x00, 0x0C, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x0A}), FALSE, 0},
        {"no marker", Jpeg({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), FALSE, 99},
        // A DRI segment that fills the whole frame is still read: the scan needs six bytes.
        {"six bytes", {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x0A}, TRUE, 10},
        {"five bytes", {0xFF, 0xDD, 0x00, 0x04, 0x00}, FALSE, 99},
        {"a DRI cut by the end", Jpeg({0x00, 0xFF, 0xDD, 0x00, 0x04, 0x00}), FALSE, 99},
        {"empty", {}, FALSE, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UINT32 interval = 99;
        // In the empty case data() may be null, so the size has to be tested before a byte is
        // read.
        EXPECT_EQ(COutPin::CheckJpegRestartMarker(c.bytes.data(), INT32(c.bytes.size()), &interval), c.found);
        EXPECT_EQ(interval, c.interval);
    }
}

TEST_F(MarkersTest, TheRestartStateIsTakenOncePerStartAndShared) {
    PrivacyTransformState& shared = m_dmft->m_privacyState;
    // A frame with a DRI of 10: flag 2 and interval 10 in the pin and the transform.
    ASSERT_EQ(Resave(Jpeg({0xFF, 0xDD, 0x00, 0x04, 0x00, 0x0A, 0xFF, 0xDA})), S_OK);
    // Flag 2 stands for an interval found, flag 1 for a frame examined without one.
    EXPECT_EQ(shared.jpegMarkerFlag.load(), 2u);
    // The comparison takes the low 32 bits of the field; anything above them is not checked here.
    EXPECT_EQ(shared.jpegMarkerInterval.load() & 0xFFFFFFFF, 10u);
    // A second frame is not examined: a frame without DRI changes nothing.
    ASSERT_EQ(Resave(Jpeg({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00})), S_OK);
    // The same bytes give flag 1 once a recheck is asked for below, so the 2 still standing here
    // shows that the second frame was skipped.
    EXPECT_EQ(shared.jpegMarkerFlag.load(), 2u);
    // After a recheck request the next frame is examined again.
    shared.jpegMarkerRecheck = 1;
    ASSERT_EQ(Resave(Jpeg({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00})), S_OK);
    EXPECT_EQ(shared.jpegMarkerFlag.load(), 1u);
    EXPECT_EQ(shared.jpegMarkerInterval.load() & 0xFFFFFFFF, 0u);
    // The examined frame uses up the request, so a later frame is skipped again until someone sets
    // it anew.
    EXPECT_EQ(shared.jpegMarkerRecheck.load(), 0u);
    // Five bytes: no interval found, the flag says so, the interval stays.
    shared.jpegMarkerRecheck = 1;
    ASSERT_EQ(Resave({0xFF, 0xDD, 0x00, 0x04, 0x00}), S_OK);
    EXPECT_EQ(shared.jpegMarkerFlag.load(), 1u);

    // Not both MJPG: nothing examined. An unknown format and the decoder pipe: E_FAIL.
    ComPtr<IMFSample> s = SampleOf(Jpeg({0xFF, 0xDA}));
    // The format pair is judged without changing the sample type, so one sample serves the three
    // calls. MJPG to YUY2 is a known pair with nothing to do; RGB32 output is refused.
    IMFSample* raw = s.Get();
    ComPtr<IMFMediaType> mjpg = VideoType(MFVideoFormat_MJPG, 640, 480), yuy2 = VideoType(MFVideoFormat_YUY2, 640, 480),
                         rgb32 = VideoType(MFVideoFormat_RGB32, 640, 480);
    EXPECT_EQ(m_pin->ResaveJpegRestartMarker(raw, mjpg.Get(), yuy2.Get()), S_OK);
    EXPECT_EQ(m_pin->ResaveJpegRestartMarker(raw, mjpg.Get(), rgb32.Get()), E_FAIL);
    // With both switches set, even the MJPG pair that succeeded above is refused.
    m_dmft->m_bSupportHWMjpegDecode = 1;
    m_dmft->m_bUsePipe = 1;
    EXPECT_EQ(m_pin->ResaveJpegRestartMarker(raw, mjpg.Get(), mjpg.Get()), E_FAIL);
}

// CompareFormatChange returns the first flag and leaves the second in the pin. One pin runs
// through the whole table, so a row expecting 0 after a row expecting 1 also shows that the call
// clears an old flag.
TEST_F(MarkersTest, TheFormatChangeFlagsFollowThePair) {
    struct Case {
        GUID in, out;
        UINT32 translate;
        UINT32 convertInPin, processInWorkFormat;
    } cases[] = {
        {MFVideoFormat_MJPG, MFVideoFormat_YUY2, 0, 1, 0},  {MFVideoFormat_MJPG, MFVideoFormat_MJPG, 0, 1, 1},
        {MFVideoFormat_MJPG, MFVideoFormat_RGB24, 0, 1, 1}, {MFVideoFormat_MJPG, MFVideoFormat_NV12, 0, 0, 0},
        {MFVideoFormat_MJPG, MFVideoFormat_NV12, 1, 1, 0},  {MFVideoFormat_YUY2, MFVideoFormat_RGB24, 0, 0, 1},
        {MFVideoFormat_YUY2, MFVideoFormat_NV12, 0, 0, 0},  {MFVideoFormat_L8, MFVideoFormat_YUY2, 0, 0, 0},
        {MFVideoFormat_L8, MFVideoFormat_YUY2, 1, 1, 0},
    };
    for (const Case& c : cases) {
        // Both settings are written in every round, so a translate of 1 cannot leak into the next
        // row. The column goes to the setting of the row's input format; a YUY2 input clears both.
        m_dmft->m_deviceConfig.TranslateMjpgToYuy2 = c.in == MFVideoFormat_MJPG ? c.translate : 0;
        m_dmft->m_deviceConfig.TranslateL8ToYuy2 = c.in == MFVideoFormat_L8 ? c.translate : 0;
        ComPtr<IMFMediaType> in = VideoType(c.in, 64, 32), out = VideoType(c.out, 64, 32);
        EXPECT_EQ(m_pin->CompareFormatChange(in.Get(), out.Get()), c.convertInPin);
        EXPECT_EQ(m_pin->ProcessInWorkFormat(), c.processInWorkFormat);
    }
}

// The box {top 100, left 200, bottom 300, right 400} on 640x480.
class OverlayTest : public MarkersTest {
protected:
    // The casts keep the bit pattern: -5 is handed over as 0xFFFB and -4 as 0xFFFC, which lets the
    // tests place edges outside the frame.
    void SetRoi(INT16 top, INT16 left, INT16 bottom, INT16 right) {
        m_dmft->m_fwRoi.top = UINT16(top);
        m_dmft->m_fwRoi.left = UINT16(left);
        m_dmft->m_fwRoi.bottom = UINT16(bottom);
        m_dmft->m_fwRoi.right = UINT16(right);
    }
    // The type is 640x480 whatever the length of `frame`, so a caller can pass a buffer that does
    // not fit its type. The result is judged by the bytes alone; the call's return value is not
    // looked at.
    std::vector<BYTE> Draw(const GUID& subtype, std::vector<BYTE> frame) {
        ComPtr<IMFSample> s = SampleOf(frame);
        ComPtr<IMFMediaType> type = VideoType(subtype, 640, 480);
        IMFSample* raw = s.Get();
        m_pin->DoDrawRedROI(raw, type.Get());
        return SampleBytes(s.Get());
    }
};

TEST_F(OverlayTest, TheBoxIsDrawnIntoYuy2) {
    SetRoi(100, 200, 300, 400);
    const std::vector<BYTE> out = Draw(MFVideoFormat_YUY2, std::vector<BYTE>(614400, 0x10));
    // YUY2 has two bytes a pixel: luma, then U on even columns and V on odd ones. Pixel (200, 100)
    // starts at (100 * 640 + 200) * 2 = 128400.
    auto at = [&](UINT32 x, UINT32 y) { return &out[(size_t(y) * 640 + x) * 2]; };
    // Horizontal edges are two rows thick and grow into the box: 100 and 101 at the top, 299 and
    // 300 at the bottom.
    for (UINT32 y : {100u, 101u, 299u, 300u})
        for (UINT32 x = 200; x < 400; ++x) {
            ASSERT_EQ(at(x, y)[0], 0x4C) << x << "," << y;
            ASSERT_EQ(at(x, y)[1], (x & 1) ? 0xFF : 0x54) << x << "," << y;
        }
    // Vertical edges are two columns thick because two neighbouring pixels share one U and V pair.
    // The right edge starts at its coordinate and grows outwards to 401, so 402 is the first
    // untouched column.
    for (UINT32 y = 100; y < 300; ++y)
        for (UINT32 x : {200u, 201u, 400u, 401u}) {
            ASSERT_EQ(at(x, y)[0], 0x4C) << x << "," << y;
            ASSERT_EQ(at(x, y)[1], (x & 1) ? 0xFF : 0x54) << x << "," << y;
        }
    // Inside and outside the box nothing changed.
    EXPECT_EQ(at(300, 200)[0], 0x10);
    EXPECT_EQ(at(100, 50)[0], 0x10);
    EXPECT_EQ(at(402, 150)[0], 0x10);
    EXPECT_EQ(at(300, 102)[0], 0x10);
}

TEST_F(OverlayTest, TheBoxIsDrawnIntoNv12) {
    SetRoi(100, 200, 300, 400);
    const std::vector<BYTE> out = Draw(MFVideoFormat_NV12, std::vector<BYTE>(460800, 0x10));
    // The interleaved chroma plane follows 640 * 480 = 307200 luma bytes. It has half the rows but
    // the same bytes per row, so luma rows 100 and 300 use chroma rows 50 and 150, and an even
    // column is also the offset of its U byte.
    const size_t uv = 640 * 480;
    for (UINT32 x = 200; x < 400; ++x) {
        ASSERT_EQ(out[100 * 640 + x], 0x80) << x;
        ASSERT_EQ(out[300 * 640 + x], 0x80) << x;
        for (UINT32 row : {50u, 150u}) ASSERT_EQ(out[uv + row * 640 + x], (x & 1) ? 0xFF : 0x00) << x << "," << row;
    }
    // In NV12 the luma edge is one column wide, while its chroma is the whole pair at c and c + 1.
    // Rows 100 and 101 both map to chroma row 50.
    for (UINT32 y = 100; y < 300; ++y)
        for (UINT32 c : {200u, 400u}) {
            ASSERT_EQ(out[size_t(y) * 640 + c], 0x80) << c << "," << y;
            ASSERT_EQ(out[uv + (y / 2) * 640 + c], 0x00);
            ASSERT_EQ(out[uv + (y / 2) * 640 + c + 1], 0xFF);
        }
    EXPECT_EQ(out[200 * 640 + 300], 0x10);
}

TEST_F(OverlayTest, NothingIsWrittenForABoxOutsideTheFrameOrAFrameNotOfTheType) {
    // An edge is drawn at the coordinate itself, so bottom 480 and right 640 are already one past
    // a 640x480 frame. Those boxes are dropped whole, unlike the negative top and left at the end
    // of this test.
    struct Case {
        const char* name;
        INT16 top, left, bottom, right;
        GUID subtype;
        // The short YUY2 frame would still hold the box, which ends near byte (300 * 640 + 400) *
        // 2 = 384800 of 460800. It stays untouched because the length is held against the 614400
        // bytes of the type.
        size_t bytes;
    } cases[] = {
        {"bottom on the last row + 1", 100, 200, 480, 400, MFVideoFormat_YUY2, 614400},
        {"right past the frame", 100, 200, 300, 640, MFVideoFormat_NV12, 460800},
        {"negative bottom", 100, 200, -5, 400, MFVideoFormat_YUY2, 614400},
        {"a YUY2 frame short of its type", 100, 200, 300, 400, MFVideoFormat_YUY2, 460800},
        {"an MJPG frame", 100, 200, 300, 400, MFVideoFormat_MJPG, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRoi(c.top, c.left, c.bottom, c.right);
        const std::vector<BYTE> frame(c.bytes, 0x10);
        EXPECT_EQ(Draw(c.subtype, frame), frame);
    }
    // Edges outside the frame are skipped, the rest drawn.
    SetRoi(-4, -6, 10, 20);
    const std::vector<BYTE> out = Draw(MFVideoFormat_YUY2, std::vector<BYTE>(614400, 0x10));
    // The bottom edge at row 10 is clipped to start at column 0, although left is -6.
    EXPECT_EQ(out[(10 * 640 + 0) * 2], 0x4C);
    // The right edge at column 20 runs from row 0, although top is -4.
    EXPECT_EQ(out[(5 * 640 + 20) * 2], 0x4C);
}

// The stream pause, over frames whose first byte says which frame they are.
class StreamPauseTest : public MarkersTest {
protected:
    void SetUp() override {
        MarkersTest::SetUp();
        m_dmft->m_dwZunoStreamPauseCtrl = 1;
    }
    void TearDown() override {
        // The pause buffers hang on the transform but are released through the pin, so this has to
        // come before the base fixture drops the pin.
        m_pin->ReleaseStreamPauseBuffers();
        MarkersTest::TearDown();
    }
    // The bytes one frame leaves with.
    std::vector<BYTE> Pause(const GUID& subtype, UINT32 w, UINT32 h, BYTE mark) {
        const size_t bytes = subtype == MFVideoFormat_NV12 ? size_t(w) * h * 3 / 2 : size_t(w) * h * 2;
        ComPtr<IMFSample> s = SampleOf(std::vector<BYTE>(bytes, mark));
        ComPtr<IMFMediaType> type = VideoType(subtype, w, h);
        IMFSample* raw = s.Get();
        // The extra reference belongs to `raw`, apart from the one `s` holds. Bytes are read from
        // and the release goes to whatever `raw` points at after the call, so the counts stay
        // right even if the call puts another sample there.
        raw->AddRef();
        EXPECT_EQ(m_pin->ZUNOStreamPauseProcess(raw, type.Get()), S_OK);
        std::vector<BYTE> out = SampleBytes(raw);
        raw->Release();
        return out;
    }
};

TEST_F(StreamPauseTest, TheFirstFrameGoesOutLiveAndLaterFramesGetIt) {
    EXPECT_EQ(Pause(MFVideoFormat_YUY2, 640, 480, 1), std::vector<BYTE>(614400, 1));
    ASSERT_NE(m_dmft->m_pStreamPauseBuffer, nullptr);
    ASSERT_NE(m_dmft->m_pStreamPauseImage, nullptr);
    EXPECT_EQ(m_dmft->m_dwStreamPauseImageBytes, 614400u);
    EXPECT_EQ(Pause(MFVideoFormat_YUY2, 640, 480, 2), std::vector<BYTE>(614400, 1));
    // Frame 3 still gets picture 1: a paused frame does not become the picture for the next.
    EXPECT_EQ(Pause(MFVideoFormat_YUY2, 640, 480, 3), std::vector<BYTE>(614400, 1));
}

TEST_F(StreamPauseTest, AResizeRetakesThePicture) {
    for (const GUID& subtype : {MFVideoFormat_YUY2, MFVideoFormat_NV12}) {
        SCOPED_TRACE(subtype == MFVideoFormat_YUY2 ? "YUY2" : "NV12");
        // Both formats run on one transform, so the first round's buffers have to go before NV12
        // starts its own pause.
        m_pin->ReleaseStreamPauseBuffers();
        const size_t small = subtype == MFVideoFormat_NV12 ? 460800 : 614400;
        const size_t large = subtype == MFVideoFormat_NV12 ? 1382400 : 1843200;
        EXPECT_EQ(Pause(subtype, 640, 480, 1), std::vector<BYTE>(small, 1));
        // The media-type change to 1280x720: the next frame goes out live and becomes the picture.
        m_dmft->m_bStreamPauseResize = 1;
        EXPECT_EQ(Pause(subtype, 1280, 720, 2), std::vector<BYTE>(large, 2));
        EXPECT_EQ(m_dmft->m_bStreamPauseResize.load(), 0u);
        // Only the picture follows the new size; the buffer keeps the size of the first frame.
        EXPECT_EQ(m_dmft->m_dwStreamPauseImageBytes, large);
        EXPECT_EQ(m_dmft->m_dwStreamPauseBufferBytes, small) << "the first frame of the pause stays";
        EXPECT_EQ(Pause(subtype, 1280, 720, 3), std::vector<BYTE>(large, 2));
    }
}

TEST_F(StreamPauseTest, APictureOfAnotherSizeIsNeverCopied) {
    EXPECT_EQ(Pause(MFVideoFormat_YUY2, 640, 480, 1), std::vector<BYTE>(614400, 1));
    // A larger frame without the resize flag (the change was not signalled): live, and retaken.
    EXPECT_EQ(Pause(MFVideoFormat_YUY2, 1280, 720, 2), std::vector<BYTE>(1843200, 2));
    // The retaken picture now has the frame's size, so copying resumes with picture 2.
    EXPECT_EQ(Pause(MFVideoFormat_YUY2, 1280, 720, 3), std::vector<BYTE>(1843200, 2));
    // The region handlers' flag is their own: clearing it leaves the pause's.
    m_dmft->m_bStreamPauseResize = 1;
    m_dmft->m_bRoiMaxResize = 0;
    // The flag alone forces a retake: the size is unchanged, yet frame 4 goes out live instead of
    // picture 2.
    EXPECT_EQ(Pause(MFVideoFormat_YUY2, 1280, 720, 4), std::vector<BYTE>(1843200, 4));
}

TEST_F(StreamPauseTest, TheBuffersGoWhenThePauseEnds) {
    (void)Pause(MFVideoFormat_YUY2, 64, 32, 1);
    m_pin->ReleaseStreamPauseBuffers();
    EXPECT_EQ(m_dmft->m_pStreamPauseBuffer, nullptr);
    EXPECT_EQ(m_dmft->m_pStreamPauseImage, nullptr);
    // The byte count is cleared with the pointers, so no stale size describes a picture that is
    // gone.
    EXPECT_EQ(m_dmft->m_dwStreamPauseImageBytes, 0u);
}

}  // namespace
