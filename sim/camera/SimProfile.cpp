// Camera profiles: the profile file parser, its checks and the media types of a profile's formats.
#include "SimProfile.h"

#include "SimChip.h"

#include <ksmedia.h>
#include <wrl/client.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#ifndef QS_SIM_PROFILE_DIR
#error "QS_SIM_PROFILE_DIR must name the folder of the profile files"
#endif

using Microsoft::WRL::ComPtr;

namespace sim {
namespace {

// Pixel formats: name in profile files, subtype, FOURCC of 2-D buffers (D3DFMT_L8 for L8), and the
// bytes of one row of the first plane per pixel (0: compressed).
struct PixelFormatInfo {
    PixelFormat format;
    std::string_view name;
    const GUID* subtype;
    DWORD fourcc;
    uint32_t rowBytesPerPixel;
};
constexpr DWORD kD3dFmtL8 = 50;
constexpr PixelFormatInfo kPixelFormats[] = {
    {PixelFormat::YUY2, "YUY2", &MFVideoFormat_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 2},
    {PixelFormat::NV12, "NV12", &MFVideoFormat_NV12, MAKEFOURCC('N', 'V', '1', '2'), 1},
    {PixelFormat::L8, "L8", &MFVideoFormat_L8, kD3dFmtL8, 1},
    {PixelFormat::MJPG, "MJPG", &MFVideoFormat_MJPG, MAKEFOURCC('M', 'J', 'P', 'G'), 0},
};

const PixelFormatInfo& InfoOf(PixelFormat format) {
    for (const auto& info : kPixelFormats)
        if (info.format == format) return info;
    return kPixelFormats[0];
}

// Stream categories of profile files.
struct CategoryName {
    std::string_view name;
    const GUID* category;
};
constexpr CategoryName kCategories[] = {
    {"capture", &PIN_CATEGORY_CAPTURE},
    {"preview", &PIN_CATEGORY_PREVIEW},
    {"still", &PIN_CATEGORY_STILL},
    {"image", &PINNAME_IMAGE},
};

// Limits of the profile values: frame sizes a UVC camera reports, and ids whose derived control
// ranges stay small.
constexpr uint32_t kMaxFrameDimension = 8192;
constexpr uint32_t kMinFrameWidth = 256;  // the frame counter's width (FrameGenerator.h)
constexpr uint32_t kMinFrameHeight = 16;
constexpr uint32_t kMaxControlId = 255;
constexpr uint32_t kMaxExtendedPayload = 4096;

// Interface classes of the symbolic link, in its lower-case text form.
constexpr std::wstring_view kCameraClass = L"{e5323777-f976-4f5b-9b55-b94699c46e44}";
constexpr std::wstring_view kSensorCameraClass = L"{24e552d7-6523-47f7-a647-d3465bf1f5ca}";

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Decimal or 0x-hexadecimal, the whole text, at most max.
bool ParseNumber(std::string_view s, uint64_t max, uint64_t* out) {
    s = Trim(s);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size() || v > max) return false;
    *out = v;
    return true;
}

template <class T>
bool ParseUnsigned(std::string_view s, T* out) {
    uint64_t v = 0;
    if (!ParseNumber(s, std::numeric_limits<T>::max(), &v)) return false;
    *out = T(v);
    return true;
}

bool ParseBool(std::string_view s, bool* out) {
    s = Trim(s);
    if (EqualsNoCase(s, "yes") || EqualsNoCase(s, "true") || s == "1") {
        *out = true;
        return true;
    }
    if (EqualsNoCase(s, "no") || EqualsNoCase(s, "false") || s == "0") {
        *out = false;
        return true;
    }
    return false;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t end = s.find(sep, start);
        const size_t stop = end == std::string_view::npos ? s.size() : end;
        parts.push_back(Trim(s.substr(start, stop - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        const size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// "0-6, 8, 13": ascending unique ids (the order of the text does not matter).
bool ParseIdList(std::string_view s, std::vector<uint32_t>* out) {
    std::set<uint32_t> ids;
    s = Trim(s);
    if (EqualsNoCase(s, "none")) {
        out->clear();
        return true;
    }
    for (std::string_view part : Split(s, ',')) {
        const size_t dash = part.find('-');
        uint32_t first = 0, last = 0;
        if (dash == std::string_view::npos) {
            if (!ParseUnsigned(part, &first)) return false;
            last = first;
        } else if (!ParseUnsigned(part.substr(0, dash), &first) || !ParseUnsigned(part.substr(dash + 1), &last) ||
                   last < first) {
            return false;
        }
        if (last > kMaxControlId) return false;
        for (uint32_t id = first; id <= last; ++id)
            if (!ids.insert(id).second) return false;  // an id listed twice is a typo
    }
    out->assign(ids.begin(), ids.end());
    return true;
}

bool ParsePixelFormat(std::string_view s, PixelFormat* out) {
    for (const auto& info : kPixelFormats)
        if (EqualsNoCase(s, info.name)) {
            *out = info.format;
            return true;
        }
    return false;
}

// "YUY2 640x480 30" or "MJPG 1920x1080 30000/1001".
bool ParseFormat(std::string_view s, VideoFormat* out) {
    const auto words = Words(s);
    if (words.size() != 3) return false;
    VideoFormat f;
    if (!ParsePixelFormat(words[0], &f.format)) return false;
    const size_t x = words[1].find_first_of("xX");
    if (x == std::string_view::npos || !ParseUnsigned(words[1].substr(0, x), &f.width) ||
        !ParseUnsigned(words[1].substr(x + 1), &f.height))
        return false;
    const size_t slash = words[2].find('/');
    if (slash == std::string_view::npos) {
        if (!ParseUnsigned(words[2], &f.fpsNumerator)) return false;
        f.fpsDenominator = 1;
    } else if (!ParseUnsigned(words[2].substr(0, slash), &f.fpsNumerator) ||
               !ParseUnsigned(words[2].substr(slash + 1), &f.fpsDenominator)) {
        return false;
    }
    *out = f;
    return true;
}

// "35 capability=0x2 size=8".
bool ParseExtendedControl(std::string_view s, ExtendedControlProfile* out) {
    const auto words = Words(s);
    if (words.empty()) return false;
    ExtendedControlProfile c;
    if (!ParseUnsigned(words[0], &c.id) || c.id > kMaxControlId) return false;
    c.flags = c.id;
    c.capability = 0x100 | c.id;
    c.value = c.id;
    std::set<std::string_view> seen;
    for (size_t i = 1; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
        if (!seen.insert(key).second) return false;
        bool ok = false;
        if (key == "flags") ok = ParseUnsigned(value, &c.flags);
        else if (key == "capability") ok = ParseUnsigned(value, &c.capability);
        else if (key == "value") ok = ParseUnsigned(value, &c.value);
        else if (key == "size") ok = ParseUnsigned(value, &c.payloadSize) && c.payloadSize <= kMaxExtendedPayload;
        if (!ok) return false;
    }
    *out = c;
    return true;
}

bool ParseFrameSourceTypes(std::string_view s, UINT32* out) {
    if (EqualsNoCase(s, "color")) {
        *out = kFrameSourceColor;
        return true;
    }
    if (EqualsNoCase(s, "infrared")) {
        *out = kFrameSourceInfrared;
        return true;
    }
    return ParseUnsigned(s, out);
}

bool ParseCategory(std::string_view s, GUID* out) {
    for (const auto& c : kCategories)
        if (EqualsNoCase(s, c.name)) {
            *out = *c.category;
            return true;
        }
    return false;
}

std::wstring ToLower(std::wstring_view s) {
    std::wstring out(s);
    for (auto& c : out)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return out;
}

// The four hex digits after tag ("vid_") in a lower-cased link.
bool ParseLinkId(const std::wstring& lowerLink, std::wstring_view tag, uint16_t* out) {
    const size_t at = lowerLink.find(tag);
    if (at == std::wstring::npos || at + tag.size() + 4 > lowerLink.size()) return false;
    uint16_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        const wchar_t c = lowerLink[at + tag.size() + i];
        uint16_t d = 0;
        if (c >= L'0' && c <= L'9') d = uint16_t(c - L'0');
        else if (c >= L'a' && c <= L'f') d = uint16_t(c - L'a' + 10);
        else return false;
        v = uint16_t((v << 4) | d);
    }
    *out = v;
    return true;
}

bool ValidName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

std::string LineError(size_t line, std::string_view what) {
    std::ostringstream s;
    s << "line " << line << ": " << what;
    return s.str();
}

bool Fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

HRESULT Invalid(std::string* error, std::string message) {
    Fail(error, std::move(message));
    return E_INVALIDARG;
}

bool CheckFormat(const VideoFormat& f, std::string* error) {
    std::ostringstream where;
    where << PixelFormatName(f.format) << ' ' << f.width << 'x' << f.height << ": ";
    if (f.width < kMinFrameWidth || f.height < kMinFrameHeight || f.width > kMaxFrameDimension ||
        f.height > kMaxFrameDimension)
        return Fail(error, where.str() + "frame size out of range");
    if (f.width % 2 != 0) return Fail(error, where.str() + "odd width");
    if ((f.format == PixelFormat::NV12 || f.format == PixelFormat::MJPG) && f.height % 2 != 0)
        return Fail(error, where.str() + "odd height");
    if (f.fpsNumerator == 0 || f.fpsDenominator == 0) return Fail(error, where.str() + "zero frame rate");
    return true;
}

// What the parser collects for one section before it is checked.
struct Section {
    enum Kind { None, Camera, Stream } kind = None;
    std::set<std::string> keys;  // single keys seen
};

}  // namespace

const StreamProfile* CameraProfile::FindStream(uint32_t id) const {
    for (const auto& s : streams)
        if (s.id == id) return &s;
    return nullptr;
}

const GUID& PixelFormatSubtype(PixelFormat format) { return *InfoOf(format).subtype; }
DWORD PixelFormatFourCC(PixelFormat format) { return InfoOf(format).fourcc; }
std::string_view PixelFormatName(PixelFormat format) { return InfoOf(format).name; }

HRESULT ValidateCameraProfile(const CameraProfile& p, std::string* error) {
    const std::wstring link = ToLower(p.symbolicLink);
    uint16_t vid = 0, pid = 0;
    if (!ParseLinkId(link, L"vid_", &vid) || !ParseLinkId(link, L"pid_", &pid))
        return Invalid(error, "symbolic_link: no VID_xxxx&PID_xxxx");
    if (vid != p.usbVid || pid != p.usbPid) return Invalid(error, "symbolic_link: ids differ from usbVid/usbPid");
    const std::wstring_view wanted = p.kind == CameraKind::Ir ? kSensorCameraClass : kCameraClass;
    const std::wstring_view other = p.kind == CameraKind::Ir ? kCameraClass : kSensorCameraClass;
    if (link.find(wanted) == std::wstring::npos || link.find(other) != std::wstring::npos)
        return Invalid(error, "symbolic_link: interface class does not match kind");
    if (p.streams.empty()) return Invalid(error, "no stream");
    std::set<uint32_t> ids;
    for (const auto& s : p.streams) {
        if (!ids.insert(s.id).second) return Invalid(error, "stream id " + std::to_string(s.id) + " repeated");
        if (s.category == GUID_NULL) return Invalid(error, "stream " + std::to_string(s.id) + ": no category");
        for (size_t i = 0; i < s.formats.size(); ++i) {
            if (!CheckFormat(s.formats[i], error)) return E_INVALIDARG;
            for (size_t j = 0; j < i; ++j)
                if (s.formats[j] == s.formats[i])
                    return Invalid(error, "stream " + std::to_string(s.id) + ": format repeated");
        }
    }
    std::set<uint32_t> ext;
    for (const auto& c : p.extendedControls) {
        if (c.id > kMaxControlId || c.payloadSize > kMaxExtendedPayload)
            return Invalid(error, "extended control out of range");
        if (!ext.insert(c.id).second)
            return Invalid(error, "extended control " + std::to_string(c.id) + " repeated");
    }
    if (p.vendorUnitNode && p.extendedUnitNode && *p.vendorUnitNode == *p.extendedUnitNode)
        return Invalid(error, "the vendor and extended units share a node");
    if (p.vendorUnitNode == kNoNode || p.extendedUnitNode == kNoNode)
        return Invalid(error, "a unit node is the filter's no-node id");
    for (const auto* list : {&p.cameraControlIds, &p.videoProcAmpIds}) {
        for (size_t i = 0; i < list->size(); ++i)
            if ((*list)[i] > kMaxControlId || (i > 0 && (*list)[i] <= (*list)[i - 1]))
                return Invalid(error, "control ids must be ascending, unique and at most 255");
    }
    return S_OK;
}

HRESULT ParseCameraProfile(std::string_view text, std::string_view name, CameraProfile* out, std::string* error) {
    if (!out) return E_POINTER;
    CameraProfile p;
    p.name = std::string(name);
    Section section;
    bool sawCamera = false, sawKind = false, sawLink = false;
    size_t lineNo = 0;
    auto bad = [&](std::string_view what) { return Invalid(error, LineError(lineNo, what)); };
    // Checks the stream that just ended (its required keys).
    auto closeStream = [&]() -> bool {
        if (section.kind != Section::Stream) return true;
        if (!section.keys.count("id") || !section.keys.count("category") || p.streams.back().formats.empty())
            return Fail(error, LineError(lineNo, "stream needs id, category and at least one format"));
        return true;
    };

    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t end = text.find('\n', pos);
        const std::string_view raw = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++lineNo;
        const std::string_view line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;

        if (line.front() == '[') {
            if (line.back() != ']') return bad("malformed section");
            const std::string_view title = Trim(line.substr(1, line.size() - 2));
            if (!closeStream()) return E_INVALIDARG;
            section = Section{};
            if (title == "camera") {
                if (sawCamera) return bad("second [camera] section");
                sawCamera = true;
                section.kind = Section::Camera;
            } else if (title == "stream") {
                section.kind = Section::Stream;
                p.streams.emplace_back();
            } else {
                return bad("unknown section");
            }
            continue;
        }

        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return bad("expected key = value");
        const std::string key(Trim(line.substr(0, eq)));
        const std::string_view value = Trim(line.substr(eq + 1));
        const bool repeatable = key == "extended_control" || key == "format" || key == "chip_memory";
        if (!repeatable && !section.keys.insert(key).second) return bad("key '" + key + "' repeated");

        bool ok = false;
        if (section.kind == Section::Camera) {
            if (key == "description") {
                p.description = std::string(value);
                ok = true;
            } else if (key == "kind") {
                sawKind = true;
                ok = value == "rgb" || value == "ir";
                p.kind = value == "ir" ? CameraKind::Ir : CameraKind::Rgb;
            } else if (key == "symbolic_link") {
                sawLink = true;
                ok = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
                });
                p.symbolicLink.assign(value.begin(), value.end());
                const std::wstring lower = ToLower(p.symbolicLink);
                ok = ok && ParseLinkId(lower, L"vid_", &p.usbVid) && ParseLinkId(lower, L"pid_", &p.usbPid);
            } else if (key == "chip_vid") {
                ok = ParseUnsigned(value, &p.chipVid);
            } else if (key == "chip_pid") {
                ok = ParseUnsigned(value, &p.chipPid);
            } else if (key == "firmware_revision") {
                ok = ParseUnsigned(value, &p.firmwareRevision);
            } else if (key == "firmware_revision2") {
                ok = ParseUnsigned(value, &p.firmwareRevision2);
            } else if (key == "video_proc_amp_interface") {
                ok = ParseBool(value, &p.videoProcAmpInterface);
            } else if (key == "camera_control_interface") {
                ok = ParseBool(value, &p.cameraControlInterface);
            } else if (key == "camera_control_ids") {
                ok = ParseIdList(value, &p.cameraControlIds);
            } else if (key == "video_proc_amp_ids") {
                ok = ParseIdList(value, &p.videoProcAmpIds);
            } else if (key == "extended_control") {
                ExtendedControlProfile c;
                ok = ParseExtendedControl(value, &c);
                if (ok) p.extendedControls.push_back(c);
            } else if (key == "vendor_unit_node") {
                uint32_t node = 0;
                ok = ParseUnsigned(value, &node);
                if (ok) p.vendorUnitNode = node;
            } else if (key == "extended_unit_node") {
                uint32_t node = 0;
                ok = ParseUnsigned(value, &node);
                if (ok) p.extendedUnitNode = node;
            } else if (key == "mjpeg_sampling") {
                ok = value == "4:2:0" || value == "4:2:2";
                p.mjpeg.sampling422 = value == "4:2:2";
            } else if (key == "mjpeg_restart_interval") {
                ok = ParseUnsigned(value, &p.mjpeg.restartInterval) && p.mjpeg.restartInterval <= 0xFFFF;
            } else if (key == "interface_value") {
                // NAME N: a value name of letters and digits, then an unsigned number.
                const size_t space = value.find(' ');
                const std::string valueName(value.substr(0, space));
                const size_t digits = space == std::string::npos ? space : value.find_first_not_of(' ', space);
                uint32_t number = 0;
                ok = digits != std::string::npos && !valueName.empty() && valueName.size() <= 64 &&
                     std::all_of(valueName.begin(), valueName.end(),
                                 [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }) &&
                     ParseUnsigned(value.substr(digits), &number);
                if (ok) p.interfaceValues.emplace_back(std::wstring(valueName.begin(), valueName.end()), number);
            } else if (key == "chip_memory") {
                ChipMemoryBytes bytes;
                std::string why;
                ok = ParseChipMemory(value, &bytes, &why);
                if (ok) p.chipMemory.push_back(std::move(bytes));
            } else {
                return bad("unknown key '" + key + "'");
            }
        } else if (section.kind == Section::Stream) {
            StreamProfile& s = p.streams.back();
            if (key == "id") {
                ok = ParseUnsigned(value, &s.id);
            } else if (key == "category") {
                ok = ParseCategory(value, &s.category);
            } else if (key == "frame_source_types") {
                UINT32 types = 0;
                ok = ParseFrameSourceTypes(value, &types);
                if (ok) s.frameSourceTypes = types;
            } else if (key == "format") {
                VideoFormat f;
                ok = ParseFormat(value, &f);
                if (ok) s.formats.push_back(f);
            } else {
                return bad("unknown key '" + key + "'");
            }
        } else {
            return bad("key outside a section");
        }
        if (!ok) return bad("bad value for '" + key + "'");
    }
    if (!closeStream()) return E_INVALIDARG;
    if (!sawCamera || !sawKind || !sawLink)
        return Invalid(error, "profile needs a [camera] section with kind and symbolic_link");
    const HRESULT hr = ValidateCameraProfile(p, error);
    if (FAILED(hr)) return hr;
    *out = std::move(p);
    return S_OK;
}

HRESULT LoadCameraProfile(const std::string& path, CameraProfile* out, std::string* error) {
    if (!out) return E_POINTER;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(error, "cannot read " + path);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string name = std::filesystem::path(path).stem().string();
    const HRESULT hr = ParseCameraProfile(text.str(), name, out, error);
    if (FAILED(hr) && error) *error = path + ": " + *error;
    return hr;
}

HRESULT LoadNamedCameraProfile(std::string_view name, CameraProfile* out, std::string* error) {
    if (!out) return E_POINTER;
    if (!ValidName(name)) return Invalid(error, "bad profile name");
    return LoadCameraProfile(ProfileDirectory() + "/" + std::string(name) + ".ini", out, error);
}

std::string ProfileDirectory() { return QS_SIM_PROFILE_DIR; }

std::vector<std::string> ListCameraProfiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(ProfileDirectory(), ec)) {
        if (entry.path().extension() == ".ini" && ValidName(entry.path().stem().string()))
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

HRESULT CreateVideoMediaType(const VideoFormat& f, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    ComPtr<IMFMediaType> t;
    HRESULT hr = MFCreateMediaType(&t);
    if (FAILED(hr)) return hr;
    const PixelFormatInfo& info = InfoOf(f.format);
    hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_SUBTYPE, *info.subtype);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, f.width, f.height);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, f.fpsNumerator, f.fpsDenominator);
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(t.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (SUCCEEDED(hr) && info.rowBytesPerPixel != 0) {
        const uint64_t stride = uint64_t(f.width) * info.rowBytesPerPixel;
        uint64_t size = stride * f.height;
        if (f.format == PixelFormat::NV12) size = size * 3 / 2;
        if (size > std::numeric_limits<UINT32>::max()) return E_INVALIDARG;
        hr = t->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(stride));
        if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
        if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_SAMPLE_SIZE, UINT32(size));
    }
    if (FAILED(hr)) return hr;
    *type = t.Detach();
    return S_OK;
}

HRESULT VideoFormatFromMediaType(IMFMediaType* type, VideoFormat* format) {
    if (!type || !format) return E_POINTER;
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    VideoFormat f;
    const PixelFormatInfo* found = nullptr;
    for (const auto& info : kPixelFormats)
        if (*info.subtype == subtype) found = &info;
    if (!found) return MF_E_INVALIDMEDIATYPE;
    f.format = found->format;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &f.width, &f.height)) ||
        FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &f.fpsNumerator, &f.fpsDenominator)) || f.width == 0 ||
        f.height == 0 || f.fpsNumerator == 0 || f.fpsDenominator == 0)
        return MF_E_INVALIDMEDIATYPE;
    *format = f;
    return S_OK;
}

}  // namespace sim
