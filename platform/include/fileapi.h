// Listing folders by pattern. Windows paths go through the drive mapping of plat/paths.h; a path the
// mapping refuses fails with ERROR_INVALID_NAME. Every call may be made from any thread; one search
// handle is used by one thread at a time.
#pragma once
#include "errhandlingapi.h"
#include "windef.h"
#include "winerror.h"

#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// Starts a search: fileName is a folder, a separator and a pattern of the last segment, in which '*'
// matches any run of characters and '?' one character, without regard to case; a name without a '.'
// also matches as if it ended in '.', so "*.*" matches every name. Entries come in order of their
// case-folded names; "." and ".." come first, except in a drive's root folder. A name that is not
// valid UTF-8 on disk is skipped. *findData gets the first entry (attributes, times, size; no
// alternate name). INVALID_HANDLE_VALUE on failure: ERROR_INVALID_PARAMETER (null argument),
// ERROR_INVALID_NAME (refused path), ERROR_PATH_NOT_FOUND (no such folder), ERROR_FILE_NOT_FOUND
// (nothing matches), ERROR_ACCESS_DENIED.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
// The next entry; FALSE with ERROR_NO_MORE_FILES after the last, ERROR_INVALID_HANDLE for a handle
// that is not an open search.
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
// Ends a search; FALSE with ERROR_INVALID_HANDLE for a handle that is not an open search.
BOOL FindClose(HANDLE findFile);

#define WIN32_FIND_DATA WIN32_FIND_DATAW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
