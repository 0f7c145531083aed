// The wait dispatcher and the in-process waitable objects: events, unnamed mutexes. Named mutexes
// are in sync_named_mutex.cpp, threads in threads.cpp.
#include <sched.h>

#include <array>
#include <condition_variable>
#include <span>
#include <vector>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "processthreadsapi.h"
#include "sync_internal.h"

namespace plat {

// One per Wait call, on the waiting thread's stack. Its address sits in the m_waiters list of each
// object waited for and, for a timed wait, in TimedWaiters, so it must be out of both before the
// call returns. endNs stays 0 for an infinite wait.
struct Waiter {
    std::condition_variable wake;
    uint64_t endNs = 0;  // a timed wait's end on the platform clock
};

namespace {
// Never destroyed: detached threads may still wait or signal while the process exits.
std::mutex& DispatcherMutex() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Every thread inside a timed wait; guarded by the dispatcher lock, never destroyed.
std::vector<Waiter*>& TimedWaiters() {
    static auto* waiters = new std::vector<Waiter*>;
    return *waiters;
}
// Signalled whenever a timed wait begins (for WaitForBlockedTimedWaiters).
std::condition_variable& TimedWaitBegun() {
    static auto* cv = new std::condition_variable;
    return *cv;
}
// Dispatcher lock held. A waiter whose end has passed but which has not run yet is not counted:
// with ends at 500 and 900 and the clock at 600 the answer is 1.
size_t CountBlockedTimedWaiters() {
    const uint64_t now = MonotonicNs();
    size_t n = 0;
    for (const Waiter* w : TimedWaiters()) n += w->endNs > now ? 1 : 0;
    return n;
}
}  // namespace

void NotifyClockAdvanced() {
    auto lock = LockDispatcher();
    // Each woken thread checks its own deadline again; those whose end is still ahead go back to
    // sleep.
    for (Waiter* w : TimedWaiters()) w->wake.notify_one();
}

size_t BlockedTimedWaiters() {
    auto lock = LockDispatcher();
    return CountBlockedTimedWaiters();
}

bool WaitForBlockedTimedWaiters(size_t count, uint32_t timeoutMs) {
    auto lock = LockDispatcher();
    // The count is checked at once and again whenever a timed wait begins. timeoutMs runs on the
    // real clock, even when a test has installed another.
    return TimedWaitBegun().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return CountBlockedTimedWaiters() >= count; });
}

// The mutex is not recursive: code that holds this lock must not call Set, Reset or Release on an
// object, which take it themselves.
std::unique_lock<std::mutex> LockDispatcher() { return std::unique_lock<std::mutex>(DispatcherMutex()); }

void WaitableObject::WakeWaiters() {
    // Dispatcher lock held. Every waiter is woken and tries again; if an auto-reset event lets
    // only one through, the rest find it unsignalled and sleep on.
    for (Waiter* w : m_waiters) w->wake.notify_one();
}

// The fallback for objects that have no wait of their own; the dispatcher calls WaitAlone only for
// a single cross-process object.
DWORD WaitableObject::WaitAlone(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

class Dispatcher {
public:
    using Objects = std::span<WaitableObject* const>;

    // Tries to take the objects, and sleeps and tries again until that works or the deadline
    // passes. The dispatcher lock is held throughout except while asleep, so a signal cannot slip
    // in between a failed try and the sleep.
    static DWORD Wait(Objects objects, bool waitAll, DWORD ms) {
        // A lone cross-process object blocks in its own lock call, without the dispatcher lock and
        // without the periodic re-check of a mixed wait.
        if (objects.size() == 1 && objects[0]->IsCrossProcess()) return objects[0]->WaitAlone(ms);
        bool anyCrossProcess = false;
        for (WaitableObject* o : objects) anyCrossProcess |= o->IsCrossProcess();

        const DWORD tid = GetCurrentThreadId();
        const detail::Deadline deadline(ms);
        Waiter self;
        bool registered = false;
        DWORD result;
        auto lock = LockDispatcher();
        for (;;) {
            // Tried before the deadline is looked at, so a wait of 0 ms still takes an object that
            // is ready, and a late wake-up still succeeds if it finds one.
            if (TrySatisfy(objects, waitAll, tid, &result)) break;
            if (deadline.Expired()) {
                result = WAIT_TIMEOUT;
                break;
            }
            if (!registered) {
                // Registered once, after the first failed try, so a wait satisfied at once never
                // touches the lists. In a wait-any the same object may appear twice and then lists
                // self twice; std::erase below removes both.
                for (WaitableObject* o : objects) o->m_waiters.push_back(&self);
                if (!deadline.Infinite()) {
                    self.endNs = deadline.EndNs();
                    TimedWaiters().push_back(&self);
                    TimedWaitBegun().notify_all();
                }
                registered = true;
            }
            auto until = deadline.End();
            if (anyCrossProcess) {
                // Another process giving up a named mutex does not signal this condition variable,
                // so a mixed wait wakes by itself at least this often to try again, even when it
                // has no time limit.
                until = std::min(until, detail::Deadline::Clock::now() + std::chrono::milliseconds(kCrossProcessRecheckMs));
            } else if (deadline.Infinite()) {
                self.wake.wait(lock);
                continue;
            }
            // Why the sleep ended does not matter: the loop tries the objects and checks the
            // deadline again.
            self.wake.wait_until(lock, until);
        }
        if (registered) {
            // Still under the dispatcher lock, so no signaller can be using self when it goes out
            // of scope.
            for (WaitableObject* o : objects) std::erase(o->m_waiters, &self);
            if (!deadline.Infinite()) std::erase(TimedWaiters(), &self);
        }
        return result;
    }

private:
    // Dispatcher lock held. True when the wait is satisfied, with its result.
    static bool TrySatisfy(Objects objects, bool waitAll, DWORD tid, DWORD* result) {
        using Take = WaitableObject::Take;
        if (!waitAll) {
            // The lowest index wins and later objects are left untouched: if 1 and 2 are both
            // ready, the result is WAIT_OBJECT_0 + 1 and object 2 stays signalled.
            for (size_t i = 0; i < objects.size(); ++i) {
                const Take t = objects[i]->TryTake(tid);
                if (t == Take::kNo) continue;
                *result = (t == Take::kAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(i);
                return true;
            }
            return false;
        }
        // Wait-all: every in-process object must be ready before anything is taken; cross-process
        // objects can only be tried, and are given back when another one cannot be had (a named
        // mutex given back that way loses its abandoned mark: the next owner sees a plain one).
        for (WaitableObject* o : objects) {
            // IsReady changes nothing, so giving up here needs no undoing.
            if (!o->IsCrossProcess() && !o->IsReady(tid)) return false;
        }
        std::array<Take, MAXIMUM_WAIT_OBJECTS> takes{};
        for (size_t i = 0; i < objects.size(); ++i) {
            if (!objects[i]->IsCrossProcess()) continue;
            takes[i] = objects[i]->TryTake(tid);
            if (takes[i] != Take::kNo) continue;
            // Everything before i that is cross-process was taken in this loop. With a named mutex
            // at 0, an event at 1 and a busy named mutex at 2, object 0 is given back and the
            // event, not yet taken, is skipped.
            for (size_t j = 0; j < i; ++j) {
                if (objects[j]->IsCrossProcess()) objects[j]->Untake(tid);
            }
            return false;
        }
        // These takes cannot fail: readiness was checked under the same hold of the dispatcher
        // lock, and WaitForMultipleObjects refuses a wait-all that lists one object twice.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (!objects[i]->IsCrossProcess()) takes[i] = objects[i]->TryTake(tid);
        }
        *result = WAIT_OBJECT_0;
        // All objects are taken by now; an abandoned mutex only changes the result, and the first
        // one found gives the index.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (takes[i] == Take::kAbandoned) {
                *result = WAIT_ABANDONED_0 + DWORD(i);
                break;
            }
        }
        return true;
    }
};

}  // namespace plat

namespace {

using plat::WaitableObject;
using Take = WaitableObject::Take;

class EventObject final : public WaitableObject {
public:
    EventObject(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}
    bool IsReady(DWORD) const override { return m_signalled; }
    Take TryTake(DWORD) override {
        if (!m_signalled) return Take::kNo;
        // An auto-reset event is used up by the wait that takes it. Signals do not add up: two Set
        // calls before any wait let one wait through.
        if (!m_manualReset) m_signalled = false;
        return Take::kYes;
    }
    void Set() {
        auto lock = plat::LockDispatcher();
        m_signalled = true;
        // Called under the same lock as the store, so a waiter either sees the signal in its try
        // or is already listed and gets woken.
        WakeWaiters();
    }
    void Reset() {
        auto lock = plat::LockDispatcher();
        m_signalled = false;
    }

private:
    const bool m_manualReset;
    bool m_signalled;  // dispatcher lock
};

class LocalMutex;
// The in-process mutexes the thread owns, so that its end can abandon them.
struct OwnedMutexes {
    // Weak, so that owning a mutex does not keep it alive after its last handle and user are gone.
    std::vector<std::weak_ptr<LocalMutex>> list;
    ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class LocalMutex final : public plat::detail::MutexObject, public std::enable_shared_from_this<LocalMutex> {
public:
    // Also ready for its owner, so a wait-all by the owning thread can enter it again.
    bool IsReady(DWORD tid) const override { return m_owner == 0 || m_owner == tid; }
    // Dispatcher lock held. tid must be the calling thread, because a first entry is recorded in
    // the caller's own t_owned.
    Take TryTake(DWORD tid) override {
        if (m_owner == tid) {
            ++m_count;
            return Take::kYes;
        }
        if (m_owner != 0) return Take::kNo;
        m_owner = tid;
        m_count = 1;
        t_owned.list.push_back(weak_from_this());
        // Abandonment is reported once: if thread 7 ends holding two entries, thread 9 gets
        // kAbandoned with a count of 1, and the owner after it gets a plain kYes.
        if (!m_abandoned) return Take::kYes;
        m_abandoned = false;
        return Take::kAbandoned;
    }
    bool Release(DWORD tid) override {
        auto lock = plat::LockDispatcher();
        if (m_owner != tid) return false;
        // Only the last entry frees the mutex: after three takes, two releases leave it owned and
        // wake nobody.
        if (--m_count == 0) {
            m_owner = 0;
            // Runs on the owning thread, so this is the list that holds the entry. Entries of
            // mutexes that no longer exist are dropped on the way.
            std::erase_if(t_owned.list, [this](const std::weak_ptr<LocalMutex>& w) {
                auto p = w.lock();
                return !p || p.get() == this;
            });
            WakeWaiters();
        }
        return true;
    }
    // Dispatcher lock held; the owning thread is ending.
    void Abandon(DWORD tid) {
        if (m_owner != tid) return;
        m_owner = 0;
        // All entries go at once, however often the thread had taken the mutex.
        m_count = 0;
        m_abandoned = true;
        WakeWaiters();
    }

private:
    DWORD m_owner = 0;     // dispatcher lock
    uint32_t m_count = 0;  // dispatcher lock
    bool m_abandoned = false;
};

// Runs when the thread's t_owned is destroyed at thread exit, which is how a mutex still held
// becomes abandoned.
OwnedMutexes::~OwnedMutexes() { plat::detail::AbandonMutexesOfThisThread(); }

std::shared_ptr<WaitableObject> WaitableFromHandle(HANDLE h) {
    auto object = plat::LookupHandle(h);
    if (!object) return nullptr;
    WaitableObject* w = object->AsWaitable();
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Shares ownership with the kernel object while pointing at its waitable part, so the object
    // outlives the wait even if the handle is closed meanwhile.
    return std::shared_ptr<WaitableObject>(std::move(object), w);
}

HANDLE InsertNew(std::shared_ptr<plat::KernelObject> object, DWORD lastError) {
    HANDLE h = plat::InsertHandle(std::move(object));
    // Written only on success, so whatever error a failed insert left is not overwritten.
    if (h) SetLastError(lastError);
    return h;
}

}  // namespace

namespace plat::detail {

std::shared_ptr<MutexObject> MakeLocalMutex(DWORD initialOwnerTid) {
    auto m = std::make_shared<LocalMutex>();
    if (initialOwnerTid) {
        auto lock = LockDispatcher();
        // initialOwnerTid must be the calling thread's id, as TryTake enters the mutex in the
        // caller's t_owned; 0 leaves it free.
        m->TryTake(initialOwnerTid);
    }
    return m;
}

void AbandonMutexesOfThisThread() {
    const DWORD tid = GetCurrentThreadId();
    auto lock = LockDispatcher();
    for (auto& w : t_owned.list) {
        // A mutex already destroyed gives null here and is passed over.
        if (auto m = w.lock()) m->Abandon(tid);
    }
    t_owned.list.clear();
}

std::wstring WideFromUtf8(const char* text) {
    std::wstring out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned c = *s++;
        // The lead byte tells how many bytes follow: 0xC3 has 110 in its top bits, so 1. A stray
        // continuation byte or one from 0xF8 up gives -1 and becomes one U+FFFD.
        int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (more < 0) {
            out.push_back(L'\xFFFD');
            continue;
        }
        // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0x1F, leaving 3; then (3
        // << 6) | 0x29 gives 0xE9.
        c &= more == 0 ? 0x7F : (0x3F >> more);
        bool ok = true;
        for (int i = 0; i < more; ++i) {
            // The byte that does not fit is not consumed and is decoded next as a lead byte. The
            // terminating zero fails this test too, so a cut-off sequence never reads past the
            // end.
            if ((*s & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (*s++ & 0x3F);
        }
        out.push_back(ok ? wchar_t(c) : L'\xFFFD');
    }
    return out;
}

}  // namespace plat::detail

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    // Events exist only inside this process: a non-empty name is refused, while a null or empty
    // one means unnamed.
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    try {
        return InsertNew(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE), ERROR_SUCCESS);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEventW(security, manualReset, initialState, nullptr);
}

BOOL SetEvent(HANDLE event) {
    auto e = plat::LookupHandleAs<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto e = plat::LookupHandleAs<EventObject>(event);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    e->Reset();
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
    try {
        if (!name || !*name) {
            return InsertNew(plat::detail::MakeLocalMutex(initialOwner ? GetCurrentThreadId() : 0), ERROR_SUCCESS);
        }
        std::shared_ptr<plat::detail::MutexObject> mutex;
        bool existed = false;
        if (DWORD error = plat::detail::OpenNamedMutex(name, true, initialOwner != FALSE, &mutex, &existed)) {
            SetLastError(error);
            return nullptr;
        }
        // Passed as a copy, so mutex is still at hand if the insert fails and ownership has to be
        // given back.
        HANDLE h = plat::InsertHandle(mutex);
        if (!h) {
            // Initial ownership was taken only if this call created the mutex; for one that
            // existed, a release would give up an entry this call never took.
            if (initialOwner && !existed) mutex->Release(GetCurrentThreadId());
            return nullptr;
        }
        // An existing mutex still yields a valid handle; the last error alone tells the caller
        // that it was there before and that initialOwner had no effect.
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
    if (!name || !*name) return CreateMutexW(security, initialOwner, nullptr);
    return CreateMutexW(security, initialOwner, plat::detail::WideFromUtf8(name).c_str());
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::shared_ptr<plat::detail::MutexObject> mutex;
        bool existed = false;
        // Opens without creating, so a name nobody has set up fails with ERROR_FILE_NOT_FOUND.
        if (DWORD error = plat::detail::OpenNamedMutex(name, false, false, &mutex, &existed)) {
            SetLastError(error);
            return nullptr;
        }
        return InsertNew(std::move(mutex), ERROR_SUCCESS);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = plat::LookupHandleAs<plat::detail::MutexObject>(mutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Works for unnamed and named mutexes alike through MutexObject; each call gives up one entry.
    if (!m->Release(GetCurrentThreadId())) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = WaitableFromHandle(handle);
    if (!object) return WAIT_FAILED;
    WaitableObject* const objects[1] = {object.get()};
    return plat::Dispatcher::Wait(objects, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Owns the objects for the whole wait; the plain pointers in objects rely on it.
    std::array<std::shared_ptr<WaitableObject>, MAXIMUM_WAIT_OBJECTS> held;
    std::array<WaitableObject*, MAXIMUM_WAIT_OBJECTS> objects{};
    for (DWORD i = 0; i < count; ++i) {
        held[i] = WaitableFromHandle(handles[i]);
        if (!held[i]) return WAIT_FAILED;
        objects[i] = held[i].get();
        if (!waitAll) continue;
        for (DWORD j = 0; j < i; ++j) {
            // Compares objects, not handles, so two handles of one mutex also count as a
            // duplicate. A wait-any may list an object twice.
            if (objects[j] == objects[i]) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
    }
    return plat::Dispatcher::Wait(std::span(objects.data(), count), waitAll != FALSE, milliseconds);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // pause returns after a signal handler has run, hence the loop.
        for (;;) pause();
    }
    timespec left = plat::detail::MsToTimespec(milliseconds);
    // nanosleep writes the time left back into left, so a 500 ms sleep interrupted after 200 ms
    // goes on for the remaining 300. It runs on the system's clock, not on one a test installed.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
