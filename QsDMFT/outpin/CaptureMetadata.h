// Byte layouts of the capture metadata the output pin reads and writes: the driver's raw metadata
// items (MF_CAPTURE_METADATA_FRAME_RAWSTREAM, a buffer of KSCAMERA_METADATA_ITEMHEADER items) and
// the face-rectangle blob (MF_CAPTURE_METADATA_FACEROIS). Little-endian; constant data.
#pragma once
#include <windows.h>
#include <mfobjects.h>

#include <cstddef>

// Raw item ids; each item is {u32 MetadataId, u32 Size (header included)} and its payload.
inline constexpr UINT32 kMetadataIdFrameIllumination = 6;           // u32 at +8
inline constexpr UINT32 MetadataId_IsoGains = 0x80000001;           // 2 floats at +8 (analog, digital)
inline constexpr UINT32 MetadataId_WhiteBalanceGains = 0x80000002;  // 3 floats at +8 (R, G, B)
inline constexpr UINT32 MetadataId_VendorStatus = 0x80000003;       // up to 32 vendor bytes at +8
inline constexpr UINT32 MetadataId_PrivacyStatus = 0x80000004;      // u32 at +8
inline constexpr UINT32 kRawItemHeaderBytes = 8;
inline constexpr UINT32 kIsoGainsMinSize = 16;
inline constexpr UINT32 kWhiteBalanceGainsMinSize = 20;
inline constexpr UINT32 kVendorStatusMinSize = 14;
inline constexpr UINT32 kVendorStatusBytes = 32;  // fields of 6, 2, 2, 2, 4, 8, 4 and 4 bytes

// The face-rectangle blob: a header, then Count entries. Region coordinates are Q31 fractions of
// the frame (x of the width, y of the height).
struct FaceRectInfoBlobHeader {
    ULONG Size;  // 8 + 20 x Count
    ULONG Count;
};
struct FaceRectInfo {
    RECT Region;
    LONG confidenceLevel;
};
static_assert(sizeof(FaceRectInfoBlobHeader) == 8 && offsetof(FaceRectInfoBlobHeader, Count) == 4);
static_assert(sizeof(FaceRectInfo) == 20 && offsetof(FaceRectInfo, confidenceLevel) == 16);
inline constexpr LONG kWrittenFaceConfidence = 100;

// The payload of item 6 of the sample's raw metadata (0 when absent). Fails with the error of the
// missing capture-metadata store or raw buffer. Any thread.
HRESULT GetFrameIlluminationFromMetadata(IMFSample* sample, UINT32* illumination);
// TRUE with the payload of item 0x80000004 when the sample's raw metadata has it; else FALSE and 0.
BOOL GetPrivacyStatusFromMetadata(IMFSample* sample, LONG* status);
