// Camera profiles of the simulated camera: what a driver of one camera module exposes (USB ids in
// its symbolic link, chip identity and firmware revisions, the controls its KS filter serves and
// its streams with their media types), loaded from the data files in sim/camera/profiles/.
//
// Profile file format (UTF-8 text, one "key = value" per line):
//   - Blank lines and lines whose first non-blank character is '#' or ';' are ignored.
//   - "[camera]" opens the one camera section; every "[stream]" opens a new stream.
//   - Unknown sections and keys, repeated single keys and malformed values are errors (with the
//     line number), so that a typo never silently drops a stream or a control.
//   - Numbers are decimal or 0x-prefixed hexadecimal.
//
//   [camera]
//   description = text shown by tools                  (optional)
//   kind = rgb | ir                                    (required)
//   symbolic_link = \\?\USB#VID_xxxx&PID_xxxx&MI_00#...#{interface class}\GLOBAL   (required)
//       VID_/PID_ carry the USB ids (4 hex digits each). The interface class must be the camera
//       class {E5323777-F976-4F5B-9B55-B94699C46E44} for kind rgb and the sensor-camera class
//       {24E552D7-6523-47F7-A647-D3465BF1F5CA} for kind ir.
//   chip_vid, chip_pid = 16-bit chip identity           (optional, default 0)
//   firmware_revision, firmware_revision2 = 16-bit      (optional, default 0)
//   video_proc_amp_interface = yes | no                 (optional, default no): IAMVideoProcAmp
//   camera_control_interface = yes | no                 (optional, default no): IAMCameraControl
//   camera_control_ids = list, e.g. "0-6, 8"            (optional, default none)
//   video_proc_amp_ids = list, e.g. "0-9, 13"           (optional, default none)
//   extended_control = ID [flags=N] [capability=N] [size=N] [value=N]   (repeatable)
//       An extended camera control the driver answers. Defaults are derived from the id:
//       flags = ID, capability = 0x100 | ID, size (payload bytes after the header) = 8, value = ID.
//   vendor_unit_node = N                                (optional): the topology node of the vendor
//       command unit and its chip (SimChip.h); none without it
//   extended_unit_node = N                              (optional): the node of the extended unit
//       (SimExtendedUnit.h) with all its controls; none without it. The two nodes differ.
//   chip_memory = ADDRESS BYTE [BYTE...]                (repeatable): bytes the chip's memory holds
//       at power-up (ParseChipMemory, SimChip.h), e.g. the hardware version at 0xFE21
//   mjpeg_sampling = 4:2:0 | 4:2:2                     (optional, 4:2:0): chroma of MJPEG frames
//   mjpeg_restart_interval = N                          (optional, 0): MCUs between restart markers
//   interface_value = NAME N                            (repeatable): a REG_DWORD the camera's own
//       device interface key holds, e.g. the device settings of its decoder road
//
//   [stream]
//   id = stream id                                      (required, unique)
//   category = capture | preview | still | image        (required)
//   frame_source_types = color | infrared | N           (optional)
//   format = FOURCC WIDTHxHEIGHT RATE                   (repeatable, at least one)
//       FOURCC is YUY2, NV12, L8 or MJPG; RATE is "30" or "30000/1001". Widths are even (and at
//       least 256, the width of the frame counter), heights at least 16, NV12 and MJPG heights
//       even; no two formats of a stream are equal.
//
// Ids, chips and revisions in the shipped files are fictional; no USB (VID, PID) pair repeats.
#pragma once
#include <mfapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Frame-source types of MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES (the platform's
// MFFrameSourceTypes values).
inline constexpr UINT32 kFrameSourceColor = 0x1;
inline constexpr UINT32 kFrameSourceInfrared = 0x2;

enum class CameraKind : uint8_t { Rgb, Ir };

enum class PixelFormat : uint8_t { YUY2, NV12, L8, MJPG };

// One media type of a stream.
struct VideoFormat {
    PixelFormat format = PixelFormat::YUY2;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fpsNumerator = 30;
    uint32_t fpsDenominator = 1;

    bool operator==(const VideoFormat&) const = default;
};

struct StreamProfile {
    uint32_t id = 0;
    GUID category = GUID_NULL;                  // PIN_CATEGORY_* or PINNAME_IMAGE
    std::optional<UINT32> frameSourceTypes;     // MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES
    std::vector<VideoFormat> formats;
};

// An extended camera control (KSPROPERTYSETID_ExtendedCameraControl) the driver answers: a GET
// returns the header with these flags and capability, then payloadSize bytes whose first (up to)
// 8 bytes hold value, little-endian.
struct ExtendedControlProfile {
    uint32_t id = 0;
    uint64_t flags = 0;
    uint64_t capability = 0;
    uint32_t payloadSize = 8;
    uint64_t value = 0;
};

// Bytes preloaded into chip memory at an address (16-bit addresses are below 0x10000).
struct ChipMemoryBytes {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

// How the camera compresses its MJPEG frames (its chip's encoder settings).
struct MjpegEncoding {
    bool sampling422 = false;      // 4:2:2 chroma; 4:2:0 otherwise
    uint32_t restartInterval = 0;  // MCUs between restart markers; 0 for none
};

struct CameraProfile {
    std::string name;  // the file's stem ("rgb_three_stream"), or what the caller set
    std::string description;
    CameraKind kind = CameraKind::Rgb;
    std::wstring symbolicLink;
    uint16_t usbVid = 0;  // parsed from symbolicLink
    uint16_t usbPid = 0;
    uint16_t chipVid = 0;
    uint16_t chipPid = 0;
    uint16_t firmwareRevision = 0;
    uint16_t firmwareRevision2 = 0;
    bool videoProcAmpInterface = false;
    bool cameraControlInterface = false;
    std::vector<uint32_t> cameraControlIds;  // ascending, unique
    std::vector<uint32_t> videoProcAmpIds;   // ascending, unique
    std::vector<ExtendedControlProfile> extendedControls;
    std::optional<uint32_t> vendorUnitNode;    // topology node of the vendor command unit
    std::optional<uint32_t> extendedUnitNode;  // topology node of the extended unit
    std::vector<ChipMemoryBytes> chipMemory;
    MjpegEncoding mjpeg;  // [camera] mjpeg_sampling = 4:2:0 | 4:2:2, mjpeg_restart_interval = MCUs
    // [camera] interface_value: REG_DWORD values of the own device interface key, in file order.
    std::vector<std::pair<std::wstring, uint32_t>> interfaceValues;
    std::vector<StreamProfile> streams;

    const StreamProfile* FindStream(uint32_t id) const;
};

// Names of the shipped profiles.
inline constexpr std::string_view kProfileRgbThreeStream = "rgb_three_stream";  // capture, still, preview
inline constexpr std::string_view kProfileRgbOneStream = "rgb_one_stream";
inline constexpr std::string_view kProfileIr = "ir_l8";
inline constexpr std::string_view kProfileRgbMjpeg = "rgb_mjpeg";  // MJPEG 4:2:2 with restart markers
// The same MJPEG camera with the device settings of the module's decoder road (the host's default).
inline constexpr std::string_view kProfileRgbDecode = "rgb_decode";

// Parses the text of a profile file. On failure *error says what and where (line number) and *out
// is unchanged. E_INVALIDARG for a malformed profile, E_POINTER for a null out.
HRESULT ParseCameraProfile(std::string_view text, std::string_view name, CameraProfile* out, std::string* error);
// Reads and parses a file; the profile's name is the file's stem. HRESULT_FROM_WIN32
// (ERROR_FILE_NOT_FOUND) when it cannot be read.
HRESULT LoadCameraProfile(const std::string& path, CameraProfile* out, std::string* error);
// Loads "<ProfileDirectory()>/<name>.ini". A name must be a plain stem (letters, digits, '_', '-').
HRESULT LoadNamedCameraProfile(std::string_view name, CameraProfile* out, std::string* error);
// The folder of the shipped profiles (compiled in).
std::string ProfileDirectory();
// Stems of every profile file in ProfileDirectory(), sorted.
std::vector<std::string> ListCameraProfiles();

// Checks a profile built in code (the loaders check theirs): the rules of the file format above.
HRESULT ValidateCameraProfile(const CameraProfile& profile, std::string* error);

// The media type a driver offers for one format: major type, subtype, frame size, frame rate,
// pixel aspect 1:1, progressive, independent samples, and for uncompressed formats the default
// stride and fixed sample size.
HRESULT CreateVideoMediaType(const VideoFormat& format, IMFMediaType** type);
// The format a media type describes; MF_E_INVALIDMEDIATYPE when it is none of ours.
HRESULT VideoFormatFromMediaType(IMFMediaType* type, VideoFormat* format);

// Subtype GUID, FOURCC (D3DFMT_L8 = 50 for L8) and name of a pixel format.
const GUID& PixelFormatSubtype(PixelFormat format);
DWORD PixelFormatFourCC(PixelFormat format);
std::string_view PixelFormatName(PixelFormat format);

}  // namespace sim
