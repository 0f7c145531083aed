#include "qscam_controls.h"

#include <cstring>

#include "qscam_errors.h"

namespace qscam {
namespace {

// Flags of the camera-control and proc-amp structures, in words.
struct FlagName {
    ULONG flag;
    const char* name;
};
const FlagName kFlagNames[] = {
    {KSPROPERTY_CAMERACONTROL_FLAGS_AUTO, "auto"},
    {KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, "manual"},
    {KSPROPERTY_CAMERACONTROL_FLAGS_RELATIVE, "relative"},
};

const char* KindName(ControlKind kind) {
    switch (kind) {
    case ControlKind::Boolean: return "bool";
    case ControlKind::Menu: return "menu";
    case ControlKind::Flags: return "flags";
    case ControlKind::Level:
    case ControlKind::VideoProc:
    case ControlKind::Integer: break;
    }
    return "int";
}

HRESULT GetControl(IKsControl* ks, ControlSet set, ULONG id, KSPROPERTY_CAMERACONTROL_S* data) {
    KSPROPERTY_CAMERACONTROL_S request = MakeControlRequest(set, id, KSPROPERTY_TYPE_GET, 0);
    *data = request;
    ULONG returned = 0;
    HRESULT hr = ks->KsProperty(&request.Property, sizeof request, data, sizeof *data, &returned);
    if (SUCCEEDED(hr) && returned < offsetof(KSPROPERTY_CAMERACONTROL_S, Capabilities)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr) && returned < sizeof *data) data->Capabilities = 0;
    return hr;
}

// Extended controls: a 40-byte payload (header, value at 32) or a 64-byte one (header, mode,
// minimum, maximum, step at 32..47, value at 48).
constexpr size_t kExtFlags = 16, kExtCapability = 24, kExtValue = 32, kExtMode = 32, kExtMin = 36, kExtMax = 40,
                 kExtStep = 44, kExtProcValue = 48;
bool IsVideoProcControl(ULONG id) {
    const ControlName* entry = FindControl(ControlSet::Extended, id);
    return entry && entry->kind == ControlKind::VideoProc;
}
template <class T>
T ReadPayload(const BYTE* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}
template <class T>
void WritePayload(BYTE* p, size_t offset, T v) {
    std::memcpy(p + offset, &v, sizeof v);
}
HRESULT ExtendedRequest(IKsControl* ks, ULONG id, ULONG type, BYTE (&payload)[64], ULONG size) {
    KSPROPERTY header{KSPROPERTYSETID_ExtendedCameraControl, id, type};
    WritePayload<ULONG>(payload, 0, 1);  // version
    WritePayload<ULONG>(payload, 8, size);
    ULONG returned = 0;
    return ks->KsProperty(&header, sizeof header, payload, size, &returned);
}
HRESULT SetExtendedControl(IKsControl* ks, ULONG id, LONG value) {
    BYTE payload[64] = {};
    const ControlName* entry = FindControl(ControlSet::Extended, id);
    const ControlKind kind = entry ? entry->kind : ControlKind::Flags;
    ULONG size = 40;
    if (kind == ControlKind::VideoProc) {
        size = 64;
        WritePayload<ULONGLONG>(payload, kExtFlags, KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_MANUAL);
        WritePayload<ULONG>(payload, kExtMode, 1);  // white balance: a temperature
        WritePayload<LONGLONG>(payload, kExtProcValue, value);
    } else if (kind == ControlKind::Level) {
        WritePayload<ULONGLONG>(payload, kExtFlags, value ? 1 : 0);
        WritePayload<LONG>(payload, kExtValue, value);
    } else {
        WritePayload<ULONGLONG>(payload, kExtFlags, ULONGLONG(ULONG(value)));
    }
    return ExtendedRequest(ks, id, KSPROPERTY_TYPE_SET, payload, size);
}
ControlState QueryExtendedControl(IKsControl* ks, ULONG id) {
    ControlState s;
    BYTE payload[64] = {};
    const bool videoProc = IsVideoProcControl(id);
    s.hr = ExtendedRequest(ks, id, KSPROPERTY_TYPE_GET, payload, videoProc ? 64 : 40);
    if (FAILED(s.hr)) return s;
    s.flags = ULONG(ReadPayload<ULONGLONG>(payload, kExtFlags));
    s.capabilities = ULONG(ReadPayload<ULONGLONG>(payload, kExtCapability));
    if (videoProc) {
        s.value = LONG(ReadPayload<LONGLONG>(payload, kExtProcValue));
        s.hasRange = true;
        s.min = ReadPayload<LONG>(payload, kExtMin);
        s.max = ReadPayload<LONG>(payload, kExtMax);
        s.step = ULONG(ReadPayload<LONG>(payload, kExtStep));
    } else {
        s.value = ReadPayload<LONG>(payload, kExtValue);
    }
    return s;
}
std::string HexText(ULONG v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(v));
    return text;
}

nlohmann::json ControlJson(IKsControl* ks, ControlSet set, ULONG id) {
    const ControlName* entry = FindControl(set, id);
    nlohmann::json c = {{"set", ControlSetName(set)},
                        {"id", id},
                        {"name", ControlIdName(set, id)},
                        {"type", KindName(entry ? entry->kind : ControlKind::Integer)}};
    const ControlState s = QueryControl(ks, set, id);
    c["answered"] = SUCCEEDED(s.hr);
    if (FAILED(s.hr)) {
        c["error"] = HresultJson(s.hr);
        return c;
    }
    c["value"] = s.value;
    const bool extended = set == ControlSet::Extended;
    c["flags"] = extended ? HexText(s.flags) : ControlFlagsText(s.flags);
    if (s.capabilities) c["modes"] = extended ? HexText(s.capabilities) : ControlFlagsText(s.capabilities);
    if (s.hasRange) {
        c["min"] = s.min;
        c["max"] = s.max;
        c["step"] = s.step;
    }
    if (s.hasDefault) c["default"] = s.defaultValue;
    if (entry && entry->kind == ControlKind::Menu) {
        c["menu"] = nlohmann::json::array();
        for (const MenuEntry& m : entry->menu) {
            c["menu"].push_back({{"value", m.value}, {"name", m.name}});
            if (m.value == s.value) c["current"] = m.name;
        }
    }
    return c;
}

}  // namespace

KSPROPERTY_CAMERACONTROL_S MakeControlRequest(ControlSet set, ULONG id, ULONG flags, LONG value) {
    KSPROPERTY_CAMERACONTROL_S r{};
    r.Property.Set = ControlSetGuid(set);
    r.Property.Id = id;
    r.Property.Flags = flags;
    r.Value = value;
    r.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    return r;
}

HRESULT SetControl(IKsControl* ks, ControlSet set, ULONG id, LONG value) {
    if (set == ControlSet::Extended) return SetExtendedControl(ks, id, value);
    KSPROPERTY_CAMERACONTROL_S request = MakeControlRequest(set, id, KSPROPERTY_TYPE_SET, value);
    KSPROPERTY_CAMERACONTROL_S data = request;
    ULONG returned = 0;
    return ks->KsProperty(&request.Property, sizeof request, &data, sizeof data, &returned);
}

ControlState QueryControl(IKsControl* ks, ControlSet set, ULONG id) {
    if (set == ControlSet::Extended) return QueryExtendedControl(ks, id);
    ControlState s;
    KSPROPERTY_CAMERACONTROL_S data{};
    s.hr = GetControl(ks, set, id, &data);
    if (FAILED(s.hr)) return s;
    s.value = data.Value;
    s.flags = data.Flags;
    s.capabilities = data.Capabilities;
    // Range: description, members header, one stepping range.
    constexpr size_t kStepOffset = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
    BYTE reply[kStepOffset + sizeof(KSPROPERTY_STEPPING_LONG)] = {};
    KSPROPERTY_CAMERACONTROL_S request = MakeControlRequest(set, id, KSPROPERTY_TYPE_BASICSUPPORT, 0);
    ULONG returned = 0;
    if (SUCCEEDED(ks->KsProperty(&request.Property, sizeof request, reply, sizeof reply, &returned)) &&
        returned >= sizeof reply) {
        KSPROPERTY_STEPPING_LONG step;
        std::memcpy(&step, reply + kStepOffset, sizeof step);
        s.hasRange = true;
        s.min = step.Bounds.SignedMinimum;
        s.max = step.Bounds.SignedMaximum;
        s.step = step.SteppingDelta;
    }
    BYTE defaults[kStepOffset + sizeof(LONG)] = {};
    request.Property.Flags = KSPROPERTY_TYPE_DEFAULTVALUES;
    returned = 0;
    if (SUCCEEDED(ks->KsProperty(&request.Property, sizeof request, defaults, sizeof defaults, &returned)) &&
        returned >= sizeof defaults) {
        std::memcpy(&s.defaultValue, defaults + kStepOffset, sizeof(LONG));
        s.hasDefault = true;
    }
    return s;
}

std::string ControlFlagsText(ULONG flags) {
    std::string text;
    for (const FlagName& f : kFlagNames)
        if (flags & f.flag) text.append(text.empty() ? "" : ",").append(f.name);
    return text.empty() ? "none" : text;
}

std::string SetFailureText(IKsControl* ks, const ControlSetting& s, HRESULT hr) {
    const ControlState state = QueryControl(ks, s.set, s.id);
    std::string reason;
    if (state.hasRange && (s.value < state.min || s.value > state.max))
        reason =
            std::to_string(s.value) + " is outside " + std::to_string(state.min) + ".." + std::to_string(state.max);
    else if (state.hasRange && state.step > 1 && (int64_t(s.value) - state.min) % state.step != 0)
        reason = std::to_string(s.value) + " is not on a step of " + std::to_string(state.step) + " from " +
                 std::to_string(state.min);
    if (reason.empty() || HresultName(hr).empty()) return HrText(hr);
    return HresultName(hr) + ": " + reason + " (" + HresultCode(hr) + ")";
}

nlohmann::json RunControlRequests(IKsControl* ks, const Options& o, const std::string& camera, bool* ok) {
    *ok = true;
    nlohmann::json report = {{"camera", camera}, {"sets", nlohmann::json::array()}};
    for (const ControlSetting& s : o.sets) {
        const HRESULT hr = SetControl(ks, s.set, s.id, s.value);
        nlohmann::json set = {{"set", ControlSetName(s.set)},
                              {"id", s.id},
                              {"name", ControlIdName(s.set, s.id)},
                              {"value", s.value},
                              {"ok", SUCCEEDED(hr)}};
        if (FAILED(hr)) {
            set["error"] = HresultJson(hr);
            set["error"]["text"] = SetFailureText(ks, s, hr);
            *ok = false;
        }
        report["sets"].push_back(set);
    }
    // Read back what was set and what was asked; with neither, every control of the table.
    std::vector<std::pair<ControlSet, ULONG>> reads = o.gets;
    for (const ControlSetting& s : o.sets) reads.emplace_back(s.set, s.id);
    const bool listAll = reads.empty();
    if (listAll)
        for (const ControlName& c : ControlNames()) reads.emplace_back(c.set, c.id);
    report["controls"] = nlohmann::json::array();
    unsigned answered = 0;
    for (const auto& [set, id] : reads) {
        nlohmann::json c = ControlJson(ks, set, id);
        if (c["answered"].get<bool>())
            ++answered;
        else if (!listAll)
            *ok = false;
        report["controls"].push_back(std::move(c));
    }
    report["answered"] = answered;
    report["asked"] = reads.size();
    report["all"] = listAll;
    return report;
}

void PrintControls(FILE* out, const nlohmann::json& report) {
    std::fprintf(out, "controls of camera %s through the module's IKsControl:\n",
                 report["camera"].get<std::string>().c_str());
    for (const nlohmann::json& s : report["sets"])
        std::fprintf(out, "  set %s %s = %d: %s\n", s["set"].get<std::string>().c_str(),
                     s["name"].get<std::string>().c_str(), s["value"].get<int>(),
                     s["ok"].get<bool>() ? "ok" : ("failed, " + s["error"]["text"].get<std::string>()).c_str());
    for (const ControlSet set : ControlSets()) {
        bool heading = false;
        for (const nlohmann::json& c : report["controls"]) {
            if (c["set"] != ControlSetName(set)) continue;
            if (!heading) std::fprintf(out, "\n%s controls\n", std::string(ControlSetName(set)).c_str());
            heading = true;
            const std::string name = c["name"].get<std::string>();
            const std::string type = std::string("(").append(c["type"].get<std::string>()).append(")");
            std::fprintf(out, "%26s %3u %-6s : ", name.c_str(), c["id"].get<unsigned>(), type.c_str());
            if (!c["answered"].get<bool>()) {
                std::fprintf(out, "not answered: %s\n", c["error"]["text"].get<std::string>().c_str());
                continue;
            }
            if (c.contains("min"))
                std::fprintf(out, "min=%d max=%d step=%u ", c["min"].get<int>(), c["max"].get<int>(),
                             c["step"].get<unsigned>());
            if (c.contains("default")) std::fprintf(out, "default=%d ", c["default"].get<int>());
            std::fprintf(out, "value=%d", c["value"].get<int>());
            if (c.contains("current")) std::fprintf(out, " (%s)", c["current"].get<std::string>().c_str());
            std::fprintf(out, " flags=%s", c["flags"].get<std::string>().c_str());
            if (c.contains("modes")) std::fprintf(out, " modes=%s", c["modes"].get<std::string>().c_str());
            std::fputc('\n', out);
            if (c.contains("menu"))
                for (const nlohmann::json& m : c["menu"])
                    std::fprintf(out, "%36d: %s\n", m["value"].get<int>(), m["name"].get<std::string>().c_str());
        }
    }
    if (report["all"].get<bool>())
        std::fprintf(out, "\n  %u of %u named controls answered\n", report["answered"].get<unsigned>(),
                     report["asked"].get<unsigned>());
}

}  // namespace qscam
