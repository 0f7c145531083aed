/*
 * Turns command-line text and control scripts into typed values, and control ids back into names.
 * Constant tables of sets, controls, formats and camera words drive both directions, so a new
 * entry is picked up by parsing and printing alike. Set names, control names and format names
 * match without regard to case, while the words of script lines such as "set" or "shutter" must
 * match exactly. ParseControlScript sits on top: it splits each line into words, tries the camera
 * lines first if the caller wants them, and resolves the rest through ParseControlSet and then
 * ParseControlId, which needs the set.
 */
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
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_PRIVACY, "privacy", ControlKind::Boolean},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_FOCAL_LENGTH, "focal_length"},
    {ControlSet::Camera, KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY, "auto_exposure_priority",
     ControlKind::Boolean},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, "brightness"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, "contrast"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_HUE, "hue"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_SATURATION, "saturation"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_SHARPNESS, "sharpness"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_GAMMA, "gamma"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, "colorenable", ControlKind::Boolean},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, "whitebalance"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION, "backlight_compensation"},
    {ControlSet::ProcAmp, KSPROPERTY_VIDEOPROCAMP_GAIN, "gain"},
    // The platform's values of the power-line frequency control.
    {ControlSet::ProcAmp,
     KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
     "powerline_frequency",
     ControlKind::Menu,
     {{0, "disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "auto"}}},
    {ControlSet::Custom, KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION, "rotation"},
    // Extended camera controls (ksmedia.h) that have one value.
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, "scene_mode", ControlKind::Flags},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, "torch", ControlKind::Level},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, "flash", ControlKind::Level},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE, "whitebalance_mode",
     ControlKind::VideoProc},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, "exposure_mode", ControlKind::VideoProc},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, "focus_mode", ControlKind::VideoProc},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_ISO, "iso", ControlKind::Flags},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE, "focus_state", ControlKind::Flags},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, "extended_zoom", ControlKind::VideoProc},
    {ControlSet::Extended, KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, "video_hdr", ControlKind::Flags},
};

// Set names on the command line and in scripts.
struct SetEntry {
    ControlSet set;
    const char* name;
    // Held by pointer to a GUID with static lifetime, which lets ControlSetGuid hand out a
    // reference.
    const GUID* guid;
};
// Holds one row per set; the order here is the order ControlSets returns.
const SetEntry kSets[] = {
    {ControlSet::Camera, "camera", &PROPSETID_VIDCAP_CAMERACONTROL},
    {ControlSet::ProcAmp, "procamp", &PROPSETID_VIDCAP_VIDEOPROCAMP},
    {ControlSet::Custom, "custom", &QUORVEX_CUSTOM_PROP},
    {ControlSet::Extended, "extended", &KSPROPERTYSETID_ExtendedCameraControl},
};

// Output formats of a stream session.
struct FormatEntry {
    const char* name;
    sim::PixelFormat format;
};
// FormatNames lists the names in this order, and ParseFormatName accepts exactly these.
const FormatEntry kFormats[] = {
    {"YUY2", sim::PixelFormat::YUY2},
    {"NV12", sim::PixelFormat::NV12},
    {"MJPG", sim::PixelFormat::MJPG},
    {"L8", sim::PixelFormat::L8},  // the infrared camera's format
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal is given no end for b and would otherwise read
    // past it.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Splits at the first x of either case, so "1280x720" and "1280X720" both work. Each side must be
// 1 to 16384: 16384 passes and 16385 fails. The range is tested after the numbers are stored, so a
// false return can leave refused values in *width and *height.
bool ParseFrameSize(std::string_view text, uint32_t* width, uint32_t* height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    return ParseNumber(text.substr(0, x), width) && ParseNumber(text.substr(x + 1), height) && *width > 0 &&
           *height > 0 && *width <= 16384 && *height <= 16384;
}

// Returns the numbers sorted and without repeats: "3,1,3" becomes 1, 3. On failure *out keeps the
// numbers read before the bad one, still unsorted, so a caller should use it only on true.
bool ParseNumberList(std::string_view text, std::vector<uint32_t>* out) {
    out->clear();
    while (true) {
        const size_t comma = text.find(',');
        uint32_t n = 0;
        // Without a comma the position is npos, and substr then takes all the remaining text as
        // the last number.
        if (!ParseNumber(text.substr(0, comma), &n)) return false;
        out->push_back(n);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    std::sort(out->begin(), out->end());
    // unique drops only neighbouring repeats, so the sort has to come first.
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return true;
}

std::optional<sim::PixelFormat> ParseFormatName(std::string_view text) {
    for (const FormatEntry& f : kFormats)
        if (EqualsNoCase(text, f.name)) return f.format;
    return std::nullopt;
}

std::string FormatNames() {
    std::string names;
    for (const FormatEntry& f : kFormats) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// Accepts "set:id", with the id as a name or a number, or a bare control name such as
// "brightness". A bare number is refused, since nothing would say which set it belongs to. *set
// and *id are written only on success.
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
    // The first match wins across all sets, so names in the table have to stay unique over the
    // sets and not just within one. That is why the extended zoom is listed as "extended_zoom"
    // beside the camera's "zoom".
    for (const ControlName& c : kControlNames)
        if (EqualsNoCase(text, c.name)) {
            *set = c.set;
            *id = c.id;
            return true;
        }
    return false;
}

namespace {

// The words are views into the line and not copies, so the script text must outlive them. A
// carriage return counts as space, which lets scripts with Windows line ends parse the same way.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const size_t start = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // Trailing space ends the loop with an empty run, which is not a word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

// The reference stays valid for the whole run, as the table is a constant at namespace scope.
const std::vector<ControlName>& ControlNames() { return kControlNames; }

// A set without a row gives GUID_NULL rather than an error, so a caller that passes such a value
// has to check for it.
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

// The number is tried first and is not checked against the table, which lets a control without a
// name still be addressed by its id. A name is looked up only within the given set, so "zoom" is
// found in camera but not in procamp.
std::optional<ULONG> ParseControlId(ControlSet set, std::string_view text) {
    ULONG id = 0;
    if (ParseNumber(text, &id)) return id;
    for (const ControlName& c : kControlNames)
        if (c.set == set && EqualsNoCase(text, c.name)) return c.id;
    return std::nullopt;
}

// Ids repeat from set to set, so both parts are needed for a match. The pointer goes into the
// constant table and the caller must not free it; null means the control has no entry.
const ControlName* FindControl(ControlSet set, ULONG id) {
    for (const ControlName& c : kControlNames)
        if (c.set == set && c.id == id) return &c;
    return nullptr;
}

std::vector<ControlSet> ControlSets() {
    std::vector<ControlSet> sets;
    for (const SetEntry& s : kSets) sets.push_back(s.set);
    return sets;
}

// Falls back to the decimal id, so the result is never empty and can be printed for a control the
// table does not hold.
std::string ControlIdName(ControlSet set, ULONG id) {
    for (const ControlName& c : kControlNames)
        if (c.set == set && c.id == id) return c.name;
    return std::to_string(id);
}

namespace {

// The camera lines of a script: (word, kind, word for on, word for off).
struct CameraVerb {
    std::string_view name;
    CameraAction::Kind kind;
    // "on" is the word that sets CameraAction::on, whatever it means in plain speech: "close" for
    // the shutter and "stop" for frames.
    std::string_view on, off;
};
constexpr CameraVerb kCameraVerbs[] = {
    {"shutter", CameraAction::Kind::Shutter, "close", "open"},
    {"palm", CameraAction::Kind::Palm, "on", "off"},
    {"frames", CameraAction::Kind::Frames, "stop", "go"},
};

// A camera line ("<frame> shutter close"); null when the line is not one, else the problem or "".
const char* ParseCameraLine(const std::vector<std::string_view>& w, CameraAction* a) {
    // Three outcomes share one pointer: null passes the line on to the "set" parser, "" means *a
    // is filled, and other text is an error. Once the second word matches a verb the line counts
    // as a camera line, so "12 palm maybe" is an error and not a candidate for "set". "12 shutter
    // close" gives frame 12, Shutter, on = true.
    for (const CameraVerb& v : kCameraVerbs) {
        if (w.size() < 2 || w[1] != v.name) continue;
        if (w.size() != 3 || (w[2] != v.on && w[2] != v.off))
            return "expected \"<frame> shutter close|open\", \"<frame> palm on|off\" or \"<frame> frames stop|go\"";
        if (!ParseNumber(w[0], &a->frame)) return "the frame is not a number";
        a->kind = v.kind;
        a->on = w[2] == v.on;
        return "";
    }
    return nullptr;
}

}  // namespace

// Works on local lists and hands them over only at the end, so one bad line leaves *out and
// *actions untouched. An empty script succeeds with empty lists. With actions null, camera lines
// are not recognised and fail as malformed "set" lines.
bool ParseControlScript(std::string_view text, std::vector<ControlSetting>* out, std::string* error,
                        std::vector<CameraAction>* actions) {
    std::vector<ControlSetting> settings;
    std::vector<CameraAction> cameraActions;
    unsigned lineNumber = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // Steps over the newline as well; a last line without one uses up the rest, which ends the
        // loop.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the line in an editor.
        ++lineNumber;
        // Everything from '#' on is dropped, so a comment may follow a setting on the same line.
        const std::vector<std::string_view> w = SplitWords(line.substr(0, line.find('#')));
        if (w.empty()) continue;
        CameraAction action;
        if (const char* problem = actions ? ParseCameraLine(w, &action) : nullptr) {
            // An empty string is a parsed camera line, so the first character and not the pointer
            // tells success from an error.
            if (*problem) {
                *error = "script line " + std::to_string(lineNumber) + ": " + problem;
                return false;
            }
            action.line = lineNumber;
            cameraActions.push_back(action);
            continue;
        }
        ControlSetting s;
        std::optional<ControlSet> set;
        std::optional<ULONG> id;
        // The checks below run in order and stop at the first failure. The set comes before the id
        // because ParseControlId searches within it, and when no problem is left both optionals
        // are known to hold a value.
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
        s.line = lineNumber;
        settings.push_back(s);
    }
    std::stable_sort(settings.begin(), settings.end(),
                     [](const ControlSetting& a, const ControlSetting& b) { return a.frame < b.frame; });
    *out = std::move(settings);
    // Actions are sorted apart from the settings, so the order between a setting and an action of
    // the same frame survives only in their line fields.
    if (actions) {
        std::stable_sort(cameraActions.begin(), cameraActions.end(),
                         [](const CameraAction& a, const CameraAction& b) { return a.frame < b.frame; });
        *actions = std::move(cameraActions);
    }
    return true;
}

// Two more than the worker count: 0 gives 2 and 4 gives 6.
uint32_t ProcessorCountForWorkers(uint32_t workers) { return workers == 0 ? 2 : workers + 2; }

}  // namespace qscam
