// The video processor transform on libyuv: conversion between YUY2, UYVY, NV12, I420/IYUV, YV12,
// RGB32/ARGB32 and RGB24, scaling, cropping (by the input's minimum display aperture or the
// control interface's source rectangle), placement in a destination rectangle, mirroring and
// rotation by 0, 90, 180 or 270 degrees.
//
// Synchronous, one frame at a time: ProcessInput holds one sample (MF_E_NOTACCEPTING while it
// does), ProcessOutput writes it into the caller's sample (the processor allocates nothing per
// frame besides its reused work planes). The rotation applied is the input type's
// MF_MT_VIDEO_ROTATION less the output type's, clockwise; the control's ROTATION_NONE turns it off.
// Without a destination rectangle a quarter-turned picture is fitted into the output keeping its
// shape (centred, the border colour beside it).
// Frame-rate conversion is never done, so the frame-rate attributes only travel with the types.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <libyuv.h>

#include "frame_access.h"
#include "transform_base.h"
#include "transforms_internal.h"

using Microsoft::WRL::ComPtr;

namespace plat::mft {
namespace {

// The subtypes offered on either side, in order of preference.
const GUID* const kSubtypes[] = {&MFVideoFormat_NV12,  &MFVideoFormat_YUY2,   &MFVideoFormat_I420,
                                 &MFVideoFormat_IYUV,  &MFVideoFormat_YV12,   &MFVideoFormat_UYVY,
                                 &MFVideoFormat_RGB32, &MFVideoFormat_ARGB32, &MFVideoFormat_RGB24};

// Origin and size, unlike the Windows RECT, which holds edges. ClampRect turns one into the other;
// w and h are either both positive or both 0.
struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// Planes of an I420 work image that the processor owns.
struct WorkImage {
    // Storage for all three planes in one block: Y, then U, then V. The plane pointers below point
    // into it, so a copy of this struct would still refer to the source's storage.
    std::vector<uint8_t> bytes;
    int32_t w = 0, h = 0;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t strideY = 0, strideUV = 0;
    void Resize(int32_t width, int32_t height) {
        w = width;
        h = height;
        strideY = width;
        // Chroma is rounded up so that odd sizes keep their last column and row. For 5 x 3, luma
        // takes 5 * 3 = 15 bytes and each chroma plane 3 * 2 = 6, which makes 27 in all.
        strideUV = (width + 1) / 2;
        const size_t lumaBytes = size_t(strideY) * height;
        const size_t chromaBytes = size_t(strideUV) * ((height + 1) / 2);
        // The block only grows, so frames of a steady size cause no allocation. Growing may move
        // it, which is why the pointers are set again on each call. Earlier pixels are not meant
        // to survive.
        if (bytes.size() < lumaBytes + 2 * chromaBytes) bytes.resize(lumaBytes + 2 * chromaBytes);
        y = bytes.data();
        u = y + lumaBytes;
        v = u + chromaBytes;
    }
};

// ARGB (B, G, R, A in memory: the RGB32 layout) work image.
struct WorkArgb {
    std::vector<uint8_t> bytes;
    int32_t w = 0, h = 0, stride = 0;
    uint8_t* Resize(int32_t width, int32_t height) {
        w = width;
        h = height;
        stride = width * 4;
        // As in WorkImage, the block never shrinks. Code must therefore go by w, h and stride, not
        // by bytes.size(), which may stem from a larger frame.
        if (bytes.size() < size_t(stride) * height) bytes.resize(size_t(stride) * height);
        return bytes.data();
    }
};

// When both ends are RGB, Convert stays in ARGB and avoids the chroma loss of I420.
bool IsRgb(PixelFormat f) { return f == PixelFormat::RGB32 || f == PixelFormat::RGB24; }

// Bytes per pixel of the first plane of a packed format (for the pointer offset of a crop).
int32_t PackedBytesPerPixel(PixelFormat f) {
    // The default of 1 covers the planar formats, whose first plane is luma. A crop at x = 10
    // starts 20 bytes into a YUY2 row, 30 into an RGB24 row and 10 into an NV12 row.
    switch (f) {
    case PixelFormat::YUY2:
    case PixelFormat::UYVY: return 2;
    case PixelFormat::RGB32: return 4;
    case PixelFormat::RGB24: return 3;
    default: return 1;
    }
}

libyuv::RotationMode RotationModeOf(uint32_t degrees) {
    switch (degrees) {
    case 90: return libyuv::kRotate90;
    case 180: return libyuv::kRotate180;
    case 270: return libyuv::kRotate270;
    default: return libyuv::kRotate0;
    }
}

// The region r of a frame's planes converted into an I420 image of r's size.
int ToI420(PixelFormat f, const FrameLock& in, const Rect& r, WorkImage* out) {
    out->Resize(r.w, r.h);
    // The offset is computed in 64 bits. For YUY2 and UYVY r.x must be even, or the pointer lands
    // in the middle of a two-pixel group and luma and chroma are misread; ClampRect sees to that.
    const uint8_t* p0 = in[0].data + int64_t(r.y) * in[0].pitch + int64_t(r.x) * PackedBytesPerPixel(f);
    switch (f) {
    case PixelFormat::YUY2:
        return libyuv::YUY2ToI420(p0, in[0].pitch, out->y, out->strideY, out->u, out->strideUV, out->v, out->strideUV,
                                  r.w, r.h);
    case PixelFormat::UYVY:
        return libyuv::UYVYToI420(p0, in[0].pitch, out->y, out->strideY, out->u, out->strideUV, out->v, out->strideUV,
                                  r.w, r.h);
    case PixelFormat::NV12: {
        // One U,V pair of two bytes serves two pixels, so the byte offset equals the pixel offset:
        // x = 6 is pair 3, at byte 6. Rows are halved, since one chroma row serves two luma rows.
        const uint8_t* uv = in[1].data + int64_t(r.y / 2) * in[1].pitch + r.x;
        return libyuv::NV12ToI420(p0, in[0].pitch, uv, in[1].pitch, out->y, out->strideY, out->u, out->strideUV, out->v,
                                  out->strideUV, r.w, r.h);
    }
    case PixelFormat::I420:
    case PixelFormat::YV12: {
        // With separate planes each chroma sample is one byte, so x is halved too. I420 and YV12
        // share this case because plane 1 is taken as U and plane 2 as V for both.
        const uint8_t* u = in[1].data + int64_t(r.y / 2) * in[1].pitch + r.x / 2;
        const uint8_t* v = in[2].data + int64_t(r.y / 2) * in[2].pitch + r.x / 2;
        return libyuv::I420Copy(p0, in[0].pitch, u, in[1].pitch, v, in[2].pitch, out->y, out->strideY, out->u,
                                out->strideUV, out->v, out->strideUV, r.w, r.h);
    }
    // libyuv names the channels from the high byte of a little-endian word, so its ARGB is B, G,
    // R, A in memory, the RGB32 layout.
    case PixelFormat::RGB32:
        return libyuv::ARGBToI420(p0, in[0].pitch, out->y, out->strideY, out->u, out->strideUV, out->v, out->strideUV,
                                  r.w, r.h);
    case PixelFormat::RGB24:
        return libyuv::RGB24ToI420(p0, in[0].pitch, out->y, out->strideY, out->u, out->strideUV, out->v, out->strideUV,
                                   r.w, r.h);
    default: return -1;
    }
}

// An I420 image written into the region r (of its size) of an output frame.
int FromI420(const WorkImage& img, PixelFormat f, const FrameLock& out, const Rect& r) {
    // Only r supplies the size passed to libyuv, so the image must measure exactly r.w x r.h.
    // Convert guarantees this by scaling to the destination's size before any turn.
    uint8_t* p0 = out[0].data + int64_t(r.y) * out[0].pitch + int64_t(r.x) * PackedBytesPerPixel(f);
    switch (f) {
    case PixelFormat::YUY2:
        return libyuv::I420ToYUY2(img.y, img.strideY, img.u, img.strideUV, img.v, img.strideUV, p0, out[0].pitch, r.w,
                                  r.h);
    case PixelFormat::UYVY:
        return libyuv::I420ToUYVY(img.y, img.strideY, img.u, img.strideUV, img.v, img.strideUV, p0, out[0].pitch, r.w,
                                  r.h);
    case PixelFormat::NV12: {
        uint8_t* uv = out[1].data + int64_t(r.y / 2) * out[1].pitch + r.x;
        return libyuv::I420ToNV12(img.y, img.strideY, img.u, img.strideUV, img.v, img.strideUV, p0, out[0].pitch, uv,
                                  out[1].pitch, r.w, r.h);
    }
    case PixelFormat::I420:
    case PixelFormat::YV12: {
        uint8_t* u = out[1].data + int64_t(r.y / 2) * out[1].pitch + r.x / 2;
        uint8_t* v = out[2].data + int64_t(r.y / 2) * out[2].pitch + r.x / 2;
        return libyuv::I420Copy(img.y, img.strideY, img.u, img.strideUV, img.v, img.strideUV, p0, out[0].pitch, u,
                                out[1].pitch, v, out[2].pitch, r.w, r.h);
    }
    case PixelFormat::RGB32:
        return libyuv::I420ToARGB(img.y, img.strideY, img.u, img.strideUV, img.v, img.strideUV, p0, out[0].pitch, r.w,
                                  r.h);
    case PixelFormat::RGB24:
        return libyuv::I420ToRGB24(img.y, img.strideY, img.u, img.strideUV, img.v, img.strideUV, p0, out[0].pitch, r.w,
                                   r.h);
    default: return -1;
    }
}

// The region r of an RGB frame as ARGB, and back.
int ToArgb(PixelFormat f, const FrameLock& in, const Rect& r, WorkArgb* out) {
    uint8_t* dst = out->Resize(r.w, r.h);
    const uint8_t* p0 = in[0].data + int64_t(r.y) * in[0].pitch + int64_t(r.x) * PackedBytesPerPixel(f);
    // RGB32 is copied with its alpha byte; libyuv fills alpha with 255 when it expands RGB24.
    if (f == PixelFormat::RGB32) return libyuv::ARGBCopy(p0, in[0].pitch, dst, out->stride, r.w, r.h);
    return libyuv::RGB24ToARGB(p0, in[0].pitch, dst, out->stride, r.w, r.h);
}
int FromArgb(const WorkArgb& img, PixelFormat f, const FrameLock& out, const Rect& r) {
    uint8_t* p0 = out[0].data + int64_t(r.y) * out[0].pitch + int64_t(r.x) * PackedBytesPerPixel(f);
    if (f == PixelFormat::RGB32) return libyuv::ARGBCopy(img.bytes.data(), img.stride, p0, out[0].pitch, r.w, r.h);
    return libyuv::ARGBToRGB24(img.bytes.data(), img.stride, p0, out[0].pitch, r.w, r.h);
}

// Fills a whole output frame with one colour (the border around the destination rectangle).
void FillFrame(const FrameLock& out, PixelFormat f, uint32_t w, uint32_t h, const MFARGB& c) {
    // BT.601 studio range, as the conversions use.
    const int r = c.rgbRed, g = c.rgbGreen, b = c.rgbBlue;
    // Black gives Y = 128 / 256 + 16 = 16 and white 56228 / 256 + 16 = 235, the ends of the studio
    // range. Pure red gives Y 82, U 91 and V 240; the division truncates toward zero, so red's U
    // is -37 + 128.
    const uint8_t Y = uint8_t(std::clamp((66 * r + 129 * g + 25 * b + 128) / 256 + 16, 0, 255));
    const uint8_t U = uint8_t(std::clamp((-38 * r - 74 * g + 112 * b + 128) / 256 + 128, 0, 255));
    const uint8_t V = uint8_t(std::clamp((112 * r - 94 * g - 18 * b + 128) / 256 + 128, 0, 255));
    switch (f) {
    case PixelFormat::YUY2:
    case PixelFormat::UYVY: {
        // One group covers two pixels: Y U Y V for YUY2, U Y V Y for UYVY. That is why the loop
        // below runs w / 2 times and steps 4 bytes.
        const uint8_t quad[4] = {f == PixelFormat::YUY2 ? Y : U, f == PixelFormat::YUY2 ? U : Y,
                                 f == PixelFormat::YUY2 ? Y : V, f == PixelFormat::YUY2 ? V : Y};
        for (uint32_t row = 0; row < h; ++row) {
            uint8_t* p = out[0].data + int64_t(row) * out[0].pitch;
            for (uint32_t x = 0; x < w / 2; ++x) std::memcpy(p + 4 * x, quad, 4);
        }
        break;
    }
    case PixelFormat::NV12:
        libyuv::SetPlane(out[0].data, out[0].pitch, int(w), int(h), Y);
        for (uint32_t row = 0; row < h / 2; ++row) {
            uint8_t* p = out[1].data + int64_t(row) * out[1].pitch;
            for (uint32_t x = 0; x < w / 2; ++x) {
                p[2 * x] = U;
                p[2 * x + 1] = V;
            }
        }
        break;
    case PixelFormat::I420:
    case PixelFormat::YV12:
        libyuv::SetPlane(out[0].data, out[0].pitch, int(w), int(h), Y);
        libyuv::SetPlane(out[1].data, out[1].pitch, int(w / 2), int(h / 2), U);
        libyuv::SetPlane(out[2].data, out[2].pitch, int(w / 2), int(h / 2), V);
        break;
    case PixelFormat::RGB32:
        // The colour is packed as 0xAARRGGBB, which lies in memory as B, G, R, A. This is the one
        // format here in which the border's alpha is used.
        libyuv::ARGBRect(
            out[0].data, out[0].pitch, 0, 0, int(w), int(h),
            (uint32_t(c.rgbAlpha) << 24) | (uint32_t(c.rgbRed) << 16) | (uint32_t(c.rgbGreen) << 8) | c.rgbBlue);
        break;
    case PixelFormat::RGB24:
        for (uint32_t row = 0; row < h; ++row) {
            uint8_t* p = out[0].data + int64_t(row) * out[0].pitch;
            for (uint32_t x = 0; x < w; ++x) {
                p[3 * x] = c.rgbBlue;
                p[3 * x + 1] = c.rgbGreen;
                p[3 * x + 2] = c.rgbRed;
            }
        }
        break;
    default: break;
    }
}

// A rectangle clamped into a frame and made even where the format's chroma needs it; empty when
// nothing is left.
Rect ClampRect(const RECT& r, uint32_t w, uint32_t h, bool evenX, bool evenY) {
    Rect out;
    // Clamping in 64 bits lets negative edges be compared with the unsigned frame size. An edge
    // outside the frame moves onto its border.
    int64_t l = std::clamp<int64_t>(r.left, 0, w), t = std::clamp<int64_t>(r.top, 0, h);
    int64_t rr = std::clamp<int64_t>(r.right, 0, w), b = std::clamp<int64_t>(r.bottom, 0, h);
    // Both edges round down. With edges 3 and 101 in a frame 100 wide, the right is clamped to 100
    // and the left becomes 2, giving x = 2, w = 98. Edges 2 and 3 both become 2, so the result is
    // empty.
    if (evenX) {
        l &= ~int64_t(1);
        rr &= ~int64_t(1);
    }
    if (evenY) {
        t &= ~int64_t(1);
        b &= ~int64_t(1);
    }
    // Also catches reversed rectangles and those wholly outside the frame. The zero Rect returned
    // is what Convert tests for.
    if (rr <= l || b <= t) return out;
    out = {int32_t(l), int32_t(t), int32_t(rr - l), int32_t(b - t)};
    return out;
}

// The largest rectangle of the source's turned shape (s.h x s.w) centred in a w x h frame.
RECT FitTurned(const Rect& s, uint32_t w, uint32_t h) {
    // Avoids a division by zero below. Convert rejects the empty source itself, so the value
    // returned here is never drawn to.
    if (!s.w || !s.h) return RECT{0, 0, LONG(w), LONG(h)};
    // Compares s.h / s.w with w / h by cross-multiplying in 64 bits. When the turned picture is
    // relatively narrower, height is the limit: 1920 x 1080 turned into a 1920 x 1080 frame gives
    // fw = 1080 * 1080 / 1920 = 607 and left = 656, so the edges are 656 and 1263.
    if (uint64_t(s.h) * h <= uint64_t(w) * s.w) {
        const LONG fw = LONG(uint64_t(s.h) * h / s.w);
        const LONG left = (LONG(w) - fw) / 2;
        return RECT{left, 0, left + fw, LONG(h)};
    }
    // Width is the limit here. The same source in a 600 x 1920 frame gives fh = 1920 * 600 / 1080
    // = 1066 and top = 427, leaving bars above and below.
    const LONG fh = LONG(uint64_t(s.w) * w / s.h);
    const LONG top = (LONG(h) - fh) / 2;
    return RECT{0, top, LONG(w), top + fh};
}

// In the YUV formats two neighbouring pixels share chroma, so a crop may not split a pair. The RGB
// formats take any column.
bool NeedsEvenX(PixelFormat f) { return f != PixelFormat::RGB32 && f != PixelFormat::RGB24; }
bool NeedsEvenY(PixelFormat f) { return IsPlanar420(f); }

// A frame passes from ProcessInput through m_held to ProcessOutput, which runs Convert. Types,
// control settings and work images are all guarded by the base's m_mu. Convert reads the settings
// afresh for each frame, so a change applies from the next ProcessOutput, even to a frame already
// held.
class VideoProcessor final : public SingleStreamTransform, public IMFVideoProcessorControl {
public:
    // IUnknown is the transform's.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return SingleStreamTransform::QueryInterface(riid, ppv);
    }
    // Both bases bring their own IUnknown. These overrides serve either one, so there is a single
    // count whichever interface pointer a client holds.
    ULONG AddRef() override { return SingleStreamTransform::AddRef(); }
    ULONG Release() override { return SingleStreamTransform::Release(); }

    HRESULT GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override {
        if (!info) return E_POINTER;
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        // The size is 0 until a type is set, since m_in is meaningful only along with m_inputType.
        std::lock_guard lock(m_mu);
        *info = WholeFrameInputInfo(m_inputType ? FrameBytes(m_in.format, m_in.width, m_in.height) : 0, true);
        return S_OK;
    }
    HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        if (!info) return E_POINTER;
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        std::lock_guard lock(m_mu);
        *info = WholeFrameOutputInfo(m_outputType ? FrameBytes(m_out.format, m_out.width, m_out.height) : 0);
        return S_OK;
    }

    HRESULT GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
        return AvailableType(id, index, type);
    }
    HRESULT GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
        return AvailableType(id, index, type);
    }

    HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD flags) override { return SetType(id, type, flags, true); }
    HRESULT SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override {
        return SetType(id, type, flags, false);
    }

    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
        std::lock_guard lock(m_mu);
        switch (message) {
        // Empties the one slot, so ProcessInput accepts again and the types may be changed.
        case MFT_MESSAGE_COMMAND_FLUSH: m_held.Reset(); return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN:  // nothing is kept beyond the frame held for output
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return S_OK;
        case MFT_MESSAGE_SET_D3D_MANAGER: {
            // Textures reach the processor as 2-D buffers; the manager is kept, never used to draw.
            ComPtr<IMFDXGIDeviceManager> manager;
            // The parameter carries an IUnknown pointer; 0 drops the current manager. If the
            // object lacks the interface, the call fails before m_manager is touched and the
            // earlier one stays.
            if (param) {
                HRESULT hr = reinterpret_cast<IUnknown*>(param)->QueryInterface(IID_PPV_ARGS(&manager));
                if (FAILED(hr)) return hr;
            }
            m_manager = std::move(manager);
            return S_OK;
        }
        default: return E_NOTIMPL;
        }
    }

    HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD flags) override {
        HRESULT hr = CheckInputCall(id, sample, flags);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mu);
        if (!m_inputType || !m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (m_held) return MF_E_NOTACCEPTING;
        // Keeps a reference and not a copy of the pixels: what the client writes to the sample
        // before ProcessOutput will show in the result.
        m_held = sample;
        return S_OK;
    }

    HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        HRESULT hr = CheckOutputCall(flags, count, buffers, status);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mu);
        if (!m_inputType || !m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (!m_held) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        IMFSample* outSample = buffers[0].pSample;
        FrameLock out;
        // The output is locked before the input is taken from m_held. A missing or unsuitable
        // output sample therefore costs no frame.
        hr = LockOutput(outSample, m_out, &out);
        if (FAILED(hr)) return hr;  // the caller's sample is short: the input stays for a retry

        // From here the input is used up, whatever the outcome.
        ComPtr<IMFSample> in = std::move(m_held);
        ComPtr<IMFMediaBuffer> inBuffer;
        hr = in->ConvertToContiguousBuffer(&inBuffer);
        if (FAILED(hr)) return hr;
        FrameLock src;
        hr = src.Lock(inBuffer.Get(), m_in.format, m_in.width, m_in.height, false);
        if (FAILED(hr)) return hr;
        hr = Convert(src, out);
        src.Unlock();
        // The result counts only once Commit succeeds; if it fails, its error is returned and no
        // times are set.
        if (SUCCEEDED(hr)) hr = out.Commit();
        if (FAILED(hr)) return hr;
        LONGLONG t = 0;
        // Time and duration are passed on separately, each only if the input has it. A missing one
        // leaves whatever the caller's sample already carried.
        if (SUCCEEDED(in->GetSampleTime(&t))) outSample->SetSampleTime(t);
        if (SUCCEEDED(in->GetSampleDuration(&t))) outSample->SetSampleDuration(t);
        return S_OK;
    }

    // IMFVideoProcessorControl.
    HRESULT SetBorderColor(MFARGB* color) override {
        std::lock_guard lock(m_mu);
        // Null returns to the initial colour, black with alpha 0.
        m_border = color ? *color : MFARGB{0, 0, 0, 0};
        return S_OK;
    }
    HRESULT SetSourceRectangle(RECT* rect) override {
        std::lock_guard lock(m_mu);
        // Null switches the rectangle off, and the stale m_source is then ignored. The rectangle
        // is not checked here: Convert clamps it to the input frame, and one with nothing left
        // makes ProcessOutput fail with E_INVALIDARG.
        m_hasSource = rect != nullptr;
        if (rect) m_source = *rect;
        return S_OK;
    }
    HRESULT SetDestinationRectangle(RECT* rect) override {
        std::lock_guard lock(m_mu);
        // Without a rectangle Convert uses the whole output, or FitTurned for a quarter turn. One
        // that is set is used as given, so the picture is stretched to fill it.
        m_hasDest = rect != nullptr;
        if (rect) m_dest = *rect;
        return S_OK;
    }
    HRESULT SetMirror(MF_VIDEO_PROCESSOR_MIRROR mirror) override {
        // Convert treats any value besides NONE and HORIZONTAL as a vertical flip, so unknown
        // values must be stopped here.
        if (mirror != MIRROR_NONE && mirror != MIRROR_HORIZONTAL && mirror != MIRROR_VERTICAL) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        m_mirror = mirror;
        return S_OK;
    }
    HRESULT SetRotation(MF_VIDEO_PROCESSOR_ROTATION rotation) override {
        if (rotation != ROTATION_NONE && rotation != ROTATION_NORMAL) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        // This is only a switch. The angle itself comes from the rotation attributes of the two
        // media types.
        m_rotate = rotation == ROTATION_NORMAL;
        return S_OK;
    }
    HRESULT SetConstrictionSize(SIZE*) override { return E_NOTIMPL; }

private:
    ~VideoProcessor() override = default;

    HRESULT QueryOther(REFIID riid, void** ppv) override {
        // The cast selects the second base, whose address differs from the IMFTransform one. The
        // reference is taken here because the base's QueryInterface adds none on this path.
        if (riid == __uuidof(IMFVideoProcessorControl)) {
            *ppv = static_cast<IMFVideoProcessorControl*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    bool HoldsInput() const override { return m_held != nullptr; }

    // Serves input and output alike: the list does not depend on what the other side is set to. No
    // lock is needed, as only constant data is read.
    HRESULT AvailableType(DWORD id, DWORD index, IMFMediaType** type) {
        if (!type) return E_POINTER;
        *type = nullptr;
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (index >= std::size(kSubtypes)) return MF_E_NO_MORE_TYPES;
        return MakeSubtypeType(*kSubtypes[index], type);
    }

    HRESULT SetType(DWORD id, IMFMediaType* type, DWORD flags, bool input) {
        if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
        if (flags & ~DWORD(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        // The held sample was delivered under the current types, and Convert would read it with
        // the new layout. The refusal covers both sides, clearing with null and test-only calls;
        // ProcessOutput or a flush lifts it.
        if (m_held) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
        auto& slot = input ? m_inputType : m_outputType;
        if (!type) {
            if (!(flags & MFT_SET_TYPE_TEST_ONLY)) slot.Reset();
            return S_OK;
        }
        FrameType frame;
        HRESULT hr = ReadFrameType(type, &frame);
        if (FAILED(hr)) return hr;
        // The attribute is optional, and a type without it counts as upright.
        UINT32 rotation = 0;
        type->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation);
        // Lets through exactly 0, 90, 180 and 270; 45 fails the first test and 360 the second.
        // RotationModeOf would silently treat other angles as no turn.
        if (rotation % 90 || rotation >= 360) return MF_E_INVALIDMEDIATYPE;
        if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
        ComPtr<IMFMediaType> copy;
        // This is the last step that can fail. The type, its frame and its rotation are replaced
        // together after it, so a failure leaves the old set intact.
        hr = CopyType(type, &copy);
        if (FAILED(hr)) return hr;
        slot = std::move(copy);
        (input ? m_in : m_out) = frame;
        (input ? m_inRotation : m_outRotation) = rotation;
        if (input) {
            // The minimum display aperture crops the input unless the control sets a rectangle.
            MFVideoArea area{};
            // Set anew for every input type, so the aperture of an earlier type cannot crop frames
            // of one that has none.
            m_hasAperture = SUCCEEDED(
                type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof(area), nullptr));
            // Offset and size become edges: offset 8, 4 with area 1904 x 1072 gives 8, 4, 1912,
            // 1076. Only the whole part of the fixed-point offsets is used.
            if (m_hasAperture)
                m_aperture = {area.OffsetX.value, area.OffsetY.value, area.OffsetX.value + area.Area.cx,
                              area.OffsetY.value + area.Area.cy};
        }
        return S_OK;
    }

    // The steps run in a fixed order: crop, scale, mirror, rotate, write. Mirroring before turning
    // matters: with a quarter turn, a horizontal mirror shows up as a vertical one in the output.
    HRESULT Convert(const FrameLock& src, const FrameLock& out) {
        const RECT fullIn{0, 0, LONG(m_in.width), LONG(m_in.height)};
        const RECT fullOut{0, 0, LONG(m_out.width), LONG(m_out.height)};
        // The control's rectangle wins over the aperture, and the aperture over the full frame.
        // Evenness follows the input format here and the output format for d.
        const Rect s = ClampRect(m_hasSource     ? m_source
                                 : m_hasAperture ? m_aperture
                                                 : fullIn,
                                 m_in.width, m_in.height, NeedsEvenX(m_in.format), NeedsEvenY(m_in.format));
        // Adding 360 first keeps the unsigned subtraction from wrapping: input 0 and output 90
        // gives 270, input 90 and output 270 gives 180.
        const uint32_t rotation = m_rotate ? (m_inRotation + 360 - m_outRotation) % 360 : 0;
        const bool quarter = rotation == 90 || rotation == 270;
        // Without a destination rectangle a quarter-turned picture keeps its shape: it is fitted
        // into the output, centred, with the border colour around it.
        const Rect d = ClampRect(m_hasDest ? m_dest
                                 : quarter ? FitTurned(s, m_out.width, m_out.height)
                                           : fullOut,
                                 m_out.width, m_out.height, NeedsEvenX(m_out.format), NeedsEvenY(m_out.format));
        // Testing the width is enough, because ClampRect returns either a wholly empty rectangle
        // or one with both sides positive.
        if (!s.w || !d.w) return E_INVALIDARG;
        // The whole frame is painted and the picture then written over it. When the picture covers
        // the frame this pass is skipped.
        if (d.w != int32_t(m_out.width) || d.h != int32_t(m_out.height))
            FillFrame(out, m_out.format, m_out.width, m_out.height, m_border);
        // Before rotation the image has the destination's size turned back.
        const int32_t preW = quarter ? d.h : d.w, preH = quarter ? d.w : d.h;

        // Every condition is needed: ScaleNv12 can neither turn, mirror nor change the format.
        // Cropping, scaling and placement still work on this path.
        if (m_in.format == PixelFormat::NV12 && m_out.format == PixelFormat::NV12 && !rotation &&
            m_mirror == MIRROR_NONE)
            return ScaleNv12(src, s, out, d);

        int rc = 0;
        if (IsRgb(m_in.format) && IsRgb(m_out.format)) {
            // libyuv returns 0 on success. Each later step runs only while rc is 0, so the first
            // failure skips the rest and ends as E_FAIL.
            rc = ToArgb(m_in.format, src, s, &m_argbA);
            WorkArgb* cur = &m_argbA;
            // For a quarter turn into 606 x 1080 the picture is scaled to 1080 x 606 here, and the
            // turn then swaps the sides.
            if (!rc && (preW != s.w || preH != s.h)) {
                m_argbB.Resize(preW, preH);
                rc = libyuv::ARGBScale(cur->bytes.data(), cur->stride, cur->w, cur->h, m_argbB.bytes.data(),
                                       m_argbB.stride, preW, preH, libyuv::kFilterBilinear);
                cur = &m_argbB;
            }
            if (!rc && m_mirror != MIRROR_NONE) {
                // The two images alternate as source and target: each step writes into the one cur
                // does not point to. Resizing the target may move its storage, but never the
                // pixels being read.
                WorkArgb* next = cur == &m_argbA ? &m_argbB : &m_argbA;
                next->Resize(cur->w, cur->h);
                // A negative height makes libyuv read the source from the bottom row up, so a
                // plain copy becomes a vertical flip.
                rc = m_mirror == MIRROR_HORIZONTAL
                         ? libyuv::ARGBMirror(cur->bytes.data(), cur->stride, next->bytes.data(), next->stride, cur->w,
                                              cur->h)
                         : libyuv::ARGBCopy(cur->bytes.data(), cur->stride, next->bytes.data(), next->stride, cur->w,
                                            -cur->h);
                cur = next;
            }
            if (!rc && rotation) {
                WorkArgb* next = cur == &m_argbA ? &m_argbB : &m_argbA;
                // The target must have the turned size before the call, since a quarter turn
                // writes rows as long as the source is high.
                next->Resize(quarter ? cur->h : cur->w, quarter ? cur->w : cur->h);
                rc = libyuv::ARGBRotate(cur->bytes.data(), cur->stride, next->bytes.data(), next->stride, cur->w,
                                        cur->h, RotationModeOf(rotation));
                cur = next;
            }
            // By now cur measures d.w x d.h, as FromArgb requires, whichever steps were skipped.
            if (!rc) rc = FromArgb(*cur, m_out.format, out, d);
            return rc ? E_FAIL : S_OK;
        }

        // Every other pairing goes through I420, even YUY2 to YUY2. Packed 4:2:2 input thus loses
        // half of its vertical chroma resolution on the way.
        rc = ToI420(m_in.format, src, s, &m_a);
        WorkImage* cur = &m_a;
        // Picks the image not in use, so source and target never coincide, whether or not earlier
        // steps ran.
        auto other = [&](WorkImage* w) { return w == &m_a ? &m_b : &m_a; };
        if (!rc && (preW != s.w || preH != s.h)) {
            WorkImage* next = other(cur);
            next->Resize(preW, preH);
            rc = libyuv::I420Scale(cur->y, cur->strideY, cur->u, cur->strideUV, cur->v, cur->strideUV, cur->w, cur->h,
                                   next->y, next->strideY, next->u, next->strideUV, next->v, next->strideUV, preW, preH,
                                   libyuv::kFilterBilinear);
            cur = next;
        }
        if (!rc && m_mirror != MIRROR_NONE) {
            WorkImage* next = other(cur);
            next->Resize(cur->w, cur->h);
            // The flip uses the same negative-height copy as the ARGB path, applied by libyuv to
            // all three planes.
            rc = m_mirror == MIRROR_HORIZONTAL
                     ? libyuv::I420Mirror(cur->y, cur->strideY, cur->u, cur->strideUV, cur->v, cur->strideUV, next->y,
                                          next->strideY, next->u, next->strideUV, next->v, next->strideUV, cur->w,
                                          cur->h)
                     : libyuv::I420Copy(cur->y, cur->strideY, cur->u, cur->strideUV, cur->v, cur->strideUV, next->y,
                                        next->strideY, next->u, next->strideUV, next->v, next->strideUV, cur->w,
                                        -cur->h);
            cur = next;
        }
        if (!rc && rotation) {
            WorkImage* next = other(cur);
            next->Resize(quarter ? cur->h : cur->w, quarter ? cur->w : cur->h);
            rc = libyuv::I420Rotate(cur->y, cur->strideY, cur->u, cur->strideUV, cur->v, cur->strideUV, next->y,
                                    next->strideY, next->u, next->strideUV, next->v, next->strideUV, cur->w, cur->h,
                                    RotationModeOf(rotation));
            cur = next;
        }
        if (!rc) rc = FromI420(*cur, m_out.format, out, d);
        return rc ? E_FAIL : S_OK;
    }

    // NV12 to NV12 without a turn or mirror: one scaling pass over both planes, no work image.
    static HRESULT ScaleNv12(const FrameLock& src, const Rect& s, const FrameLock& out, const Rect& d) {
        // Both planes take the x offset in bytes unhalved, because a chroma pair is as wide as the
        // two pixels it serves. The even x from ClampRect makes suv and duv start on a U byte and
        // not on a V.
        const uint8_t* sy = src[0].data + int64_t(s.y) * src[0].pitch + s.x;
        const uint8_t* suv = src[1].data + int64_t(s.y / 2) * src[1].pitch + s.x;
        uint8_t* dy = out[0].data + int64_t(d.y) * out[0].pitch + d.x;
        uint8_t* duv = out[1].data + int64_t(d.y / 2) * out[1].pitch + d.x;
        return libyuv::NV12Scale(sy, src[0].pitch, suv, src[1].pitch, s.w, s.h, dy, out[0].pitch, duv, out[1].pitch,
                                 d.w, d.h, libyuv::kFilterBilinear)
                   ? E_FAIL
                   : S_OK;
    }

    // Each is valid only while the matching media type is set; clearing a type leaves the old
    // values here.
    FrameType m_in, m_out;
    UINT32 m_inRotation = 0, m_outRotation = 0;
    bool m_hasAperture = false;
    RECT m_aperture{};
    bool m_hasSource = false, m_hasDest = false;
    RECT m_source{}, m_dest{};
    MFARGB m_border{0, 0, 0, 0};
    MF_VIDEO_PROCESSOR_MIRROR m_mirror = MIRROR_NONE;
    // On by default, so the rotation attributes take effect without any call to SetRotation.
    bool m_rotate = true;
    // The single input slot. While it is filled, ProcessInput and SetType refuse, and HoldsInput
    // drives the status calls.
    ComPtr<IMFSample> m_held;
    ComPtr<IMFDXGIDeviceManager> m_manager;
    WorkImage m_a, m_b;  // I420 work planes, reused from frame to frame
    WorkArgb m_argbA, m_argbB;
};

}  // namespace

HRESULT CreateVideoProcessor(REFIID riid, void** ppv) {
    ComPtr<IMFTransform> t;
    // The object starts with one reference, which Attach takes over without adding another.
    // QueryInterface adds the caller's and t drops the first on return, so an unsupported riid
    // destroys the object.
    t.Attach(new (std::nothrow) VideoProcessor());
    if (!t) return E_OUTOFMEMORY;
    return t->QueryInterface(riid, ppv);
}

}  // namespace plat::mft
