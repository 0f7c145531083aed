#include "processors/PrivacyImagePrep.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <turbojpeg.h>

#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "processors/PrivacyJpegEncoder.h"

namespace {

// Uninitialised bytes, or null when memory is short.
std::unique_ptr<uint8_t[]> AllocateBytes(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]); }

int ChromaWidth(int width) { return (width + 1) / 2; }

// Three planes at 4:2:2 (chroma (width + 1) / 2 wide and full height), not owned.
struct I422View {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int strideY = 0;
    int strideUV = 0;
    int width = 0;
    int height = 0;
};

// Owned, tightly packed 4:2:2 planes.
struct I422Planes {
    std::unique_ptr<uint8_t[]> memory;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int width = 0;
    int height = 0;

    bool Allocate(int w, int h) {
        const size_t lumaSize = size_t(w) * size_t(h), chromaSize = size_t(ChromaWidth(w)) * size_t(h);
        memory = AllocateBytes(lumaSize + 2 * chromaSize);
        if (!memory) return false;
        y = memory.get();
        u = y + lumaSize;
        v = u + chromaSize;
        width = w;
        height = h;
        return true;
    }
    I422View View() const { return {y, u, v, width, ChromaWidth(width), width, height}; }
};

bool DimensionsOk(UINT32 width, UINT32 height) {
    return width != 0 && height != 0 && width <= kMaxPrivacyImageDimension && height <= kMaxPrivacyImageDimension;
}

// The TurboJPEG decompressor of the calling thread, made on first use. A handle that failed on
// a file is not trusted with the next one: Discard makes the next call start afresh.
class ThreadDecompressor {
public:
    static tjhandle Get() {
        Holder& h = Instance();
        if (h.handle == nullptr) h.handle = tjInitDecompress();
        return h.handle;
    }
    static void Discard() {
        Holder& h = Instance();
        if (h.handle != nullptr) tjDestroy(h.handle);
        h.handle = nullptr;
    }

private:
    struct Holder {
        tjhandle handle = nullptr;
        ~Holder() {
            if (handle != nullptr) tjDestroy(handle);
        }
    };
    static Holder& Instance() {
        thread_local Holder holder;
        return holder;
    }
};

// Decodes a JPEG whose header must give exactly width x height into 4:2:2 planes: 4:2:2 pictures
// straight, other subsamplings with their chroma resampled, grayscale with neutral chroma. Any
// decoder error or warning (a corrupt or truncated file) fails the call.
bool DecodeJpegTo422(const BYTE* jpeg, UINT32 jpegSize, UINT32 width, UINT32 height, I422Planes* out) {
    tjhandle tj = ThreadDecompressor::Get();
    if (tj == nullptr) {
        LogError("<DMFT> ResizePrivacyImage: no JPEG decoder: %s\n", tjGetErrorStr2(nullptr));
        return false;
    }
    int w = 0, h = 0, subsamp = -1, colorspace = -1;
    if (tjDecompressHeader3(tj, jpeg, jpegSize, &w, &h, &subsamp, &colorspace) != 0) {
        LogError("<DMFT> ResizePrivacyImage: JPEG header unreadable: %s\n", tjGetErrorStr2(tj));
        ThreadDecompressor::Discard();
        return false;
    }
    if (UINT32(w) != width || UINT32(h) != height) {
        LogError("<DMFT> ResizePrivacyImage: JPEG is %dx%d, not %ux%u\n", w, h, unsigned(width), unsigned(height));
        return false;
    }
    if (colorspace != TJCS_YCbCr && colorspace != TJCS_GRAY) {
        LogError("<DMFT> ResizePrivacyImage: JPEG colour space %d is not YCbCr\n", colorspace);
        return false;
    }
    if (!out->Allocate(w, h)) return false;

    // TurboJPEG's own plane sizes, which pad odd sizes up to the subsampling.
    const int lumaStride = tjPlaneWidth(0, w, subsamp), lumaRows = tjPlaneHeight(0, h, subsamp);
    const int chromaStride = subsamp == TJSAMP_GRAY ? 0 : tjPlaneWidth(1, w, subsamp);
    const int chromaRows = subsamp == TJSAMP_GRAY ? 0 : tjPlaneHeight(1, h, subsamp);
    if (lumaStride <= 0 || lumaRows <= 0 || chromaStride < 0 || chromaRows < 0) return false;
    const bool direct = subsamp == TJSAMP_422 && lumaStride == w && lumaRows == h && chromaStride == ChromaWidth(w) &&
                        chromaRows == h;
    std::unique_ptr<uint8_t[]> scratch;
    unsigned char* planes[3] = {out->y, out->u, out->v};
    int strides[3] = {w, ChromaWidth(w), ChromaWidth(w)};
    if (!direct) {
        const size_t lumaSize = size_t(lumaStride) * size_t(lumaRows);
        const size_t chromaSize = size_t(chromaStride) * size_t(chromaRows);
        scratch = AllocateBytes(lumaSize + 2 * chromaSize);
        if (!scratch) return false;
        planes[0] = scratch.get();
        planes[1] = chromaSize != 0 ? scratch.get() + lumaSize : nullptr;
        planes[2] = chromaSize != 0 ? scratch.get() + lumaSize + chromaSize : nullptr;
        strides[0] = lumaStride;
        strides[1] = strides[2] = chromaStride;
    }
    if (tjDecompressToYUVPlanes(tj, jpeg, jpegSize, planes, w, strides, h, 0) != 0) {
        LogError("<DMFT> ResizePrivacyImage: JPEG decode failed: %s\n", tjGetErrorStr2(tj));
        ThreadDecompressor::Discard();
        return false;
    }
    if (direct) return true;

    libyuv::CopyPlane(planes[0], lumaStride, out->y, w, w, h);
    const int cw = ChromaWidth(w);
    if (subsamp == TJSAMP_GRAY) {
        libyuv::SetPlane(out->u, cw, cw, h, 128);
        libyuv::SetPlane(out->v, cw, cw, h, 128);
    } else {
        // Only the planes' meaningful part: chroma covers ceil(w / subsampling) columns.
        const int usedChromaWidth = (w * chromaStride + lumaStride - 1) / lumaStride;
        const int usedChromaRows = (h * chromaRows + lumaRows - 1) / lumaRows;
        libyuv::ScalePlane(planes[1], chromaStride, usedChromaWidth, usedChromaRows, out->u, cw, cw, h,
                           libyuv::kFilterBilinear);
        libyuv::ScalePlane(planes[2], chromaStride, usedChromaWidth, usedChromaRows, out->v, cw, cw, h,
                           libyuv::kFilterBilinear);
    }
    return true;
}

// The fitting rule of the header: the source itself, a centred crop of it, or a stretched copy
// in `scaled`.
bool FitToSize(const I422View& src, int dstWidth, int dstHeight, I422Planes* scaled, I422View* out) {
    const int sw = src.width, sh = src.height;
    if (sw == dstWidth && sh == dstHeight) {
        LogInfo("width == dwidth && height == dheight");
        *out = src;
        return true;
    }
    if ((sw == dstWidth && sh > dstHeight) || (sh == dstHeight && sw > dstWidth)) {
        LogInfo("Need Crop");
        const int x = (sw - dstWidth) >> 1, y = (sh - dstHeight) >> 1;
        *out = src;
        out->y = src.y + size_t(y) * size_t(src.strideY) + size_t(x);
        out->u = src.u + size_t(y) * size_t(src.strideUV) + size_t(x / 2);
        out->v = src.v + size_t(y) * size_t(src.strideUV) + size_t(x / 2);
        out->width = dstWidth;
        out->height = dstHeight;
        return true;
    }
    LogInfo("Need Scale");
    if (!scaled->Allocate(dstWidth, dstHeight)) return false;
    const int cw = ChromaWidth(dstWidth);
    if (libyuv::I422Scale(src.y, src.strideY, src.u, src.strideUV, src.v, src.strideUV, sw, sh, scaled->y, dstWidth,
                          scaled->u, cw, scaled->v, cw, dstWidth, dstHeight, libyuv::kFilterBilinear) != 0)
        return false;
    *out = scaled->View();
    return true;
}

// Packed output of the fitted planes (the destination's size was checked by the caller).
void WriteFrame(const I422View& p, bool nv12, BYTE* dst) {
    if (nv12) {
        // The NV21 writer with the chroma planes swapped interleaves U before V, which is NV12.
        BYTE* uv = dst + size_t(p.width) * size_t(p.height);
        libyuv::I422ToNV21(p.y, p.strideY, p.v, p.strideUV, p.u, p.strideUV, dst, p.width, uv, p.width, p.width,
                           p.height);
    } else {
        libyuv::I422ToYUY2(p.y, p.strideY, p.u, p.strideUV, p.v, p.strideUV, dst, p.width * 2, p.width, p.height);
    }
}

// Copies one plane into rows of paddedWidth, repeating each row's last sample to the end.
void CopyPadded(const uint8_t* src, int srcStride, int width, int height, uint8_t* dst, int paddedWidth) {
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + size_t(r) * size_t(srcStride);
        uint8_t* d = dst + size_t(r) * size_t(paddedWidth);
        std::memcpy(d, s, size_t(width));
        std::memset(d + width, s[width - 1], size_t(paddedWidth - width));
    }
}

}  // namespace

BOOL ResizePrivacyImage(const BYTE* source, UINT32 srcWidth, UINT32 srcHeight, UINT32 srcFormat, BYTE* destination,
                        UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat, UINT32 dstCapacity, UINT32* size,
                        UINT32 displayOrientation) {
    LogInfo("<DMFT> ResizePrivacyImage enter");
    if (source == nullptr || destination == nullptr || size == nullptr) {
        DMFT_LOG_NULLPTR(E_POINTER);
        return FALSE;
    }
    if (srcFormat != FORMAT_CODE_YUY2 && srcFormat != FORMAT_CODE_MJPG) {
        LogError("<DMFT> ResizeImage: source format %#x error.", unsigned(srcFormat));
        return FALSE;
    }
    const bool nv12 = dstFormat == FORMAT_CODE_NV12;
    if (!nv12 && dstFormat != FORMAT_CODE_YUY2 && dstFormat != FORMAT_CODE_MJPG) {
        LogError("<DMFT> ResizeImage: destination format %#x error.", unsigned(dstFormat));
        return FALSE;
    }
    if (!DimensionsOk(srcWidth, srcHeight) || !DimensionsOk(dstWidth, dstHeight) || (dstWidth & 1) != 0 ||
        (nv12 && (dstHeight & 1) != 0)) {
        LogError("<DMFT> ResizeImage: size %ux%u to %ux%u (format %#x) refused.", unsigned(srcWidth),
                 unsigned(srcHeight), unsigned(dstWidth), unsigned(dstHeight), unsigned(dstFormat));
        return FALSE;
    }
    const UINT64 pixels = UINT64(dstWidth) * dstHeight;
    const UINT64 needed = nv12 ? (pixels * 3) >> 1 : pixels * 2;
    if (needed > dstCapacity) {
        LogError("<DMFT> ResizeImage: destination holds %u bytes, %llu needed.", unsigned(dstCapacity),
                 static_cast<unsigned long long>(needed));
        return FALSE;
    }
    const int dw = int(dstWidth), dh = int(dstHeight);

    I422Planes decoded;
    I422View src;
    DWORD startMs = 0;
    if (srcFormat == FORMAT_CODE_YUY2) {
        const UINT64 srcBytes = UINT64(srcWidth) * srcHeight * 2;
        if ((srcWidth & 1) != 0 || *size < srcBytes) {
            LogError("<DMFT> ResizeImage: YUY2 source of %u bytes for %ux%u refused.", unsigned(*size),
                     unsigned(srcWidth), unsigned(srcHeight));
            return FALSE;
        }
        if (!nv12 && srcWidth == dstWidth && srcHeight == dstHeight) {
            LogInfo("DisplayOrientation: %d", int(displayOrientation));
            std::memcpy(destination, source, size_t(needed));
            *size = UINT32(needed);
            return TRUE;
        }
        if (!decoded.Allocate(int(srcWidth), int(srcHeight))) return FALSE;
        libyuv::YUY2ToI422(source, int(srcWidth) * 2, decoded.y, decoded.width, decoded.u, ChromaWidth(decoded.width),
                           decoded.v, ChromaWidth(decoded.width), decoded.width, decoded.height);
        src = decoded.View();
    } else {
        LogInfo("PrivacyJpegToYUV width: %d height: %d dwidth: %d dheight: %d", int(srcWidth), int(srcHeight), dw, dh);
        LogInfo("dwJpgBufferSize: %d dwYUVBufferSize: %d", int(*size), int(needed));
        startMs = GetTickCount();
        if (!DecodeJpegTo422(source, *size, srcWidth, srcHeight, &decoded)) return FALSE;
        src = decoded.View();
    }

    I422Planes scaled;
    I422View fitted;
    if (!FitToSize(src, dw, dh, &scaled, &fitted)) return FALSE;
    if (srcFormat == FORMAT_CODE_MJPG) LogInfo("PrivacyJpegToYUV consumes %d ms", int(GetTickCount() - startMs));
    LogInfo("DisplayOrientation: %d", int(displayOrientation));
    WriteFrame(fitted, nv12, destination);
    *size = UINT32(needed);
    return TRUE;
}

BOOL ResizePrivacyImageToJpeg(const BYTE* jpeg, UINT32 jpegSize, UINT32 srcWidth, UINT32 srcHeight,
                              BYTE* destination, UINT32 dstWidth, UINT32 dstHeight, UINT32 restartInterval,
                              UINT32 dstCapacity, UINT32* size) {
    if (jpeg == nullptr || destination == nullptr || size == nullptr) {
        DMFT_LOG_NULLPTR(E_POINTER);
        return FALSE;
    }
    if (!DimensionsOk(srcWidth, srcHeight) || !DimensionsOk(dstWidth, dstHeight) || (dstWidth & 1) != 0 ||
        restartInterval > 0xFFFF) {
        LogError("<DMFT> ResizeImage: JPEG %ux%u to %ux%u (interval %u) refused.", unsigned(srcWidth),
                 unsigned(srcHeight), unsigned(dstWidth), unsigned(dstHeight), unsigned(restartInterval));
        return FALSE;
    }
    I422Planes decoded;
    if (!DecodeJpegTo422(jpeg, jpegSize, srcWidth, srcHeight, &decoded)) return FALSE;
    I422Planes scaled;
    I422View fitted;
    const int dw = int(dstWidth), dh = int(dstHeight);
    if (!FitToSize(decoded.View(), dw, dh, &scaled, &fitted)) return FALSE;

    // Rows padded to whole MCUs for the raw-data encoder.
    const int paddedWidth = (dw + 15) & ~15;
    const size_t lumaSize = size_t(paddedWidth) * size_t(dh), chromaSize = lumaSize / 2;
    std::unique_ptr<uint8_t[]> padded = AllocateBytes(lumaSize + 2 * chromaSize);
    if (!padded) return FALSE;
    uint8_t* py = padded.get();
    uint8_t* pu = py + lumaSize;
    uint8_t* pv = pu + chromaSize;
    CopyPadded(fitted.y, fitted.strideY, dw, dh, py, paddedWidth);
    CopyPadded(fitted.u, fitted.strideUV, ChromaWidth(dw), dh, pu, paddedWidth / 2);
    CopyPadded(fitted.v, fitted.strideUV, ChromaWidth(dw), dh, pv, paddedWidth / 2);

    // Encoded into scratch first so that a file that does not fit leaves the destination as it was.
    const size_t scratchSize = std::min<size_t>(dstCapacity, size_t(dw) * size_t(dh) * 2 + 65536);
    std::unique_ptr<uint8_t[]> encoded = AllocateBytes(scratchSize);
    if (!encoded) return FALSE;
    const size_t written = EncodePadded422Jpeg(py, pu, pv, paddedWidth, dw, dh, restartInterval, encoded.get(), scratchSize);
    if (written == 0) {
        LogError("<DMFT> ResizeImage: JPEG of %dx%d does not fit in %u bytes.", dw, dh, unsigned(dstCapacity));
        return FALSE;
    }
    std::memcpy(destination, encoded.get(), written);
    *size = UINT32(written);
    return TRUE;
}

namespace {

// Work planes of the calling thread, grown on demand and kept for the next frame.
uint8_t* ThreadScratch(size_t bytes) {
    thread_local std::vector<uint8_t> scratch;
    if (scratch.size() < bytes) {
        try {
            scratch.resize(bytes);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return scratch.data();
}

// Repeats each row's last sample up to paddedWidth (the rows were written width samples wide).
void PadRows(uint8_t* plane, int width, int height, int paddedWidth) {
    if (paddedWidth == width) return;
    for (int r = 0; r < height; ++r) {
        uint8_t* row = plane + size_t(r) * size_t(paddedWidth);
        std::memset(row + width, row[width - 1], size_t(paddedWidth - width));
    }
}

}  // namespace

BOOL ExpandGrayFrame(const BYTE* source, UINT32 width, UINT32 height, UINT32 srcSize, UINT32 dstFormat,
                     BYTE* destination, UINT32 dstCapacity, UINT32* size) {
    if (source == nullptr || destination == nullptr || size == nullptr) return FALSE;
    const bool nv12 = dstFormat == FORMAT_CODE_NV12;
    if ((!nv12 && dstFormat != FORMAT_CODE_YUY2) || !DimensionsOk(width, height) || (width & 1) != 0 ||
        (nv12 && (height & 1) != 0))
        return FALSE;
    const UINT64 pixels = UINT64(width) * height;
    const UINT64 needed = nv12 ? (pixels * 3) >> 1 : pixels * 2;
    if (srcSize < pixels || needed > dstCapacity) return FALSE;
    const int w = int(width), h = int(height);
    if (nv12) {
        libyuv::CopyPlane(source, w, destination, w, w, h);
        libyuv::SetPlane(destination + pixels, w, w, h / 2, 0x80);
    } else {
        // One neutral chroma row serves every row (stride 0).
        uint8_t* neutral = ThreadScratch(size_t(ChromaWidth(w)));
        if (neutral == nullptr) return FALSE;
        std::memset(neutral, 0x80, size_t(ChromaWidth(w)));
        libyuv::I422ToYUY2(source, w, neutral, 0, neutral, 0, destination, w * 2, w, h);
    }
    *size = UINT32(needed);
    return TRUE;
}

BOOL EncodeFrameToJpeg(const BYTE* source, UINT32 width, UINT32 height, UINT32 srcFormat, UINT32 srcSize,
                       UINT32 restartInterval, BYTE* destination, UINT32 dstCapacity, UINT32* size) {
    if (source == nullptr || destination == nullptr || size == nullptr) return FALSE;
    const bool nv12 = srcFormat == FORMAT_CODE_NV12;
    if ((!nv12 && srcFormat != FORMAT_CODE_YUY2) || !DimensionsOk(width, height) || (width & 1) != 0 ||
        (nv12 && (height & 1) != 0) || restartInterval > 0xFFFF)
        return FALSE;
    const UINT64 pixels = UINT64(width) * height;
    if (srcSize < (nv12 ? (pixels * 3) >> 1 : pixels * 2)) return FALSE;
    const int w = int(width), h = int(height), cw = ChromaWidth(w);
    const int paddedWidth = (w + 15) & ~15;
    const size_t lumaSize = size_t(paddedWidth) * size_t(h), chromaSize = lumaSize / 2;
    uint8_t* py = ThreadScratch(lumaSize + 2 * chromaSize);
    if (py == nullptr) return FALSE;
    uint8_t* pu = py + lumaSize;
    uint8_t* pv = pu + chromaSize;
    if (nv12) {
        // 4:2:0 chroma into the even rows, then each copied into the odd row below it.
        libyuv::CopyPlane(source, w, py, paddedWidth, w, h);
        libyuv::SplitUVPlane(source + pixels, w, pu, paddedWidth, pv, paddedWidth, cw, h / 2);
        for (int r = h / 2 - 1; r >= 0; --r) {
            for (uint8_t* plane : {pu, pv}) {
                const uint8_t* from = plane + size_t(r) * size_t(paddedWidth);
                std::memmove(plane + size_t(2 * r) * size_t(paddedWidth / 2), from, size_t(cw));
                std::memcpy(plane + size_t(2 * r + 1) * size_t(paddedWidth / 2),
                            plane + size_t(2 * r) * size_t(paddedWidth / 2), size_t(cw));
            }
        }
    } else {
        libyuv::YUY2ToI422(source, w * 2, py, paddedWidth, pu, paddedWidth / 2, pv, paddedWidth / 2, w, h);
    }
    PadRows(py, w, h, paddedWidth);
    PadRows(pu, cw, h, paddedWidth / 2);
    PadRows(pv, cw, h, paddedWidth / 2);
    const size_t written =
        EncodePadded422Jpeg(py, pu, pv, paddedWidth, w, h, restartInterval, destination, dstCapacity);
    if (written == 0) return FALSE;
    *size = UINT32(written);
    return TRUE;
}
