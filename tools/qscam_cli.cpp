// qscam's command line on CLI11: one subcommand per command, each with its options added in one
// function below (Add<Command>Options). An option's value is checked in its own callback, which
// throws a ValidationError whose text names the value, the option and what is valid; the parse
// turns CLI11's own errors into the same plain messages.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "qscam_options.h"

namespace qscam {
namespace {

// One row per command typed on the command line. It drives the lookup, the subcommands BuildApp
// adds and the order of the help text. Command::Version has no row, as only the --version flag
// leads to it.
struct CommandEntry {
    Command command;
    const char* name;
    const char* summary;
};
const CommandEntry kCommands[] = {
    {Command::Stream, "stream", "(the default) stream frames of a simulated camera through the module"},
    {Command::List, "list",
     "the simulated cameras (profiles), their streams and formats, and the customer class and BIOS group the "
     "module gives each on the machine"},
    {Command::Controls, "controls", "list, get and set camera-control and video-proc-amp values through the module"},
    {Command::SelfCheck, "selfcheck", "check the platform, the registry and the module as a host sees them"},
    {Command::Help, "help", "this text, or the options of one command (qscam help stream)"},
};

// Gives "stream, list, controls, selfcheck, help" for error texts; the separator is left out while
// the string is still empty.
std::string CommandNames() {
    std::string names;
    for (const CommandEntry& c : kCommands) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
}

// Exact, case-sensitive match. The result points into kCommands and stays valid for the whole run;
// null means there is no such command.
const CommandEntry* FindCommand(std::string_view name) {
    for (const CommandEntry& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The long name of "-n,--frames" ("--frames").
std::string LongName(const std::string& names) {
    // For "-n,--frames" the dashes are found at 3 and no comma follows, so the rest of the string
    // is the name. A string without a long name comes back whole.
    const size_t at = names.find("--");
    if (at == std::string::npos) return names;
    const size_t end = names.find(',', at);
    return names.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Called from inside CLI11's callbacks. The exception leaves app.parse and ParseArguments turns it
// into the error text, such as: bad value "0" for --frames: a number of 1..1000000.
[[noreturn]] void BadValue(const std::string& option, const std::string& value, const std::string& valid) {
    throw CLI::ValidationError("bad value \"" + value + "\" for " + option + ": " + valid);
}

// An option that takes one value: `take` stores it and is false for a bad value; `valid` says
// what a good one is. Given twice, the last one holds.
CLI::Option* AddValue(CLI::App* cmd, const std::string& names, const std::string& typeName, const std::string& help,
                      const std::string& valid, std::function<bool(const std::string&)> take) {
    // The callback runs during the parse, long after this function has returned, so the name, the
    // valid text and take are captured by value. What take itself points to, the Options, has to
    // outlive the parse.
    const std::string name = LongName(names);
    CLI::Option* option = cmd->add_option_function<std::string>(
        names,
        [name, valid, take](const std::string& v) {
            if (!take(v)) BadValue(name, v, valid);
        },
        help);
    // TakeLast hands only the final value to the callback: with --frames 10 --frames 20, take sees
    // 20 alone.
    return option->type_name(typeName)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// An option given once or more, each value taken in the command line's order.
CLI::Option* AddRepeatable(CLI::App* cmd, const std::string& names, const std::string& typeName,
                           const std::string& help, const std::string& valid,
                           std::function<bool(const std::string&)> take) {
    // Differs from AddValue in keeping all the values: the callback gets them together as a vector
    // and stops at the first bad one.
    const std::string name = LongName(names);
    CLI::Option* option = cmd->add_option_function<std::vector<std::string>>(
        names,
        [name, valid, take](const std::vector<std::string>& values) {
            for (const std::string& v : values)
                if (!take(v)) BadValue(name, v, valid);
        },
        help);
    // A vector option would otherwise go on taking the arguments after it. Size 1, one expected
    // and no extra arguments tie a single value to each use, so --get zoom --get brightness
    // arrives as two entries.
    return option->type_name(typeName)->type_size(1)->expected(1)->allow_extra_args(false)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
}

// A number of lo..hi.
std::function<bool(const std::string&)> Number(uint32_t* out, uint32_t lo, uint32_t hi) {
    // Both bounds are included, and *out is written only once the value has passed, so a bad one
    // leaves the default in place. The pointer is kept in the returned function and must still be
    // valid when the parse calls it.
    return [out, lo, hi](const std::string& v) {
        uint32_t n = 0;
        if (!ParseNumber(v, &n) || n < lo || n > hi) return false;
        *out = n;
        return true;
    };
}

// Words the same bounds for the error text. Callers pass them here and to the check separately, so
// the two have to be kept equal.
std::string Range(uint32_t lo, uint32_t hi) { return "a number of " + std::to_string(lo) + ".." + std::to_string(hi); }

std::function<bool(const std::string&)> Text(std::string* out, bool* given = nullptr) {
    // Refuses an empty value, as from --out "". The optional flag records that the user typed the
    // option, which the stored text alone cannot show when it equals the default.
    return [out, given](const std::string& v) {
        if (v.empty()) return false;
        *out = v;
        if (given) *given = true;
        return true;
    };
}

// Built from ControlNames(), so a name added there shows up in the messages of --get and --set
// without a change here.
std::string ControlChoices() {
    std::string names;
    for (const ControlName& c : ControlNames()) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return "a control name (" + names + ") or SET:ID with SET one of camera, procamp, custom";
}

// Options of every command.
void AddCommonOptions(CLI::App* cmd, bool* version) {
    // The flag goes to a variable of its own, not into Options. ParseArguments looks at it after
    // the parse and lets it replace whichever command was given.
    cmd->add_flag_callback(
        "-V,--version", [version] { *version = true; }, "print the module's version and exit");
}

// The module's trace, of every command that loads the module.
void AddTraceOptions(CLI::App* cmd, Options* o) {
    // Kept apart from the camera options because selfcheck takes the trace options without a
    // camera.
    AddValue(cmd, "--trace", "FILE", "write the module's trace records to FILE, a line each", "a file",
             Text(&o->traceFile));
    cmd->add_flag_callback(
        "-v,--verbose", [o] { o->verbose = true; }, "print the module's information and error records on stderr");
}

// The camera, the module and the machine, of the commands that load the module on a camera.
void AddCameraOptions(CLI::App* cmd, Options* o) {
    // cameraGiven is set along with the name, so a default camera can be told from the same one
    // asked for by name.
    AddValue(cmd, "-c,--camera", "P",
             "profile name in sim/camera/profiles or a profile file (default rgb_three_stream)",
             "a profile name (qscam list) or a profile file", Text(&o->camera, &o->cameraGiven));
    AddValue(cmd, "--module", "PATH", "the module to load (default: libQsDMFTNB.so of this build)", "a file",
             Text(&o->modulePath));
    AddTraceOptions(cmd, o);
}

void AddMachineOption(CLI::App* cmd, Options* o) {
    AddValue(cmd, "--machine", "DIR|NAME",
             "machine fixture seeding an in-memory registry: a folder or a name of\ntests/data/machines (default "
             "win11-26100)",
             "a folder or a machine name", Text(&o->machine));
}

// `what` is put into the help sentence only; the flag sets the same field for each command that
// has it.
void AddJsonFlag(CLI::App* cmd, Options* o, const char* what) {
    cmd->add_flag_callback(
        "--json", [o] { o->json = true; }, std::string("print ") + what + " as one JSON document");
}

void AddStreamOptions(CLI::App* cmd, Options* o) {
    AddCameraOptions(cmd, o);
    AddMachineOption(cmd, o);
    // A bad name still sets formatGiven, but the false return then throws and ParseArguments drops
    // its local Options, so the caller never sees it.
    AddValue(
        cmd, "-f,--format", "F",
        "output format " + FormatNames() + " (default: YUY2, or the camera's first\nformat where it offers no YUY2)",
        "one of " + FormatNames(), [o](const std::string& v) {
            const std::optional<sim::PixelFormat> f = ParseFormatName(v);
            if (f) o->format = *f;
            o->formatGiven = true;
            return f.has_value();
        });
    // The parse result doubles as the given mark: sizeGiven is true only after a size that was
    // read successfully.
    AddValue(cmd, "-s,--size", "WxH", "output frame size (default: 1280x720, or the format's first size)",
             "WxH with W and H of 1..16384",
             [o](const std::string& v) { return o->sizeGiven = ParseFrameSize(v, &o->width, &o->height); });
    // Ids start at 0, so 0 is a real choice here and not a sign for "not given".
    AddValue(cmd, "--stream", "N", "the camera's stream to run, by id (qscam list; default: the first)", Range(0, 255),
             [o](const std::string& v) {
                 uint32_t n = 0;
                 if (!ParseNumber(v, &n) || n > 255) return false;
                 o->streamId = n;
                 return true;
             });
    AddValue(cmd, "-n,--frames", "N", "frames to push (default 300)", Range(1, 1000000),
             Number(&o->frames, 1, 1000000));
    // Stored as the worker count, with 0 standing for serial. A typed 0 is refused by the lower
    // bound, so serial is reached only by its word or by --serial. By the rule in the help text, 4
    // workers mean a machine of 6 processors.
    AddValue(cmd, "-w,--workers", "N|serial",
             "executor workers of the output pin: the module sizes its executor as the\n"
             "processor count minus 2 and takes the serial road below 3 processors, so N\n"
             "sets the machine's processor count to N + 2 and \"serial\" sets it to 2\n"
             "(default: the real processor count)",
             Range(1, 256) + " or serial", [o](const std::string& v) {
                 uint32_t n = 0;
                 if (v == "serial")
                     n = 0;
                 else if (!ParseNumber(v, &n) || n < 1 || n > 256)
                     return false;
                 o->workers = n;
                 return true;
             });
    cmd->add_flag_callback(
        "--serial", [o] { o->workers = 0; }, "the same as --workers serial");
    AddValue(cmd, "--pace", "real|fast",
             "real: frames at the stream's rate; fast: the next frame when the last came\nout (default fast)",
             "real or fast", [o](const std::string& v) {
                 if (v != "real" && v != "fast") return false;
                 o->pace = v == "real" ? Pace::Real : Pace::Fast;
                 return true;
             });
    AddValue(cmd, "-o,--out", "DIR|FILE",
             "FILE.y4m: a y4m file (YUY2 4:2:2, NV12 4:2:0, L8 mono); another file: the packed\n"
             "frames one after another, with the ffplay line that shows them; a folder\n"
             "(or a name without extension): a file per frame, stream<ID>_<FMT>_<W>x<H>_<SEQ>.<fmt>",
             "a file or a folder", Text(&o->outDir));
    AddValue(cmd, "--dump", "DIR",
             "the module's own frame dumps into DIR: every frame it takes in and hands\n"
             "out, as Input_<FMT>_<W>x<H>_<TIME> and Output_... files (its debug options\n"
             "\"SaveInputSample\" and \"SaveOutputSample\"; the module makes DIR, owner-only,\n"
             "when it is missing)",
             "a folder", Text(&o->dumpDir));
    // The list is replaced by what ParseNumberList reads from a single value such as 0,10,20.
    // Whether the numbers lie within the run is checked in ParseArguments, since --frames may
    // stand after this option.
    AddValue(cmd, "--snapshot", "N,...",
             "write JPEG snapshots of these output sequence numbers (beside the output, or in .)",
             "sequence numbers separated by commas",
             [o](const std::string& v) { return ParseNumberList(v, &o->snapshots); });
    AddValue(cmd, "--every", "N", "print a line for every Nth frame and every irregular one (default 10)",
             Range(1, UINT32_MAX), Number(&o->every, 1, UINT32_MAX));
    AddValue(cmd, "--script", "FILE|-",
             "control changes, one \"<frame> set <set> <id> <value>\" a line ('#' starts a\n"
             "comment); set is camera, procamp or custom; id a number or a name (zoom,\n"
             "privacy, brightness, rotation, ...); camera changes \"<frame> shutter close|open\",\n"
             "\"<frame> palm on|off\", \"<frame> frames stop|go\"; - reads standard input",
             "a file", Text(&o->scriptPath));
    cmd->add_flag_callback(
        "-q,--quiet", [o] { o->quiet = true; }, "print no frame lines and no summary, only errors");
    cmd->add_flag_callback(
        "--metadata", [o] { o->metadata = true; },
        "the camera sends capture metadata (illumination, gains, vendor status, privacy,\n"
        "faces); a line per frame shows what came out and whether the picture is live");
    AddJsonFlag(cmd, o, "the summary, without frame lines,");
}

void AddListOptions(CLI::App* cmd, Options* o) {
    AddCameraOptions(cmd, o);
    AddMachineOption(cmd, o);
    AddJsonFlag(cmd, o, "the cameras");
}

void AddControlsOptions(CLI::App* cmd, Options* o) {
    AddCameraOptions(cmd, o);
    AddMachineOption(cmd, o);
    // Each reference is added to gets in the order typed. It is parsed into a local pair first, so
    // a bad one adds nothing.
    AddRepeatable(cmd, "-g,--get", "CONTROL", "read one control (a name, or SET:ID such as camera:3); repeatable",
                  ControlChoices(), [o](const std::string& v) {
                      std::pair<ControlSet, ULONG> ref;
                      if (!ParseControlRef(v, &ref.first, &ref.second)) return false;
                      o->gets.push_back(ref);
                      return true;
                  });
    AddRepeatable(
        cmd, "--set", "CONTROL=V", "set one control, then read it back; repeatable",
        "CONTROL=VALUE with CONTROL " + ControlChoices() + ", and VALUE a 32-bit integer", [o](const std::string& v) {
            // Splits at the first '=': zoom=200 gives the name zoom and the value 200. A missing
            // '=' is tested first, because the substr calls below rely on a real position, and the
            // setting is stored only when both halves were read.
            const size_t eq = v.find('=');
            ControlSetting s;
            if (eq == std::string::npos || !ParseControlRef(std::string_view(v).substr(0, eq), &s.set, &s.id) ||
                !ParseNumber(std::string_view(v).substr(eq + 1), &s.value))
                return false;
            o->sets.push_back(s);
            return true;
        });
    AddJsonFlag(cmd, o, "the controls");
    cmd->footer(
        "With neither --get nor --set, every named control is listed with its range and value, or why it did not "
        "answer.");
}

// No --camera and no --module here, so after this command those count as unknown options.
void AddSelfCheckOptions(CLI::App* cmd, Options* o) {
    AddMachineOption(cmd, o);
    AddTraceOptions(cmd, o);
}

void AddHelpOptions(CLI::App* cmd, Options* o) {
    // A name without dashes makes this a positional argument, as in "qscam help stream". Without
    // it helpTopic stays empty, which UsageText takes as a request for the whole text.
    cmd->add_option_function<std::string>(
           "command",
           [o](const std::string& v) {
               // This check keeps UsageText working: it looks the topic up among the subcommands
               // and CLI11 throws for a name it does not have.
               if (!FindCommand(v)) BadValue("help", v, "one of " + CommandNames());
               o->helpTopic = v;
           },
           "the command to describe")
        ->type_name("COMMAND");
}

constexpr char kFooter[] =
    "Exit status: 0 on success, 1 when the session or a request failed, 2 for a usage error,\n"
    "130 or 143 for a stream stopped by SIGINT or SIGTERM.";

// The whole command line. *version is set by --version.
void BuildApp(CLI::App* app, Options* o, bool* version) {
    // ParseArguments and UsageText both build their app here, so the help always describes the
    // options that are parsed. The callbacks keep the pointers o and version, which therefore have
    // to live as long as app is in use.
    app->name("qscam");
    app->description(
        "The camera engineer's command for the simulated cameras and the transform module.\n"
        "With no command, qscam streams the default session: with no arguments at all, the road most\n"
        "cameras take, camera rgb_decode's MJPEG 1920x1080 decoded by the module to YUY2.");
    app->footer(kFooter);
    // At most one command. The lower bound of 0 also makes CLI11 print the command in square
    // brackets, and together with the label below it forms the usage line that UsageText searches
    // for.
    app->require_subcommand(0, 1);
    app->get_formatter()->label("SUBCOMMAND", "COMMAND");
    for (const CommandEntry& c : kCommands) {
        CLI::App* cmd = app->add_subcommand(c.name, c.summary);
        cmd->group("Commands");
        cmd->allow_extras();  // reported as unknown options below, with the command's name
        // The help command has no --version, so there it ends up as an unknown option.
        if (c.command != Command::Help) AddCommonOptions(cmd, version);
        switch (c.command) {
        case Command::Stream: AddStreamOptions(cmd, o); break;
        case Command::List: AddListOptions(cmd, o); break;
        case Command::Controls: AddControlsOptions(cmd, o); break;
        case Command::SelfCheck: AddSelfCheckOptions(cmd, o); break;
        case Command::Help: AddHelpOptions(cmd, o); break;
        // Never reached from the table, which has no such row; it is listed so that the switch
        // names every command.
        case Command::Version: break;
        }
    }
}

// CLI11's message for an option without its value names the option first ("--frames: ...").
std::string Describe(const CLI::ParseError& e) {
    const std::string what = e.what();
    // Only a wrong number of values is reworded. A message that starts with the option's name is
    // cut at its colon, so "--frames: 1 required" becomes "option --frames needs a value";
    // otherwise the first long name inside the text is used. Other errors, BadValue's among them,
    // pass through unchanged.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const size_t colon = what.find(':');
        const size_t dash = what.find("--");
        if (colon != std::string::npos && what.compare(0, 1, "-") == 0)
            return "option " + what.substr(0, colon) + " needs a value";
        if (dash != std::string::npos) {
            const size_t end = what.find_first_of(" ,", dash);
            return "option " + what.substr(dash, end - dash) + " needs a value";
        }
    }
    return what;
}

}  // namespace

bool ParseArguments(int argc, const char* const* argv, Options* options, std::string* error) {
    // A copy of the pointers, so a command can be put in without touching argv. The program name
    // has to be there, as the insertion below goes right after it.
    std::vector<const char*> args(argv, argv + argc);
    if (args.size() < 2 || args[1][0] == '-') {
        // Caught before "stream" is put in, which would turn a plain "qscam --help" into the help
        // of stream alone. The empty topic left by the reset stands for the full text.
        if (args.size() >= 2 && (std::string_view(args[1]) == "-h" || std::string_view(args[1]) == "--help")) {
            *options = Options{};
            options->command = Command::Help;
            return true;
        }
        // So "qscam -n 5" is parsed as "qscam stream -n 5", and "qscam" alone as "qscam stream".
        args.insert(args.begin() + 1, "stream");  // options without a command are the stream's
    } else if (!FindCommand(args[1])) {
        *error = "unknown command \"" + std::string(args[1]) + "\" (commands: " + CommandNames() + ")";
        return false;
    }
    // Cannot be null: args[1] is either the "stream" just put in or a name that was found above.
    const CommandEntry* command = FindCommand(args[1]);

    // Filled by the callbacks and handed over only at the end, so *options keeps its old contents
    // when an error is returned. Declared before app, it also outlives the callbacks that point to
    // it.
    Options o;
    bool version = false;
    CLI::App app;
    BuildApp(&app, &o, &version);
    try {
        app.parse(int(args.size()), args.data());
    } catch (const CLI::CallForHelp&) {
        *options = Options{};
        // Reached by "qscam list --help". CLI11's CallForHelp is itself a ParseError, so its
        // handler has to stand before the general one or the request would be reported as an
        // error.
        options->command = Command::Help;
        options->helpTopic = command->name;
        return true;
    } catch (const CLI::ParseError& e) {
        *error = Describe(e);
        return false;
    }
    // Arguments CLI11 could not place were let through by allow_extras and are collected here.
    // Only the first is reported, and a lone "-" counts as an argument, not as an option.
    const std::vector<std::string> extras = app.get_subcommand(command->name)->remaining();
    if (!extras.empty()) {
        const std::string& first = extras.front();
        *error = first.size() > 1 && first[0] == '-'
                     ? "unknown option " + first + " for qscam " + command->name
                     : "unexpected argument \"" + first + "\" for qscam " + command->name;
        return false;
    }
    // --version wins over the command it was given with, so "qscam list --version" becomes
    // Command::Version.
    o.command = version ? Command::Version : command->command;
    // Tests argc and not args.size(), which is at least 2 by now. "qscam stream" has two arguments
    // and so keeps the ordinary defaults.
    if (argc < 2) {
        // The default session: a camera's MJPEG decoded on the module's decoder road.
        o.camera = kDefaultSessionCamera;
        // sizeGiven stays false, so these numbers are not marked as a size the user typed.
        o.width = kDefaultSessionWidth;
        o.height = kDefaultSessionHeight;
    }
    // Sequence numbers of a run of N frames are 0..N-1.
    if (o.command == Command::Stream && !o.snapshots.empty() && o.snapshots.back() >= o.frames) {
        *error = "bad value " + std::to_string(o.snapshots.back()) + " for --snapshot: past the last frame (" +
                 std::to_string(o.frames - 1) + ") of a run of " + std::to_string(o.frames) + " frames";
        // Only the last number is compared, which relies on the list being in ascending order.
        // With the default 300 frames, 299 is accepted and 300 ends here.
        return false;
    }
    *options = std::move(o);
    return true;
}

// The topic is empty or the exact name of a command. Nothing is parsed here; o and version only
// give BuildApp's callbacks something to point to.
std::string UsageText(const std::string& topic) {
    Options o;
    bool version = false;
    CLI::App app;
    BuildApp(&app, &o, &version);
    // CLI11 names a subcommand's usage without the program, and puts the command last.
    const auto commandHelp = [&app](const char* name) {
        std::string text = app.get_subcommand(name)->help();
        const std::string usage = std::string("Usage: ") + name;
        const size_t at = text.find(usage);
        // If CLI11 words the line differently, the search finds nothing and its text is returned
        // as it is.
        if (at != std::string::npos) text.replace(at, usage.size(), "Usage: qscam " + std::string(name));
        return text;
    };
    if (!topic.empty()) return commandHelp(topic.c_str());
    std::string text = app.help();
    const std::string usage = "Usage: qscam [OPTIONS] [COMMAND]";
    const size_t at = text.find(usage);
    if (at != std::string::npos) text.replace(at, usage.size(), "Usage: qscam [COMMAND] [OPTIONS]");
    // Adds a section for each command but help, which still has its line in the command list and
    // its own text under "qscam help help".
    for (const CommandEntry& c : kCommands)
        if (c.command != Command::Help) text += "\n" + commandHelp(c.name);
    return text;
}

}  // namespace qscam
