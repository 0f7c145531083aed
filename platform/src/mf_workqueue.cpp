// The runtime behind MFStartup/MFShutdown: a bounded thread pool and the work queues on it.
//
// Locks: g_startMu (start count and the running runtime) is taken before Runtime::m_mu (the queue
// table), which is taken before a serial queue's m_mu. No lock is held while a callback runs or
// while a COM reference is released, since either may call back into this runtime.
#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "mf/workqueue.h"
#include "mf_internal.h"
#include "plat/mf_test.h"
#include "wrl/client.h"

namespace plat::mfrt {
namespace {

using Microsoft::WRL::ComPtr;
using Unit = std::function<void()>;

// Run sets this first thing on each worker; any other thread reads its own copy, which stays
// false.
thread_local bool t_poolThread = false;

// Invokes a result's callback; a callback that throws loses its item, not the worker.
void InvokeResult(IMFAsyncResult* result) {
    IMFAsyncCallback* callback = CallbackOfResult(result);
    if (!callback) return;
    try {
        callback->Invoke(result);
    } catch (...) {
    }
}

// The worker threads. Their shared state outlives the pool object, so that a worker that
// calls MFShutdown itself can finish its loop after being detached.
class Pool {
public:
    explicit Pool(unsigned threads) : m_state(std::make_shared<State>()) {
        m_threads.reserve(threads);
        try {
            for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back(&Pool::Run, m_state);
        } catch (...) {
            // A destructor does not run for an object whose constructor throws, so Stop is called
            // by hand. If the third thread cannot be started, the first two are stopped and
            // joined; destroying a joinable std::thread would end the process.
            Stop();
            throw;
        }
    }
    ~Pool() { Stop(); }

    // Any thread. False once the pool stops.
    bool Post(Unit unit) {
        {
            // stopping is tested under the lock that Stop sets it under, so no item can slip in
            // after Stop has emptied the list.
            std::lock_guard lock(m_state->mu);
            if (m_state->stopping) return false;
            m_state->items.push_back(std::move(unit));
        }
        m_state->cv.notify_one();
        return true;
    }

    // Drops the items not started, waits for the running ones and joins the workers.
    void Stop() {
        // The items are destroyed outside the lock: one may hold the last reference to a result,
        // and that release may post again, which needs mu.
        std::deque<Unit> dropped;
        {
            std::lock_guard lock(m_state->mu);
            m_state->stopping = true;
            dropped.swap(m_state->items);
        }
        m_state->cv.notify_all();
        dropped.clear();
        const auto self = std::this_thread::get_id();
        for (std::thread& t : m_threads) {
            if (!t.joinable()) continue;
            // A thread cannot join itself. When a callback on a worker leads here, that worker is
            // detached and leaves its loop later, using only the shared State. A second call, such
            // as the one from ~Pool after Runtime::Shutdown, finds no threads left.
            if (t.get_id() == self)
                t.detach();
            else
                t.join();
        }
        m_threads.clear();
    }

    unsigned ThreadCount() const { return unsigned(m_threads.size()); }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Unit> items;
        bool stopping = false;
    };

    static void Run(std::shared_ptr<State> state) {
        t_poolThread = true;
        for (;;) {
            // Declared inside the loop so that the item and the references it holds are gone
            // before the worker waits again.
            Unit unit;
            {
                std::unique_lock lock(state->mu);
                state->cv.wait(lock, [&] { return state->stopping || !state->items.empty(); });
                if (state->stopping) return;
                unit = std::move(state->items.front());
                state->items.pop_front();
            }
            unit();
        }
    }

    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
};

class Runtime;

// One work queue. Concurrent queues hand their items to the pool; serial queues keep a list and
// hand the pool (through their base queue) one runner at a time.
class Queue : public std::enable_shared_from_this<Queue> {
public:
    Queue(Pool& pool, DWORD id, bool platformQueue) : m_pool(pool), m_id(id), m_platform(platformQueue) {}
    virtual ~Queue() = default;

    // Any thread. False when the queue (or the pool under it) has ended.
    virtual bool Submit(Unit unit) {
        if (m_ended.load(std::memory_order_acquire)) return false;
        // The item holds a shared_ptr, so the queue outlives its table entry while items are
        // pending. Items already in the pool cannot be pulled out, so m_ended is tested again when
        // a worker takes one: after End it comes up and does nothing.
        return m_pool.Post([self = shared_from_this(), unit = std::move(unit)] {
            if (!self->m_ended.load(std::memory_order_acquire)) unit();
        });
    }
    // Marks the queue ended; items not started are dropped.
    virtual void End() { m_ended.store(true, std::memory_order_release); }

    virtual bool Serial() const { return false; }
    virtual std::shared_ptr<Queue> Base() const { return nullptr; }

    DWORD Id() const { return m_id; }
    bool PlatformQueue() const { return m_platform; }

    // Guarded by the runtime's table lock.
    int32_t locks = 1;
    std::wstring mmcssClass;
    DWORD mmcssTaskId = 0;

protected:
    Pool& m_pool;
    const DWORD m_id;
    const bool m_platform;
    std::atomic<bool> m_ended{false};
};

// Runs its items one at a time in submission order. Whoever turns m_busy from false to true must
// call Schedule; the runner then either schedules its successor or clears the flag. The base may
// itself be serial, in which case a runner is one of its items.
class SerialQueue final : public Queue {
public:
    SerialQueue(Pool& pool, DWORD id, std::shared_ptr<Queue> base) : Queue(pool, id, false), m_base(std::move(base)) {}

    bool Submit(Unit unit) override {
        bool schedule = false;
        {
            std::lock_guard lock(m_mu);
            if (m_ended.load(std::memory_order_acquire)) return false;
            m_items.push_back(std::move(unit));
            // With three items submitted in a row to an idle queue whose runner has not finished,
            // the first exchange returns false and schedules, while the other two find m_busy true
            // and only append. Schedule waits until the lock is dropped because the base takes
            // locks of its own.
            schedule = !std::exchange(m_busy, true);
        }
        return !schedule || Schedule();
    }
    void End() override {
        std::deque<Unit> dropped;
        {
            std::lock_guard lock(m_mu);
            // Set under m_mu, so a concurrent Submit either appends before the swap and loses its
            // item here, or sees the flag and fails. An item already running is not interrupted.
            m_ended.store(true, std::memory_order_release);
            dropped.swap(m_items);
        }
    }
    bool Serial() const override { return true; }
    std::shared_ptr<Queue> Base() const override { return m_base; }

private:
    // Hands one runner to the base queue; with the base gone, the items are dropped.
    bool Schedule() {
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        if (m_base->Submit([self] { self->RunOne(); })) return true;
        std::deque<Unit> dropped;
        std::lock_guard lock(m_mu);
        m_busy = false;
        dropped.swap(m_items);
        return false;
    }

    // Runs a single item and then posts a new runner instead of looping, so a long list gives the
    // worker back between items and other queues get their turn.
    void RunOne() {
        Unit unit;
        {
            std::lock_guard lock(m_mu);
            if (m_ended.load(std::memory_order_acquire) || m_items.empty()) {
                m_busy = false;
                return;
            }
            unit = std::move(m_items.front());
            m_items.pop_front();
        }
        unit();
        // Releases what the item holds before the next one can start, and with no lock held.
        unit = nullptr;
        {
            std::lock_guard lock(m_mu);
            // The emptiness test and the clearing of m_busy share one lock with Submit's append.
            // An item added earlier is seen here; one added later finds m_busy false and schedules
            // its own runner. Split apart, they could strand an item without a runner.
            if (m_ended.load(std::memory_order_acquire) || m_items.empty()) {
                m_busy = false;
                return;
            }
        }
        Schedule();
    }

    const std::shared_ptr<Queue> m_base;
    std::mutex m_mu;
    std::deque<Unit> m_items;
    bool m_busy = false;  // a runner is queued or running
};

// Ignores case. The lengths are compared first because std::equal reads as many characters of b as
// a has.
bool SameClass(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// The platform's queue ids, each a permanent multithreaded queue.
constexpr DWORD kPlatformQueues[] = {
    MFASYNC_CALLBACK_QUEUE_STANDARD, MFASYNC_CALLBACK_QUEUE_RT,           MFASYNC_CALLBACK_QUEUE_IO,
    MFASYNC_CALLBACK_QUEUE_TIMER,    MFASYNC_CALLBACK_QUEUE_MULTITHREADED, MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION,
};
// Private ids carry bits of the private mask and are never reused within a run.
constexpr DWORD kFirstPrivateId = 0x00010000;

// hardware_concurrency returns 0 when the count is unknown, which is taken as 4. So 2 processors
// give 4 threads, 12 give 12 and 64 give 32.
unsigned PoolSize() {
    const unsigned cpus = std::thread::hardware_concurrency();
    return std::clamp(cpus ? cpus : 4u, 4u, 32u);
}

// Owns the pool and the queue table for one run, from the first MFStartup to the last MFShutdown.
// A private queue stays in the table while its lock count is above zero; platform queues stay
// until Shutdown whatever their count.
class Runtime {
public:
    Runtime() : m_pool(PoolSize()) {
        for (DWORD id : kPlatformQueues) m_queues.emplace(id, std::make_shared<Queue>(m_pool, id, true));
    }

    HRESULT Allocate(bool serial, DWORD* out) {
        if (!out) return E_POINTER;
        std::lock_guard lock(m_mu);
        const DWORD id = m_nextId++;
        std::shared_ptr<Queue> q;
        // The base is a permanent platform queue, so no lock has to be taken on it here, unlike in
        // AllocateSerial.
        if (serial)
            q = std::make_shared<SerialQueue>(m_pool, id, m_queues.at(MFASYNC_CALLBACK_QUEUE_MULTITHREADED));
        else
            q = std::make_shared<Queue>(m_pool, id, false);
        m_queues.emplace(id, std::move(q));
        *out = id;
        return S_OK;
    }

    HRESULT AllocateSerial(DWORD baseId, DWORD* out) {
        if (!out) return E_POINTER;
        std::lock_guard lock(m_mu);
        auto base = Find(baseId);
        if (!base) return MF_E_INVALID_WORKQUEUE;
        ++base->locks;  // released when the serial queue ends
        const DWORD id = m_nextId++;
        m_queues.emplace(id, std::make_shared<SerialQueue>(m_pool, id, std::move(base)));
        *out = id;
        return S_OK;
    }

    // Joins the queue that carries the class and adds a lock, or creates one for it. Queues from
    // Allocate have an empty class and so cannot match a name.
    HRESULT LockShared(const std::wstring& cls, DWORD* taskId, DWORD* out) {
        std::lock_guard lock(m_mu);
        std::shared_ptr<Queue> q;
        // No class names no task: a task id cannot be asked for, and the queue is the caller's own.
        if (cls.empty() && taskId) return E_INVALIDARG;
        if (cls.empty()) {
            const DWORD id = m_nextId++;
            m_queues.emplace(id, std::make_shared<Queue>(m_pool, id, false));
            *out = id;
            return S_OK;
        }
        for (auto& [id, candidate] : m_queues)
            if (!candidate->Serial() && !candidate->PlatformQueue() && SameClass(candidate->mmcssClass, cls))
                q = candidate;
        if (q) {
            ++q->locks;
        } else {
            const DWORD id = m_nextId++;
            q = std::make_shared<Queue>(m_pool, id, false);
            q->mmcssClass = cls;
            // A nonzero id passed in is used only for a new queue; with 0 or no pointer the
            // counter supplies one. On joining an existing queue the caller's value is overwritten
            // with that queue's id.
            q->mmcssTaskId = (taskId && *taskId) ? *taskId : m_nextTask++;
            m_queues.emplace(id, q);
        }
        if (taskId) *taskId = q->mmcssTaskId;
        *out = q->Id();
        return S_OK;
    }

    HRESULT Lock(DWORD id) {
        std::lock_guard lock(m_mu);
        auto q = Find(id);
        if (!q) return MF_E_INVALID_WORKQUEUE;
        if (!q->PlatformQueue()) ++q->locks;
        return S_OK;
    }

    HRESULT Unlock(DWORD id) {
        std::shared_ptr<Queue> ended;
        {
            std::lock_guard lock(m_mu);
            auto q = Find(id);
            if (!q) return MF_E_INVALID_WORKQUEUE;
            if (q->PlatformQueue() || --q->locks > 0) return S_OK;
            m_queues.erase(id);
            ended = std::move(q);
        }
        // The queue has left the table, so no new caller can find it. End runs without m_mu
        // because the items it drops may call back into the runtime.
        ended->End();
        // Gives back the lock taken by AllocateSerial. With a serial queue S on a private queue A,
        // A stands at 2: unlocking A leaves it at 1 and working, and unlocking S then ends S and
        // after it A. The call recurses along the bases and needs m_mu free each time.
        if (auto base = ended->Base()) Unlock(base->Id());
        return S_OK;
    }

    HRESULT Put(DWORD id, IMFAsyncResult* result) {
        if (!result) return E_POINTER;
        if (!CallbackOfResult(result)) return E_INVALIDARG;
        std::shared_ptr<Queue> q;
        {
            std::lock_guard lock(m_mu);
            q = Find(id);
        }
        if (!q) return MF_E_INVALID_WORKQUEUE;
        // The item keeps its own reference, so the caller may release the result right after the
        // call. A queue that ends between the lookup and Submit gives MF_E_SHUTDOWN, not
        // MF_E_INVALID_WORKQUEUE.
        ComPtr<IMFAsyncResult> held(result);
        if (!q->Submit([held] { InvokeResult(held.Get()); })) return MF_E_SHUTDOWN;
        return S_OK;
    }

    WorkQueueRecord Record(DWORD id) {
        std::lock_guard lock(m_mu);
        WorkQueueRecord r;
        auto q = Find(id);
        if (!q) return r;
        r.exists = true;
        r.serial = q->Serial();
        r.platformQueue = q->PlatformQueue();
        r.lockCount = q->PlatformQueue() ? 0 : q->locks;
        if (auto base = q->Base()) r.baseQueue = base->Id();
        // A serial queue runs on its base queue's threads and so in its MMCSS class.
        std::shared_ptr<Queue> root = q;
        while (auto base = root->Base()) root = base;
        r.mmcssClass = root->mmcssClass;
        r.mmcssTaskId = root->mmcssTaskId;
        return r;
    }

    // Ends every queue and stops the pool. Called once, by the last MFShutdown.
    void Shutdown() {
        std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
        {
            std::lock_guard lock(m_mu);
            queues.swap(m_queues);
        }
        // The queues end before the pool stops, so serial runners do not reschedule while the
        // workers wind down. Stop must be reached without m_mu: it waits for running callbacks,
        // and one of them may be waiting for that lock.
        for (auto& [id, q] : queues) q->End();
        m_pool.Stop();
        queues.clear();
    }

    unsigned ThreadCount() const { return m_pool.ThreadCount(); }

private:
    std::shared_ptr<Queue> Find(DWORD id) const {
        auto it = m_queues.find(id);
        return it == m_queues.end() ? nullptr : it->second;
    }

    // Declared before m_queues and so destroyed after it, since the queues refer to the pool.
    Pool m_pool;
    std::mutex m_mu;  // guards the table, the id counters and every queue's locks and MMCSS record
    std::unordered_map<DWORD, std::shared_ptr<Queue>> m_queues;
    // Starts over with each Runtime, so an id kept across a full shutdown may name a different
    // queue after the next MFStartup.
    DWORD m_nextId = kFirstPrivateId;
    DWORD m_nextTask = 1;
};

std::mutex g_startMu;
int32_t g_startCount = 0;
std::shared_ptr<Runtime> g_runtime;

// Returns a counted copy, so a caller keeps its runtime object alive even if MFShutdown takes it
// away meanwhile. The result is null while nothing is started, which the entry points report as
// MF_E_SHUTDOWN.
std::shared_ptr<Runtime> Current() {
    std::lock_guard lock(g_startMu);
    return g_runtime;
}

}  // namespace
}  // namespace plat::mfrt

using plat::mfrt::Current;

HRESULT MFStartup(ULONG Version, DWORD) {
    if (Version != ULONG(MF_VERSION)) return MF_E_BAD_STARTUP_VERSION;
    std::lock_guard lock(plat::mfrt::g_startMu);
    if (plat::mfrt::g_startCount++ == 0) {
        try {
            plat::mfrt::g_runtime = std::make_shared<plat::mfrt::Runtime>();
        } catch (...) {
            // The count was already raised; resetting it lets the next MFStartup try again.
            plat::mfrt::g_startCount = 0;
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

HRESULT MFShutdown() {
    std::shared_ptr<plat::mfrt::Runtime> last;
    {
        std::lock_guard lock(plat::mfrt::g_startMu);
        // A surplus MFShutdown succeeds without effect and keeps the count from going below zero.
        if (plat::mfrt::g_startCount == 0) return S_OK;
        if (--plat::mfrt::g_startCount > 0) return S_OK;
        last = std::move(plat::mfrt::g_runtime);
    }
    // Runs after g_startMu is released: Shutdown joins the workers, and a callback calling an MF
    // function needs that mutex in Current, so holding it would deadlock.
    last->Shutdown();
    return S_OK;
}

HRESULT MFAllocateWorkQueueEx(MFASYNC_WORKQUEUE_TYPE type, DWORD* pdwWorkQueue) {
    if (!pdwWorkQueue) return E_POINTER;
    if (type != MF_STANDARD_WORKQUEUE && type != MF_WINDOW_WORKQUEUE && type != MF_MULTITHREADED_WORKQUEUE)
        return E_INVALIDARG;
    auto rt = Current();
    if (!rt) return MF_E_SHUTDOWN;
    // Standard and window types both get a serial queue; only the multithreaded type is
    // concurrent.
    return rt->Allocate(type != MF_MULTITHREADED_WORKQUEUE, pdwWorkQueue);
}

HRESULT MFAllocateWorkQueue(DWORD* pdwWorkQueue) { return MFAllocateWorkQueueEx(MF_STANDARD_WORKQUEUE, pdwWorkQueue); }

HRESULT MFAllocateSerialWorkQueue(DWORD dwWorkQueue, DWORD* pdwWorkQueue) {
    if (!pdwWorkQueue) return E_POINTER;
    auto rt = Current();
    if (!rt) return MF_E_SHUTDOWN;
    return rt->AllocateSerial(dwWorkQueue, pdwWorkQueue);
}

HRESULT MFLockSharedWorkQueue(PCWSTR wszClass, LONG, DWORD* pdwTaskId, DWORD* pID) {
    if (!wszClass || !pID) return E_POINTER;
    auto rt = Current();
    if (!rt) return MF_E_SHUTDOWN;
    return rt->LockShared(wszClass, pdwTaskId, pID);
}

HRESULT MFLockWorkQueue(DWORD dwWorkQueue) {
    auto rt = Current();
    return rt ? rt->Lock(dwWorkQueue) : MF_E_SHUTDOWN;
}

HRESULT MFUnlockWorkQueue(DWORD dwWorkQueue) {
    auto rt = Current();
    return rt ? rt->Unlock(dwWorkQueue) : MF_E_SHUTDOWN;
}

HRESULT MFPutWorkItemEx2(DWORD dwQueue, LONG, IMFAsyncResult* pResult) {
    auto rt = Current();
    return rt ? rt->Put(dwQueue, pResult) : MF_E_SHUTDOWN;
}

HRESULT MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult* pResult) { return MFPutWorkItemEx2(dwQueue, 0, pResult); }

HRESULT MFPutWorkItem2(DWORD dwQueue, LONG Priority, IMFAsyncCallback* pCallback, IUnknown* pState) {
    if (!pCallback) return E_POINTER;
    Microsoft::WRL::ComPtr<IMFAsyncResult> result;
    // The local reference goes away on return; the queued item holds its own.
    HRESULT hr = MFCreateAsyncResult(nullptr, pCallback, pState, &result);
    return SUCCEEDED(hr) ? MFPutWorkItemEx2(dwQueue, Priority, result.Get()) : hr;
}

HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState) {
    return MFPutWorkItem2(dwQueue, 0, pCallback, pState);
}

HRESULT MFGetWorkQueueMMCSSClass(DWORD dwWorkQueueId, LPWSTR pwszClass, DWORD* pcchClass) {
    if (!pcchClass) return E_POINTER;
    auto rt = Current();
    if (!rt) return MF_E_SHUTDOWN;
    const plat::WorkQueueRecord r = rt->Record(dwWorkQueueId);
    if (!r.exists) return MF_E_INVALID_WORKQUEUE;
    // Counts the terminator: a five-letter class needs 6 and no class needs 1. The caller's size
    // is read before *pcchClass is overwritten, and the needed size is reported even when the
    // buffer is null or too small.
    const DWORD needed = DWORD(r.mmcssClass.size() + 1);
    const DWORD given = *pcchClass;
    *pcchClass = needed;
    if (!pwszClass) return S_OK;
    if (given < needed) return MF_E_BUFFERTOOSMALL;
    std::copy(r.mmcssClass.begin(), r.mmcssClass.end(), pwszClass);
    pwszClass[needed - 1] = L'\0';
    return S_OK;
}

HRESULT MFGetWorkQueueMMCSSTaskId(DWORD dwWorkQueueId, LPDWORD pdwTaskId) {
    if (!pdwTaskId) return E_POINTER;
    auto rt = Current();
    if (!rt) return MF_E_SHUTDOWN;
    const plat::WorkQueueRecord r = rt->Record(dwWorkQueueId);
    if (!r.exists) return MF_E_INVALID_WORKQUEUE;
    *pdwTaskId = r.mmcssTaskId;
    return S_OK;
}

namespace plat {

bool IsWorkQueueThread() { return mfrt::t_poolThread; }

int32_t MFStartupCount() {
    std::lock_guard lock(mfrt::g_startMu);
    return mfrt::g_startCount;
}

uint32_t WorkQueueThreadCount() {
    auto rt = Current();
    return rt ? rt->ThreadCount() : 0;
}

// With nothing started the answer is the same default record that an unknown id gets.
WorkQueueRecord GetWorkQueueRecord(DWORD queueId) {
    auto rt = Current();
    return rt ? rt->Record(queueId) : WorkQueueRecord{};
}

}  // namespace plat
