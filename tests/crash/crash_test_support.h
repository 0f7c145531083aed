// Shared pieces of the crash tests: deliberate hardware faults, a video processor that raises one
// on a chosen call, a forked child to crash in, and a registry file that parent and child share.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/CrashDataManager.h"
#include "controls/BaseProperty.h"
#include "plat/registry.h"
#include "processors/BaseVideoProcessor.h"
#include "support/ScopedEnv.h"

namespace crashtest {

// Deliberate faults. noinline and volatile keep the compiler from proving them away, and the
// sanitizers do not check them (their report would end the process before the fault).
// (ThreadSanitizer would take stores to address 0 on two threads for a race.)
#define QS_DELIBERATE_FAULT \
    [[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_undefined, gnu::no_sanitize_thread]]
// The address comes through a volatile, so the compiler cannot see the null store (and turn it
// into a trap instruction).
inline volatile uintptr_t g_nullAddress = 0;
QS_DELIBERATE_FAULT inline void WriteAtNull() { *reinterpret_cast<volatile int*>(g_nullAddress) = 1; }
QS_DELIBERATE_FAULT inline int ReadAt(uintptr_t address) { return *reinterpret_cast<volatile int*>(address); }
inline volatile int g_quotient = 0;  // the result goes here, so the division is never dropped
QS_DELIBERATE_FAULT inline int DivideBy(int divisor) {
    volatile int d = divisor;
    volatile int n = 7;
    g_quotient = n / d;
    return g_quotient;
}

enum class Fault { None, AccessViolation, DivideByZero };

inline void Raise(Fault f) {
    if (f == Fault::AccessViolation) WriteAtNull();
    if (f == Fault::DivideByZero) (void)DivideBy(0);
}

// A processor of stage 3 that is always enabled and raises `fault` on its call number `faultOnCall`
// (0 based) of Process, holding its own lock, or in ChangeMediaType for a negative `faultOnCall`;
// its OnPropertyChange takes the same lock.
// What a processor saw, kept apart so that it outlives a processor its pin deleted.
struct ProcessorSeen {
    std::atomic<int> calls{0};
    std::atomic<int> propertyChanges{0};
    std::atomic<int> typeChanges{0};
    std::atomic<bool> crashed{false};  // the crashed flag when the processor was deleted
};

class FaultingProcessor : public CBaseVideoProcessor {
public:
    explicit FaultingProcessor(Fault fault, int faultOnCall = 0, const char* name = "VP_Test")
        : CBaseVideoProcessor(GUID_NULL, 0), m_fault(fault), m_faultOnCall(faultOnCall) {
        m_name = name;
        m_priority = VP_STAGE_3;
        m_bEnableProcess.store(1);
    }
    ~FaultingProcessor() override { m_seen->crashed = IsCrashDetected() != FALSE; }
    void OnPropertyChange(BaseProperty*) override {
        CAutoLock lock(&m_lock);
        ++m_seen->propertyChanges;
    }
    HRESULT ChangeMediaType(IMFMediaType*) override {
        ++m_seen->typeChanges;
        if (m_faultOnCall < 0) Raise(m_fault);
        return S_OK;
    }
    HRESULT Process(CSampleManager*) override {
        CAutoLock lock(&m_lock);
        if (m_seen->calls.fetch_add(1) == m_faultOnCall) Raise(m_fault);
        return S_OK;
    }
    HRESULT Process(IMFSample**, IMFMediaType*) override { return E_NOTIMPL; }
    HRESULT Process(BYTE*, UINT32, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT Process() override { return E_NOTIMPL; }
    BOOL GetEnableProcess() override {
        if (CrashDisablesProcess()) return FALSE;
        return m_bEnableProcess.load() != 0;
    }

    int Calls() const { return m_seen->calls.load(); }
    int PropertyChanges() const { return m_seen->propertyChanges.load(); }
    int TypeChanges() const { return m_seen->typeChanges.load(); }
    BOOL Enabled() const { return m_bEnableProcess.load() != 0; }
    std::shared_ptr<const ProcessorSeen> Seen() const { return m_seen; }

private:
    Fault m_fault;
    int m_faultOnCall;
    std::shared_ptr<ProcessorSeen> m_seen = std::make_shared<ProcessorSeen>();
};

// Runs `child` in a forked child that exits with its result; gives the wait status.
inline int RunInChild(const std::function<int()>& child) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}
inline bool KilledBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
inline bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A registry file of its own in a fresh state folder, which a forked child opens again; and the
// health key of a test camera in it.
class SharedRegistry {
public:
    SharedRegistry() {
        plat::registry::ClearDenials();
        EXPECT_TRUE(plat::registry::UseFileStore(m_state.Path() + "/registry.db"));
        EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Quorvex\\DMFT\\CrashTest\\QvxHealth", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    ~SharedRegistry() {
        if (m_key) RegCloseKey(m_key);
        plat::registry::UseDefaultStore();
    }
    SharedRegistry(const SharedRegistry&) = delete;
    SharedRegistry& operator=(const SharedRegistry&) = delete;

    HKEY Key() const { return m_key; }
    // A manager loaded from the key, as a transform's would be.
    void Load(CrashDataManager& m) const {
        m.SetHealthKey(m_key);
        EXPECT_TRUE(m.LoadCrashDataFromRegistry());
    }
    // Stores `count` earlier crashes of (module, code).
    void Seed(const wchar_t* module, DWORD code, int count) const {
        CrashDataManager m;
        Load(m);
        for (int i = 0; i < count; ++i) m.AddExceptionRecord(module, code);
        CAutoLock lock(m.GetLock());
        EXPECT_TRUE(m.SaveCrashDataToRegistryInternal());
    }

private:
    qstest::ScopedStateDir m_state{"qsdmft-crash-"};
    HKEY m_key = nullptr;
};

}  // namespace crashtest
