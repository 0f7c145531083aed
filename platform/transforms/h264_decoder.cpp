// The software H.264 decoder transform on libavcodec: Annex-B access units in (one per sample),
// NV12, YV12, I420/IYUV or YUY2 out, through libyuv.
//
// Synchronous: ProcessInput hands the access unit to the codec and answers MF_E_NOTACCEPTING while
// a decoded picture waits for ProcessOutput. CODECAPI_AVLowLatencyMode (MF_LOW_LATENCY) on the
// transform's attributes, read when the codec opens, gives the codec's low-delay mode (pictures out
// in decoding order, none held back). Pictures are 8-bit 4:2:0; others, and sizes above the cap or
// odd ones, are dropped. A picture of another size than the current type ends in
// MF_E_TRANSFORM_STREAM_CHANGE with fresh types; it stays for the next ProcessOutput. Data the
// codec refuses is dropped. A flush, and the end of a drain, open a fresh codec context: the
// codec's own flush leaves state behind after a drain, so a clean stream would not decode exactly
// again. Each picture carries the attributes, time and duration of the sample its access unit came
// in.
#include <algorithm>
#include <deque>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}
#include <libyuv.h>

#include "frame_access.h"
#include "transform_base.h"
#include "transforms_internal.h"

using Microsoft::WRL::ComPtr;

namespace plat::mft {
namespace {

const GUID* const kOutputs[] = {&MFVideoFormat_NV12, &MFVideoFormat_YV12, &MFVideoFormat_IYUV, &MFVideoFormat_I420,
                                &MFVideoFormat_YUY2};

// What a picture takes over from the sample its access unit came in.
struct Carried {
    int64_t key = 0;  // the packet's timestamp, as the codec hands it back
    ComPtr<IMFSample> sample;
};
// Access units whose picture has not come out yet (more are never held back by the codec).
constexpr size_t kMaxCarried = 64;

class H264Decoder final : public DecoderTransform {
public:
    H264Decoder()
        : DecoderTransform(MFVideoFormat_H264, kOutputs), m_packet(av_packet_alloc()), m_frame(av_frame_alloc()) {
        // Damaged streams are the camera's, not the codec's to report: its console messages stay off
        // (the setting is the library's, process-wide; the platform is its only user).
        static std::once_flag quiet;
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    }

    // The input type needs the frame size (the outputs are offered at it until the stream says
    // otherwise).
    HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override {
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (flags & ~DWORD(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        if (!type) {
            if (!(flags & MFT_SET_TYPE_TEST_ONLY)) {
                m_inputType.Reset();
                m_outputType.Reset();
                Reopen();
            }
            return S_OK;
        }
        GUID major = GUID_NULL, subtype = GUID_NULL;
        UINT32 w = 0, h = 0;
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_H264 ||
            FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || !w || !h || w % 2 || h % 2 ||
            w > kMaxFrameDimension || h > kMaxFrameDimension)
            return MF_E_INVALIDMEDIATYPE;
        if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
        ComPtr<IMFMediaType> copy;
        HRESULT hr = CopyType(type, &copy);
        if (FAILED(hr)) return hr;
        m_inputType = std::move(copy);
        if (m_outputType && (m_out.width != w || m_out.height != h)) m_outputType.Reset();
        Reopen();
        return S_OK;
    }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        std::lock_guard lock(m_mu);
        switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH: Reopen(); return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN:
            // The codec gives up what it holds; ProcessOutput collects it until the end.
            if (!m_ctx || m_draining) return S_OK;
            if (avcodec_send_packet(m_ctx, nullptr) < 0) {
                Reopen();
                return S_OK;
            }
            m_draining = true;
            return S_OK;
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return S_OK;
        default: return E_NOTIMPL;  // no Direct3D manager is taken
        }
    }

    HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD flags) override {
        HRESULT hr = CheckInputCall(id, sample, flags);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mu);
        if (!m_inputType || !m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (m_ready || m_draining) return MF_E_NOTACCEPTING;
        if (!m_packet || !m_frame) return E_OUTOFMEMORY;
        hr = EnsureOpen();
        if (FAILED(hr)) return hr;
        // A picture the codec still holds is collected first (it takes no input until then).
        Receive();
        if (m_ready) return MF_E_NOTACCEPTING;
        ComPtr<IMFMediaBuffer> buffer;
        hr = sample->ConvertToContiguousBuffer(&buffer);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        DWORD length = 0;
        hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) return hr;
        // The codec reads a little past the end of a packet: it gets a padded copy of the valid data.
        int rc = av_new_packet(m_packet, int(length));
        if (rc == 0) {
            if (length) std::memcpy(m_packet->data, data, length);
            m_packet->pts = m_nextKey++;
            rc = avcodec_send_packet(m_ctx, m_packet);
        }
        buffer->Unlock();
        const int64_t key = m_packet->pts;
        av_packet_unref(m_packet);
        if (rc == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
        if (rc < 0) return S_OK;  // data the codec refuses: dropped
        m_carried.push_back({key, sample});
        if (m_carried.size() > kMaxCarried) m_carried.pop_front();
        Receive();
        return S_OK;
    }

    HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        HRESULT hr = CheckOutputCall(flags, count, buffers, status);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mu);
        if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (!m_ready) Receive();
        if (!m_ready) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        const UINT32 w = UINT32(m_frame->width), h = UINT32(m_frame->height);
        if (!m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;  // after a change: the new type first
        if (w != m_out.width || h != m_out.height) return StreamChange(w, h, &buffers[0]);
        IMFSample* outSample = buffers[0].pSample;
        FrameLock out;
        hr = LockOutput(outSample, m_out, &out);
        if (FAILED(hr)) return hr;  // the caller's sample is short: the picture stays for a retry
        const int rc = Layout(out);
        if (rc == 0) hr = out.Commit();
        out.Unlock();
        const int64_t key = m_frame->pts;  // the number of the access unit the picture came in
        av_frame_unref(m_frame);
        m_ready = false;
        if (rc != 0) return MF_E_TRANSFORM_NEED_MORE_INPUT;  // dropped
        if (FAILED(hr)) return hr;
        // The sample the picture's access unit came in: its attributes, time and duration.
        auto it = std::find_if(m_carried.begin(), m_carried.end(), [&](const Carried& c) { return c.key == key; });
        if (it != m_carried.end()) {
            hr = CopySampleProperties(it->sample.Get(), outSample);
            m_carried.erase(it);
        }
        return hr;
    }

private:
    ~H264Decoder() override {
        Close();
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
    }

    bool HoldsInput() const override { return m_ready; }
    void OutputSize(UINT32* w, UINT32* h) const override {
        MFGetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, w, h);
    }

    void Close() {
        avcodec_free_context(&m_ctx);
        if (m_frame) av_frame_unref(m_frame);
        m_ready = false;
        m_draining = false;
        m_carried.clear();
    }
    // With m_mu held: the codec as new (opened again at the next input).
    void Reopen() { Close(); }

    HRESULT EnsureOpen() {
        if (m_ctx) return S_OK;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec) return E_FAIL;
        m_ctx = avcodec_alloc_context3(codec);
        if (!m_ctx) return E_OUTOFMEMORY;
        const bool lowLatency = MFGetAttributeUINT32(m_attributes.Get(), MF_LOW_LATENCY, 0) != 0;
        if (lowLatency) m_ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Frame threads hold pictures back; slices may run in parallel.
        m_ctx->thread_type = FF_THREAD_SLICE;
        m_ctx->thread_count = lowLatency ? 1 : 0;
        m_ctx->max_pixels = int64_t(kMaxFrameDimension) * kMaxFrameDimension;
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
            avcodec_free_context(&m_ctx);
            return E_FAIL;
        }
        return S_OK;
    }

    // With m_mu held: the next decoded picture, if the codec has one. Pictures that cannot be laid
    // out are dropped here; the end of a drain opens a fresh codec.
    void Receive() {
        while (m_ctx && !m_ready) {
            const int rc = avcodec_receive_frame(m_ctx, m_frame);
            if (rc == AVERROR_EOF) {
                Reopen();
                return;
            }
            if (rc < 0) return;
            const bool usable = (m_frame->format == AV_PIX_FMT_YUV420P || m_frame->format == AV_PIX_FMT_YUVJ420P) &&
                                m_frame->width > 0 && m_frame->height > 0 && m_frame->width % 2 == 0 &&
                                m_frame->height % 2 == 0 && uint32_t(m_frame->width) <= kMaxFrameDimension &&
                                uint32_t(m_frame->height) <= kMaxFrameDimension;
            if (usable) {
                m_ready = true;
                return;
            }
            av_frame_unref(m_frame);
        }
    }

    int Layout(const FrameLock& out) {
        const uint8_t* y = m_frame->data[0];
        const uint8_t* u = m_frame->data[1];
        const uint8_t* v = m_frame->data[2];
        const int sy = m_frame->linesize[0], su = m_frame->linesize[1], sv = m_frame->linesize[2];
        const int w = m_frame->width, h = m_frame->height;
        switch (m_out.format) {
        case PixelFormat::NV12:
            return libyuv::I420ToNV12(y, sy, u, su, v, sv, out[0].data, out[0].pitch, out[1].data, out[1].pitch, w, h);
        case PixelFormat::I420:
        case PixelFormat::YV12:
            return libyuv::I420Copy(y, sy, u, su, v, sv, out[0].data, out[0].pitch, out[1].data, out[1].pitch,
                                    out[2].data, out[2].pitch, w, h);
        case PixelFormat::YUY2: return libyuv::I420ToYUY2(y, sy, u, su, v, sv, out[0].data, out[0].pitch, w, h);
        default: return -1;
        }
    }

    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_packet;
    AVFrame* m_frame;  // the picture waiting for ProcessOutput when m_ready
    bool m_ready = false;
    bool m_draining = false;
    int64_t m_nextKey = 0;
    std::deque<Carried> m_carried;
};

}  // namespace

HRESULT CreateH264Decoder(REFIID riid, void** ppv) {
    ComPtr<IMFTransform> t;
    t.Attach(new (std::nothrow) H264Decoder());
    if (!t) return E_OUTOFMEMORY;
    return t->QueryInterface(riid, ppv);
}

}  // namespace plat::mft
