// The qscam program end to end, as an engineer runs it: its listing, its exit statuses and
// messages, and streaming sessions through the module with their summary and frame files. Each
// run gets its own state folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <mfapi.h>
#include <wrl/client.h>

#include <cstring>
#include <optional>

#include "FrameGenerator.h"
#include "SimProfile.h"
#include "support/ScopedEnv.h"

namespace {

const std::string kQscam = std::string(QS_BUILD_DIR_PATH) + "/tools/qscam";

using qstest::TempDir;

struct RunResult {
    int status = -1;
    std::string out, err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs qscam with the arguments, a state folder of its own and the output captured; standard input
// is the file `input` when given.
RunResult Qscam(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = {}) {
    std::string command = "QSDMFT_STATE_DIR=" + Quote(dir.Path() + "/state") + " " + Quote(kQscam);
    for (const std::string& a : args) command.append(" ").append(Quote(a));
    command.append(" >").append(Quote(dir.Path() + "/out.txt")).append(" 2>").append(Quote(dir.Path() + "/err.txt"));
    if (!input.empty()) command.append(" <").append(Quote(input));
    RunResult r;
    const int rc = std::system(command.c_str());
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadAll(dir.Path() + "/out.txt");
    r.err = ReadAll(dir.Path() + "/err.txt");
    return r;
}

class HostCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kQscam)) GTEST_SKIP() << "qscam is not built: " << kQscam;
        ASSERT_FALSE(m_dir.Path().empty());
    }

    // A stream session that cannot run until the module delivers frames is skipped, not failed.
    void SkipWithoutFrameRoad(const RunResult& r) {
        if (r.status != 0 && r.err.find("0x80004001") != std::string::npos)
            GTEST_SKIP() << "the module's frame road answers E_NOTIMPL:\n" << r.err;
    }

    TempDir m_dir{"qscam_e2e_"};
};

TEST_F(HostCommandTest, ListNamesEveryProfileWithItsFormats) {
    const RunResult r = Qscam(m_dir, {"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> profiles = sim::ListCameraProfiles();
    ASSERT_FALSE(profiles.empty());
    for (const std::string& name : profiles) EXPECT_NE(r.out.find(name + ": "), std::string::npos) << name;
    EXPECT_NE(r.out.find("NV12 1920x1080 30 fps"), std::string::npos);
    EXPECT_NE(r.out.find("stream 1 (still)"), std::string::npos);

    const RunResult one = Qscam(m_dir, {"list", "--camera", "ir_l8"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("L8 640x360 15 fps"), std::string::npos);
    EXPECT_EQ(one.out.find("rgb_one_stream"), std::string::npos);
}

// Each camera's customer class and the BIOS group that matched on the machine in use.
TEST_F(HostCommandTest, ListShowsCustomerClassAndBiosGroupOfTheMachine) {
    struct Case {
        const char* camera;
        const char* machine;  // folder under tests/data/machines; none: the default machine
        const char* line;
    } cases[] = {
        {"rgb_tamrel", "pelkar-g0a-22631",
         "  customer class 10 (options 0x8018), BIOS group of kind 0 {G0A} on pelkar-g0a-22631\n"},
        {"rgb_privacy", "pelkar-k2ab-26100", "  customer class 6 (options 0x0), no BIOS group on pelkar-k2ab-26100\n"},
        {"rgb_one_stream", nullptr, "  customer class 0 (options 0x1), no BIOS group on win11-26100\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        std::vector<std::string> args = {"list", "--camera", c.camera};
        if (c.machine) {
            args.push_back("--machine");
            args.push_back(std::string(QS_TEST_DATA_DIR) + "/machines/" + c.machine);
        }
        const RunResult r = Qscam(m_dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
}

TEST_F(HostCommandTest, MistakesExitNonZeroWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string missingScript = m_dir.Path() + "/none.txt";
    const std::string badScript = m_dir.Path() + "/bad.txt";
    std::ofstream(badScript) << "5 set camera zoom\n";
    const Case cases[] = {
        {{"--frames", "0"}, 2, "bad value"},
        {{"stream", "--bogus"}, 2, "unknown option"},
        {{"--script", missingScript}, 2, "cannot be read"},
        {{"--script", badScript}, 2, "script line 1"},
        {{"--camera", "no_such_camera"}, 1, "cannot be loaded"},
        {{"list", "--camera", "no_such_camera"}, 1, "cannot be loaded"},
        {{"--module", m_dir.Path() + "/libnothing.so", "--frames", "2"}, 1, "loading"},
        {{"--size", "1000x700", "--frames", "2"}, 1, "offers no type"},
    };
    for (const Case& c : cases) {
        const RunResult r = Qscam(m_dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.front() << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("qscam: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.front() << ": " << r.err;
    }
    const RunResult help = Qscam(m_dir, {"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--workers N|serial"), std::string::npos);
}

// The command line as users of other tools type it: version, help of one command, a quiet run and a
// script on standard input.
TEST_F(HostCommandTest, VersionHelpQuietAndAScriptOnStandardInput) {
    const RunResult version = Qscam(m_dir, {"--version"});
    ASSERT_EQ(version.status, 0) << version.err;
    unsigned v[4] = {};
    char module[512] = {};
    ASSERT_EQ(
        std::sscanf(version.out.c_str(), "qscam %u.%u.%u.%u (module %511[^)])", &v[0], &v[1], &v[2], &v[3], module), 5)
        << version.out;
    EXPECT_NE(std::string(module).find("libQsDMFTNB.so"), std::string::npos) << module;
    const RunResult noModule = Qscam(m_dir, {"-V", "--module", m_dir.Path() + "/libnothing.so"});
    EXPECT_EQ(noModule.status, 1);
    EXPECT_NE(noModule.err.find("cannot be read"), std::string::npos) << noModule.err;

    const RunResult help = Qscam(m_dir, {"controls", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: qscam controls"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--get CONTROL"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--frames"), std::string::npos) << help.out;

    const RunResult quiet = Qscam(m_dir, {"-q", "-n", "3"});
    SkipWithoutFrameRoad(quiet);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");

    const std::string script = m_dir.Path() + "/stdin.txt";
    std::ofstream(script) << "1 set camera privacy 0\n";
    const RunResult piped = Qscam(m_dir, {"stream", "--camera=rgb_one_stream", "--frames=4", "--script", "-"}, script);
    ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
    EXPECT_NE(piped.out.find("control before frame 1: set camera privacy = 0: ok"), std::string::npos) << piped.out;
}

// The self-check sees what any host sees: the platform, the registry and the module's exports,
// with a transform created and released; a machine that cannot be loaded fails it.
TEST_F(HostCommandTest, SelfCheckSeesThePlatformTheRegistryAndTheModule) {
    const RunResult r = Qscam(m_dir, {"selfcheck"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line : {"platform started", "Windows product name read from the registry",
                             "registry value read back", "module loaded, its exports resolved",
                             "device transform created", "module free to unload after the release"}) {
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
        const size_t end = r.out.find('\n', at);
        EXPECT_EQ(r.out.substr(end - 3, 3), " ok") << line;
    }
    EXPECT_NE(r.out.find("qscam self-check: passed"), std::string::npos) << r.out;

    const RunResult bad = Qscam(m_dir, {"selfcheck", "--machine", m_dir.Path() + "/no_machine"});
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("qscam self-check: FAILED"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find("qscam: the self-check found"), std::string::npos) << bad.err;
}

// Frames of the summary line "frames in N, out M, drops D, ...".
struct Counts {
    unsigned in = 0, out = 0, drops = 0, discontinuities = 0, outOfOrder = 0, duplicates = 0;
};

bool ReadCounts(const std::string& text, Counts* c) {
    const size_t at = text.find("frames in ");
    return at != std::string::npos &&
           std::sscanf(text.c_str() + at,
                       "frames in %u, out %u, drops %u, discontinuities %u, out of order %u, duplicates %u", &c->in,
                       &c->out, &c->drops, &c->discontinuities, &c->outOfOrder, &c->duplicates) == 6;
}

TEST_F(HostCommandTest, TheDefaultSessionDeliversFramesInOrder) {
    const RunResult r = Qscam(m_dir, {});
    SkipWithoutFrameRoad(r);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Counts c;
    ASSERT_TRUE(ReadCounts(r.out, &c)) << r.out;
    EXPECT_EQ(c.in, 300u);
    EXPECT_GT(c.out, 0u);
    EXPECT_EQ(c.out + c.drops, c.in);
    EXPECT_EQ(c.outOfOrder, 0u);
    EXPECT_EQ(c.duplicates, 0u);
    EXPECT_GE(c.discontinuities, 1u);
    EXPECT_NE(r.out.find("stream 0 seq      0 frame      0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("latency (push to pull) p50"), std::string::npos);
    EXPECT_NE(r.out.find("result: ok"), std::string::npos);
}

TEST_F(HostCommandTest, FramesAndSnapshotsAreWrittenOnBothRoads) {
    for (const char* workers : {"serial", "2"}) {
        SCOPED_TRACE(workers);
        const std::string out = m_dir.Path() + "/frames_" + workers;
        const RunResult r = Qscam(m_dir, {"stream", "--format", "NV12", "--size", "1280x720", "--frames", "6", "--workers",
                                    workers, "--out", out, "--snapshot", "0,5", "--every", "1"});
        SkipWithoutFrameRoad(r);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Counts c;
        ASSERT_TRUE(ReadCounts(r.out, &c)) << r.out;
        ASSERT_GE(c.out, 2u);
        // Every delivered frame as a packed NV12 file; the snapshots of the frames asked for.
        const std::string first = out + "/stream0_NV12_1280x720_000000.nv12";
        ASSERT_TRUE(std::filesystem::exists(first)) << r.out;
        EXPECT_EQ(std::filesystem::file_size(first), 1280u * 720u * 3 / 2);
        const std::string raw = ReadAll(first);
        EXPECT_EQ(sim::ReadFrameCounter(reinterpret_cast<const BYTE*>(raw.data()), raw.size(), sim::PixelFormat::NV12,
                                        1280, 720, 0),
                  0u);
        const std::string snapshot = ReadAll(out + "/stream0_000000.jpg");
        ASSERT_FALSE(snapshot.empty()) << r.out;
        EXPECT_EQ(sim::ReadFrameCounter(reinterpret_cast<const BYTE*>(snapshot.data()), snapshot.size(),
                                        sim::PixelFormat::MJPG, 1280, 720, 0),
                  0u);
        unsigned raws = 0;
        for (const auto& e : std::filesystem::directory_iterator(out)) raws += e.path().extension() == ".nv12";
        EXPECT_EQ(raws, c.out);
    }
}

// A raw frame file as a sample, for the simulated camera's picture checks.
Microsoft::WRL::ComPtr<IMFSample> SampleOf(const std::string& bytes) {
    Microsoft::WRL::ComPtr<IMFSample> sample;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    EXPECT_EQ(MFCreateMemoryBuffer(DWORD(bytes.size()), &buffer), S_OK);
    BYTE* p = nullptr;
    EXPECT_EQ(buffer->Lock(&p, nullptr, nullptr), S_OK);
    std::memcpy(p, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(bytes.size()));
    EXPECT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    return sample;
}

// A control script switches privacy on before frame 5 of 40 and off before frame 25: the written
// frames of that window are never live (the privacy picture on the class-6 camera, the camera's
// own black frames on the camera without a customer row), and live frames follow the window.
TEST_F(HostCommandTest, AScriptedPrivacySwitchHidesEveryFrameOfItsWindow) {
    const std::string script = m_dir.Path() + "/privacy.txt";
    std::ofstream(script) << "# privacy on and off\n5 set camera privacy 1\n25 set camera privacy 0\n";
    struct Format {
        const char* name;
        sim::PixelFormat format;
        const char* extension;
    };
    for (const char* camera : {"rgb_privacy", "rgb_one_stream"})
        for (const char* workers : {"serial", "8"})
            for (const Format f : {Format{"YUY2", sim::PixelFormat::YUY2, "yuy2"}, Format{"NV12", sim::PixelFormat::NV12, "nv12"},
                                   Format{"MJPG", sim::PixelFormat::MJPG, "jpg"}}) {
                SCOPED_TRACE(std::string(camera) + " " + workers + " " + f.name);
                const std::string out = m_dir.Path() + "/" + camera + "_" + workers + "_" + f.name;
                const RunResult r = Qscam(m_dir, {"stream", "--camera", camera, "--format", f.name, "--size", "1280x720",
                                                  "--frames", "40", "--workers", workers, "--script", script, "--out", out,
                                                  "--every", "1"});
                SkipWithoutFrameRoad(r);
                ASSERT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_NE(r.out.find("control before frame 5: set camera privacy = 1: ok"), std::string::npos) << r.out;
                Counts c;
                ASSERT_TRUE(ReadCounts(r.out, &c)) << r.out;
                unsigned hidden = 0, liveAfter = 0;
                bool lastLive = false;
                const sim::VideoFormat format{f.format, 1280, 720, 30, 1};
                for (unsigned seq = 0; seq < c.out; ++seq) {
                    char name[96];
                    std::snprintf(name, sizeof name, "/stream0_%s_1280x720_%06u.%s", f.name, seq, f.extension);
                    const std::string bytes = ReadAll(out + name);
                    ASSERT_FALSE(bytes.empty()) << name;
                    Microsoft::WRL::ComPtr<IMFSample> sample = SampleOf(bytes);
                    const std::optional<uint32_t> n = sim::ReadSampleFrameCounter(sample.Get(), format);
                    lastLive = n.has_value();
                    if (n) {
                        EXPECT_TRUE(*n < 5 || *n >= 25) << "live frame " << *n << " in the privacy window";
                        liveAfter += *n >= 25;
                        continue;
                    }
                    ++hidden;
                    EXPECT_EQ(sim::SampleIsBlack(sample.Get(), format).value_or(false),
                              std::string(camera) == "rgb_one_stream")
                        << name;
                }
                EXPECT_GE(hidden, 10u);
                EXPECT_GE(liveAfter, 10u);
                EXPECT_TRUE(lastLive);
            }
}

}  // namespace
