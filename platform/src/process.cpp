#include <unistd.h>

#include "processthreadsapi.h"

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(intptr_t(-1)); }
DWORD GetCurrentProcessId() { return DWORD(::getpid()); }
// Not cached per thread: a forked child's thread must see its own id.
DWORD GetCurrentThreadId() { return DWORD(::gettid()); }
