// The output pin's executor on oneTBB.
#include "outpin/OutPinExecutor.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/version.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// The task library's worker pool, sized so that every live executor's runners find a thread: a
// runner holds its thread while it waits for work, so a pool smaller than the runners of all pins
// together could leave a pin with none. The library's own size stays when it is larger.
class PoolSize {
public:
    static void Add(UINT32 workers) { Instance().Change(int64_t(workers)); }
    static void Remove(UINT32 workers) { Instance().Change(-int64_t(workers)); }
    // Whether any executor is alive.
    static bool Used() {
        PoolSize& pool = Instance();
        std::lock_guard<std::mutex> guard(pool.m_lock);
        return pool.m_workers != 0;
    }

private:
    static PoolSize& Instance() {
        static PoolSize pool;
        return pool;
    }
    void Change(int64_t delta) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_workers = size_t(int64_t(m_workers) + delta);
        std::unique_ptr<tbb::global_control> control;
        const size_t wanted = m_workers + 1;  // the workers and the thread that submits
        if (m_workers && wanted > size_t(tbb::info::default_concurrency()))
            control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, wanted);
        // The new limit is made before the old one goes (the smaller of two live ones holds).
        m_control.swap(control);
    }
    std::mutex m_lock;
    size_t m_workers = 0;
    std::unique_ptr<tbb::global_control> m_control;
};
}  // namespace

struct COutPinExecutor::State {
    State(UINT32 workers) : arena(int(workers), 0), workerCount(workers) {}

    tbb::task_arena arena;
    const UINT32 workerCount;
    mutable std::mutex lock;                      // guards everything below
    std::condition_variable work;                 // a job was queued, or the executor ends
    std::condition_variable idle;                 // outstanding dropped to 0
    std::condition_variable runnersGone;          // runners dropped to 0
    std::deque<std::packaged_task<void()>> jobs;  // submitted, not yet started; oldest first
    size_t outstanding = 0;                       // submitted, not yet finished
    UINT32 runners = 0;                           // enqueued into the arena and not yet left
    UINT32 waiting = 0;                           // runners blocked for want of a job
    bool ending = false;

    // A runner: takes the oldest job while there is one and blocks while there is none; leaves
    // after kIdleExit without a job (giving its thread back to the library), or when the executor
    // ends.
    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            if (jobs.empty() && !ending) {
                ++waiting;
                const bool woken = work.wait_for(guard, kIdleExit, [this] { return ending || !jobs.empty(); });
                --waiting;
                if (!woken) break;
            }
            if (jobs.empty()) break;  // ending
            std::packaged_task<void()> job = std::move(jobs.front());
            jobs.pop_front();
            guard.unlock();
            job();     // what the job throws is stored in its future
            job = {};  // its captures go before the count says it is finished
            guard.lock();
            if (--outstanding == 0) idle.notify_all();
        }
        if (--runners == 0) runnersGone.notify_all();
    }

    // A runner more when the queued jobs outnumber the waiting runners and the worker count
    // allows. Under lock. Throws what the arena's enqueue throws.
    void AddRunnerIfNeeded() {
        if (jobs.size() <= waiting || runners >= workerCount) return;
        [[maybe_unused]] const SanitizerHandOver handOver;
        arena.enqueue([this] {
            SanitizerHandOver::Wait();
            Run();
        });
        ++runners;
    }

    static constexpr std::chrono::milliseconds kIdleExit{500};
};

COutPinExecutor::COutPinExecutor(UINT32 workerCount) : m_workerCount(std::max<UINT32>(workerCount, 1)) {
    if (ExecutorCreateHook hook = g_createHook.load()) hook(m_workerCount);
    auto state = std::make_unique<State>(m_workerCount);
    PoolSize::Add(m_workerCount);
    try {
        state->arena.initialize();
    } catch (...) {
        PoolSize::Remove(m_workerCount);
        throw;
    }
    m_state = std::move(state);
}

COutPinExecutor::~COutPinExecutor() {
    if (!m_state) return;
    WaitForAll();
    {
        std::unique_lock<std::mutex> guard(m_state->lock);
        m_state->ending = true;
        m_state->work.notify_all();
        // A runner enqueued but not yet started still comes, finds nothing and leaves.
        m_state->runnersGone.wait(guard, [this] { return m_state->runners == 0; });
    }
    // The runners have left our state; the arena's handle may go while a worker still unwinds
    // from its last runner (the library keeps its own arena alive until then).
    m_state->arena.terminate();
    PoolSize::Remove(m_workerCount);
}

std::future<void> COutPinExecutor::Async(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> future = task.get_future();
    State* state = m_state.get();
    std::lock_guard<std::mutex> guard(state->lock);
    state->jobs.push_back(std::move(task));
    ++state->outstanding;
    try {
        state->AddRunnerIfNeeded();
    } catch (...) {
        if (state->runners == 0) {  // no runner would ever take it
            state->jobs.pop_back();
            --state->outstanding;
            throw;
        }
    }
    state->work.notify_one();
    return future;
}

void COutPinExecutor::BeginHere() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    ++m_state->outstanding;
}

void COutPinExecutor::EndHere() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (--m_state->outstanding == 0) m_state->idle.notify_all();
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
    // Not while an executor lives: its runners may wait inside their arena, and a finalize refused
    // then leaves the library unable to join every worker at the next one.
    if (PoolSize::Used()) return false;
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
