// Local heap and the other winbase.h services.
#pragma once
#include "windef.h"
#include "winerror.h"

typedef HANDLE HLOCAL;
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success, as the platform's does.
HLOCAL LocalFree(HLOCAL mem);
