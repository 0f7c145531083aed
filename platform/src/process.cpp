#include <pthread.h>
#include <unistd.h>

#include "processthreadsapi.h"

namespace {
// The caller's kernel thread id, read once per thread: critical sections ask for it on every entry.
thread_local DWORD t_threadId = 0;
// The thread that forks carries on in the child under a new id.
void ForgetThreadIdInChild() { t_threadId = 0; }
[[maybe_unused]] const int g_atFork = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);
}  // namespace

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(intptr_t(-1)); }
DWORD GetCurrentProcessId() { return DWORD(::getpid()); }
DWORD GetCurrentThreadId() {
    if (t_threadId == 0) t_threadId = DWORD(::gettid());
    return t_threadId;
}
