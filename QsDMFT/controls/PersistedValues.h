// Persisted control values: the one table of value names under which camera-control,
// video-proc-amp and extended camera-control values are kept in the per-device settings key
// ("QvxSaveProperty"), the layouts of the stored QWORDs, and the names of the feature values.
// Everything here is constant data and pure functions; any thread may call them.
#pragma once
#include <windows.h>

// ---------------------------------------------------------------------------------------------
// Value names, indexed: camera-control id n (0..31) -> n, video-proc-amp id n (0..31) -> 32 + n,
// extended camera-control id n (0..35) -> 64 + n. Each entry is a fixed field of 50 wide
// characters, zero-padded; an entry without a name is all zeros. Names are found by index only.
inline constexpr UINT32 kPropertyRegistryNameCount = 100;
inline constexpr UINT32 kPropertyRegistryNameChars = 50;
extern const WCHAR PropertyRegistryNames[kPropertyRegistryNameCount][kPropertyRegistryNameChars];

inline constexpr UINT32 kCameraControlFirstIndex = 0;
inline constexpr UINT32 kVideoProcAmpFirstIndex = 32;
inline constexpr UINT32 kExtendedControlFirstIndex = 64;
inline constexpr ULONG kLegacyControlIdLimit = 32;    // camera-control and proc-amp ids 0..31
inline constexpr ULONG kExtendedControlIdLimit = 36;  // extended ids 0..35

// Table index of a (property set, id), or -1 when the set and id have no entry.
int PropertyRegistryIndex(const GUID& set, ULONG id);

// The name of a table entry, or null for an index out of range or an entry without a name. A
// caller passes the result straight to the typed registry operations, which do nothing for a
// null name, so an unnamed control is neither written nor read: the empty name would be the key's
// default value, shared by every unnamed control.
const WCHAR* PropertyRegistryName(int index);
// The same for a (property set, id).
const WCHAR* PersistedValueName(const GUID& set, ULONG id);

// ---------------------------------------------------------------------------------------------
// Stored layouts (all REG_QWORD unless said otherwise). Readers that need a KS value take the low
// 32 bits (UnpackLowValue).

// Camera-control and video-proc-amp values, and "CAMERA_PRIVACY" in the sibling key: the KS value
// (two's complement) in bits 0..31 and the KS flags (2 manual, 1 auto) in bits 32..63.
struct PersistedControlValue {
    LONG value;
    ULONG flags;
};
constexpr ULONGLONG PackControlValue(LONG value, ULONG flags) {
    return ULONGLONG(ULONG(value)) | (ULONGLONG(flags) << 32);
}
constexpr PersistedControlValue UnpackControlValue(ULONGLONG stored) {
    return {LONG(ULONG(stored & 0xFFFFFFFFu)), ULONG(stored >> 32)};
}

// A stored video-proc-amp value as the restore and the GET replacement read it: a high half of 0
// or 0xFFFFFFFF (a value stored sign-extended, without flags) counts as manual.
constexpr PersistedControlValue UnpackRestoredValue(ULONGLONG stored) {
    PersistedControlValue v = UnpackControlValue(stored);
    if (v.flags == 0 || v.flags == 0xFFFFFFFFu) v.flags = 2;  // KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL
    return v;
}

// The KS value of any layout: the low 32 bits, signed.
constexpr LONG UnpackLowValue(ULONGLONG stored) { return LONG(ULONG(stored & 0xFFFFFFFFu)); }

// "PROC_HUE", "PROC_SATURATION", "EXT_COLORENABLE": the signed value widened to 64 bits (the high
// half is all ones for a negative value).
constexpr ULONGLONG PackSignExtendedValue(LONG value) { return ULONGLONG(LONGLONG(value)); }

// "PROC_POWERLINE" as the power-line functions write it: the device value 0..3, 0 above.
constexpr ULONGLONG PackDeviceValue(ULONG deviceValue) { return ULONGLONG(deviceValue); }

// "EXT_PHOTOMODE": the manual white-balance value (temperature or preset) in bits 0..31 and the
// white-balance mode in bits 32..63.
struct PersistedWhiteBalance {
    ULONG value;
    ULONG mode;
};
constexpr ULONGLONG PackWhiteBalanceValueAndMode(ULONG value, ULONG mode) {
    return ULONGLONG(value) | (ULONGLONG(mode) << 32);
}
constexpr PersistedWhiteBalance UnpackWhiteBalanceValueAndMode(ULONGLONG stored) {
    return {ULONG(stored & 0xFFFFFFFFu), ULONG(stored >> 32)};
}

// "EXT_WB", "EXT_EXPOSURE", "EXT_FOCUSMODE" hold the 64-bit flags of the extended-property header
// unchanged; "EXT_FACEAUTHMODE" holds the face-authentication mode flags (1 disabled, 2
// alternative frame illumination).

// ---------------------------------------------------------------------------------------------
// Values outside the table.
inline constexpr const WCHAR* kColorEnableValueName = L"EXT_COLORENABLE";  // REG_QWORD, sign-extended

// Feature values (REG_DWORD).
inline constexpr const WCHAR* kFrameRateControlValueName = L"FrameRateControlForProperty";
inline constexpr const WCHAR* kDarkFrameControlValueName = L"DarkFrameControlForProperty";
inline constexpr const WCHAR* kLightCorrectControlValueName = L"LightCorrectControl";
inline constexpr const WCHAR* kOpenBlurValueName = L"OpenBlurForProperty";
inline constexpr const WCHAR* kShowFaceRoiValueName = L"ShowFaceROI";
inline constexpr const WCHAR* kRoiTypeValueName = L"RoiTypeValue";
inline constexpr const WCHAR* kZunoFaceAeValueName = L"ZUNOFACEAEControlForProperty";
inline constexpr const WCHAR* kZunoHdrValueName = L"ZUNOHDRControlForProperty";
inline constexpr const WCHAR* kZunoWdrValueName = L"ZUNOWDRControlForProperty";
inline constexpr const WCHAR* kZuno4CBinningValueName = L"ZUNO4CBinningControlForProperty";
inline constexpr const WCHAR* kZunoStaticFramerateValueName = L"ZUNOStaticFramerateControlForProperty";
inline constexpr const WCHAR* kZunoStreamPauseValueName = L"ZUNOStreamPauseControlForProperty";
inline constexpr const WCHAR* kZunoEnforcePrivacyValueName = L"ZUNOEnforcePrivacyControlForProperty";
inline constexpr const WCHAR* kZunoPowerLineValueName = L"ZUNOPowerLineControlForProperty";
inline constexpr const WCHAR* kZunoBackLightValueName = L"ZUNOBackLightControlForProperty";
