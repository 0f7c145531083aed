// The crash guard of the video processors: the filter's text, its decision from the record's
// count, and the guarded processor calls with real faults in forked children (the first crash of
// a module ends the process, the second to ninth are handled, the tenth ends it and disables).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/AutoLock.h"
#include "common/CrashDataManager.h"
#include "common/ExceptionHandler.h"
#include "crash/crash_test_support.h"
#include "processors/SampleManager.h"

namespace {

using namespace crashtest;

TEST(ExceptionCodeName, NamesTheWindowsCodes) {
    const std::pair<DWORD, const char*> cases[] = {
        {0x80000002, "DATATYPE_MISALIGNMENT"}, {0xC0000005, "ACCESS_VIOLATION"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},   {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC00000FD, "STACK_OVERFLOW"},        {0xC0000409, "UNKNOWN_EXCEPTION"},
        {0, "UNKNOWN_EXCEPTION"},
    };
    for (const auto& [code, name] : cases) EXPECT_STREQ(ExceptionCodeName(code), name) << std::hex << code;
}

TEST(FormatExceptionInfo, DescribesTheFault) {
    EXCEPTION_RECORD r{};
    r.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    r.ExceptionAddress = reinterpret_cast<PVOID>(&WriteAtNull);
    r.NumberParameters = 2;
    r.ExceptionInformation[0] = 1;
    r.ExceptionInformation[1] = 0;
    EXCEPTION_POINTERS info{&r, nullptr};
    const std::string text = FormatExceptionInfo(&info);
    const std::string module = GetModuleNameFromAddress(reinterpret_cast<const void*>(&WriteAtNull));
    EXPECT_EQ(module, "test_crash");
    char address[40];
    std::snprintf(address, sizeof(address), "%016llX", (unsigned long long)reinterpret_cast<uintptr_t>(&WriteAtNull));
    EXPECT_EQ(text, std::string("ExceptionCode: 0xC0000005 (ACCESS_VIOLATION) ExceptionAddress: 0x") + address +
                        " ExceptionModule: test_crash ACCESS_VIOLATION Type: Write ACCESS_VIOLATION Virtual Address: "
                        "0x0000000000000000");

    r.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
    r.ExceptionAddress = reinterpret_cast<PVOID>(0x10);
    EXPECT_EQ(FormatExceptionInfo(&info),
              "ExceptionCode: 0xC0000094 (INT_DIVIDE_BY_ZERO) ExceptionAddress: 0x0000000000000010 ExceptionModule: "
              "Unknown ");
    EXPECT_EQ(FormatExceptionInfo(nullptr), "ExceptionInfo is null or invalid");
    EXCEPTION_POINTERS empty{nullptr, nullptr};
    EXPECT_EQ(FormatExceptionInfo(&empty), "ExceptionInfo is null or invalid");
}

// The filter's decision over a module's crashes, without a fault: a record of each code as the
// guard would pass it.
LONG Filter(CrashDataManager& m, DWORD code, const std::string& module = "VP_Rotate") {
    EXCEPTION_RECORD r{};
    r.ExceptionCode = code;
    EXCEPTION_POINTERS info{&r, nullptr};
    return ExceptionHandler::ModuleFilter(&info, module, &m);
}

TEST(ModuleFilter, FirstAndEveryTenthCrashArePassedOn) {
    SharedRegistry store;
    CrashDataManager m;
    store.Load(m);
    for (int crash = 1; crash <= 20; ++crash) {
        const LONG expected = (crash == 1 || crash % 10 == 0) ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
        EXPECT_EQ(Filter(m, EXCEPTION_ACCESS_VIOLATION), expected) << crash;
        EXPECT_EQ(m.IsModuleDisabled(L"VP_Rotate"), crash >= 10) << crash;
    }
    // Each crash was saved: a new manager sees all of them.
    CrashDataManager reloaded;
    store.Load(reloaded);
    EXPECT_EQ(reloaded.GetModuleCrashCount(L"VP_Rotate"), 20u);
    EXPECT_TRUE(reloaded.IsModuleDisabled(L"VP_Rotate"));
    // Without a record nothing is counted and the crash is passed on.
    EXPECT_EQ(ExceptionHandler::ModuleFilter(nullptr, "VP_Rotate", nullptr), EXCEPTION_CONTINUE_SEARCH);
}

TEST(ModuleFilter, TheModuleSumDisablesBeforeAnyRecordReachesTen) {
    SharedRegistry store;
    CrashDataManager m;
    store.Load(m);
    for (int i = 0; i < 5; ++i) (void)Filter(m, EXCEPTION_ACCESS_VIOLATION);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(Filter(m, EXCEPTION_INT_DIVIDE_BY_ZERO), i == 1 ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER);
        EXPECT_FALSE(m.IsModuleDisabled(L"VP_Rotate"));
    }
    EXPECT_EQ(Filter(m, EXCEPTION_INT_DIVIDE_BY_ZERO), EXCEPTION_EXECUTE_HANDLER);  // the fifth of its code
    EXPECT_TRUE(m.IsModuleDisabled(L"VP_Rotate"));
    EXPECT_FALSE(m.IsModuleDisabled(L"VP_Privacy"));
}

// One guarded Process of a processor that faults, in a forked child, on the shared record.
int GuardedCrashInChild(const SharedRegistry& store, Fault fault) {
    return RunInChild([&] {
        CrashDataManager m;
        m.SetHealthKey(store.Key());
        if (!m.LoadCrashDataFromRegistry()) return 10;
        FaultingProcessor p(fault);
        CSampleManager manager(nullptr, nullptr);
        const HRESULT hr = p.ProcessSEH(&manager, p.GetName(), &m);
        if (hr != E_UNEXPECTED) return 11;
        if (!p.IsCrashDetected() || p.Enabled() || p.GetEnableProcess()) return 12;
        // The next frame runs: a healthy processor behind the same guard.
        FaultingProcessor healthy(Fault::None);
        if (healthy.ProcessSEH(&manager, "VP_Healthy", &m) != S_OK || healthy.Calls() != 1) return 13;
        return 0;
    });
}

UINT32 StoredCount(const SharedRegistry& store, const wchar_t* module = L"VP_Test") {
    CrashDataManager m;
    store.Load(m);
    return m.GetModuleCrashCount(module);
}
bool StoredDisabled(const SharedRegistry& store) {
    CrashDataManager m;
    store.Load(m);
    return m.IsModuleDisabled(L"VP_Test") != FALSE;
}

TEST(CrashGuard, TheFirstCrashEndsTheProcessAndIsSaved) {
    SharedRegistry store;
    const int status = GuardedCrashInChild(store, Fault::AccessViolation);
    EXPECT_TRUE(KilledBy(status, SIGSEGV)) << status;
    EXPECT_EQ(StoredCount(store), 1u);
    EXPECT_FALSE(StoredDisabled(store));
}

TEST(CrashGuard, TheSecondToNinthCrashesAreHandled) {
    SharedRegistry store;
    store.Seed(L"VP_Test", EXCEPTION_ACCESS_VIOLATION, 1);
    for (UINT32 crash = 2; crash <= 9; ++crash) {
        const int status = GuardedCrashInChild(store, Fault::AccessViolation);
        EXPECT_TRUE(ExitedWith(status, 0)) << "crash " << crash << " status " << status;
        EXPECT_EQ(StoredCount(store), crash);
        EXPECT_FALSE(StoredDisabled(store));
    }
    // The tenth is passed on, and disables the module for every later transform.
    const int status = GuardedCrashInChild(store, Fault::AccessViolation);
    EXPECT_TRUE(KilledBy(status, SIGSEGV)) << status;
    EXPECT_EQ(StoredCount(store), 10u);
    EXPECT_TRUE(StoredDisabled(store));
}

#if defined(__x86_64__)  // other processors do not trap on an integer division by zero
TEST(CrashGuard, FiveAccessViolationsAndFiveDivisionsDisable) {
    SharedRegistry store;
    store.Seed(L"VP_Test", EXCEPTION_ACCESS_VIOLATION, 5);
    store.Seed(L"VP_Test", EXCEPTION_INT_DIVIDE_BY_ZERO, 4);
    EXPECT_FALSE(StoredDisabled(store));
    const int status = GuardedCrashInChild(store, Fault::DivideByZero);
    EXPECT_TRUE(ExitedWith(status, 0)) << status;  // the fifth of its code is handled
    EXPECT_EQ(StoredCount(store), 10u);
    EXPECT_TRUE(StoredDisabled(store));
}
#endif

TEST(CrashGuard, AProcessorThatCrashesHoldingItsLockLeavesItFree) {
    SharedRegistry store;
    store.Seed(L"VP_Test", EXCEPTION_ACCESS_VIOLATION, 1);
    const int status = RunInChild([&] {
        CrashDataManager m;
        m.SetHealthKey(store.Key());
        if (!m.LoadCrashDataFromRegistry()) return 10;
        FaultingProcessor p(Fault::AccessViolation);
        CSampleManager manager(nullptr, nullptr);
        {
            CAutoLock ks(&EventListLock);  // as a frame inside a KS request would be
            if (p.ProcessSEH(&manager, p.GetName(), &m) != E_UNEXPECTED) return 11;
            if (EventListLock.OwningThread != GetCurrentThreadId() || EventListLock.RecursionCount != 1) return 12;
        }
        // The next property change, as the KS request thread sends it, does not wait for the lock
        // the crashed frame held.
        std::packaged_task<void()> change([&] {
            CAutoLock ks(&EventListLock);
            p.OnPropertyChange(nullptr);
        });
        std::future<void> done = change.get_future();
        std::thread(std::move(change)).detach();
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return 13;
        return p.PropertyChanges() == 1 ? 0 : 14;
    });
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
}

TEST(CrashGuard, AGuardedMediaTypeChangeIsGuardedToo) {
    SharedRegistry store;
    store.Seed(L"VP_Test", EXCEPTION_ACCESS_VIOLATION, 1);
    const int status = RunInChild([&] {
        FaultingProcessor p(Fault::AccessViolation, -1);
        CrashDataManager m;
        m.SetHealthKey(store.Key());
        if (!m.LoadCrashDataFromRegistry()) return 10;
        if (p.ChangeMediaTypeSEH(nullptr, p.GetName(), &m) != E_UNEXPECTED) return 11;
        return p.IsCrashDetected() && !p.Enabled() ? 0 : 12;
    });
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    EXPECT_EQ(StoredCount(store), 2u);
}

}  // namespace
