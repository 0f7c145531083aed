// The persisted-value name table and its index rule.
#include "controls/PersistedValues.h"

#include <ksmedia.h>

// Texts as stored, including "CAMERA_ROOL" (roll) and the one name "EXT_ANGLEOFFSET" shared by
// extended ids 17 and 21 (entries 81 and 85); {} is an entry without a name.
const WCHAR PropertyRegistryNames[kPropertyRegistryNameCount][kPropertyRegistryNameChars] = {
    // Camera control, ids 0..31.
    L"CAMERA_PAN", L"CAMERA_TILT", L"CAMERA_ROOL", L"CAMERA_ZOOM",                            // 0-3
    L"CAMERA_EXPOSURE", L"CAMERA_IRIS", L"CAMERA_FOCUS", L"CAMERA_SCANMODE",                  // 4-7
    L"CAMERA_PRIVACY", L"CAMERA_PANTILT", L"CAMERA_PAN_RELATIVE", L"CAMERA_TILT_RELATIVE",    // 8-11
    L"CAMERA_ROLL_RELATIVE", L"CAMERA_ZOOM_RELATIVE", L"CAMERA_EXPOSURE_RELATIVE",            // 12-14
    L"CAMERA_IRIS_RELATIVE", L"CAMERA_FOCUS_RELATIVE", L"CAMERA_PANTILT_RELATIVE",            // 15-17
    L"CAMERA_FOCAL_LENGTH", L"CAMERA_AUTO_EXPOSURE_PRIORITY",                                 // 18-19
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {},                                                   // 20-29
    L"NS_CAMERA_LED", L"NS_CAMERA_DENOISE",                                                   // 30-31
    // Video proc amp, ids 0..31.
    L"PROC_BRIGHTNESS", L"PROC_CONTRAST", L"PROC_HUE", L"PROC_SATURATION",                    // 32-35
    L"PROC_SHARPNESS", L"PROC_GAMMA", L"PROC_COLORENABLE", L"PROC_WHITEBALANCE",              // 36-39
    L"PROC_BACKLIGHT", L"PROC_GAIN", L"PROC_MULTIPLIER", L"PROC_MULTIPLIER_LIMIT",            // 40-43
    L"PROC_COMPONENT", L"PROC_POWERLINE",                                                     // 44-45
    L"R1", L"R2", L"R3", L"R4", L"R5", L"R6",                                                 // 46-51
    L"PROC_QVS_WB", L"PROC_QVS_OD", L"NS_PROC_EFFECT",                                        // 52-54
    {}, {}, {}, {}, {}, {}, {}, {}, {},                                                       // 55-63
    // Extended camera control, ids 0..35.
    L"EXT_PHOTOMODE", L"EXT_PHOTOFPS", L"EXT_MAXFRAMERATE", L"EXT_TRIGGER",                   // 64-67
    L"EXT_WARMSTART", L"EXT_MVP", L"EXT_THUMB", L"EXT_SCENMODE",                              // 68-71
    L"EXT_TORCHMODE", L"EXT_FLASHMODE", L"EXT_OPHINT", L"EXT_WB",                             // 72-75
    L"EXT_EXPOSURE", L"EXT_FOCUSMODE", L"EXT_ISO", L"EXT_FIELDOFVIEW",                        // 76-79
    L"EXT_EVCOM", L"EXT_ANGLEOFFSET", L"EXT_METADATA", L"EXT_FOCUSPRIORITY",                  // 80-83
    L"EXT_FOCUSSTATE", L"EXT_ANGLEOFFSET", L"EXT_ROICONFIGCAPS", L"EXT_PHOTOCONFIRMATION",    // 84-87
    L"EXT_ZOOM", L"EXT_MCC", L"EXT_ISOASV", L"EXT_VIDEOSTABILIZATION",                        // 88-91
    L"EXT_VFR", L"EXT_FACEDETECTION", L"EXT_VIDEOHDR", L"EXT_HISTOGRAM",                      // 92-95
    L"EXT_OIS", L"EXT_ADVANCEDPHOTO", L"EXT_PROFILE", L"EXT_FACEAUTHMODE",                    // 96-99
};

namespace {
// Where each property set's ids start in the table and how many ids it has.
struct PersistedSetRange {
    // Held by address; the lookup dereferences it and compares the GUID contents, not the
    // pointers.
    const GUID* set;
    UINT32 firstIndex;
    // Exclusive bound: with a limit of 32, id 31 is the last one accepted.
    ULONG idLimit;
};
// The three ranges cover entries 0..31, 32..63 and 64..99 without a gap or overlap. Each set
// appears once, so the order of the rows does not affect the result.
constexpr PersistedSetRange kPersistedSets[] = {
    {&PROPSETID_VIDCAP_CAMERACONTROL, kCameraControlFirstIndex, kLegacyControlIdLimit},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, kVideoProcAmpFirstIndex, kLegacyControlIdLimit},
    {&KSPROPERTYSETID_ExtendedCameraControl, kExtendedControlFirstIndex, kExtendedControlIdLimit},
};
// 64 + 36 = 100: the last range must end exactly at the end of the name table. Raising the
// extended id limit without growing the table stops the build here instead of letting an index run
// past the array.
static_assert(kExtendedControlFirstIndex + kExtendedControlIdLimit == kPropertyRegistryNameCount);
}  // namespace

// Video-proc-amp id 13, for example, gives 32 + 13 = 45, the entry "PROC_POWERLINE". An index of 0
// or more does not promise a name: video-proc-amp id 31 gives 63, which is an empty entry.
int PropertyRegistryIndex(const GUID& set, ULONG id) {
    for (const PersistedSetRange& range : kPersistedSets) {
        // The id is checked before it is added. Without that, camera-control id 32 would land on
        // entry 32, "PROC_BRIGHTNESS", which belongs to the next set.
        if (*range.set == set) return id < range.idLimit ? int(range.firstIndex + id) : -1;
    }
    return -1;
}

// The result points into the constant table, so it stays valid for the life of the module and must
// not be freed.
const WCHAR* PropertyRegistryName(int index) {
    // Takes the -1 of PropertyRegistryIndex as ordinary input. The negative test comes first, so
    // the cast only sees values from 0 up; 99 is the last valid index.
    if (index < 0 || UINT32(index) >= kPropertyRegistryNameCount) return nullptr;
    const WCHAR* name = PropertyRegistryNames[index];
    // Entries are zero-padded, so the first character alone tells an empty entry from a named one.
    return name[0] != L'\0' ? name : nullptr;
}

// Null covers an unknown set, an id past its limit and an empty entry alike: extended id 36 fails
// at the index, camera-control id 20 at the empty name.
const WCHAR* PersistedValueName(const GUID& set, ULONG id) {
    return PropertyRegistryName(PropertyRegistryIndex(set, id));
}
