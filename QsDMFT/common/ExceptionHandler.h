// The crash guard's filter: what happens when a video processor raises a hardware exception inside
// its guarded call. The filter logs the exception, counts it in the transform's crash-health
// record, disables the module once it has crashed kModuleDisableThreshold times in all, saves the
// record, and decides from the count of this (module, code) whether the guard handles the crash or
// passes it on to the system's crash path: the first crash and every tenth are passed on.
//
// Threads: the filter runs on the thread that raised the exception, after the guard's jump, on its
// normal stack; several threads may be in it at once (the record's lock serialises them).
#pragma once
#include <windows.h>

#include <string>

class CrashDataManager;

// The Windows exception code without its common prefix, "UNKNOWN_EXCEPTION" for any other code.
const char* ExceptionCodeName(DWORD code);
// The file name (after the last '\' or '/') of the module holding the address; "Unknown" when
// none does.
std::string GetModuleNameFromAddress(const void* address);
// One line describing the exception; "ExceptionInfo is null or invalid" without a record.
std::string FormatExceptionInfo(const EXCEPTION_POINTERS* info);

class ExceptionHandler {
public:
    ExceptionHandler() = delete;
    // EXCEPTION_EXECUTE_HANDLER (1) or EXCEPTION_CONTINUE_SEARCH (0). Without a manager nothing is
    // counted and the exception is passed on.
    static LONG ModuleFilter(EXCEPTION_POINTERS* info, const std::string& moduleName, CrashDataManager* manager);
};
