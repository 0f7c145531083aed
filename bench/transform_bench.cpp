// The cost of a 1080p frame: MJPEG 4:2:2 decoded to YUY2, and an uncompressed frame passed through
// the whole transform, on the serial road and on the executor's workers.
//
// Every road is measured in sessions of kFramesPerSession frames; the first kWarmUpFrames of each
// session are left out of every figure. The MJPEG frames are the simulated camera's own (4:2:2 with
// restart markers, 1920x1080), encoded once before the first session, so that no road pays for
// the encoding; the same frames feed every road.
//
//   BM_DirectCall        TurboJPEG's planar decode and libyuv's I422ToYUY2 called directly: the
//                        reference of the MJPEG roads' ratios (bytes equal to the decoders').
//   BM_PlatformDecoder   the platform's software MJPEG decoder transform, input to output sample.
//   BM_TransformDecode   the whole transform made in process, driven by the simulated pipeline in
//                        its concurrent mode (the source keeps kFramesInFlight frames on their way):
//                        MJPEG in, YUY2 out, on the serial road and with 2, 4 and 8 workers.
//   BM_PassThrough       the whole transform, NV12 1080p in and out unchanged, the pipeline's
//                        serial mode (one frame in flight), serial road and 8 workers.
//
// Counters (per frame, steady frames only): frame_us (the mean: decode time, or for the transform
// wall time over frames, the inverse of the throughput), p50_us and p99_us (a frame's own time: its
// decode, or push to pull through the transform), cpu_us (processor time of the whole process, every
// thread), allocs (heap allocations, counted by the malloc family replaced in this program; absent
// in sanitizer builds) and big_allocs (those of 1 MiB or more, a frame buffer's size), and the ratios: vs_direct (frame_us over the direct call's), vs_serial
// (throughput over the serial road's), cpu_vs_serial (cpu_us over the serial road's).
#include <benchmark/benchmark.h>
#include <combaseapi.h>
#include <libyuv.h>
#include <mftransform.h>
#include <plat/clock.h>
#include <plat/machine.h>
#include <plat/registry.h>
#include <turbojpeg.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameGenerator.h"
#include "ModuleGlobals.h"
#include "QsDMFT.h"
#include "outpin/OutPin.h"
#include "SimPipeline.h"

using Microsoft::WRL::ComPtr;

// ---- Heap allocations: the malloc family of this program counts its calls (C++'s operator new
// allocates through malloc). Not in sanitizer builds, whose runtime owns these functions.
namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frameSizedAllocations{0};  // of them, 1 MiB or more: a frame's buffer
constexpr size_t kFrameSized = size_t(1) << 20;
[[maybe_unused]] void CountAllocation(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size >= kFrameSized) g_frameSizedAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) noexcept {
    CountAllocation(size);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    CountAllocation(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    CountAllocation(size);
    return __libc_realloc(p, size);
}
}
#endif

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kFramesPerSession = 600;
constexpr uint32_t kWarmUpFrames = 10;
constexpr uint32_t kFramesInFlight = 16;
constexpr int kSessions = 3;

std::string MachineFixture() {
    // The source tree's default machine, found from this file's place in it.
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/machines/win11-26100").string();
}

uint64_t ProcessCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

// Where a session stands: wall and processor time, allocations.
struct Mark {
    uint64_t wallNs = 0, cpuNs = 0, allocations = 0, frameSized = 0;
    static Mark Now() {
        return {plat::MonotonicNs(), ProcessCpuNs(), g_allocations.load(std::memory_order_relaxed),
                g_frameSizedAllocations.load(std::memory_order_relaxed)};
    }
};

// The steady frames of a road's sessions.
struct Figures {
    std::vector<uint64_t> frameNs;  // each frame's own time
    uint64_t wallNs = 0, cpuNs = 0, allocations = 0, frameSized = 0, frames = 0;

    void AddSpan(const Mark& from, const Mark& to, uint64_t n) {
        wallNs += to.wallNs - from.wallNs;
        cpuNs += to.cpuNs - from.cpuNs;
        allocations += to.allocations - from.allocations;
        frameSized += to.frameSized - from.frameSized;
        frames += n;
    }
    double FrameUs() const { return frames ? double(wallNs) / double(frames) / 1e3 : 0; }
    double CpuUs() const { return frames ? double(cpuNs) / double(frames) / 1e3 : 0; }
    double PercentileUs(double p) {
        if (frameNs.empty()) return 0;
        std::sort(frameNs.begin(), frameNs.end());
        const size_t i = std::min(frameNs.size() - 1, size_t(p * double(frameNs.size())));
        return double(frameNs[i]) / 1e3;
    }
};

// Figures of the roads that others are compared with, by name (runs are in registration order).
std::mutex g_referenceLock;
std::map<std::string, std::pair<double, double>> g_references;  // frame_us, cpu_us
void SetReference(const std::string& name, const Figures& f) {
    std::lock_guard<std::mutex> guard(g_referenceLock);
    g_references[name] = {f.FrameUs(), f.CpuUs()};
}
std::pair<double, double> Reference(const std::string& name) {
    std::lock_guard<std::mutex> guard(g_referenceLock);
    auto it = g_references.find(name);
    return it == g_references.end() ? std::pair{0.0, 0.0} : it->second;
}

void Report(benchmark::State& state, Figures& f) {
    state.counters["frame_us"] = f.FrameUs();
    state.counters["p50_us"] = f.PercentileUs(0.50);
    state.counters["p99_us"] = f.PercentileUs(0.99);
    state.counters["cpu_us"] = f.CpuUs();
    if (kCountsAllocations && f.frames) {
        state.counters["allocs"] = double(f.allocations) / double(f.frames);
        state.counters["big_allocs"] = double(f.frameSized) / double(f.frames);
    }
    const double direct = Reference("direct").first;
    if (direct > 0) state.counters["vs_direct"] = f.FrameUs() / direct;
    state.SetItemsProcessed(int64_t(f.frames));
}

// ---- The frames: the simulated camera's MJPEG 1080p (its profile's 4:2:2 and restart markers),
// frame n carrying the counter n, encoded on a few threads once.
const sim::CameraProfile& MjpegCamera() {
    static const sim::CameraProfile camera = [] {
        sim::CameraProfile c;
        (void)sim::LoadNamedCameraProfile(sim::kProfileRgbMjpeg, &c, nullptr);
        return c;
    }();
    return camera;
}
const sim::VideoFormat kMjpeg1080p{sim::PixelFormat::MJPG, kWidth, kHeight, 30, 1};

std::shared_ptr<const std::vector<std::vector<BYTE>>> MjpegFrames() {
    static const std::shared_ptr<const std::vector<std::vector<BYTE>>> frames = [] {
        auto made = std::make_shared<std::vector<std::vector<BYTE>>>(kFramesPerSession);
        const sim::FrameOptions options = sim::WithCameraEncoding({}, MjpegCamera());
        const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency() / 2));
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                std::unique_ptr<sim::FrameGenerator> generator;
                if (FAILED(sim::FrameGenerator::Create(kMjpeg1080p, options, &generator))) return;
                for (uint32_t n = t; n < kFramesPerSession; n += threads) {
                    std::vector<BYTE>& jpeg = (*made)[n];
                    jpeg.resize(generator->MaxFrameBytes());
                    DWORD written = 0;
                    if (FAILED(generator->Render(n, jpeg.data(), DWORD(jpeg.size()), &written))) written = 0;
                    jpeg.resize(written);
                }
            });
        for (std::thread& w : workers) w.join();
        return std::shared_ptr<const std::vector<std::vector<BYTE>>>(std::move(made));
    }();
    return frames;
}

bool FramesReady(benchmark::State& state) {
    const auto frames = MjpegFrames();
    size_t least = SIZE_MAX, most = 0;
    for (const auto& f : *frames) {
        least = std::min(least, f.size());
        most = std::max(most, f.size());
    }
    if (least == 0) {
        state.SkipWithError("the MJPEG frames could not be made");
        return false;
    }
    state.counters["jpeg_kb_min"] = double(least) / 1024;
    state.counters["jpeg_kb_max"] = double(most) / 1024;
    return true;
}

// ---- The direct call.
void BM_DirectCall(benchmark::State& state) {
    if (!FramesReady(state)) return;
    const auto frames = MjpegFrames();
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> y(size_t(kWidth) * kHeight), u(y.size() / 2), v(y.size() / 2), out(y.size() * 2);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {int(kWidth), int(kWidth / 2), int(kWidth / 2)};
    Figures figures;
    for (auto _ : state) {
        Mark from;
        for (uint32_t n = 0; n < kFramesPerSession; ++n) {
            if (n == kWarmUpFrames) from = Mark::Now();
            const std::vector<BYTE>& jpeg = (*frames)[n];
            const uint64_t t0 = plat::MonotonicNs();
            const int rc =
                tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, int(kWidth), strides, int(kHeight), 0);
            libyuv::I422ToYUY2(y.data(), strides[0], u.data(), strides[1], v.data(), strides[2], out.data(),
                               int(kWidth) * 2, int(kWidth), int(kHeight));
            benchmark::DoNotOptimize(out.data());
            if (rc != 0) {
                state.SkipWithError("TurboJPEG refused a frame");
                tjDestroy(tj);
                return;
            }
            if (n >= kWarmUpFrames) figures.frameNs.push_back(plat::MonotonicNs() - t0);
        }
        const Mark to = Mark::Now();
        figures.AddSpan(from, to, kFramesPerSession - kWarmUpFrames);
        state.SetIterationTime(double(to.wallNs - from.wallNs) / 1e9);
    }
    tjDestroy(tj);
    SetReference("direct", figures);
    Report(state, figures);
}

// ---- The platform decoder alone.
ComPtr<IMFMediaType> VideoType(const GUID& subtype) {
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(&t);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, kWidth, kHeight);
    return t;
}

void BM_PlatformDecoder(benchmark::State& state) {
    if (!FramesReady(state)) return;
    const auto frames = MjpegFrames();
    ComPtr<IMFTransform> decoder;
    if (FAILED(CoCreateInstance(CLSID_MjpegDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder))) ||
        FAILED(decoder->SetInputType(0, VideoType(MFVideoFormat_MJPG).Get(), 0)) ||
        FAILED(decoder->SetOutputType(0, VideoType(MFVideoFormat_YUY2).Get(), 0))) {
        state.SkipWithError("the platform's MJPEG decoder cannot be set up");
        return;
    }
    // Input samples made beforehand; one output sample, as a ring of one.
    std::vector<ComPtr<IMFSample>> inputs(frames->size());
    for (size_t n = 0; n < frames->size(); ++n) {
        ComPtr<IMFMediaBuffer> b;
        MFCreateMemoryBuffer(DWORD((*frames)[n].size()), &b);
        BYTE* p = nullptr;
        b->Lock(&p, nullptr, nullptr);
        std::copy((*frames)[n].begin(), (*frames)[n].end(), p);
        b->Unlock();
        b->SetCurrentLength(DWORD((*frames)[n].size()));
        MFCreateSample(&inputs[n]);
        inputs[n]->AddBuffer(b.Get());
    }
    ComPtr<IMFMediaBuffer> outBuffer;
    ComPtr<IMFSample> output;
    MFCreate2DMediaBuffer(kWidth, kHeight, MFVideoFormat_YUY2.Data1, FALSE, &outBuffer);
    MFCreateSample(&output);
    output->AddBuffer(outBuffer.Get());
    Figures figures;
    for (auto _ : state) {
        Mark from;
        for (uint32_t n = 0; n < kFramesPerSession; ++n) {
            if (n == kWarmUpFrames) from = Mark::Now();
            const uint64_t t0 = plat::MonotonicNs();
            HRESULT hr = decoder->ProcessInput(0, inputs[n].Get(), 0);
            MFT_OUTPUT_DATA_BUFFER db{0, output.Get(), 0, nullptr};
            DWORD status = 0;
            if (SUCCEEDED(hr)) hr = decoder->ProcessOutput(0, 1, &db, &status);
            if (FAILED(hr)) {
                state.SkipWithError("the platform's MJPEG decoder refused a frame");
                return;
            }
            if (n >= kWarmUpFrames) figures.frameNs.push_back(plat::MonotonicNs() - t0);
        }
        const Mark to = Mark::Now();
        figures.AddSpan(from, to, kFramesPerSession - kWarmUpFrames);
        state.SetIterationTime(double(to.wallNs - from.wallNs) / 1e9);
    }
    Report(state, figures);
}

// ---- The whole transform through the simulated pipeline.
//
// Processor counts the output pin sizes its executor by: workers = processors - 2, serial below 3.
struct SessionSetup {
    std::string_view profile;
    sim::PipelineStream stream;
    sim::PipelineMode mode;
    bool mjpegFrames;  // feed the frames made beforehand
    // Open the decoder road (the decoder pipe with MJPEG offered as YUY2), as the device
    // configuration does on a camera that asks for it.
    bool decoderRoad;
};

// Runs the sessions of one road into `figures`; false (the state told why) when the road does not
// deliver.
bool RunTransformSessions(benchmark::State& state, const SessionSetup& setup, Figures* figures) {
    const uint32_t processors = uint32_t(state.range(0));
    plat::registry::ScopedMemoryStore registry;
    std::string error;
    if (!plat::LoadMachineFixture(MachineFixture(), &error)) {
        state.SkipWithError(("the machine fixture cannot be loaded: " + error).c_str());
        return false;
    }
    plat::SetMachineProcessorCount(processors);
    struct Restore {
        ~Restore() { plat::SetMachineProcessorCount(0); }
    } restore;

    sim::PipelineOptions options;
    if (FAILED(sim::LoadNamedCameraProfile(setup.profile, &options.profile, &error))) {
        state.SkipWithError(("the camera profile cannot be loaded: " + error).c_str());
        return false;
    }
    options.streams = {setup.stream};
    options.frameCount = kFramesPerSession;
    options.pace = sim::PipelinePace::AsFastAsTaken;
    options.mode = setup.mode;
    options.framesInFlight = kFramesInFlight;
    if (setup.mjpegFrames) options.frameOptions.mjpegFrames = MjpegFrames();
    // Steady frames: from the delivery of the last warm-up frame to the last delivery.
    uint32_t delivered = 0;
    Mark from, to;
    std::vector<uint64_t> latencies;
    latencies.reserve(kFramesPerSession);
    options.onFrame = [&](const sim::FrameReport& f, IMFSample*) {
        ++delivered;
        if (delivered == kWarmUpFrames) from = Mark::Now();
        if (delivered > kWarmUpFrames) {
            to = Mark::Now();
            if (f.latencyNs) latencies.push_back(f.latencyNs);
        }
    };

    for (auto _ : state) {
        ComPtr<IMFDeviceTransform> transform;
        if (FAILED(CreateDMFTInstance(IID_PPV_ARGS(&transform)))) {
            state.SkipWithError("the transform cannot be created");
            return false;
        }
        options.transform = transform;
        CQsDMFT* dmft = static_cast<CQsDMFT*>(transform.Get());
        if (setup.decoderRoad)
            options.afterInitialize = [dmft] {
                dmft->m_deviceConfig.TranslateMjpgToYuy2 = 1;
                dmft->m_bSupportHWMjpegDecode = 1;
                dmft->m_bUsePipe = 1;
                if (COutPin* pin = dmft->FindOutputPinById(0)) pin->BuildFormatMap();
            };
        delivered = 0;
        latencies.clear();
        const sim::PipelineReport report = sim::RunPipeline(options);
        options.transform.Reset();
        transform.Reset();
        const sim::StreamReport* stream = report.FindStream(setup.stream.outputStreamId);
        if (FAILED(report.result) || !stream || delivered <= kWarmUpFrames + 1) {
            const std::string why = report.errors.empty() ? "too few frames came out" : report.errors.front();
            state.SkipWithError(("the transform does not deliver on this road yet: " + why).c_str());
            return false;
        }
        if (!stream->outputFormat || sim::PixelFormatSubtype(stream->outputFormat->format) != setup.stream.subtype) {
            state.SkipWithError("the handshake did not give the asked output format");
            return false;
        }
        figures->AddSpan(from, to, delivered - kWarmUpFrames);
        figures->frameNs.insert(figures->frameNs.end(), latencies.begin(), latencies.end());
        state.SetIterationTime(double(to.wallNs - from.wallNs) / 1e9);
        state.counters["drops"] += double(stream->drops);
    }
    return true;
}

void ReportAgainstSerial(benchmark::State& state, const std::string& road, Figures& figures) {
    Report(state, figures);
    if (state.range(0) < 3) {
        SetReference(road, figures);
        return;
    }
    const auto [serialUs, serialCpuUs] = Reference(road);
    if (serialUs > 0 && figures.FrameUs() > 0) state.counters["vs_serial"] = serialUs / figures.FrameUs();
    if (serialCpuUs > 0) state.counters["cpu_vs_serial"] = figures.CpuUs() / serialCpuUs;
}

void BM_TransformDecode(benchmark::State& state) {
    if (!FramesReady(state)) return;
    Figures figures;
    const SessionSetup setup{sim::kProfileRgbMjpeg, sim::PipelineStream{0, MFVideoFormat_YUY2, kWidth, kHeight},
                             sim::PipelineMode::Concurrent, true, true};
    if (!RunTransformSessions(state, setup, &figures)) return;
    ReportAgainstSerial(state, "decode serial", figures);
}

void BM_PassThrough(benchmark::State& state) {
    Figures figures;
    const SessionSetup setup{sim::kProfileRgbThreeStream, sim::PipelineStream{0, MFVideoFormat_NV12, kWidth, kHeight},
                             sim::PipelineMode::Serial, false, false};
    if (!RunTransformSessions(state, setup, &figures)) return;
    ReportAgainstSerial(state, "pass-through serial", figures);
}

}  // namespace

BENCHMARK(BM_DirectCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kSessions);
BENCHMARK(BM_PlatformDecoder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kSessions);
BENCHMARK(BM_TransformDecode)
    ->ArgName("processors")
    ->Arg(2)   // serial
    ->Arg(4)   // 2 workers
    ->Arg(6)   // 4 workers
    ->Arg(10)  // 8 workers
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);
BENCHMARK(BM_PassThrough)
    ->ArgName("processors")
    ->Arg(2)   // serial
    ->Arg(10)  // 8 workers
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSessions);

BENCHMARK_MAIN();
