// Helpers for the platform-transform tests: video types, samples over 2-D buffers, frames drawn
// and read plane by plane, and one-shot runs of a synchronous transform.
#pragma once
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <plat/mf_test.h>
#include <wrl/client.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace tftest {

using Microsoft::WRL::ComPtr;

inline ComPtr<IMFMediaType> VideoType(const GUID& subtype, UINT32 w, UINT32 h) {
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(&t);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    if (w && h) MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, w, h);
    return t;
}

// Planes of a locked 2-D buffer: Y (or the packed plane), then chroma, at their pitches.
struct Planes {
    BYTE* p[3] = {};
    LONG pitch[3] = {};
};

// Locks the sample's first buffer as a 2-D buffer and calls fn with its planes.
inline void WithPlanes(IMFSample* s, const GUID& subtype, UINT32 h, const std::function<void(const Planes&)>& fn) {
    ComPtr<IMFMediaBuffer> b;
    s->GetBufferByIndex(0, &b);
    ComPtr<IMF2DBuffer> b2;
    b.As(&b2);
    Planes pl;
    b2->Lock2D(&pl.p[0], &pl.pitch[0]);
    if (subtype == MFVideoFormat_NV12) {
        pl.p[1] = pl.p[0] + pl.pitch[0] * LONG(h);
        pl.pitch[1] = pl.pitch[0];
    } else if (subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV) {
        pl.p[1] = pl.p[0] + pl.pitch[0] * LONG(h);
        pl.pitch[1] = pl.pitch[2] = pl.pitch[0] / 2;
        pl.p[2] = pl.p[1] + pl.pitch[1] * LONG(h / 2);
    }
    fn(pl);
    b2->Unlock2D();
}

// A sample with one 2-D buffer of the format (pitch 0: the platform's own), its whole frame
// valid (as a producer sets it once the frame is drawn).
inline ComPtr<IMFSample> FrameSample(const GUID& subtype, UINT32 w, UINT32 h, DWORD pitch = 0) {
    ComPtr<IMFMediaBuffer> buffer;
    if (pitch) {
        plat::Create2DMediaBufferWithPitch(w, h, subtype.Data1, FALSE, pitch, &buffer);
    } else {
        MFCreate2DMediaBuffer(w, h, subtype.Data1, FALSE, &buffer);
    }
    ComPtr<IMFSample> s;
    MFCreateSample(&s);
    if (buffer) {
        DWORD max = 0;
        buffer->GetMaxLength(&max);
        buffer->SetCurrentLength(max);
        s->AddBuffer(buffer.Get());
    }
    return s;
}

// Runs one frame through a synchronous transform into a fresh sample of the output type.
inline HRESULT RunOnce(IMFTransform* t, IMFSample* in, IMFSample* out) {
    HRESULT hr = t->ProcessInput(0, in, 0);
    if (FAILED(hr)) return hr;
    MFT_OUTPUT_DATA_BUFFER b{0, out, 0, nullptr};
    DWORD status = 0;
    return t->ProcessOutput(0, 1, &b, &status);
}

}  // namespace tftest
