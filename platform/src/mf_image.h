// Layouts of the uncompressed video formats that 2-D buffers hold and the image helpers compute.
// Not a public header.
#pragma once
#include <array>
#include <cstdint>

#include "windef.h"

namespace plat::mfrt {

enum class Shape : uint8_t {
    Packed,         // one plane of pixel groups
    SemiPlanar420,  // NV12: luma plane, then interleaved chroma rows at the same pitch
    Planar420,      // I420/IYUV/YV12: luma plane, then the two chroma planes at half the pitch
};

struct FormatInfo {
    DWORD code;             // FOURCC or D3DFORMAT value
    Shape shape;
    uint8_t groupBytes;     // packed: bytes of one pixel group
    uint8_t groupPixels;    // packed: pixels of one pixel group
    bool rgb;               // DIB rows: rounded to 4 bytes, bottom-up by default (negative stride)
    uint16_t rowAlignment;  // row alignment of a 2-D buffer's first plane, in bytes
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

// Bytes of one row of the first plane at its minimum (the magnitude of the bitmap stride).
uint64_t MinPitch(const FormatInfo& f, uint64_t width);
// The first plane's pitch that MFCreate2DMediaBuffer chooses: the minimum, aligned to the format's
// row alignment.
uint64_t DefaultPitch(const FormatInfo& f, uint64_t width);
// The layout at the given first-plane pitch; pitch 0 means the contiguous layout, where every
// plane's pitch is its row's bytes. False when the pitch does not fit the width.
//
// The 4:2:0 shapes round as the platform does: chroma rows and columns are the luma's halved
// downwards. NV12 keeps height/2 chroma rows of `width` bytes, and its padded allocation is 3/2 of
// the luma plane; the three-plane formats keep `height` half-pitch chroma rows (U then V), so
// their size is exactly 3/2 of the luma plane at any even pitch.
bool MakeLayout(const FormatInfo& f, uint64_t width, uint64_t height, uint64_t pitch, Layout* out);
// Copies every plane row by row from one layout to another (same format and size).
void CopyPlanes(BYTE* dst, const Layout& dstLayout, const BYTE* src, const Layout& srcLayout);

}  // namespace plat::mfrt
