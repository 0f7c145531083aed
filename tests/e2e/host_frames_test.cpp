// qscam's handling of delivered frames: the summary figures, the per-frame line's drop count, and
// the frame files (packed raw frames, JPEG snapshots that still show the frame's number).
#include <gtest/gtest.h>

#include <mfapi.h>
#include <wrl/client.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "FrameGenerator.h"
#include "qscam_frames.h"

namespace {

using Microsoft::WRL::ComPtr;

TEST(HostFramesTest, PercentilesAreNearestRank) {
    struct Case {
        std::vector<uint64_t> values;
        double p;
        uint64_t expected;
    };
    std::vector<uint64_t> hundred;
    for (uint64_t i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
    const Case cases[] = {
        {{}, 50, 0},
        {{7}, 50, 7},
        {{7}, 99, 7},
        {{3, 1, 2}, 50, 2},
        {{1, 2, 3, 4}, 50, 2},
        {hundred, 50, 50},
        {hundred, 99, 99},
        {hundred, 100, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(qscam::Percentile(c.values, c.p), c.expected) << c.p;
}

sim::FrameReport Frame(uint32_t sequence, std::optional<uint32_t> number, LONGLONG time, uint64_t latencyNs) {
    sim::FrameReport f;
    f.sequence = sequence;
    f.frameNumber = number;
    f.sampleTime = time;
    f.latencyNs = latencyNs;
    return f;
}

TEST(HostFramesTest, StatsCountDropsIntervalsRateAndLatency) {
    qscam::StreamStats stats(0);
    // Frames 0, 1, 4 (2 and 3 dropped), then an unreadable one; arrivals 10 ms apart.
    qscam::FrameLine l0 = stats.Add(Frame(0, 0u, 0, 1000), 0);
    EXPECT_FALSE(l0.intervalMs);
    EXPECT_FALSE(l0.fps);
    EXPECT_EQ(l0.drops, 0u);
    qscam::FrameLine l1 = stats.Add(Frame(1, 1u, 333333, 3000), 10'000'000);
    ASSERT_TRUE(l1.intervalMs);
    EXPECT_NEAR(*l1.intervalMs, 33.3333, 1e-3);
    ASSERT_TRUE(l1.fps);
    EXPECT_NEAR(*l1.fps, 100.0, 1e-6);
    qscam::FrameLine l2 = stats.Add(Frame(2, 4u, 1333332, 2000), 20'000'000);
    EXPECT_EQ(l2.drops, 2u);
    EXPECT_FALSE(l2.Irregular());
    qscam::FrameLine l3 = stats.Add(Frame(3, std::nullopt, 1666665, 0), 30'000'000);
    EXPECT_TRUE(l3.Irregular());
    EXPECT_EQ(l3.drops, 2u);
    EXPECT_NE(qscam::FormatFrameLine(l3).find("UNREADABLE"), std::string::npos);

    const qscam::StreamSummary s = stats.Summarise();
    EXPECT_EQ(s.frames, 4u);
    ASSERT_TRUE(s.fps);
    EXPECT_NEAR(*s.fps, 100.0, 1e-6);
    EXPECT_EQ(s.latencySamples, 3u);  // the unreadable frame has no latency
    EXPECT_EQ(s.latencyP50Ns, 2000u);
    EXPECT_EQ(s.latencyP99Ns, 3000u);
    EXPECT_EQ(s.latencyMaxNs, 3000u);
}

// A sample of the simulated camera and the same frame rendered packed.
struct Rendered {
    ComPtr<IMFSample> sample;
    std::vector<uint8_t> packed;
};

Rendered Render(const sim::VideoFormat& format, DWORD pitch, uint32_t frameNumber) {
    Rendered r;
    std::unique_ptr<sim::FrameGenerator> padded, packed;
    sim::FrameOptions options;
    options.pitch = pitch;
    EXPECT_EQ(sim::FrameGenerator::Create(format, options, &padded), S_OK);
    EXPECT_EQ(sim::FrameGenerator::Create(format, sim::FrameOptions{}, &packed), S_OK);
    if (!padded || !packed) return r;
    EXPECT_EQ(padded->CreateSample(frameNumber, &r.sample), S_OK);
    r.packed.resize(packed->MaxFrameBytes());
    DWORD written = 0;
    EXPECT_EQ(packed->Render(frameNumber, r.packed.data(), DWORD(r.packed.size()), &written), S_OK);
    r.packed.resize(written);
    return r;
}

TEST(HostFramesTest, RawFramesArePackedAndSnapshotsShowTheFrame) {
    struct Case {
        sim::PixelFormat format;
        DWORD pitch;  // 0: packed in a memory buffer
    };
    const Case cases[] = {
        {sim::PixelFormat::YUY2, 0}, {sim::PixelFormat::YUY2, 2 * 320 + 64}, {sim::PixelFormat::NV12, 0},
        {sim::PixelFormat::NV12, 384}, {sim::PixelFormat::L8, 0}, {sim::PixelFormat::MJPG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sim::PixelFormatName(c.format)) + " pitch " + std::to_string(c.pitch));
        const sim::VideoFormat format{c.format, 320, 240, 30, 1};
        const Rendered r = Render(format, c.pitch, 77);
        ASSERT_TRUE(r.sample);
        std::vector<uint8_t> frame;
        std::string error;
        ASSERT_TRUE(qscam::ReadPackedFrame(r.sample.Get(), format, &frame, &error)) << error;
        if (c.format != sim::PixelFormat::MJPG) {
            EXPECT_EQ(frame.size(), qscam::PackedFrameBytes(format));
            EXPECT_EQ(frame, r.packed);
        }
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(qscam::EncodeSnapshot(frame, format, 90, &jpeg, &error)) << error;
        EXPECT_EQ(sim::ReadFrameCounter(jpeg.data(), jpeg.size(), sim::PixelFormat::MJPG, 320, 240, 0), 77u);
    }
}

TEST(HostFramesTest, ShortFramesAreRefused) {
    const sim::VideoFormat format{sim::PixelFormat::NV12, 320, 240, 30, 1};
    std::vector<uint8_t> frame(qscam::PackedFrameBytes(format) - 1), jpeg;
    std::string error;
    EXPECT_FALSE(qscam::EncodeSnapshot(frame, format, 90, &jpeg, &error));
    EXPECT_FALSE(error.empty());

    // A sample whose buffer holds less than the format needs.
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(1000, &buffer), S_OK);
    ASSERT_EQ(buffer->SetCurrentLength(1000), S_OK);
    ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    error.clear();
    EXPECT_FALSE(qscam::ReadPackedFrame(sample.Get(), format, &frame, &error));
    EXPECT_NE(error.find("1000"), std::string::npos) << error;
}

TEST(HostFramesTest, FileNamesCarryStreamFormatSizeAndSequence) {
    EXPECT_EQ(qscam::RawFrameName(2, 41, {sim::PixelFormat::NV12, 1920, 1080, 30, 1}), "stream2_NV12_1920x1080_000041.nv12");
    EXPECT_EQ(qscam::RawFrameName(0, 0, {sim::PixelFormat::MJPG, 1280, 720, 30, 1}), "stream0_MJPG_1280x720_000000.jpg");
    EXPECT_EQ(qscam::SnapshotName(1, 123456, {sim::PixelFormat::YUY2, 640, 480, 30, 1}),
              "snapshot_stream1_YUY2_640x480_123456.jpg");

    const std::string dir = ::testing::TempDir() + "qscam_files_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(qscam::WriteFile(dir, "a.bin", {1, 2, 3}, &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(dir + "/a.bin"), 3u);
    EXPECT_FALSE(qscam::WriteFile(dir + "/missing", "a.bin", {1}, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;  // the system's reason
    std::filesystem::remove_all(dir);
}

// The planes of a y4m frame: YUY2 deinterleaved to 4:2:2, NV12's pairs split to 4:2:0, L8 as it is;
// and the header names the size, rate and colour space other tools read.
TEST(HostFramesTest, Y4mFramesArePlanarAndTheHeaderDescribesThem) {
    std::vector<uint8_t> planar;
    std::string error;
    // 4x2 YUY2: Y0 U Y1 V per pixel pair.
    const std::vector<uint8_t> yuy2 = {10, 100, 11, 200, 12, 101, 13, 201, 20, 102, 21, 202, 22, 103, 23, 203};
    ASSERT_TRUE(qscam::ToPlanar(yuy2, {sim::PixelFormat::YUY2, 4, 2, 30, 1}, &planar, &error)) << error;
    EXPECT_EQ(planar, (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23, 100, 101, 102, 103, 200, 201, 202, 203}));
    // 4x2 NV12: the Y plane, then one row of U V pairs.
    const std::vector<uint8_t> nv12 = {1, 2, 3, 4, 5, 6, 7, 8, 100, 200, 101, 201};
    ASSERT_TRUE(qscam::ToPlanar(nv12, {sim::PixelFormat::NV12, 4, 2, 30, 1}, &planar, &error)) << error;
    EXPECT_EQ(planar, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 100, 101, 200, 201}));
    ASSERT_TRUE(qscam::ToPlanar({9, 8, 7}, {sim::PixelFormat::L8, 3, 1, 30, 1}, &planar, &error));
    EXPECT_EQ(planar, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_FALSE(qscam::ToPlanar(std::vector<uint8_t>(11), {sim::PixelFormat::NV12, 4, 2, 30, 1}, &planar, &error));
    EXPECT_FALSE(qscam::ToPlanar(std::vector<uint8_t>(64), {sim::PixelFormat::MJPG, 4, 2, 30, 1}, &planar, &error));

    EXPECT_EQ(qscam::Y4mHeader({sim::PixelFormat::YUY2, 1280, 720, 30, 1}),
              "YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C422\n");
    EXPECT_EQ(qscam::Y4mHeader({sim::PixelFormat::NV12, 640, 360, 30000, 1001}),
              "YUV4MPEG2 W640 H360 F30000:1001 Ip A1:1 C420mpeg2\n");
    EXPECT_EQ(qscam::Y4mHeader({sim::PixelFormat::L8, 640, 360, 15, 1}), "YUV4MPEG2 W640 H360 F15:1 Ip A1:1 Cmono\n");
    EXPECT_EQ(qscam::Y4mHeader({sim::PixelFormat::MJPG, 640, 360, 15, 1}), "");
}

TEST(HostFramesTest, TheOutputPathNamesAFolderAY4mFileOrARawFile) {
    using qscam::OutputKind;
    const std::pair<const char*, OutputKind> cases[] = {
        {"", OutputKind::None},         {"frames", OutputKind::Folder},     {"out/", OutputKind::Folder},
        {"/tmp", OutputKind::Folder},   {"a.y4m", OutputKind::Y4m},         {"d/A.Y4M", OutputKind::Y4m},
        {"a.yuv", OutputKind::RawFile}, {"x/a.mjpeg", OutputKind::RawFile},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(qscam::KindOfOutput(path), kind) << path;
    const std::string raw =
        qscam::ViewCommands("a.nv12", OutputKind::RawFile, {sim::PixelFormat::NV12, 640, 360, 30, 1});
    EXPECT_NE(raw.find("ffplay -f rawvideo -pixel_format nv12 -video_size 640x360 -framerate 30/1 a.nv12"),
              std::string::npos)
        << raw;
    EXPECT_NE(raw.find("rawvideoparse format=nv12 width=640 height=360 framerate=30/1"), std::string::npos) << raw;
}

}  // namespace
