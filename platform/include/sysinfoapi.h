// Time of day, tick counts and (below) system information.
#pragma once
#include "windef.h"
#include "winerror.h"

// Local wall time from the platform clock (plat/clock.h), with milliseconds.
void GetLocalTime(LPSYSTEMTIME st);
void GetSystemTime(LPSYSTEMTIME st);
// 100-ns intervals since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(LPFILETIME ft);
void GetSystemTimePreciseAsFileTime(LPFILETIME ft);
// Milliseconds of the monotonic clock; the 32-bit form wraps.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
