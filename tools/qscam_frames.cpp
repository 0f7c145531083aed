#include "qscam_frames.h"

#include <mfapi.h>
#include <turbojpeg.h>
#include <wrl/client.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

using Microsoft::WRL::ComPtr;

namespace qscam {
namespace {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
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

PackedLayout LayoutOf(const sim::VideoFormat& f) {
    switch (f.format) {
    case sim::PixelFormat::YUY2: return {size_t(f.width) * 2, f.height};
    case sim::PixelFormat::NV12: return {f.width, size_t(f.height) + f.height / 2};
    case sim::PixelFormat::L8: return {f.width, f.height};
    case sim::PixelFormat::MJPG: break;
    }
    return {};
}

std::string LowerName(sim::PixelFormat format) {
    std::string name(sim::PixelFormatName(format));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

std::string FormatFrameLine(const FrameLine& l) {
    std::string text = Printf("stream %u seq %6u", l.streamId, l.sequence);
    text += l.frameNumber ? Printf(" frame %6u", *l.frameNumber) : std::string(" frame      ?");
    text += Printf(" bytes %8u", l.bytes);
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

uint64_t Percentile(std::vector<uint64_t> values, double p) {
    if (values.empty() || !(p > 0)) return 0;
    // Nearest rank: the smallest value with at least p% of the values at or below it.
    const size_t rank = size_t(std::ceil(std::min(p, 100.0) / 100.0 * double(values.size())));
    const size_t index = std::clamp<size_t>(rank, 1, values.size()) - 1;
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(index), values.end());
    return values[index];
}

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
    if (f.sampleTime >= 0 && m_lastTime >= 0) line.intervalMs = double(f.sampleTime - m_lastTime) / 1e4;
    if (f.sampleTime >= 0) m_lastTime = f.sampleTime;

    if (f.frameNumber) {
        const uint32_t n = *f.frameNumber;
        if (n < (1u << 24)) {  // frame numbers of a session; a foreign number is not indexed
            if (n >= m_seen.size()) m_seen.resize(size_t(n) + 1);
            if (!m_seen[n]) {
                m_seen[n] = true;
                ++m_distinct;
            }
            m_highest = std::max<int64_t>(m_highest, n);
        }
        if (f.latencyNs) m_latencies.push_back(f.latencyNs);
    }
    line.drops = m_highest >= 0 ? uint32_t(m_highest + 1 - m_distinct) : 0;

    if (m_frames == 0) m_firstNs = arrivalNs;
    m_lastNs = arrivalNs;
    ++m_frames;
    m_window.push_back(arrivalNs);
    if (m_window.size() > kRateWindow) m_window.pop_front();
    if (m_window.size() >= 2 && m_window.back() > m_window.front())
        line.fps = double(m_window.size() - 1) * 1e9 / double(m_window.back() - m_window.front());
    return line;
}

StreamSummary StreamStats::Summarise() const {
    StreamSummary s;
    s.frames = m_frames;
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

bool ReadPackedFrame(IMFSample* sample, const sim::VideoFormat& format, std::vector<uint8_t>* frame,
                     std::string* error) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample ? sample->GetBufferByIndex(0, &buffer) : E_POINTER;
    if (FAILED(hr)) {
        *error = Printf("the sample has no buffer (hr = 0x%08X)", unsigned(hr));
        return false;
    }
    const PackedLayout layout = LayoutOf(format);
    ComPtr<IMF2DBuffer2> buffer2d;
    if (format.format != sim::PixelFormat::MJPG && SUCCEEDED(buffer.As(&buffer2d))) {
        BYTE *scan0 = nullptr, *start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &length);
        if (FAILED(hr)) {
            *error = Printf("the 2-D buffer could not be locked (hr = 0x%08X)", unsigned(hr));
            return false;
        }
        // Top-down rows inside the allocation only.
        const bool fits = pitch > 0 && size_t(pitch) >= layout.rowBytes && scan0 >= start &&
                          size_t(start + length - scan0) >= size_t(pitch) * (layout.rows - 1) + layout.rowBytes;
        if (fits) {
            frame->resize(layout.rowBytes * layout.rows);
            for (size_t r = 0; r < layout.rows; ++r)
                std::memcpy(frame->data() + r * layout.rowBytes, scan0 + r * size_t(pitch), layout.rowBytes);
        }
        buffer2d->Unlock2D();
        if (!fits) *error = Printf("the 2-D buffer (pitch %d, %u bytes) is short for the frame", int(pitch), length);
        return fits;
    }
    BYTE* p = nullptr;
    DWORD current = 0;
    hr = buffer->Lock(&p, nullptr, &current);
    if (FAILED(hr)) {
        *error = Printf("the buffer could not be locked (hr = 0x%08X)", unsigned(hr));
        return false;
    }
    const size_t need = format.format == sim::PixelFormat::MJPG ? current : layout.rowBytes * layout.rows;
    const bool fits = current >= need;
    if (fits) frame->assign(p, p + need);
    buffer->Unlock();
    if (!fits) *error = Printf("the buffer holds %u bytes, the frame needs %zu", current, need);
    return fits;
}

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
    const int w = int(format.width), h = int(format.height);
    const int cw = (w + 1) / 2;
    // Planar copies of the chroma: TurboJPEG takes separate U and V planes.
    std::vector<uint8_t> y, u, v;
    const unsigned char* planes[3] = {};
    int strides[3] = {};
    int subsamp = TJSAMP_GRAY;
    switch (format.format) {
    case sim::PixelFormat::YUY2: {
        subsamp = TJSAMP_422;
        y.resize(size_t(w) * h);
        u.resize(size_t(cw) * h);
        v.resize(size_t(cw) * h);
        for (int r = 0; r < h; ++r) {
            const uint8_t* src = frame.data() + size_t(r) * w * 2;
            for (int x = 0; x < w; x += 2) {
                y[size_t(r) * w + x] = src[2 * x];
                y[size_t(r) * w + x + 1] = src[2 * x + 2];
                u[size_t(r) * cw + x / 2] = src[2 * x + 1];
                v[size_t(r) * cw + x / 2] = src[2 * x + 3];
            }
        }
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = w;
        strides[1] = strides[2] = cw;
        break;
    }
    case sim::PixelFormat::NV12: {
        subsamp = TJSAMP_420;
        const int ch = (h + 1) / 2;
        u.resize(size_t(cw) * ch);
        v.resize(size_t(cw) * ch);
        const uint8_t* uv = frame.data() + size_t(w) * h;
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < cw; ++x) {
                u[size_t(r) * cw + x] = uv[size_t(r) * w + 2 * x];
                v[size_t(r) * cw + x] = uv[size_t(r) * w + 2 * x + 1];
            }
        planes[0] = frame.data();
        planes[1] = u.data();
        planes[2] = v.data();
        strides[0] = w;
        strides[1] = strides[2] = cw;
        break;
    }
    case sim::PixelFormat::L8:
        planes[0] = frame.data();
        strides[0] = w;
        break;
    case sim::PixelFormat::MJPG: break;
    }
    tjhandle codec = tjInitCompress();
    if (!codec) {
        *error = "the JPEG encoder could not be made";
        return false;
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompressFromYUVPlanes(codec, planes, w, strides, h, subsamp, &out, &size, quality, 0);
    if (rc == 0) jpeg->assign(out, out + size);
    else *error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(codec);
    tjFree(out);
    tjDestroy(codec);
    return rc == 0;
}

std::string RawFrameName(DWORD streamId, uint32_t sequence, const sim::VideoFormat& format) {
    const std::string ext = format.format == sim::PixelFormat::MJPG ? "jpg" : LowerName(format.format);
    return Printf("stream%u_%s_%ux%u_%06u.%s", streamId, std::string(sim::PixelFormatName(format.format)).c_str(),
                  format.width, format.height, sequence, ext.c_str());
}

std::string SnapshotName(DWORD streamId, uint32_t sequence) { return Printf("stream%u_%06u.jpg", streamId, sequence); }

bool WriteFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
               std::string* error) {
    const std::string path = dir.empty() ? name : dir + "/" + name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file) file.close();
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace qscam
