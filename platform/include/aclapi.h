// The owner of a named object. Files and folders only: the owner of a file of the process's own
// user is the process token's user SID; any other user's file has the SID S-1-22-1-<user number>.
#pragma once
#include "securitybaseapi.h"
#include "windef.h"
#include "winerror.h"

typedef enum _SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
} SE_OBJECT_TYPE;

typedef DWORD SECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x00000001u

typedef PVOID PSECURITY_DESCRIPTOR;
typedef struct _ACL ACL, *PACL;

// OWNER_SECURITY_INFORMATION of a file or folder (a symbolic link is not followed). *owner points
// into *securityDescriptor, which the caller frees with LocalFree; group, dacl and sacl must be
// null. Returns ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
// ERROR_ACCESS_DENIED or ERROR_INVALID_PARAMETER (the error is returned, not set as the last error).
DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* securityDescriptor);
