// Layouts of the uncompressed video formats that 2-D buffers hold and the image helpers compute.
// Not a public header.
#pragma once
#include <array>
#include <cstdint>

#include "windef.h"

namespace plat::mfrt {

enum class Shape : uint8_t {
    Packed,         // one plane of pixel groups
    SemiPlanar420,  // NV12: luma plane, then one interleaved chroma plane at the same pitch
    Planar420,      // I420/IYUV/YV12: luma plane, then two chroma planes at half the pitch
};

struct FormatInfo {
    DWORD code;             // FOURCC or D3DFORMAT value
    Shape shape;
    uint8_t groupBytes;     // packed: bytes of one pixel group
    uint8_t groupPixels;    // packed: pixels of one pixel group
    bool rgb;               // bitmap rows are rounded to 4 bytes
};

// The format's entry, or null for a compressed or unknown format.
const FormatInfo* FindFormat(DWORD code);

struct Plane {
    uint64_t offset = 0;    // from the start of the allocation
    uint64_t pitch = 0;     // bytes from one row to the next
    uint64_t rowBytes = 0;  // bytes of image data in a row
    uint64_t rows = 0;
};

struct Layout {
    std::array<Plane, 3> planes{};
    uint32_t planeCount = 0;
    uint64_t totalBytes = 0;  // the whole allocation, padding included
};

// Smallest pitch of the first plane for this width (even for the 4:2:0 shapes).
uint64_t MinPitch(const FormatInfo& f, uint64_t width);
// The layout at the given first-plane pitch; pitch 0 means the contiguous layout, where every
// plane's pitch is its row's bytes. False when the pitch does not fit the width.
bool MakeLayout(const FormatInfo& f, uint64_t width, uint64_t height, uint64_t pitch, Layout* out);
// Copies every plane row by row from one layout to another (same format and size).
void CopyPlanes(BYTE* dst, const Layout& dstLayout, const BYTE* src, const Layout& srcLayout);

}  // namespace plat::mfrt
