// The legacy media-type layouts that media types convert to and from: AM_MEDIA_TYPE and its video
// format blocks (VIDEOINFOHEADER, VIDEOINFOHEADER2, BITMAPINFOHEADER), 64-bit layouts pinned below.
#pragma once
#include "../windef.h"
#include "../guiddef.h"
#include "../unknwn.h"

// An AM_MEDIA_TYPE describes a format in two parts: fixed fields, and a separate block of cbFormat
// bytes whose layout formattype selects. Both video blocks start with the same 48 bytes but place
// bmiHeader at different offsets, so formattype and cbFormat must be checked before pbFormat is
// cast.
typedef LONGLONG REFERENCE_TIME;  // 100 ns units

typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;  // cbFormat bytes, CoTaskMemAlloc'd
} AM_MEDIA_TYPE;
static_assert(sizeof(AM_MEDIA_TYPE) == 88 && offsetof(AM_MEDIA_TYPE, formattype) == 44);
// Alignment adds padding twice: formattype ends at 60 and pUnk moves to 64, then cbFormat ends at
// 76 and pbFormat moves to 80.
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == 64 && offsetof(AM_MEDIA_TYPE, pbFormat) == 80);

#define BI_RGB 0L
#define BI_BITFIELDS 3L

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: bottom-up RGB; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;  // BI_RGB, BI_BITFIELDS or a FOURCC
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40 && offsetof(BITMAPINFOHEADER, biSizeImage) == 20);

typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
// Two 16-byte RECTs and two DWORDs reach 40, the 8-byte time reaches 48, and the 40-byte header
// ends at 88.
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// dwInterlaceFlags of VIDEOINFOHEADER2
#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004

typedef struct tagVIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Both names share one DWORD, so writing either changes the other and the union adds only 4
    // bytes.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;
static_assert(sizeof(VIDEOINFOHEADER2) == 112 && offsetof(VIDEOINFOHEADER2, dwInterlaceFlags) == 48);
// Six DWORDs follow offset 48, counting the union once: 48 + 24 = 72.
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);
