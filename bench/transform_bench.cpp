// The cost of the whole transform on a 1080p NV12 frame of unchanged type (NV12 1920x1080 in and
// out), beside a plain copy of the same frame, on the serial road and on the executor's task road.
//
// The transform is made in process (the module's create function, no dlopen) and driven by the
// simulated pipeline at its fast pace: the next frame goes in once the last one came out. A frame's
// time is the pipeline's push-to-pull time, from right before ProcessInput to the return of the
// ProcessOutput that delivered it (the have-output event's trip to the pipeline's event thread
// included), so the figures are those an application sees. Each iteration is one session of
// kFramesPerSession frames; the manual time is the sum of their frame times.
//
// Counters: transform_us (per frame), copy_us (memcpy of the same frame's bytes), ratio
// (transform / copy), drops.
#include <benchmark/benchmark.h>
#include <plat/clock.h>
#include <plat/machine.h>
#include <plat/registry.h>
#include <wrl/client.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ModuleGlobals.h"
#include "SimPipeline.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kFramesPerSession = 120;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;  // NV12

// Processor counts the output pin sizes its executor by: workers = processors - 2, serial below 3.
constexpr uint32_t kSerialProcessors = 2;
constexpr uint32_t kTaskProcessors = 6;  // four workers

std::string MachineFixture() {
    // The source tree's default machine, found from this file's place in it.
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/machines/win11-26100").string();
}

// Nanoseconds of one plain copy of a frame, the best of a few rounds.
double CopyNsPerFrame() {
    std::vector<uint8_t> src(kFrameBytes), dst(kFrameBytes);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 31u);
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        constexpr int kCopies = 50;
        const uint64_t t0 = plat::MonotonicNs();
        for (int i = 0; i < kCopies; ++i) {
            std::memcpy(dst.data(), src.data(), src.size());
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
        const double ns = double(plat::MonotonicNs() - t0) / kCopies;
        if (round == 0 || ns < best) best = ns;
    }
    return best;
}

void BM_TransformNv12_1080p(benchmark::State& state) {
    const uint32_t processors = uint32_t(state.range(0));
    plat::registry::ScopedMemoryStore registry;
    std::string error;
    if (!plat::LoadMachineFixture(MachineFixture(), &error)) {
        state.SkipWithError(("the machine fixture cannot be loaded: " + error).c_str());
        return;
    }
    plat::SetMachineProcessorCount(processors);

    sim::PipelineOptions options;
    if (FAILED(sim::LoadNamedCameraProfile(sim::kProfileRgbThreeStream, &options.profile, &error))) {
        state.SkipWithError(("the camera profile cannot be loaded: " + error).c_str());
        plat::SetMachineProcessorCount(0);
        return;
    }
    options.streams = {sim::PipelineStream{0, MFVideoFormat_NV12, kWidth, kHeight}};
    options.frameCount = kFramesPerSession;
    options.pace = sim::PipelinePace::AsFastAsTaken;
    uint64_t latencySum = 0;
    uint32_t latencyCount = 0;
    options.onFrame = [&](const sim::FrameReport& f, IMFSample*) {
        if (f.latencyNs) {
            latencySum += f.latencyNs;
            ++latencyCount;
        }
    };

    const double copyNs = CopyNsPerFrame();
    uint64_t totalNs = 0, frames = 0, drops = 0;
    for (auto _ : state) {
        ComPtr<IMFDeviceTransform> transform;
        if (FAILED(CreateDMFTInstance(IID_PPV_ARGS(&transform)))) {
            state.SkipWithError("the transform cannot be created");
            break;
        }
        options.transform = transform;
        latencySum = 0;
        latencyCount = 0;
        const sim::PipelineReport report = sim::RunPipeline(options);
        options.transform.Reset();
        transform.Reset();
        const sim::StreamReport* stream = report.FindStream(0);
        if (FAILED(report.result) || !stream || stream->framesOut == 0 || latencyCount == 0) {
            std::string why = report.errors.empty() ? "no frame came out" : report.errors.front();
            state.SkipWithError(("the transform's frame road does not deliver NV12 1080p frames yet: " + why).c_str());
            break;
        }
        if (!stream->outputFormat || !stream->inputFormat || !(*stream->inputFormat == *stream->outputFormat)) {
            state.SkipWithError("the handshake did not keep the type unchanged (NV12 1920x1080 in and out)");
            break;
        }
        state.SetIterationTime(double(latencySum) / 1e9);
        totalNs += latencySum;
        frames += latencyCount;
        drops += stream->drops;
    }
    plat::SetMachineProcessorCount(0);
    if (frames == 0) return;
    const double transformNs = double(totalNs) / double(frames);
    state.counters["transform_us"] = transformNs / 1e3;
    state.counters["copy_us"] = copyNs / 1e3;
    state.counters["ratio"] = copyNs > 0 ? transformNs / copyNs : 0;
    state.counters["drops"] = double(drops);
    state.SetItemsProcessed(int64_t(frames));
    state.SetBytesProcessed(int64_t(frames) * kFrameBytes);
}

}  // namespace

BENCHMARK(BM_TransformNv12_1080p)
    ->ArgName("processors")
    ->Arg(kSerialProcessors)
    ->Arg(kTaskProcessors)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
