#include "qscam_options.h"

#include <ksmedia.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "controls/ControlSets.h"

namespace qscam {
namespace {

// Names of the controls the host speaks of: ids of the platform's camera-control and
// video-proc-amp sets (ksmedia.h) and the module's custom rotation property.
const std::vector<ControlName> kControlNames = {
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_PAN, "pan"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_TILT, "tilt"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_ROLL, "roll"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_ZOOM, "zoom"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_EXPOSURE, "exposure"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_IRIS, "iris"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_FOCUS, "focus"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_SCANMODE, "scanmode"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_PRIVACY, "privacy"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_FOCAL_LENGTH, "focal_length"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY, "auto_exposure_priority"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, "brightness"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, "contrast"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, "hue"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_SATURATION, "saturation"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_SHARPNESS, "sharpness"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_GAMMA, "gamma"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, "colorenable"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, "whitebalance"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION, "backlight_compensation"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_GAIN, "gain"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, "powerline_frequency"},
    {ControlSet::Custom, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION, "rotation"},
};

// Set names on the command line and in scripts.
struct SetEntry {
    ControlSet set;
    const char* name;
    const GUID* guid;
};
const SetEntry kSets[] = {
    {ControlSet::Camera, "camera", &PROPSETID_VIDCAP_CAMERACONTROL},
    {ControlSet::ProcAmp, "procamp", &PROPSETID_VIDCAP_VIDEOPROCAMP},
    {ControlSet::Custom, "custom", &QUORVEX_CUSTOM_PROP},
};

// Output formats of a stream session.
struct FormatEntry {
    const char* name;
    sim::PixelFormat format;
};
const FormatEntry kFormats[] = {
    {"YUY2", sim::PixelFormat::YUY2},
    {"NV12", sim::PixelFormat::NV12},
    {"MJPG", sim::PixelFormat::MJPG},
    {"L8", sim::PixelFormat::L8},  // the infrared camera's format
};

// Options and the commands that take them.
constexpr unsigned CommandBit(Command c) { return 1u << unsigned(c); }
constexpr unsigned kStream = CommandBit(Command::Stream), kList = CommandBit(Command::List),
                   kControls = CommandBit(Command::Controls), kSelfCheck = CommandBit(Command::SelfCheck);
struct OptionEntry {
    const char* name;
    bool takesValue;
    unsigned commands;
};
const OptionEntry kOptions[] = {
    {"--camera", true, kStream | kList | kControls},
    {"--module", true, kStream | kList | kControls},
    {"--machine", true, kStream | kList | kControls | kSelfCheck},
    {"--format", true, kStream},
    {"--size", true, kStream},
    {"--frames", true, kStream},
    {"--workers", true, kStream},
    {"--serial", false, kStream},
    {"--pace", true, kStream},
    {"--out", true, kStream},
    {"--snapshot", true, kStream},
    {"--every", true, kStream},
    {"--script", true, kStream},
    {"--get", true, kControls},
    {"--set", true, kControls},
};

template <class T>
bool ParseNumber(std::string_view text, T* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && ptr == end;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool ParseSize(std::string_view text, uint32_t* width, uint32_t* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    return ParseNumber(text.substr(0, x), width) && ParseNumber(text.substr(x + 1), height) && *width > 0 &&
           *height > 0 && *width <= 16384 && *height <= 16384;
}

bool ParseList(std::string_view text, std::vector<uint32_t>* out) {
    out->clear();
    while (true) {
        const size_t comma = text.find(',');
        uint32_t n = 0;
        if (!ParseNumber(text.substr(0, comma), &n)) return false;
        out->push_back(n);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return true;
}

// "SET:ID" or a control name that is unique across the sets ("zoom").
bool ParseControlRef(std::string_view text, ControlSet* set, ULONG* id) {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        const std::optional<ControlSet> s = ParseControlSet(text.substr(0, colon));
        if (!s) return false;
        const std::optional<ULONG> i = ParseControlId(*s, text.substr(colon + 1));
        if (!i) return false;
        *set = *s;
        *id = *i;
        return true;
    }
    for (const ControlName& c : kControlNames)
        if (EqualsNoCase(text, c.name)) {
            *set = c.set;
            *id = c.id;
            return true;
        }
    return false;
}

std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

const std::vector<ControlName>& ControlNames() { return kControlNames; }

const GUID& ControlSetGuid(ControlSet set) {
    for (const SetEntry& s : kSets)
        if (s.set == set) return *s.guid;
    return GUID_NULL;
}

std::string_view ControlSetName(ControlSet set) {
    for (const SetEntry& s : kSets)
        if (s.set == set) return s.name;
    return "?";
}

std::optional<ControlSet> ParseControlSet(std::string_view text) {
    for (const SetEntry& s : kSets)
        if (EqualsNoCase(text, s.name)) return s.set;
    return std::nullopt;
}

std::optional<ULONG> ParseControlId(ControlSet set, std::string_view text) {
    ULONG id = 0;
    if (ParseNumber(text, &id)) return id;
    for (const ControlName& c : kControlNames)
        if (c.set == set && EqualsNoCase(text, c.name)) return c.id;
    return std::nullopt;
}

std::string ControlIdName(ControlSet set, ULONG id) {
    for (const ControlName& c : kControlNames)
        if (c.set == set && c.id == id) return c.name;
    return std::to_string(id);
}

bool ParseControlScript(std::string_view text, std::vector<ControlSetting>* out, std::string* error) {
    std::vector<ControlSetting> settings;
    unsigned lineNumber = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        ++lineNumber;
        const std::vector<std::string_view> w = SplitWords(line);
        if (w.empty() || w[0][0] == '#') continue;
        ControlSetting s;
        std::optional<ControlSet> set;
        std::optional<ULONG> id;
        const char* problem = nullptr;
        if (w.size() != 5 || w[1] != "set")
            problem = "expected \"<frame> set <set> <id> <value>\"";
        else if (!ParseNumber(w[0], &s.frame))
            problem = "the frame is not a number";
        else if (!(set = ParseControlSet(w[2])))
            problem = "the set is none of camera, procamp, custom";
        else if (!(id = ParseControlId(*set, w[3])))
            problem = "the id is neither a number nor a control of that set";
        else if (!ParseNumber(w[4], &s.value))
            problem = "the value is not a 32-bit integer";
        if (problem) {
            *error = "script line " + std::to_string(lineNumber) + ": " + problem;
            return false;
        }
        s.set = *set;
        s.id = *id;
        settings.push_back(s);
    }
    std::stable_sort(settings.begin(), settings.end(),
                     [](const ControlSetting& a, const ControlSetting& b) { return a.frame < b.frame; });
    *out = std::move(settings);
    return true;
}

uint32_t ProcessorCountForWorkers(uint32_t workers) { return workers == 0 ? 2 : workers + 2; }

bool ParseArguments(int argc, const char* const* argv, Options* options, std::string* error) {
    Options o;
    int i = 1;
    if (i < argc && argv[i][0] != '-') {
        const std::string_view sub = argv[i++];
        if (sub == "stream") o.command = Command::Stream;
        else if (sub == "list") o.command = Command::List;
        else if (sub == "controls") o.command = Command::Controls;
        else if (sub == "selfcheck") o.command = Command::SelfCheck;
        else if (sub == "help") o.command = Command::Help;
        else {
            *error = "unknown command \"" + std::string(sub) + "\"";
            return false;
        }
    }
    for (; i < argc; ++i) {
        const std::string_view opt = argv[i];
        if (opt == "-h" || opt == "--help") {
            o.command = Command::Help;
            *options = std::move(o);
            return true;
        }
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& e : kOptions)
            if (opt == e.name && (e.commands & CommandBit(o.command))) entry = &e;
        if (!entry) {
            *error = "unknown option " + std::string(opt) + " for this command";
            return false;
        }
        const char* value = nullptr;
        if (entry->takesValue) {
            if (i + 1 >= argc) {
                *error = "option " + std::string(opt) + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        const std::string_view v = value ? value : "";
        bool ok = true;
        if (opt == "--camera") {
            o.camera = v;
            o.cameraGiven = true;
            ok = !v.empty();
        } else if (opt == "--module") {
            o.modulePath = v;
            ok = !v.empty();
        } else if (opt == "--machine") {
            o.machine = v;
            ok = !v.empty();
        } else if (opt == "--format") {
            ok = false;
            for (const FormatEntry& f : kFormats)
                if (EqualsNoCase(v, f.name)) {
                    o.format = f.format;
                    ok = true;
                }
        } else if (opt == "--size") {
            ok = ParseSize(v, &o.width, &o.height);
        } else if (opt == "--frames") {
            ok = ParseNumber(v, &o.frames) && o.frames > 0 && o.frames <= 1000000;
        } else if (opt == "--workers") {
            uint32_t n = 0;
            if (v == "serial") o.workers = 0;
            else if ((ok = ParseNumber(v, &n) && n >= 1 && n <= 256)) o.workers = n;
        } else if (opt == "--serial") {
            o.workers = 0;
        } else if (opt == "--pace") {
            if (v == "fast") o.pace = Pace::Fast;
            else if (v == "real") o.pace = Pace::Real;
            else ok = false;
        } else if (opt == "--out") {
            o.outDir = v;
            ok = !v.empty();
        } else if (opt == "--snapshot") {
            ok = ParseList(v, &o.snapshots);
        } else if (opt == "--every") {
            ok = ParseNumber(v, &o.every) && o.every > 0;
        } else if (opt == "--script") {
            o.scriptPath = v;
            ok = !v.empty();
        } else if (opt == "--get") {
            std::pair<ControlSet, ULONG> ref;
            if ((ok = ParseControlRef(v, &ref.first, &ref.second))) o.gets.push_back(ref);
        } else if (opt == "--set") {
            // CONTROL=VALUE
            const size_t eq = v.find('=');
            ControlSetting s;
            ok = eq != std::string_view::npos && ParseControlRef(v.substr(0, eq), &s.set, &s.id) &&
                 ParseNumber(v.substr(eq + 1), &s.value);
            if (ok) o.sets.push_back(s);
        }
        if (!ok) {
            *error = "bad value \"" + std::string(v) + "\" for " + std::string(opt);
            return false;
        }
    }
    *options = std::move(o);
    return true;
}

std::string UsageText() {
    return R"(usage: qscam [COMMAND] [OPTIONS]

Commands:
  stream     (the default) stream frames of a simulated camera through the module
  list       the simulated cameras (profiles), their streams and formats, and the customer
             class and BIOS group the module gives each on the machine
  controls   list, get and set camera-control and video-proc-amp values through the module
  selfcheck  check the platform, the registry and the module as a host sees them
  help       this text

Common options:
  --camera P        profile name in sim/camera/profiles or a profile file
                    (default rgb_three_stream)
  --module PATH     the module to load (default: libQsDMFTNB.so of this build)
  --machine DIR     machine fixture seeding an in-memory registry (default win11-26100)

stream options:
  --format F        output format YUY2, NV12, MJPG, or L8 for an infrared camera (default YUY2)
  --size WxH        output frame size (default 1280x720)
  --frames N        frames to push (default 300)
  --workers N|serial
                    executor workers of the output pin: the module sizes its executor as the
                    processor count minus 2 and takes the serial road below 3 processors, so N
                    sets the machine's processor count to N + 2 and "serial" sets it to 2
                    (default: the real processor count)
  --serial          the same as --workers serial
  --pace real|fast  real: frames at the stream's rate; fast: the next frame when the last came
                    out (default fast)
  --out DIR         write every frame raw into DIR as stream<ID>_<FMT>_<W>x<H>_<SEQ>.<fmt>
  --snapshot N,...  write JPEG snapshots of these output sequence numbers (into DIR or .)
  --every N         print a line for every Nth frame and every irregular one (default 10)
  --script FILE     control changes, one "<frame> set <set> <id> <value>" a line;
                    set is camera, procamp or custom; id a number or a name (zoom, privacy,
                    brightness, rotation, ...)

controls options:
  --get CONTROL     read one control (a name, or SET:ID such as camera:3); repeatable
  --set CONTROL=V   set one control, then read it back; repeatable
  with neither, every named control the module answers is listed with range and value

Exit status: 0 on success, 1 when the session or a request failed, 2 for a usage error.
)";
}

}  // namespace qscam
