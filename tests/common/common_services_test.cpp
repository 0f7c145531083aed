// The module's common services working together on a fixture machine, as a host program once
// checked them: trace text through a session, the settings-key chain of a camera with a persisted
// value, the cross-process command mutex, and system information from the fixture.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/AutoLock.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/trace.h"

namespace {

// Runs the shared services together: tracing, system information, settings keys and the command
// mutex. Trace text goes from the log calls through an enabled session and its sink into a
// temporary file, which is read back as one string and searched. The tests on a machine load a
// fixture first and reset it afterwards, with an in-memory registry around both.
std::string ReadBack(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char chunk[512];
    // Each chunk is appended with the count actually read, so a short last read brings in no stale
    // bytes.
    for (size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;) text.append(chunk, n);
    return text;
}

TEST(CommonServices, TraceTextReachesASessionsTextSink) {
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        // The session lives in an inner block so that it and the local sink reference are gone
        // before the file is read and closed.
        plat::TraceSession session;
        auto sink = std::make_shared<plat::TraceTextSink>(out);
        sink->AddFormat(QsTraceLogMessageGuid, 10, plat::TraceTextSink::Layout::Text);
        sink->AddFormat(QsTraceLogMessageGuid, 11, plat::TraceTextSink::Layout::Text, "ERROR ");
        sink->AddFormat(QsTraceLogMessageGuid, 13, plat::TraceTextSink::Layout::FunctionEntry);
        sink->AddFormat(QsTraceLogMessageGuid, 14, plat::TraceTextSink::Layout::FunctionExit);
        session.AttachSink(sink);
        RegisterTraceProvider();
        EXPECT_EQ(session.EnableProvider(QsTraceControlGuid, 0x31, 4), ULONG(ERROR_SUCCESS));
        {
            // This scope ends before the provider is disabled, so what its destructor logs still
            // meets an enabled session.
            FunctionTraceScope scope("CommonServices::Trace");
            LogInfo("<DMFT> services check started\n");
            LogError("<DMFT> services check error %d\n", 7);
        }
        session.DisableProvider(QsTraceControlGuid);
        UnregisterTraceProvider();
    }
    const std::string text = ReadBack(out);
    std::fclose(out);
    EXPECT_NE(text.find("<DMFT> services check started"), std::string::npos) << text;
    // "ERROR " is the prefix registered for message 11, and the 7 comes from the %d argument.
    EXPECT_NE(text.find("ERROR <DMFT> services check error 7"), std::string::npos) << text;
    EXPECT_NE(text.find("CommonServices::Trace"), std::string::npos) << text;
}

class CommonServicesOnAMachine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here makes the framework skip the test body, while TearDown still runs.
        ASSERT_TRUE(plat::LoadMachineFixture(std::string(QS_TEST_DATA_DIR) + "/machines/win11-26100", &error)) << error;
    }
    void TearDown() override { plat::ResetMachine(); }

    // As a member it is in place before SetUp and lasts until after TearDown.
    plat::registry::ScopedMemoryStore m_registry;
};

TEST_F(CommonServicesOnAMachine, SystemInformationComesFromTheFixture) {
    EXPECT_EQ(ReadOsVersion(), TRUE);
    const SystemVersionInfo version = GetSystemVersionInfo();
    EXPECT_EQ(version.OsMajor, 10u);
    EXPECT_EQ(version.OsBuild, 26100u);
    EXPECT_EQ(GetPrivacyTypeFromSMBIOSType11Strings(), SHUTTER_TYPE_EA);
}

TEST_F(CommonServicesOnAMachine, SettingsKeyChainKeepsAPersistedValue) {
    wchar_t path[] =
        L"\\\\?\\usb#vid_1234&pid_5678&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
    USHORT vid = 0, pid = 0;
    ParseVidPidFromDevicePath(&vid, &pid, path);
    // The digits in the path are read as hexadecimal: "1234" becomes 0x1234, not decimal 1234.
    EXPECT_EQ(vid, 0x1234);
    EXPECT_EQ(pid, 0x5678);
    HKEY settings = nullptr, sibling = nullptr;
    ASSERT_EQ(InitSoftwareKey(path, &settings, &sibling), TRUE);
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(sibling, nullptr);
    // Sets both halves, 0x0000000200000005. A store that kept only 32 bits would return 5 and fail
    // the comparison.
    const ULONGLONG value = 5ull | (2ull << 32);
    WriterRegistryQWord(settings, L"CAMERA_PAN", value);
    ULONGLONG stored = 0;
    EXPECT_EQ(ReadRegistryQWord(settings, L"CAMERA_PAN", &stored), TRUE);
    EXPECT_EQ(stored, value);
    RegCloseKey(settings);
    RegCloseKey(sibling);
}

TEST(CommonServices, CommandMutexIsFreeAfterItsScope) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"QsDMFT_Sync_ExtUnitCmd_ServicesTest");
    ASSERT_NE(mutex, nullptr);
    { CAutoLock lock(mutex); }
    // A successful wait takes the mutex, so one release has to follow before the handle is closed.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

}  // namespace
