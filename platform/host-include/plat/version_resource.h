// The version block of a module file on this platform: the root of a Windows VS_VERSIONINFO
// (header, UTF-16 key "VS_VERSION_INFO", VS_FIXEDFILEINFO), placed in the ELF section
// ".qsversion" of the module. GetFileVersionInfo*W find it there; a build step defines one with
// PLAT_VERSION_BLOCK (see cmake/VersionResource.cmake).
#pragma once
#include <cstddef>
#include <cstdint>

#include <winver.h>

namespace plat {

inline constexpr char kVersionSectionName[] = ".qsversion";

// The root block, without children. All fields little-endian, as in the file.
struct VersionBlock {
    uint16_t wLength;       // bytes of the whole block
    uint16_t wValueLength;  // bytes of Value: sizeof(VS_FIXEDFILEINFO)
    uint16_t wType;         // 0: binary value
    char16_t szKey[16];     // u"VS_VERSION_INFO", zero-terminated
    uint16_t Padding1;      // aligns Value to 32 bits
    VS_FIXEDFILEINFO Value;
};
static_assert(sizeof(VersionBlock) == 92);
static_assert(offsetof(VersionBlock, wValueLength) == 2 && offsetof(VersionBlock, wType) == 4);
static_assert(offsetof(VersionBlock, szKey) == 6 && offsetof(VersionBlock, Value) == 40);

inline constexpr char16_t kVersionBlockKey[16] = u"VS_VERSION_INFO";

// A block whose file and product versions are both major.minor.build.revision.
constexpr VersionBlock MakeVersionBlock(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision,
                                        uint32_t fileType, uint32_t fileFlags) {
    VersionBlock b{};
    b.wLength = uint16_t(sizeof(VersionBlock));
    b.wValueLength = uint16_t(sizeof(VS_FIXEDFILEINFO));
    b.wType = 0;
    for (size_t i = 0; i < 16; ++i) b.szKey[i] = kVersionBlockKey[i];
    b.Value.dwSignature = VS_FFI_SIGNATURE;
    b.Value.dwStrucVersion = VS_FFI_STRUCVERSION;
    b.Value.dwFileVersionMS = uint32_t(major) << 16 | minor;
    b.Value.dwFileVersionLS = uint32_t(build) << 16 | revision;
    b.Value.dwProductVersionMS = b.Value.dwFileVersionMS;
    b.Value.dwProductVersionLS = b.Value.dwFileVersionLS;
    b.Value.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    b.Value.dwFileFlags = fileFlags;
    b.Value.dwFileOS = VOS_NT_WINDOWS32;
    b.Value.dwFileType = fileType;
    b.Value.dwFileSubtype = VFT2_UNKNOWN;
    return b;
}

}  // namespace plat

// Places an object in the version section and keeps it through compiling and linking, so the block
// of an object that is linked in (whole archive or directly) ends up in the module file.
#if defined(__has_attribute) && __has_attribute(retain)
#define PLAT_VERSION_BLOCK __attribute__((section(".qsversion"), used, retain))
#else
#define PLAT_VERSION_BLOCK __attribute__((section(".qsversion"), used))
#endif
