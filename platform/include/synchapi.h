// Synchronisation: critical sections, slim reader/writer locks, condition variables, one-time
// initialisation, events, mutexes and the wait functions. Every call may be made from any thread.
#pragma once
#include "minwinbase.h"
#include "windef.h"
#include "winerror.h"

// ---- Wait results and limits.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
// WAIT_TIMEOUT (258) is in winerror.h.

// ---- Access rights of events and mutexes (accepted; every handle has full access).
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u

// ---- Critical sections: recursive locks of one process. The owner may enter again and leaves as
// often as it entered. The fields are the platform's; read OwningThread and RecursionCount only
// for diagnostics.
typedef struct _RTL_CRITICAL_SECTION {
    DWORD OwningThread;     // thread id of the owner, 0 when free (read atomically by any thread)
    LONG RecursionCount;    // entries of the owner (owner only)
    ULONG_PTR SpinCount;    // as given at initialisation
    alignas(8) BYTE Lock[48];  // the platform's mutex
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;
static_assert(sizeof(CRITICAL_SECTION) == 64);

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
// The spin count is kept; the lock spins briefly before sleeping whatever its value. TRUE always.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
// TRUE when the caller now owns the section (it was free or the caller owned it already).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
// Only the owner may leave.
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
// The section must not be owned; it may be initialised again afterwards.
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---- Slim reader/writer locks: not recursive. Zero-initialised memory (SRWLOCK_INIT) is a free lock.
typedef struct _RTL_SRWLOCK {
    alignas(8) BYTE Lock[56];
} SRWLOCK, *PSRWLOCK;
#define SRWLOCK_INIT {}

void InitializeSRWLock(PSRWLOCK lock);
void AcquireSRWLockExclusive(PSRWLOCK lock);
void AcquireSRWLockShared(PSRWLOCK lock);
void ReleaseSRWLockExclusive(PSRWLOCK lock);
void ReleaseSRWLockShared(PSRWLOCK lock);
BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock);
BOOLEAN TryAcquireSRWLockShared(PSRWLOCK lock);

// ---- Condition variables, used with a critical section or an SRW lock. Zero-initialised memory
// (CONDITION_VARIABLE_INIT) is ready for use. Wake-ups may be spurious: re-check the condition.
typedef struct _RTL_CONDITION_VARIABLE {
    DWORD Sequence;  // bumped by every wake
    DWORD Waiters;   // threads inside a sleep
} CONDITION_VARIABLE, *PCONDITION_VARIABLE;
#define CONDITION_VARIABLE_INIT {}
#define CONDITION_VARIABLE_LOCKMODE_SHARED 0x1u

void InitializeConditionVariable(PCONDITION_VARIABLE cv);
// The caller holds cs (entered once); it is released during the sleep and held again on return.
// FALSE with ERROR_TIMEOUT when the time-out passed.
BOOL SleepConditionVariableCS(PCONDITION_VARIABLE cv, PCRITICAL_SECTION cs, DWORD milliseconds);
// The caller holds lock exclusively, or shared with CONDITION_VARIABLE_LOCKMODE_SHARED in flags.
BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE cv, PSRWLOCK lock, DWORD milliseconds, ULONG flags);
void WakeConditionVariable(PCONDITION_VARIABLE cv);
void WakeAllConditionVariable(PCONDITION_VARIABLE cv);

// ---- One-time initialisation. Zero-initialised memory (INIT_ONCE_STATIC_INIT) is ready for use.
typedef struct _RTL_RUN_ONCE {
    DWORD State;      // 0 not done, 1 running, 2 done
    DWORD Reserved;
    PVOID Context;    // what the callback gave back
} INIT_ONCE, *PINIT_ONCE, *LPINIT_ONCE;
#define INIT_ONCE_STATIC_INIT {}
typedef BOOL(CALLBACK* PINIT_ONCE_FN)(PINIT_ONCE initOnce, PVOID parameter, PVOID* context);

void InitOnceInitialize(PINIT_ONCE initOnce);
// Runs fn once per INIT_ONCE; concurrent callers wait for it. When fn returns FALSE nothing is
// recorded, this call returns FALSE and the next call runs fn again. context (optional) gets the
// context that fn gave back.
BOOL InitOnceExecuteOnce(PINIT_ONCE initOnce, PINIT_ONCE_FN fn, PVOID parameter, LPVOID* context);

// ---- Events: manual-reset (stays signalled until reset) or auto-reset (one wait resets it).
// Named events are not provided: a name fails with ERROR_NOT_SUPPORTED.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- Mutexes: owned by one thread at a time, recursive for their owner. A mutex whose owning
// thread ends (or whose owning process dies, for a named mutex) is abandoned: the next wait owns it
// and returns WAIT_ABANDONED_0 (+ index).
// A named mutex is one object for every process of the user that uses the name (kept in
// owner-only shared memory, plat/sync.h). Opening an existing name returns a handle to it, sets
// ERROR_ALREADY_EXISTS and ignores initialOwner; a new object sets ERROR_SUCCESS. Names are case
// sensitive and at most MAX_PATH characters (ERROR_INVALID_NAME otherwise).
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
// Opens an existing named mutex: null with ERROR_FILE_NOT_FOUND when there is none.
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Releases one entry of the caller; FALSE with ERROR_NOT_OWNER when the caller does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// ---- Waits on events, mutexes and threads (and the other waitable objects of plat/sync.h).
// milliseconds: 0 tests and returns at once, INFINITE never times out.
// WAIT_OBJECT_0 (+ index), WAIT_ABANDONED_0 (+ index), WAIT_TIMEOUT, or WAIT_FAILED with the last
// error set (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// waitAll FALSE: the lowest index whose object is signalled is taken. waitAll TRUE: all objects are
// taken together, once all are signalled at the same time (the index of an abandoned mutex among
// them is reported with WAIT_ABANDONED_0). 1 to MAXIMUM_WAIT_OBJECTS handles; a wait-all with the
// same object twice fails with ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Suspends the caller; 0 gives up the rest of its time slice, INFINITE never returns.
void Sleep(DWORD milliseconds);
