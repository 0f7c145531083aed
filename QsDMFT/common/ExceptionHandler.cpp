#include "common/ExceptionHandler.h"

#include <cstdio>

#include "common/CrashDataManager.h"
#include "common/TraceLog.h"

namespace {

// Windows exception codes and their names without the "EXCEPTION_" prefix.
struct CodeName {
    DWORD code;
    const char* name;
};
constexpr CodeName kCodeNames[] = {
    {EXCEPTION_DATATYPE_MISALIGNMENT, "DATATYPE_MISALIGNMENT"},
    {EXCEPTION_BREAKPOINT, "BREAKPOINT"},
    {EXCEPTION_SINGLE_STEP, "SINGLE_STEP"},
    {EXCEPTION_ACCESS_VIOLATION, "ACCESS_VIOLATION"},
    {EXCEPTION_IN_PAGE_ERROR, "IN_PAGE_ERROR"},
    {EXCEPTION_INVALID_HANDLE, "INVALID_HANDLE"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "ILLEGAL_INSTRUCTION"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "ARRAY_BOUNDS_EXCEEDED"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "FLT_DENORMAL_OPERAND"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "FLT_DIVIDE_BY_ZERO"},
    {EXCEPTION_FLT_INEXACT_RESULT, "FLT_INEXACT_RESULT"},
    {EXCEPTION_FLT_INVALID_OPERATION, "FLT_INVALID_OPERATION"},
    {EXCEPTION_FLT_OVERFLOW, "FLT_OVERFLOW"},
    {EXCEPTION_FLT_STACK_CHECK, "FLT_STACK_CHECK"},
    {EXCEPTION_FLT_UNDERFLOW, "FLT_UNDERFLOW"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "INT_DIVIDE_BY_ZERO"},
    {EXCEPTION_INT_OVERFLOW, "INT_OVERFLOW"},
    {EXCEPTION_PRIV_INSTRUCTION, "PRIV_INSTRUCTION"},
    {EXCEPTION_STACK_OVERFLOW, "STACK_OVERFLOW"},
};

// Access kinds of an access violation's first parameter.
const char* AccessKindName(ULONG_PTR kind) {
    switch (kind) {
    case 0: return "Read";
    case 1: return "Write";
    case 8: return "Execute";
    default: return "Unknown";
    }
}

std::string Hex(unsigned long long value, int digits) {
    char text[32];
    std::snprintf(text, sizeof(text), "%0*llX", digits, value);
    return text;
}

}  // namespace

const char* ExceptionCodeName(DWORD code) {
    for (const CodeName& entry : kCodeNames)
        if (entry.code == code) return entry.name;
    return "UNKNOWN_EXCEPTION";
}

std::string GetModuleNameFromAddress(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module) ||
        !module)
        return "Unknown";
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(module, path, MAX_PATH) == 0) return "Unknown";
    const std::string full(path);
    const size_t sep = full.find_last_of("\\/");
    return sep == std::string::npos ? full : full.substr(sep + 1);
}

std::string FormatExceptionInfo(const EXCEPTION_POINTERS* info) {
    if (!info || !info->ExceptionRecord) return "ExceptionInfo is null or invalid";
    const EXCEPTION_RECORD& r = *info->ExceptionRecord;
    std::string text = "ExceptionCode: 0x" + Hex(r.ExceptionCode, 8) + " (" + ExceptionCodeName(r.ExceptionCode) +
                       ") " + "ExceptionAddress: 0x" + Hex(reinterpret_cast<uintptr_t>(r.ExceptionAddress), 16) +
                       " " + "ExceptionModule: " + GetModuleNameFromAddress(r.ExceptionAddress) + " ";
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        // The parameters are read only as far as the record says it holds them.
        const ULONG_PTR kind = r.NumberParameters >= 1 ? r.ExceptionInformation[0] : ULONG_PTR(-1);
        const ULONG_PTR address = r.NumberParameters >= 2 ? r.ExceptionInformation[1] : 0;
        text += std::string("ACCESS_VIOLATION Type: ") + AccessKindName(kind) + " " +
                "ACCESS_VIOLATION Virtual Address: 0x" + Hex(address, 16);
    }
    return text;
}

LONG ExceptionHandler::ModuleFilter(EXCEPTION_POINTERS* info, const std::string& moduleName, CrashDataManager* manager) {
    DMFT_LOG_FUNC("HW Exception caught in module %s\n\n", moduleName.c_str());
    DMFT_LOG_FUNC("%s\n\n", FormatExceptionInfo(info).c_str());
    const DWORD code = (info && info->ExceptionRecord) ? info->ExceptionRecord->ExceptionCode : 0;
    const std::wstring module = CrashModuleName(moduleName);
    if (!manager) {  // no record to count in: the crash takes the system's path
        DMFT_LOG_FUNC("No crash data, passing to WER\n");
        return EXCEPTION_CONTINUE_SEARCH;
    }

    const UINT32 count = manager->AddExceptionRecord(module.c_str(), code);
    UINT32 sum;
    {
        CAutoLock lock(manager->GetLock());
        sum = manager->GetModuleCrashCount(module.c_str());
    }
    if (sum >= kModuleDisableThreshold) {
        DMFT_LOG_FUNC("Total crash count for module %s has reached threshold %d\n", moduleName.c_str(),
                      int(kModuleDisableThreshold));
        CAutoLock lock(manager->GetLock());
        (void)manager->SetModuleDisabled(module.c_str());
    }
    {
        CAutoLock lock(manager->GetLock());
        (void)manager->SaveCrashDataToRegistryInternal();
    }

    if (count == 1) {
        DMFT_LOG_FUNC("First crash (0x%08X) for module %s, passing to WER\n", unsigned(code), moduleName.c_str());
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (count % 10 != 0) {
        DMFT_LOG_FUNC("Handling crash internally\n");
        return EXCEPTION_EXECUTE_HANDLER;
    }
    DMFT_LOG_FUNC("Modulus condition met (cnt=%d), passing to WER\n", int(count));
    return EXCEPTION_CONTINUE_SEARCH;
}
