// The frame generator: precomputed pattern strips, the frame counter, TurboJPEG for MJPEG, and the
// counter reader.
#include "FrameGenerator.h"

#include <turbojpeg.h>
// The JPEG library's own interface, for restart markers and 4:2:2 raw data (after cstdio). Its
// INT32 would clash with the platform's: XMD_H says the platform has one.
#include <csetjmp>
#include <cstdio>
#define XMD_H
#include <jpeglib.h>
#undef XMD_H
#include <wrl/client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "plat/mf_test.h"

using Microsoft::WRL::ComPtr;

namespace sim {
namespace {

// Draws numbered test frames and reads the number back from finished samples. Create checks the
// format and sizes a frame, and Prepare fills the pattern strips once; after that a frame is rows
// copied from the strips at a phase set by row and frame number, with the counter drawn over the
// top left corner. Render and CreateSample both go through RenderRaw for uncompressed formats and
// JpegFrame for MJPG. Encoding reuses the generator's own plane and output buffers, so calls on
// one generator must not overlap. The sample readers lock the first buffer and answer nullopt when
// they cannot tell.
constexpr BYTE kBlack = 16;  // video-range luma of a 0 bit
constexpr BYTE kWhite = 235;  // of a 1 bit
constexpr BYTE kNeutral = 128;  // chroma of the counter cells
constexpr BYTE kBlackLuma = 16;  // luma of the black picture
// Allowed distance per byte in SampleIsBlack: luma 12 to 20 passes, and for uncompressed frames
// chroma 124 to 132.
constexpr int kBlackTolerance = 4;
// Compared with the mean of 16 pixels. It lies close to the middle of 16 and 235, so either level
// may drift by about a hundred before a bit flips.
constexpr BYTE kThreshold = 128;
// Must stay even and a power of two: RowPhase clears the low bit, and its 32-bit sum may wrap
// without a jump only because 256 divides 2^32.
constexpr uint32_t kPhasePeriod = 256;  // the pattern repeats every 256 pixels
// With a period of 256 the stripes return to the same place after 64 frames; only the counter
// tells such frames apart.
constexpr uint32_t kPixelsPerFrame = 4;  // how far the stripes move each frame
constexpr LONGLONG kHnsPerSecond = 10'000'000;

// Phase of row y of frame n: even, so that YUY2 pixel pairs and 4:2:0 chroma stay aligned.
uint32_t RowPhase(uint32_t y, uint32_t frameNumber) {
    // Row 3 of frame 10 gives 3 + 40 = 43, made even: 42. Rows 2 and 3 thus share a phase, as do
    // any two rows covered by one 4:2:0 chroma row. The largest result is 254.
    return ((y + kPixelsPerFrame * frameNumber) % kPhasePeriod) & ~1u;
}

// One period of the stripes: a triangle wave per component, chroma shifted against luma.
BYTE Triangle(uint32_t p) {
    p %= kPhasePeriod;
    // Rises from 0 to 127 over the first half and falls back over the second: 127 and 128 both
    // give 127, 255 gives 0, so the period joins without a step.
    return BYTE(p < 128 ? p : 255 - p);
}
// Ranges from 48 to 175, which keeps the stripes inside video range.
BYTE LumaAt(uint32_t p) { return BYTE(48 + Triangle(p)); }
// Ranges from 96 to 159, around the neutral 128.
BYTE UAt(uint32_t p) { return BYTE(96 + Triangle(p + 64) / 2); }
BYTE VAt(uint32_t p) { return BYTE(96 + Triangle(p + 160) / 2); }

// For NV12 this is the length of a luma row and equally of an interleaved chroma row. The value
// has no meaning for MJPG, whose callers branch off earlier.
uint32_t RowBytes(PixelFormat f, uint32_t width) { return f == PixelFormat::YUY2 ? 2 * width : width; }

// Luma of the 32 cells of counter row `row` (0..15) for this number.
void CellLumas(uint32_t number, uint32_t row, BYTE (&out)[kCounterBits]) {
    // The upper row of cells shows the number, the lower one its bitwise complement, which lets
    // ReadCells reject pictures that hold no counter.
    const bool complement = row >= kCounterCellSize;
    for (uint32_t b = 0; b < kCounterBits; ++b) {
        // The leftmost cell is bit 31. For number 5, cells 29 and 31 are white in the upper half
        // and the other thirty black; the lower half is the reverse.
        const bool bit = ((number >> (kCounterBits - 1 - b)) & 1u) != 0;
        out[b] = (bit != complement) ? kWhite : kBlack;
    }
}

// Reads the 32-bit number from a luma plane (stride bytes between pixels, pitch between rows); the
// caller has checked that the 256x16 area lies inside the data.
std::optional<uint32_t> ReadCells(const BYTE* luma, size_t stride, size_t pitch) {
    uint32_t number = 0, complement = 0;
    for (uint32_t half = 0; half < 2; ++half) {
        for (uint32_t b = 0; b < kCounterBits; ++b) {
            // The centre 4x4 pixels of the cell, away from edges that compression blurs.
            uint32_t sum = 0;
            // Cell 1 of the lower half starts at pixel (8, 8), so pixels 10 to 13 are sampled in
            // both directions.
            const size_t y0 = half * kCounterCellSize + 2, x0 = b * kCounterCellSize + 2;
            for (size_t y = y0; y < y0 + 4; ++y)
                for (size_t x = x0; x < x0 + 4; ++x) sum += luma[y * pitch + x * stride];
            // The sum is at most 16 * 255 = 4080, so the division gives the mean luma of the
            // sampled pixels.
            const uint32_t bit = sum / 16 >= kThreshold ? 1u : 0u;
            (half == 0 ? number : complement) |= bit << (kCounterBits - 1 - b);
        }
    }
    // An evenly coloured area fails here: all black reads as 0 and 0, but the complement of 0 is
    // 0xFFFFFFFF.
    if (complement != ~number) return std::nullopt;
    return number;
}

}  // namespace

// Only stores values that Create has checked. The object cannot draw until Prepare has succeeded.
FrameGenerator::FrameGenerator(const VideoFormat& format, const FrameOptions& options, DWORD pitch, DWORD frameBytes)
    : m_format(format), m_options(options), m_pitch(pitch), m_frameBytes(frameBytes) {}

// Both members may be null: they are made for MJPG alone, and Prepare can fail after making just
// one of them. tjFree is the counterpart of the tjAlloc used there.
FrameGenerator::~FrameGenerator() {
    if (m_jpegBuffer) tjFree(m_jpegBuffer);
    if (m_jpegCodec) tjDestroy(static_cast<tjhandle>(m_jpegCodec));
}

// The output is emptied first and set only after Prepare succeeds, so a caller gets either a
// generator ready to draw or null.
HRESULT FrameGenerator::Create(const VideoFormat& f, const FrameOptions& o, std::unique_ptr<FrameGenerator>* out) {
    if (!out) return E_POINTER;
    out->reset();
    // The counter must fit, YUY2 pairs and halved chroma need an even width, and a zero frame rate
    // would divide by zero in FrameDuration. The upper limits keep the size arithmetic small.
    if (f.width < kCounterWidth || f.height < kCounterHeight || f.width % 2 != 0 || f.fpsNumerator == 0 ||
        f.fpsDenominator == 0 || f.width > 16384 || f.height > 16384)
        return E_INVALIDARG;
    const bool jpeg = f.format == PixelFormat::MJPG;
    // These formats can halve the chroma rows. The rule covers MJPG at 4:2:2 too, although its
    // chroma has full height.
    if ((f.format == PixelFormat::NV12 || jpeg) && f.height % 2 != 0) return E_INVALIDARG;
    if (o.jpegQuality < 1 || o.jpegQuality > 100) return E_INVALIDARG;
    DWORD pitch = 0;
    uint64_t bytes = 0;
    if (jpeg) {
        if (o.pitch != 0) return E_INVALIDARG;
        // The restart interval is stored in a 16-bit field of the JPEG stream.
        if (o.jpeg.restartInterval > 0xFFFF) return E_INVALIDARG;
        // The worst-case size for these dimensions. It becomes the capacity of the encoder's
        // buffer and the upper limit for a JPEG frame, not the length of a typical one.
        bytes = tjBufSize(int(f.width), int(f.height), o.jpeg.sampling422 ? TJSAMP_422 : TJSAMP_420);
    } else {
        const uint32_t row = RowBytes(f.format, f.width);
        pitch = o.pitch ? o.pitch : row;
        // An odd NV12 pitch would start alternate chroma rows at an odd offset from the plane's
        // start.
        if (pitch < row || (f.format == PixelFormat::NV12 && pitch % 2 != 0)) return E_INVALIDARG;
        // Computed in 64 bits so that the limit check below sees the true size. NV12 at 640x480
        // and pitch 640 gives 307200 + 153600 = 460800.
        bytes = uint64_t(pitch) * f.height;
        if (f.format == PixelFormat::NV12) bytes += uint64_t(pitch) * (f.height / 2);
    }
    // Media Foundation buffer lengths are DWORDs, and the cast in the next statement would cut off
    // a larger value.
    if (bytes == 0 || bytes > std::numeric_limits<DWORD>::max()) return E_INVALIDARG;
    std::unique_ptr<FrameGenerator> g(new (std::nothrow) FrameGenerator(f, o, pitch, DWORD(bytes)));
    if (!g) return E_OUTOFMEMORY;
    // On failure g goes out of scope and the destructor frees whatever Prepare had already made.
    const HRESULT hr = g->Prepare();
    if (FAILED(hr)) return hr;
    *out = std::move(g);
    return S_OK;
}

// Runs once, from Create. It builds only the strips the format needs and turns a failed allocation
// into an HRESULT, so no bad_alloc leaves it.
HRESULT FrameGenerator::Prepare() {
    const uint32_t w = m_format.width;
    try {
        // Each strip is long enough for a row that starts at any phase of the period.
        m_lumaStrip.resize(w + kPhasePeriod);
        for (uint32_t i = 0; i < m_lumaStrip.size(); ++i) m_lumaStrip[i] = LumaAt(i);
        switch (m_format.format) {
        case PixelFormat::YUY2:
            m_yuy2Strip.resize(2 * size_t(w + kPhasePeriod));
            // One step writes two pixels in four bytes, Y U Y V, with chroma taken at the even
            // pixel. Pixel i therefore starts at byte 2 * i, which RenderRaw relies on.
            for (uint32_t i = 0; i + 1 < w + kPhasePeriod; i += 2) {
                BYTE* px = &m_yuy2Strip[2 * size_t(i)];
                px[0] = LumaAt(i);
                px[1] = UAt(i);
                px[2] = LumaAt(i + 1);
                px[3] = VAt(i);
            }
            break;
        case PixelFormat::NV12:
            m_chromaStrip.resize(w + kPhasePeriod);
            // U sits at even and V at odd offsets, so one strip index is one pixel. An even phase
            // can serve directly as the start offset; an odd one would swap U and V.
            for (uint32_t i = 0; i + 1 < w + kPhasePeriod; i += 2) {
                m_chromaStrip[i] = UAt(i);
                m_chromaStrip[i + 1] = VAt(i);
            }
            break;
        case PixelFormat::L8:
            break;
        case PixelFormat::MJPG: {
            // Half-resolution strips: entry j stands for pixel 2 * j. For w = 640 that is 320 +
            // 128 = 448 entries.
            const uint32_t cw = w / 2 + kPhasePeriod / 2;
            m_uStrip.resize(cw);
            m_vStrip.resize(cw);
            for (uint32_t j = 0; j < cw; ++j) {
                m_uStrip[j] = UAt(2 * j);
                m_vStrip[j] = VAt(2 * j);
            }
            // Luma, then the two chroma planes (half or full height).
            m_planes.resize(size_t(w) * m_format.height * (m_options.jpeg.sampling422 ? 2 : 3) /
                            (m_options.jpeg.sampling422 ? 1 : 2));
            m_jpegCodec = tjInitCompress();
            m_jpegCapacity = m_frameBytes;
            m_jpegBuffer = tjAlloc(int(m_jpegCapacity));
            // Tested together, because the destructor releases whichever of the two was made.
            if (!m_jpegCodec || !m_jpegBuffer) return E_OUTOFMEMORY;
            break;
        }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// In units of 100 ns, rounded down: 30/1 gives 333333, and 30000/1001 gives 333666.
LONGLONG FrameGenerator::FrameDuration() const {
    return LONGLONG(uint64_t(kHnsPerSecond) * m_format.fpsDenominator / m_format.fpsNumerator);
}

// Worked out from the frame number rather than by adding durations, so rounding does not pile up:
// at 30 fps frame 3 starts at 1000000, while three durations make 999999. The product of two
// 32-bit values and ten million can exceed 64 bits, hence the 128-bit type.
LONGLONG FrameGenerator::FrameTime(uint32_t frameNumber) const {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(frameNumber) * kHnsPerSecond * m_format.fpsDenominator / m_format.fpsNumerator;
    return LONGLONG(t);
}

// The caller provides room for the whole frame at this pitch. Bytes between the end of a row and
// the next are not written. Stripes come first, then the counter over them, then the gray and
// black switches.
void FrameGenerator::RenderRaw(uint32_t n, BYTE* base, size_t pitch) {
    const uint32_t w = m_format.width, h = m_format.height;
    BYTE cells[kCounterBits];
    switch (m_format.format) {
    case PixelFormat::YUY2:
        // The phase is even, so the byte offset is a multiple of 4 and the copy starts at the
        // first byte of a pixel pair.
        for (uint32_t y = 0; y < h; ++y) std::memcpy(base + y * pitch, &m_yuy2Strip[2 * RowPhase(y, n)], 2 * size_t(w));
        for (uint32_t y = 0; y < kCounterHeight; ++y) {
            CellLumas(n, y, cells);
            BYTE* row = base + y * pitch;
            for (uint32_t b = 0; b < kCounterBits; ++b)
                for (uint32_t x = 0; x < kCounterCellSize; x += 2) {
                    BYTE* px = row + 2 * size_t(b * kCounterCellSize + x);
                    px[0] = cells[b];
                    px[1] = kNeutral;
                    px[2] = cells[b];
                    px[3] = kNeutral;
                }
        }
        break;
    case PixelFormat::NV12: {
        // The interleaved chroma plane follows directly after h luma rows, padding included.
        BYTE* chroma = base + pitch * h;
        for (uint32_t y = 0; y < h; ++y) std::memcpy(base + y * pitch, &m_lumaStrip[RowPhase(y, n)], w);
        // Chroma row cy takes the phase of luma row 2 * cy, which row 2 * cy + 1 shares, so colour
        // moves in step with the stripes.
        for (uint32_t cy = 0; cy < h / 2; ++cy) std::memcpy(chroma + cy * pitch, &m_chromaStrip[RowPhase(2 * cy, n)], w);
        for (uint32_t y = 0; y < kCounterHeight; ++y) {
            CellLumas(n, y, cells);
            for (uint32_t b = 0; b < kCounterBits; ++b)
                std::memset(base + y * pitch + b * kCounterCellSize, cells[b], kCounterCellSize);
        }
        // Eight chroma rows lie under the sixteen counter rows. The full 256 bytes are needed
        // because 128 UV pairs cover 256 pixels.
        for (uint32_t cy = 0; cy < kCounterHeight / 2; ++cy) std::memset(chroma + cy * pitch, kNeutral, kCounterWidth);
        break;
    }
    case PixelFormat::L8:
        for (uint32_t y = 0; y < h; ++y) std::memcpy(base + y * pitch, &m_lumaStrip[RowPhase(y, n)], w);
        for (uint32_t y = 0; y < kCounterHeight; ++y) {
            CellLumas(n, y, cells);
            for (uint32_t b = 0; b < kCounterBits; ++b)
                std::memset(base + y * pitch + b * kCounterCellSize, cells[b], kCounterCellSize);
        }
        break;
    case PixelFormat::MJPG:
        break;
    }
    // Gray touches chroma alone, so the counter stays readable.
    if (m_gray) Desaturate(base, pitch);
    // Black must come last and also covers the counter: both halves then read as zero bits, and
    // ReadCells returns nullopt.
    if (m_black) Blacken(base, pitch);
}

// Fills the visible bytes of each row and leaves padding as it was. For L8 there is no chroma to
// neutralise.
void FrameGenerator::Blacken(BYTE* base, size_t pitch) {
    const uint32_t w = m_format.width, h = m_format.height;
    if (m_format.format == PixelFormat::YUY2) {
        for (uint32_t y = 0; y < h; ++y) {
            BYTE* row = base + y * pitch;
            for (uint32_t x = 0; x < w; ++x) {
                row[2 * size_t(x)] = kBlackLuma;
                row[2 * size_t(x) + 1] = kNeutral;
            }
        }
    } else if (m_format.format == PixelFormat::NV12) {
        for (uint32_t y = 0; y < h; ++y) std::memset(base + pitch * y, kBlackLuma, w);
        for (uint32_t cy = 0; cy < h / 2; ++cy) std::memset(base + pitch * (h + cy), kNeutral, w);
    } else if (m_format.format == PixelFormat::L8) {
        for (uint32_t y = 0; y < h; ++y) std::memset(base + pitch * y, kBlackLuma, w);
    }
}

// Luma is left as drawn. L8 has no chroma, so nothing happens for it.
void FrameGenerator::Desaturate(BYTE* base, size_t pitch) {
    const uint32_t w = m_format.width, h = m_format.height;
    if (m_format.format == PixelFormat::YUY2) {
        for (uint32_t y = 0; y < h; ++y) {
            BYTE* row = base + y * pitch;
            for (uint32_t x = 0; x < w; ++x) row[2 * size_t(x) + 1] = kNeutral;
        }
    } else if (m_format.format == PixelFormat::NV12) {
        for (uint32_t cy = 0; cy < h / 2; ++cy) std::memset(base + pitch * (h + cy), kNeutral, w);
    }
}

// Builds the frame as planes in m_planes and compresses it. The returned pointer belongs to the
// generator and holds this frame only until the next encode.
HRESULT FrameGenerator::EncodeJpeg(uint32_t n, const BYTE** jpeg, DWORD* size) {
    const bool full = m_options.jpeg.sampling422;  // chroma on every row
    const uint32_t w = m_format.width, h = m_format.height, cw = w / 2, ch = full ? h : h / 2;
    BYTE* yPlane = m_planes.data();
    BYTE* uPlane = yPlane + size_t(w) * h;
    BYTE* vPlane = uPlane + size_t(cw) * ch;
    for (uint32_t y = 0; y < h; ++y) std::memcpy(yPlane + size_t(y) * w, &m_lumaStrip[RowPhase(y, n)], w);
    for (uint32_t cy = 0; cy < ch; ++cy) {
        // The chroma strips have half resolution, so the pixel phase is halved; it is even, so
        // nothing is lost. At 4:2:2 a chroma row follows its own luma row, at 4:2:0 it follows row
        // 2 * cy.
        const uint32_t start = RowPhase(full ? cy : 2 * cy, n) / 2;
        std::memcpy(uPlane + size_t(cy) * cw, &m_uStrip[start], cw);
        std::memcpy(vPlane + size_t(cy) * cw, &m_vStrip[start], cw);
    }
    BYTE cells[kCounterBits];
    for (uint32_t y = 0; y < kCounterHeight; ++y) {
        CellLumas(n, y, cells);
        for (uint32_t b = 0; b < kCounterBits; ++b)
            std::memset(yPlane + size_t(y) * w + b * kCounterCellSize, cells[b], kCounterCellSize);
    }
    // The counter covers 128 chroma samples across, on 16 rows at 4:2:2 and on 8 at 4:2:0.
    for (uint32_t cy = 0; cy < (full ? kCounterHeight : kCounterHeight / 2); ++cy) {
        std::memset(uPlane + size_t(cy) * cw, kNeutral, kCounterWidth / 2);
        std::memset(vPlane + size_t(cy) * cw, kNeutral, kCounterWidth / 2);
    }
    // V follows U without a gap in m_planes, so one fill covers both planes.
    if (m_gray) std::memset(uPlane, kNeutral, 2 * size_t(cw) * ch);
    if (m_black) {
        std::memset(yPlane, kBlackLuma, size_t(w) * h);
        std::memset(uPlane, kNeutral, 2 * size_t(cw) * ch);
    }
    // The TurboJPEG call below is fixed to 4:2:0 and is given no restart interval, so either
    // option needs the other encoder.
    if (full || m_options.jpeg.restartInterval) {
        BYTE* const raw[3] = {yPlane, uPlane, vPlane};
        return EncodeRawJpeg(raw, jpeg, size);
    }
    const unsigned char* planes[3] = {yPlane, uPlane, vPlane};
    const int strides[3] = {int(w), int(cw), int(cw)};
    // In: the capacity of the buffer. Out: the length of the JPEG.
    unsigned long jpegSize = m_jpegCapacity;
    // TJFLAG_NOREALLOC keeps the library from replacing m_jpegBuffer, which works because its
    // capacity came from tjBufSize for the same size and sampling.
    if (tjCompressFromYUVPlanes(static_cast<tjhandle>(m_jpegCodec), planes, int(w), strides, int(h), TJSAMP_420,
                                &m_jpegBuffer, &jpegSize, m_options.jpegQuality, TJFLAG_NOREALLOC) != 0)
        return E_FAIL;
    *jpeg = m_jpegBuffer;
    *size = DWORD(jpegSize);
    return S_OK;
}

namespace {

// The JPEG library reports errors by a jump back to the encoder, never by ending the process.
struct JpegError {
    // Must stay the first member: the library hands back a pointer to mgr, and JpegErrorExit casts
    // it to the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// The library requires that this handler never returns. The jump lands at the setjmp in
// EncodeRawJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Replaces the default handler, which prints to stderr.
void JpegNoMessage(j_common_ptr) {}

// A destination that appends to a vector (kept from frame to frame).
struct VectorDestination {
    // First member for the same reason as in JpegError: the callbacks cast c->dest back to this
    // struct.
    jpeg_destination_mgr mgr;
    // Borrowed; EncodeRawJpeg points it at m_rawJpeg.
    std::vector<BYTE>* out;
};
constexpr size_t kJpegChunk = 64 * 1024;
// Starts a frame with one chunk. Shrinking a vector keeps its capacity, so later frames can grow
// again without a new allocation.
void DestInit(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    d->out->resize(kJpegChunk);
    d->mgr.next_output_byte = d->out->data();
    d->mgr.free_in_buffer = d->out->size();
}
// Called when the whole buffer is full, so the vector's size is the number of bytes written so
// far. The write pointer is taken afresh because resize may move the data. TRUE tells the library
// to carry on.
boolean DestEmpty(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    const size_t used = d->out->size();
    d->out->resize(used + kJpegChunk);
    d->mgr.next_output_byte = d->out->data() + used;
    d->mgr.free_in_buffer = kJpegChunk;
    return TRUE;
}
// Cuts off the unused tail: with 131072 bytes allotted and 30000 still free, 101072 remain.
void DestTerm(j_compress_ptr c) {
    auto* d = reinterpret_cast<VectorDestination*>(c->dest);
    d->out->resize(d->out->size() - d->mgr.free_in_buffer);
}

}  // namespace

// 4:2:2 or 4:2:0 planes through the JPEG library's raw-data encoder, with restart markers every
// restartInterval MCUs.
HRESULT FrameGenerator::EncodeRawJpeg(BYTE* const planes[3], const BYTE** jpeg, DWORD* size) {
    const bool full = m_options.jpeg.sampling422;
    const uint32_t w = m_format.width, h = m_format.height, cw = w / 2, ch = full ? h : h / 2;
    jpeg_compress_struct c{};
    JpegError err{};
    // Set before jpeg_create_compress, since creation itself can already report an error.
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegNoMessage;
    VectorDestination dest{};
    dest.out = &m_rawJpeg;
    dest.mgr.init_destination = DestInit;
    dest.mgr.empty_output_buffer = DestEmpty;
    dest.mgr.term_destination = DestTerm;
    // Library errors below come back here with a nonzero value. The jump runs no destructors, so
    // do not add locals that own something after this point.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return E_FAIL;
    }
    jpeg_create_compress(&c);
    // Has to follow jpeg_create_compress, which clears the struct.
    c.dest = &dest.mgr;
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    // Chooses its defaults from in_color_space, so that is set before. It also resets the sampling
    // factors, so those are set after.
    jpeg_set_defaults(&c);
    // TRUE limits the quantisation values to the 8 bits that baseline JPEG allows.
    jpeg_set_quality(&c, m_options.jpegQuality, TRUE);
    // The library skips colour conversion and downsampling, so the planes must already have the
    // sizes implied by the sampling factors below.
    c.raw_data_in = TRUE;
    c.dct_method = JDCT_ISLOW;
    c.comp_info[0].h_samp_factor = 2;
    // Luma factors 2x1 against chroma 1x1 mean 4:2:2; 2x2 means 4:2:0.
    c.comp_info[0].v_samp_factor = full ? 1 : 2;
    for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.restart_interval = m_options.jpeg.restartInterval;
    jpeg_start_compress(&c, TRUE);
    // One MCU row at a time: the rows of each plane it covers, the last row repeated past the end.
    const uint32_t lumaRows = full ? DCTSIZE : 2 * DCTSIZE;
    JSAMPROW yRows[2 * DCTSIZE], uRows[DCTSIZE], vRows[DCTSIZE];
    JSAMPARRAY rows[3] = {yRows, uRows, vRows};
    for (uint32_t top = 0; top < h; top += lumaRows) {
        // With h = 1080 at 4:2:0 the last pass starts at 1072, and entries for rows 1080 to 1087
        // all point at row 1079.
        for (uint32_t r = 0; r < lumaRows; ++r) yRows[r] = planes[0] + size_t(std::min(top + r, h - 1)) * w;
        const uint32_t chromaTop = full ? top : top / 2;
        for (uint32_t r = 0; r < DCTSIZE; ++r) {
            const size_t row = std::min(chromaTop + r, ch - 1);
            uRows[r] = planes[1] + row * cw;
            vRows[r] = planes[2] + row * cw;
        }
        // Takes exactly one MCU row per call. DestEmpty never asks the library to pause, so the
        // return value is not needed.
        jpeg_write_raw_data(&c, rows, lumaRows);
    }
    // Writes the remaining data and calls DestTerm; before that, the size of m_rawJpeg still
    // includes unused space.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Holds this encoder to the same upper limit as the TurboJPEG path.
    if (m_rawJpeg.size() > m_frameBytes) return E_FAIL;
    *jpeg = m_rawJpeg.data();
    *size = DWORD(m_rawJpeg.size());
    return S_OK;
}

// The camera's settings replace options.jpeg as a whole once either of them is set; a camera with
// neither leaves the caller's choice. A camera that sets only 4:2:2 therefore also clears a
// restart interval given in options.
FrameOptions WithCameraEncoding(FrameOptions options, const CameraProfile& camera) {
    if (camera.mjpeg.sampling422 || camera.mjpeg.restartInterval) options.jpeg = camera.mjpeg;
    return options;
}

// Prefers a ready-made frame and encodes when there is none for n. Gray and black also force
// encoding, because they cannot be applied to finished JPEG data. The pointer is borrowed from the
// frame list or from the encoder's buffer.
HRESULT FrameGenerator::JpegFrame(uint32_t n, const BYTE** jpeg, DWORD* size) {
    const auto& made = m_options.mjpegFrames;
    if (!made || n >= made->size() || m_gray || m_black) return EncodeJpeg(n, jpeg, size);
    const std::vector<BYTE>& frame = (*made)[n];
    // An unusable ready-made frame is reported as an error, not quietly replaced by an encoded
    // one.
    if (frame.empty() || frame.size() > m_frameBytes) return E_INVALIDARG;
    *jpeg = frame.data();
    *size = DWORD(frame.size());
    return S_OK;
}

// When the buffer is too small, written still carries the size needed, so the caller can retry
// with a larger one. After a failed encode it is 0.
HRESULT FrameGenerator::Render(uint32_t frameNumber, BYTE* dst, DWORD dstSize, DWORD* written) {
    if (!dst || !written) return E_POINTER;
    *written = 0;
    if (m_format.format == PixelFormat::MJPG) {
        const BYTE* jpeg = nullptr;
        DWORD size = 0;
        const HRESULT hr = JpegFrame(frameNumber, &jpeg, &size);
        if (FAILED(hr)) return hr;
        *written = size;
        // The length is known only once the frame is encoded, so a retry goes through JpegFrame
        // again.
        if (dstSize < size) return MF_E_BUFFERTOOSMALL;
        std::memcpy(dst, jpeg, size);
        return S_OK;
    }
    *written = m_frameBytes;
    if (dstSize < m_frameBytes) return MF_E_BUFFERTOOSMALL;
    RenderRaw(frameNumber, dst, m_pitch);
    return S_OK;
}

// Each step runs only if the ones before it succeeded, and sample stays null unless all of them
// did.
HRESULT FrameGenerator::CreateSample(uint32_t frameNumber, IMFSample** sample) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = S_OK;
    if (m_format.format == PixelFormat::MJPG) {
        const BYTE* jpeg = nullptr;
        DWORD size = 0;
        hr = JpegFrame(frameNumber, &jpeg, &size);
        if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(size, &buffer);
        BYTE* p = nullptr;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&p, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            std::memcpy(p, jpeg, size);
            buffer->Unlock();
            hr = buffer->SetCurrentLength(size);
        }
    } else if (m_options.use2DBuffer || m_pitch > RowBytes(m_format.format, m_format.width)) {
        // Used on request or when rows are padded, for example YUY2 at width 640 with pitch 1536
        // instead of 1280: a 2-D buffer tells its reader the pitch, a plain one cannot.
        hr = plat::Create2DMediaBufferWithPitch(m_format.width, m_format.height, PixelFormatFourCC(m_format.format),
                                                FALSE, m_pitch, &buffer);
        ComPtr<IMF2DBuffer> buffer2d;
        if (SUCCEEDED(hr)) hr = buffer.As(&buffer2d);
        BYTE* scan0 = nullptr;
        LONG pitch = 0;
        if (SUCCEEDED(hr)) hr = buffer2d->Lock2D(&scan0, &pitch);
        if (SUCCEEDED(hr)) {
            // RenderRaw steps by the pitch the frame was planned with, so another pitch, or a
            // negative one for a bottom-up picture, is refused. The buffer is unlocked either way.
            if (pitch == LONG(m_pitch)) RenderRaw(frameNumber, scan0, m_pitch);
            else hr = E_UNEXPECTED;  // the platform chose another layout than asked for
            buffer2d->Unlock2D();
        }
        // A new 2-D buffer holds no data yet: the frame is its whole contiguous image.
        DWORD contiguous = 0;
        if (SUCCEEDED(hr)) hr = buffer2d->GetContiguousLength(&contiguous);
        if (SUCCEEDED(hr)) hr = buffer->SetCurrentLength(contiguous);
    } else {
        hr = MFCreateMemoryBuffer(m_frameBytes, &buffer);
        BYTE* p = nullptr;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&p, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            RenderRaw(frameNumber, p, m_pitch);
            buffer->Unlock();
            hr = buffer->SetCurrentLength(m_frameBytes);
        }
    }
    ComPtr<IMFSample> s;
    if (SUCCEEDED(hr)) hr = MFCreateSample(&s);
    if (SUCCEEDED(hr)) hr = s->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = s->SetSampleTime(FrameTime(frameNumber));
    if (SUCCEEDED(hr)) hr = s->SetSampleDuration(FrameDuration());
    if (FAILED(hr)) return hr;
    *sample = s.Detach();
    return S_OK;
}

// A pitch of 0 means packed rows; for MJPG the pitch is ignored. Nullopt covers both unusable
// input and a picture whose two counter halves disagree.
std::optional<uint32_t> ReadFrameCounter(const BYTE* data, size_t size, PixelFormat format, uint32_t width,
                                         uint32_t height, uint32_t pitch) {
    if (!data || width < kCounterWidth || height < kCounterHeight) return std::nullopt;
    if (format == PixelFormat::MJPG) {
        // TurboJPEG takes the length as unsigned long, which has 32 bits on Windows.
        if (size == 0 || size > std::numeric_limits<unsigned long>::max()) return std::nullopt;
        tjhandle codec = tjInitDecompress();
        if (!codec) return std::nullopt;
        int w = 0, h = 0, subsampling = 0, colorspace = 0;
        std::optional<uint32_t> result;
        // The header must match the expected size before decoding, because the output buffer is
        // sized from width and height.
        if (tjDecompressHeader3(codec, data, static_cast<unsigned long>(size), &w, &h, &subsampling, &colorspace) == 0 &&
            uint32_t(w) == width && uint32_t(h) == height) {
            std::vector<BYTE> gray(size_t(width) * height);
            if (tjDecompress2(codec, data, static_cast<unsigned long>(size), gray.data(), w, w, h, TJPF_GRAY, 0) == 0)
                result = ReadCells(gray.data(), 1, width);
        }
        tjDestroy(codec);
        return result;
    }
    const size_t row = RowBytes(format, width);
    const size_t p = pitch ? pitch : row;
    if (p < row) return std::nullopt;
    const size_t stride = format == PixelFormat::YUY2 ? 2 : 1;
    // The last byte read: the last counter row, the last counter pixel.
    const size_t needed = (kCounterHeight - 1) * p + kCounterWidth * stride;
    if (size < needed) return std::nullopt;
    return ReadCells(data, stride, p);
}

namespace {

// Calls read(data, size, pitch) on a sample's first buffer, locked for reading: a 2-D buffer at its
// own pitch (uncompressed formats only), any other at pitch 0 over its current length.
template <class T, class Read>
std::optional<T> ReadFirstBuffer(IMFSample* sample, const VideoFormat& format, Read read) {
    if (!sample) return std::nullopt;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->GetBufferByIndex(0, &buffer))) return std::nullopt;
    ComPtr<IMF2DBuffer2> buffer2d;
    // Compressed data has no rows, so MJPG is read by its current length even if the buffer offers
    // a 2-D interface.
    if (format.format != PixelFormat::MJPG && SUCCEEDED(buffer.As(&buffer2d))) {
        BYTE *scan0 = nullptr, *start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        // This lock also reports where the allocation starts and how long it is, from which the
        // bytes available after scan0 follow.
        if (FAILED(buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &length)))
            return std::nullopt;
        std::optional<T> result;
        // A bottom-up picture is none of ours; scan0 must lie inside the allocation.
        if (pitch > 0 && scan0 >= start && scan0 <= start + length)
            result = read(scan0, size_t(start + length - scan0), uint32_t(pitch));
        // Reached also when the layout was refused. The result must not point into the buffer,
        // which is unlocked from here on.
        buffer2d->Unlock2D();
        return result;
    }
    BYTE* p = nullptr;
    DWORD current = 0;
    if (FAILED(buffer->Lock(&p, nullptr, &current))) return std::nullopt;
    const std::optional<T> result = read(p, size_t(current), 0u);
    buffer->Unlock();
    return result;
}

constexpr int kGrayTolerance = 2;

// Accepts 126 to 130.
bool NearNeutral(BYTE v) { return std::abs(int(v) - int(kNeutral)) <= kGrayTolerance; }

}  // namespace

std::optional<uint32_t> ReadSampleFrameCounter(IMFSample* sample, const VideoFormat& format) {
    return ReadFirstBuffer<uint32_t>(sample, format, [&](const BYTE* data, size_t size, uint32_t pitch)
                                                         -> std::optional<uint32_t> {
        // A frame of another format can show a counter-like picture where this one's counter sits
        // (a YUY2 row read as NV12 luma does): an uncompressed frame must be whole for the format.
        if (format.format != PixelFormat::MJPG) {
            const size_t row = RowBytes(format.format, format.width);
            const size_t stride = pitch ? pitch : row;
            const size_t rows = format.format == PixelFormat::NV12 ? size_t(format.height) * 3 / 2 : format.height;
            // The last row needs only its visible bytes: YUY2 640x480 at pitch 1536 needs 1536 *
            // 479 + 1280 = 737024.
            if (stride < row || size < stride * (rows - 1) + row) return std::nullopt;
        }
        return ReadFrameCounter(data, size, format.format, format.width, format.height, pitch);
    });
}

// False means that colour was found; nullopt means that the format is not handled or the data is
// too short.
std::optional<bool> SampleIsGray(IMFSample* sample, const VideoFormat& format) {
    if (format.format != PixelFormat::YUY2 && format.format != PixelFormat::NV12) return std::nullopt;
    return ReadFirstBuffer<bool>(sample, format, [&](const BYTE* data, size_t size, uint32_t pitch) -> std::optional<bool> {
        const size_t w = format.width, h = format.height;
        const bool yuy2 = format.format == PixelFormat::YUY2;
        const size_t rowBytes = yuy2 ? 2 * w : w;
        const size_t stride = pitch ? pitch : rowBytes;
        const size_t rows = yuy2 ? h : h + h / 2;
        if (stride < rowBytes || rows == 0 || size < stride * (rows - 1) + rowBytes) return std::nullopt;
        // Looks at chroma only: for NV12 the rows from h on, for YUY2 the odd bytes of every row.
        for (size_t y = yuy2 ? 0 : h; y < rows; ++y) {
            const BYTE* row = data + y * stride;
            for (size_t x = yuy2 ? 1 : 0; x < rowBytes; x += yuy2 ? 2 : 1)
                if (!NearNeutral(row[x])) return false;
        }
        return true;
    });
}

// MJPG is judged by decoded luma alone, YUY2 and NV12 by luma and chroma; L8 gives nullopt.
std::optional<bool> SampleIsBlack(IMFSample* sample, const VideoFormat& format) {
    const size_t w = format.width, h = format.height;
    auto near = [](BYTE v, BYTE to) { return std::abs(int(v) - int(to)) <= kBlackTolerance; };
    if (format.format == PixelFormat::MJPG) {
        return ReadFirstBuffer<bool>(sample, format, [&](const BYTE* data, size_t size, uint32_t) -> std::optional<bool> {
            if (size == 0 || size > std::numeric_limits<unsigned long>::max()) return std::nullopt;
            tjhandle codec = tjInitDecompress();
            if (!codec) return std::nullopt;
            std::optional<bool> result;
            int jw = 0, jh = 0, subsampling = 0, colorspace = 0;
            std::vector<BYTE> luma(size_t(w) * h);
            // The size check comes before the decode in this chain, so a JPEG of other dimensions
            // is never written into luma. It leaves result at nullopt, not false.
            if (tjDecompressHeader3(codec, data, static_cast<unsigned long>(size), &jw, &jh, &subsampling, &colorspace) ==
                    0 &&
                size_t(jw) == w && size_t(jh) == h &&
                tjDecompress2(codec, data, static_cast<unsigned long>(size), luma.data(), jw, 0, jh, TJPF_GRAY, 0) == 0) {
                result = std::all_of(luma.begin(), luma.end(), [&](BYTE v) { return near(v, kBlackLuma); });
            }
            tjDestroy(codec);
            return result;
        });
    }
    if (format.format != PixelFormat::YUY2 && format.format != PixelFormat::NV12) return std::nullopt;
    return ReadFirstBuffer<bool>(sample, format, [&](const BYTE* data, size_t size, uint32_t pitch) -> std::optional<bool> {
        const bool yuy2 = format.format == PixelFormat::YUY2;
        const size_t rowBytes = yuy2 ? 2 * w : w;
        const size_t stride = pitch ? pitch : rowBytes;
        const size_t rows = yuy2 ? h : h + h / 2;
        if (stride < rowBytes || rows == 0 || size < stride * (rows - 1) + rowBytes) return std::nullopt;
        for (size_t y = 0; y < rows; ++y) {
            const BYTE* row = data + y * stride;
            for (size_t x = 0; x < rowBytes; ++x) {
                // YUY2 has chroma at odd bytes, NV12 in the rows after the h luma rows.
                const bool chroma = yuy2 ? (x % 2 == 1) : (y >= h);
                if (!near(row[x], chroma ? kNeutral : kBlackLuma)) return false;
            }
        }
        return true;
    });
}

}  // namespace sim
