/*
 * Keeps running figures for a stream, copies media samples into packed frames without row padding,
 * and turns those into planes, JPEG snapshots and files. LayoutOf is the common ground: the copy
 * out of a sample and the size checks before either conversion rest on its row bytes and row
 * count. ToPlanar and EncodeSnapshot take the packed form ReadPackedFrame makes, and
 * EncodeSnapshot goes through ToPlanar unless the frame is already MJPEG. StreamStats holds the
 * only running state, and its intervals and rates need Add to be called in arrival order.
 * Functions that can fail return false and set *error.
 */
#include "qscam_frames.h"

#include <mfapi.h>
#include <turbojpeg.h>
#include <wrl/client.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "qscam_errors.h"

using Microsoft::WRL::ComPtr;

namespace qscam {
namespace {

// Declared apart from its definition because GCC does not accept a trailing attribute on a
// definition. The attribute lets the compiler check every caller's arguments against the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    // vsnprintf stops at the size of this array, terminator included, so a result has at most 511
    // characters.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Row bytes and row count of the packed layout (NV12: the luma rows, then the chroma rows).
struct PackedLayout {
    size_t rowBytes = 0;
    size_t rows = 0;
};

// NV12 fits one row width because a chroma row holds width/2 pairs of two bytes, as many bytes as
// a luma row. At 640x480 that gives 640 bytes by 480 + 240 = 720 rows, or 460800 bytes. MJPEG has
// no fixed size and yields 0 by 0.
PackedLayout LayoutOf(const sim::VideoFormat& f) {
    switch (f.format) {
    case sim::PixelFormat::YUY2: return {size_t(f.width) * 2, f.height};
    case sim::PixelFormat::NV12: return {f.width, size_t(f.height) + f.height / 2};
    case sim::PixelFormat::L8: return {f.width, f.height};
    case sim::PixelFormat::MJPG: break;
    }
    return {};
}

// How other tools name each format: the y4m colour space (none: y4m cannot hold it), ffmpeg's
// pixel format and GStreamer's raw video format.
const FormatTools kFormatTools[] = {
    {sim::PixelFormat::YUY2, "422", "yuyv422", "yuy2"},
    {sim::PixelFormat::NV12, "420mpeg2", "nv12", "nv12"},
    {sim::PixelFormat::L8, "mono", "gray", "gray8"},
    {sim::PixelFormat::MJPG, nullptr, "mjpeg", "jpeg"},
};

std::string LowerName(sim::PixelFormat format) {
    std::string name(sim::PixelFormatName(format));
    // tolower is undefined for negative values other than EOF, and a plain char may be signed,
    // hence the cast.
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

// Missing values print as a placeholder of the same width as the number, so the columns of
// successive lines stay aligned. Only the flags at the end vary the layout.
std::string FormatFrameLine(const FrameLine& l) {
    std::string text = Printf("stream %u seq %6u", l.streamId, l.sequence);
    text += l.frameNumber ? Printf(" frame %6u", *l.frameNumber) : std::string(" frame      ?");
    text += Printf(" bytes %8u", l.bytes);
    // Sample times are in 100-ns units, 10000 to the millisecond: 333333 prints as 33.333 ms.
    text += l.sampleTime >= 0 ? Printf(" ts %10.3f ms", double(l.sampleTime) / 1e4) : std::string(" ts          - ms");
    text += l.intervalMs ? Printf(" interval %7.3f ms", *l.intervalMs) : std::string(" interval       - ms");
    text += l.fps ? Printf(" fps %7.1f", *l.fps) : std::string(" fps       -");
    text += Printf(" drops %u", l.drops);
    if (l.discontinuity) text += " discontinuity";
    if (l.duplicate) text += " DUPLICATE";
    if (l.outOfOrder) text += " OUT-OF-ORDER";
    if (!l.frameNumber) text += " UNREADABLE";
    return text;
}

// Takes the values by copy because the selection below reorders them; the caller's list keeps its
// order.
uint64_t Percentile(std::vector<uint64_t> values, double p) {
    // Written as !(p > 0) rather than p <= 0 so that a NaN is refused too.
    if (values.empty() || !(p > 0)) return 0;
    // Nearest rank: the smallest value with at least p% of the values at or below it.
    const size_t rank = size_t(std::ceil(std::min(p, 100.0) / 100.0 * double(values.size())));
    // Ranks count from 1 and indexes from 0. For five values and p = 50 the rank is ceil(2.5) = 3,
    // so index 2, the third smallest. The clamp keeps rounding from leaving the list.
    const size_t index = std::clamp<size_t>(rank, 1, values.size()) - 1;
    // Only the element at the index has to be in its sorted place, which costs less than a full
    // sort.
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(index), values.end());
    return values[index];
}

// Copies the report into the line, then adds what needs history: the interval, the drops and the
// recent rate. The interval and drops come from the frame's own time stamp and number, the rate
// from arrivalNs alone.
FrameLine StreamStats::Add(const sim::FrameReport& f, uint64_t arrivalNs) {
    FrameLine line;
    line.streamId = m_streamId;
    line.sequence = f.sequence;
    line.frameNumber = f.frameNumber;
    line.bytes = f.bytes;
    line.sampleTime = f.sampleTime;
    line.discontinuity = f.discontinuity;
    line.duplicate = f.duplicate;
    line.outOfOrder = f.outOfOrder;
    // Has to run before m_lastTime is replaced below. A frame without a time stamp leaves
    // m_lastTime alone, so the next interval spans the gap. Time stamps that step back give a
    // negative interval.
    if (f.sampleTime >= 0 && m_lastTime >= 0) line.intervalMs = double(f.sampleTime - m_lastTime) / 1e4;
    if (f.sampleTime >= 0) m_lastTime = f.sampleTime;

    if (f.frameNumber) {
        const uint32_t n = *f.frameNumber;
        if (n < (1u << 24)) {  // frame numbers of a session; a foreign number is not indexed
            // The bitmap grows to the highest number met. The limit of 2^24 above bounds it to 2
            // MiB of bits, whatever number a frame carries.
            if (n >= m_seen.size()) m_seen.resize(size_t(n) + 1);
            // A repeated number must not raise m_distinct, or it would hide a drop.
            if (!m_seen[n]) {
                m_seen[n] = true;
                ++m_distinct;
            }
            m_highest = std::max<int64_t>(m_highest, n);
        }
        // A latency of 0 counts as not measured and stays out of the percentiles.
        if (f.latencyNs) m_latencies.push_back(f.latencyNs);
    }
    // Numbers count from 0, so 0 to m_highest is the expected set and whatever was not seen is a
    // drop. After 0, 1, 3 the highest is 3 with three distinct, so 3 + 1 - 3 = 1. If frame 2 then
    // arrives late, the figure falls back to 0.
    line.drops = m_highest >= 0 ? uint32_t(m_highest + 1 - m_distinct) : 0;

    if (m_frames == 0) m_firstNs = arrivalNs;
    m_lastNs = arrivalNs;
    ++m_frames;
    m_window.push_back(arrivalNs);
    if (m_window.size() > kRateWindow) m_window.pop_front();
    // n arrivals span n - 1 intervals: 30 arrivals 33333333 ns apart span 966666657 ns, and 29 *
    // 1e9 over that is 30.0 fps. The strict comparison prevents a division by zero and an unsigned
    // wrap if the times do not advance.
    if (m_window.size() >= 2 && m_window.back() > m_window.front())
        line.fps = double(m_window.size() - 1) * 1e9 / double(m_window.back() - m_window.front());
    return line;
}

// Reads the totals without changing them, so it can be called between frames. Each percentile
// works on its own copy of the latencies, making the cost grow with the length of the session.
StreamSummary StreamStats::Summarise() const {
    StreamSummary s;
    s.frames = m_frames;
    // Uses the whole session, unlike the windowed rate in Add; with fewer than two frames there is
    // no interval and fps stays unset.
    if (m_frames >= 2 && m_lastNs > m_firstNs) s.fps = double(m_frames - 1) * 1e9 / double(m_lastNs - m_firstNs);
    s.latencySamples = uint32_t(m_latencies.size());
    s.latencyP50Ns = Percentile(m_latencies, 50);
    s.latencyP99Ns = Percentile(m_latencies, 99);
    if (!m_latencies.empty()) s.latencyMaxNs = *std::max_element(m_latencies.begin(), m_latencies.end());
    return s;
}

size_t PackedFrameBytes(const sim::VideoFormat& format) {
    const PackedLayout l = LayoutOf(format);
    return l.rowBytes * l.rows;
}

// Prefers the 2-D interface, which reports the real pitch, and falls back to the plain lock. The
// format must be the one the sample was delivered in, since the layout is computed from it and not
// read from the sample.
bool ReadPackedFrame(IMFSample* sample, const sim::VideoFormat& format, std::vector<uint8_t>* frame,
                     std::string* error) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample ? sample->GetBufferByIndex(0, &buffer) : E_POINTER;
    if (FAILED(hr)) {
        *error = "the sample has no buffer: " + HrText(hr);
        return false;
    }
    const PackedLayout layout = LayoutOf(format);
    ComPtr<IMF2DBuffer2> buffer2d;
    // MJPEG is a byte stream without rows, so it always takes the plain lock, whose current length
    // gives its size.
    if (format.format != sim::PixelFormat::MJPG && SUCCEEDED(buffer.As(&buffer2d))) {
        BYTE *scan0 = nullptr, *start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &length);
        if (FAILED(hr)) {
            *error = "the 2-D buffer could not be locked: " + HrText(hr);
            return false;
        }
        // Top-down rows inside the allocation only.
        const bool fits = pitch > 0 && size_t(pitch) >= layout.rowBytes && scan0 >= start &&
                          size_t(start + length - scan0) >= size_t(pitch) * (layout.rows - 1) + layout.rowBytes;
        // The last row needs only its pixels and not its padding. For NV12 at 1280x720 with a
        // pitch of 1536, 1079 * 1536 + 1280 = 1658624 bytes are enough. Chroma rows are read
        // straight after the luma rows at the same pitch.
        if (fits) {
            frame->resize(layout.rowBytes * layout.rows);
            for (size_t r = 0; r < layout.rows; ++r)
                std::memcpy(frame->data() + r * layout.rowBytes, scan0 + r * size_t(pitch), layout.rowBytes);
        }
        // Runs whether or not the frame fitted, so each successful lock is paired with an unlock
        // before the return.
        buffer2d->Unlock2D();
        if (!fits) *error = Printf("the 2-D buffer (pitch %d, %u bytes) is short for the frame", int(pitch), length);
        return fits;
    }
    BYTE* p = nullptr;
    DWORD current = 0;
    hr = buffer->Lock(&p, nullptr, &current);
    if (FAILED(hr)) {
        *error = "the buffer could not be locked: " + HrText(hr);
        return false;
    }
    // MJPEG takes as many bytes as the buffer says are in use, so the check below can only fail
    // for uncompressed formats. Bytes past the need are left out.
    const size_t need = format.format == sim::PixelFormat::MJPG ? current : layout.rowBytes * layout.rows;
    const bool fits = current >= need;
    if (fits) frame->assign(p, p + need);
    buffer->Unlock();
    if (!fits) *error = Printf("the buffer holds %u bytes, the frame needs %zu", current, need);
    return fits;
}

// Sizes are checked before anything is written, so a failed call leaves *planar as it was. frame
// and *planar must be different vectors, as the output is written while the input is still being
// read.
bool ToPlanar(const std::vector<uint8_t>& frame, const sim::VideoFormat& format, std::vector<uint8_t>* planar,
              std::string* error) {
    const size_t w = format.width, h = format.height;
    if (format.format == sim::PixelFormat::MJPG || w == 0 || h == 0 || frame.size() < PackedFrameBytes(format) ||
        (format.format != sim::PixelFormat::L8 && (w % 2 || h % 2))) {
        *error = "the frame is short for its format, or the format has no planar form";
        return false;
    }
    // Chroma planes are half as wide as the luma in both subsampled formats; the evenness check
    // above makes this exact.
    const size_t cw = w / 2;
    switch (format.format) {
    case sim::PixelFormat::YUY2: {  // Y0 U Y1 V per two pixels
        // Y takes w * h bytes and U and V half of that each, so the total equals the packed size.
        // At 4x2 the U plane starts at byte 8 and V at byte 12 of 16.
        planar->resize(w * h * 2);
        uint8_t* y = planar->data();
        uint8_t* u = y + w * h;
        uint8_t* v = u + cw * h;
        for (size_t r = 0; r < h; ++r) {
            const uint8_t* src = frame.data() + r * w * 2;
            for (size_t x = 0; x < cw; ++x) {
                y[r * w + 2 * x] = src[4 * x];
                u[r * cw + x] = src[4 * x + 1];
                y[r * w + 2 * x + 1] = src[4 * x + 2];
                v[r * cw + x] = src[4 * x + 3];
            }
        }
        return true;
    }
    case sim::PixelFormat::NV12: {  // the Y plane, then U V pairs of half the rows
        // 4:2:0 halves the rows as well, so each chroma plane is a quarter of the luma: at 4x2 the
        // planes are 8, 2 and 2 bytes.
        const size_t ch = h / 2;
        planar->resize(w * h + 2 * cw * ch);
        std::memcpy(planar->data(), frame.data(), w * h);
        uint8_t* u = planar->data() + w * h;
        uint8_t* v = u + cw * ch;
        const uint8_t* uv = frame.data() + w * h;
        for (size_t r = 0; r < ch; ++r)
            for (size_t x = 0; x < cw; ++x) {
                // The source row steps by w, since cw pairs take w bytes, while each output plane
                // steps by cw.
                u[r * cw + x] = uv[r * w + 2 * x];
                v[r * cw + x] = uv[r * w + 2 * x + 1];
            }
        return true;
    }
    case sim::PixelFormat::L8: planar->assign(frame.begin(), frame.begin() + ptrdiff_t(w * h)); return true;
    case sim::PixelFormat::MJPG: break;
    }
    return false;
}

// Returns a pointer into the constant table, valid for the life of the program; null if the format
// has no entry.
const FormatTools* ToolsFor(sim::PixelFormat format) {
    for (const FormatTools& t : kFormatTools)
        if (t.format == format) return &t;
    return nullptr;
}

std::string Y4mHeader(const sim::VideoFormat& format) {
    const FormatTools* t = ToolsFor(format.format);
    if (!t || !t->y4mColour) return {};
    // A denominator of 0 is written as 1, so 30/0 becomes F30:1.
    return Printf("YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C%s\n", format.width, format.height, format.fpsNumerator,
                  format.fpsDenominator ? format.fpsDenominator : 1, t->y4mColour);
}

// Decides from the name first and looks at the disk only for names with some other extension. A
// ".y4m" name is therefore a y4m file even if a folder of that name exists.
OutputKind KindOfOutput(const std::string& path) {
    if (path.empty()) return OutputKind::None;
    const std::filesystem::path p(path);
    std::string ext = p.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".y4m") return OutputKind::Y4m;
    std::error_code ec;
    // The error_code overload makes a path that does not exist yet count as no directory instead
    // of throwing.
    if (ext.empty() || std::filesystem::is_directory(p, ec) || path.back() == '/') return OutputKind::Folder;
    return OutputKind::RawFile;
}

std::string ViewCommands(const std::string& path, OutputKind kind, const sim::VideoFormat& format) {
    const FormatTools* t = ToolsFor(format.format);
    if (!t) return {};
    const unsigned den = format.fpsDenominator ? format.fpsDenominator : 1;
    if (kind == OutputKind::Y4m)
        return Printf(
            "  view: ffplay %s\n  view: gst-launch-1.0 filesrc location=%s ! y4mdec ! videoconvert ! autovideosink\n",
            path.c_str(), path.c_str());
    // A folder of separate frame files has no single file to play, so it gets no commands.
    if (kind != OutputKind::RawFile) return {};
    if (format.format == sim::PixelFormat::MJPG)
        return Printf(
            "  view: ffplay -f mjpeg -framerate %u/%u %s\n"
            "  view: gst-launch-1.0 filesrc location=%s ! jpegparse ! jpegdec ! videoconvert ! autovideosink\n",
            format.fpsNumerator, den, path.c_str(), path.c_str());
    return Printf(
        "  view: ffplay -f rawvideo -pixel_format %s -video_size %ux%u -framerate %u/%u %s\n"
        "  view: gst-launch-1.0 filesrc location=%s ! rawvideoparse format=%s width=%u height=%u "
        "framerate=%u/%u ! videoconvert ! autovideosink\n",
        t->ffmpeg, format.width, format.height, format.fpsNumerator, den, path.c_str(), path.c_str(), t->gstreamer,
        format.width, format.height, format.fpsNumerator, den);
}

// An uncompressed frame is split by ToPlanar and given to TurboJPEG as planes, which avoids a
// colour conversion. *jpeg is assigned only on success. quality is passed on unchecked and has no
// effect on MJPEG.
bool EncodeSnapshot(const std::vector<uint8_t>& frame, const sim::VideoFormat& format, int quality,
                    std::vector<uint8_t>* jpeg, std::string* error) {
    if (format.format == sim::PixelFormat::MJPG) {
        *jpeg = frame;
        return true;
    }
    if (frame.size() < PackedFrameBytes(format) || format.width == 0 || format.height == 0) {
        *error = "the frame is short for its format";
        return false;
    }
    std::vector<uint8_t> planar;
    if (!ToPlanar(frame, format, &planar, error)) return false;
    const int w = int(format.width), h = int(format.height);
    const size_t luma = size_t(w) * h;
    // Grey needs only the first plane, so the other two stay null for L8.
    const unsigned char* planes[3] = {planar.data(), nullptr, nullptr};
    int strides[3] = {w, w / 2, w / 2};
    int subsamp = TJSAMP_GRAY;
    if (format.format != sim::PixelFormat::L8) {
        subsamp = format.format == sim::PixelFormat::YUY2 ? TJSAMP_422 : TJSAMP_420;
        // Whatever follows the luma is U and V in equal parts, which covers both subsamplings: at
        // 4x2, YUY2 gives (16 - 8) / 2 = 4 and NV12 gives (12 - 8) / 2 = 2.
        const size_t chroma = (planar.size() - luma) / 2;
        planes[1] = planar.data() + luma;
        planes[2] = planar.data() + luma + chroma;
    }
    tjhandle codec = tjInitCompress();
    if (!codec) {
        *error = "the JPEG encoder could not be made";
        return false;
    }
    // Left null so that TurboJPEG allocates the output itself; that memory must go back through
    // tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompressFromYUVPlanes(codec, planes, w, strides, h, subsamp, &out, &size, quality, 0);
    // The bytes, or the error text, are taken before the buffer and the codec are released below.
    if (rc == 0) jpeg->assign(out, out + size);
    else *error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(codec);
    tjFree(out);
    tjDestroy(codec);
    return rc == 0;
}

// MJPEG bytes are already a JPEG, hence the ending "jpg" instead of the format's name. The padded
// sequence makes names sort in frame order up to 999999; larger numbers just grow longer.
std::string RawFrameName(DWORD streamId, uint32_t sequence, const sim::VideoFormat& format) {
    const std::string ext = format.format == sim::PixelFormat::MJPG ? "jpg" : LowerName(format.format);
    return Printf("stream%u_%s_%ux%u_%06u.%s", streamId, std::string(sim::PixelFormatName(format.format)).c_str(),
                  format.width, format.height, sequence, ext.c_str());
}

std::string SnapshotName(DWORD streamId, uint32_t sequence, const sim::VideoFormat& format) {
    return Printf("snapshot_stream%u_%s_%ux%u_%06u.jpg", streamId,
                  std::string(sim::PixelFormatName(format.format)).c_str(), format.width, format.height, sequence);
}

// The folder must exist already, as fopen does not create one. An empty dir means name is used as
// the whole path.
bool WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
               std::string* error) {
    const std::string path = dir.empty() ? name : dir + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // errno is saved at once, because the fclose that follows may overwrite it.
    int cause = ok ? 0 : errno;
    // Buffered bytes may reach the disk only on close, so a full disk can show up here first. An
    // earlier failure keeps its own cause, and the file is closed in either case.
    if (file && std::fclose(file) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (!ok) *error = "cannot write " + path + ": " + std::strerror(cause);
    return ok;
}

}  // namespace qscam
