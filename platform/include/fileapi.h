// Files and folders: listing folders by pattern, folder creation, attributes, and writing files.
// Windows paths go through the drive mapping of plat/paths.h; a path the mapping refuses fails with
// ERROR_INVALID_NAME. Every call may be made from any thread; one search or file handle is used by
// one thread at a time.
#pragma once
#include "errhandlingapi.h"
#include "minwinbase.h"
#include "windef.h"
#include "winerror.h"
#include "winreg.h"  // GENERIC_READ, GENERIC_WRITE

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

// Creates a folder readable and writable by the process's user only (the security attributes are
// ignored). A drive's root folder counts as existing: it is made first when it is missing. FALSE
// with ERROR_ALREADY_EXISTS when the name exists, ERROR_PATH_NOT_FOUND when its parent does not,
// ERROR_ACCESS_DENIED when the parent cannot be written.
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);

// The attributes of a file or folder; a symbolic link is not followed: it answers
// FILE_ATTRIBUTE_REPARSE_POINT (with FILE_ATTRIBUTE_DIRECTORY when it names a folder).
// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it does not exist.
DWORD GetFileAttributesW(LPCWSTR fileName);

// CreateFileW dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
// CreateFileW flags besides the attributes (which are accepted and ignored).
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Opens or creates a file for GENERIC_READ and/or GENERIC_WRITE; sharing, security attributes and
// the template are ignored. A new file is readable and writable by the process's user only. With
// FILE_FLAG_OPEN_REPARSE_POINT a symbolic link in the file's place is never followed: the call fails
// with ERROR_ACCESS_DENIED. CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with
// ERROR_ALREADY_EXISTS as the last error. INVALID_HANDLE_VALUE on failure: ERROR_FILE_EXISTS
// (CREATE_NEW), ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_PARAMETER. The handle is closed with CloseHandle.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Writes all `bytes` at the file's position; *written (optional) gets the count. Synchronous only
// (overlapped must be null). FALSE with ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED (not opened for
// writing), ERROR_DISK_FULL or ERROR_WRITE_FAULT.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPVOID overlapped);

#define CreateDirectory CreateDirectoryW
#define GetFileAttributes GetFileAttributesW
#define CreateFile CreateFileW
#define WIN32_FIND_DATA WIN32_FIND_DATAW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
