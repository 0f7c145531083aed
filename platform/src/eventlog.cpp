// The event log: sources are handles to small records; reports are kept in memory.
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "errhandlingapi.h"
#include "plat/eventlog.h"

namespace plat {
namespace {

struct EventSource {
    std::wstring name;
};

// Largest binary data one report may carry.
constexpr DWORD kMaxEventData = 61440;

struct EventLog {
    std::mutex mutex;
    std::unordered_set<EventSource*> sources;
    std::vector<EventLogRecord> events;
    std::atomic<DWORD> registrationFailure{0};
    std::atomic<DWORD> reportFailure{0};
};

EventLog& Log() {
    static EventLog* log = new EventLog;  // never destroyed: reports may come during exit
    return *log;
}

}  // namespace

std::vector<EventLogRecord> RecordedEvents() {
    std::lock_guard lock(Log().mutex);
    return Log().events;
}

void ClearRecordedEvents() {
    std::lock_guard lock(Log().mutex);
    Log().events.clear();
}

size_t OpenEventSourceCount() {
    std::lock_guard lock(Log().mutex);
    return Log().sources.size();
}

void SetEventSourceRegistrationFailure(DWORD error) { Log().registrationFailure = error; }
void SetEventReportFailure(DWORD error) { Log().reportFailure = error; }

}  // namespace plat

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    plat::EventLog& log = plat::Log();
    if (const DWORD e = log.registrationFailure.load()) {
        SetLastError(e);
        return nullptr;
    }
    if (!lpSourceName || !*lpSourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lpUNCServerName && *lpUNCServerName) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    auto* source = new plat::EventSource{lpSourceName};
    std::lock_guard lock(log.mutex);
    log.sources.insert(source);
    return source;
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    plat::EventLog& log = plat::Log();
    auto* source = static_cast<plat::EventSource*>(hEventLog);
    std::lock_guard lock(log.mutex);
    if (!log.sources.erase(source)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete source;
    return TRUE;
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
    plat::EventLog& log = plat::Log();
    if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData) || dwDataSize > plat::kMaxEventData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (WORD i = 0; i < wNumStrings; ++i)
        if (!lpStrings[i]) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    plat::EventLogRecord r;
    r.type = wType;
    r.category = wCategory;
    r.eventId = dwEventID;
    r.hasUserSid = lpUserSid != nullptr;
    if (wNumStrings) r.strings.assign(lpStrings, lpStrings + wNumStrings);
    if (dwDataSize) r.data.assign(static_cast<const BYTE*>(lpRawData), static_cast<const BYTE*>(lpRawData) + dwDataSize);
    r.processId = GetCurrentProcessId();
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    r.timeStamp = LONGLONG((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);

    std::lock_guard lock(log.mutex);
    auto* source = static_cast<plat::EventSource*>(hEventLog);
    if (!log.sources.count(source)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (const DWORD e = log.reportFailure.load()) {
        SetLastError(e);
        return FALSE;
    }
    r.source = source->name;
    log.events.push_back(std::move(r));
    return TRUE;
}
