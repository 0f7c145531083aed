// qscam's command line and control scripts: what is accepted, and that every mistake is caught
// with a message before any session starts.
#include <gtest/gtest.h>

#include <tuple>

#include <string>
#include <vector>

#include "qscam_options.h"

namespace {

using qscam::Command;
using qscam::ControlSet;

bool Parse(std::vector<const char*> args, qscam::Options* o, std::string* error) {
    args.insert(args.begin(), "qscam");
    return qscam::ParseArguments(int(args.size()), args.data(), o, error);
}

TEST(HostOptionsTest, NoArgumentsIsTheDefaultStreamSession) {
    qscam::Options o;
    std::string error;
    ASSERT_TRUE(Parse({}, &o, &error)) << error;
    EXPECT_EQ(o.command, Command::Stream);
    // The road most cameras take: MJPEG 1920x1080 decoded by the module to YUY2.
    EXPECT_EQ(o.camera, "rgb_decode");
    EXPECT_EQ(o.format, sim::PixelFormat::YUY2);
    EXPECT_EQ(o.width, 1920u);
    EXPECT_EQ(o.height, 1080u);
    EXPECT_GE(o.frames, 100u);
    EXPECT_EQ(o.pace, qscam::Pace::Fast);
    EXPECT_FALSE(o.workers.has_value());
    EXPECT_TRUE(o.outDir.empty());
}

TEST(HostOptionsTest, StreamOptionsAreTaken) {
    qscam::Options o;
    std::string error;
    ASSERT_TRUE(Parse({"stream", "--camera", "rgb_one_stream", "--format", "nv12", "--size", "1920x1080", "--frames",
                       "7", "--workers", "3", "--pace", "real", "--out", "/tmp/x", "--snapshot", "5,1,5", "--every", "2"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.camera, "rgb_one_stream");
    EXPECT_EQ(o.format, sim::PixelFormat::NV12);
    EXPECT_EQ(o.width, 1920u);
    EXPECT_EQ(o.height, 1080u);
    EXPECT_EQ(o.frames, 7u);
    EXPECT_EQ(o.workers, 3u);
    EXPECT_EQ(o.pace, qscam::Pace::Real);
    EXPECT_EQ(o.outDir, "/tmp/x");
    EXPECT_EQ(o.snapshots, (std::vector<uint32_t>{1, 5}));  // sorted, once each
    EXPECT_EQ(o.every, 2u);

    ASSERT_TRUE(Parse({"--workers", "serial"}, &o, &error));
    EXPECT_EQ(o.workers, 0u);
}

// The forms users of other command-line tools type: "--opt=value", short names, options in any
// order after the command, a repeated option's last value, help and version anywhere.
TEST(HostOptionsTest, TheUsualFormsOfACommandLineAreTaken) {
    struct Case {
        std::vector<const char*> args;
        void (*check)(const qscam::Options&);
    };
    const Case cases[] = {
        {{"stream", "--frames=7", "--size=640x360"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.frames, 7u);
             EXPECT_EQ(o.width, 640u);
             EXPECT_EQ(o.height, 360u);
         }},
        {{"-n", "7", "-f", "nv12", "-c", "ir_l8", "-s", "640x360", "-o", "/tmp/y", "-w", "serial"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.command, Command::Stream);
             EXPECT_EQ(o.frames, 7u);
             EXPECT_EQ(o.format, sim::PixelFormat::NV12);
             EXPECT_EQ(o.camera, "ir_l8");
             EXPECT_TRUE(o.cameraGiven);
             EXPECT_EQ(o.outDir, "/tmp/y");
             EXPECT_EQ(o.workers, 0u);
         }},
        {{"stream", "--every", "3", "--camera", "rgb_one_stream", "--frames", "5", "--frames", "9"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.frames, 9u);
             EXPECT_EQ(o.every, 3u);
         }},
        {{"--script", "-", "-q"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.scriptPath, "-");
             EXPECT_TRUE(o.quiet);
         }},
        {{"controls", "-g", "zoom", "--set=privacy=1", "--camera=rgb_privacy"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.camera, "rgb_privacy");
             ASSERT_EQ(o.gets.size(), 1u);
             ASSERT_EQ(o.sets.size(), 1u);
             EXPECT_EQ(o.sets[0].id, 8u);
         }},
        {{"help"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.command, Command::Help);
             EXPECT_EQ(o.helpTopic, "");
         }},
        {{"--help"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.command, Command::Help);
             EXPECT_EQ(o.helpTopic, "");
         }},
        {{"help", "controls"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.command, Command::Help);
             EXPECT_EQ(o.helpTopic, "controls");
         }},
        {{"stream", "--frames", "3", "--help"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.command, Command::Help);
             EXPECT_EQ(o.helpTopic, "stream");
         }},
        {{"list", "-h"}, [](const qscam::Options& o) { EXPECT_EQ(o.helpTopic, "list"); }},
        {{"--version"}, [](const qscam::Options& o) { EXPECT_EQ(o.command, Command::Version); }},
        {{"list", "-V", "--module", "/m.so"},
         [](const qscam::Options& o) {
             EXPECT_EQ(o.command, Command::Version);
             EXPECT_EQ(o.modulePath, "/m.so");
         }},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        qscam::Options o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, &o, &error)) << error;
        c.check(o);
    }
}

// Each command's help names its own options and the program.
TEST(HostOptionsTest, HelpOfACommandShowsItsOptions) {
    const std::string stream = qscam::UsageText("stream");
    EXPECT_NE(stream.find("Usage: qscam stream [OPTIONS]"), std::string::npos) << stream;
    EXPECT_NE(stream.find("-w,--workers N|serial"), std::string::npos) << stream;
    EXPECT_EQ(stream.find("--get"), std::string::npos) << stream;
    const std::string all = qscam::UsageText();
    EXPECT_NE(all.find("Usage: qscam [COMMAND] [OPTIONS]"), std::string::npos) << all;
    for (const char* command : {"stream", "list", "controls", "selfcheck"})
        EXPECT_NE(all.find(std::string("Usage: qscam ") + command), std::string::npos) << command;
}

TEST(HostOptionsTest, WorkersMapToTheProcessorCountTheOutputPinReads) {
    // workers = processors - 2; below 3 processors the pin takes the serial road.
    EXPECT_EQ(qscam::ProcessorCountForWorkers(0), 2u);
    EXPECT_EQ(qscam::ProcessorCountForWorkers(1), 3u);
    EXPECT_EQ(qscam::ProcessorCountForWorkers(4), 6u);
}

TEST(HostOptionsTest, ControlsOptionsNameControlsBySetOrName) {
    qscam::Options o;
    std::string error;
    ASSERT_TRUE(Parse({"controls", "--get", "zoom", "--get", "procamp:13", "--set", "privacy=1", "--set",
                       "custom:rotation=2"},
                      &o, &error))
        << error;
    ASSERT_EQ(o.gets.size(), 2u);
    EXPECT_EQ(o.gets[0], std::make_pair(ControlSet::Camera, ULONG(3)));
    EXPECT_EQ(o.gets[1], std::make_pair(ControlSet::ProcAmp, ULONG(13)));
    ASSERT_EQ(o.sets.size(), 2u);
    EXPECT_EQ(o.sets[0].set, ControlSet::Camera);
    EXPECT_EQ(o.sets[0].id, 8u);
    EXPECT_EQ(o.sets[0].value, 1);
    EXPECT_EQ(o.sets[1].set, ControlSet::Custom);
    EXPECT_EQ(o.sets[1].id, 21u);
    EXPECT_EQ(o.sets[1].value, 2);
}

TEST(HostOptionsTest, MistakesAreRejectedWithAMessage) {
    struct Case {
        std::vector<const char*> args;
        const char* message;  // a part of the error text
    };
    const Case cases[] = {
        {{"record"}, "unknown command"},
        {{"record"}, "commands: stream, list, controls, selfcheck, help"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"stream", "extra"}, "unexpected argument \"extra\""},
        {{"--frames"}, "needs a value"},
        {{"--frames", "--every", "2"}, "bad value \"--every\" for --frames"},
        {{"--frames", "0"}, "bad value \"0\" for --frames: a number of 1..1000000"},
        {{"--frames=-1"}, "bad value"},
        {{"--frames", "12x"}, "bad value"},
        {{"--format", "RGB24"}, "bad value \"RGB24\" for --format: one of YUY2, NV12, MJPG, L8"},
        {{"--format", "L16"}, "bad value"},
        {{"--size", "1280"}, "WxH with W and H of 1..16384"},
        {{"--size", "0x720"}, "bad value"},
        {{"--workers", "0"}, "1..256 or serial"},
        {{"--pace", "slow"}, "real or fast"},
        {{"--snapshot", "1,,2"}, "bad value"},
        {{"--every", "0"}, "bad value"},
        {{"list", "--frames", "3"}, "unknown option --frames"},  // a stream option elsewhere
        {{"controls", "--set", "zoom"}, "bad value"},            // no value
        {{"controls", "--get", "warp"}, "bad value"},            // no such control
        {{"controls", "--get", "camera:zoomx"}, "SET one of camera, procamp, custom"},
        {{"help", "record"}, "one of stream, list"},
    };
    for (const Case& c : cases) {
        qscam::Options o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error)) << c.args.front();
        EXPECT_NE(error.find(c.message), std::string::npos) << c.args.front() << ": " << error;
    }
}

TEST(HostOptionsTest, ControlScriptsAreReadInFrameOrder) {
    std::vector<qscam::ControlSetting> script;
    std::string error;
    ASSERT_TRUE(
        qscam::ParseControlScript("# privacy, then zoom\n"
                                  "60 set camera privacy 1 # hide\n"
                                  "\n"
                                  "  10 set camera zoom 200\n"
                                  "90 set custom rotation 2\n"
                                  "60 set procamp 0 -5\n",
                                  &script, &error))
        << error;
    ASSERT_EQ(script.size(), 4u);
    EXPECT_EQ(script[0].frame, 10u);
    EXPECT_EQ(script[0].id, 3u);
    EXPECT_EQ(script[1].frame, 60u);  // equal frames keep the file's order
    EXPECT_EQ(script[1].id, 8u);
    EXPECT_EQ(script[1].value, 1);
    EXPECT_EQ(script[1].line, 2u);
    EXPECT_EQ(script[2].set, ControlSet::ProcAmp);
    EXPECT_EQ(script[2].value, -5);
    EXPECT_EQ(script[3].set, ControlSet::Custom);
    EXPECT_EQ(script[3].id, 21u);

    const char* bad[] = {"x set camera zoom 1", "1 get camera zoom 1", "1 set lens zoom 1", "1 set camera warp 1",
                         "1 set camera zoom 9999999999", "1 set camera zoom"};
    for (const char* line : bad) {
        std::string text = std::string("0 set camera zoom 1\n") + line + "\n";
        EXPECT_FALSE(qscam::ParseControlScript(text, &script, &error)) << line;
        EXPECT_NE(error.find("script line 2"), std::string::npos) << error;
    }
}

// The camera's switches in a stream script: shutter, palm and frames, in frame order with the
// controls; without a place for them (the controls command) they are errors.
TEST(HostOptionsTest, CameraLinesFlipTheSimulatedSwitches) {
    std::vector<qscam::ControlSetting> script;
    std::vector<qscam::CameraAction> actions;
    std::string error;
    ASSERT_TRUE(
        qscam::ParseControlScript("30 shutter open\n5 set camera privacy 1\n10 shutter close\n"
                                  "12 palm on\n40 frames stop\n50 frames go\n",
                                  &script, &error, &actions))
        << error;
    ASSERT_EQ(script.size(), 1u);
    ASSERT_EQ(actions.size(), 5u);
    using Kind = qscam::CameraAction::Kind;
    const std::vector<std::tuple<uint32_t, Kind, bool>> expected = {{10, Kind::Shutter, true},
                                                                    {12, Kind::Palm, true},
                                                                    {30, Kind::Shutter, false},
                                                                    {40, Kind::Frames, true},
                                                                    {50, Kind::Frames, false}};
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(std::make_tuple(actions[i].frame, actions[i].kind, actions[i].on), expected[i]) << i;
    }
    EXPECT_EQ(actions[0].line, 3u);
    for (const char* line : {"1 shutter ajar", "x palm on", "1 frames", "1 palm on now"}) {
        EXPECT_FALSE(qscam::ParseControlScript(line, &script, &error, &actions)) << line;
        EXPECT_NE(error.find("script line 1"), std::string::npos) << error;
    }
    EXPECT_FALSE(qscam::ParseControlScript("1 shutter close\n", &script, &error)) << "no camera lines here";
}

}  // namespace
