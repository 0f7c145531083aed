// The frame converter registry of the output pin and the same-size converters the module
// registers in it at load.
//
// FormatConverterTable: 20 x 20 entries indexed by source and destination format code - 0x100
// (FormatCode, common/SystemInfo.h). It starts empty; the module's create function registers the
// converters below before it makes its first transform, so unit tests that build transforms
// directly see an empty table unless they register. Lookups and registration are lock-free; any thread.
//
// The registered converters are thin calls into the platform's transforms (the MJPEG decoder and
// the video processor, reached through CoCreateInstance) and the privacy-picture imaging
// (grey expansion, JPEG encoding with a restart interval):
//   MJPG -> YUY2, NV12          the MJPEG decoder
//   YUY2 <-> NV12, -> RGB24     the video processor
//   L8 -> YUY2, NV12            grey expansion (neutral chroma)
//   YUY2, NV12 -> MJPG          the JPEG encoder, with the camera's restart interval
// MJPG -> RGB24 has no entry of its own: ConvertSampleFormat runs it as MJPG -> YUY2 -> RGB24.
#pragma once
#include <windows.h>

#include <atomic>

// Converts the srcSize bytes at src, a packed frame of width x height in the row's source format,
// into dst. On entry *dstSize is the capacity of dst; on success it is the number of bytes
// produced. restartFlag and restartInterval are the output pin's JPEG restart-marker state (flag
// 2: the camera's frames carry a restart interval, in the low 32 bits of restartInterval). Nonzero
// on success, 0 on failure (nothing beyond *dstSize bytes is written either way). Any thread.
using FormatConvertFn = int (*)(const BYTE* src, UINT32 width, UINT32 height, UINT32 srcSize, BYTE* dst,
                                UINT32* dstSize, UINT32 restartFlag, UINT64 restartInterval);

class FormatConverterTable {
public:
    static constexpr UINT32 kFirstCode = 0x100;
    static constexpr UINT32 kCodes = 20;

    // The entry for (source code, destination code); null when empty or a code lies outside
    // 0x100..0x113.
    FormatConvertFn Lookup(UINT32 inCode, UINT32 outCode) const;
    // Sets one entry (null empties it); FALSE for a code outside the table.
    BOOL Register(UINT32 inCode, UINT32 outCode, FormatConvertFn fn);
    // Empties every entry.
    void Clear();

private:
    std::atomic<FormatConvertFn> m_entries[kCodes][kCodes] = {};
};

// The process-wide table that ConvertSampleFormat consults.
FormatConverterTable& GetFormatConverterTable();

// Registers the module's converters (the list above) in `table`.
void RegisterFrameConverters(FormatConverterTable& table);

// The converters themselves, for the table and for tests.
int ConvertMjpgToYuy2(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertMjpgToNv12(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertYuy2ToNv12(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertNv12ToYuy2(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertYuy2ToRgb24(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertNv12ToRgb24(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertL8ToYuy2(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertL8ToNv12(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertYuy2ToMjpg(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
int ConvertNv12ToMjpg(const BYTE*, UINT32, UINT32, UINT32, BYTE*, UINT32*, UINT32, UINT64);
