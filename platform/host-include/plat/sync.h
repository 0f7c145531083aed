// Kernel objects behind HANDLE, the wait dispatcher, and the test hooks of the synchronisation calls.
//
// Every HANDLE that CloseHandle, DuplicateHandle and the wait functions understand names a
// KernelObject in one process-wide handle table. Another part of the platform adds an object kind
// by deriving from KernelObject (not waitable: files, notifications, ...) or from WaitableObject
// (waitable: WaitForSingleObject / WaitForMultipleObjects accept it) and handing an instance to
// InsertHandle. The object lives as long as a handle or a lookup holds it.
//
// Waits on in-process objects never poll: a waiting thread registers with each object and sleeps
// until an object's state changes (WakeWaiters) or its time-out ends. All such state is guarded by
// the one dispatcher lock, which makes wait-all atomic (a thread takes all its objects at once or
// none). Objects whose state other processes change (the named mutex) say so through
// IsCrossProcess; a wait on such an object alone blocks on the object itself (WaitAlone), a wait
// that mixes it with other objects re-checks it every kCrossProcessRecheckMs.
#pragma once
#include <windef.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

struct Waiter;
class Dispatcher;

class WaitableObject;

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // The waitable face of the object, or null when the wait functions do not accept it.
    virtual WaitableObject* AsWaitable() { return nullptr; }
};

class WaitableObject : public KernelObject {
public:
    enum class Take {
        kNo,         // not signalled for this thread
        kYes,        // the wait is satisfied (signal consumed where the object consumes it)
        kAbandoned,  // a mutex whose owner died: now owned by the caller, the wait reports abandonment
    };

    WaitableObject* AsWaitable() final { return this; }

    // The three calls below are made with the dispatcher lock held (LockDispatcher).
    // Whether TryTake by thread tid would succeed now, without changing anything. Cross-process
    // objects cannot know without trying and answer false; the dispatcher never asks them.
    virtual bool IsReady(DWORD tid) const = 0;
    // Satisfies a wait of thread tid when the object is signalled for it: an auto-reset event
    // resets, a mutex becomes owned (or its recursion count grows). Must not block.
    virtual Take TryTake(DWORD tid) = 0;
    // Gives back what a successful TryTake took; called only for cross-process objects, when a
    // wait-all could not take the rest of its objects.
    virtual void Untake(DWORD /*tid*/) {}

    // True when other processes change the object's state without calling WakeWaiters here.
    virtual bool IsCrossProcess() const { return false; }
    // For cross-process objects: a wait on this object alone, made without the dispatcher lock.
    // Returns WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT or WAIT_FAILED (last error set).
    virtual DWORD WaitAlone(DWORD timeoutMs);

protected:
    // Tells every thread waiting on this object that its state changed. Call with the dispatcher
    // lock held, after the change that may satisfy a wait.
    void WakeWaiters();

private:
    friend class Dispatcher;
    std::vector<Waiter*> m_waiters;  // guarded by the dispatcher lock
};

// The lock that guards the state of every in-process waitable object. Take it briefly; never call
// out (or wait) while holding it.
std::unique_lock<std::mutex> LockDispatcher();

// How often a wait that mixes a cross-process object with other objects looks at it again.
inline constexpr DWORD kCrossProcessRecheckMs = 5;

// Puts an object into the handle table and returns its new handle; null (ERROR_NOT_ENOUGH_MEMORY)
// when it cannot. Handle values are never reused within a process.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (the last error is set to ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Handles open in this process now (for leak checks in tests).
size_t OpenHandleCount();

// Threads inside a timed wait on in-process objects whose end the platform clock has not reached
// (a thread whose wait is over but that has not returned yet is not counted). For tests that step
// a ManualClock: after moving it, wait until the woken threads are back in their next wait.
size_t BlockedTimedWaiters();
// Waits, in real time up to timeoutMs, until BlockedTimedWaiters() is at least `count`; false when
// the time ran out first.
bool WaitForBlockedTimedWaiters(size_t count, uint32_t timeoutMs);

// Critical sections initialised and deleted in this process since it started.
struct CriticalSectionCounts {
    uint64_t initialised;
    uint64_t deleted;
};
CriticalSectionCounts GetCriticalSectionCounts();

// Named mutexes keep their state in POSIX shared memory, owner-only, one object per user and name.
// The shared-memory object name used for a mutex name ("/qsdmft-<uid>-mtx-..."), or an empty text
// when the name is not a valid mutex name.
std::string NamedMutexStorageName(LPCWSTR name);
// Whether that storage exists now.
bool NamedMutexStorageExists(LPCWSTR name);
// Removes the storage of a mutex name (a test's clean-up after a deliberately leaked mutex); the
// processes that still have it open keep their object, new opens get a fresh one.
bool RemoveNamedMutexStorage(LPCWSTR name);

}  // namespace plat
