#include "common/AutoLock.h"

#include "common/TraceLog.h"

CRITICAL_SECTION EventListLock;
CRITICAL_SECTION MetadataLock;

namespace {

// Made when the module is loaded, before any other static object of the module and before the
// entry callback; deleted when it is unloaded, after every other static object is gone.
struct ProcessWideLocks {
    ProcessWideLocks() {
        InitializeCriticalSection(&EventListLock);
        InitializeCriticalSection(&MetadataLock);
    }
    ~ProcessWideLocks() {
        DeleteCriticalSection(&MetadataLock);
        DeleteCriticalSection(&EventListLock);
    }
};
__attribute__((init_priority(101))) ProcessWideLocks g_processWideLocks;

}  // namespace

CAutoLock::CAutoLock(CRITICAL_SECTION* section) : m_pSection(section), m_hMutex(nullptr) {
    EnterCriticalSection(m_pSection);
}

CAutoLock::CAutoLock(HANDLE mutex) : m_pSection(nullptr), m_hMutex(mutex) {
    if (WaitForSingleObject(m_hMutex, INFINITE) == WAIT_FAILED) {
        // Releasing a mutex this scope never got would give up an outer scope's entry.
        DMFT_LOG_FAILED(HRESULT_FROM_WIN32(GetLastError()));
        m_hMutex = nullptr;
    }
}

CAutoLock::~CAutoLock() {
    if (m_pSection) {
        LeaveCriticalSection(m_pSection);
    } else if (m_hMutex) {
        ReleaseMutex(m_hMutex);
    }
}
