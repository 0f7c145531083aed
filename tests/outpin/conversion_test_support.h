// Ramp frames for the conversion tests: packed YUY2, NV12 and L8 frames whose luma rises along x
// and y and whose chroma varies along x only (so 4:2:0 and 4:2:2 carry the same chroma), samples
// holding them, and the converter table registered for one test.
#pragma once
#include <gtest/gtest.h>
#include <mfapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/PipeTiming.h"
#include "outpin/FormatConverters.h"
#include "pins/pin_test_support.h"
#include "processors/frame_fixtures.h"

namespace convtest {

using Microsoft::WRL::ComPtr;

inline BYTE RampLuma(UINT32 x, UINT32 y) { return BYTE(16 + (x + 2 * y) % 220); }
inline BYTE RampU(UINT32 x) { return BYTE(64 + (x / 2) % 128); }
inline BYTE RampV(UINT32 x) { return BYTE(192 - (x / 2) % 128); }

inline std::vector<BYTE> RampYuy2(UINT32 w, UINT32 h) {
    std::vector<BYTE> f(size_t(w) * h * 2);
    for (UINT32 y = 0; y < h; ++y)
        for (UINT32 x = 0; x < w; ++x) {
            BYTE* p = &f[(size_t(y) * w + x) * 2];
            p[0] = RampLuma(x, y);
            p[1] = (x & 1) ? RampV(x) : RampU(x);
        }
    return f;
}

inline std::vector<BYTE> RampNv12(UINT32 w, UINT32 h) {
    std::vector<BYTE> f(size_t(w) * h * 3 / 2);
    for (UINT32 y = 0; y < h; ++y)
        for (UINT32 x = 0; x < w; ++x) f[size_t(y) * w + x] = RampLuma(x, y);
    for (UINT32 y = 0; y < h / 2; ++y)
        for (UINT32 x = 0; x < w; x += 2) {
            f[size_t(w) * h + size_t(y) * w + x] = RampU(x);
            f[size_t(w) * h + size_t(y) * w + x + 1] = RampV(x);
        }
    return f;
}

inline std::vector<BYTE> RampL8(UINT32 w, UINT32 h) {
    std::vector<BYTE> f(size_t(w) * h);
    for (UINT32 y = 0; y < h; ++y)
        for (UINT32 x = 0; x < w; ++x) f[size_t(y) * w + x] = RampLuma(x, y);
    return f;
}

// A sample with one memory buffer of `capacity` bytes (at least the frame's) holding `bytes`, with
// the per-sample timing record.
inline ComPtr<IMFSample> SampleOf(const std::vector<BYTE>& bytes, DWORD capacity = 0) {
    return qs_test::MakeFrameSample(bytes, std::max<DWORD>(capacity, DWORD(bytes.size())));
}
using qs_test::SampleBytes;

// Largest and mean absolute difference of two byte ranges of one length.
struct Difference {
    int largest = 0;
    double mean = 0;
};
inline Difference Compare(const BYTE* a, const BYTE* b, size_t n) {
    Difference d;
    long long sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const int diff = std::abs(int(a[i]) - int(b[i]));
        d.largest = std::max(d.largest, diff);
        sum += diff;
    }
    d.mean = n ? double(sum) / double(n) : 0;
    return d;
}

// Registers the module's converters for one test and empties the table afterwards.
class RegisteredConverters {
public:
    RegisteredConverters() { RegisterFrameConverters(GetFormatConverterTable()); }
    ~RegisteredConverters() { GetFormatConverterTable().Clear(); }
};

}  // namespace convtest
