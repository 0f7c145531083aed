// Windows drive paths on Linux: each drive letter maps to one root folder, and a Windows path on
// that drive maps to a file under the root. Every platform call that takes a Windows path
// (GetFileVersionInfo*W, CreateFileW, FindFirstFileW, GetFileAttributesW, ...) maps it here.
// Any thread may call these; settings are read on every call so tests can change them.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// Root folder of a drive: the setting QSDMFT_DRIVE_<LETTER> (upper-case letter), else
// <StateDir()>/drive_<letter> (lower-case letter). The letter is case-insensitive; any character
// other than A-Z or a-z gives an empty string. Trailing slashes of the setting are dropped. The
// folder is not created.
std::string DriveRoot(wchar_t letter);

// Maps one Windows folder ("C:\\QsDMFT", compared without regard to case) and everything below it
// to a Linux folder of its own, for this process, ahead of its drive's root. False for a path that
// is not an absolute folder below a drive's root, or an empty Linux folder.
bool MapFolder(std::string_view windowsFolder, const std::string& linuxFolder);
// Removes every folder mapping.
void ClearFolderMappings();

// Maps an absolute Windows path ("C:\Windows\System32\x.dll", "c:/QsDMFT/a") to the Linux path
// under its drive's root. Either separator is accepted and repeated separators fold; "." segments
// are dropped and ".." removes the segment before it. The case of the rest of the path is kept.
// Gives an empty string (refused) when the path has no "<letter>:" at its start, is relative to
// the drive ("C:x"), holds a NUL or a character that is not valid Unicode, or climbs above the
// drive's root with "..". A path in a folder given to MapFolder maps below that folder's Linux
// folder instead.
std::string MapWindowsPath(std::wstring_view path);
// The same for a narrow path in UTF-8.
std::string MapWindowsPath(std::string_view path);

}  // namespace plat
