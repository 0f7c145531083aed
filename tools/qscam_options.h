// qscam's command line: the subcommands, their options, the control names and the control script.
// Parsing is pure (no file is read here; the caller reads the script it names), so every error is
// a message and a usage exit, never a half-started session. The parser is in qscam_cli.cpp.
#pragma once
#include <windows.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SimProfile.h"

namespace qscam {

// Exit statuses of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the session or request ran and failed
inline constexpr int kExitUsage = 2;   // the command line or a script is wrong

enum class Command : uint8_t { Stream, List, Controls, SelfCheck, Help, Version };

// A control the host can name: its KS property set, id and name. The sets are the camera-control
// and video-proc-amp sets and the module's custom set, whose values travel in the 40-byte
// KSPROPERTY_CAMERACONTROL_S layout (the proc-amp layout is the same), and the platform's extended
// camera-control set, whose values travel in its extended-property payload.
enum class ControlSet : uint8_t { Camera, ProcAmp, Custom, Extended };

// How a control's value reads: a number, on/off, or one of a menu's entries.
// Extended controls: Flags (the number is the control's mode flags), Level (0 is off, any other
// number on with that power), VideoProc (the number is the manual value of a 64-byte control).
enum class ControlKind : uint8_t { Integer, Boolean, Menu, Flags, Level, VideoProc };

struct MenuEntry {
    LONG value;
    const char* name;
};

struct ControlName {
    ControlSet set;
    ULONG id;
    const char* name;
    ControlKind kind = ControlKind::Integer;
    std::vector<MenuEntry> menu = {};  // Menu: the entries by value
};

// Every named control, in set order then id order: the one table of the sets and ids the host
// speaks of.
const std::vector<ControlName>& ControlNames();
const GUID& ControlSetGuid(ControlSet set);
std::string_view ControlSetName(ControlSet set);  // "camera", "procamp", "custom", "extended"
std::optional<ControlSet> ParseControlSet(std::string_view text);
// An id of the set by name ("zoom") or number ("3").
std::optional<ULONG> ParseControlId(ControlSet set, std::string_view text);
// The control's name, or its number as text.
std::string ControlIdName(ControlSet set, ULONG id);
// The table's entry of the control; null for an id it does not name.
const ControlName* FindControl(ControlSet set, ULONG id);
// Every set, in table order.
std::vector<ControlSet> ControlSets();

// Values of the command line and of scripts. Each is false for a malformed value.
// "SET:ID" (camera:3, custom:rotation) or a control name that is unique across the sets (zoom).
bool ParseControlRef(std::string_view text, ControlSet* set, ULONG* id);
// "WxH" (or "WXH") of 1..16384 each.
bool ParseFrameSize(std::string_view text, uint32_t* width, uint32_t* height);
// "N,M,...", sorted, each once.
bool ParseNumberList(std::string_view text, std::vector<uint32_t>* out);
// An output format by name, any case (YUY2, NV12, MJPG, L8).
std::optional<sim::PixelFormat> ParseFormatName(std::string_view text);
// The names ParseFormatName takes, as "YUY2, NV12, MJPG, L8".
std::string FormatNames();
// A decimal number of T's range, nothing else.
template <class T>
bool ParseNumber(std::string_view text, T* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

// One SET, before frame `frame` of a stream session (0 for a controls session).
struct ControlSetting {
    uint32_t frame = 0;
    unsigned line = 0;  // of the script it came from, for messages (0: the command line)
    ControlSet set = ControlSet::Camera;
    ULONG id = 0;
    LONG value = 0;
};

// A change of the simulated camera before frame `frame` of a stream session: its privacy shutter
// closed or opened, a palm held up or taken away, its frames stopped or sent again.
struct CameraAction {
    enum class Kind : uint8_t { Shutter, Palm, Frames };
    uint32_t frame = 0;
    unsigned line = 0;
    Kind kind = Kind::Shutter;
    bool on = false;  // shutter closed, palm up, frames stopped
};

// Parses a control script: one "<frame> set <set> <id> <value>" per line, and with `actions` also
// "<frame> shutter close|open", "<frame> palm on|off" and "<frame> frames stop|go"; blank lines
// are skipped and a '#' starts a comment to the end of the line. Sorted by frame (stable). False
// with *error naming the line.
bool ParseControlScript(std::string_view text, std::vector<ControlSetting>* out, std::string* error,
                        std::vector<CameraAction>* actions = nullptr);

enum class Pace : uint8_t { Fast, Real };

// The session of qscam with no arguments: camera rgb_decode's MJPEG 1920x1080, which the module
// decodes on its decoder road, delivered as YUY2 at this size.
inline constexpr const char* kDefaultSessionCamera = "rgb_decode";
inline constexpr uint32_t kDefaultSessionWidth = 1920;
inline constexpr uint32_t kDefaultSessionHeight = 1080;

struct Options {
    Command command = Command::Stream;
    std::string helpTopic;                    // help: the command asked about; empty for all
    std::string camera = "rgb_three_stream";  // a profile name in sim/camera/profiles, or a .ini path
    bool cameraGiven = false;                 // --camera was on the command line
    std::string modulePath;                   // empty: the module built beside the tool
    std::string machine;                      // machine fixture folder; empty: the default one

    // stream
    // Without --format and --size, the first type of the stream that the camera offers, or YUY2
    // 1280x720 where it offers that; YUY2 counts as offered at every MJPEG size of a camera whose
    // device settings open the module's decoder road.
    sim::PixelFormat format = sim::PixelFormat::YUY2;
    bool formatGiven = false;
    uint32_t width = 1280;
    uint32_t height = 720;
    bool sizeGiven = false;
    std::optional<uint32_t> streamId;  // the camera's stream to run; empty: its first
    uint32_t frames = 300;
    // Executor workers of the output pin: empty keeps the machine's processor count; 0 is the
    // serial road. Mapped to the processor count the module reads (workers + 2; 2 for serial).
    std::optional<uint32_t> workers;
    Pace pace = Pace::Fast;
    std::string outDir;               // raw frames go here when set
    std::string dumpDir;              // the module's own frame dumps go here when set
    std::vector<uint32_t> snapshots;  // sequence numbers to save as JPEG (into outDir, or ".")
    uint32_t every = 10;              // print a line for every Nth frame (and every irregular one)
    std::string scriptPath;
    std::vector<ControlSetting> script;  // read from scriptPath by the caller of Parse
    std::vector<CameraAction> cameraActions;  // the script's camera lines
    // The camera sends capture metadata; a line per frame shows what came out.
    bool metadata = false;
    bool quiet = false;                  // no frame lines and no summary: errors and the exit status only
    bool json = false;                   // list, controls, stream: one JSON document on stdout
    std::string traceFile;               // the module's trace records as text lines go here
    bool verbose = false;                // the module's information and error records on stderr

    // controls
    std::vector<std::pair<ControlSet, ULONG>> gets;
    std::vector<ControlSetting> sets;
};

// Parses argv (argv[0] is the program): "qscam [COMMAND] [OPTIONS]", options in any order after the
// command, "--opt value" or "--opt=value"; no command is the stream command. False with *error for
// an unknown command or option, a missing value, or a value that is malformed or out of range (the
// message lists the valid choices or range). The script file is not read here.
bool ParseArguments(int argc, const char* const* argv, Options* options, std::string* error);

// The processor count that gives the output pin `workers` executor workers (0: serial).
uint32_t ProcessorCountForWorkers(uint32_t workers);

// The usage text of one command ("stream", ...), or of qscam and every command for an empty topic.
std::string UsageText(const std::string& topic = {});

}  // namespace qscam
