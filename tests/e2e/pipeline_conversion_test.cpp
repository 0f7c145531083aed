// Every output type the format map offers that differs from its input in size or format delivers,
// through the simulated pipeline, frames of the size and format it is labelled with: the frame
// counter the camera drew is read back from each delivered frame (brought back to the camera's
// size where the frame was stretched; a centred crop, which cuts the counter off, is compared with
// the camera's own frame instead), on the serial road and on eight workers.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <plat/machine.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrameGenerator.h"
#include "QsDMFT.h"
#include "SimPipeline.h"
#include "common/SystemInfo.h"
#include "module/module_test_util.h"
#include "outpin/FormatConverters.h"
#include "outpin/OutPin.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr uint32_t kFrames = 12;

struct Size {
    uint32_t w, h;
};

// One offered type: the camera's format that feeds it and the output it is labelled with. The
// configuration the customer tables would give (the resolution map comes with the tamrel
// camera's class; the translations and the widened copies are set on the transform).
struct ConversionCase {
    const char* name;
    const char* camera;
    sim::PixelFormat inFormat;
    Size in;
    sim::PixelFormat outFormat;
    Size out;
    bool translateMjpg, translateL8, widen;
};

const ConversionCase kCases[] = {
    {"res map YUY2 640x480 to 640x360",
     "rgb_tamrel",
     sim::PixelFormat::YUY2,
     {640, 480},
     sim::PixelFormat::YUY2,
     {640, 360},
     false,
     false,
     false},
    {"MJPG 1280x720 to YUY2",
     "rgb_mjpeg",
     sim::PixelFormat::MJPG,
     {1280, 720},
     sim::PixelFormat::YUY2,
     {1280, 720},
     true,
     false,
     false},
    {"MJPG 1920x1080 to YUY2",
     "rgb_mjpeg",
     sim::PixelFormat::MJPG,
     {1920, 1080},
     sim::PixelFormat::YUY2,
     {1920, 1080},
     true,
     false,
     false},
    {"L8 to YUY2", "ir_l8", sim::PixelFormat::L8, {640, 360}, sim::PixelFormat::YUY2, {640, 360}, false, true, false},
    {"YUY2 widened to 1280x480",
     "rgb_tamrel",
     sim::PixelFormat::YUY2,
     {640, 480},
     sim::PixelFormat::YUY2,
     {1280, 480},
     false,
     false,
     true},
    {"NV12 widened to 2560x720",
     "rgb_tamrel",
     sim::PixelFormat::NV12,
     {1280, 720},
     sim::PixelFormat::NV12,
     {2560, 720},
     false,
     false,
     true},
    {"MJPG widened to 1280x480",
     "rgb_mjpeg",
     sim::PixelFormat::MJPG,
     {640, 480},
     sim::PixelFormat::MJPG,
     {1280, 480},
     false,
     false,
     true},
};

struct RoadCase {
    ConversionCase conversion;
    uint32_t workers;  // 0: the serial road
};

std::string Name(const ::testing::TestParamInfo<RoadCase>& info) {
    std::string n = info.param.conversion.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n + (info.param.workers ? "_8workers" : "_serial");
}

// The luma plane of a delivered frame (an MJPEG frame decoded first).
std::vector<BYTE> LumaOf(IMFSample* sample, const ConversionCase& c) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return {};
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return {};
    std::vector<BYTE> frame(data, data + length);
    buffer->Unlock();
    const size_t pixels = size_t(c.out.w) * c.out.h;
    sim::PixelFormat format = c.outFormat;
    if (format == sim::PixelFormat::MJPG) {
        std::vector<BYTE> yuy2(pixels * 2);
        UINT32 size = UINT32(yuy2.size());
        if (!ConvertMjpgToYuy2(frame.data(), c.out.w, c.out.h, UINT32(frame.size()), yuy2.data(), &size, 0, 0))
            return {};
        frame.swap(yuy2);
        format = sim::PixelFormat::YUY2;
    }
    std::vector<BYTE> luma(pixels);
    if (format == sim::PixelFormat::YUY2) {
        if (frame.size() < pixels * 2) return {};
        for (size_t i = 0; i < pixels; ++i) luma[i] = frame[2 * i];
    } else {
        if (frame.size() < pixels) return {};
        std::copy(frame.begin(), frame.begin() + std::ptrdiff_t(pixels), luma.begin());
    }
    return luma;
}

// The frame counter of a delivered frame: its luma brought back to the camera's size (nearest
// pixel) where the frame was stretched, then read as the camera drew it.
std::optional<uint32_t> CounterOf(IMFSample* sample, const ConversionCase& c) {
    const std::vector<BYTE> luma = LumaOf(sample, c);
    if (luma.empty()) return std::nullopt;
    std::vector<BYTE> back(size_t(c.in.w) * c.in.h);
    for (uint32_t y = 0; y < c.in.h; ++y)
        for (uint32_t x = 0; x < c.in.w; ++x)
            back[size_t(y) * c.in.w + x] = luma[size_t(y * c.out.h / c.in.h) * c.out.w + x * c.out.w / c.in.w];
    return sim::ReadFrameCounter(back.data(), back.size(), sim::PixelFormat::L8, c.in.w, c.in.h, 0);
}

// A reduction in one dimension is a centred crop: the delivered luma is the camera's own, rows
// (or columns) of the centre, for the frame that the sample's time names.
bool IsCentredCropOfTheCamerasFrame(IMFSample* sample, const ConversionCase& c, sim::FrameGenerator* camera) {
    LONGLONG time = 0;
    if (FAILED(sample->GetSampleTime(&time))) return false;
    const uint32_t n = uint32_t(time / camera->FrameDuration());
    ComPtr<IMFSample> source;
    if (FAILED(camera->CreateSample(n, &source))) return false;
    ConversionCase sourceCase = c;
    sourceCase.out = c.in;
    sourceCase.outFormat = c.inFormat;
    const std::vector<BYTE> in = LumaOf(source.Get(), sourceCase), out = LumaOf(sample, c);
    if (in.empty() || out.empty()) return false;
    const uint32_t dx = (c.in.w - c.out.w) / 2, dy = (c.in.h - c.out.h) / 2;
    for (uint32_t y = 0; y < c.out.h; ++y)
        if (std::memcmp(&out[size_t(y) * c.out.w], &in[size_t(y + dy) * c.in.w + dx], c.out.w) != 0) return false;
    return true;
}

bool IsCrop(const ConversionCase& c) {
    return (c.in.w == c.out.w && c.in.h > c.out.h) || (c.in.h == c.out.h && c.in.w > c.out.w);
}

// Bytes of a whole uncompressed frame of the output (0 for MJPEG).
DWORD WholeFrameBytes(const ConversionCase& c) {
    const DWORD pixels = c.out.w * c.out.h;
    switch (c.outFormat) {
    case sim::PixelFormat::YUY2: return pixels * 2;
    case sim::PixelFormat::NV12: return pixels * 3 / 2;
    case sim::PixelFormat::L8: return pixels;
    default: return 0;
    }
}

class PipelineConversionTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(PipelineConversionTest, EveryDerivedTypeDeliversFramesOfItsLabel) {
    const ConversionCase& c = GetParam().conversion;
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    static CQsDMFT* dmft;
    static const ConversionCase* current;
    static std::mutex mu;
    static std::vector<std::optional<uint32_t>> counters;
    static std::vector<DWORD> lengths;
    static std::vector<std::string> labels;
    dmft = moduletest::AsDMFT(transform);
    current = &c;
    counters.clear();
    lengths.clear();
    labels.clear();

    sim::PipelineOptions o;
    o.transform = transform;
    std::string error;
    ASSERT_EQ(sim::LoadNamedCameraProfile(c.camera, &o.profile, &error), S_OK) << error;
    o.streams = {sim::PipelineStream{0, sim::PixelFormatSubtype(c.outFormat), c.out.w, c.out.h}};
    o.frameCount = kFrames;
    // The configuration that offers the type, then the map built again over it (the first build
    // ran with the camera's own configuration).
    o.afterInitialize = [] {
        DeviceConfig& config = dmft->m_deviceConfig;
        config.TranslateMjpgToYuy2 = current->translateMjpg ? 1 : 0;
        config.TranslateL8ToYuy2 = current->translateL8 ? 1 : 0;
        dmft->m_bRemoveSmallYuvFormats = current->widen ? 1 : 0;
        COutPin* pin = dmft->FindOutputPinById(0);
        ASSERT_NE(pin, nullptr);
        if (current->translateMjpg || current->translateL8 || current->widen) pin->BuildFormatMap();
        // The type is offered, fed by the camera's.
        ComPtr<IMFMediaType> out;
        ASSERT_EQ(MFCreateMediaType(&out), S_OK);
        bool offered = false;
        for (size_t i = 0; i < pin->GetFormatMapPairCount(); ++i) {
            ComPtr<IMFMediaType> o2, i2;
            ASSERT_EQ(pin->GetFormatMapPair(i, &o2, &i2), S_OK);
            GUID os = GUID_NULL, is = GUID_NULL;
            UINT32 ow = 0, oh = 0, iw = 0, ih = 0;
            o2->GetGUID(MF_MT_SUBTYPE, &os);
            i2->GetGUID(MF_MT_SUBTYPE, &is);
            MFGetAttributeSize(o2.Get(), MF_MT_FRAME_SIZE, &ow, &oh);
            MFGetAttributeSize(i2.Get(), MF_MT_FRAME_SIZE, &iw, &ih);
            offered = offered || (os == sim::PixelFormatSubtype(current->outFormat) && ow == current->out.w &&
                                  oh == current->out.h && is == sim::PixelFormatSubtype(current->inFormat) &&
                                  iw == current->in.w && ih == current->in.h);
        }
        EXPECT_TRUE(offered) << "the map offers the type from the camera's";
    };
    static std::unique_ptr<sim::FrameGenerator> camera;
    camera.reset();
    if (IsCrop(c)) {
        ASSERT_EQ(sim::FrameGenerator::Create({c.inFormat, c.in.w, c.in.h, 30, 1},
                                              sim::WithCameraEncoding({}, o.profile), &camera),
                  S_OK);
    }
    o.onFrame = [](const sim::FrameReport&, IMFSample* sample) {
        DWORD length = 0;
        sample->GetTotalLength(&length);
        std::optional<uint32_t> counter;
        if (camera) {
            LONGLONG time = 0;
            sample->GetSampleTime(&time);
            if (IsCentredCropOfTheCamerasFrame(sample, *current, camera.get()))
                counter = uint32_t(time / camera->FrameDuration());
        } else {
            counter = CounterOf(sample, *current);
        }
        std::lock_guard lock(mu);
        counters.push_back(counter);
        lengths.push_back(length);
    };
    plat::SetMachineProcessorCount(GetParam().workers ? GetParam().workers + 2 : 2);
    const sim::PipelineReport r = sim::RunPipeline(o);
    plat::SetMachineProcessorCount(0);
    std::string errors;
    for (const std::string& e : r.errors) errors += e + "\n";
    for (const sim::StreamReport& s : r.streams)
        errors += "stream: out " + std::to_string(s.framesOut) + ", foreign " + std::to_string(s.foreign) +
                  ", stalls " + std::to_string(s.stalls) + ", out of order " + std::to_string(s.outOfOrder) +
                  ", duplicates " + std::to_string(s.duplicates) + ", first marked " +
                  std::to_string(s.firstMarkedDiscontinuity) + "\n";
    errors += "left: samples " + std::to_string(r.samplesLeft) + ", buffers " + std::to_string(r.buffersLeft) +
              ", events " + std::to_string(r.eventsLeft) + ", transform references " +
              std::to_string(r.transformRefsLeft) + ", result " + std::to_string(r.result) + "\n";
    ASSERT_TRUE(r.Clean()) << errors;

    // Every frame comes out, of its type's whole size, its counter readable and in order.
    ASSERT_EQ(counters.size(), size_t(kFrames));
    const DWORD whole = WholeFrameBytes(c);
    for (size_t i = 0; i < counters.size(); ++i) {
        SCOPED_TRACE(i);
        if (whole) {
            EXPECT_EQ(lengths[i], whole);
        }
        ASSERT_TRUE(counters[i].has_value()) << "counter unreadable";
        if (i) {
            EXPECT_GT(*counters[i], *counters[i - 1]);
        }
    }
}

std::vector<RoadCase> Cases() {
    std::vector<RoadCase> cases;
    for (const ConversionCase& c : kCases)
        for (uint32_t workers : {0u, 8u}) cases.push_back({c, workers});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, PipelineConversionTest, ::testing::ValuesIn(Cases()), Name);

}  // namespace
