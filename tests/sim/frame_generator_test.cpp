// The frame generator: every format carries its frame number (packed, padded, in a 2-D buffer,
// through JPEG), times follow the frame rate, the picture moves, and bad input is refused.
#include <combaseapi.h>
#include <gtest/gtest.h>
#include <mftransform.h>
#include <turbojpeg.h>

#include <wrl/client.h>

#include <cstring>
#include <memory>
#include <vector>

#include "FrameGenerator.h"
#include "plat/mf_test.h"

using Microsoft::WRL::ComPtr;
using sim::FrameGenerator;
using sim::PixelFormat;
using sim::VideoFormat;

namespace {

// Uses EXPECT because the ASSERT macros need a function returning void. A failed Create is
// reported here, yet the test goes on with whatever pointer came back, so some callers check it
// with ASSERT_TRUE before using it.
std::unique_ptr<FrameGenerator> Make(const VideoFormat& f, const sim::FrameOptions& o = {}) {
    std::unique_ptr<FrameGenerator> g;
    EXPECT_EQ(FrameGenerator::Create(f, o, &g), S_OK);
    return g;
}

TEST(FrameGenerator, SamplesCarryTheirFrameNumber) {
    struct Case {
        VideoFormat format;
        DWORD pitch;
        bool use2D;
    };
    // Pitch 0 leaves the row length to the generator. The others exceed the row: 640 YUY2 pixels
    // take 1280 bytes, so 1344 adds 64; NV12 at 704 also adds 64, and L8 at 656 adds 16.
    const Case cases[] = {
        {{PixelFormat::YUY2, 640, 480, 30, 1}, 0, false},
        {{PixelFormat::YUY2, 640, 480, 30, 1}, 1344, false},  // padded rows
        {{PixelFormat::YUY2, 1280, 720, 30, 1}, 0, true},     // a 2-D buffer without padding
        {{PixelFormat::NV12, 1280, 720, 30, 1}, 0, false},
        {{PixelFormat::NV12, 640, 480, 30, 1}, 704, false},
        {{PixelFormat::L8, 640, 360, 15, 1}, 0, false},
        {{PixelFormat::L8, 640, 360, 30, 1}, 656, false},
        {{PixelFormat::MJPG, 1280, 720, 30, 1}, 0, false},
        {{PixelFormat::MJPG, 1920, 1080, 30, 1}, 0, false},
    };
    // Taken before the first generator exists and compared after the loop. Generator, samples and
    // buffers are all scoped inside the loop, so a reference still held somewhere shows up as a
    // higher count.
    const int64_t buffers = plat::LiveMediaBufferCount(), samples = plat::LiveSampleCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sim::PixelFormatName(c.format.format)) + " " + std::to_string(c.format.width) +
                     " pitch " + std::to_string(c.pitch));
        sim::FrameOptions o;
        o.pitch = c.pitch;
        o.use2DBuffer = c.use2D;
        auto g = Make(c.format, o);
        ASSERT_TRUE(g);
        // 0 and 0xFFFFFFFF show a bit stuck at either value, while 0x12345678 has a different
        // value in each hex digit, so swapped or mirrored digits would read back as another
        // number.
        for (uint32_t n : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
            ComPtr<IMFSample> s;
            ASSERT_EQ(g->CreateSample(n, &s), S_OK);
            EXPECT_EQ(sim::ReadSampleFrameCounter(s.Get(), c.format), n);
            ComPtr<IMFMediaBuffer> b;
            ASSERT_EQ(s->GetBufferByIndex(0, &b), S_OK);
            ComPtr<IMF2DBuffer2> b2;
            const bool is2D = SUCCEEDED(b.As(&b2));
            // Either option alone must yield a 2-D buffer, and neither must yield a plain one. For
            // the case with use2D and pitch 0 the kind of buffer is checked but not its pitch, as
            // no particular value was asked for.
            EXPECT_EQ(is2D, c.pitch != 0 || c.use2D);
            if (is2D && c.pitch) {
                BYTE *scan0 = nullptr, *start = nullptr;
                LONG pitch = 0;
                DWORD length = 0;
                ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &length), S_OK);
                EXPECT_EQ(pitch, LONG(c.pitch));
                b2->Unlock2D();
            }
        }
    }
    EXPECT_EQ(plat::LiveMediaBufferCount(), buffers);
    EXPECT_EQ(plat::LiveSampleCount(), samples);
}

TEST(FrameGenerator, TimesFollowTheFrameRate) {
    auto g30 = Make({PixelFormat::L8, 640, 360, 30, 1});
    // Times are in units of 100 ns: 10000000 / 30 is 333333.33, cut to 333333. Three such
    // durations give only 999999, so the next check passes only if the time is computed from the
    // frame number and not by adding durations.
    EXPECT_EQ(g30->FrameDuration(), 333333);
    EXPECT_EQ(g30->FrameTime(3), 1000000);
    auto ntsc = Make({PixelFormat::L8, 640, 360, 30000, 1001});
    // 30000 frames at 30000/1001 per second last 1001 seconds. One duration is 333666.67 units;
    // multiplying a truncated 333666 by 30000 would fall 20000 units, or 2 ms, short.
    EXPECT_EQ(ntsc->FrameTime(30000), 1001LL * 10000000);  // exact, no drift from a rounded duration
    // The product before the division is about 4.3e19, more than 64 bits can hold even unsigned,
    // hence the 128-bit arithmetic. The quotient, about 1.4e15, fits a LONGLONG easily.
    EXPECT_EQ(ntsc->FrameTime(0xFFFFFFFFu), LONGLONG(static_cast<unsigned __int128>(0xFFFFFFFFu) * 10000000 * 1001 / 30000));

    ComPtr<IMFSample> s;
    ASSERT_EQ(g30->CreateSample(6, &s), S_OK);
    LONGLONG time = 0, duration = 0;
    EXPECT_EQ(s->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 2000000);
    EXPECT_EQ(s->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(duration, 333333);
}

TEST(FrameGenerator, RenderStaysInsideItsBufferAndThePictureMoves) {
    for (PixelFormat f : {PixelFormat::YUY2, PixelFormat::NV12, PixelFormat::L8, PixelFormat::MJPG}) {
        SCOPED_TRACE(std::string(sim::PixelFormatName(f)));
        const VideoFormat format{f, 640, 480, 30, 1};
        auto g = Make(format);
        const DWORD size = g->MaxFrameBytes();
        // The 64 extra bytes are a guard zone: Render is told only of size bytes, so a changed
        // 0xEE beyond them means it wrote past the capacity it was given.
        std::vector<BYTE> a(size + 64, 0xEE), b(size + 64, 0xEE);
        DWORD written = 0, writtenB = 0;
        ASSERT_EQ(g->Render(7, a.data(), size, &written), S_OK);
        ASSERT_EQ(g->Render(8, b.data(), size, &writtenB), S_OK);
        ASSERT_LE(written, size);
        // Raw formats have a fixed frame size and must fill it exactly. For JPEG the maximum is
        // only an upper bound, since the encoded length depends on the picture.
        if (f != PixelFormat::MJPG) {
            EXPECT_EQ(written, size);
        }
        for (size_t i = size; i < a.size(); ++i) ASSERT_EQ(a[i], 0xEE) << i;
        EXPECT_EQ(sim::ReadFrameCounter(a.data(), written, f, 640, 480, 0), 7u);
        EXPECT_EQ(sim::ReadFrameCounter(b.data(), writtenB, f, 640, 480, 0), 8u);
        // Below the counter the stripes have moved.
        if (f != PixelFormat::MJPG) {
            // The offset is row 100 for L8 and NV12 but row 50 for YUY2, whose rows are 1280
            // bytes; both lie below the counter. JPEG is left out because a byte offset in
            // compressed data corresponds to no fixed row.
            EXPECT_NE(std::memcmp(a.data() + 100 * 640, b.data() + 100 * 640, 640), 0);
        }

        // Too small: nothing written, the size needed reported.
        std::vector<BYTE> small(written - 1 + 16, 0xEE);
        DWORD needed = 0;
        // The capacity is one byte less than frame 7 took above, the tightest failing case. For
        // JPEG this also needs the same frame to encode to the same length again, as the size
        // reported must equal that earlier length and not the maximum.
        EXPECT_EQ(g->Render(7, small.data(), written - 1, &needed), MF_E_BUFFERTOOSMALL);
        EXPECT_EQ(needed, written);
        for (BYTE v : small) ASSERT_EQ(v, 0xEE);
    }
}

TEST(FrameGenerator, ReaderRefusesWhatHoldsNoCounter) {
    auto g = Make({PixelFormat::YUY2, 640, 480, 30, 1});
    std::vector<BYTE> frame(g->MaxFrameBytes());
    DWORD written = 0;
    ASSERT_EQ(g->Render(41, frame.data(), DWORD(frame.size()), &written), S_OK);
    // Proves the frame readable first, so that each refusal below can only come from the one
    // argument or the bytes changed there.
    ASSERT_EQ(sim::ReadFrameCounter(frame.data(), frame.size(), PixelFormat::YUY2, 640, 480, 0), 41u);

    // Too short for the counter rows, a pitch below the row, a size below the counter.
    EXPECT_EQ(sim::ReadFrameCounter(frame.data(), 15 * 1280 + 511, PixelFormat::YUY2, 640, 480, 0), std::nullopt);
    // A YUY2 row of 640 pixels needs 1280 bytes, so a pitch of 1000 would make rows overlap.
    EXPECT_EQ(sim::ReadFrameCounter(frame.data(), frame.size(), PixelFormat::YUY2, 640, 480, 1000), std::nullopt);
    EXPECT_EQ(sim::ReadFrameCounter(frame.data(), frame.size(), PixelFormat::YUY2, 128, 480, 0), std::nullopt);
    EXPECT_EQ(sim::ReadFrameCounter(nullptr, frame.size(), PixelFormat::YUY2, 640, 480, 0), std::nullopt);
    // A damaged cell breaks the complement check instead of giving another number.
    for (int y = 2; y < 6; ++y)
        for (int x = 2; x < 6; ++x) frame[y * 1280 + 2 * (5 * 8 + x)] ^= 0xFF;  // the centre of cell 5
    // Cells are 8 pixels wide, so the loop inverts pixels 42 to 45 in rows 2 to 5. The factor 2
    // picks the even bytes, which are luma in YUY2. The damage stays in the frame, so checks
    // needing a readable one must come before it.
    EXPECT_EQ(sim::ReadFrameCounter(frame.data(), frame.size(), PixelFormat::YUY2, 640, 480, 0), std::nullopt);
    // A flat grey picture and JPEG garbage hold no number.
    std::vector<BYTE> grey(640 * 480, 128);
    // The buffer has the full 640 x 480 bytes L8 needs, so the refusal has to come from the
    // content and not from the length.
    EXPECT_EQ(sim::ReadFrameCounter(grey.data(), grey.size(), PixelFormat::L8, 640, 480, 0), std::nullopt);
    EXPECT_EQ(sim::ReadFrameCounter(grey.data(), grey.size(), PixelFormat::MJPG, 640, 480, 0), std::nullopt);
    // A JPEG of another size than asked.
    auto jpeg = Make({PixelFormat::MJPG, 640, 480, 30, 1});
    std::vector<BYTE> j(jpeg->MaxFrameBytes());
    ASSERT_EQ(jpeg->Render(3, j.data(), DWORD(j.size()), &written), S_OK);
    EXPECT_EQ(sim::ReadFrameCounter(j.data(), written, PixelFormat::MJPG, 640, 480, 0), 3u);
    // The same bytes were read as frame 3 just before; only the expected height differs, so the
    // reader must compare the JPEG's own size with the one asked for.
    EXPECT_EQ(sim::ReadFrameCounter(j.data(), written, PixelFormat::MJPG, 640, 360, 0), std::nullopt);
    EXPECT_EQ(sim::ReadFrameCounter(j.data(), written / 2, PixelFormat::MJPG, 640, 480, 0), std::nullopt);
}

TEST(FrameGenerator, BadFormatsAndOptionsAreRefused) {
    struct Case {
        VideoFormat format;
        sim::FrameOptions options;
    };
    auto pitch = [](DWORD p) {
        sim::FrameOptions o;
        o.pitch = p;
        return o;
    };
    auto quality = [](int q) {
        sim::FrameOptions o;
        o.jpegQuality = q;
        return o;
    };
    // Several values sit right at a limit. Pitch 1279 is one byte below the 1280-byte row; 641
    // would hold the NV12 row but is odd; JPEG has no rows, so even a plausible pitch is refused.
    // In the last case 0x40000 * 16384 is exactly 2^32, which would wrap to 0 in a DWORD.
    const Case cases[] = {
        {{PixelFormat::YUY2, 128, 480, 30, 1}, {}},    // narrower than the counter
        {{PixelFormat::YUY2, 640, 8, 30, 1}, {}},      // lower than the counter
        {{PixelFormat::YUY2, 641, 480, 30, 1}, {}},    // odd width
        {{PixelFormat::NV12, 640, 481, 30, 1}, {}},    // odd NV12 height
        {{PixelFormat::YUY2, 640, 480, 0, 1}, {}},     // no frame rate
        {{PixelFormat::YUY2, 640, 480, 30, 1}, pitch(1279)},
        {{PixelFormat::NV12, 640, 480, 30, 1}, pitch(641)},
        {{PixelFormat::MJPG, 640, 480, 30, 1}, pitch(1280)},
        {{PixelFormat::MJPG, 640, 480, 30, 1}, quality(0)},
        {{PixelFormat::YUY2, 16384, 16384, 30, 1}, pitch(0x40000)},  // beyond 4 GiB
    };
    for (const auto& c : cases) {
        std::unique_ptr<FrameGenerator> g;
        EXPECT_EQ(FrameGenerator::Create(c.format, c.options, &g), E_INVALIDARG) << c.format.width;
        EXPECT_FALSE(g);
    }
    EXPECT_EQ(FrameGenerator::Create({PixelFormat::L8, 640, 360, 30, 1}, {}, nullptr), E_POINTER);
    auto g = Make({PixelFormat::L8, 640, 360, 30, 1});
    EXPECT_EQ(g->CreateSample(0, nullptr), E_POINTER);
    DWORD written = 0;
    // A capacity of 10 is also far below the 230400 bytes of this frame, so the result shows that
    // the null pointer is reported ahead of the size shortage.
    EXPECT_EQ(g->Render(0, nullptr, 10, &written), E_POINTER);
}

}  // namespace

namespace {

// The camera chip's way: 4:2:2 chroma and restart markers, from the MJPEG profile; each frame holds
// its readable counter, before decoding and after the platform's decoder made YUY2 of it.
TEST(FrameGenerator, CameraMjpegIs422WithRestartMarkersAndKeepsItsCounter) {
    sim::CameraProfile camera;
    ASSERT_EQ(sim::LoadNamedCameraProfile(sim::kProfileRgbMjpeg, &camera, nullptr), S_OK);
    const sim::FrameOptions o = sim::WithCameraEncoding({}, camera);
    EXPECT_TRUE(o.jpeg.sampling422);
    // The interval counts MCUs, which are 16 x 8 pixels in 4:2:2. Forty of them span one row of
    // blocks at 640 pixels, half a row at 1280 and a third at 1920.
    EXPECT_EQ(o.jpeg.restartInterval, 40u);
    for (const auto& size : {std::pair{640u, 480u}, std::pair{1280u, 720u}, std::pair{1920u, 1080u}}) {
        const VideoFormat f{PixelFormat::MJPG, size.first, size.second, 30, 1};
        SCOPED_TRACE(std::to_string(f.width));
        auto g = Make(f, o);
        ASSERT_TRUE(g);
        ComPtr<IMFTransform> decoder;
        ASSERT_EQ(CoCreateInstance(CLSID_MjpegDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder)), S_OK);
        ComPtr<IMFMediaType> in, out;
        ASSERT_EQ(sim::CreateVideoMediaType(f, &in), S_OK);
        ASSERT_EQ(decoder->SetInputType(0, in.Get(), 0), S_OK);
        const VideoFormat yuy2{PixelFormat::YUY2, f.width, f.height, 30, 1};
        ASSERT_EQ(sim::CreateVideoMediaType(yuy2, &out), S_OK);
        ASSERT_EQ(decoder->SetOutputType(0, out.Get(), 0), S_OK);
        for (uint32_t n : {0u, 1u, 4711u}) {
            ComPtr<IMFSample> s;
            ASSERT_EQ(g->CreateSample(n, &s), S_OK);
            EXPECT_EQ(sim::ReadSampleFrameCounter(s.Get(), f), n);
            ComPtr<IMFMediaBuffer> b;
            s->GetBufferByIndex(0, &b);
            BYTE* p = nullptr;
            DWORD len = 0;
            b->Lock(&p, nullptr, &len);
            // Copied while the buffer is locked, because the pointer is not valid after Unlock.
            const std::vector<uint8_t> jpeg(p, p + len);
            b->Unlock();
            tjhandle tj = tjInitDecompress();
            int w = 0, h = 0, sub = -1, cs = -1;
            ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs), 0);
            tjDestroy(tj);
            EXPECT_EQ(sub, TJSAMP_422);
            auto has = [&](uint8_t marker) {
                // Searching for the byte pair works because JPEG follows a 0xFF inside
                // entropy-coded data with a zero byte, so picture data cannot imitate a marker.
                // Writing the bound as i + 1 keeps an empty vector from underflowing.
                for (size_t i = 0; i + 1 < jpeg.size(); ++i)
                    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
                return false;
            };
            EXPECT_TRUE(has(0xDD));  // DRI
            // DRI only announces an interval; RST0 shows that the scan really is divided. Even the
            // smallest size has 40 x 60 = 2400 MCUs, so the first restart must occur.
            EXPECT_TRUE(has(0xD0));  // RST0
            ComPtr<IMFMediaBuffer> frame;
            MFCreate2DMediaBuffer(f.width, f.height, sim::PixelFormatFourCC(PixelFormat::YUY2), FALSE, &frame);
            ComPtr<IMFSample> decoded;
            MFCreateSample(&decoded);
            decoded->AddBuffer(frame.Get());
            // One frame in has to give one frame out at once: a decoder asking for more input
            // would fail the ProcessOutput check. The output goes into the sample supplied here.
            ASSERT_EQ(decoder->ProcessInput(0, s.Get(), 0), S_OK);
            MFT_OUTPUT_DATA_BUFFER db{0, decoded.Get(), 0, nullptr};
            DWORD status = 0;
            ASSERT_EQ(decoder->ProcessOutput(0, 1, &db, &status), S_OK);
            EXPECT_EQ(sim::ReadSampleFrameCounter(decoded.Get(), yuy2), n);
        }
    }
}

// Frames made beforehand are delivered as they were made; beyond them, and for a gray picture,
// the generator encodes as usual.
TEST(FrameGenerator, MjpegFramesMadeBeforehandAreDeliveredAsMade) {
    const VideoFormat f{PixelFormat::MJPG, 320, 240, 30, 1};
    auto maker = Make(f);
    auto frames = std::make_shared<std::vector<std::vector<BYTE>>>();
    for (uint32_t n = 0; n < 2; ++n) {
        std::vector<BYTE> jpeg(maker->MaxFrameBytes());
        DWORD written = 0;
        // Stored frames 0 and 1 carry the counters 7 and 8, so the number read back tells a stored
        // frame from a freshly encoded one, which would carry its own index.
        ASSERT_EQ(maker->Render(n + 7, jpeg.data(), DWORD(jpeg.size()), &written), S_OK);  // other pictures
        // Cut from the maximum to the real length, because the later comparison of whole vectors
        // includes their sizes.
        jpeg.resize(written);
        frames->push_back(std::move(jpeg));
    }
    sim::FrameOptions o;
    o.mjpegFrames = frames;
    auto g = Make(f, o);
    auto bytesOf = [](IMFSample* s) {
        ComPtr<IMFMediaBuffer> b;
        s->GetBufferByIndex(0, &b);
        BYTE* p = nullptr;
        DWORD len = 0;
        b->Lock(&p, nullptr, &len);
        std::vector<BYTE> bytes(p, p + len);
        b->Unlock();
        return bytes;
    };
    for (uint32_t n = 0; n < 2; ++n) {
        ComPtr<IMFSample> s;
        ASSERT_EQ(g->CreateSample(n, &s), S_OK);
        EXPECT_EQ(bytesOf(s.Get()), (*frames)[n]);
        EXPECT_EQ(sim::ReadSampleFrameCounter(s.Get(), f), n + 7);
    }
    ComPtr<IMFSample> beyond, gray;
    // Index 2 is the first past the two stored frames. Reading 2 shows a fresh encoding, neither a
    // repeated stored frame nor an offset of 7.
    ASSERT_EQ(g->CreateSample(2, &beyond), S_OK);
    EXPECT_EQ(sim::ReadSampleFrameCounter(beyond.Get(), f), 2u);
    g->SetGray(true);
    // Index 0 does have a stored frame, with counter 7; reading 0 shows that gray mode passes it
    // over.
    ASSERT_EQ(g->CreateSample(0, &gray), S_OK);
    EXPECT_EQ(sim::ReadSampleFrameCounter(gray.Get(), f), 0u);
}

}  // namespace
