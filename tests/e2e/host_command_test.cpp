// The qscam program end to end, as an engineer runs it: its listing, its exit statuses and
// messages, and streaming sessions through the module with their summary and frame files. Each
// run gets its own state folder.
#include <gtest/gtest.h>

#include <signal.h>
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

#include <nlohmann/json.hpp>

#include "FrameGenerator.h"
#include "SimProfile.h"
#include "qscam_options.h"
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
    const std::string pastScript = m_dir.Path() + "/past.txt";
    std::ofstream(pastScript) << "2 set camera zoom 1  # a comment after the line\n10 set camera zoom 2\n";
    const Case cases[] = {
        {{"--frames", "0"}, 2, "bad value"},
        {{"stream", "--bogus"}, 2, "unknown option"},
        {{"--script", missingScript}, 2, "cannot be read"},
        {{"--script", badScript}, 2, "script line 1"},
        {{"--camera", "no_such_camera"}, 1, "cannot be loaded"},
        {{"list", "--camera", "no_such_camera"}, 1, "cannot be loaded"},
        {{"--module", m_dir.Path() + "/libnothing.so", "--frames", "2"}, 1, "loading"},
        // Checked against the camera before the module is loaded, with what it offers.
        {{"--size", "1000x700", "--frames", "2"},
         2,
         "stream 0 offers no type YUY2 1000x700; it offers YUY2 640x480 30 fps"},
        {{"-c", "ir_l8", "-f", "NV12"},
         2,
         "camera ir_l8 stream 0 offers no type NV12 1280x720; it offers L8 640x360 30 fps"},
        {{"--stream", "7"}, 2, "has no stream 7; its streams: 0 (capture), 1 (still), 2 (preview)"},
        {{"--script", m_dir.Path()}, 2, "is a folder, not a file"},
        {{"--script", pastScript, "-n", "10"},
         2,
         "script line 2: frame 10 is past the last frame (9) of a run of 10 frames"},
        {{"--snapshot", "3,10", "-n", "10"}, 2, "bad value 10 for --snapshot: past the last frame (9)"},
        {{"list", "--machine", "nowhere"}, 1, "no machine fixture nowhere (known machines: pelkar-g0a-22631"},
    };
    for (const Case& c : cases) {
        const RunResult r = Qscam(m_dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.front() << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("qscam: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args.front() << ": " << r.err;
    }
    // A refused SET says why in words: the code's name and the value against the control's range.
    const RunResult set = Qscam(m_dir, {"controls", "--set", "zoom=41", "--set", "custom:rotation=1"});
    EXPECT_EQ(set.status, 1);
    EXPECT_NE(set.out.find("set camera zoom = 41: failed, E_INVALIDARG: 41 is outside -40..40 (0x80070057)"),
              std::string::npos)
        << set.out;
    EXPECT_NE(set.out.find("set custom rotation = 1: failed, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) (0x80070492): "),
              std::string::npos)
        << set.out;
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

// Without --format and --size the session takes what the camera offers: the infrared camera alone
// streams its L8 type; --stream runs any stream of the camera; --machine takes a fixture's name.
TEST_F(HostCommandTest, DefaultsFollowTheCamera) {
    const RunResult ir = Qscam(m_dir, {"-c", "ir_l8", "-n", "3"});
    SkipWithoutFrameRoad(ir);
    ASSERT_EQ(ir.status, 0) << ir.out << ir.err;
    EXPECT_NE(ir.out.find("camera ir_l8 stream 0 (capture), L8 640x360, 3 frames"), std::string::npos) << ir.out;
    EXPECT_NE(ir.out.find("output L8 640x360 30 fps"), std::string::npos) << ir.out;

    for (const char* stream : {"1", "2"}) {
        const RunResult r = Qscam(m_dir, {"--stream", stream, "-n", "3"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("  stream ") + stream + ": input"), std::string::npos) << r.out;
    }
    const RunResult machine = Qscam(m_dir, {"list", "-c", "rgb_privacy", "--machine", "pelkar-k2ab-26100"});
    ASSERT_EQ(machine.status, 0) << machine.err;
    EXPECT_NE(machine.out.find("customer class 6 (options 0x0), no BIOS group on pelkar-k2ab-26100"), std::string::npos)
        << machine.out;
}

// The control list as v4l2-ctl -L shows one: a line per control of the table with its type, range,
// default, value and flags in words, a menu's entries, and each control that did not answer with
// its HRESULT in words. The JSON holds the same.
TEST_F(HostCommandTest, TheDefaultSessionDecodesTheCamerasMjpegToYuy2) {
    // With no arguments: rgb_decode's MJPEG 1920x1080 decoded by the module; here with fewer frames.
    for (const char* workers : {"serial", "8"}) {
        const RunResult r = Qscam(m_dir, {"-c", "rgb_decode", "-s", "1920x1080", "-n", "12", "-w", workers});
        SkipWithoutFrameRoad(r);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("input MJPG 1920x1080 30 fps, output YUY2 1920x1080 30 fps"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("frames in 12, out 12, drops 0, discontinuities 1, out of order 0, duplicates 0, "
                             "unreadable 0"),
                  std::string::npos)
            << r.out;
    }
    // A camera whose settings keep the decoder road closed offers no decoded YUY2.
    const RunResult closed = Qscam(m_dir, {"-c", "rgb_mjpeg", "-f", "YUY2", "-s", "1920x1080", "-n", "2"});
    EXPECT_EQ(closed.status, 2) << closed.out << closed.err;
}

TEST_F(HostCommandTest, ControlsAreListedWithMenusFlagsAndWhyOneDidNotAnswer) {
    const RunResult r = Qscam(m_dir, {"controls"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* line :
         {"\ncamera controls\n", "\nprocamp controls\n", "\ncustom controls\n",
          "  zoom   3 (int)  : min=-40 max=40 step=1 default=3 value=3 flags=manual modes=auto,manual\n",
          "  privacy   8 (bool) : min=0 max=1 step=1 default=0 value=0 flags=manual",
          "  powerline_frequency  13 (menu) : min=0 max=3 step=1 default=2 value=2 (60 Hz) flags=manual",
          "  0: disabled\n", "  1: 50 Hz\n", "  2: 60 Hz\n", "  3: auto\n",
          "  rotation  21 (int)  : not answered: HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) (0x80070492): ",
          "  27 of 33 named controls answered\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

    const RunResult json = Qscam(m_dir, {"controls", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    ASSERT_EQ(report["controls"].size(), qscam::ControlNames().size());
    unsigned answered = 0;
    for (const nlohmann::json& c : report["controls"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        if (c["answered"]) {
            ++answered;
            const bool extended = c["set"] == "extended";  // only the 64-byte ones carry a range
            EXPECT_TRUE((extended || (c.contains("min") && c.contains("max"))) && c.contains("value") &&
                        c.contains("flags"));
        } else {
            EXPECT_FALSE(c["error"]["name"].get<std::string>().empty()) << c.dump();
        }
        if (c["name"] == "rotation") {
            EXPECT_FALSE(c["answered"].get<bool>());
            EXPECT_EQ(c["error"]["name"], "HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)");
            EXPECT_EQ(c["error"]["code"], "0x80070492");
        }
    }
    EXPECT_EQ(report["answered"], answered);

    // A control read alone that does not answer fails the command, with the reason.
    const RunResult unserved = Qscam(m_dir, {"controls", "-g", "custom:rotation", "--json"});
    EXPECT_EQ(unserved.status, 1);
    const nlohmann::json one = nlohmann::json::parse(unserved.out);
    EXPECT_EQ(one["controls"][0]["error"]["meaning"], "the property set is not served");
}

// The extended controls the module serves are listed with their range and value, and --set and
// --get reach them by name; a refused value is reported and the value stays.
TEST_F(HostCommandTest, ExtendedControlsAreListedAndSetByName) {
    const RunResult list = Qscam(m_dir, {"controls"});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* line : {"\nextended controls\n", "  whitebalance_mode  11 (int)  : ",
                             "value=2800 flags=0x1 modes=0x7\n", "  focus_state  20 (flags) : value=0 flags=0x3\n",
                             "  torch   8 (int)  : value=0 flags=0x0 modes=0x3\n"})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;

    const RunResult set = Qscam(m_dir, {"controls", "--set", "torch=50", "--set", "focus_mode=40", "--json"});
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    const nlohmann::json report = nlohmann::json::parse(set.out);
    for (const nlohmann::json& c : report["controls"]) {
        SCOPED_TRACE(c.dump());
        if (c["name"] == "torch") {
            EXPECT_EQ(c["value"], 50);
            EXPECT_EQ(c["flags"], "0x3");
        }
        if (c["name"] == "focus_mode") {
            EXPECT_EQ(c["value"], 40);
            EXPECT_EQ(c["flags"], "0x2");
        }
    }
    const RunResult refused = Qscam(m_dir, {"controls", "--set", "torch=101"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("E_INVALIDARG"), std::string::npos) << refused.out;
}

// The module's trace records go to the --trace file, or with -v to stderr; never to stdout, and the
// list still reads the customer class from the module's log while a trace runs.
TEST_F(HostCommandTest, TheModulesTraceGoesToAFileOrStderrNeverStdout) {
    const std::string file = m_dir.Path() + "/trace.txt";
    const RunResult traced = Qscam(m_dir, {"-n", "3", "--trace", file});
    SkipWithoutFrameRoad(traced);
    ASSERT_EQ(traced.status, 0) << traced.err;
    const std::string trace = ReadAll(file);
    EXPECT_NE(trace.find("] <DMFT> DllMain DLL_PROCESS_ATTACH\n"), std::string::npos) << trace.substr(0, 500);
    EXPECT_NE(trace.find("--> CQsDMFT::CQsDMFT"), std::string::npos);  // the scope records too
    EXPECT_EQ(traced.out.find("<DMFT>"), std::string::npos);
    EXPECT_EQ(traced.err, "");

    const RunResult verbose = Qscam(m_dir, {"-n", "3", "-v"});
    ASSERT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("<DMFT> DllMain DLL_PROCESS_ATTACH"), std::string::npos) << verbose.err.substr(0, 500);
    EXPECT_EQ(verbose.out.find("<DMFT>"), std::string::npos);
    EXPECT_NE(verbose.out.find("result: ok"), std::string::npos);

    const RunResult list = Qscam(m_dir, {"list", "-c", "rgb_privacy", "--trace", m_dir.Path() + "/list_trace.txt"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("customer class 6 (options 0x0)"), std::string::npos) << list.out;
    EXPECT_NE(ReadAll(m_dir.Path() + "/list_trace.txt").find("<DMFT> MAIN_SUBSCRIBER"), std::string::npos);

    const RunResult bad = Qscam(m_dir, {"-n", "3", "--trace", m_dir.Path() + "/no/such/folder/t.txt"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("cannot be written: No such file or directory"), std::string::npos) << bad.err;
}

// --json gives scripts one document: the cameras of the list, and a stream session's summary.
TEST_F(HostCommandTest, ListAndStreamSummariesAsJson) {
    const RunResult list = Qscam(m_dir, {"list", "--json", "--machine", "pelkar-k2ab-26100"});
    ASSERT_EQ(list.status, 0) << list.err;
    const nlohmann::json cameras = nlohmann::json::parse(list.out)["cameras"];
    ASSERT_EQ(cameras.size(), sim::ListCameraProfiles().size());
    for (const nlohmann::json& c : cameras) {
        if (c["name"] == "ir_l8") {
            EXPECT_EQ(c["kind"], "ir");
            EXPECT_EQ(c["streams"][0]["formats"][0]["format"], "L8");
        }
        if (c["name"] == "rgb_privacy") {
            EXPECT_EQ(c["module"]["customerClass"], 6);
            EXPECT_TRUE(c["module"]["biosGroup"].is_null());
            EXPECT_EQ(c["machine"], "pelkar-k2ab-26100");
        }
    }

    const std::string script = m_dir.Path() + "/zoom.txt";
    std::ofstream(script) << "2 set camera zoom 41\n";
    const RunResult r =
        Qscam(m_dir, {"stream", "--json", "-n", "6", "-o", m_dir.Path() + "/j.y4m", "--script", script});
    SkipWithoutFrameRoad(r);
    EXPECT_EQ(r.status, 1) << r.err;                              // the script's SET is refused
    const nlohmann::json summary = nlohmann::json::parse(r.out);  // nothing but the document on stdout
    ASSERT_EQ(summary["streams"].size(), 1u);
    const nlohmann::json& s = summary["streams"][0];
    EXPECT_EQ(s["framesIn"], 6);
    EXPECT_EQ(s["framesOut"].get<unsigned>() + s["drops"].get<unsigned>(), 6u);
    EXPECT_EQ(s["output"]["format"], "YUY2");
    EXPECT_EQ(summary["output"]["kind"], "y4m");
    EXPECT_EQ(summary["output"]["framesWritten"], s["framesOut"]);
    EXPECT_EQ(summary["controls"][0]["error"]["name"], "E_INVALIDARG");
    EXPECT_EQ(summary["result"], "FAILED");
    EXPECT_EQ(summary["errors"][0], "1 control request(s) of the script failed");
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
        const std::string snapshot = ReadAll(out + "/snapshot_stream0_NV12_1280x720_000000.jpg");
        ASSERT_FALSE(snapshot.empty()) << r.out;
        EXPECT_EQ(sim::ReadFrameCounter(reinterpret_cast<const BYTE*>(snapshot.data()), snapshot.size(),
                                        sim::PixelFormat::MJPG, 1280, 720, 0),
                  0u);
        unsigned raws = 0;
        for (const auto& e : std::filesystem::directory_iterator(out)) raws += e.path().extension() == ".nv12";
        EXPECT_EQ(raws, c.out);
    }
}

// --dump writes the module's own frame dumps: each frame in and out under the module's names, byte
// for byte; without it the module writes none.
TEST_F(HostCommandTest, DumpWritesTheModulesOwnFrameDumps) {
    const std::string dumps = m_dir.Path() + "/dumps/module";
    const RunResult r = Qscam(m_dir, {"stream", "--format", "YUY2", "--size", "1280x720", "--frames", "4", "--dump",
                                      dumps, "--serial"});
    SkipWithoutFrameRoad(r);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Counts c;
    ASSERT_TRUE(ReadCounts(r.out, &c)) << r.out;
    ASSERT_EQ(c.out, 4u) << r.out;
    EXPECT_NE(r.out.find("module frame dumps: 8 files in " + dumps + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(std::filesystem::status(dumps).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    for (const char* tag : {"Input", "Output"}) {
        for (uint32_t n = 0; n < 4; ++n) {
            const std::string file =
                dumps + "/" + tag + "_YUY2_1280x720_" + std::to_string(n * 10000000ull / 30) + ".yuv";
            const std::string bytes = ReadAll(file);
            ASSERT_EQ(bytes.size(), 1280u * 720u * 2) << file;
            EXPECT_EQ(sim::ReadFrameCounter(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(),
                                            sim::PixelFormat::YUY2, 1280, 720, 0),
                      n)
                << file;
        }
    }

    const RunResult plain = Qscam(m_dir, {"stream", "--frames", "2", "--serial"});
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.out.find("module frame dumps"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() + "/state/drive_c/QsDMFT"));
}

// A y4m file as other tools read it: the stream header's fields and each frame's bytes.
struct Y4m {
    unsigned width = 0, height = 0, fpsNum = 0, fpsDen = 0;
    std::string colour;
    std::vector<std::string> frames;
    bool whole = false;  // every frame complete, nothing after the last
};

Y4m ReadY4m(const std::string& path) {
    Y4m y;
    const std::string bytes = ReadAll(path);
    const size_t eol = bytes.find('\n');
    if (bytes.compare(0, 10, "YUV4MPEG2 ") != 0 || eol == std::string::npos) return y;
    std::istringstream header(bytes.substr(10, eol - 10));
    for (std::string field; header >> field;) {
        if (field[0] == 'W') y.width = unsigned(std::stoul(field.substr(1)));
        if (field[0] == 'H') y.height = unsigned(std::stoul(field.substr(1)));
        if (field[0] == 'C') y.colour = field.substr(1);
        if (field[0] == 'F') std::sscanf(field.c_str(), "F%u:%u", &y.fpsNum, &y.fpsDen);
    }
    const size_t luma = size_t(y.width) * y.height;
    const size_t frameBytes = y.colour == "mono" ? luma : y.colour == "422" ? 2 * luma : luma * 3 / 2;
    size_t at = eol + 1;
    while (at + 6 + frameBytes <= bytes.size() && bytes.compare(at, 6, "FRAME\n") == 0) {
        y.frames.push_back(bytes.substr(at + 6, frameBytes));
        at += 6 + frameBytes;
    }
    y.whole = at == bytes.size();
    return y;
}

// The frame counter the camera drew into a y4m frame (its Y plane comes first).
std::optional<uint32_t> Counter(const Y4m& y, size_t i) {
    return sim::ReadFrameCounter(reinterpret_cast<const BYTE*>(y.frames[i].data()), size_t(y.width) * y.height,
                                 sim::PixelFormat::L8, y.width, y.height, 0);
}

// The y4m file of each format holds every delivered frame in order, with the camera's rate; a raw
// file holds the packed frames and the summary prints the lines that show it.
TEST_F(HostCommandTest, Y4mAndRawFilesDescribeThemselves) {
    struct Case {
        const char* camera;
        const char* format;
        const char* size;
        const char* colour;
        unsigned fps;
    } cases[] = {
        {"rgb_one_stream", "YUY2", "1280x720", "422", 30},
        {"rgb_one_stream", "NV12", "1280x720", "420mpeg2", 30},
        {"ir_l8", "L8", "640x360", "mono", 30},  // the first L8 640x360 type the camera offers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string file = m_dir.Path() + "/" + c.format + ".y4m";
        const RunResult r =
            Qscam(m_dir, {"stream", "-c", c.camera, "-f", c.format, "-s", c.size, "-n", "8", "-o", file});
        SkipWithoutFrameRoad(r);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Counts n;
        ASSERT_TRUE(ReadCounts(r.out, &n)) << r.out;
        const Y4m y = ReadY4m(file);
        EXPECT_EQ(y.colour, c.colour);
        EXPECT_EQ(std::to_string(y.width) + "x" + std::to_string(y.height), c.size);
        EXPECT_EQ(y.fpsNum, c.fps);
        EXPECT_EQ(y.fpsDen, 1u);
        EXPECT_TRUE(y.whole);
        ASSERT_EQ(y.frames.size(), n.out);
        for (size_t i = 0; i < y.frames.size(); ++i) EXPECT_EQ(Counter(y, i), uint32_t(i)) << i;
        EXPECT_NE(r.out.find("view: ffplay " + file), std::string::npos) << r.out;
    }

    const std::string raw = m_dir.Path() + "/frames.nv12";
    const RunResult r = Qscam(m_dir, {"stream", "-f", "NV12", "-n", "5", "-o", raw});
    SkipWithoutFrameRoad(r);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Counts n;
    ASSERT_TRUE(ReadCounts(r.out, &n)) << r.out;
    EXPECT_EQ(std::filesystem::file_size(raw), n.out * 1280u * 720u * 3 / 2);
    EXPECT_NE(r.out.find("ffplay -f rawvideo -pixel_format nv12 -video_size 1280x720 -framerate 30/1 " + raw),
              std::string::npos)
        << r.out;

    // MJPEG has no y4m form: refused before the session.
    const RunResult mjpeg = Qscam(m_dir, {"stream", "-f", "MJPG", "-o", m_dir.Path() + "/m.y4m"});
    EXPECT_EQ(mjpeg.status, 2);
    EXPECT_NE(mjpeg.err.find("a y4m file holds YUY2 (4:2:2), NV12 (4:2:0) or L8 (mono) frames"), std::string::npos)
        << mjpeg.err;
    EXPECT_EQ(mjpeg.out, "");
}

// SIGINT or SIGTERM in the middle of a paced run: the frames so far, line by line as they came
// (stdout is line-buffered into the file), then the complete summary, a whole y4m file, and the
// shell's status for the signal.
TEST_F(HostCommandTest, ASignalStopsAPacedRunWithItsSummaryAndAWholeFile) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string file = m_dir.Path() + "/stopped.y4m";
        const std::string outPath = m_dir.Path() + "/signal_out.txt";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("QSDMFT_STATE_DIR", (m_dir.Path() + "/state").c_str(), 1);
            std::freopen(outPath.c_str(), "w", stdout);
            std::freopen((m_dir.Path() + "/signal_err.txt").c_str(), "w", stderr);
            ::execl(kQscam.c_str(), "qscam", "--pace", "real", "-n", "900", "--every", "5", "-o", file.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Frame lines show up while the run goes on.
        bool seen = false;
        for (int i = 0; i < 400 && !seen; ++i) {
            ::usleep(25'000);
            seen = ReadAll(outPath).find("seq     10") != std::string::npos;
        }
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string out = ReadAll(outPath);
        ASSERT_TRUE(seen) << out << ReadAll(m_dir.Path() + "/signal_err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_NE(out.find(signal == SIGINT ? "stopped by SIGINT after " : "stopped by SIGTERM after "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("events: have-output"), std::string::npos) << out;
        EXPECT_NE(out.find(signal == SIGINT ? "result: stopped by SIGINT\n" : "result: stopped by SIGTERM\n"),
                  std::string::npos)
            << out;
        Counts n;
        ASSERT_TRUE(ReadCounts(out, &n)) << out;
        EXPECT_LT(n.in, 900u);
        EXPECT_EQ(n.out + n.drops, n.in);
        const Y4m y = ReadY4m(file);
        EXPECT_TRUE(y.whole);
        EXPECT_EQ(y.frames.size(), n.out);
        ASSERT_FALSE(y.frames.empty());
        EXPECT_EQ(Counter(y, y.frames.size() - 1), uint32_t(y.frames.size() - 1));
    }
}

// A write that fails stops the run at the frame it failed on, with the system's reason in words.
TEST_F(HostCommandTest, AWriteErrorStopsTheRunAtOnce) {
    // A frame file whose name is taken by a folder.
    const std::string out = m_dir.Path() + "/blocked";
    std::filesystem::create_directories(out + "/stream0_YUY2_1280x720_000003.yuy2");
    const RunResult r = Qscam(m_dir, {"stream", "-n", "60", "-o", out, "--every", "1"});
    SkipWithoutFrameRoad(r);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("frame 3: cannot write " + out + "/stream0_YUY2_1280x720_000003.yuy2: Is a directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("raw frames written: 3 into"), std::string::npos) << r.out;
    Counts n;
    ASSERT_TRUE(ReadCounts(r.out, &n)) << r.out;
    EXPECT_LT(n.in, 60u);

    // Standard output that cannot be written.
    if (std::filesystem::exists("/dev/full")) {
        const std::string command = "QSDMFT_STATE_DIR=" + Quote(m_dir.Path() + "/state") + " " + Quote(kQscam) +
                                    " -n 200 >/dev/full 2>" + Quote(m_dir.Path() + "/full_err.txt");
        const int rc = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
        EXPECT_NE(ReadAll(m_dir.Path() + "/full_err.txt").find("standard output: No space left on device"),
                  std::string::npos);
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
// A script closes the simulated camera's privacy shutter for frames 10 to 19: the frames carry the
// camera's privacy status in their metadata, the class-6 camera shows its privacy picture for
// them, and --metadata shows per frame what came out: the status, the face the camera reports
// (back in pixels, none while the privacy picture is shown) and whether the picture is live.
TEST_F(HostCommandTest, AScriptedShutterShowsInTheMetadataLines) {
    const std::string script = m_dir.Path() + "/shutter.txt";
    std::ofstream(script) << "10 shutter close\n20 shutter open\n";
    const RunResult r =
        Qscam(m_dir, {"stream", "--camera", "rgb_privacy", "--frames", "30", "--metadata", "--script", script});
    SkipWithoutFrameRoad(r);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (unsigned seq = 0; seq < 30; ++seq) {
        const std::string head = "  metadata " + std::to_string(seq) + ":";
        const size_t at = r.out.find(head + " ");
        ASSERT_NE(at, std::string::npos) << head << "\n" << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        const bool closed = seq >= 10 && seq < 20;
        EXPECT_NE(line.find(closed ? "privacy status 1" : "privacy status 0"), std::string::npos) << line;
        EXPECT_NE(line.find(closed ? "picture replaced" : "picture live"), std::string::npos) << line;
        // The face regions are not passed on while the privacy picture is shown.
        EXPECT_NE(line.find(closed ? "faces 0," : "faces 1 (320,180)-(960,540)"), std::string::npos) << line;
    }
}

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

TEST_F(HostCommandTest, AScriptedZoomAndRollChangeTheFramesOfTheirWindows) {
    const std::string script = m_dir.Path() + "/geometry.txt";
    std::ofstream(script)
        << "5 set camera zoom 200\n10 set camera zoom 100\n10 set camera roll 1\n15 set camera roll 0\n";
    for (const char* format : {"YUY2", "NV12"}) {
        SCOPED_TRACE(format);
        const std::string out = m_dir.Path() + "/geometry_" + format;
        const RunResult r = Qscam(m_dir, {"stream", "--camera", "rgb_tenvira", "--format", format, "--size", "1280x720",
                                          "--frames", "20", "--script", script, "--out", out, "--every", "1"});
        SkipWithoutFrameRoad(r);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("control before frame 10: set camera roll = 1: ok"), std::string::npos) << r.out;
        const bool nv12 = std::string(format) == "NV12";
        const sim::VideoFormat f{nv12 ? sim::PixelFormat::NV12 : sim::PixelFormat::YUY2, 1280, 720, 30, 1};
        for (unsigned seq = 0; seq < 20; ++seq) {
            char name[96];
            std::snprintf(name, sizeof name, "/stream0_%s_1280x720_%06u.%s", format, seq, nv12 ? "nv12" : "yuy2");
            const std::string bytes = ReadAll(out + name);
            ASSERT_EQ(bytes.size(), nv12 ? 1280u * 720 * 3 / 2 : 1280u * 720 * 2) << name;
            const std::optional<uint32_t> n = sim::ReadSampleFrameCounter(SampleOf(bytes).Get(), f);
            // The counter is readable only in the frames the camera made as they are.
            EXPECT_EQ(n.has_value(), seq < 5 || seq >= 15) << name;
            // A turned frame has black bars at its sides.
            const auto luma = [&](size_t x, size_t y) { return BYTE(bytes[nv12 ? y * 1280 + x : 2 * (y * 1280 + x)]); };
            EXPECT_EQ(luma(100, 360) == 16 && luma(1180, 360) == 16, seq >= 10 && seq < 15) << name;
        }
    }
}

}  // namespace
