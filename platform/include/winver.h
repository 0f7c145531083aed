// Version resources of module files. On this platform a module's version block lives in an ELF
// section of its own (see plat/version_resource.h); the file name is a Windows path, mapped
// through plat/paths.h.
#pragma once
#include <cstddef>

#include "windef.h"
#include "winerror.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VS_FF_DEBUG 0x00000001u
#define VS_FF_PRERELEASE 0x00000002u
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u
#define VFT2_UNKNOWN 0x00000000u

// Fixed file information, the value of the root block ("\").
typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;         // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;      // VS_FFI_STRUCVERSION
    DWORD dwFileVersionMS;     // major << 16 | minor
    DWORD dwFileVersionLS;     // build << 16 | revision
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
static_assert(offsetof(VS_FIXEDFILEINFO, dwSignature) == 0);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileVersionMS) == 8);
static_assert(offsetof(VS_FIXEDFILEINFO, dwProductVersionMS) == 16);
static_assert(offsetof(VS_FIXEDFILEINFO, dwProductVersionLS) == 20);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileDateLS) == 48);

// Size of the version block of the file, or 0 with the last error set (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_BAD_FORMAT for a file that is not a well-formed module,
// ERROR_RESOURCE_TYPE_NOT_FOUND when it has no version block, ERROR_INVALID_DATA for a damaged
// block). *handle, when given, is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
// Copies the version block into data. Fails with ERROR_INSUFFICIENT_BUFFER when len is smaller
// than the block (a cut block would make VerQueryValueW read past it), ERROR_INVALID_PARAMETER
// for a null buffer, and as the size query otherwise.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD len, LPVOID data);
// Looks up a value in a block filled by GetFileVersionInfoW. Only the root "\" is kept here; it
// gives the VS_FIXEDFILEINFO inside the block and its length. Other names fail with
// ERROR_RESOURCE_TYPE_NOT_FOUND; a block that is not a version block fails with ERROR_INVALID_DATA.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* len);
