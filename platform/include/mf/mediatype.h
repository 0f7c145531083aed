// IMFMediaType and the media-type functions: creation, comparison flags, conversion to and from
// AM_MEDIA_TYPE (FORMAT_VideoInfo, FORMAT_VideoInfo2) and MFVIDEOFORMAT, frame-rate conversion,
// and the enumerations that media-type attributes carry.
#pragma once
#include "attributes.h"
#include "dshow_types.h"
#include "guids.h"

// Flags of IMFMediaType::IsEqual.
#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x00000001      // MF_MT_MAJOR_TYPE values match
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002     // MF_MT_SUBTYPE values match
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x00000004      // one type's items are a subset of the other's
                                                      // (user data and frame-rate range left out)
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008  // MF_MT_USER_DATA equal or absent on both

MIDL_INTERFACE("44AE0FA8-EA31-4109-8D2E-4CAE4997C555")
IMFMediaType : public IMFAttributes {
    virtual HRESULT GetMajorType(GUID* pguidMajorType) = 0;
    // TRUE unless MF_MT_ALL_SAMPLES_INDEPENDENT is set non-zero.
    virtual HRESULT IsCompressedFormat(BOOL* pfCompressed) = 0;
    // S_OK when all four MF_MEDIATYPE_EQUAL_* flags hold, else S_FALSE; *pdwFlags gets the flags.
    // E_INVALIDARG with flags 0 when either type has no major type.
    virtual HRESULT IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;
    // AM_MEDIA_TYPE_REPRESENTATION, FORMAT_VideoInfo, FORMAT_VideoInfo2 or FORMAT_MFVideoFormat:
    // an AM_MEDIA_TYPE* released with FreeRepresentation of the same GUID.
    virtual HRESULT GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) = 0;
    virtual HRESULT FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) = 0;
};
PLAT_DECLARE_UUID(IMFMediaType, "44AE0FA8-EA31-4109-8D2E-4CAE4997C555");
inline constexpr IID IID_IMFMediaType = __uuidof(IMFMediaType);

// Values of MF_MT_INTERLACE_MODE.
typedef enum _MFVideoInterlaceMode {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
    MFVideoInterlace_ForceDWORD = 0x7FFFFFFF
} MFVideoInterlaceMode;

// Values of MF_MT_VIDEO_CHROMA_SITING.
typedef enum _MFVideoChromaSubsampling {
    MFVideoChromaSubsampling_Unknown = 0,
    MFVideoChromaSubsampling_ProgressiveChroma = 0x8,
    MFVideoChromaSubsampling_Horizontally_Cosited = 0x4,
    MFVideoChromaSubsampling_Vertically_Cosited = 0x2,
    MFVideoChromaSubsampling_Vertically_AlignedChromaPlanes = 0x1,
    MFVideoChromaSubsampling_MPEG2 = 0x5,
    MFVideoChromaSubsampling_MPEG1 = 0x1,
    MFVideoChromaSubsampling_DV_PAL = 0x6,
    MFVideoChromaSubsampling_Cosited = 0x7,
    MFVideoChromaSubsampling_ForceDWORD = 0x7FFFFFFF
} MFVideoChromaSubsampling;

// Values of MF_MT_TRANSFER_FUNCTION.
typedef enum _MFVideoTransferFunction {
    MFVideoTransFunc_Unknown = 0,
    MFVideoTransFunc_10 = 1,
    MFVideoTransFunc_18 = 2,
    MFVideoTransFunc_20 = 3,
    MFVideoTransFunc_22 = 4,
    MFVideoTransFunc_709 = 5,
    MFVideoTransFunc_240M = 6,
    MFVideoTransFunc_sRGB = 7,
    MFVideoTransFunc_28 = 8,
    MFVideoTransFunc_Log_100 = 9,
    MFVideoTransFunc_Log_316 = 10,
    MFVideoTransFunc_709_sym = 11,
    MFVideoTransFunc_2020_const = 12,
    MFVideoTransFunc_2020 = 13,
    MFVideoTransFunc_26 = 14,
    MFVideoTransFunc_2084 = 15,
    MFVideoTransFunc_HLG = 16,
    MFVideoTransFunc_10_rel = 17,
    MFVideoTransFunc_ForceDWORD = 0x7FFFFFFF
} MFVideoTransferFunction;

// Values of MF_MT_VIDEO_PRIMARIES.
typedef enum _MFVideoPrimaries {
    MFVideoPrimaries_Unknown = 0,
    MFVideoPrimaries_reserved = 1,
    MFVideoPrimaries_BT709 = 2,
    MFVideoPrimaries_BT470_2_SysM = 3,
    MFVideoPrimaries_BT470_2_SysBG = 4,
    MFVideoPrimaries_SMPTE170M = 5,
    MFVideoPrimaries_SMPTE240M = 6,
    MFVideoPrimaries_EBU3213 = 7,
    MFVideoPrimaries_SMPTE_C = 8,
    MFVideoPrimaries_BT2020 = 9,
    MFVideoPrimaries_XYZ = 10,
    MFVideoPrimaries_DCI_P3 = 11,
    MFVideoPrimaries_ACES = 12,
    MFVideoPrimaries_ForceDWORD = 0x7FFFFFFF
} MFVideoPrimaries;

// Values of MF_MT_YUV_MATRIX.
typedef enum _MFVideoTransferMatrix {
    MFVideoTransferMatrix_Unknown = 0,
    MFVideoTransferMatrix_BT709 = 1,
    MFVideoTransferMatrix_BT601 = 2,
    MFVideoTransferMatrix_SMPTE240M = 3,
    MFVideoTransferMatrix_BT2020_10 = 4,
    MFVideoTransferMatrix_BT2020_12 = 5,
    MFVideoTransferMatrix_ForceDWORD = 0x7FFFFFFF
} MFVideoTransferMatrix;

// Values of MF_MT_VIDEO_LIGHTING.
typedef enum _MFVideoLighting {
    MFVideoLighting_Unknown = 0,
    MFVideoLighting_bright = 1,
    MFVideoLighting_office = 2,
    MFVideoLighting_dim = 3,
    MFVideoLighting_dark = 4,
    MFVideoLighting_ForceDWORD = 0x7FFFFFFF
} MFVideoLighting;

// Values of MF_MT_VIDEO_NOMINAL_RANGE.
typedef enum _MFNominalRange {
    MFNominalRange_Unknown = 0,
    MFNominalRange_Normal = 1,
    MFNominalRange_Wide = 2,
    MFNominalRange_0_255 = 1,
    MFNominalRange_16_235 = 2,
    MFNominalRange_48_208 = 3,
    MFNominalRange_64_127 = 4,
    MFNominalRange_ForceDWORD = 0x7FFFFFFF
} MFNominalRange;

// Values of MF_MT_VIDEO_ROTATION (degrees clockwise).
typedef enum _MFVideoRotationFormat {
    MFVideoRotationFormat_0 = 0,
    MFVideoRotationFormat_90 = 90,
    MFVideoRotationFormat_180 = 180,
    MFVideoRotationFormat_270 = 270,
} MFVideoRotationFormat;

typedef struct _MFRatio {
    DWORD Numerator;
    DWORD Denominator;
} MFRatio;

// A fixed-point coordinate: value + fract / 65536.
typedef struct _MFOffset {
    WORD fract;
    short value;
} MFOffset;

// The blob layout of MF_MT_GEOMETRIC_APERTURE, MF_MT_MINIMUM_DISPLAY_APERTURE and
// MF_MT_PAN_SCAN_APERTURE.
typedef struct _MFVideoArea {
    MFOffset OffsetX;
    MFOffset OffsetY;
    SIZE Area;
} MFVideoArea;
static_assert(sizeof(MFVideoArea) == 16 && offsetof(MFVideoArea, Area) == 8);

inline MFOffset MakeOffset(float v) {
    MFOffset o;
    o.value = short(v);
    o.fract = WORD(65536 * (v - o.value));
    return o;
}
inline MFVideoArea MakeArea(float x, float y, DWORD width, DWORD height) {
    MFVideoArea a;
    a.OffsetX = MakeOffset(x);
    a.OffsetY = MakeOffset(y);
    a.Area.cx = LONG(width);
    a.Area.cy = LONG(height);
    return a;
}

typedef struct _MFVideoInfo {
    DWORD dwWidth;
    DWORD dwHeight;
    MFRatio PixelAspectRatio;
    MFVideoChromaSubsampling SourceChromaSubsampling;
    MFVideoInterlaceMode InterlaceMode;
    MFVideoTransferFunction TransferFunction;
    MFVideoPrimaries ColorPrimaries;
    MFVideoTransferMatrix TransferMatrix;
    MFVideoLighting SourceLighting;
    MFRatio FramesPerSecond;
    MFNominalRange NominalRange;
    MFVideoArea GeometricAperture;
    MFVideoArea MinimumDisplayAperture;
    MFVideoArea PanScanAperture;
    UINT64 VideoFlags;
} MFVideoInfo;

typedef struct _MFVideoCompressedInfo {
    LONGLONG AvgBitrate;
    LONGLONG AvgBitErrorRate;
    DWORD MaxKeyFrameSpacing;
} MFVideoCompressedInfo;

typedef struct _MFARGB {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbAlpha;
} MFARGB;

typedef struct __MFAYUVSample {
    BYTE bCrValue;
    BYTE bCbValue;
    BYTE bYValue;
    BYTE bSampleAlpha8;
} MFAYUVSample;

typedef union _MFPaletteEntry {
    MFARGB ARGB;
    MFAYUVSample AYCbCr;
} MFPaletteEntry;

typedef struct _MFVideoSurfaceInfo {
    DWORD Format;
    DWORD PaletteEntries;
    MFPaletteEntry Palette[1];
} MFVideoSurfaceInfo;

// The format block of FORMAT_MFVideoFormat.
typedef struct _MFVIDEOFORMAT {
    DWORD dwSize;
    MFVideoInfo videoInfo;
    GUID guidFormat;
    MFVideoCompressedInfo compressedInfo;
    MFVideoSurfaceInfo surfaceInfo;
} MFVIDEOFORMAT;
static_assert(sizeof(MFVideoInfo) == 112 && offsetof(MFVideoInfo, VideoFlags) == 104);
static_assert(offsetof(MFVIDEOFORMAT, guidFormat) == 120 && offsetof(MFVIDEOFORMAT, compressedInfo) == 136);
static_assert(sizeof(MFVIDEOFORMAT) == 176);

// An empty media type (thread-safe attribute store).
HRESULT MFCreateMediaType(IMFMediaType** ppMFType);
// Sets the type's items from an AM_MEDIA_TYPE. Video with FORMAT_VideoInfo or FORMAT_VideoInfo2:
// the frame size, rate, bit rates, interlacing and aspect come from the format block, and the
// stride and sample size of an uncompressed subtype follow the subtype (not biSizeImage); a
// biWidth wider than rcSource is the stride of a frame of rcSource's size; bytes after the block
// are MF_MT_USER_DATA; a DirectShow RGB subtype becomes the MF one. Other majors or formats keep
// the major type, subtype and sample flags only. Existing items are deleted first. The format
// block is checked against cbFormat (MF_E_INVALIDMEDIATYPE when short).
HRESULT MFInitMediaTypeFromAMMediaType(IMFMediaType* pMFType, const AM_MEDIA_TYPE* pAMType);
// Fills *pAMType (the caller frees pbFormat with CoTaskMemFree); guidFormatBlockType is
// FORMAT_VideoInfo, FORMAT_VideoInfo2, FORMAT_MFVideoFormat or GUID_NULL (chosen from
// MF_MT_AM_FORMAT_TYPE, else FORMAT_VideoInfo). Video types only, and video format blocks only
// (MF_E_UNSUPPORTED_REPRESENTATION); a video type without a subtype is MF_E_ATTRIBUTENOTFOUND.
// RGB subtypes get their DirectShow GUIDs; an uncompressed subtype has fixed-size samples without
// temporal compression unless the type's own items say otherwise; a stride wider than the frame is
// shown in biWidth (in pixels) with rcSource and rcTarget the frame, and biSizeImage is the image at
// that stride; MF_MT_USER_DATA follows the VIDEOINFOHEADER(2) block.
HRESULT MFInitAMMediaTypeFromMFMediaType(IMFMediaType* pMFType, GUID guidFormatBlockType, AM_MEDIA_TYPE* pAMType);
// A new type from an AM_MEDIA_TYPE*; guidRepresentation must be AM_MEDIA_TYPE_REPRESENTATION.
HRESULT MFCreateMediaTypeFromRepresentation(GUID guidRepresentation, LPVOID pvRepresentation,
                                            IMFMediaType** ppIMediaType);

// 100 ns per frame from a rate; common NTSC rates map to their exact durations.
HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator, UINT64* punAverageTimePerFrame);
HRESULT MFAverageTimePerFrameToFrameRate(UINT64 unAverageTimePerFrame, UINT32* punNumerator,
                                         UINT32* punDenominator);
