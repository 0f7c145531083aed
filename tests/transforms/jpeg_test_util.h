// JPEG frames for the decoder tests: a gradient encoded by TurboJPEG, and samples that carry a
// compressed frame.
#pragma once
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "transform_test_util.h"

namespace tftest {

// A compressed frame in a memory buffer of exactly its size (or a larger one, valid up to bytes).
inline ComPtr<IMFSample> JpegSample(const std::vector<uint8_t>& jpeg, size_t valid = SIZE_MAX, size_t extra = 0) {
    valid = std::min(valid, jpeg.size());
    ComPtr<IMFMediaBuffer> b;
    MFCreateMemoryBuffer(DWORD(jpeg.size() + extra), &b);
    BYTE* p = nullptr;
    b->Lock(&p, nullptr, nullptr);
    if (!jpeg.empty()) std::memcpy(p, jpeg.data(), jpeg.size());
    b->Unlock();
    b->SetCurrentLength(DWORD(valid));
    ComPtr<IMFSample> s;
    MFCreateSample(&s);
    s->AddBuffer(b.Get());
    return s;
}

// A gradient frame encoded by TurboJPEG at a sampling (4:2:0 or 4:2:2).
inline std::vector<uint8_t> EncodeGradient(int w, int h, int subsamp) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &rgb[(size_t(y) * w + x) * 3];
            px[0] = uint8_t(x * 255 / w);
            px[1] = uint8_t(y * 255 / h);
            px[2] = uint8_t((x + y) & 0xFF);
        }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, subsamp, 85, 0);
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

}  // namespace tftest
