// The transform object itself: its faces and reference count, the attribute store, the
// IMFTransform face, construction from the machine's versions, and destruction.
#include <gtest/gtest.h>
#include <windows.h>
#include <mfapi.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "QsDMFTVersion.h"
#include "common/SystemInfo.h"
#include "module_test_util.h"
#include "plat/paths.h"
#include "plat/sync.h"

using Microsoft::WRL::ComPtr;
using moduletest::AsDMFT;
using moduletest::NewTransform;

namespace {

class TransformObject : public ::testing::Test {
protected:
    moduletest::MachineScope m_machine;
};

TEST_F(TransformObject, EveryFaceSharesOneReferenceCount) {
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    ASSERT_TRUE(transform);
    CQsDMFT* dmft = AsDMFT(transform);
    EXPECT_EQ(dmft->m_nRefCount.load(), 1);

    struct Face {
        const char* name;
        const IID& iid;
        void* expected;
    } faces[] = {
        {"IUnknown", IID_IUnknown, static_cast<IMFDeviceTransform*>(dmft)},
        {"IMFDeviceTransform", IID_IMFDeviceTransform, static_cast<IMFDeviceTransform*>(dmft)},
        {"IMFTransform", IID_IMFTransform, nullptr},  // a face object of its own
        {"IMFShutdown", IID_IMFShutdown, static_cast<IMFShutdown*>(dmft)},
        {"IMFMediaEventGenerator", IID_IMFMediaEventGenerator,
         static_cast<IMFMediaEventGenerator*>(static_cast<CMediaEventGenerator*>(dmft))},
        {"IMFRealTimeClientEx", IID_IMFRealTimeClientEx, static_cast<IMFRealTimeClientEx*>(dmft)},
        {"IKsControl", IID_IKsControl, static_cast<IKsControl*>(dmft)},
        {"IMFSampleAllocatorControl", IID_IMFSampleAllocatorControl, static_cast<IMFSampleAllocatorControl*>(dmft)},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(face.name);
        IUnknown* p = nullptr;
        ASSERT_EQ(transform->QueryInterface(face.iid, reinterpret_cast<void**>(&p)), S_OK);
        ASSERT_NE(p, nullptr);
        if (face.expected) {
            EXPECT_EQ(static_cast<void*>(p), face.expected);
        }
        // The face's own IUnknown slots reach the transform's count.
        EXPECT_EQ(p->AddRef(), 3u);
        EXPECT_EQ(p->Release(), 2u);
        IMFDeviceTransform* primary = nullptr;
        ASSERT_EQ(p->QueryInterface(IID_PPV_ARGS(&primary)), S_OK);
        EXPECT_EQ(primary, transform.Get());
        primary->Release();
        EXPECT_EQ(p->Release(), 1u);
    }

    for (const IID* iid : {&IID_IClassFactory, &IID_IMFAttributes, &IID_IMFMediaEventQueue}) {
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(transform->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(dmft->m_nRefCount.load(), 1);
}

TEST_F(TransformObject, QueryInterfaceLogsTheInterfaceName) {
    moduletest::TraceCapture trace;
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(transform.As(&ks), S_OK);
    EXPECT_TRUE(trace.LoggedWide(L"<DMFT> QueryInterface-> __uuidof(IKsControl)\n"));
}

TEST_F(TransformObject, CreateFunctionLeavesNothingBehindOnFailure) {
    const LONG before = g_moduleObjectCount.load();
    EXPECT_EQ(CreateDMFTInstance(IID_IMFDeviceTransform, nullptr), E_POINTER);
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateDMFTInstance(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_moduleObjectCount.load(), before);

    ComPtr<IMFDeviceTransform> transform = NewTransform();
    EXPECT_EQ(g_moduleObjectCount.load(), before + 1);
    transform.Reset();
    EXPECT_EQ(g_moduleObjectCount.load(), before);
}

TEST_F(TransformObject, AttributeStoreHoldsExactlyTheFourItems) {
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(AsDMFT(transform)->GetAttributes(&attributes), S_OK);
    UINT32 count = 0;
    ASSERT_EQ(attributes->GetCount(&count), S_OK);
    EXPECT_EQ(count, 4u);
    for (const GUID* key : {&MF_TRANSFORM_ASYNC, &MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, &MF_SA_D3D_AWARE}) {
        UINT32 value = 0;
        EXPECT_EQ(attributes->GetUINT32(*key, &value), S_OK);
        EXPECT_EQ(value, 1u);
    }
    wchar_t url[64] = {};
    EXPECT_EQ(attributes->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, ARRAYSIZE(url), nullptr), S_OK);
    EXPECT_STREQ(url, L"QsDeviceMFT");

    // The IMFTransform face hands out the very same store.
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(transform.As(&mft), S_OK);
    ComPtr<IMFAttributes> again;
    ASSERT_EQ(mft->GetAttributes(&again), S_OK);
    EXPECT_EQ(again.Get(), attributes.Get());
    EXPECT_EQ(mft->GetAttributes(nullptr), E_INVALIDARG);
}

TEST_F(TransformObject, TransformFaceOffersOnlyWhatThePipelineUses) {
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(transform.As(&mft), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(&sample), S_OK);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);

    // Each call gets arguments that must come back untouched.
    constexpr DWORD kMark = 0xA5A5A5A5u;
    DWORD a = kMark, b = kMark, c = kMark, d = kMark;
    MFT_INPUT_STREAM_INFO inInfo;
    memset(&inInfo, 0xA5, sizeof(inInfo));
    MFT_OUTPUT_STREAM_INFO outInfo;
    memset(&outInfo, 0xA5, sizeof(outInfo));
    IMFMediaType* current = reinterpret_cast<IMFMediaType*>(0x1);
    MFT_OUTPUT_DATA_BUFFER buffer = {7, nullptr, kMark, nullptr};
    DWORD ids[1] = {kMark};

    struct Slot {
        const char* name;
        std::function<HRESULT()> call;
    } slots[] = {
        {"GetStreamLimits", [&] { return mft->GetStreamLimits(&a, &b, &c, &d); }},
        {"GetInputStreamInfo", [&] { return mft->GetInputStreamInfo(0, &inInfo); }},
        {"GetOutputStreamInfo", [&] { return mft->GetOutputStreamInfo(0, &outInfo); }},
        {"DeleteInputStream", [&] { return mft->DeleteInputStream(0); }},
        {"AddInputStreams", [&] { return mft->AddInputStreams(1, ids); }},
        {"SetInputType", [&] { return mft->SetInputType(0, type.Get(), 0); }},
        {"SetOutputType", [&] { return mft->SetOutputType(0, type.Get(), 0); }},
        {"GetInputCurrentType", [&] { return mft->GetInputCurrentType(0, &current); }},
        {"GetInputStatus", [&] { return mft->GetInputStatus(0, &a); }},
        {"GetOutputStatus", [&] { return mft->GetOutputStatus(&b); }},
        {"SetOutputBounds", [&] { return mft->SetOutputBounds(0, 1); }},
        {"ProcessMessage", [&] { return mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0); }},
        {"ProcessInput", [&] { return mft->ProcessInput(0, sample.Get(), 0); }},
        {"ProcessOutput", [&] { return mft->ProcessOutput(0, 1, &buffer, &c); }},
    };
    for (const Slot& slot : slots) EXPECT_EQ(slot.call(), E_NOTIMPL) << slot.name;

    EXPECT_EQ(a, kMark);
    EXPECT_EQ(b, kMark);
    EXPECT_EQ(c, kMark);
    EXPECT_EQ(d, kMark);
    MFT_INPUT_STREAM_INFO markedIn;
    memset(&markedIn, 0xA5, sizeof(markedIn));
    EXPECT_EQ(memcmp(&inInfo, &markedIn, sizeof(inInfo)), 0);
    MFT_OUTPUT_STREAM_INFO markedOut;
    memset(&markedOut, 0xA5, sizeof(markedOut));
    EXPECT_EQ(memcmp(&outInfo, &markedOut, sizeof(outInfo)), 0);
    EXPECT_EQ(current, reinterpret_cast<IMFMediaType*>(0x1));
    EXPECT_EQ(buffer.dwStatus, kMark);
    EXPECT_EQ(buffer.pSample, nullptr);
    // ProcessInput on this face did not take the caller's reference.
    EXPECT_EQ(sample->AddRef(), 2u);
    sample->Release();

    EXPECT_EQ(mft->ProcessEvent(0, nullptr), S_OK);
    DWORD inputs = kMark, outputs = kMark;
    EXPECT_EQ(mft->GetStreamCount(&inputs, &outputs), S_OK);  // the device transform's answer
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(outputs, 0u);
}

TEST_F(TransformObject, SmallForwardersBeforeInitialisation) {
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    CQsDMFT* dmft = AsDMFT(transform);

    // No extended unit is bound yet.
    ULONG length = 0;
    LONGLONG v = 0;
    BYTE buffer[4];
    EXPECT_EQ(dmft->ExtendedGetControlLength(7, &length), E_POINTER);
    EXPECT_EQ(dmft->ExtendedGetRangeValue(7, &v, &v, &v, &v), E_POINTER);
    EXPECT_EQ(dmft->ExtendedGetBuffer(7, buffer, sizeof(buffer)), E_POINTER);
    EXPECT_EQ(dmft->ExtendedGetValue(7, &v), E_POINTER);
    EXPECT_EQ(dmft->ExtendedSetValue(7, 0), E_POINTER);

    EXPECT_FALSE(dmft->IsStreaming());
    dmft->m_dwStreamingState = 2;
    EXPECT_TRUE(dmft->IsStreaming());
    EXPECT_EQ(dmft->m_dwStreamingState.load(), 2u);  // the test does not change it
    dmft->m_dwStreamingState = 0;

    // No driver is bound: KS requests have nowhere to go.
    KSPROPERTY property = {};
    ULONG returned = 0;
    EXPECT_EQ(dmft->KsProperty(&property, sizeof(property), nullptr, 0, &returned), MF_E_SHUTDOWN);
    EXPECT_EQ(dmft->KsMethod(&property, sizeof(property), nullptr, 0, &returned), MF_E_SHUTDOWN);
    EXPECT_EQ(dmft->KsEvent(&property, sizeof(property), nullptr, 0, &returned), MF_E_SHUTDOWN);

    ComPtr<IMFRealTimeClientEx> realTime;
    ASSERT_EQ(transform.As(&realTime), S_OK);
    DWORD task = 0;
    EXPECT_EQ(realTime->RegisterThreadsEx(&task, L"Capture", 0), S_OK);
    EXPECT_EQ(realTime->UnregisterThreads(), S_OK);
    EXPECT_EQ(dmft->m_dwWorkQueueId, DWORD(MFASYNC_CALLBACK_QUEUE_MULTITHREADED));
    EXPECT_EQ(realTime->SetWorkQueueEx(0x10001, 3), S_OK);
    EXPECT_EQ(dmft->m_dwWorkQueueId, 0x10001u);
    EXPECT_EQ(dmft->m_lWorkQueuePriority, 3);
}

TEST_F(TransformObject, StartValuesOfTheFrameRoad) {
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    const CQsDMFT* dmft = AsDMFT(transform);
    EXPECT_EQ(dmft->m_dmftState.load(), UINT32(DmftState_Constructed));
    EXPECT_EQ(dmft->m_bSampleDone.load(), 1);  // the first sample of a stream is always handed over
    EXPECT_EQ(dmft->m_bOutputTaken.load(), 0);
    EXPECT_EQ(dmft->m_nDropCount.load(), 0u);
    EXPECT_EQ(dmft->m_bNeedRestoreZoom, 1u);
    EXPECT_EQ(dmft->m_bHwMjpegDecoderAvailable, 1u);
    EXPECT_EQ(dmft->m_dwDMFTChainType, 3u);
    EXPECT_EQ(dmft->m_dwZunoPowerLineCtrl, 3u);
    EXPECT_EQ(dmft->m_bFirstZorviEvent.load(), 1);
    EXPECT_EQ(dmft->m_bAutoAE.load(), 1u);
    EXPECT_EQ(dmft->m_bAutoShutterSpeed.load(), 1u);
    EXPECT_EQ(dmft->m_ExtendedZoomValue, 4096u);
    EXPECT_EQ(dmft->m_bDeviceRemoved.load(), 0);
    EXPECT_EQ(dmft->m_deviceConfig.TNRLevel, 8u);
    EXPECT_FALSE(dmft->m_spSourceTransform);
    EXPECT_EQ(dmft->m_pController, nullptr);
    EXPECT_EQ(dmft->m_hPropertyKey, nullptr);
}

TEST_F(TransformObject, WindowsBuildDecidesTheBuildFlag) {
    struct Case {
        DWORD major, minor, build;
        BYTE flag;
    } cases[] = {
        {10, 0, 19040, 0},
        {10, 0, 19041, 1},
        {10, 0, 26100, 1},
        {6, 3, 19041, 0},   // not Windows 10.0
        {10, 1, 19041, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        moduletest::ScopedWindowsBuild version(c.build, c.major, c.minor);
        moduletest::TraceCapture trace;
        ComPtr<IMFDeviceTransform> transform = NewTransform();
        EXPECT_EQ(AsDMFT(transform)->m_bOSBuild19041OrLater, c.flag);
        EXPECT_EQ(AsDMFT(transform)->m_dwOSBuild, c.build);
        EXPECT_TRUE(trace.Logged("Current windows version is " + std::to_string(c.major) + "." +
                                 std::to_string(c.minor) + "." + std::to_string(c.build) + ".2.\n"));
    }
}

TEST_F(TransformObject, ConstructionReadsTheMachineAndModuleVersions) {
    struct VersionsBack {
        ~VersionsBack() {
            plat::ResetMachine();
            SetSystemVersionInfo({});
        }
    } versionsBack;

    // Machine fixtures: the build flag, and the OS version block (read whole or not at all; the
    // early build has no update revision, so its block stays empty).
    struct Fixture {
        const char* folder;
        BYTE flag;
        DWORD build;
        UINT32 blockBuild;
    } fixtures[] = {
        {"win10-19040", 0, 19040, 0},
        {"win11-26100", 1, 26100, 26100},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.folder);
        SetSystemVersionInfo({});
        std::string error;
        ASSERT_TRUE(plat::LoadMachineFixture(std::string(QS_TEST_DATA_DIR "/machines/") + f.folder, &error)) << error;
        moduletest::TraceCapture trace;
        ComPtr<IMFDeviceTransform> transform = NewTransform();
        EXPECT_EQ(AsDMFT(transform)->m_bOSBuild19041OrLater, f.flag);
        EXPECT_EQ(AsDMFT(transform)->m_dwOSBuild, f.build);
        EXPECT_EQ(GetSystemVersionInfo().OsBuild, f.blockBuild);
        // No module file at its system path: the driver version is left as it was.
        EXPECT_TRUE(trace.Logged("Get File Version Info Size Fail. GetLastError:2\n"));
        EXPECT_EQ(GetSystemVersionInfo().DriverMajor, 0u);
    }

    namespace fs = std::filesystem;
    const fs::path system32 = fs::path(plat::DriveRoot(L'C')) / "Windows" / "System32";
    fs::create_directories(system32);
    fs::create_symlink(fs::path(QS_BUILD_DIR_PATH) / "fixtures/libQsVersionFixture.so", system32 / "QsDMFTNB.dll");
    moduletest::TraceCapture trace;
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    EXPECT_TRUE(trace.Logged(std::string("Driver Version: ") + QSDMFT_VERSION_TEXT));
    EXPECT_EQ(GetSystemVersionInfo().DriverMajor, UINT32(QSDMFT_VERSION_MAJOR));
}

TEST_F(TransformObject, TransformsShareOneCommandMutex) {
    ComPtr<IMFDeviceTransform> first = NewTransform();
    ComPtr<IMFDeviceTransform> second = NewTransform();
    HANDLE a = AsDMFT(first)->m_hExtUnitCmdMutex;
    HANDLE b = AsDMFT(second)->m_hExtUnitCmdMutex;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(plat::NamedMutexStorageExists(L"QsDMFT_Sync_ExtUnitCmd"));

    // Other processes may hold the mutex for a moment; the transform itself does not own it.
    const DWORD taken = WaitForSingleObject(a, INFINITE);
    ASSERT_TRUE(taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED_0);
    DWORD other = WAIT_FAILED;
    std::thread([&] { other = WaitForSingleObject(b, 0); }).join();
    EXPECT_EQ(other, DWORD(WAIT_TIMEOUT));  // the same object, owned by this thread
    EXPECT_TRUE(ReleaseMutex(a));
}

TEST_F(TransformObject, NeverInitialisedTransformShutsDownAndGoesCleanly) {
    NewTransform().Reset();  // the platform's own lazily made objects exist from here on
    const size_t handles = plat::OpenHandleCount();
    const LONG objects = g_moduleObjectCount.load();
    {
        ComPtr<IMFDeviceTransform> transform = NewTransform();
        ComPtr<IMFShutdown> shutdown;
        ASSERT_EQ(transform.As(&shutdown), S_OK);
        MFSHUTDOWN_STATUS status = MFSHUTDOWN_INITIATED;
        EXPECT_EQ(shutdown->GetShutdownStatus(&status), MF_E_INVALIDREQUEST);
        EXPECT_EQ(shutdown->GetShutdownStatus(nullptr), E_POINTER);

        EXPECT_EQ(shutdown->Shutdown(), S_OK);
        EXPECT_EQ(shutdown->GetShutdownStatus(&status), S_OK);
        EXPECT_EQ(status, MFSHUTDOWN_COMPLETED);
        EXPECT_EQ(shutdown->Shutdown(), MF_E_SHUTDOWN);

        ComPtr<IMFMediaEventGenerator> events;
        ASSERT_EQ(transform.As(&events), S_OK);
        ComPtr<IMFMediaEvent> event;
        EXPECT_EQ(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
        EXPECT_EQ(events->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    }
    {
        // Destroyed without Shutdown as well.
        ComPtr<IMFDeviceTransform> transform = NewTransform();
    }
    EXPECT_EQ(g_moduleObjectCount.load(), objects);
    EXPECT_EQ(plat::OpenHandleCount(), handles);  // the mutex and every registration are gone
}

TEST_F(TransformObject, DestructorClearsTheStreamPauseControlInTheSettingsKey) {
    constexpr wchar_t kSettings[] =
        L"S-1-5-19\\SOFTWARE\\Quorvex\\DMFT\\VID_1234&PID_5678&MI_00\\6&1A2B3C4D&0&0000\\Device "
        L"Parameters\\QvxSaveProperty";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    ASSERT_EQ(RegSetValueExW(key, L"ZUNOStreamPauseControlForProperty", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&on), sizeof(on)),
              ERROR_SUCCESS);

    moduletest::TraceCapture trace;
    ComPtr<IMFDeviceTransform> transform = NewTransform();
    AsDMFT(transform)->m_hPropertyKey = key;  // as InitializeTransform leaves it; the transform closes it
    transform.Reset();
    EXPECT_TRUE(trace.Logged("WriterRegistryWord ZUNOStreamPauseControlForProperty: 0\n"));

    HKEY check = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, kSettings, 0, KEY_READ, &check), ERROR_SUCCESS);
    DWORD value = 0xFFFFFFFFu, type = 0, size = sizeof(value);
    ASSERT_EQ(RegQueryValueExW(check, L"ZUNOStreamPauseControlForProperty", nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(value, 0u);
    RegCloseKey(check);
}

}  // namespace
