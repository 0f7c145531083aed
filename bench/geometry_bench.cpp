// The cost of digital zoom 2.0 (camera-control zoom 200) and of a quarter turn (roll 1) on 1080p
// NV12 frames through the whole transform, beside libyuv called directly on the same frames for
// the same picture.
//
// The transform is made in process and driven by the simulated pipeline at its fast pace on the
// serial road, with the control set before the first frame on a customer-class-1 camera
// (rgb_tenvira). The next frame goes in once the last one came out, so a frame's time is the
// interval between two deliveries (the counter in a zoomed or turned picture cannot be read, so
// the pipeline's push-to-pull time is not known per frame).
// The direct call makes the same output from the camera's frames: for zoom, NV12Scale of the
// crop the processor chose to the whole frame; for the turn, the black frame, NV12 to I420 at
// the frame's size, I420Scale to the fitted picture's size turned back, I420Rotate by 90 degrees
// and I420ToNV12 into the fitted place.
//
// The transform's part is the difference between the interval of deliveries with the control set
// and without it (the simulated camera's making of each frame and the transform's road for a
// frame that needs no work are the same in both).
//
// Counters per frame, best of the rounds: plain_us and changed_us (interval between deliveries
// without and with the control), added_us (their difference), direct_us, ratio (added / direct).
#include <benchmark/benchmark.h>
#include <ksmedia.h>
#include <libyuv.h>
#include <plat/clock.h>
#include <plat/machine.h>
#include <plat/registry.h>
#include <wrl/client.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FrameGenerator.h"
#include "ModuleGlobals.h"
#include "SimPipeline.h"
#include "processors/MftVideoProcess.h"
#include "processors/VP_Rotate.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr uint32_t kFramesPerSession = 120;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;  // NV12
constexpr uint32_t kSerialProcessors = 2;

enum class Geometry { Zoom2, Rotate90 };

std::string MachineFixture() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/data/machines/win11-26100").string();
}

// The camera's first frames, as the pipeline's generator makes them.
std::vector<std::vector<uint8_t>> CameraFrames(uint32_t count) {
    std::unique_ptr<sim::FrameGenerator> generator;
    std::vector<std::vector<uint8_t>> frames;
    if (FAILED(sim::FrameGenerator::Create({sim::PixelFormat::NV12, kWidth, kHeight, 30, 1}, {}, &generator)))
        return frames;
    for (uint32_t n = 0; n < count; ++n) {
        std::vector<uint8_t> f(generator->MaxFrameBytes());
        DWORD written = 0;
        if (FAILED(generator->Render(n, f.data(), DWORD(f.size()), &written))) return {};
        f.resize(written);
        frames.push_back(std::move(f));
    }
    return frames;
}

// The crop of zoom 2.0 at pan 0 and tilt 0 over the wide ranges, as the zoom processor chooses it.
RECT ZoomCrop() {
    MftVideoProcess vp;
    POINT origin{};
    SIZE crop{};
    if (FAILED(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, kWidth, kHeight)) ||
        FAILED(vp.SetZoom(0, 0, 32, 32, &origin, 2.0f, &crop)))
        return RECT{};
    return RECT{origin.x, origin.y, origin.x + crop.cx, origin.y + crop.cy};
}

// Nanoseconds per frame of libyuv called directly on the frames, the best of a few rounds.
double DirectNsPerFrame(Geometry geometry, const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out(kFrameBytes);
    uint8_t* outY = out.data();
    uint8_t* outUV = out.data() + kWidth * kHeight;
    const RECT crop = ZoomCrop();
    const RotationGeometry fit(kWidth, kHeight);
    const int pw = int(fit.pw) & ~1, off = int(fit.off) & ~1;
    std::vector<uint8_t> full(kFrameBytes), turned(kFrameBytes);
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const uint64_t t0 = plat::MonotonicNs();
        for (const std::vector<uint8_t>& f : frames) {
            const uint8_t* y = f.data();
            const uint8_t* uv = f.data() + kWidth * kHeight;
            if (geometry == Geometry::Zoom2) {
                libyuv::NV12Scale(y + crop.top * kWidth + crop.left, kWidth, uv + crop.top / 2 * kWidth + crop.left,
                                  kWidth, crop.right - crop.left, crop.bottom - crop.top, outY, kWidth, outUV, kWidth,
                                  kWidth, kHeight, libyuv::kFilterBilinear);
            } else {
                libyuv::SetPlane(outY, kWidth, kWidth, kHeight, 16);
                libyuv::SetPlane(outUV, kWidth, kWidth, kHeight / 2, 128);
                uint8_t* fy = full.data();
                uint8_t* fu = fy + kWidth * kHeight;
                uint8_t* fv = fu + kWidth * kHeight / 4;
                libyuv::NV12ToI420(y, kWidth, uv, kWidth, fy, kWidth, fu, kWidth / 2, fv, kWidth / 2, kWidth, kHeight);
                // Scaled to the fitted picture turned back (kHeight x pw), then turned.
                uint8_t* sy = turned.data();
                uint8_t* su = sy + kHeight * pw;
                uint8_t* sv = su + kHeight * pw / 4;
                libyuv::I420Scale(fy, kWidth, fu, kWidth / 2, fv, kWidth / 2, kWidth, kHeight, sy, kHeight, su,
                                  kHeight / 2, sv, kHeight / 2, kHeight, pw, libyuv::kFilterBilinear);
                uint8_t* ry = full.data();
                uint8_t* ru = ry + pw * kHeight;
                uint8_t* rv = ru + pw * kHeight / 4;
                libyuv::I420Rotate(sy, kHeight, su, kHeight / 2, sv, kHeight / 2, ry, pw, ru, pw / 2, rv, pw / 2,
                                   kHeight, pw, libyuv::kRotate90);
                libyuv::I420ToNV12(ry, pw, ru, pw / 2, rv, pw / 2, outY + off, kWidth, outUV + off, kWidth, pw,
                                   kHeight);
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        const double ns = double(plat::MonotonicNs() - t0) / double(frames.size());
        if (round == 0 || ns < best) best = ns;
    }
    return best;
}

sim::ControlRequest CameraControlSet(ULONG id, LONG value) {
    KSPROPERTY_CAMERACONTROL_S data{};
    data.Property = {PROPSETID_VIDCAP_CAMERACONTROL, id, KSPROPERTY_TYPE_SET};
    data.Value = value;
    data.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
    return sim::ControlRequest::Make(0, PROPSETID_VIDCAP_CAMERACONTROL, id, KSPROPERTY_TYPE_SET,
                                     std::vector<uint8_t>(bytes, bytes + sizeof(data)));
}

// Nanoseconds between two deliveries of one session on a new transform; 0 when it failed.
double SessionIntervalNs(sim::PipelineOptions options, std::string* error) {
    ComPtr<IMFDeviceTransform> transform;
    if (FAILED(CreateDMFTInstance(IID_PPV_ARGS(&transform)))) {
        *error = "the transform cannot be created";
        return 0;
    }
    options.transform = transform;
    uint64_t firstNs = 0, lastNs = 0;
    uint32_t delivered = 0;
    options.onFrame = [&](const sim::FrameReport&, IMFSample*) {
        lastNs = plat::MonotonicNs();
        if (delivered++ == 0) firstNs = lastNs;
    };
    const sim::PipelineReport report = sim::RunPipeline(options);
    const sim::StreamReport* stream = report.FindStream(0);
    if (FAILED(report.result) || !stream || delivered < 2 || stream->framesOut != stream->framesIn) {
        *error = report.errors.empty() ? "frames were lost" : report.errors.front();
        return 0;
    }
    return double(lastNs - firstNs) / double(delivered - 1);
}

void BM_GeometryNv12_1080p(benchmark::State& state) {
    const auto geometry = Geometry(state.range(0));
    plat::registry::ScopedMemoryStore registry;
    std::string error;
    if (!plat::LoadMachineFixture(MachineFixture(), &error)) {
        state.SkipWithError(("the machine fixture cannot be loaded: " + error).c_str());
        return;
    }
    plat::SetMachineProcessorCount(kSerialProcessors);
    sim::PipelineOptions plain;
    if (FAILED(sim::LoadNamedCameraProfile("rgb_tenvira", &plain.profile, &error))) {
        state.SkipWithError(("the camera profile cannot be loaded: " + error).c_str());
        plat::SetMachineProcessorCount(0);
        return;
    }
    plain.streams = {sim::PipelineStream{0, MFVideoFormat_NV12, kWidth, kHeight}};
    plain.frameCount = kFramesPerSession;
    plain.pace = sim::PipelinePace::AsFastAsTaken;
    sim::PipelineOptions changed = plain;
    changed.controls = {geometry == Geometry::Zoom2 ? CameraControlSet(KSPROPERTY_CAMERACONTROL_ZOOM, 200)
                                                    : CameraControlSet(KSPROPERTY_CAMERACONTROL_ROLL, 1)};
    const auto cameraFrames = CameraFrames(30);

    // Each round pairs the three measures; the best of each over the rounds counts (a shared
    // machine only ever slows a measure down).
    double bestPlain = 0, bestChanged = 0, bestDirect = 0;
    for (auto _ : state) {
        const double plainNs = SessionIntervalNs(plain, &error);
        const double changedNs = plainNs ? SessionIntervalNs(changed, &error) : 0;
        if (!changedNs) {
            state.SkipWithError(("the session failed: " + error).c_str());
            break;
        }
        const double directNs = DirectNsPerFrame(geometry, cameraFrames);
        state.SetIterationTime(changedNs * kFramesPerSession / 1e9);
        if (!bestPlain || plainNs < bestPlain) bestPlain = plainNs;
        if (!bestChanged || changedNs < bestChanged) bestChanged = changedNs;
        if (!bestDirect || directNs < bestDirect) bestDirect = directNs;
    }
    plat::SetMachineProcessorCount(0);
    if (!bestDirect) return;
    state.counters["plain_us"] = bestPlain / 1e3;
    state.counters["changed_us"] = bestChanged / 1e3;
    state.counters["added_us"] = (bestChanged - bestPlain) / 1e3;
    state.counters["direct_us"] = bestDirect / 1e3;
    state.counters["ratio"] = (bestChanged - bestPlain) / bestDirect;
}

}  // namespace

BENCHMARK(BM_GeometryNv12_1080p)
    ->ArgName("geometry")
    ->Arg(int(Geometry::Zoom2))
    ->Arg(int(Geometry::Rotate90))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
