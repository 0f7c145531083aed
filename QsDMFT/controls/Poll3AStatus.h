// 3A status polling: the completion of an asynchronous region-of-interest request. A thread reads
// the extended unit's 3A status every 100 ms until exposure, white balance and focus have settled
// for the new region, or 20 reads have passed, then raises the control's event.
//
// One polling thread per transform: a request that arrives while it runs is queued and polled
// after the earlier ones, each raising its own event. The thread holds a reference on the
// transform while it runs; a shutdown does not stop it.
#pragma once
#include <windows.h>

#include "QsDMFT.h"

inline constexpr UINT32 kPoll3AMaxReads = 20;
inline constexpr DWORD kPoll3AIntervalMs = 100;

// Queues the request and starts the transform's polling thread unless it runs. When the thread
// cannot be created the request is dropped, its event raised and the failure returned. Called by
// the region-of-interest handler under EventListLock.
HRESULT StartPoll3AStatus(CQsDMFT* transform, const CQsDMFT::Poll3ARequest& request);

// Polls one request to its end and raises its event (the thread body's step). Any thread.
void Poll3AStatus(CQsDMFT* transform, const CQsDMFT::Poll3ARequest& request);

// Waits until no polling thread of the process is alive (tests, and the module's unload);
// FALSE after the time-out.
BOOL WaitForPoll3AThreads(DWORD timeoutMs);
