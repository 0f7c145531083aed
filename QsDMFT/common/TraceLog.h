// Trace logging: the module's text front-ends, scope records and name printers over the system
// trace provider, and the customer event-log events. Any thread may call these.
#pragma once
#include <windows.h>

// Provider registration, called by the module entry callback at process attach and detach.
void RegisterTraceProvider();
void UnregisterTraceProvider();

// Narrow information and error text (messages 10 and 11); no prefix or line end is added.
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Wide information text (message 12).
void LogInfoWide(const wchar_t* format, ...);
// Hex lines of 16 bytes through LogInfo.
void LogHexDump(const BYTE* data, int length);

// Failure lines with the source file and line of the caller.
#define DMFT_LOG_FAILED(hr) LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", __FILE__, __LINE__, unsigned(hr))
#define DMFT_LOG_NULLPTR(hr) LogError("<DMFT> %s %d: nullptr error hr = 0x%08X\n", __FILE__, __LINE__, unsigned(hr))
