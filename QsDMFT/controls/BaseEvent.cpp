// KS event objects: matching, signalling and the one-shot rule.
#include "controls/BaseEvent.h"

#include "common/TraceLog.h"

// Matches a fired set and id against one registration and signals its event handle. Both
// HandleEvent overrides ask IsMatch first and return E_NOTIMPL on a mismatch, leaving the handle
// untouched. The one-shot kind then closes its handle, while the regular kind keeps it open until
// destruction.
BaseEvent::BaseEvent(const GUID& set, ULONG id, HANDLE handle, HANDLE applicationHandle)
    : m_set(set), m_id(id), m_hHandle(handle), m_hApplicationHandle(applicationHandle) {}

BaseEvent::~BaseEvent() {
    // Null once a one-shot has fired, which prevents a second close.
    if (m_hHandle) CloseHandle(m_hHandle);
    m_hHandle = nullptr;
}

HRESULT BaseEvent::HandleEvent(const GUID*, ULONG) { return E_NOTIMPL; }

HRESULT BaseEvent::IsMatch(const GUID* set, ULONG id) {
    if (set && id == m_id && *set == m_set) return S_OK;
    return E_NOTIMPL;
}

BOOL BaseEvent::RemoveAfterFire(const GUID*, ULONG) { return FALSE; }

HRESULT OneShotEvent::HandleEvent(const GUID* set, ULONG id) {
    FunctionTraceScope trace("OneShotEvent::HandleEvent");
    if (IsMatch(set, id) != S_OK) {
        LogInfo("<DMFT> Event id %d is not found!\n", int(id));
        return E_NOTIMPL;
    }
    LogInfo("<DMFT> Handle OneShotEvent, m_hHandle=0x%p\n", m_hHandle);
    // A repeat call for the same set and id finds null here, signals nothing and still returns
    // S_OK.
    if (m_hHandle) {
        (void)SetEvent(m_hHandle);
        CloseHandle(m_hHandle);
        m_hHandle = nullptr;
    }
    return S_OK;
}

BOOL OneShotEvent::RemoveAfterFire(const GUID* set, ULONG id) {
    // Tests only set and id, so the answer stays TRUE after HandleEvent has closed the handle.
    if (IsMatch(set, id) == S_OK) return TRUE;
    LogInfo("<DMFT> Event id %d is not found!\n", int(id));
    return FALSE;
}

HRESULT RegularEvent::HandleEvent(const GUID* set, ULONG id) {
    FunctionTraceScope trace("RegularEvent::HandleEvent");
    if (IsMatch(set, id) != S_OK) {
        LogInfo("<DMFT> Event id %d is not found!\n", int(id));
        return E_NOTIMPL;
    }
    if (m_hHandle) (void)SetEvent(m_hHandle);
    return S_OK;
}

HRESULT DuplicateEventHandle(HANDLE source, HANDLE* duplicate) {
    if (!source || !duplicate) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        // Taken before logging, because calls made there could overwrite the thread's last error.
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        DMFT_LOG_FAILED(hr);
        *duplicate = nullptr;
        return hr;
    }
    return S_OK;
}
