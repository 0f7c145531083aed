// The software MJPEG decoder transform on TurboJPEG, with libyuv for the output layout: 4:2:0 and
// 4:2:2 frames (4:4:4 and greyscale as well) out as YUY2, NV12 or I420.
//
// 4:2:2 and 4:2:0 frames out as YUY2 take one pass: the JPEG library's raw-data decoding gives one
// MCU row of planes at a time into a strip that stays in cache, and libyuv packs the strip into the
// output at once; no whole planar frame is made. The other layouts decode the planes with TurboJPEG
// and lay them out after. Both give the same bytes.
//
// Synchronous, one frame at a time. Frames are outside input: ProcessInput reads only the header,
// within the buffer's current length, and drops (answering S_OK, holding nothing) a frame whose
// header cannot be read, whose sampling cannot be laid out, or whose size exceeds the cap, before
// anything is allocated for it. A frame that fails to decode is dropped at ProcessOutput (which
// then answers MF_E_TRANSFORM_NEED_MORE_INPUT); one that decodes with a warning (a truncated scan,
// stray bytes) is delivered as decoded. Frames without Huffman tables, as webcams send them, decode
// with the standard tables, which the library supplies. A frame of another size than the current
// type ends in MF_E_TRANSFORM_STREAM_CHANGE with the output type cleared and new types offered;
// the frame stays and is decoded once an output type is set again. Odd sizes are decoded into the
// even size the output formats need: the library's own padding of the last block, or the last row
// and column repeated where it has none.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <libyuv.h>
#include <turbojpeg.h>
// The JPEG library's own interface for the raw-data road (after cstdio). Its INT32 would clash
// with the platform's: XMD_H says the platform has one.
#define XMD_H
#include <jpeglib.h>
#undef XMD_H

#include "frame_access.h"
#include "transform_base.h"
#include "transforms_internal.h"

using Microsoft::WRL::ComPtr;

namespace plat::mft {
namespace {

// Output subtypes, in the order offered.
const GUID* const kOutputs[] = {&MFVideoFormat_YUY2, &MFVideoFormat_NV12, &MFVideoFormat_I420, &MFVideoFormat_IYUV};

uint32_t EvenUp(uint32_t v) { return (v + 1) & ~1u; }

// Samplings laid out here: the chroma planes are upsampled or subsampled by libyuv.
bool SamplingSupported(int subsamp) {
    return subsamp == TJSAMP_420 || subsamp == TJSAMP_422 || subsamp == TJSAMP_444 || subsamp == TJSAMP_GRAY;
}

// Repeats the last decoded column and row of a plane into the padding up to (w, h).
void PadPlane(uint8_t* p, int stride, int decodedW, int decodedH, int w, int h) {
    if (decodedW < w)
        for (int y = 0; y < decodedH; ++y)
            std::memset(p + y * stride + decodedW, p[y * stride + decodedW - 1], w - decodedW);
    for (int y = decodedH; y < h; ++y) std::memcpy(p + y * stride, p + (decodedH - 1) * stride, w);
}

// The one-pass road: 4:2:2 or 4:2:0 straight into YUY2 through the JPEG library's raw-data
// decoding, one MCU row at a time. The library reports a fatal error by a long jump out of its own
// code back into Decode, so no C++ object lives in the frames it jumps over, and Decode keeps
// none whose state matters after the jump.
class RawYuy2Decoder {
public:
    enum class Result { Decoded, Failed, NotThisRoad };

    RawYuy2Decoder() {
        m_jpeg.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = &ErrorExit;
        m_err.pub.emit_message = &EmitMessage;  // warnings (a truncated scan, stray bytes) are not fatal
        m_err.pub.output_message = &OutputMessage;
        m_progress.progress_monitor = &ProgressMonitor;
        if (setjmp(m_err.jump)) return;  // only an allocation failure of the library's own struct
        jpeg_create_decompress(&m_jpeg);
        m_jpeg.progress = &m_progress;
        m_created = true;
    }
    ~RawYuy2Decoder() {
        if (m_created) jpeg_destroy_decompress(&m_jpeg);
    }
    RawYuy2Decoder(const RawYuy2Decoder&) = delete;
    RawYuy2Decoder& operator=(const RawYuy2Decoder&) = delete;

    // Whether a frame of this sampling takes this road to YUY2.
    static bool Takes(int subsamp) { return subsamp == TJSAMP_422 || subsamp == TJSAMP_420; }

    // Makes room for the strips of a w x h frame at subsamp (Takes). Throws std::bad_alloc.
    void Reserve(int w, int h, int subsamp) {
        (void)h;
        const Strip s = StripOf(w, subsamp);
        const size_t bytes = size_t(s.lumaWidth) * s.lumaRows + 2 * size_t(s.chromaWidth) * s.chromaRows;
        if (m_strip.size() < bytes) m_strip.resize(bytes);
    }

    // Decodes data[0, length) of a w x h frame at subsamp into the YUY2 frame dst (W x H, the even
    // size). NotThisRoad when the frame's components are not the plain layout of its sampling (the
    // planar road takes it then); Failed when it cannot be decoded (the library is ready for the
    // next frame either way). Reserve(w, h, subsamp) came first.
    Result Decode(const uint8_t* data, size_t length, int w, int h, int subsamp, uint8_t* dst, int pitch, int W,
                  int H) {
        if (!m_created) return Result::NotThisRoad;
        const Strip s = StripOf(w, subsamp);
        // Row pointers into the strip, set before the jump point and not changed after it.
        uint8_t* base = m_strip.data();
        for (int r = 0; r < s.lumaRows; ++r) m_rows[0][r] = base + size_t(r) * s.lumaWidth;
        uint8_t* chroma = base + size_t(s.lumaWidth) * s.lumaRows;
        for (int c = 1; c < 3; ++c)
            for (int r = 0; r < s.chromaRows; ++r)
                m_rows[c][r] = chroma + (size_t(c - 1) * s.chromaRows + r) * s.chromaWidth;
        if (setjmp(m_err.jump)) {
            jpeg_abort_decompress(&m_jpeg);
            return Result::Failed;
        }
        jpeg_mem_src(&m_jpeg, data, static_cast<unsigned long>(length));
        if (jpeg_read_header(&m_jpeg, TRUE) != JPEG_HEADER_OK || int(m_jpeg.image_width) != w ||
            int(m_jpeg.image_height) != h) {
            jpeg_abort_decompress(&m_jpeg);
            return Result::Failed;
        }
        if (!PlainLayout(subsamp)) {
            jpeg_abort_decompress(&m_jpeg);
            return Result::NotThisRoad;
        }
        m_jpeg.raw_data_out = TRUE;
        m_jpeg.dct_method = JDCT_ISLOW;
        m_jpeg.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&m_jpeg);
        // What the library writes per call and per row must fit the strip.
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info& comp = m_jpeg.comp_info[c];
            const int width = c ? s.chromaWidth : s.lumaWidth, rows = c ? s.chromaRows : s.lumaRows;
            if (int(comp.width_in_blocks) * DCTSIZE > width || comp.v_samp_factor * DCTSIZE > rows) {
                jpeg_abort_decompress(&m_jpeg);
                return Result::Failed;
            }
        }
        // The rows the planar road takes from the library: its own padding of the last MCU row up
        // to the sampling's vertical step; below that the last row is repeated.
        const int vstep = subsamp == TJSAMP_420 ? 2 : 1;
        const int decodedRows = std::min(H, (h + vstep - 1) / vstep * vstep);
        while (m_jpeg.output_scanline < m_jpeg.output_height) {
            const int row = int(m_jpeg.output_scanline);
            JSAMPARRAY planes[3] = {m_rows[0], m_rows[1], m_rows[2]};
            if (jpeg_read_raw_data(&m_jpeg, planes, JDIMENSION(s.lumaRows)) == 0) {
                jpeg_abort_decompress(&m_jpeg);  // the memory source never suspends
                return Result::Failed;
            }
            const int rows = std::min(s.lumaRows, decodedRows - row);
            if (rows <= 0) continue;
            uint8_t* out = dst + ptrdiff_t(row) * pitch;
            if (subsamp == TJSAMP_422)
                libyuv::I422ToYUY2(m_rows[0][0], s.lumaWidth, m_rows[1][0], s.chromaWidth, m_rows[2][0], s.chromaWidth,
                                   out, pitch, W, rows);
            else
                libyuv::I420ToYUY2(m_rows[0][0], s.lumaWidth, m_rows[1][0], s.chromaWidth, m_rows[2][0], s.chromaWidth,
                                   out, pitch, W, rows);
        }
        jpeg_finish_decompress(&m_jpeg);
        for (int row = decodedRows; row < H; ++row)
            std::memcpy(dst + ptrdiff_t(row) * pitch, dst + ptrdiff_t(decodedRows - 1) * pitch, size_t(W) * 2);
        return Result::Decoded;
    }

private:
    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };
    struct Strip {
        int lumaWidth, lumaRows, chromaWidth, chromaRows;
    };
    // Luma is two blocks wide per MCU at both samplings, chroma one block; 4:2:0's MCU row is two
    // luma blocks high.
    static Strip StripOf(int w, int subsamp) {
        const int mcus = (w + 15) / 16;
        return {mcus * 16, subsamp == TJSAMP_420 ? 16 : 8, mcus * 8, 8};
    }

    // Three components, Y then Cb and Cr, luma 2x1 (4:2:2) or 2x2 (4:2:0) and chroma 1x1.
    bool PlainLayout(int subsamp) const {
        if (m_jpeg.num_components != 3 || m_jpeg.jpeg_color_space != JCS_YCbCr) return false;
        const jpeg_component_info* c = m_jpeg.comp_info;
        const int lumaV = subsamp == TJSAMP_420 ? 2 : 1;
        return c[0].h_samp_factor == 2 && c[0].v_samp_factor == lumaV && c[1].h_samp_factor == 1 &&
               c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
    }

    static void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
    static void EmitMessage(j_common_ptr cinfo, int level) {
        if (level < 0) ++cinfo->err->num_warnings;
    }
    static void OutputMessage(j_common_ptr) {}
    // Progressive frames are limited to as many scans as the planar road allows.
    static void ProgressMonitor(j_common_ptr cinfo) {
        if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
            ErrorExit(cinfo);
    }
    static constexpr int kMaxScans = 500;

    jpeg_decompress_struct m_jpeg{};
    ErrorManager m_err{};
    jpeg_progress_mgr m_progress{};
    bool m_created = false;
    std::vector<uint8_t> m_strip;          // one MCU row of the three planes, reused
    JSAMPROW m_rows[3][2 * DCTSIZE] = {};  // the strip's rows
};

class MjpegDecoder final : public DecoderTransform {
public:
    MjpegDecoder() : DecoderTransform(MFVideoFormat_MJPG, kOutputs), m_tj(tjInitDecompress()) {}

    HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (flags & ~DWORD(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        if (m_held) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
        if (!type) {
            if (!(flags & MFT_SET_TYPE_TEST_ONLY)) {
                m_inputType.Reset();
                m_outputType.Reset();
            }
            return S_OK;
        }
        GUID major = GUID_NULL, subtype = GUID_NULL;
        UINT32 w = 0, h = 0;
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_MJPG ||
            FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || !w || !h || w > kMaxFrameDimension ||
            h > kMaxFrameDimension)
            return MF_E_INVALIDMEDIATYPE;
        if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
        ComPtr<IMFMediaType> copy;
        HRESULT hr = CopyType(type, &copy);
        if (FAILED(hr)) return hr;
        m_inputType = std::move(copy);
        if (m_outputType && (m_out.width != EvenUp(w) || m_out.height != EvenUp(h))) m_outputType.Reset();
        return S_OK;
    }

    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        std::lock_guard lock(m_mu);
        switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH: m_held.Reset(); return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN:  // a frame is never kept beyond the one held for output
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return S_OK;
        default: return E_NOTIMPL;  // no Direct3D manager is taken: the decoder is not Direct3D-aware
        }
    }

    HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD flags) override {
        HRESULT hr = CheckInputCall(id, sample, flags);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mu);
        if (!m_inputType || !m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (m_held) return MF_E_NOTACCEPTING;
        if (!m_tj) return E_OUTOFMEMORY;
        ComPtr<IMFMediaBuffer> buffer;
        hr = sample->ConvertToContiguousBuffer(&buffer);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        DWORD length = 0;
        hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) return hr;
        int w = 0, h = 0, subsamp = -1, colorspace = -1;
        const int rc = length ? tjDecompressHeader3(m_tj, data, length, &w, &h, &subsamp, &colorspace) : -1;
        buffer->Unlock();
        if (rc != 0) ResetLibrary();
        if (rc != 0 || w <= 0 || h <= 0 || uint32_t(w) > kMaxFrameDimension || uint32_t(h) > kMaxFrameDimension ||
            !SamplingSupported(subsamp) || (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY))
            return S_OK;  // dropped: nothing to decode
        m_held = sample;
        m_heldW = uint32_t(w);
        m_heldH = uint32_t(h);
        m_heldSampling = subsamp;
        return S_OK;
    }

    HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        HRESULT hr = CheckOutputCall(flags, count, buffers, status);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mu);
        if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (!m_held) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        if (EvenUp(m_heldW) != m_out.width || EvenUp(m_heldH) != m_out.height || !m_outputType) {
            if (!m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
            return StreamChange(m_heldW, m_heldH, &buffers[0]);
        }
        IMFSample* outSample = buffers[0].pSample;
        FrameLock out;
        hr = LockOutput(outSample, m_out, &out);
        if (FAILED(hr)) return hr;  // the caller's sample is short: the frame stays for a retry

        ComPtr<IMFSample> in = std::move(m_held);
        if (!Decode(in.Get(), out)) return MF_E_TRANSFORM_NEED_MORE_INPUT;  // dropped
        hr = out.Commit();
        out.Unlock();
        if (SUCCEEDED(hr)) hr = CopySampleProperties(in.Get(), outSample);
        return hr;
    }

private:
    ~MjpegDecoder() override {
        if (m_tj) tjDestroy(m_tj);
    }

    bool HoldsInput() const override { return m_held != nullptr; }
    // The input's size made even.
    void OutputSize(UINT32* w, UINT32* h) const override {
        MFGetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, w, h);
        *w = EvenUp(*w);
        *h = EvenUp(*h);
    }

    // The library's handle after a failure stays in the middle of its last frame, so that the next
    // call would fail too: a fresh handle takes its place.
    void ResetLibrary() {
        if (m_tj) tjDestroy(m_tj);
        m_tj = tjInitDecompress();
    }

    // Decodes the held frame into the locked output; false when the frame cannot be decoded.
    bool Decode(IMFSample* in, const FrameLock& out) {
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(in->ConvertToContiguousBuffer(&buffer))) return false;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
        const int w = int(m_heldW), h = int(m_heldH), W = int(m_out.width), H = int(m_out.height);
        const int sub = m_heldSampling;
        if (m_out.format == PixelFormat::YUY2 && RawYuy2Decoder::Takes(sub)) {
            RawYuy2Decoder::Result result = RawYuy2Decoder::Result::NotThisRoad;
            try {
                m_raw.Reserve(w, h, sub);
                result = m_raw.Decode(data, length, w, h, sub, out[0].data, out[0].pitch, W, H);
            } catch (const std::bad_alloc&) {
                result = RawYuy2Decoder::Result::Failed;
            }
            if (result != RawYuy2Decoder::Result::NotThisRoad) {
                buffer->Unlock();
                return result == RawYuy2Decoder::Result::Decoded;
            }
        }
        // Planes at the frame's own sampling, sized for the even frame.
        int pw[3], ph[3], stride[3];
        size_t total = 0;
        for (int c = 0; c < 3; ++c) {
            const int planeSub = sub == TJSAMP_GRAY ? TJSAMP_420 : sub;  // grey: neutral 4:2:0 chroma
            pw[c] = tjPlaneWidth(c, W, planeSub);
            ph[c] = tjPlaneHeight(c, H, planeSub);
            stride[c] = pw[c];
            total += size_t(stride[c]) * ph[c];
        }
        if (m_planes.size() < total) m_planes.resize(total);
        uint8_t* planes[3] = {m_planes.data(), m_planes.data() + size_t(stride[0]) * ph[0],
                              m_planes.data() + size_t(stride[0]) * ph[0] + size_t(stride[1]) * ph[1]};
        const int rc = tjDecompressToYUVPlanes(m_tj, data, length, planes, w, stride, h, TJFLAG_LIMITSCANS);
        const bool decoded = rc == 0 || tjGetErrorCode(m_tj) == TJERR_WARNING;
        buffer->Unlock();
        if (!decoded) {
            ResetLibrary();
            return false;
        }
        const int components = sub == TJSAMP_GRAY ? 1 : 3;
        for (int c = 0; c < components; ++c)
            PadPlane(planes[c], stride[c], tjPlaneWidth(c, w, sub), tjPlaneHeight(c, h, sub), pw[c], ph[c]);
        if (sub == TJSAMP_GRAY) {
            std::memset(planes[1], 128, size_t(stride[1]) * ph[1]);
            std::memset(planes[2], 128, size_t(stride[2]) * ph[2]);
        }
        return Layout(sub == TJSAMP_GRAY ? TJSAMP_420 : sub, planes, stride, out, W, H) == 0;
    }

    // Writes the planes (at sampling sub) into the output format.
    int Layout(int sub, uint8_t* const planes[3], const int stride[3], const FrameLock& out, int W, int H) {
        const uint8_t *y = planes[0], *u = planes[1], *v = planes[2];
        int su = stride[1], sv = stride[2];
        if (sub == TJSAMP_422 && m_out.format == PixelFormat::YUY2)
            return libyuv::I422ToYUY2(y, stride[0], u, su, v, sv, out[0].data, out[0].pitch, W, H);
        if (sub != TJSAMP_420) {
            // To 4:2:0 first.
            const int cw = (W + 1) / 2, ch = (H + 1) / 2;
            if (m_chroma.size() < size_t(cw) * ch * 2) m_chroma.resize(size_t(cw) * ch * 2);
            uint8_t* cu = m_chroma.data();
            uint8_t* cv = cu + size_t(cw) * ch;
            // The luma goes straight to the output below; only the chroma is converted.
            const int rc = sub == TJSAMP_422
                               ? libyuv::I422ToI420(y, stride[0], u, su, v, sv, nullptr, 0, cu, cw, cv, cw, W, H)
                               : libyuv::I444ToI420(y, stride[0], u, su, v, sv, nullptr, 0, cu, cw, cv, cw, W, H);
            if (rc) return rc;
            u = cu;
            v = cv;
            su = sv = cw;
        }
        switch (m_out.format) {
        case PixelFormat::YUY2: return libyuv::I420ToYUY2(y, stride[0], u, su, v, sv, out[0].data, out[0].pitch, W, H);
        case PixelFormat::NV12:
            return libyuv::I420ToNV12(y, stride[0], u, su, v, sv, out[0].data, out[0].pitch, out[1].data, out[1].pitch,
                                      W, H);
        case PixelFormat::I420:
            return libyuv::I420Copy(y, stride[0], u, su, v, sv, out[0].data, out[0].pitch, out[1].data, out[1].pitch,
                                    out[2].data, out[2].pitch, W, H);
        default: return -1;
        }
    }

    tjhandle m_tj;
    RawYuy2Decoder m_raw;  // the one-pass road to YUY2
    ComPtr<IMFSample> m_held;
    uint32_t m_heldW = 0, m_heldH = 0;
    int m_heldSampling = -1;
    std::vector<uint8_t> m_planes;  // decoded planes, reused from frame to frame
    std::vector<uint8_t> m_chroma;  // 4:2:0 chroma made from other samplings
};

}  // namespace

HRESULT CreateMjpegDecoder(REFIID riid, void** ppv) {
    ComPtr<IMFTransform> t;
    t.Attach(new (std::nothrow) MjpegDecoder());
    if (!t) return E_OUTOFMEMORY;
    return t->QueryInterface(riid, ppv);
}

}  // namespace plat::mft
