#include <sys/syscall.h>
#include <unistd.h>

#include "processthreadsapi.h"

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(intptr_t(-1)); }
DWORD GetCurrentProcessId() { return DWORD(::getpid()); }
DWORD GetCurrentThreadId() {
    thread_local const DWORD tid = DWORD(::syscall(SYS_gettid));
    return tid;
}
