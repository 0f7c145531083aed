// COutPinExecutor: the task executor of one output pin, on a oneTBB task arena of its own.
//
// The pin's sample tasks block inside (each waits for the future of the task submitted before it),
// so they must START in submission order, or the workers could all wait for a task that never
// starts. The executor therefore keeps the jobs in its own first-in first-out list, and its
// runners (at most the worker count, each a task in the arena) take the OLDEST job. A runner with
// no job blocks on a condition variable, so an idle worker costs no processor time and a new job
// is a wake-up rather than a new task for the library's workers to look for; a runner leaves after
// a while without work and gives its thread back. A runner is added only when the queued jobs
// outnumber the waiting runners. Waiting for all jobs uses a counter and a condition variable, so
// a waiting thread never runs a job itself.
//
// The worker count is fixed at creation. The library's worker pool is kept at least as large as
// the runners of every live executor together, since a waiting runner holds its thread.
#pragma once
#include <windows.h>

#include <functional>
#include <future>
#include <memory>

class COutPinExecutor {
public:
    // An arena of `workerCount` workers (at least 1), initialised here. Throws what the allocation
    // or the arena throws (std::bad_alloc, std::system_error, ...); the caller's exception boundary
    // turns that into an HRESULT.
    explicit COutPinExecutor(UINT32 workerCount);
    // Waits for every submitted job, then ends the arena.
    ~COutPinExecutor();
    COutPinExecutor(const COutPinExecutor&) = delete;
    COutPinExecutor& operator=(const COutPinExecutor&) = delete;

    UINT32 WorkerCount() const { return m_workerCount; }

    // Submits a job and returns the future that completes when it has run (carrying what it threw).
    // Any thread. Jobs start in the order of the calls that submitted them. Throws std::bad_alloc
    // when the job cannot be queued; nothing is queued then.
    std::future<void> Async(std::function<void()> job);

    // Runs a job on the calling thread, counted among the outstanding jobs while it runs, so that
    // WaitForAll waits for it as for a submitted one. For a job cheaper than the hand-over to a
    // worker; ordering it against the submitted jobs is the caller's. What the job throws goes to
    // the caller.
    template <class Job>
    void RunHere(Job&& job) {
        BeginHere();
        struct End {
            COutPinExecutor* executor;
            ~End() { executor->EndHere(); }
        } end{this};
        job();
    }

    // Blocks until every job submitted before and during the call has finished. Any thread except
    // the executor's own workers (a job waiting for itself would never return); hold no lock a job
    // needs.
    void WaitForAll();

    // Jobs submitted and not yet finished. Any thread.
    size_t OutstandingJobs() const;

    // "oneTBB <version>" of the library actually running.
    static const char* Version();

private:
    void BeginHere();
    void EndHere();

    struct State;
    const UINT32 m_workerCount;
    std::unique_ptr<State> m_state;
};

// Ends the task library's worker threads and blocks until they have exited, so that no thread is
// left inside the executors' code and the module (with the library) can be unmapped. Call with no
// executor alive, from any thread but a worker. False when the library cannot end them now (another
// user of the library in this process still holds its workers or arenas): they go on, and the
// module must stay loaded. The library starts new workers when an executor is created afterwards.
bool FinishExecutorThreads();

// The worker count of a pin's executor for a processor count: one worker per processor less two,
// at most eight; one (serial processing, no executor) with fewer than three processors.
UINT32 ExecutorWorkerCount(DWORD processorCount);

// The processor count that sizes the executors (the system information's processor count).
DWORD GetExecutorProcessorCount();

// ---- Test seams. Process-wide; a test sets them for its own scope and restores them.
// A processor count to report instead of the machine's; 0 restores the machine's.
void SetExecutorProcessorCountForTest(DWORD processorCount);
// Called with the worker count before each executor creation; a hook that throws makes that
// creation fail with what it threw. nullptr removes the hook.
using ExecutorCreateHook = void (*)(UINT32 workerCount);
void SetExecutorCreateHookForTest(ExecutorCreateHook hook);
