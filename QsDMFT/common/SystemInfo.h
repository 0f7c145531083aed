// System information and identity helpers: the Windows and module versions, the camera-shutter
// type named by the firmware's OEM strings, the USB ids in a device path, and the internal format
// code of a media subtype. None of them throws or returns an HRESULT; a failure is logged and
// gives a neutral value. Any thread may call them.
#pragma once
#include <windows.h>

// Process-wide versions of the OS and of the module file; every field is 0 until read.
struct SystemVersionInfo {
    UINT32 DriverMajor;     // product version of the module file: high word of the MS part
    UINT32 DriverMinor;     // low word of the MS part
    UINT32 DriverBuild;     // high word of the LS part
    UINT32 DriverRevision;  // low word of the LS part
    UINT32 OsMajor;         // "CurrentMajorVersionNumber"
    UINT32 OsMinor;         // "CurrentMinorVersionNumber"
    UINT32 OsBuild;         // "CurrentBuildNumber", decimal text
    UINT32 OsUbr;           // "UBR", the update build revision
};

// A copy of the block. Each transform construction writes it with the same values; the crash-health
// record reads it later. Fields are relaxed atomics inside, so a read never tears a field.
SystemVersionInfo GetSystemVersionInfo();
// Replaces the whole block (test set-up; the module writes it only through the readers below).
void SetSystemVersionInfo(const SystemVersionInfo& info);

// The module file whose version resource ReadDriverVersion reads.
inline constexpr const wchar_t kModuleFilePath[] = L"C:\\Windows\\System32\\QsDMFTNB.dll";

// Reads the OS fields from HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion". TRUE and the four
// fields stored only when all four values were read; otherwise FALSE and the block is unchanged.
BOOL ReadOsVersion();
// Reads the product version of kModuleFilePath into the driver fields. FALSE, block unchanged,
// when the version resource cannot be read.
BOOL ReadDriverVersion();

// Camera-shutter type from the SMBIOS OEM strings (type 11). BYTE as the system's information
// helpers give it; the vendor layer widens it to u32.
enum : BYTE {
    SHUTTER_TYPE_NONE = 0,  // no shutter string, or no readable table
    SHUTTER_TYPE_NO = 1,    // "CAM_ST_NO"
    SHUTTER_TYPE_ME = 2,    // "CAM_ST_ME"
    SHUTTER_TYPE_EL = 3,    // "CAM_ST_EL"
    SHUTTER_TYPE_EA = 4,    // "CAM_ST_EA"
};
// The shutter type named by the strings of the first OEM-strings structure; a later matching
// string replaces an earlier one. Reads never go past the table the firmware returned.
BYTE GetPrivacyTypeFromSMBIOSType11Strings();

// Reads the hexadecimal ids after "VID_" and "PID_" (any case, at most 4 digits each) of a device
// path. Both outputs stay untouched when either tag is missing; a field without a hexadecimal
// digit stops the parse (a vid already stored stays).
void ParseVidPidFromDevicePath(USHORT* vid, USHORT* pid, const wchar_t* devicePath);
// Overwrites the four characters after "VID_" and after "PID_" (any case) with vid and pid as
// four upper-case hexadecimal digits; the path keeps its length. Unchanged unless both tags occur
// with four characters after each.
void ReplaceVidPidInPath(wchar_t* devicePath, USHORT vid, USHORT pid);

// Internal format codes that stand for media subtypes. Tables indexed by format use
// code - FORMAT_CODE_YUY2 as the index.
enum FormatCode : UINT32 {
    FORMAT_CODE_YUY2 = 0x100,
    FORMAT_CODE_MJPG = 0x101,  // MFVideoFormat_MJPG and MFImageFormat_JPEG
    FORMAT_CODE_I420 = 0x102,
    FORMAT_CODE_RGB24 = 0x103,
    FORMAT_CODE_H264 = 0x104,
    FORMAT_CODE_AVC1 = 0x105,
    FORMAT_CODE_YV12 = 0x106,
    FORMAT_CODE_NV12 = 0x107,
    FORMAT_CODE_L8 = 0x108,
    FORMAT_CODE_UNKNOWN = 0xFFFFFFFF,  // any other subtype
};
// The code of a subtype (exact GUID comparison).
FormatCode SubtypeToFormatCode(GUID subtype);
