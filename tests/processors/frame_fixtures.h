// Frames, samples and pictures for the processor tests.
#pragma once
#include <windows.h>
#include <mfapi.h>
#include <turbojpeg.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "processors/SampleManager.h"

namespace qs_test {

using Microsoft::WRL::ComPtr;

inline ComPtr<IMFMediaType> MakeVideoType(const GUID& subtype, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    return type;
}

inline ComPtr<IMFMediaBuffer> MakeBuffer(const std::vector<BYTE>& bytes, DWORD maxLength) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateMemoryBuffer(maxLength, &buffer), S_OK);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(bytes.size()));
    return buffer;
}

// A sample of one memory buffer holding `bytes` (room for maxLength), with the per-sample timing
// record unless told otherwise.
inline ComPtr<IMFSample> MakeFrameSample(const std::vector<BYTE>& bytes, DWORD maxLength, bool withTiming = true) {
    ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    sample->AddBuffer(MakeBuffer(bytes, maxLength).Get());
    if (withTiming) {
        const UINT8 timing[kPipeTimingBlobSize] = {7};
        sample->SetBlob(MFSampleExtension_PipeTiming, timing, sizeof(timing));
    }
    return sample;
}

// The sample's data (its buffers' valid bytes, in order).
inline std::vector<BYTE> SampleBytes(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(&buffer), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    std::vector<BYTE> out(data, data + length);
    buffer->Unlock();
    return out;
}

// A 4:2:2 test picture: luma a plane ramp, 16 + 100 x / (w - 1) + 100 y / (h - 1), chroma flat
// at (kRampU, kRampV). Smooth, so a JPEG of it decodes within a level or two.
inline constexpr BYTE kRampU = 90, kRampV = 200;
inline double RampLuma(double x, double y, UINT32 width, UINT32 height) {
    return 16.0 + 100.0 * x / (width - 1) + 100.0 * y / (height - 1);
}

// subsamp: a TurboJPEG subsampling (the chroma planes are made at its size; none for grayscale).
inline std::vector<BYTE> EncodeRampJpeg(UINT32 width, UINT32 height, int subsamp = TJSAMP_422) {
    // TurboJPEG reads its planes at its own padded sizes; the padding repeats the last row and column.
    const int yw = tjPlaneWidth(0, int(width), subsamp), yh = tjPlaneHeight(0, int(height), subsamp);
    const int cw = tjPlaneWidth(1, int(width), subsamp), ch = tjPlaneHeight(1, int(height), subsamp);
    const size_t chroma = subsamp == TJSAMP_GRAY ? 1 : size_t(cw) * size_t(ch);
    std::vector<BYTE> y(size_t(yw) * yh), u(chroma, kRampU), v(chroma, kRampV);
    for (int r = 0; r < yh; ++r)
        for (int c = 0; c < yw; ++c)
            y[size_t(r) * yw + c] = BYTE(RampLuma(std::min<int>(c, int(width) - 1), std::min<int>(r, int(height) - 1),
                                                  width, height) +
                                         0.5);
    tjhandle tj = tjInitCompress();
    const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {yw, cw, cw};
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    EXPECT_EQ(tjCompressFromYUVPlanes(tj, planes, int(width), strides, int(height), subsamp, &jpeg, &jpegSize, 100, 0),
              0);
    std::vector<BYTE> out(jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

// Width x height and the DRI value of a JPEG (0 without one), read by TurboJPEG and a segment walk.
struct JpegInfo {
    bool valid = false;
    int width = 0, height = 0;
    UINT32 restartInterval = 0;
};
inline JpegInfo ReadJpegInfo(const BYTE* data, size_t size) {
    JpegInfo info;
    tjhandle tj = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    info.valid = tjDecompressHeader3(tj, data, size, &info.width, &info.height, &subsamp, &colorspace) == 0;
    if (info.valid) {
        std::vector<BYTE> rgb(size_t(info.width) * info.height * 3);
        info.valid = tjDecompress2(tj, data, size, rgb.data(), info.width, 0, info.height, TJPF_RGB, 0) == 0;
    }
    tjDestroy(tj);
    for (size_t pos = 2; pos + 4 <= size && data[pos] == 0xFF && data[pos + 1] != 0xDA;) {
        const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (data[pos + 1] == 0xDD && pos + 6 <= size) info.restartInterval = UINT32(data[pos + 4]) << 8 | data[pos + 5];
        pos += 2 + length;
    }
    return info;
}

// A packed YUY2 or NV12 frame whose luma at (x, y) is luma(x, y) and whose chroma is neutral (128).
template <class Luma>
std::vector<BYTE> MakeLumaFrame(bool nv12, UINT32 width, UINT32 height, Luma luma) {
    std::vector<BYTE> f(nv12 ? size_t(width) * height * 3 / 2 : size_t(width) * height * 2, 128);
    for (UINT32 y = 0; y < height; ++y)
        for (UINT32 x = 0; x < width; ++x)
            f[nv12 ? size_t(y) * width + x : (size_t(y) * width + x) * 2] = BYTE(luma(int(x), int(y)));
    return f;
}
inline BYTE LumaAt(const std::vector<BYTE>& f, bool nv12, UINT32 width, int x, int y) {
    return f[nv12 ? size_t(y) * width + x : (size_t(y) * width + size_t(x)) * 2];
}

}  // namespace qs_test
