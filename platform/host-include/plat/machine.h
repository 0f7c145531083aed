// The simulated machine of this process: its Windows version (GetVersionExW), its raw SMBIOS table
// (GetSystemFirmwareTable 'RSMB') and, through a machine fixture, its registry seed. Any thread may
// call these; the state is process-wide and guarded inside.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The Windows version of the machine, as GetVersionExW reports it. The defaults are the machine
// of a process that loaded no fixture.
struct WindowsVersion {
    uint32_t major = 10;
    uint32_t minor = 0;
    uint32_t build = 19041;
    uint32_t platformId = 2;      // VER_PLATFORM_WIN32_NT
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
    uint16_t suiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS
    uint8_t productType = 1;      // VER_NT_WORKSTATION
    std::wstring csdVersion;      // at most 127 characters reach the caller
};

WindowsVersion MachineWindowsVersion();
void SetMachineWindowsVersion(const WindowsVersion& version);

// Raw SMBIOS data as the firmware-table call returns it: the 8-byte header (calling method, major
// and minor version, DMI revision, u32 table length) then the structure table. The bytes are kept
// as given, malformed or not; empty means the machine has no SMBIOS table.
std::vector<uint8_t> MachineSmbios();
void SetMachineSmbios(std::vector<uint8_t> raw);

// The processor count GetSystemInfo reports; 0 (the default) reports the real one.
void SetMachineProcessorCount(uint32_t count);

// Back to the machine of a process that loaded no fixture (default version, no SMBIOS table).
// The registry is not touched.
void ResetMachine();

// Builds raw SMBIOS data from its text form. Lines, '#' starts a comment:
//   smbios <major>.<minor>         version in the header (default 3.4)
//   structure <type> <handle>      starts a structure (numbers decimal or 0x hex)
//   bytes <hex byte>...            appends to its formatted area after the 4-byte structure header
//   string <text>                  appends a string to its string set (text to the line end)
// Each structure is written as type, length (4 + formatted bytes), handle, the formatted area and
// its strings, each zero-terminated, then the closing zero. False, with a message naming the line,
// on any other line, a bad number, an empty string or a formatted area over 251 bytes.
bool BuildSmbiosFromText(std::string_view text, std::vector<uint8_t>* raw, std::string* error);

// Loads a machine fixture: a folder holding machine.ini, for example
//   [windows]
//   major = 10
//   minor = 0
//   build = 26100
//   ubr = 1234              ; optional: no "UBR" value is written without it
//   product_type = 1        ; optional, as are platform_id, service_pack_major/minor, csd_version
//   [files]
//   registry = machine.reg  ; optional .reg seed, imported first
//   smbios = smbios.txt     ; optional: text form above, or raw bytes when the name ends in .bin
// It imports the registry seed into the current registry, writes the Windows version values under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion (CurrentMajorVersionNumber,
// CurrentMinorVersionNumber, CurrentBuildNumber, CurrentBuild, UBR), and sets the machine's
// Windows version and SMBIOS table (none when no smbios file is named). The files are all read and
// checked before anything is changed. False, with a message, when a file is missing or malformed
// or the registry refuses a write.
bool LoadMachineFixture(const std::string& folder, std::string* error = nullptr);

}  // namespace plat
