// The decoder road through the simulated pipeline and the loaded module: a camera whose settings
// open it (rgb_decode) streams MJPEG 1920x1080 that leaves the module as YUY2 1920x1080, every
// frame once, in order, its counter readable after decoding, on the serial road and on 8 workers;
// and in the concurrent mode, mid-stream steps (a change to the camera's own YUY2 and back, stop
// and start, a flush, a shutdown with frames inside the decoder) leave it delivering and nothing
// alive.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <plat/machine.h>

#include <filesystem>
#include <string>
#include <vector>

#include "SimPipeline.h"

namespace {

const std::string kModulePath = std::string(QS_BUILD_DIR_PATH) + "/QsDMFT/libQsDMFTNB.so";

sim::PipelineStream Stream(const GUID& subtype, UINT32 width, UINT32 height) {
    sim::PipelineStream s;
    s.outputStreamId = 0;
    s.subtype = subtype;
    s.width = width;
    s.height = height;
    return s;
}

std::string Errors(const sim::PipelineReport& r) {
    std::string all;
    for (const std::string& e : r.errors) all += e + "\n";
    for (const sim::StreamReport& s : r.streams)
        all += "stream: in " + std::to_string(s.framesIn) + ", out " + std::to_string(s.framesOut) + ", unreadable " +
               std::to_string(s.unreadable) + ", drops " + std::to_string(s.drops) + ", out of order " +
               std::to_string(s.outOfOrder) + ", stalls " + std::to_string(s.stalls) + "\n";
    all += "left: samples " + std::to_string(r.samplesLeft) + ", buffers " + std::to_string(r.buffersLeft) + "\n";
    return all;
}

// The output pin's road: serial (2 processors) or 8 executor workers (10 processors).
class PipelineDecodeTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kModulePath)) GTEST_SKIP() << "the module is not built: " << kModulePath;
        plat::SetMachineProcessorCount(GetParam() ? GetParam() + 2 : 2);
        std::string error;
        ASSERT_EQ(sim::LoadNamedCameraProfile(sim::kProfileRgbDecode, &m_options.profile, &error), S_OK) << error;
        m_options.modulePath = kModulePath;
        m_options.streams = {Stream(MFVideoFormat_YUY2, 1920, 1080)};
    }
    void TearDown() override { plat::SetMachineProcessorCount(0); }
    sim::PipelineOptions m_options;
};

TEST_P(PipelineDecodeTest, Mjpeg1080pLeavesAsYuy2EveryFrameOnceInOrder) {
    m_options.frameCount = 30;
    const sim::PipelineReport r = sim::RunPipeline(m_options);
    ASSERT_TRUE(r.Clean()) << Errors(r);
    const sim::StreamReport& s = r.streams.at(0);
    ASSERT_TRUE(s.inputFormat && s.outputFormat);
    EXPECT_EQ(s.inputFormat->format, sim::PixelFormat::MJPG);
    EXPECT_EQ(s.outputFormat->format, sim::PixelFormat::YUY2);
    EXPECT_EQ(s.outputFormat->width, 1920u);
    EXPECT_EQ(s.outputFormat->height, 1080u);
    EXPECT_EQ(s.framesOut, 30u);
    EXPECT_EQ(s.unreadable, 0u);
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < 30; ++n) expected.push_back(n);
    EXPECT_EQ(s.order, expected);
}

TEST_P(PipelineDecodeTest, MidStreamStepsLeaveTheDecoderRoadDelivering) {
    m_options.mode = sim::PipelineMode::Concurrent;
    m_options.frameCount = 50;
    m_options.outputTimeoutMs = 300;
    sim::PipelineAction toCameraYuy2 = sim::PipelineAction::At(15, sim::ActionKind::ChangeType);
    toCameraYuy2.type = Stream(MFVideoFormat_YUY2, 640, 480);  // the camera's own YUY2: no decoding
    sim::PipelineAction backToDecoded = sim::PipelineAction::At(30, sim::ActionKind::ChangeType);
    backToDecoded.type = Stream(MFVideoFormat_YUY2, 1920, 1080);
    struct Case {
        const char* name;
        std::vector<sim::PipelineAction> actions;
    } cases[] = {
        {"decoded MJPEG to the camera's YUY2 and back", {toCameraYuy2, backToDecoded}},
        {"stop with frames in the decoder and start again",
         {sim::PipelineAction::At(15, sim::ActionKind::Stop), sim::PipelineAction::At(25, sim::ActionKind::Start)}},
        {"COMMAND_FLUSH", {sim::PipelineAction::At(15, sim::ActionKind::Flush)}},
        {"shutdown with frames inside the decoder", {sim::PipelineAction::At(20, sim::ActionKind::Shutdown)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_options.actions = c.actions;
        const sim::PipelineReport r = sim::RunPipeline(m_options);
        EXPECT_TRUE(r.Clean()) << Errors(r);
        for (const sim::ActionResult& a : r.actions) {
            EXPECT_TRUE(a.played);
            EXPECT_EQ(a.result, S_OK);
        }
        const sim::StreamReport& s = r.streams.at(0);
        EXPECT_EQ(s.stalls, 0u);
        EXPECT_EQ(s.unreadable, 0u);
        EXPECT_GT(s.framesOut, 0u);
        // Every sample, buffer and event made for the session is gone.
        EXPECT_EQ(r.samplesLeft, 0);
        EXPECT_EQ(r.buffersLeft, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, PipelineDecodeTest, ::testing::Values(0u, 8u),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                             return p.param ? std::string("EightWorkers") : std::string("Serial");
                         });

}  // namespace
