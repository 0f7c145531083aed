// qscam: the camera engineer's command for the simulated camera and the transform module.
// Until the streaming session lands it runs the self-check of the platform and the module's common
// services: trace logging through a session, the settings-key chain in the registry, the named
// command mutex, and system information from a machine fixture.
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <windows.h>

#include "common/AutoLock.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/trace.h"

#ifndef QS_SOURCE_DIR
#define QS_SOURCE_DIR "."
#endif

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    std::printf("  %-52s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++g_failures;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::string machine = argc > 1 ? argv[1] : std::string(QS_SOURCE_DIR) + "/tests/data/machines/win11-26100";
    std::printf("qscam self-check (machine fixture %s)\n", machine.c_str());

    // Trace: a session prints the module's information and error text.
    plat::TraceSession session;
    auto sink = std::make_shared<plat::TraceTextSink>(stdout);
    sink->AddFormat(QsTraceLogMessageGuid, 10, plat::TraceTextSink::Layout::Text);
    sink->AddFormat(QsTraceLogMessageGuid, 11, plat::TraceTextSink::Layout::Text, "ERROR ");
    sink->AddFormat(QsTraceLogMessageGuid, 12, plat::TraceTextSink::Layout::WideText);
    sink->AddFormat(QsTraceLogMessageGuid, 13, plat::TraceTextSink::Layout::FunctionEntry);
    sink->AddFormat(QsTraceLogMessageGuid, 14, plat::TraceTextSink::Layout::FunctionExit);
    session.AttachSink(sink);
    RegisterTraceProvider();
    Check(session.EnableProvider(QsTraceControlGuid, 0x31, 4) == ERROR_SUCCESS, "trace provider enabled (flags 0x31, level 4)");
    {
        FunctionTraceScope scope("qscam::SelfCheck");
        LogInfo("<DMFT> self-check started\n");
    }

    // The machine: a private in-memory registry seeded by the fixture.
    plat::registry::ScopedMemoryStore registry;
    std::string error;
    Check(plat::LoadMachineFixture(machine, &error), ("machine fixture loaded " + error).c_str());
    Check(ReadOsVersion() == TRUE, "Windows version read from the registry");
    const SystemVersionInfo version = GetSystemVersionInfo();
    std::printf("  Windows %u.%u.%u.%u, camera shutter type %u\n", version.OsMajor, version.OsMinor, version.OsBuild,
                version.OsUbr, unsigned(GetPrivacyTypeFromSMBIOSType11Strings()));

    // Settings keys of a camera and a persisted value round trip.
    wchar_t path[] = L"\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
    USHORT vid = 0, pid = 0;
    ParseVidPidFromDevicePath(&vid, &pid, path);
    Check(vid == 0x1234 && pid == 0x5678, "USB ids parsed from the device path");
    HKEY settings = nullptr, sibling = nullptr;
    Check(InitSoftwareKey(path, &settings, &sibling) == TRUE && settings && sibling, "settings key chain and sibling created");
    WriterRegistryQWord(settings, L"CAMERA_PAN", 5ull | (2ull << 32));
    ULONGLONG stored = 0;
    Check(ReadRegistryQWord(settings, L"CAMERA_PAN", &stored) == TRUE && stored == (5ull | (2ull << 32)),
          "persisted value read back");
    if (settings) RegCloseKey(settings);
    if (sibling) RegCloseKey(sibling);

    // The cross-process command mutex.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"QsDMFT_Sync_ExtUnitCmd");
    Check(mutex != nullptr, "command mutex created");
    if (mutex) {
        {
            CAutoLock lock(mutex);
        }
        Check(WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 && ReleaseMutex(mutex), "command mutex free after its scope");
        CloseHandle(mutex);
    }

    LogInfo("<DMFT> self-check finished with %d failure(s)\n", g_failures);
    session.DisableProvider(QsTraceControlGuid);
    UnregisterTraceProvider();
    std::printf("qscam self-check: %s\n", g_failures ? "FAILED" : "passed");
    return g_failures ? 1 : 0;
}
