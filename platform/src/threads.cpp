// Threads: CreateThread and the waitable thread object.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <new>
#include <semaphore>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "processthreadsapi.h"
#include "sync_internal.h"

namespace {

class ThreadObject final : public plat::WaitableObject {
public:
    bool IsReady(DWORD) const override { return m_ended; }
    Take TryTake(DWORD) override { return m_ended ? Take::kYes : Take::kNo; }

    void End(DWORD exitCode) {
        auto lock = plat::LockDispatcher();
        m_exitCode = exitCode;
        m_ended = true;
        WakeWaiters();
    }
    DWORD ExitCode() const {
        auto lock = plat::LockDispatcher();
        return m_exitCode;
    }

private:
    bool m_ended = false;          // dispatcher lock
    DWORD m_exitCode = STILL_ACTIVE;  // dispatcher lock
};

// Shared by the creator and the new thread; whichever lets go last frees it.
struct StartBlock {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    std::atomic<DWORD> id{0};
    std::binary_semaphore started{0};
};

void* ThreadMain(void* arg) {
    const std::shared_ptr<StartBlock> block = std::move(*static_cast<std::shared_ptr<StartBlock>*>(arg));
    delete static_cast<std::shared_ptr<StartBlock>*>(arg);
    const std::shared_ptr<ThreadObject> self = block->thread;  // keeps the object while running
    block->id = GetCurrentThreadId();
    block->started.release();
    const DWORD exitCode = block->start(block->parameter);
    plat::detail::AbandonMutexesOfThisThread();
    self->End(exitCode);
    return nullptr;
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<StartBlock> block;
    try {
        block = std::make_shared<StartBlock>();
        block->thread = std::make_shared<ThreadObject>();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->start = start;
    block->parameter = parameter;
    HANDLE handle = plat::InsertHandle(block->thread);
    if (!handle) return nullptr;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    size_t defaultSize = 0;
    pthread_attr_getstacksize(&attr, &defaultSize);
    if (stackSize > defaultSize) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        pthread_attr_setstacksize(&attr, (stackSize + page - 1) / page * page);
    }
    auto* arg = new (std::nothrow) std::shared_ptr<StartBlock>(block);
    pthread_t pt;
    const int rc = arg ? pthread_create(&pt, &attr, ThreadMain, arg) : ENOMEM;
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->started.acquire();  // the id is known before the caller sees the handle
    if (threadId) *threadId = block->id;
    return handle;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto t = plat::LookupHandleAs<ThreadObject>(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = t->ExitCode();
    return TRUE;
}

BOOL SwitchToThread() {
    sched_yield();
    return TRUE;
}
