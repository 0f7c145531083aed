// Privacy image preparation: fits a JPEG picture (or a packed YUY2 frame) into a raw frame of
// another size and format, and, for compressed streams, into a JPEG of the frame's size.
//
// The fitting rule: equal sizes take the picture as it is; when one dimension matches and the
// other is larger than the destination's, the picture is cropped around its centre (offsets are
// integer halves, the fraction dropped); in every other case it is stretched bilinearly to
// exactly the destination's size, aspect ratio not kept. Colours stay in the picture's own
// YCbCr; nothing goes through RGB.
//
// Both operations are reentrant and keep no state between calls; any thread may call them. They
// return 1 on success and 0 on any refusal or failure, and write the destination only on
// success, never past dstCapacity bytes.
#pragma once
#include <windows.h>

// Largest source or destination dimension accepted, in pixels.
inline constexpr UINT32 kMaxPrivacyImageDimension = 8192;

// Brings the source to dstWidth x dstHeight in the destination format and writes it packed:
//   - dstFormat 0x107 (NV12): the luma plane then the interleaved UV plane, W x H x 3 / 2 bytes;
//     W and H must be even.
//   - dstFormat 0x100 (YUY2), and 0x101 (MJPG) as YUY2: rows of W x 2 bytes, W x H x 2 bytes; W
//     must be even.
//   Other destination formats are refused.
// Sources: srcFormat 0x101, a JPEG of *size bytes whose frame header must give exactly srcWidth x
// srcHeight (any subsampling, or grayscale); srcFormat 0x100, a packed YUY2 frame of at least
// srcWidth x srcHeight x 2 bytes (*size on entry), srcWidth even. Other source formats are
// refused with "<DMFT> ResizeImage: source format %#x error.".
// On success *size is the number of bytes written. displayOrientation is only logged.
BOOL ResizePrivacyImage(const BYTE* source, UINT32 srcWidth, UINT32 srcHeight, UINT32 srcFormat, BYTE* destination,
                        UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat, UINT32 dstCapacity, UINT32* size,
                        UINT32 displayOrientation);

// Fits a JPEG picture of jpegSize bytes and srcWidth x srcHeight to dstWidth x dstHeight by the
// same rule and encodes the result as a baseline 4:2:2 JFIF file with the given restart interval
// in MCUs (0: no restart markers) into the destination; dstWidth must be even. 0 when the file
// would not fit in dstCapacity bytes. On success *size is the file's byte count.
BOOL ResizePrivacyImageToJpeg(const BYTE* jpeg, UINT32 jpegSize, UINT32 srcWidth, UINT32 srcHeight,
                              BYTE* destination, UINT32 dstWidth, UINT32 dstHeight, UINT32 restartInterval,
                              UINT32 dstCapacity, UINT32* size);

// The frame road's uses of the same imaging (the output pin's format converters), under the same
// rules: 1 on success with *size the bytes written, 0 on any refusal, nothing written past
// dstCapacity bytes. Reentrant; each thread keeps its own reused work planes.
//
// A grey (L8) frame of width x height, srcSize >= width x height bytes, as YUY2 (dstFormat 0x100,
// width even) or NV12 (0x107, both even) with neutral chroma; luma is copied unchanged.
BOOL ExpandGrayFrame(const BYTE* source, UINT32 width, UINT32 height, UINT32 srcSize, UINT32 dstFormat,
                     BYTE* destination, UINT32 dstCapacity, UINT32* size);
// A packed YUY2 (srcFormat 0x100) or NV12 (0x107) frame encoded as a baseline 4:2:2 JFIF file
// with restartInterval MCUs between restart markers (0: none, at most 0xFFFF); width even, and
// height even for NV12, whose chroma rows are doubled.
BOOL EncodeFrameToJpeg(const BYTE* source, UINT32 width, UINT32 height, UINT32 srcFormat, UINT32 srcSize,
                       UINT32 restartInterval, BYTE* destination, UINT32 dstCapacity, UINT32* size);
