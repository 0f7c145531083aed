// 3A status polling of region-of-interest requests.
#include "controls/Poll3AStatus.h"

#include <condition_variable>
#include <mutex>

#include "common/TraceLog.h"
#include "controls/ExtendedProperty.h"
#include "vendor/ExtUnitBase.h"

namespace {

// Polling threads alive in the process.
std::mutex g_liveLock;
std::condition_variable g_liveChanged;
int g_liveThreads = 0;

// Notifies under the lock: a waiter that sees the count reach zero may end the process, so the
// last thread must be done with the condition before the waiter can return.
void ChangeLiveThreads(int delta) {
    std::lock_guard<std::mutex> guard(g_liveLock);
    g_liveThreads += delta;
    g_liveChanged.notify_all();
}

IMFDeviceTransform* Primary(CQsDMFT* transform) { return static_cast<IMFDeviceTransform*>(transform); }

// The thread: takes over one reference on the transform and polls the queue empty.
DWORD WINAPI Poll3AThread(void* parameter) {
    CQsDMFT* transform = static_cast<CQsDMFT*>(parameter);
    for (;;) {
        CQsDMFT::Poll3ARequest request{};
        {
            std::lock_guard<std::mutex> guard(transform->m_poll3ALock);
            if (transform->m_poll3AQueue.empty()) {
                transform->m_bPoll3AThreadRunning = false;
                break;
            }
            request = transform->m_poll3AQueue.front();
            transform->m_poll3AQueue.pop_front();
        }
        Poll3AStatus(transform, request);
    }
    Primary(transform)->Release();  // may be the last one: the transform ends here
    ChangeLiveThreads(-1);
    return 0;
}

}  // namespace

void Poll3AStatus(CQsDMFT* transform, const CQsDMFT::Poll3ARequest& request) {
    bool aeMet = request.exposureCount == 0;
    bool awbMet = request.whiteBalanceCount == 0;
    bool afMet = request.focusCount == 0;
    BYTE status[4] = {};
    UINT32 poll = 0;
    for (; poll < kPoll3AMaxReads; ++poll) {
        {
            ElapsedTimer timer("GetProperty QVX_EXT_3ASTS_CTL");
            if (transform->m_pExtendedUnit)
                timer.SetResult(transform->m_pExtendedUnit->GetBuffer(QVX_EXT_3ASTS_CTL, status, sizeof(status)));
        }
        LogInfo("<Polling> <%d> 3A status = %X, %X, %X, %X\n", int(poll), status[0], status[1], status[2], status[3]);
        if (!aeMet && status[0] == 1) {
            LogInfo("<Polling> Exposure condition met.\n");
            aeMet = true;
        }
        if (!awbMet && status[2] == 1) {
            LogInfo("<Polling> Whitebalance condition met.\n");
            awbMet = true;
        }
        if (!afMet) {
            if (!transform->m_bNeedWaitFocusReady.load(std::memory_order_relaxed)) {
                LogInfo("<Polling> Focus condition met without needing to wait.\n");
                afMet = true;
            } else if (status[1] == 1 || status[1] == 4) {
                LogInfo("<Polling> Focus condition met.\n");
                afMet = true;
            }
        }
        if (aeMet && awbMet && afMet) {
            LogInfo("<Polling> complete: AE Status= %d, AF Status= %d, AWB Status= %d\n", status[0], status[1],
                    status[2]);
            break;
        }
        Sleep(kPoll3AIntervalMs);
    }
    if (poll == kPoll3AMaxReads) LogInfo("<Polling> timeout\n");
    SetAsyncEvent(request.property);
}

HRESULT StartPoll3AStatus(CQsDMFT* transform, const CQsDMFT::Poll3ARequest& request) {
    if (!transform || !request.property) return E_POINTER;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::mutex> guard(transform->m_poll3ALock);
        transform->m_poll3AQueue.push_back(request);
        if (transform->m_bPoll3AThreadRunning) return S_OK;  // the running thread polls it next

        Primary(transform)->AddRef();  // the thread's
        ChangeLiveThreads(+1);
        HANDLE thread = CreateThread(nullptr, 0, Poll3AThread, transform, 0, nullptr);
        if (thread) {
            transform->m_bPoll3AThreadRunning = true;
            CloseHandle(thread);  // detached
            return S_OK;
        }
        hr = HRESULT_FROM_WIN32(GetLastError());
        if (SUCCEEDED(hr)) hr = E_FAIL;
        transform->m_poll3AQueue.pop_back();
    }
    DMFT_LOG_FAILED(hr);
    ChangeLiveThreads(-1);
    Primary(transform)->Release();  // the handler still holds its own reference
    SetAsyncEvent(request.property);
    return hr;
}

BOOL WaitForPoll3AThreads(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(g_liveLock);
    return g_liveChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_liveThreads == 0; })
               ? TRUE
               : FALSE;
}
