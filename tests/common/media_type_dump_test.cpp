// Media-type and attribute text for the trace: GUID names, value texts and the two dumps, with
// their trace lines seen through a session of the platform's trace hub.
#include <gtest/gtest.h>
#include <ksmedia.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <memory>
#include <string>

#include "common/MediaTypeDump.h"
#include "common/TraceLog.h"
#include "plat/trace.h"

using Microsoft::WRL::ComPtr;

namespace {

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class MediaTypeDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTraceProvider();
        m_session = std::make_unique<plat::TraceSession>();
        m_session->AttachSink(m_sink);
        ASSERT_EQ(m_session->EnableProvider(QsTraceControlGuid, TRACE_FLAG_INFO | TRACE_FLAG_ERROR, 5), 0u);
        ASSERT_EQ(MFCreateMediaType(&m_type), S_OK);
    }
    void TearDown() override {
        m_session.reset();
        UnregisterTraceProvider();
    }
    std::vector<std::string> Infos() { return m_sink->Strings(QsTraceLogMessageGuid, TRACE_MSG_INFO); }
    std::vector<std::string> Errors() { return m_sink->Strings(QsTraceLogMessageGuid, TRACE_MSG_ERROR); }

    std::shared_ptr<plat::TraceCaptureSink> m_sink = std::make_shared<plat::TraceCaptureSink>();
    std::unique_ptr<plat::TraceSession> m_session;
    ComPtr<IMFMediaType> m_type;
};

TEST(GuidToMfName, NamesTableGuidsOnly) {
    EXPECT_STREQ(GuidToMfName(MFVideoFormat_NV12), "MFVideoFormat_NV12");
    EXPECT_STREQ(GuidToMfName(MF_MT_FRAME_SIZE), "MF_MT_FRAME_SIZE");
    EXPECT_STREQ(GuidToMfName(KSDATAFORMAT_SUBTYPE_L8_IR), "MFVideoFormat_L8");  // same value, earlier entry
    EXPECT_EQ(GuidToMfName(MF_XVP_DISABLE_FRC), nullptr);
    EXPECT_EQ(GuidToMfName(GUID_NULL), nullptr);
}

TEST(AttributeValueToString, FormatsEachTypeAndOnlyAMatchingVariant) {
    PROPVARIANT v;
    PropVariantInit(&v);
    MF_ATTRIBUTE_TYPE t = MF_ATTRIBUTE_UINT64;
    v.vt = VT_UI8;
    v.uhVal.QuadPart = Pack2UINT32AsUINT64(1280, 720);
    EXPECT_EQ(AttributeValueToString(&t, &v), "5497558139600  (high: 1280 low: 720)");
    v.uhVal.QuadPart = Pack2UINT32AsUINT64(0xFFFFFFFFu, 0x80000000u);  // signed views
    EXPECT_EQ(AttributeValueToString(&t, &v), "-2147483648  (high: -1 low: -2147483648)");

    t = MF_ATTRIBUTE_UINT32;  // vt differs from the type: nothing
    EXPECT_EQ(AttributeValueToString(&t, &v), "");
    v.vt = VT_UI4;
    v.ulVal = 4000000000u;
    EXPECT_EQ(AttributeValueToString(&t, &v), "4000000000");

    t = MF_ATTRIBUTE_DOUBLE;
    v.vt = VT_R8;
    v.dblVal = 1.0 / 3;
    EXPECT_EQ(AttributeValueToString(&t, &v), "0.3333");

    GUID g = MF_LOW_LATENCY;
    t = MF_ATTRIBUTE_GUID;
    v.vt = VT_CLSID;
    v.puuid = &g;
    EXPECT_EQ(AttributeValueToString(&t, &v), "{9C27891A-ED7A-40E1-88E8-B22727A024EE}");
    g = MFVideoFormat_YUY2;
    EXPECT_EQ(AttributeValueToString(&t, &v), "MFVideoFormat_YUY2");

    std::wstring longText(300, L'a');
    longText[1] = L'\u00e9';  // outside ASCII
    t = MF_ATTRIBUTE_STRING;
    v.vt = VT_LPWSTR;
    v.pwszVal = longText.data();
    const std::string s = AttributeValueToString(&t, &v);
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(s.substr(0, 3), "a?a");

    UINT8 bytes[2] = {1, 2};
    t = MF_ATTRIBUTE_BLOB;
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = 2;
    v.caub.pElems = bytes;
    testing::internal::CaptureStdout();
    EXPECT_EQ(AttributeValueToString(&t, &v), "");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(Unknown Attribute Type = 4113) ");
    EXPECT_EQ(AttributeValueToString(nullptr, &v), "");
}

TEST_F(MediaTypeDumpTest, SummaryStopsAtTheFirstMissingItemAndIsBuiltOnce) {
    m_type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(m_type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    MFSetAttributeRatio(m_type.Get(), MF_MT_FRAME_RATE, 30, 1);  // after the missing sample size
    CMediaTypeDump dump(m_type.Get());
    const char* text = dump.DumpMediaType();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "MF_MT_SUBTYPE=MFVideoFormat_NV12 : MF_MT_FRAME_SIZE=5497558139600  (high: 1280 low: 720)");
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("failed error hr = 0xC00D36E6"), std::string::npos) << errors[0];

    m_type->SetUINT32(MF_MT_SAMPLE_SIZE, 1382400);  // a second call does not look again
    EXPECT_EQ(dump.DumpMediaType(), text);
    EXPECT_EQ(dump.DumpAllAttributes(), text);
    EXPECT_EQ(Errors().size(), 1u);

    CMediaTypeDump none(nullptr);
    EXPECT_EQ(none.DumpMediaType(), nullptr);
    EXPECT_EQ(none.DumpAllAttributes(), nullptr);
}

TEST_F(MediaTypeDumpTest, SummaryNamesAKeyOutsideTheTableByItsRegistryForm) {
    m_type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(m_type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    m_type->SetUINT32(MF_MT_SAMPLE_SIZE, 1382400);
    MFSetAttributeRatio(m_type.Get(), MF_MT_FRAME_RATE, 30, 1);
    m_type->SetUINT32(MF_MT_DEFAULT_STRIDE, 1280);
    m_type->SetUINT32(MF_XVP_DISABLE_FRC, 1);
    CMediaTypeDump dump(m_type.Get());
    EXPECT_STREQ(dump.DumpMediaType(),
                 "MF_MT_SUBTYPE=MFVideoFormat_NV12 : MF_MT_FRAME_SIZE=5497558139600  (high: 1280 low: 720) : "
                 "MF_MT_SAMPLE_SIZE=1382400 : MF_MT_FRAME_RATE=128849018881  (high: 30 low: 1) : "
                 "MF_MT_DEFAULT_STRIDE=1280 : {2C0AFA19-7A97-4D5A-9EE8-16D4FC518D8C}=1");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MediaTypeDumpTest, AllAttributesFollowTheTypesOrderWithATraceLinePerPart) {
    m_type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    m_type->SetUINT32(MF_MT_SAMPLE_SIZE, 614400);
    CMediaTypeDump dump(m_type.Get());
    const char* text = dump.DumpAllAttributes();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "MF_MT_MAJOR_TYPE=MFMediaType_Video : MF_MT_SAMPLE_SIZE=614400");
    EXPECT_EQ(Occurrences(text, " : "), 1);
    const std::vector<std::string> expected = {"<DMFT> count=2\n",  "<DMFT> MF_MT_MAJOR_TYPE",  "=",
                                               "MFMediaType_Video\n", "<DMFT> MF_MT_SAMPLE_SIZE", "=",
                                               "614400\n"};
    EXPECT_EQ(Infos(), expected);

    ComPtr<IMFMediaType> empty;
    ASSERT_EQ(MFCreateMediaType(&empty), S_OK);
    CMediaTypeDump emptyDump(empty.Get());
    EXPECT_STREQ(emptyDump.DumpAllAttributes(), "");
}

TEST_F(MediaTypeDumpTest, LongDumpsMoveToALargerBuffer) {
    // 120 items of about 300 characters each: far beyond the first 20480-byte buffer.
    const std::wstring value(250, L'x');
    for (UINT32 i = 0; i < 120; ++i) {
        GUID key = MF_MT_USER_DATA;
        key.Data1 = 0x51000000u + i;
        m_type->SetString(key, value.c_str());
    }
    CMediaTypeDump dump(m_type.Get());
    const std::string text = dump.DumpAllAttributes();
    EXPECT_EQ(Occurrences(text, " : "), 119);
    EXPECT_GT(text.size(), 20480u);
    EXPECT_EQ(text.substr(text.size() - 251), "=" + std::string(250, 'x'));
}

}  // namespace
