#pragma once
#include "windef.h"

// FALSE (ERROR_INVALID_PARAMETER) for a null pointer or a time past year 30827.
BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st);
// FALSE for a null pointer or a field out of range.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft);
