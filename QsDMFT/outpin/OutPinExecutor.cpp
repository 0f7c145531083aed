// The output pin's executor on oneTBB.
#include "outpin/OutPinExecutor.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/version.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's interface (not in its public header): the calling thread's memory accesses are
// not recorded between the two calls; synchronisation still is.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace {
std::atomic<DWORD> g_processorCountOverride{0};
std::atomic<ExecutorCreateHook> g_createHook{nullptr};

// oneTBB's scheduler and task pool are not instrumented, so ThreadSanitizer sees neither that a
// runner starts after the submission that enqueued it nor that a task's memory, freed by a
// worker, comes back to a submitter. In that build a submission holds this lock around its
// enqueue, and the runner takes it before reading anything the submission wrote; the library's
// header code that builds the task object inside the enqueue is not recorded (its writes land on
// memory the library recycles). Nothing in other builds.
class SanitizerHandOver {
public:
#if defined(__SANITIZE_THREAD__)
    SanitizerHandOver() {
        Lock().lock();
        __tsan_ignore_thread_begin();
    }
    ~SanitizerHandOver() {
        __tsan_ignore_thread_end();
        Lock().unlock();
    }
    static void Wait() { std::lock_guard<std::mutex> guard(Lock()); }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
#else
    static void Wait() {}
#endif
};
}  // namespace

struct COutPinExecutor::State {
    explicit State(UINT32 workers) : arena(int(workers), 0) {}

    tbb::task_arena arena;
    mutable std::mutex lock;                      // guards jobs and outstanding
    std::condition_variable idle;                 // signalled when outstanding drops to 0
    std::deque<std::packaged_task<void()>> jobs;  // submitted, not yet started; oldest first
    size_t outstanding = 0;                       // submitted, not yet finished

    // The body of every runner the arena executes: the oldest job, then the bookkeeping.
    void RunOldest() {
        std::packaged_task<void()> job;
        {
            std::lock_guard<std::mutex> guard(lock);
            // One runner is enqueued per job, so the list is never empty here.
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();  // what the job throws is stored in its future
        std::lock_guard<std::mutex> guard(lock);
        if (--outstanding == 0) idle.notify_all();
    }
};

COutPinExecutor::COutPinExecutor(UINT32 workerCount) : m_workerCount(std::max<UINT32>(workerCount, 1)) {
    if (ExecutorCreateHook hook = g_createHook.load()) hook(m_workerCount);
    auto state = std::make_unique<State>(m_workerCount);
    state->arena.initialize();
    m_state = std::move(state);
}

COutPinExecutor::~COutPinExecutor() {
    if (!m_state) return;
    WaitForAll();
    // The runners have left our state; the arena's handle may go while a worker still unwinds
    // from its last runner (the library keeps its own arena alive until then).
    m_state->arena.terminate();
}

std::future<void> COutPinExecutor::Async(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> future = task.get_future();
    State* state = m_state.get();
    std::lock_guard<std::mutex> guard(state->lock);
    state->jobs.push_back(std::move(task));
    ++state->outstanding;
    try {
        // Enqueued under the lock, so runners and jobs pair up in the same order.
        [[maybe_unused]] const SanitizerHandOver handOver;
        state->arena.enqueue([state] {
            SanitizerHandOver::Wait();
            state->RunOldest();
        });
    } catch (...) {
        state->jobs.pop_back();
        --state->outstanding;
        throw;
    }
    return future;
}

void COutPinExecutor::WaitForAll() {
    std::unique_lock<std::mutex> guard(m_state->lock);
    m_state->idle.wait(guard, [this] { return m_state->outstanding == 0; });
}

size_t COutPinExecutor::OutstandingJobs() const {
    std::lock_guard<std::mutex> guard(m_state->lock);
    return m_state->outstanding;
}

const char* COutPinExecutor::Version() {
    static const std::string version = std::string("oneTBB ") + TBB_runtime_version();
    return version.c_str();
}

bool FinishExecutorThreads() {
    // An attached handle is one more user of the thread pool; the blocking finalize ends the pool
    // only when it is the last one, and waits for every worker to have left.
    tbb::task_scheduler_handle handle{tbb::attach{}};
    return tbb::finalize(handle, std::nothrow);
}

UINT32 ExecutorWorkerCount(DWORD processorCount) {
    if (processorCount < 3) return 1;
    return std::min<UINT32>(processorCount - 2, 8);
}

DWORD GetExecutorProcessorCount() {
    if (DWORD n = g_processorCountOverride.load()) return n;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

void SetExecutorProcessorCountForTest(DWORD processorCount) { g_processorCountOverride.store(processorCount); }

void SetExecutorCreateHookForTest(ExecutorCreateHook hook) { g_createHook.store(hook); }
