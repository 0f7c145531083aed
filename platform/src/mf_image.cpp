// Format layouts and the image size and copy helpers (MFCopyImage, MFGetStrideForBitmapInfoHeader,
// MFCalculateImageSize, MFGetPlaneSize).
#include "mf_image.h"

#include <cstring>
#include <limits>

#include "mf/buffer.h"
#include "mf_internal.h"

namespace plat::mfrt {
namespace {

// Uncompressed formats by their FOURCC or D3DFORMAT value (origin: the formats' public
// definitions; row alignments as the platform's 2-D buffers keep them). Packed sizes are bytes
// per group of pixels.
constexpr FormatInfo kFormats[] = {
    {MAKEFOURCC('Y', 'U', 'Y', '2'), Shape::Packed, 4, 2, false, 64},
    {MAKEFOURCC('U', 'Y', 'V', 'Y'), Shape::Packed, 4, 2, false, 64},
    {50 /* D3DFMT_L8 */, Shape::Packed, 1, 1, false, 64},
    {20 /* D3DFMT_R8G8B8, RGB24 */, Shape::Packed, 3, 1, true, 64},
    {21 /* D3DFMT_A8R8G8B8, ARGB32 */, Shape::Packed, 4, 1, true, 64},
    {22 /* D3DFMT_X8R8G8B8, RGB32 */, Shape::Packed, 4, 1, true, 64},
    {MAKEFOURCC('N', 'V', '1', '2'), Shape::SemiPlanar420, 0, 0, false, 64},
    {MAKEFOURCC('I', '4', '2', '0'), Shape::Planar420, 0, 0, false, 128},
    {MAKEFOURCC('I', 'Y', 'U', 'V'), Shape::Planar420, 0, 0, false, 128},
    {MAKEFOURCC('Y', 'V', '1', '2'), Shape::Planar420, 0, 0, false, 128},
};

uint64_t PackedRowBytes(const FormatInfo& f, uint64_t width) {
    const uint64_t row = (width + f.groupPixels - 1) / f.groupPixels * f.groupBytes;
    return f.rgb ? (row + 3) / 4 * 4 : row;
}

// Bytes of the whole image as MFCalculateImageSize gives them: the 4:2:0 shapes count an even
// width, so the size holds every chroma sample of an odd-sized image.
uint64_t ImageBytes(const FormatInfo& f, uint64_t width, uint64_t height) {
    if (f.shape == Shape::Packed) return PackedRowBytes(f, width) * height;
    return (width + 1) / 2 * 2 * height * 3 / 2;
}

// The FOURCC of a video subtype built on the FOURCC base {XXXXXXXX-0000-0010-8000-00AA00389B71}.
bool FourccOfSubtype(const GUID& g, DWORD* code) {
    static constexpr uint8_t kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (g.Data2 != 0x0000 || g.Data3 != 0x0010 || std::memcmp(g.Data4, kTail, 8) != 0) return false;
    *code = g.Data1;
    return true;
}

HRESULT SizeOut(uint64_t bytes, DWORD* out) {
    if (bytes > std::numeric_limits<DWORD>::max()) return E_INVALIDARG;
    *out = DWORD(bytes);
    return S_OK;
}

}  // namespace

const FormatInfo* FindFormat(DWORD code) {
    for (const FormatInfo& f : kFormats)
        if (f.code == code) return &f;
    return nullptr;
}

uint64_t MinPitch(const FormatInfo& f, uint64_t width) {
    return f.shape == Shape::Packed ? PackedRowBytes(f, width) : width;
}

uint64_t DefaultPitch(const FormatInfo& f, uint64_t width) {
    return (MinPitch(f, width) + f.rowAlignment - 1) / f.rowAlignment * f.rowAlignment;
}

bool MakeLayout(const FormatInfo& f, uint64_t width, uint64_t height, uint64_t pitch, Layout* out) {
    *out = Layout{};
    const bool contiguous = pitch == 0;
    if (!contiguous && (pitch < MinPitch(f, width) || (f.shape == Shape::Planar420 && pitch % 2 != 0))) return false;
    Layout& l = *out;
    switch (f.shape) {
    case Shape::Packed: {
        const uint64_t row = PackedRowBytes(f, width);
        const uint64_t p = contiguous ? row : pitch;
        l.planes[0] = {0, p, row, height};
        l.planeCount = 1;
        l.totalBytes = p * height;
        break;
    }
    case Shape::SemiPlanar420: {
        const uint64_t p = contiguous ? width : pitch;
        l.planes[0] = {0, p, width, height};
        l.planes[1] = {p * height, p, width, height / 2};
        l.planeCount = 2;
        // Padded, the chroma takes half the luma's bytes (part of a row spare at an odd height).
        l.totalBytes = contiguous ? p * height + p * (height / 2) : p * height + p * height / 2;
        break;
    }
    case Shape::Planar420: {
        const uint64_t p = contiguous ? width : pitch;
        const uint64_t chromaPitch = contiguous ? width / 2 : pitch / 2;
        // The first chroma plane takes the odd row of an odd height.
        const uint64_t firstRows = height - height / 2;
        l.planes[0] = {0, p, width, height};
        l.planes[1] = {p * height, chromaPitch, width / 2, firstRows};
        l.planes[2] = {p * height + chromaPitch * firstRows, chromaPitch, width / 2, height / 2};
        l.planeCount = 3;
        l.totalBytes = p * height + chromaPitch * height;
        break;
    }
    }
    return true;
}

void CopyPlanes(BYTE* dst, const Layout& dstLayout, const BYTE* src, const Layout& srcLayout) {
    for (uint32_t i = 0; i < srcLayout.planeCount && i < dstLayout.planeCount; ++i) {
        const Plane& s = srcLayout.planes[i];
        const Plane& d = dstLayout.planes[i];
        const uint64_t row = s.rowBytes < d.rowBytes ? s.rowBytes : d.rowBytes;
        const uint64_t rows = s.rows < d.rows ? s.rows : d.rows;
        if (s.pitch == row && d.pitch == row) {
            std::memcpy(dst + d.offset, src + s.offset, row * rows);
            continue;
        }
        for (uint64_t y = 0; y < rows; ++y) std::memcpy(dst + d.offset + y * d.pitch, src + s.offset + y * s.pitch, row);
    }
}

}  // namespace plat::mfrt

using namespace plat::mfrt;

HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines) {
    if (dwLines == 0 || dwWidthInBytes == 0) return S_OK;
    if (!pDest || !pSrc) return E_POINTER;
    for (DWORD y = 0; y < dwLines; ++y) {
        std::memcpy(pDest, pSrc, dwWidthInBytes);
        pDest += lDestStride;
        pSrc += lSrcStride;
    }
    return S_OK;
}

HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG* pStride) {
    if (!pStride) return E_POINTER;
    const FormatInfo* f = FindFormat(format);
    if (!f) return MF_E_INVALIDMEDIATYPE;
    const uint64_t stride = MinPitch(*f, dwWidth);
    if (stride > uint64_t(std::numeric_limits<LONG>::max())) return E_INVALIDARG;
    // A DIB is bottom-up: its first row in memory is the image's last.
    *pStride = f->rgb ? -LONG(stride) : LONG(stride);
    return S_OK;
}

HRESULT MFGetPlaneSize(DWORD format, DWORD dwWidth, DWORD dwHeight, DWORD* pdwPlaneSize) {
    if (!pdwPlaneSize) return E_POINTER;
    const FormatInfo* f = FindFormat(format);
    if (!f) return MF_E_INVALIDMEDIATYPE;
    Layout packed;
    MakeLayout(*f, dwWidth, dwHeight, 0, &packed);
    return SizeOut(packed.totalBytes, pdwPlaneSize);
}

HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight, UINT32* pcbImageSize) {
    if (!pcbImageSize) return E_POINTER;
    DWORD code = 0;
    const FormatInfo* f = FourccOfSubtype(guidSubtype, &code) ? FindFormat(code) : nullptr;
    if (!f) return MF_E_INVALIDMEDIATYPE;
    return SizeOut(ImageBytes(*f, unWidth, unHeight), pcbImageSize);
}
