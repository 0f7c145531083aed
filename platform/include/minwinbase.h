// Types shared by the calls that create kernel objects.
#pragma once
#include "windef.h"

// Accepted and ignored: every object is created owner-only, and no handle is inherited.
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
