// Access to the pixels of a video frame in a media buffer.
#include "frame_access.h"

#include "mfapi.h"

namespace plat::mft {
namespace {

// Turns media types into pixel formats and frame sizes, and maps a buffer's memory to plane
// pointers. ReadFrameType vets a type, and its format and size are what FrameLock::Lock needs to
// compute the frame's extent and check the buffer. A writer calls Commit before Unlock, because
// Unlock drops the buffer that Commit sets the length on. The size arithmetic is shared, so the
// type check and the buffer check agree on how large a frame is.
struct FormatRow {
    PixelFormat format;
    const GUID* subtype;
};
// Subtypes of the formats the transforms handle (IYUV is I420 under another name).
constexpr FormatRow kFormats[] = {
    {PixelFormat::YUY2, &MFVideoFormat_YUY2},   {PixelFormat::UYVY, &MFVideoFormat_UYVY},
    {PixelFormat::NV12, &MFVideoFormat_NV12},   {PixelFormat::I420, &MFVideoFormat_I420},
    {PixelFormat::I420, &MFVideoFormat_IYUV},   {PixelFormat::YV12, &MFVideoFormat_YV12},
    {PixelFormat::RGB32, &MFVideoFormat_RGB32}, {PixelFormat::RGB32, &MFVideoFormat_ARGB32},
    {PixelFormat::RGB24, &MFVideoFormat_RGB24},
};

// Bytes of image data in one row of the first plane, and the contiguous pitch (bitmap rows of RGB
// are rounded to 4 bytes).
uint64_t RowBytes(PixelFormat f, uint64_t width) {
    switch (f) {
    case PixelFormat::YUY2:
    case PixelFormat::UYVY: return (width + 1) / 2 * 4;
    case PixelFormat::RGB32: return width * 4;
    case PixelFormat::RGB24: return width * 3;
    // For the planar formats this is the luma row alone; FrameExtent adds the chroma.
    default: return width;
    }
}
uint64_t ContiguousPitch(PixelFormat f, uint64_t width) {
    const uint64_t row = RowBytes(f, width);
    // An RGB24 row of 5 pixels has 15 bytes and takes (15 + 3) / 4 * 4 = 16.
    return f == PixelFormat::RGB24 ? (row + 3) / 4 * 4 : row;
}
// Bytes of the frame at a first-plane pitch (the chroma planes of I420/YV12 at half of it).
uint64_t FrameExtent(PixelFormat f, uint64_t pitch, uint64_t height) {
    const uint64_t chromaRows = (height + 1) / 2;
    if (f == PixelFormat::NV12) return pitch * height + pitch * chromaRows;
    // At pitch 640 and height 480 this is 307200 + 2 * 320 * 240 = 460800, the same as NV12. The
    // pitch must be even, or pitch / 2 loses a byte.
    if (f == PixelFormat::I420 || f == PixelFormat::YV12) return pitch * height + 2 * (pitch / 2) * chromaRows;
    return pitch * height;
}

}  // namespace

PixelFormat PixelFormatOfSubtype(const GUID& subtype) {
    for (const auto& r : kFormats)
        if (*r.subtype == subtype) return r.format;
    return PixelFormat::Unknown;
}

bool IsPlanar420(PixelFormat f) { return f == PixelFormat::NV12 || f == PixelFormat::I420 || f == PixelFormat::YV12; }

uint32_t FrameBytes(PixelFormat f, uint32_t width, uint32_t height) {
    if (f == PixelFormat::Unknown || width == 0 || height == 0 || width > kMaxFrameDimension ||
        height > kMaxFrameDimension)
        return 0;
    // The cast cannot cut anything off: the largest frame, RGB32 at 8192x8192, has 268435456
    // bytes.
    return uint32_t(FrameExtent(f, ContiguousPitch(f, width), height));
}

HRESULT ReadFrameType(IMFMediaType* type, FrameType* out) {
    if (!type || !out) return E_POINTER;
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    // Filled locally, so a refused type leaves the caller's FrameType untouched.
    FrameType t;
    t.format = PixelFormatOfSubtype(subtype);
    if (t.format == PixelFormat::Unknown || FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &t.width, &t.height)) ||
        !FrameBytes(t.format, t.width, t.height))
        return MF_E_INVALIDMEDIATYPE;
    const bool halfWidth = t.format == PixelFormat::YUY2 || t.format == PixelFormat::UYVY || IsPlanar420(t.format);
    // 4:2:2 halves only the width, 4:2:0 both directions: 640x481 passes as YUY2 but not as NV12.
    if ((halfWidth && t.width % 2) || (IsPlanar420(t.format) && t.height % 2)) return MF_E_INVALIDMEDIATYPE;
    *out = t;
    return S_OK;
}

HRESULT FrameLock::Lock(IMFMediaBuffer* buffer, PixelFormat format, uint32_t width, uint32_t height, bool write) {
    // A FrameLock may be used again; without this the lock on its former buffer would never be
    // released.
    Unlock();
    if (!buffer) return E_POINTER;
    m_bytes = FrameBytes(format, width, height);
    if (!m_bytes) return MF_E_INVALIDMEDIATYPE;
    // A buffer to be written may still have length 0; Commit sets it afterwards.
    if (!write) {
        DWORD current = 0;
        HRESULT hr = buffer->GetCurrentLength(&current);
        if (FAILED(hr)) return hr;
        if (current < m_bytes) return E_INVALIDARG;
    }
    BYTE* first = nullptr;
    int64_t pitch = 0;
    Microsoft::WRL::ComPtr<IMF2DBuffer2> twoD;
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&twoD)))) {
        BYTE* start = nullptr;
        DWORD length = 0;
        LONG p = 0;
        HRESULT hr = twoD->Lock2DSize(write ? MF2DBuffer_LockFlags_Write : MF2DBuffer_LockFlags_Read, &first, &p,
                                      &start, &length);
        if (FAILED(hr)) return hr;
        // Recorded before the checks below, so that their Unlock really releases the 2-D lock.
        m_2d = twoD;
        m_buffer = buffer;
        m_locked = true;
        pitch = p;
        // The rows must lie inside the allocation, whichever way they run.
        const uint64_t absPitch = uint64_t(pitch < 0 ? -pitch : pitch);
        const bool planar = format == PixelFormat::NV12 || format == PixelFormat::I420 || format == PixelFormat::YV12;
        // Rows must not overlap. The chroma planes are located by counting forward from the first
        // row, which rules out a negative pitch, and at half the pitch, which rules out an odd
        // one.
        if (absPitch < RowBytes(format, width) || (pitch < 0 && planar) || (planar && absPitch % 2)) {
            Unlock();
            return E_INVALIDARG;
        }
        const uint64_t rowBytes = RowBytes(format, width);
        // In a bottom-up image the first row has the highest address. RGB32 at 4x3 with pitch -16
        // and its first row at start + 32 reaches down to start, and its extent is 16 * 2 + 16 =
        // 48.
        BYTE* lowest = pitch < 0 ? first - absPitch * (height - 1) : first;
        // Every row at the full pitch, as the platform's 2-D buffers allocate them.
        const uint64_t extent = pitch < 0 ? absPitch * (height - 1) + rowBytes : FrameExtent(format, absPitch, height);
        // The first test keeps the subtraction in the second from going negative.
        if (lowest < start || uint64_t(lowest - start) + extent > length) {
            Unlock();
            return E_INVALIDARG;
        }
    } else {
        DWORD max = 0;
        HRESULT hr = buffer->Lock(&first, &max, nullptr);
        if (FAILED(hr)) return hr;
        m_buffer = buffer;
        m_locked = true;
        // The capacity is known only once the buffer is locked, so this failure has to unlock
        // again.
        if (max < m_bytes) {
            Unlock();
            return E_INVALIDARG;
        }
        pitch = int64_t(ContiguousPitch(format, width));
    }
    m_planes[0] = {first, int32_t(pitch)};
    m_planes[1] = m_planes[2] = {};
    const uint64_t lumaBytes = uint64_t(pitch) * height;
    const uint64_t chromaRows = (height + 1) / 2;
    if (format == PixelFormat::NV12) {
        m_planes[1] = {first + lumaBytes, int32_t(pitch)};
    } else if (format == PixelFormat::I420 || format == PixelFormat::YV12) {
        BYTE* second = first + lumaBytes;
        // For I420 at pitch 640 and height 480 the second plane starts at 307200 and the third at
        // 307200 + 320 * 240 = 384000; YV12 swaps the two below, so index 1 is U for both formats.
        BYTE* third = second + uint64_t(pitch / 2) * chromaRows;
        const bool yv12 = format == PixelFormat::YV12;
        m_planes[1] = {yv12 ? third : second, int32_t(pitch / 2)};
        m_planes[2] = {yv12 ? second : third, int32_t(pitch / 2)};
    }
    return S_OK;
}

HRESULT FrameLock::Commit() {
    if (!m_locked) return E_UNEXPECTED;
    DWORD bytes = m_bytes;
    // A 2-D buffer's valid data is its contiguous form, whatever its pitch.
    if (m_2d && FAILED(m_2d->GetContiguousLength(&bytes))) bytes = m_bytes;
    return m_buffer->SetCurrentLength(bytes);
}

void FrameLock::Unlock() {
    // Makes a second call harmless, such as the destructor's after an explicit Unlock.
    if (!m_locked) return;
    if (m_2d)
        m_2d->Unlock2D();
    else
        m_buffer->Unlock();
    // m_planes keeps its old pointers, which must not be used from here on.
    m_locked = false;
    m_2d.Reset();
    m_buffer.Reset();
}

HRESULT CopySampleProperties(IMFSample* in, IMFSample* out) {
    if (!in || !out) return E_POINTER;
    // Item by item, so that what the output already carries and the input lacks stays.
    UINT32 count = 0;
    HRESULT hr = in->GetCount(&count);
    // The first failure ends the loop, but the items already copied stay on the output.
    for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT value;
        PropVariantInit(&value);
        hr = in->GetItemByIndex(i, &key, &value);
        if (SUCCEEDED(hr)) hr = out->SetItem(key, value);
        // Runs whether or not SetItem succeeded, as the value may own memory.
        PropVariantClear(&value);
    }
    if (FAILED(hr)) return hr;
    LONGLONG t = 0;
    // An input without a time is no error: the output keeps the one it has. Duration and flags are
    // treated the same way.
    if (SUCCEEDED(in->GetSampleTime(&t))) out->SetSampleTime(t);
    if (SUCCEEDED(in->GetSampleDuration(&t))) out->SetSampleDuration(t);
    DWORD flags = 0;
    if (SUCCEEDED(in->GetSampleFlags(&flags))) out->SetSampleFlags(flags);
    return S_OK;
}

}  // namespace plat::mft
