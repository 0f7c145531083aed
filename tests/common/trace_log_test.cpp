// The module's trace provider, text front-ends, scope records and customer events, seen through a
// trace session of the platform's hub.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/TraceLog.h"
#include "common/TraceNames.h"
#include "plat/clock.h"
#include "plat/eventlog.h"
#include "plat/trace.h"

#include <ksmedia.h>
#include <ksproxy.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

namespace {

// 2026-01-01 00:12:34.567 UTC.
constexpr int64_t kWallNs = (1767225600ll + 12 * 60 + 34) * 1000000000ll + 567000000ll;

class TraceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTraceProvider();
        m_session = std::make_unique<plat::TraceSession>();
        m_session->AttachSink(m_sink);
    }
    void TearDown() override {
        m_session.reset();
        UnregisterTraceProvider();
    }
    void Enable(ULONG flags, UCHAR level) { ASSERT_EQ(m_session->EnableProvider(QsTraceControlGuid, flags, level), 0u); }
    std::vector<std::string> Texts(USHORT number) { return m_sink->Strings(QsTraceLogMessageGuid, number); }

    plat::ManualClock m_clock{5000000000ull, kWallNs};
    plat::ScopedClock m_useClock{m_clock};
    std::shared_ptr<plat::TraceCaptureSink> m_sink = std::make_shared<plat::TraceCaptureSink>();
    std::unique_ptr<plat::TraceSession> m_session;
};

TEST_F(TraceLogTest, InformationAndErrorTextCarryTheMessageGuidAndAreCut) {
    Enable(0x21, TRACE_LEVEL_INFORMATION);
    LogInfo("<DMFT> value %d\n", 7);
    LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", "a.cpp", 12, 0x80004005u);
    const auto records = m_sink->Take();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].messageGuid, QsTraceLogMessageGuid);
    EXPECT_EQ(records[0].messageNumber, TRACE_MSG_INFO);
    EXPECT_EQ(records[0].messageFlags, 0x2Bu);
    EXPECT_EQ(records[0].ArgString(0), "<DMFT> value 7\n");
    EXPECT_EQ(records[1].messageNumber, TRACE_MSG_ERROR);
    EXPECT_EQ(records[1].ArgString(0), "<DMFT> a.cpp 12: failed error hr = 0x80004005\n");

    struct Case {
        size_t length, sent;
    } cases[] = {{1023, 1023}, {1024, 1023}, {5000, 1023}, {0, 0}};
    for (const Case& c : cases) {
        const std::string text(c.length, 'x');
        LogInfo("%s", text.c_str());
        const auto sent = Texts(TRACE_MSG_INFO);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], text.substr(0, c.sent)) << c.length;
        m_sink->Clear();
    }

    struct WideCase {
        size_t length, sent;
    } wide[] = {{254, 254}, {255, 254}, {300, 254}, {3000, 254}};
    for (const WideCase& c : wide) {
        const std::wstring text(c.length, L'\u00e9');
        LogInfoWide(L"%ls", text.c_str());
        const auto records12 = m_sink->Take();
        ASSERT_EQ(records12.size(), 1u);
        EXPECT_EQ(records12[0].messageNumber, TRACE_MSG_INFO_WIDE);
        EXPECT_EQ(records12[0].ArgWide(0), text.substr(0, c.sent)) << c.length;
    }
    LogInfoWide(L"id %d %ls", 5, L"cam");
    EXPECT_EQ(m_sink->Take().at(0).ArgWide(0), L"id 5 cam");
}

TEST_F(TraceLogTest, GatesByFlagAndLevel) {
    struct Case {
        ULONG flags;
        UCHAR level;
        size_t info, error, function;
    } cases[] = {
        {0x21, 4, 2, 1, 0}, {0x21, 3, 0, 1, 0}, {0x21, 1, 0, 0, 0}, {0x01, 5, 2, 0, 0},
        {0x20, 2, 0, 1, 0}, {0x10, 4, 0, 0, 2}, {0x10, 3, 0, 0, 0}, {0x00, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Enable(c.flags, c.level);
        LogInfo("i");
        LogInfoWide(L"w");
        LogError("e");
        { FunctionTraceScope scope("F"); }
        const auto r = m_sink->Take();
        size_t info = 0, error = 0, function = 0;
        for (const auto& x : r) {
            info += x.messageNumber == TRACE_MSG_INFO || x.messageNumber == TRACE_MSG_INFO_WIDE;
            error += x.messageNumber == TRACE_MSG_ERROR;
            function += x.messageNumber == TRACE_MSG_FUNCTION_ENTRY || x.messageNumber == TRACE_MSG_FUNCTION_EXIT;
        }
        EXPECT_EQ(info, c.info) << std::hex << c.flags << " level " << int(c.level);
        EXPECT_EQ(error, c.error) << std::hex << c.flags << " level " << int(c.level);
        EXPECT_EQ(function, c.function) << std::hex << c.flags << " level " << int(c.level);
    }

    // Disabled, then unregistered: nothing is sent and the front-ends return normally.
    Enable(0x31, 5);
    ASSERT_EQ(m_session->DisableProvider(QsTraceControlGuid), 0u);
    LogInfo("i");
    LogError("e");
    Enable(0x31, 5);
    UnregisterTraceProvider();
    LogInfo("i");
    LogHexDump(reinterpret_cast<const BYTE*>("abc"), 3);
    { FunctionTraceScope scope("F"); }
    EXPECT_EQ(m_sink->Count(), 0u);
}

TEST_F(TraceLogTest, FunctionScopeRecordsEntryAndExitWithMonotonicElapsedTime) {
    Enable(0x10, TRACE_LEVEL_INFORMATION);
    {
        FunctionTraceScope scope("COutPin::ProcessSample");
        m_clock.AdvanceMs(1250);
    }
    { FunctionTraceScope unnamed(nullptr); }
    const auto r = m_sink->Take();
    ASSERT_EQ(r.size(), 4u);
    const DWORD tid = GetCurrentThreadId();
    EXPECT_EQ(r[0].messageNumber, TRACE_MSG_FUNCTION_ENTRY);
    ASSERT_EQ(r[0].ArgCount(), 5u);
    EXPECT_EQ(r[0].ArgU32(0), tid);
    EXPECT_EQ(r[0].ArgU32(1), 12u);
    EXPECT_EQ(r[0].ArgU32(2), 34u);
    EXPECT_EQ(r[0].ArgU32(3), 567u);
    EXPECT_EQ(r[0].ArgString(4), "COutPin::ProcessSample");
    EXPECT_EQ(r[1].messageNumber, TRACE_MSG_FUNCTION_EXIT);
    ASSERT_EQ(r[1].ArgCount(), 6u);
    EXPECT_EQ(r[1].ArgU32(2), 35u);  // local time taken at destruction
    EXPECT_EQ(r[1].ArgU32(3), 817u);
    EXPECT_EQ(r[1].ArgString(4), "COutPin::ProcessSample");
    EXPECT_EQ(r[1].ArgU32(5), 1250u);
    EXPECT_EQ(r[2].Arg(4).size(), 5u);  // a null name travels as "NULL"
    EXPECT_EQ(r[2].ArgString(4), "NULL");
    EXPECT_EQ(r[3].ArgU32(5), 0u);
}

TEST_F(TraceLogTest, HexDumpLinesHoldSixteenBytes) {
    Enable(0x1, TRACE_LEVEL_INFORMATION);
    BYTE data[33];
    for (int i = 0; i < 33; ++i) data[i] = BYTE(i * 17);
    const std::string first = "<DMFT> 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF \n";
    struct Case {
        int length;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {}},
        {-1, {}},
        {1, {"<DMFT> 00 \n"}},
        {16, {first}},
        {17, {first, "<DMFT> 10 \n"}},
        {32, {first, "<DMFT> 10 21 32 43 54 65 76 87 98 A9 BA CB DC ED FE 0F \n"}},
        {33, {first, "<DMFT> 10 21 32 43 54 65 76 87 98 A9 BA CB DC ED FE 0F \n", "<DMFT> 20 \n"}},
    };
    for (const Case& c : cases) {
        LogHexDump(data, c.length);
        EXPECT_EQ(Texts(TRACE_MSG_INFO), c.lines) << c.length;
        m_sink->Clear();
    }
    EXPECT_EQ(first.size(), 7u + 48u + 1u);
}

TEST_F(TraceLogTest, ElapsedTimerLogsShortFormOrResult) {
    Enable(0x1, TRACE_LEVEL_INFORMATION);
    {
        ElapsedTimer t("memcpy face detect buffer");
        m_clock.AdvanceNs(12345678);
    }
    {
        ElapsedTimer t("SetProperty QVX_EXT_LED_TORCH_CTL Off");
        t.SetResult(E_FAIL);
    }
    {
        ElapsedTimer t("ok");
        m_clock.AdvanceMs(3);
        t.SetResult(S_FALSE);
    }
    EXPECT_EQ(Texts(TRACE_MSG_INFO),
              (std::vector<std::string>{"<Timer> memcpy face detect buffer elapsed 12.35 ms.\n",
                                        "<Timer> SetProperty QVX_EXT_LED_TORCH_CTL Off elapsed 0.00 ms; "
                                        "hr=0x80004005 (FAILED).\n",
                                        "<Timer> ok elapsed 3.00 ms; hr=0x00000001 (SUCCEEDED).\n"}));
}

TEST_F(TraceLogTest, FunctionLinePrefixUsesTheQualifiedName) {
    Enable(0x21, TRACE_LEVEL_INFORMATION);
    struct Case {
        const char* function;
        const char* name;
    } cases[] = {
        {"virtual HRESULT COutPin::InitializeVPAfterEnabled(IMFMediaType*)", "COutPin::InitializeVPAfterEnabled"},
        {"CQsDMFT::~CQsDMFT()", "CQsDMFT::~CQsDMFT"},
        {"static std::vector<int, std::allocator<int> > Table<int, 2>::Rows(int) [with X = int]", "Table<int, 2>::Rows"},
        {"bool Less::operator()(int, int) const", "Less::operator()"},
        {"CBaseVideoProcessor::ChangeMediaTypeSEH", "CBaseVideoProcessor::ChangeMediaTypeSEH"},
    };
    char expected[256];
    for (const Case& c : cases) {
        LogFunctionInfo(c.function, 77, "m_width %d, m_height %d\n", 640, 480);
        snprintf(expected, sizeof expected, "[%05d][12:34:567][%s@77] m_width 640, m_height 480\n",
                 int(GetCurrentThreadId()), c.name);
        EXPECT_EQ(Texts(TRACE_MSG_INFO), std::vector<std::string>{expected});
        m_sink->Clear();
    }
    DMFT_LOG_FUNC_ERROR("Crash detected in %s\n", "VP_PTZ");
    const auto errors = Texts(TRACE_MSG_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("TraceLogTest_FunctionLinePrefixUsesTheQualifiedName_Test::TestBody@"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find("] Crash detected in VP_PTZ\n"), std::string::npos);
}

// A request without a buffer or without the provider's state is refused and changes nothing; a
// missing size pointer is allowed.
TEST_F(TraceLogTest, ControlCallbackRefusesAMissingBufferOrState) {
    TraceProviderState state;
    state.loggerHandle = 0x1234;
    state.level = 4;
    state.enableFlags = 0x21;
    WNODE_HEADER node{};
    const struct {
        const char* what;
        WMIDPREQUESTCODE code;
        TraceProviderState* context;
        PVOID buffer;
        ULONG result;
    } cases[] = {
        {"enable without a buffer", WMI_ENABLE_EVENTS, &state, nullptr, ERROR_INVALID_PARAMETER},
        {"enable without state", WMI_ENABLE_EVENTS, nullptr, &node, ERROR_INVALID_PARAMETER},
        {"disable without state", WMI_DISABLE_EVENTS, nullptr, &node, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ULONG size = 77;
        EXPECT_EQ(TraceControlCallback(c.code, c.context, &size, c.buffer), c.result);
        EXPECT_EQ(TraceControlCallback(c.code, c.context, nullptr, c.buffer), c.result);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(state.loggerHandle, 0x1234u);
        EXPECT_EQ(state.level, 4);
        EXPECT_EQ(state.enableFlags, 0x21u);
    }
}

TEST_F(TraceLogTest, ControlCallbackRefusesUnknownRequests) {
    TraceProviderState state;
    state.loggerHandle = 0x1234;
    state.level = 4;
    state.enableFlags = 0x21;
    ULONG size = sizeof(WNODE_HEADER);
    WNODE_HEADER node{};
    EXPECT_EQ(TraceControlCallback(WMI_GET_ALL_DATA, &state, &size, &node), ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(TraceControlCallback(WMI_CAPTURE_STATE, &state, &size, &node), ULONG(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(state.loggerHandle, 0x1234u);
    EXPECT_EQ(state.level, 4);
    EXPECT_EQ(state.enableFlags, 0x21u);
    EXPECT_EQ(TraceControlCallback(WMI_DISABLE_EVENTS, &state, &size, &node), 0u);
    EXPECT_EQ(state.loggerHandle, 0u);
    EXPECT_EQ(state.enableFlags, 0u);
}

TEST_F(TraceLogTest, ZorviEventReachesTheEventLogAndFailuresAreLogged) {
    Enable(0x21, TRACE_LEVEL_INFORMATION);
    plat::ClearRecordedEvents();
    SendZorviEvent(ZORVI_EVENT_CAMERA_START);
    auto events = plat::RecordedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].source, L"Zorvi Camera");
    EXPECT_EQ(events[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(events[0].category, 0);
    EXPECT_EQ(events[0].eventId, 1001u);
    EXPECT_FALSE(events[0].hasUserSid);
    EXPECT_TRUE(events[0].strings.empty());
    EXPECT_TRUE(events[0].data.empty());
    EXPECT_EQ(plat::OpenEventSourceCount(), 0u);

    plat::SetEventSourceRegistrationFailure(ERROR_ACCESS_DENIED);
    SendZorviEvent(ZORVI_EVENT_CAMERA_STOP);
    plat::SetEventSourceRegistrationFailure(0);
    plat::SetEventReportFailure(1502);
    SendZorviEvent(ZORVI_EVENT_HOTKEY_REMIND);
    plat::SetEventReportFailure(0);
    EXPECT_EQ(plat::RecordedEvents().size(), 1u);
    EXPECT_EQ(plat::OpenEventSourceCount(), 0u);  // deregistered after a failed report too
    EXPECT_EQ(Texts(TRACE_MSG_ERROR), (std::vector<std::string>{"2 failed to LogEvent. 5", "1 failed to LogEvent. 1502"}));
    plat::ClearRecordedEvents();
}

TEST(TraceNames, GuidNames) {
    struct Case {
        GUID guid;
        const wchar_t* name;
    } cases[] = {
        {MFMediaType_Video, L"MFMediaType_Video"},
        {MF_MT_FRAME_SIZE, L"MF_MT_FRAME_SIZE"},
        {MF_MT_ORIGINAL_WAVE_FORMAT_TAG, L"MF_MT_ORIGINAL_WAVE_FORMAT_TAG"},
        {MFVideoFormat_NV12, L"MFVideoFormat_NV12"},
        // The IR subtypes share their values with the plain formats listed before them.
        {KSDATAFORMAT_SUBTYPE_L8_IR, L"MFVideoFormat_L8"},
        {KSDATAFORMAT_SUBTYPE_MJPG_IR, L"MFVideoFormat_MJPG"},
        {MFAudioFormat_ADTS, L"MFAudioFormat_ADTS"},
        {FORMAT_VideoInfo2, L"FORMAT_VideoInfo2"},
        {MF_DEVICESTREAM_STREAM_CATEGORY, L"MF_DEVICESTREAM_STREAM_CATEGORY"},
        {MFT_ENUM_HARDWARE_URL_Attribute, L"MFT_ENUM_HARDWARE_URL_Attribute"},
        {PINNAME_VIDEO_CAPTURE, L"PIN_CATEGORY_CAPTURE"},
        {PINNAME_IMAGE, L"PINNAME_IMAGE"},
        {KSEVENTSETID_CameraEvent, L"KSEVENTSETID_CameraEvent"},
        {__uuidof(IKsControl), L"__uuidof(IKsControl)"},
        {__uuidof(IMFCapturePhotoConfirmation), L"__uuidof(IMFCapturePhotoConfirmation)"},
        {QsTraceControlGuid, L""},
        {GUID_NULL, L""},
    };
    for (const Case& c : cases) EXPECT_STREQ(GuidToMfNameW(c.guid), c.name);
}

TEST(TraceNames, KsPropertyNames) {
    EXPECT_STREQ(KsPropertyTypeName(0x3), L"KSPROPERTY_TYPE_GET");
    EXPECT_STREQ(KsPropertyTypeName(KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY), L"KSPROPERTY_TYPE_SET");
    EXPECT_STREQ(KsPropertyTypeName(KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_DEFAULTVALUES),
                 L"KSPROPERTY_TYPE_TOPOLOGY");
    EXPECT_STREQ(KsPropertyTypeName(KSPROPERTY_TYPE_DEFAULTVALUES), L"KSPROPERTY_TYPE_DEFAULTVALUES");
    EXPECT_STREQ(KsPropertyTypeName(0), L"Unknow_Flags");
    EXPECT_STREQ(KsPropertyTypeName(KSPROPERTY_TYPE_RELATIONS), L"Unknow_Flags");

    struct Case {
        GUID set;
        ULONG id;
        const wchar_t* name;  // null: no name
    } cases[] = {
        {KSPROPERTYSETID_ExtendedCameraControl, 0, L"KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOMODE"},
        {KSPROPERTYSETID_ExtendedCameraControl, 35, L"KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE"},
        {KSEVENTSETID_ExtendedCameraControl, 29, L"KSPROPERTY_CAMERACONTROL_EXTENDED_FACEDETECTION"},
        {KSPROPERTYSETID_ExtendedCameraControl, 40, nullptr},
        {KSPROPERTYSETID_ExtendedCameraControl, 46, nullptr},
        {KSPROPERTYSETID_ExtendedCameraControl, 47, L"Unk_Prop_Id"},
        {PROPSETID_VIDCAP_CAMERACONTROL, 8, L"KSPROPERTY_CAMERACONTROL_PRIVACY"},
        {PROPSETID_VIDCAP_CAMERACONTROL, 19, L"KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY"},
        {PROPSETID_VIDCAP_CAMERACONTROL, 20, L"Unk_Prop_Id"},
        {PROPSETID_VIDCAP_VIDEOPROCAMP, 13, L"KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY"},
        {PROPSETID_VIDCAP_VIDEOPROCAMP, 14, L"Unk_Prop_Id"},
        {PROPSETID_VIDCAP_VIDEOCONTROL, 0, nullptr},
    };
    for (const Case& c : cases) {
        KSPROPERTY request{c.set, c.id, KSPROPERTY_TYPE_GET};
        const wchar_t* name = KsPropertyIdName(&request, c.id);
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.id;
        else
            EXPECT_EQ(name, nullptr) << c.id;
    }
    EXPECT_EQ(KsPropertyIdName(nullptr, 0), nullptr);
}

}  // namespace
