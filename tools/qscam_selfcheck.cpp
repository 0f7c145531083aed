// `qscam selfcheck`: the self-check of the platform and the module's common services: trace
// logging through a session, the settings-key chain in the registry, the named command mutex, and
// system information from a machine fixture.
#include <windows.h>

#include <memory>
#include <string>

#include "common/AutoLock.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/trace.h"
#include "qscam_session.h"

#ifndef QS_SOURCE_DIR
#define QS_SOURCE_DIR "."
#endif

namespace qscam {
namespace {

struct Checker {
    FILE* out;
    int failures = 0;
    void operator()(bool ok, const std::string& what) {
        std::fprintf(out, "  %-52s %s\n", what.c_str(), ok ? "ok" : "FAILED");
        if (!ok) ++failures;
    }
};

}  // namespace

int RunSelfCheck(const Options& options, FILE* out, FILE* err) {
    const std::string machine =
        options.machine.empty() ? std::string(QS_SOURCE_DIR) + "/tests/data/machines/win11-26100" : options.machine;
    std::fprintf(out, "qscam self-check (machine fixture %s)\n", machine.c_str());
    Checker check{out};

    // Trace: a session prints the module's information and error text.
    plat::TraceSession session;
    auto sink = std::make_shared<plat::TraceTextSink>(out);
    sink->AddFormat(QsTraceLogMessageGuid, 10, plat::TraceTextSink::Layout::Text);
    sink->AddFormat(QsTraceLogMessageGuid, 11, plat::TraceTextSink::Layout::Text, "ERROR ");
    sink->AddFormat(QsTraceLogMessageGuid, 12, plat::TraceTextSink::Layout::WideText);
    sink->AddFormat(QsTraceLogMessageGuid, 13, plat::TraceTextSink::Layout::FunctionEntry);
    sink->AddFormat(QsTraceLogMessageGuid, 14, plat::TraceTextSink::Layout::FunctionExit);
    session.AttachSink(sink);
    RegisterTraceProvider();
    check(session.EnableProvider(QsTraceControlGuid, 0x31, 4) == ERROR_SUCCESS, "trace provider enabled (flags 0x31, level 4)");
    {
        FunctionTraceScope scope("qscam::SelfCheck");
        LogInfo("<DMFT> self-check started\n");
    }

    // The machine: a private in-memory registry seeded by the fixture.
    plat::registry::ScopedMemoryStore registry;
    std::string error;
    check(plat::LoadMachineFixture(machine, &error), "machine fixture loaded " + error);
    check(ReadOsVersion() == TRUE, "Windows version read from the registry");
    const SystemVersionInfo version = GetSystemVersionInfo();
    std::fprintf(out, "  Windows %u.%u.%u.%u, camera shutter type %u\n", version.OsMajor, version.OsMinor,
                 version.OsBuild, version.OsUbr, unsigned(GetPrivacyTypeFromSMBIOSType11Strings()));

    // Settings keys of a camera and a persisted value round trip.
    wchar_t path[] = L"\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
    USHORT vid = 0, pid = 0;
    ParseVidPidFromDevicePath(&vid, &pid, path);
    check(vid == 0x1234 && pid == 0x5678, "USB ids parsed from the device path");
    HKEY settings = nullptr, sibling = nullptr;
    check(InitSoftwareKey(path, &settings, &sibling) == TRUE && settings && sibling, "settings key chain and sibling created");
    WriterRegistryQWord(settings, L"CAMERA_PAN", 5ull | (2ull << 32));
    ULONGLONG stored = 0;
    check(ReadRegistryQWord(settings, L"CAMERA_PAN", &stored) == TRUE && stored == (5ull | (2ull << 32)),
          "persisted value read back");
    if (settings) RegCloseKey(settings);
    if (sibling) RegCloseKey(sibling);

    // The cross-process command mutex.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"QsDMFT_Sync_ExtUnitCmd");
    check(mutex != nullptr, "command mutex created");
    if (mutex) {
        {
            CAutoLock lock(mutex);
        }
        check(WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 && ReleaseMutex(mutex), "command mutex free after its scope");
        CloseHandle(mutex);
    }

    LogInfo("<DMFT> self-check finished with %d failure(s)\n", check.failures);
    session.DisableProvider(QsTraceControlGuid);
    UnregisterTraceProvider();
    plat::ResetMachine();
    std::fprintf(out, "qscam self-check: %s\n", check.failures ? "FAILED" : "passed");
    if (check.failures) std::fprintf(err, "qscam: the self-check found %d failure(s)\n", check.failures);
    return check.failures ? kExitFailed : kExitOk;
}

}  // namespace qscam
