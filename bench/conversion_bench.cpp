// The output pin's frame conversions, per frame, beside the libraries called directly:
//   - NV12 1920x1080 to NV12 1280x720 (ConvertSampleFormat: the table's NV12 to YUY2, then the
//     privacy-picture resizer) beside libyuv::NV12Scale;
//   - YUY2 to NV12 at 1920x1080 (the platform video processor) beside libyuv::YUY2ToNV12;
//   - NV12 to MJPEG at 1920x1080 with a restart interval (the JPEG encoder, 4:2:2) beside
//     TurboJPEG's tjCompressFromYUVPlanes of the same frame at 4:2:0 after libyuv's NV12ToI420.
// The manual time of an iteration is that of the one conversion (the frame is put back into the
// sample outside it). Counters: module_us, direct_us, ratio (module / direct).
//
// BM_MemoryOver10000Frames converts 10,000 1080p YUY2 frames to NV12 through one pin and reports
// the work-buffer blocks the pin ever allocated and the process's resident memory growth between
// frame 100 and frame 10,000 (flat: the pool and the transform sessions reuse what they hold).
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <mfapi.h>
#include <plat/clock.h>
#include <turbojpeg.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QsDMFT.h"
#include "common/PipeTiming.h"
#include "outpin/FormatConverters.h"
#include "outpin/OutPin.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT32 kW = 1920, kH = 1080;

std::vector<BYTE> Pattern(size_t bytes) {
    std::vector<BYTE> v(bytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = BYTE(16 + (i * 7 + i / 3840) % 220);
    return v;
}

ComPtr<IMFMediaType> Type(const GUID& subtype, UINT32 w, UINT32 h) {
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(&t);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, w, h);
    return t;
}

// A transform and one output pin, with the module's converters registered.
class Rig {
public:
    Rig() {
        MFStartup(MF_VERSION);
        RegisterFrameConverters(GetFormatConverterTable());
        m_dmft.Attach(new CQsDMFT());
        m_dmft->AddRef();
        m_pin.Attach(new COutPin(0, m_dmft.Get(), nullptr));
        m_pin->AddRef();
    }
    ~Rig() {
        m_pin.Reset();
        m_dmft.Reset();
        MFShutdown();
    }
    COutPin* Pin() { return m_pin.Get(); }

    // A sample of `capacity` bytes that Refill puts the source into.
    ComPtr<IMFSample> NewSample(DWORD capacity) {
        ComPtr<IMFMediaBuffer> buffer;
        MFCreateMemoryBuffer(capacity, &buffer);
        ComPtr<IMFSample> sample;
        MFCreateSample(&sample);
        sample->AddBuffer(buffer.Get());
        WritePipeTiming(sample.Get(), PipeTimingBlob{});
        return sample;
    }
    static void Refill(IMFSample* sample, const std::vector<BYTE>& source) {
        ComPtr<IMFMediaBuffer> buffer;
        sample->GetBufferByIndex(0, &buffer);
        BYTE* p = nullptr;
        buffer->Lock(&p, nullptr, nullptr);
        std::memcpy(p, source.data(), source.size());
        buffer->Unlock();
        buffer->SetCurrentLength(DWORD(source.size()));
    }

private:
    ComPtr<CQsDMFT> m_dmft;
    ComPtr<COutPin> m_pin;
};

// Seconds of fn(), for manual time.
template <class F>
double Timed(F&& fn) {
    const uint64_t t0 = plat::MonotonicNs();
    fn();
    return double(plat::MonotonicNs() - t0) / 1e9;
}

// One module conversion per iteration (manual time), then the direct call timed the same way.
template <class Direct>
void RunPair(benchmark::State& state, const GUID& in, UINT32 w, UINT32 h, const GUID& out, UINT32 W, UINT32 H,
             const std::vector<BYTE>& source, Direct&& direct) {
    Rig rig;
    ComPtr<IMFMediaType> from = Type(in, w, h), to = Type(out, W, H);
    ComPtr<IMFSample> sample = rig.NewSample(DWORD(std::max<size_t>(source.size(), size_t(W) * H * 3)));
    double module = 0, directTotal = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        Rig::Refill(sample.Get(), source);
        IMFSample* raw = sample.Get();
        HRESULT hr = S_OK;
        const double s = Timed([&] { hr = rig.Pin()->ConvertSampleFormat(raw, from.Get(), to.Get()); });
        if (hr != S_OK) {
            state.SkipWithError("conversion failed");
            break;
        }
        state.SetIterationTime(s);
        module += s;
        directTotal += Timed(direct);
        ++frames;
    }
    if (frames == 0) return;
    state.counters["module_us"] = module / double(frames) * 1e6;
    state.counters["direct_us"] = directTotal / double(frames) * 1e6;
    state.counters["ratio"] = module / directTotal;
}

void BM_Nv12Resize1080pTo720p(benchmark::State& state) {
    const std::vector<BYTE> nv12 = Pattern(size_t(kW) * kH * 3 / 2);
    std::vector<BYTE> dst(1280 * 720 * 3 / 2);
    RunPair(state, MFVideoFormat_NV12, kW, kH, MFVideoFormat_NV12, 1280, 720, nv12, [&] {
        libyuv::NV12Scale(nv12.data(), kW, nv12.data() + kW * kH, kW, kW, kH, dst.data(), 1280, dst.data() + 1280 * 720,
                          1280, 1280, 720, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.data());
    });
}
BENCHMARK(BM_Nv12Resize1080pTo720p)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Yuy2ToNv12(benchmark::State& state) {
    const std::vector<BYTE> yuy2 = Pattern(size_t(kW) * kH * 2);
    std::vector<BYTE> dst(size_t(kW) * kH * 3 / 2);
    RunPair(state, MFVideoFormat_YUY2, kW, kH, MFVideoFormat_NV12, kW, kH, yuy2, [&] {
        libyuv::YUY2ToNV12(yuy2.data(), kW * 2, dst.data(), kW, dst.data() + kW * kH, kW, kW, kH);
        benchmark::DoNotOptimize(dst.data());
    });
}
BENCHMARK(BM_Yuy2ToNv12)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Nv12ToMjpeg(benchmark::State& state) {
    const std::vector<BYTE> nv12 = Pattern(size_t(kW) * kH * 3 / 2);
    std::vector<BYTE> y(size_t(kW) * kH), u(size_t(kW) * kH / 4), v(size_t(kW) * kH / 4);
    tjhandle tj = tjInitCompress();
    std::vector<unsigned char> jpeg(tjBufSize(kW, kH, TJSAMP_420));
    RunPair(state, MFVideoFormat_NV12, kW, kH, MFVideoFormat_MJPG, kW, kH, nv12, [&] {
        libyuv::NV12ToI420(nv12.data(), kW, nv12.data() + kW * kH, kW, y.data(), kW, u.data(), kW / 2, v.data(), kW / 2,
                           kW, kH);
        const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
        const int strides[3] = {int(kW), int(kW / 2), int(kW / 2)};
        unsigned char* out = jpeg.data();
        unsigned long size = jpeg.size();
        tjCompressFromYUVPlanes(tj, planes, kW, strides, kH, TJSAMP_420, &out, &size, 85, TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(out);
    });
    tjDestroy(tj);
}
BENCHMARK(BM_Nv12ToMjpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident set size in KiB (VmRSS of /proc/self/status).
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

void BM_MemoryOver10000Frames(benchmark::State& state) {
    Rig rig;
    const std::vector<BYTE> yuy2 = Pattern(size_t(kW) * kH * 2);
    ComPtr<IMFMediaType> from = Type(MFVideoFormat_YUY2, kW, kH), to = Type(MFVideoFormat_NV12, kW, kH);
    long at100 = 0, atEnd = 0;
    for (auto _ : state) {
        for (int i = 1; i <= 10000; ++i) {
            // A new sample each frame, as the camera delivers them.
            ComPtr<IMFSample> sample = rig.NewSample(DWORD(yuy2.size()));
            Rig::Refill(sample.Get(), yuy2);
            IMFSample* raw = sample.Get();
            if (rig.Pin()->ConvertSampleFormat(raw, from.Get(), to.Get()) != S_OK) {
                state.SkipWithError("conversion failed");
                return;
            }
            if (i == 100) at100 = ResidentKiB();
        }
        atEnd = ResidentKiB();
    }
    state.counters["blocks_allocated"] = double(rig.Pin()->GetWorkBufferPool().BlocksAllocated());
    state.counters["rss_growth_kib"] = double(atEnd - at100);
    state.counters["rss_kib"] = double(atEnd);
}
BENCHMARK(BM_MemoryOver10000Frames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
