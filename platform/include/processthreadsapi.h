// Processes and threads.
#pragma once
#include "minwinbase.h"
#include "windef.h"
#include "winerror.h"

// Pseudo-handle of the calling process, (HANDLE)-1; needs no closing.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
// The kernel thread id of the caller.
DWORD GetCurrentThreadId();

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// Exit code of a thread that is still running.
#define STILL_ACTIVE 259u

// Starts a thread running start(parameter). The handle is waitable and signalled once the thread
// has ended; the exit code is start's return value. Closing the handle does not stop the thread.
// stackSize 0 takes the default; a smaller size than the default is raised to it. creationFlags
// must be 0 (ERROR_INVALID_PARAMETER otherwise). threadId (optional) gets the new thread's id.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
// STILL_ACTIVE while the thread runs, then its exit code. FALSE with ERROR_INVALID_HANDLE when the
// handle is not a thread's.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Gives the processor to another ready thread; TRUE.
BOOL SwitchToThread();
