// Access to the pixels of a video frame in a media buffer, for the platform transforms. Not a
// public header.
//
// A frame is read or written through its planes: a 2-D buffer gives its first row and pitch
// (Lock2DSize), any other buffer holds the frame in contiguous form. Every plane's extent is checked
// against the buffer before a pointer is handed out; reading also needs the buffer's current length
// to cover the contiguous frame.
#pragma once
#include <cstdint>

#include "mfobjects.h"
#include "wrl/client.h"

namespace plat::mft {

// The uncompressed formats the transforms read and write.
enum class PixelFormat : uint8_t { YUY2, UYVY, NV12, I420, YV12, RGB32, RGB24, Unknown };
PixelFormat PixelFormatOfSubtype(const GUID& subtype);
bool IsPlanar420(PixelFormat f);  // NV12, I420, YV12
// Bytes of the contiguous frame; 0 for Unknown or sizes above the transforms' cap.
uint32_t FrameBytes(PixelFormat f, uint32_t width, uint32_t height);

// Frame sizes above this in either direction are refused before anything is allocated.
constexpr uint32_t kMaxFrameDimension = 8192;

// The frame of an uncompressed video type.
struct FrameType {
    PixelFormat format = PixelFormat::Unknown;
    uint32_t width = 0, height = 0;
};
// MF_E_INVALIDMEDIATYPE for a type that is not video, has a subtype outside PixelFormat, no frame
// size, a size above the cap, or an odd size that the format's chroma cannot hold.
HRESULT ReadFrameType(IMFMediaType* type, FrameType* out);

struct Plane {
    BYTE* data = nullptr;
    int32_t pitch = 0;  // negative for a bottom-up image
};

// One locked frame; unlocks at destruction. I420 planes are Y, U, V in that order; YV12's are
// given as Y, U, V as well (the V plane lies first in memory).
class FrameLock {
public:
    FrameLock() = default;
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;
    ~FrameLock() { Unlock(); }

    // E_INVALIDARG (or the buffer's own failure) when the buffer cannot hold the frame.
    HRESULT Lock(IMFMediaBuffer* buffer, PixelFormat format, uint32_t width, uint32_t height, bool write);
    // A written frame: sets the buffer's current length to the contiguous frame's bytes.
    HRESULT Commit();
    void Unlock();

    const Plane& operator[](int i) const { return m_planes[i]; }

private:
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_buffer;
    Microsoft::WRL::ComPtr<IMF2DBuffer2> m_2d;
    bool m_locked = false;
    uint32_t m_bytes = 0;
    Plane m_planes[3];
};

// Copies the input sample's attributes (every item), time and duration onto the output sample.
HRESULT CopySampleProperties(IMFSample* in, IMFSample* out);

}  // namespace plat::mft
