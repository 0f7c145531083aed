// The software MJPEG decoder transform on TurboJPEG, with libyuv for the output layout: 4:2:0 and
// 4:2:2 frames (4:4:4 and greyscale as well) out as YUY2, NV12 or I420.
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
#include <cstring>
#include <new>
#include <vector>

#include <libyuv.h>
#include <turbojpeg.h>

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
