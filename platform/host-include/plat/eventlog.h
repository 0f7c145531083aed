// The platform's event log: what ReportEventW recorded, and failure injection for tests.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace plat {

struct EventLogRecord {
    std::wstring source;
    WORD type = 0;
    WORD category = 0;
    DWORD eventId = 0;
    bool hasUserSid = false;
    std::vector<std::wstring> strings;
    std::vector<BYTE> data;
    DWORD processId = 0;
    LONGLONG timeStamp = 0;  // system time in 100-ns units since 1601
};

// Every event reported in this process, oldest first. Thread-safe.
std::vector<EventLogRecord> RecordedEvents();
void ClearRecordedEvents();
// Event sources registered and not yet deregistered.
size_t OpenEventSourceCount();

// While set to a nonzero error, RegisterEventSourceW returns null / ReportEventW returns FALSE
// with that last error and records nothing. 0 ends the failure.
void SetEventSourceRegistrationFailure(DWORD error);
void SetEventReportFailure(DWORD error);

}  // namespace plat
