// Processes and threads.
#pragma once
#include "windef.h"
#include "winerror.h"

// Pseudo-handle of the calling process, (HANDLE)-1; needs no closing.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
// The kernel thread id of the caller.
DWORD GetCurrentThreadId();
