// Security identifiers and the process token: who the process runs as. The process's user SID is
// a setting here (see plat/token.h); a token is a snapshot taken when it is opened.
#pragma once
#include "windef.h"
#include "winerror.h"

typedef PVOID PSID;

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];  // big-endian 48-bit authority
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define ANYSIZE_ARRAY 1

// The binary SID: 8 bytes of header, then SubAuthorityCount 32-bit sub-authorities.
typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[ANYSIZE_ARRAY];
} SID;
static_assert(sizeof(SID) == 12 && offsetof(SID, IdentifierAuthority) == 2 && offsetof(SID, SubAuthority) == 8);

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES, *PSID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;
static_assert(sizeof(TOKEN_USER) == 16 && offsetof(SID_AND_ATTRIBUTES, Attributes) == 8);

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups,
    TokenPrivileges,
    TokenOwner,
} TOKEN_INFORMATION_CLASS;

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define TOKEN_QUERY_SOURCE 0x0010u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_ADJUST_GROUPS 0x0040u
#define TOKEN_ADJUST_DEFAULT 0x0080u
#define TOKEN_ADJUST_SESSIONID 0x0100u
#define TOKEN_READ (0x00020000u | TOKEN_QUERY)
#define TOKEN_ALL_ACCESS 0x000F01FFu

// Opens the token of the calling process (GetCurrentProcess() only); a kernel handle, closed with
// CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token);
// TokenUser only: a TOKEN_USER followed by the SID it points to. A null or short buffer fails with
// ERROR_INSUFFICIENT_BUFFER and the needed size in *returnLength. Needs TOKEN_QUERY.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD infoLength,
                         PDWORD returnLength);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
// TRUE when both SIDs are valid and equal; FALSE (last error ERROR_SUCCESS) when they differ.
BOOL EqualSid(PSID sid1, PSID sid2);
