// Zoom and rotation end to end through the simulated pipeline on a customer-class-1 camera: an
// application sets camera-control zoom 200 or roll 1 through the transform's IKsControl before
// frame 10 of 24. Frames before it leave as the camera made them; from it on every YUY2 and NV12
// frame shows the camera's picture cropped and scaled back, or turned clockwise into the frame
// between black bars, as the processors' maps say. An MJPEG output of that camera stays as the
// camera made it, and its pan, tilt, roll and zoom GETs answer E_NOTIMPL. Serial and task roads.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <plat/machine.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "FrameGenerator.h"
#include "QsDMFT.h"
#include "SimPipeline.h"
#include "module/module_test_util.h"
#include "outpin/OutPin.h"
#include "processors/VP_PTZ.h"
#include "processors/VP_Rotate.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr uint32_t kFrames = 24;
constexpr uint32_t kControlFrame = 10;
constexpr UINT32 W = 1280, H = 720;

enum class Change { Zoom, Roll };

struct GeometryCase {
    Change change;
    sim::PixelFormat format;
    uint32_t workers;  // 0: the serial road
};

std::string Name(const GeometryCase& c) {
    return std::string(c.change == Change::Zoom ? "Zoom200" : "Roll1") + "_" +
           std::string(sim::PixelFormatName(c.format)) + "_" +
           (c.workers ? std::to_string(c.workers) + "workers" : std::string("serial"));
}

sim::ControlRequest CameraControl(uint32_t frame, ULONG id, ULONG flags, LONG value) {
    const KSPROPERTY_CAMERACONTROL_S data = moduletest::ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, id, flags, value);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
    return sim::ControlRequest::Make(frame, PROPSETID_VIDCAP_CAMERACONTROL, id, flags,
                                     std::vector<uint8_t>(bytes, bytes + sizeof(data)));
}

std::vector<BYTE> Bytes(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return {};
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return {};
    std::vector<BYTE> out(data, data + length);
    buffer->Unlock();
    return out;
}

// The camera's frame n as the pipeline's generator makes it.
std::vector<BYTE> CameraFrame(sim::PixelFormat format, uint32_t n) {
    std::unique_ptr<sim::FrameGenerator> generator;
    EXPECT_EQ(sim::FrameGenerator::Create({format, W, H, 30, 1}, {}, &generator), S_OK);
    std::vector<BYTE> frame(generator->MaxFrameBytes());
    DWORD written = 0;
    EXPECT_EQ(generator->Render(n, frame.data(), DWORD(frame.size()), &written), S_OK);
    frame.resize(written);
    return frame;
}

int Luma(const std::vector<BYTE>& f, bool nv12, int x, int y) {
    return f[nv12 ? size_t(y) * W + size_t(x) : (size_t(y) * W + size_t(x)) * 2];
}

// What an output pixel shows: a camera pixel, a black bar, or neither for sure (an edge).
enum class Shows { Camera, Bar, Edge };

// Mean absolute luma difference between the output and the camera frame seen through `from`,
// which names the camera pixel each output pixel shows, over a grid.
template <class From>
double MeanDifference(const std::vector<BYTE>& out, const std::vector<BYTE>& camera, bool nv12, From from) {
    double sum = 0;
    int count = 0;
    for (int y = 2; y < int(H) - 2; y += 6)
        for (int x = 2; x < int(W) - 2; x += 6) {
            int sx = 0, sy = 0;
            const Shows shows = from(x, y, &sx, &sy);
            if (shows == Shows::Edge) continue;
            const int want = shows == Shows::Camera ? Luma(camera, nv12, sx, sy) : 16;
            sum += std::abs(Luma(out, nv12, x, y) - want);
            ++count;
        }
    return sum / count;
}

class GeometryPipelineTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryPipelineTest, FramesFromTheSetOnFollowTheMaps) {
    const GeometryCase& c = GetParam();
    const bool nv12 = c.format == sim::PixelFormat::NV12;
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    static std::mutex mu;
    static std::vector<std::vector<BYTE>> delivered;
    static CQsDMFT* dmft;
    static POINT origin;
    static SIZE crop;
    delivered.assign(kFrames, {});
    dmft = moduletest::AsDMFT(transform);
    origin = {};
    crop = {};

    sim::PipelineOptions o;
    o.transform = transform;
    std::string error;
    ASSERT_EQ(sim::LoadNamedCameraProfile("rgb_tenvira", &o.profile, &error), S_OK) << error;
    o.streams = {sim::PipelineStream{0, sim::PixelFormatSubtype(c.format), W, H}};
    o.frameCount = kFrames;
    o.controls = {c.change == Change::Zoom
                      ? CameraControl(kControlFrame, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET, 200)
                      : CameraControl(kControlFrame, KSPROPERTY_CAMERACONTROL_ROLL, KSPROPERTY_TYPE_SET, 1),
                  // Uncompressed outputs are served: the GET answers.
                  CameraControl(kControlFrame + 2, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET, 0)};
    o.onFrame = [](const sim::FrameReport& f, IMFSample* sample) {
        std::lock_guard lock(mu);
        if (f.sequence < delivered.size()) delivered[f.sequence] = Bytes(sample);
        // The crop the zoom processor chose for the frames.
        COutPin* pin = dmft->FindOutputPinById(0);
        if (auto* ptz = pin ? dynamic_cast<VP_PTZ*>(pin->GetVideoProcessor("VP_PTZ")) : nullptr)
            ptz->GetCrop(&origin, &crop);
    };
    plat::SetMachineProcessorCount(c.workers ? c.workers + 2 : 2);
    const sim::PipelineReport r = sim::RunPipeline(o);
    plat::SetMachineProcessorCount(0);
    std::string errors;
    for (const std::string& e : r.errors) errors += e + "\n";
    ASSERT_TRUE(r.Clean()) << errors;
    ASSERT_EQ(r.controls.size(), 2u);
    EXPECT_EQ(r.controls[0].result, S_OK);
    EXPECT_EQ(r.controls[1].result, S_OK);

    if (c.change == Change::Zoom) {
        ASSERT_EQ(crop.cx, 978);  // the crop of zoom 200 at 1280 x 720, centred
        ASSERT_EQ(crop.cy, 550);
        ASSERT_EQ(origin.x, (LONG(W) - crop.cx) / 2);
        ASSERT_EQ(origin.y, (LONG(H) - crop.cy) / 2);
    }
    const RotationGeometry g(W, H);
    const auto mapped = [&](int x, int y, int* sx, int* sy) {
        if (c.change == Change::Zoom) {
            *sx = int(origin.x + (x + 0.5) * crop.cx / W);
            *sy = int(origin.y + (y + 0.5) * crop.cy / H);
            return Shows::Camera;
        }
        // Turned clockwise into pw x h at x = off: the picture's column u shows the camera's row
        // h - 1 - u * h / pw, its row v the camera's column v * w / h.
        if (x < g.off - 2 || x >= g.off + g.pw + 2) return Shows::Bar;
        if (x < g.off + 2 || x >= g.off + g.pw - 2) return Shows::Edge;
        *sx = int((y + 0.5) * W / H);
        *sy = int(H) - 1 - int((x - g.off + 0.5) * H / g.pw);
        return Shows::Camera;
    };
    const auto unchanged = [](int x, int y, int* sx, int* sy) {
        *sx = x, *sy = y;
        return Shows::Camera;
    };
    for (uint32_t n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(Name(c) + " frame " + std::to_string(n));
        const std::vector<BYTE> camera = CameraFrame(c.format, n);
        ASSERT_EQ(delivered[n].size(), camera.size());
        if (n < kControlFrame) {
            EXPECT_EQ(delivered[n], camera);
            continue;
        }
        const double toMap = MeanDifference(delivered[n], camera, nv12, mapped);
        const double toCamera = MeanDifference(delivered[n], camera, nv12, unchanged);
        EXPECT_LT(toMap, 6.0);
        EXPECT_GT(toCamera, toMap + 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, GeometryPipelineTest,
                         ::testing::Values(GeometryCase{Change::Zoom, sim::PixelFormat::YUY2, 0},
                                           GeometryCase{Change::Zoom, sim::PixelFormat::NV12, 8},
                                           GeometryCase{Change::Roll, sim::PixelFormat::YUY2, 8},
                                           GeometryCase{Change::Roll, sim::PixelFormat::NV12, 0}),
                         [](const ::testing::TestParamInfo<GeometryCase>& i) { return Name(i.param); });

TEST(GeometryPipeline, AnMjpegOutputOfClassOneStaysAsTheCameraMadeIt) {
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    static std::mutex mu;
    static std::vector<std::vector<BYTE>> delivered;
    static CQsDMFT* dmft;
    static int processorsOn;
    delivered.assign(kFrames, {});
    dmft = moduletest::AsDMFT(transform);
    processorsOn = 0;
    sim::PipelineOptions o;
    o.transform = transform;
    std::string error;
    ASSERT_EQ(sim::LoadNamedCameraProfile("rgb_tenvira", &o.profile, &error), S_OK) << error;
    o.streams = {sim::PipelineStream{0, MFVideoFormat_MJPG, W, H}};
    o.frameCount = kFrames;
    o.controls = {CameraControl(4, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET, 300),
                  CameraControl(4, KSPROPERTY_CAMERACONTROL_ROLL, KSPROPERTY_TYPE_SET, 2)};
    // While the output is MJPEG the class-1 controls are not served.
    for (ULONG id : {KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_CAMERACONTROL_TILT, KSPROPERTY_CAMERACONTROL_ROLL,
                     KSPROPERTY_CAMERACONTROL_ZOOM})
        o.controls.push_back(CameraControl(10, id, KSPROPERTY_TYPE_GET, 0));
    o.onFrame = [](const sim::FrameReport& f, IMFSample* sample) {
        std::lock_guard lock(mu);
        if (f.sequence < delivered.size()) delivered[f.sequence] = Bytes(sample);
        COutPin* pin = dmft->FindOutputPinById(0);
        for (const char* name : {"VP_PTZ", "VP_Rotate"}) {
            CBaseVideoProcessor* p = pin ? pin->GetVideoProcessor(name) : nullptr;
            if (!p || p->GetEnableProcess()) ++processorsOn;  // missing counts as a fault too
        }
    };
    const sim::PipelineReport r = sim::RunPipeline(o);
    std::string errors;
    for (const std::string& e : r.errors) errors += e + "\n";
    ASSERT_TRUE(r.Clean()) << errors;
    ASSERT_EQ(r.controls.size(), 6u);
    for (size_t i = 0; i < r.controls.size(); ++i)
        EXPECT_EQ(r.controls[i].result, i < 2 ? S_OK : E_NOTIMPL) << "control " << i;
    std::unique_ptr<sim::FrameGenerator> generator;
    ASSERT_EQ(sim::FrameGenerator::Create({sim::PixelFormat::MJPG, W, H, 30, 1},
                                          sim::WithCameraEncoding({}, o.profile), &generator),
              S_OK);
    for (uint32_t n = 0; n < kFrames; ++n) {
        std::vector<BYTE> frame(generator->MaxFrameBytes());
        DWORD written = 0;
        ASSERT_EQ(generator->Render(n, frame.data(), DWORD(frame.size()), &written), S_OK);
        frame.resize(written);
        EXPECT_EQ(delivered[n], frame) << "frame " << n;
    }
    EXPECT_EQ(processorsOn, 0);
}

}  // namespace
