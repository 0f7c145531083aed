// Media buffers: IMFMediaBuffer, the 2-D buffer faces IMF2DBuffer/IMF2DBuffer2, their creation
// functions and the image size and copy helpers.
//
// A 2-D buffer keeps its rows at a pitch that may exceed the row's bytes. Through IMFMediaBuffer
// it shows its contiguous form: the planes one after another, rows packed, in memory order (a
// bottom-up image stays bottom-up). Lock on a padded buffer hands out a packed copy that the last
// Unlock writes back; Lock and Lock2D cannot be held at the same time. Its maximum length is the
// padded allocation, its current length starts at 0, and IsContiguousFormat answers FALSE.
#pragma once
#include "../unknwn.h"

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d) \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#endif

MIDL_INTERFACE("045FA593-8799-42B8-BC8D-8968C6453507")
IMFMediaBuffer : public IUnknown {
    // Any thread. Locks nest; every Lock needs one Unlock (an extra Unlock is S_OK). A 2-D buffer
    // reports its contiguous length as the maximum here.
    virtual HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    // E_INVALIDARG above the maximum length.
    virtual HRESULT SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT GetMaxLength(DWORD* pcbMaxLength) = 0;
};
PLAT_DECLARE_UUID(IMFMediaBuffer, "045FA593-8799-42B8-BC8D-8968C6453507");
inline constexpr IID IID_IMFMediaBuffer = __uuidof(IMFMediaBuffer);

MIDL_INTERFACE("7DC9D5F9-9ED9-44EC-9BBF-0600BB589FBB")
IMF2DBuffer : public IUnknown {
    // First row of the image and the signed pitch (negative for a bottom-up image).
    // MF_E_UNEXPECTED while locked with Lock.
    virtual HRESULT Lock2D(BYTE** ppbScanline0, LONG* plPitch) = 0;
    // 0x8007009E (ERROR_NOT_LOCKED) without a Lock2D.
    virtual HRESULT Unlock2D() = 0;
    // Only while locked with Lock2D (0x8007009E otherwise).
    virtual HRESULT GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) = 0;
    virtual HRESULT IsContiguousFormat(BOOL* pfIsContiguous) = 0;
    virtual HRESULT GetContiguousLength(DWORD* pcbLength) = 0;
    // The destination must hold the contiguous length (E_INVALIDARG otherwise).
    virtual HRESULT ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) = 0;
    // The source must hold the contiguous length (E_INVALIDARG otherwise); a longer one gives its
    // first contiguous-length bytes. Sets the current length to the contiguous length.
    virtual HRESULT ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) = 0;
};
PLAT_DECLARE_UUID(IMF2DBuffer, "7DC9D5F9-9ED9-44EC-9BBF-0600BB589FBB");
inline constexpr IID IID_IMF2DBuffer = __uuidof(IMF2DBuffer);

typedef enum _MF2DBuffer_LockFlags {
    MF2DBuffer_LockFlags_LockTypeMask = 0x1 | 0x2 | 0x3,
    MF2DBuffer_LockFlags_Read = 0x1,
    MF2DBuffer_LockFlags_Write = 0x2,
    MF2DBuffer_LockFlags_ReadWrite = 0x3,
    MF2DBuffer_LockFlags_ForceDWORD = 0x7FFFFFFF
} MF2DBuffer_LockFlags;

MIDL_INTERFACE("33AE5EA6-4316-436F-8DDD-D73D22F829EC")
IMF2DBuffer2 : public IMF2DBuffer {
    // As Lock2D, plus the start and length of the whole padded allocation (pitch x rows, all
    // planes); every pointer is required (E_POINTER).
    virtual HRESULT Lock2DSize(MF2DBuffer_LockFlags lockFlags, BYTE** ppbScanline0, LONG* plPitch,
                               BYTE** ppbBufferStart, DWORD* pcbBufferLength) = 0;
    // Copies the image into another 2-D buffer of the same format and size (any pitch).
    virtual HRESULT Copy2DTo(IMF2DBuffer2* pDestBuffer) = 0;
};
PLAT_DECLARE_UUID(IMF2DBuffer2, "33AE5EA6-4316-436F-8DDD-D73D22F829EC");
inline constexpr IID IID_IMF2DBuffer2 = __uuidof(IMF2DBuffer2);

// Alignment flags of MFCreateAlignedMemoryBuffer: the alignment in bytes minus one.
#define MF_1_BYTE_ALIGNMENT 0x00000000
#define MF_2_BYTE_ALIGNMENT 0x00000001
#define MF_4_BYTE_ALIGNMENT 0x00000003
#define MF_8_BYTE_ALIGNMENT 0x00000007
#define MF_16_BYTE_ALIGNMENT 0x0000000F
#define MF_32_BYTE_ALIGNMENT 0x0000001F
#define MF_64_BYTE_ALIGNMENT 0x0000003F
#define MF_128_BYTE_ALIGNMENT 0x0000007F
#define MF_256_BYTE_ALIGNMENT 0x000000FF
#define MF_512_BYTE_ALIGNMENT 0x000001FF
#define MF_1024_BYTE_ALIGNMENT 0x000003FF
#define MF_2048_BYTE_ALIGNMENT 0x000007FF
#define MF_4096_BYTE_ALIGNMENT 0x00000FFF
#define MF_8192_BYTE_ALIGNMENT 0x00001FFF

// A system-memory buffer of cbMaxLength zeroed bytes, current length 0, 16-byte aligned.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
// The same with the given alignment (one of the MF_*_BYTE_ALIGNMENT values).
HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD fAlignmentFlags, IMFMediaBuffer** ppBuffer);
// A 2-D system-memory buffer for an uncompressed video format, given as a FOURCC or a D3DFORMAT
// value (YUY2, UYVY, NV12, I420, IYUV, YV12, L8 = 50, RGB24 = 20, ARGB32 = 21, RGB32 = 22). Rows
// are 64-byte aligned (128 on the luma plane of I420, IYUV and YV12), the first row starts on a
// 64-byte boundary, and RGB rows hold their DIB bytes. Bottom-up is for single-plane formats only
// (MF_E_INVALIDMEDIATYPE otherwise, as for unknown formats). The current length starts at 0.
HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer);

// Copies dwLines rows of dwWidthInBytes bytes between images of any (signed) strides.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines);
// Minimum stride of the first plane. RGB formats give a DIB's: rows rounded to 4 bytes, negative
// because a DIB is bottom-up. MF_E_INVALIDMEDIATYPE for compressed or unknown formats.
HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG* pStride);
// Bytes of a whole image at minimum stride (4:2:0 formats count an even width); the subtype must be
// one of the uncompressed video subtypes above, else MF_E_INVALIDMEDIATYPE and *pcbImageSize is
// left as it was.
HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight, UINT32* pcbImageSize);
// Bytes of the contiguous image, as a 2-D buffer's GetContiguousLength gives them (4:2:0 chroma
// halved downwards). MF_E_INVALIDMEDIATYPE for compressed or unknown formats.
HRESULT MFGetPlaneSize(DWORD format, DWORD dwWidth, DWORD dwHeight, DWORD* pdwPlaneSize);
