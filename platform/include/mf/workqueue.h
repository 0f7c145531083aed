// The Media Foundation runtime: MFStartup/MFShutdown, work queues and work items, and the
// system clock MFGetSystemTime.
//
// Work items run on one bounded pool of threads sized from the machine. The standard queues are
// multithreaded: items may run at once on several threads. A private queue from
// MFAllocateWorkQueue (or MFAllocateWorkQueueEx with MF_STANDARD_WORKQUEUE) and every serial
// queue run one item at a time, in the order queued; MF_MULTITHREADED_WORKQUEUE gives a private
// multithreaded queue. A private queue ends when its last lock goes; items not yet started then
// are dropped without being invoked.
#pragma once
#include "../unknwn.h"
#include "async.h"

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION ((MF_SDK_VERSION << 16) | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE (MFSTARTUP_NOSOCKET)
#define MFSTARTUP_FULL 0

// Starts the runtime (counted: each call needs one MFShutdown). MF_E_BAD_STARTUP_VERSION for a
// version other than MF_VERSION.
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
// The last matching call ends every queue, drops the items not started, waits for the running
// ones and joins the pool's threads. Until the next MFStartup, queue calls fail with MF_E_SHUTDOWN.
HRESULT MFShutdown();

// The platform's own queues.
#define MFASYNC_CALLBACK_QUEUE_UNDEFINED 0x00000000
#define MFASYNC_CALLBACK_QUEUE_STANDARD 0x00000001
#define MFASYNC_CALLBACK_QUEUE_RT 0x00000002
#define MFASYNC_CALLBACK_QUEUE_IO 0x00000003
#define MFASYNC_CALLBACK_QUEUE_TIMER 0x00000004
#define MFASYNC_CALLBACK_QUEUE_MULTITHREADED 0x00000005
#define MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION 0x00000007
#define MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK 0xFFFF0000
#define MFASYNC_CALLBACK_QUEUE_ALL 0xFFFFFFFF

typedef enum {
    MF_STANDARD_WORKQUEUE = 0,
    MF_WINDOW_WORKQUEUE = 1,
    MF_MULTITHREADED_WORKQUEUE = 2,
} MFASYNC_WORKQUEUE_TYPE;

// A private serial queue with one lock held.
HRESULT MFAllocateWorkQueue(DWORD* pdwWorkQueue);
HRESULT MFAllocateWorkQueueEx(MFASYNC_WORKQUEUE_TYPE WorkQueueType, DWORD* pdwWorkQueue);
// A serial queue on top of another queue (whose threads it runs on, and which it keeps locked).
HRESULT MFAllocateSerialWorkQueue(DWORD dwWorkQueue, DWORD* pdwWorkQueue);
// The multithreaded queue shared by all callers of one MMCSS class, locked once more. *pdwTaskId
// names an existing task on input (0 for a new one) and gets the queue's task id. An empty class
// gives a new private multithreaded queue when pdwTaskId is null, and E_INVALIDARG otherwise.
HRESULT MFLockSharedWorkQueue(PCWSTR wszClass, LONG BasePriority, DWORD* pdwTaskId, DWORD* pID);
// Counted; MF_E_INVALID_WORKQUEUE for an unknown id.
HRESULT MFLockWorkQueue(DWORD dwWorkQueue);
HRESULT MFUnlockWorkQueue(DWORD dwWorkQueue);

// Queue a callback; Invoke gets a result with status S_OK carrying the state. Priority is accepted
// and not used: items of one queue start in the order queued.
HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState);
HRESULT MFPutWorkItem2(DWORD dwQueue, LONG Priority, IMFAsyncCallback* pCallback, IUnknown* pState);
// Queue a result from MFCreateAsyncResult; its callback gets that very result.
HRESULT MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult* pResult);
HRESULT MFPutWorkItemEx2(DWORD dwQueue, LONG Priority, IMFAsyncResult* pResult);

// The MMCSS class of a queue ("" when none). pwszClass may be null to ask for the size;
// *pcchClass is the size in characters with the terminating zero; MF_E_BUFFERTOOSMALL when short.
HRESULT MFGetWorkQueueMMCSSClass(DWORD dwWorkQueueId, LPWSTR pwszClass, DWORD* pcchClass);
// The MMCSS task of a queue (0 when none).
HRESULT MFGetWorkQueueMMCSSTaskId(DWORD dwWorkQueueId, LPDWORD pdwTaskId);

typedef LONGLONG MFTIME;
// Monotonic system time in 100-ns units (from the platform clock, so a test clock controls it).
MFTIME MFGetSystemTime();
