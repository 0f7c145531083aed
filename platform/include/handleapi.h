// Kernel-object handles (events, mutexes, threads and the other objects of plat/sync.h).
#pragma once
#include "windef.h"
#include "winerror.h"

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

// Closes a handle; the object goes when its last handle is closed (a running thread keeps its own
// object). A null, unknown or already closed handle: FALSE with ERROR_INVALID_HANDLE. The
// current-process pseudo-handle closes as a no-op.
BOOL CloseHandle(HANDLE handle);
// A second handle to the same object, within the current process only (both process handles must
// be GetCurrentProcess()); access and inheritance are ignored (every handle has full access).
// DUPLICATE_CLOSE_SOURCE closes the source handle, also when the call fails.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD desiredAccess,
                     BOOL inheritHandle, DWORD options);
