// Extension-unit access against the simulated camera: binding by node probe and descriptor,
// typed and buffer transfers, chunked transfers, ranges and defaults, corrupt device answers,
// device removal, and the dummy unit.
#include <gtest/gtest.h>

#include <mfapi.h>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimExtensionUnit.h"
#include "SimSource.h"
#include "common/TraceLog.h"
#include "plat/trace.h"
#include "vendor/ExtUnitBase.h"

using Microsoft::WRL::ComPtr;
using sim::kAnyId;
using sim::kAnyRequestType;
using sim::SimExtensionUnit;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);               // 0x80070490
constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);  // 0x8007048F
constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);               // 0x800700EA
constexpr ULONG kGet = KSPROPERTY_TYPE_GET;
constexpr ULONG kSet = KSPROPERTY_TYPE_SET;
constexpr ULONG kTopo = KSPROPERTY_TYPE_TOPOLOGY;

sim::CameraProfile TestProfile() {
    sim::CameraProfile p;
    p.name = "ext_unit_test";
    p.kind = sim::CameraKind::Rgb;
    p.symbolicLink =
        L"\\\\?\\USB#VID_3D5A&PID_91C4&MI_00#6&1F2E3D4C&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
    p.usbVid = 0x3D5A;
    p.usbPid = 0x91C4;
    sim::StreamProfile s;
    s.id = 0;
    s.category = PIN_CATEGORY_CAPTURE;
    s.formats.push_back({sim::PixelFormat::YUY2, 640, 480, 30, 1});
    p.streams.push_back(s);
    return p;
}

ULONG RefCount(IUnknown* u) {
    u->AddRef();
    return u->Release();
}

// A simulated camera with its filter; units are plugged in per test.
class ExtUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimSource* raw = nullptr;
        ASSERT_EQ(sim::SimSource::Create(TestProfile(), &raw), S_OK);
        m_source.Attach(raw);
        m_filter = m_source->Filter();
    }

    std::shared_ptr<SimExtensionUnit> AddUnit(ULONG node, const GUID& guid = GUID_QVX_EXTENDED_UNIT) {
        return sim::AddExtensionUnit(*m_filter, node, guid);
    }
    std::unique_ptr<ExtUnitBase> Bind(const GUID& guid = GUID_QVX_EXTENDED_UNIT, HRESULT* result = nullptr) {
        IUnknown* source = m_source->AsUnknown();
        HRESULT hr = E_UNEXPECTED;
        auto unit = std::make_unique<ExtUnitBase>(&source, &guid, &hr, &m_removed);
        if (result) *result = hr;
        else EXPECT_EQ(hr, S_OK);
        return unit;
    }
    // One extended unit on node 2 with `controls` (selector, length, access) and a bound object.
    struct Control {
        ULONG selector, length, access;
    };
    void BindWith(std::initializer_list<Control> controls) {
        m_unit = AddUnit(2);
        for (const Control& c : controls) ASSERT_TRUE(m_unit->AddDerivedControl(c.selector, c.length, c.access));
        m_ext = Bind();
        ASSERT_EQ(m_ext->NodeId(), 2u);
        m_filter->ClearLog();
    }
    size_t Requests() const { return m_filter->Log().size(); }
    Bytes Value(ULONG selector) const {
        Bytes v;
        EXPECT_TRUE(m_unit->ControlValue(selector, &v));
        return v;
    }

    ComPtr<sim::SimSource> m_source;
    std::shared_ptr<sim::SimKsFilter> m_filter;
    std::atomic<BYTE> m_removed{0};
    std::shared_ptr<SimExtensionUnit> m_unit;
    std::unique_ptr<ExtUnitBase> m_ext;
};

// ---------------------------------------------------------------------------------------------
// Binding

TEST_F(ExtUnitTest, BindsAtTheNodeThatCarriesTheGuidUpToTheLastProbedNode) {
    struct Case {
        ULONG node;
        HRESULT result;
    };
    for (const Case c : {Case{0, S_OK}, Case{6, S_OK}, Case{11, S_OK}, Case{12, E_FAIL}, Case{40, E_FAIL}}) {
        SCOPED_TRACE(c.node);
        SetUp();
        // Another unit on a lower node must not be taken for ours.
        if (c.node > 0) AddUnit(c.node - 1, GUID_QVX_VENDOR_CMD_UNIT)->AddDerivedControl(10, 8);
        AddUnit(c.node)->AddDerivedControl(3, 1);
        const ULONG before = RefCount(m_source->AsUnknown());

        HRESULT hr = E_UNEXPECTED;
        auto unit = Bind(GUID_QVX_EXTENDED_UNIT, &hr);
        EXPECT_EQ(hr, c.result);
        const ULONG probes = c.result == S_OK ? c.node + 1 : 12;
        EXPECT_EQ(m_filter->CountRequests(GUID_QVX_EXTENDED_UNIT, 0, kTopo | KSPROPERTY_TYPE_SETSUPPORT), probes);
        ULONG length = 0;
        if (c.result == S_OK) {
            EXPECT_EQ(unit->NodeId(), c.node);
            EXPECT_EQ(unit->GetControlLength(3, &length), S_OK);
            EXPECT_EQ(length, 1u);
            EXPECT_EQ(RefCount(m_source->AsUnknown()), before + 1);  // holds the IKsControl
        } else {
            EXPECT_EQ(unit->GetControlLength(3, &length), S_FALSE);
            LONGLONG v = 0;
            EXPECT_EQ(unit->GetValue(3, &v), E_FAIL);  // no IKsControl held
            EXPECT_EQ(RefCount(m_source->AsUnknown()), before);
        }
        unit.reset();
        EXPECT_EQ(RefCount(m_source->AsUnknown()), before);
    }
}

TEST_F(ExtUnitTest, ASourceWithoutKsControlOrNoSourceFails) {
    ComPtr<IMFAttributes> notADriver;
    ASSERT_EQ(MFCreateAttributes(&notADriver, 1), S_OK);
    IUnknown* source = notADriver.Get();
    HRESULT hr = S_OK;
    ExtUnitBase noKs(&source, &GUID_QVX_EXTENDED_UNIT, &hr, &m_removed);
    EXPECT_EQ(hr, E_NOINTERFACE);

    IUnknown* none = nullptr;
    ExtUnitBase nullSource(&none, &GUID_QVX_EXTENDED_UNIT, &hr, &m_removed);
    EXPECT_EQ(hr, E_FAIL);
    ExtUnitBase nullAddress(nullptr, &GUID_QVX_EXTENDED_UNIT, &hr, &m_removed);
    EXPECT_EQ(hr, E_FAIL);
}

TEST_F(ExtUnitTest, DescriptorDecidesWhichControlsAreProbedAndAccepted) {
    // Controls 1..6 exist on the device; each case says which selectors end up with a length.
    struct Case {
        const char* name;
        std::function<void(SimExtensionUnit&)> setup;
        std::vector<ULONG> accepted;       // GetControlLength S_OK with the derived length
        std::vector<ULONG> lengthZero;     // S_OK with length 0 (usable flags, no length)
    };
    const auto descriptor = [](uint8_t n, Bytes bitmap) {
        return SimExtensionUnit::BuildDescriptor(GUID_QVX_EXTENDED_UNIT, n, {1, 2}, bitmap);
    };
    const std::vector<Case> cases = {
        {"all advertised", [](SimExtensionUnit&) {}, {1, 2, 3, 4, 5, 6}, {}},
        {"N=2, bitmap 0x0F", [&](SimExtensionUnit& u) { u.SetDescriptor(descriptor(2, {0x0F})); }, {1, 2}, {}},
        {"4-byte bitmap, bits 2 and 4", [&](SimExtensionUnit& u) { u.SetDescriptor(descriptor(9, {0x0A, 0, 0, 0})); },
         {2, 4}, {}},
        {"access query fails: next bit",
         [&](SimExtensionUnit& u) {
             u.SetDescriptor(descriptor(2, {0x07}));
             u.FailRequests(1, KSPROPERTY_TYPE_BASICSUPPORT, E_FAIL);
         },
         {2, 3}, {}},
        {"no access flags: skipped, not counted",
         [&](SimExtensionUnit& u) {
             u.SetDescriptor(descriptor(2, {0x07}));
             u.AddDerivedControl(1, 2, 0);
         },
         {2, 3}, {}},
        {"length query succeeds without a length: kept, not counted",
         [&](SimExtensionUnit& u) {
             u.SetDescriptor(descriptor(2, {0x07}));
             u.ScriptAnswer(2, kGet, S_OK, 0);
         },
         {1, 3}, {2}},
        {"more-data with no byte count, a failure, an oversized length: refused",
         [&](SimExtensionUnit& u) {
             u.ScriptAnswer(1, kGet, kMoreData, 0);
             u.FailRequests(2, kGet, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
             u.ScriptAnswer(3, kGet, kMoreData, 0x10000);
         },
         {4, 5, 6}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto sim = AddUnit(4);
        for (ULONG s = 1; s <= 6; ++s) sim->AddDerivedControl(s, s);  // length = selector
        c.setup(*sim);
        auto unit = Bind();
        for (LONG s = 1; s <= 6; ++s) {
            SCOPED_TRACE(s);
            ULONG length = 0xAAAA;
            const bool accepted = std::count(c.accepted.begin(), c.accepted.end(), ULONG(s)) != 0;
            const bool zero = std::count(c.lengthZero.begin(), c.lengthZero.end(), ULONG(s)) != 0;
            EXPECT_EQ(unit->GetControlLength(s, &length), accepted || zero ? S_OK : S_FALSE);
            EXPECT_EQ(length, accepted ? ULONG(s) : zero ? 0u : 0xAAAAu);
        }
    }
}

TEST_F(ExtUnitTest, CorruptDescriptorLeavesAUnitWithoutControlsAndIsNotOverRead) {
    auto blob = [](uint8_t n, uint8_t pins, size_t size) {
        Bytes d(size, 0xFF);  // a bitmap read from past the fields would see bits set
        std::memcpy(d.data(), &GUID_QVX_EXTENDED_UNIT, sizeof(GUID));
        d[16] = n;
        d[17] = pins;
        return d;
    };
    Bytes badSize0 = blob(3, 1, 21);
    badSize0[19] = 0;  // n = 0
    Bytes badSize5 = blob(3, 1, 25);
    badSize5[19] = 5;  // n = 5
    Bytes tooShort = blob(3, 0, 18);
    tooShort.resize(12);
    Bytes truncatedBitmap = blob(3, 1, 22);
    truncatedBitmap[19] = 4;  // 4 bitmap bytes announced, 2 present
    struct Case {
        const char* name;
        Bytes descriptor;  // empty: the built one, cut by the short answer below
        ULONG shortAnswer;
    };
    const std::vector<Case> cases = {
        {"shorter than the fixed fields", tooShort, 0},
        {"input pins run past the 64-byte answer", blob(3, 200, 64), 0},
        {"bitmap size 0", badSize0, 0},
        {"bitmap size 5", badSize5, 0},
        {"bitmap runs past the answer", truncatedBitmap, 0},
        {"answer cut before the bitmap", {}, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto sim = AddUnit(1);
        for (ULONG s = 1; s <= 8; ++s) sim->AddDerivedControl(s, 2);
        if (!c.descriptor.empty()) sim->SetDescriptor(c.descriptor);
        if (c.shortAnswer) sim->AnswerShort(0, kGet, c.shortAnswer);
        HRESULT hr = E_UNEXPECTED;
        auto unit = Bind(GUID_QVX_EXTENDED_UNIT, &hr);
        EXPECT_EQ(hr, S_OK);  // the descriptor read itself succeeded: the object is kept
        EXPECT_EQ(m_filter->CountRequests(GUID_QVX_EXTENDED_UNIT, 1), 0u);  // no control probed
        for (LONG s = 1; s <= 32; ++s) {
            ULONG length = 0;
            EXPECT_EQ(unit->GetControlLength(s, &length), S_FALSE) << s;
        }
    }
    // A failed descriptor read is the constructor's result.
    SetUp();
    AddUnit(1)->FailRequests(0, kGet, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    HRESULT hr = S_OK;
    Bind(GUID_QVX_EXTENDED_UNIT, &hr);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
}

TEST_F(ExtUnitTest, BindingLogsTheExtendedUnitsControlsByName) {
    RegisterTraceProvider();
    auto sink = std::make_shared<plat::TraceCaptureSink>();
    {
        plat::TraceSession session;
        session.AttachSink(sink);
        ASSERT_EQ(session.EnableProvider(QsTraceControlGuid, TRACE_FLAG_INFO, TRACE_LEVEL_INFORMATION), 0u);
        auto sim = AddUnit(3);
        sim->AddDerivedControl(QVX_EXT_ROI_CTL, 10);
        Bind();
        ExtUnitDummy dummy(&GUID_QVX_VENDOR_CMD_UNIT, &m_removed);
    }
    UnregisterTraceProvider();
    const auto texts = sink->Strings(QsTraceLogMessageGuid, TRACE_MSG_INFO);
    const auto has = [&](const std::string& t) { return std::count(texts.begin(), texts.end(), t) == 1; };
    EXPECT_TRUE(has("Num Nodes:12\n"));
    EXPECT_TRUE(has("Find match GUID unit, Num Nodes:3\n"));
    EXPECT_TRUE(has("<DMFT> QVX EXTENSION_UNIT node 3, control QVX_EXT_ROI_CTL(19), length 10\n"));
    EXPECT_TRUE(has("{1229A78C-47B4-4094-B0CE-DB07386FB938} use a dummy implement of ExtUnit.\n"));
}

// ---------------------------------------------------------------------------------------------
// Values and buffers

TEST_F(ExtUnitTest, GetValueSignExtendsEveryValueLength) {
    BindWith({{1, 1, kGet | kSet}, {2, 2, kGet | kSet}, {3, 4, kGet | kSet}, {4, 8, kGet | kSet}});
    struct Case {
        LONG selector;
        Bytes stored;
        LONGLONG expected;
    };
    const std::vector<Case> cases = {
        {1, {0x80}, -128},
        {1, {0x7F}, 127},
        {2, {0xFF, 0xFF}, -1},
        {2, {0x34, 0x12}, 0x1234},
        {3, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
        {3, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {4, {0, 0, 0, 0, 0, 0, 0, 0x80}, LLONG_MIN},
        {4, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0x0123456789ABCDEFll},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_unit->SetControlValue(ULONG(c.selector), c.stored));
        LONGLONG v = 0;
        EXPECT_EQ(m_ext->GetValue(c.selector, &v), S_OK);
        EXPECT_EQ(v, c.expected) << c.selector;
    }
    // Exactly the control's length is asked for.
    constexpr ULONG kLengths[] = {0, 1, 2, 4, 8};
    for (const auto& r : m_filter->Log()) EXPECT_EQ(r.dataLength, kLengths[r.id]);
}

TEST_F(ExtUnitTest, SetValueSendsTheLowBytesLittleEndian) {
    BindWith({{1, 1, kSet}, {2, 2, kSet}, {3, 4, kSet}, {4, 8, kSet}});
    struct Case {
        LONG selector;
        LONGLONG value;
        Bytes sent;
    };
    const std::vector<Case> cases = {
        {1, 0x1234, {0x34}},
        {2, -2, {0xFE, 0xFF}},
        {3, 0x11223344, {0x44, 0x33, 0x22, 0x11}},
        {4, -0x0123456789ABCDEFll, {0x11, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}},
    };
    for (const Case& c : cases) {
        m_unit->ClearWrites();
        EXPECT_EQ(m_ext->SetValue(c.selector, c.value), S_OK);
        const auto writes = m_unit->Writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].selector, ULONG(c.selector));
        EXPECT_EQ(writes[0].data, c.sent);
    }
}

TEST_F(ExtUnitTest, TransfersAreRefusedBeforeAnyRequestWhenTheyCannotBeRight) {
    BindWith({{1, 3, kGet | kSet}, {2, 10, kGet | kSet}, {3, 2, kGet}, {4, 2, kSet}});
    LONGLONG v = 99;
    BYTE buffer[16] = {};
    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {"value of a 3-byte control", [&] { return m_ext->GetValue(1, &v); }, E_FAIL},
        {"set value of a 10-byte control", [&] { return m_ext->SetValue(2, 1); }, E_FAIL},
        {"null value", [&] { return m_ext->GetValue(3, nullptr); }, E_FAIL},
        {"set of a read-only control", [&] { return m_ext->SetValue(3, 1); }, kNotFound},
        {"get of a write-only control", [&] { return m_ext->GetValue(4, &v); }, kNotFound},
        {"selector not implemented", [&] { return m_ext->GetValue(5, &v); }, kNotFound},
        {"selector 0", [&] { return m_ext->GetBuffer(0, buffer, 16); }, kNotFound},
        {"selector 33", [&] { return m_ext->SetBuffer(33, buffer, 16); }, kNotFound},
        {"negative selector", [&] { return m_ext->GetValue(-1, &v); }, kNotFound},
        {"buffer below the length", [&] { return m_ext->GetBuffer(2, buffer, 9); }, E_FAIL},
        {"null buffer", [&] { return m_ext->SetBuffer(2, nullptr, 10); }, E_FAIL},
        {"range buffer below the length", [&] { return m_ext->GetRangeBuffer(2, buffer, buffer, buffer, buffer, 9); },
         E_FAIL},
        {"range of an unknown selector",
         [&] { return m_ext->GetRangeValue(7, &v, &v, &v, &v); }, kNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(Requests(), 0u) << c.name;
    }
    EXPECT_EQ(v, 99);
    ULONG length = 7;
    for (const LONG s : {0, 5, 33, -1, 1000, INT_MIN}) EXPECT_EQ(m_ext->GetControlLength(s, &length), S_FALSE) << s;
    EXPECT_EQ(length, 7u);
}

TEST_F(ExtUnitTest, BuffersMoveExactlyTheControlsLength) {
    BindWith({{QVX_EXT_ROI_CTL, 10, kGet | kSet}});
    std::array<BYTE, 16> buffer;
    buffer.fill(0xEE);
    EXPECT_EQ(m_ext->GetBuffer(QVX_EXT_ROI_CTL, buffer.data(), 16), S_OK);
    const Bytes current = Value(QVX_EXT_ROI_CTL);
    EXPECT_TRUE(std::equal(current.begin(), current.end(), buffer.begin()));
    EXPECT_EQ(buffer[10], 0xEE);  // untouched past the length

    const Bytes rect = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0xAA, 0xBB};
    EXPECT_EQ(m_ext->SetBuffer(QVX_EXT_ROI_CTL, rect.data(), ULONG(rect.size())), S_OK);
    EXPECT_EQ(Value(QVX_EXT_ROI_CTL), Bytes(rect.begin(), rect.begin() + 10));
    for (const auto& r : m_filter->Log()) EXPECT_EQ(r.dataLength, 10u);
}

TEST_F(ExtUnitTest, ShortOrFailedAnswersAreReportedAndLeaveTheOutputAlone) {
    BindWith({{1, 4, kGet | kSet}, {2, 10, kGet | kSet}});
    m_unit->AnswerShort(kAnyId, kGet, 3);
    LONGLONG v = 42;
    BYTE buffer[10] = {};
    EXPECT_EQ(m_ext->GetValue(1, &v), E_FAIL);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(m_ext->GetBuffer(2, buffer, 10), E_FAIL);

    m_unit->ClearFaults();
    constexpr HRESULT kStall = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    m_unit->FailRequests(kAnyId, kAnyRequestType, kStall);
    EXPECT_EQ(m_ext->GetValue(1, &v), kStall);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(m_ext->SetValue(1, 5), kStall);
    EXPECT_EQ(m_ext->GetBuffer(2, buffer, 10), kStall);
    EXPECT_EQ(m_ext->SetBuffer(2, buffer, 10), kStall);
    EXPECT_EQ(m_ext->GetRangeValue(1, &v, &v, &v, &v), kStall);
    EXPECT_EQ(v, 42);
}

// ---------------------------------------------------------------------------------------------
// Chunked transfers

TEST_F(ExtUnitTest, ChunkedSetSendsEightBytePiecesWithAZeroPaddedTail) {
    BindWith({{11, 8, kGet | kSet}});
    Bytes data(16);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
    struct Case {
        ULONG size;
        std::vector<Bytes> pieces;
    };
    const std::vector<Case> cases = {
        {0, {}},
        {3, {{0xA0, 0xA1, 0xA2, 0, 0, 0, 0, 0}}},
        {8, {Bytes(data.begin(), data.begin() + 8)}},
        {13,
         {Bytes(data.begin(), data.begin() + 8), {0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0, 0, 0}}},
        {16, {Bytes(data.begin(), data.begin() + 8), Bytes(data.begin() + 8, data.end())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        m_unit->ClearWrites();
        m_filter->ClearLog();
        EXPECT_EQ(m_ext->SetBufferChunked(11, data.data(), c.size), S_OK);
        const auto writes = m_unit->Writes();
        ASSERT_EQ(writes.size(), c.pieces.size());
        for (size_t k = 0; k < writes.size(); ++k) EXPECT_EQ(writes[k].data, c.pieces[k]) << k;
        EXPECT_EQ(Requests(), c.pieces.size());
    }
}

TEST_F(ExtUnitTest, ChunkedGetCopiesOnlyTheRequestedBytes) {
    BindWith({{11, 8, kGet | kSet}});
    const Bytes current = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(m_unit->SetControlValue(11, current));
    std::array<BYTE, 16> data;
    data.fill(0xEE);
    EXPECT_EQ(m_ext->GetBufferChunked(11, data.data(), 3), S_OK);
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ((Bytes(data.begin(), data.begin() + 4)), (Bytes{1, 2, 3, 0xEE}));

    data.fill(0xEE);
    EXPECT_EQ(m_ext->GetBufferChunked(11, data.data(), 13), S_OK);
    EXPECT_EQ((Bytes(data.begin(), data.begin() + 14)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 0xEE}));
    EXPECT_EQ(m_ext->GetBufferChunked(11, nullptr, 0), S_OK);
}

// A unit whose second write of a transfer fails, as a device that stalls mid-block.
class StallingUnit final : public SimExtensionUnit {
public:
    using SimExtensionUnit::SimExtensionUnit;
    int writes = 0;

protected:
    HRESULT WriteCurrent(ULONG selector, const uint8_t* in, ULONG length) override {
        if (++writes == 2) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
        return SimExtensionUnit::WriteCurrent(selector, in, length);
    }
};

TEST_F(ExtUnitTest, ChunkedTransferStopsAtTheFirstFailureAndNeedsAnEightByteControl) {
    auto stalling = std::make_shared<StallingUnit>(GUID_QVX_VENDOR_CMD_UNIT);
    stalling->AddDerivedControl(11, 8);
    stalling->AddDerivedControl(12, 4);
    m_filter->AddNodeHandler(0, stalling);
    auto unit = Bind(GUID_QVX_VENDOR_CMD_UNIT);
    m_filter->ClearLog();
    const Bytes data(24, 0x5A);
    EXPECT_EQ(unit->SetBufferChunked(11, data.data(), 24), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    EXPECT_EQ(Requests(), 2u);  // the third piece is never sent

    // A 4-byte control would silently drop half of every piece: refused before a request.
    m_filter->ClearLog();
    EXPECT_EQ(unit->SetBufferChunked(12, data.data(), 8), E_FAIL);
    BYTE out[8] = {};
    EXPECT_EQ(unit->GetBufferChunked(12, out, 8), E_FAIL);
    EXPECT_EQ(Requests(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Ranges and defaults

TEST_F(ExtUnitTest, RangeValuesAndDefaultsAreSignExtended) {
    BindWith({{5, 1, kGet | kSet}, {6, 2, kGet}, {7, 4, kGet | kSet}, {8, 8, kGet | kSet}});
    for (const LONG s : {5, 6, 7, 8}) {
        SCOPED_TRACE(s);
        const LONGLONG k = s == 5 ? 1 : 10;  // DerivedXuControl: [-s*k, s*k+1], step 1, default s
        LONGLONG minimum = 0, maximum = 0, step = 0, defaultValue = 0;
        EXPECT_EQ(m_ext->GetRangeValue(s, &minimum, &maximum, &step, &defaultValue), S_OK);
        EXPECT_EQ(minimum, -s * k);
        EXPECT_EQ(maximum, s * k + 1);
        EXPECT_EQ(step, 1);
        EXPECT_EQ(defaultValue, s);
    }
    // Request sequence of one range read: description, whole range answer, then the same for the default.
    m_filter->ClearLog();
    LONGLONG a, b, c, d;
    ASSERT_EQ(m_ext->GetRangeValue(6, &a, &b, &c, &d), S_OK);
    const auto log = m_filter->Log();
    ASSERT_EQ(log.size(), 4u);
    const ULONG basic = kTopo | KSPROPERTY_TYPE_BASICSUPPORT, defaults = kTopo | KSPROPERTY_TYPE_DEFAULTVALUES;
    EXPECT_EQ(log[0].flags, basic);
    EXPECT_EQ(log[0].dataLength, 40u);
    EXPECT_EQ(log[1].flags, basic);
    EXPECT_EQ(log[1].dataLength, 56u + 3 * 2 + 512);
    EXPECT_EQ(log[2].flags, defaults);
    EXPECT_EQ(log[2].dataLength, 40u);
    EXPECT_EQ(log[3].flags, defaults);
    EXPECT_EQ(log[3].dataLength, 56u + 2);
    for (const auto& r : log) EXPECT_EQ(r.nodeId, 2u);
}

TEST_F(ExtUnitTest, RangeBufferCopiesRawItemsOfAnyLength) {
    BindWith({{QVX_EXT_ROI_CTL, 10, kGet | kSet}});
    const sim::XuControl expected = sim::DerivedXuControl(QVX_EXT_ROI_CTL, 10);
    std::array<BYTE, 12> minimum, maximum, step, defaultValue;
    for (auto* b : {&minimum, &maximum, &step, &defaultValue}) b->fill(0xEE);
    EXPECT_EQ(m_ext->GetRangeBuffer(QVX_EXT_ROI_CTL, minimum.data(), maximum.data(), step.data(),
                                    defaultValue.data(), 12),
              S_OK);
    const auto first10 = [](const std::array<BYTE, 12>& a) { return Bytes(a.begin(), a.begin() + 10); };
    EXPECT_EQ(first10(minimum), expected.minimum);
    EXPECT_EQ(first10(maximum), expected.maximum);
    EXPECT_EQ(first10(step), expected.step);
    EXPECT_EQ(first10(defaultValue), expected.defaultValue);
    EXPECT_EQ(minimum[10], 0xEE);
}

TEST_F(ExtUnitTest, AnswersWithoutRangeOrDefaultSucceedWithoutWriting) {
    BindWith({{1, 2, kGet | kSet}, {2, 2, kGet | kSet}, {3, 3, kGet | kSet}});
    sim::XuControl noRange = sim::DerivedXuControl(4, 2);
    noRange.hasRange = false;
    m_unit->AddControl(noRange);
    m_ext = Bind();  // rebind to see control 4
    m_unit->PatchDescription(1, KSPROPERTY_TYPE_BASICSUPPORT, std::nullopt, KSPROPERTY_MEMBER_STEPPEDRANGES);
    m_unit->PatchDescription(2, KSPROPERTY_TYPE_DEFAULTVALUES, std::nullopt, KSPROPERTY_MEMBER_RANGES);
    struct Case {
        LONG selector;
        bool rangeWritten, defaultWritten, defaultAsked;
    };
    for (const Case c : {Case{1, false, false, false}, Case{2, true, false, true}, Case{3, false, false, true},
                         Case{4, false, false, false}}) {
        SCOPED_TRACE(c.selector);
        m_filter->ClearLog();
        LONGLONG minimum = 77, maximum = 77, step = 77, defaultValue = 77;
        EXPECT_EQ(m_ext->GetRangeValue(c.selector, &minimum, &maximum, &step, &defaultValue), S_OK);
        EXPECT_EQ(minimum != 77, c.rangeWritten);
        EXPECT_EQ(maximum != 77, c.rangeWritten);
        EXPECT_EQ(step != 77, c.rangeWritten);
        EXPECT_EQ(defaultValue != 77, c.defaultWritten);
        EXPECT_EQ(m_filter->CountRequests(GUID_QVX_EXTENDED_UNIT, ULONG(c.selector),
                                          kTopo | KSPROPERTY_TYPE_DEFAULTVALUES) != 0,
                  c.defaultAsked);
    }
}

TEST_F(ExtUnitTest, CorruptRangeAnswersAreRefusedWithoutOverRead) {
    constexpr ULONG kBasic = KSPROPERTY_TYPE_BASICSUPPORT, kDefaults = KSPROPERTY_TYPE_DEFAULTVALUES;
    struct Case {
        const char* name;
        std::function<void(SimExtensionUnit&)> corrupt;
        HRESULT expected;
        bool rangeWritten;
    };
    const std::vector<Case> cases = {
        {"description size beyond any control", [](SimExtensionUnit& u) { u.PatchDescription(1, kBasic, 0xFFFFFFF0u, {}); },
         E_FAIL, false},
        {"description header cut", [](SimExtensionUnit& u) { u.AnswerShort(1, kBasic, 20); }, E_FAIL, false},
        {"range items cut", [](SimExtensionUnit& u) { u.AnswerShort(1, kBasic, 60); }, E_FAIL, false},
        // The default buffer is exactly the announced size: 56 bytes cannot hold the 8-byte item.
        {"default size without room for the item",
         [](SimExtensionUnit& u) { u.PatchDescription(1, kDefaults, 56u, {}); }, E_FAIL, true},
        {"default size zero", [](SimExtensionUnit& u) { u.PatchDescription(1, kDefaults, 0u, {}); }, E_FAIL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        BindWith({{1, 8, kGet | kSet}});
        c.corrupt(*m_unit);
        LONGLONG minimum = 77, maximum = 77, step = 77, defaultValue = 77;
        EXPECT_EQ(m_ext->GetRangeValue(1, &minimum, &maximum, &step, &defaultValue), c.expected);
        EXPECT_EQ(minimum != 77 && maximum != 77 && step != 77, c.rangeWritten);
        EXPECT_EQ(defaultValue, 77);
        BYTE b[4][8] = {};
        EXPECT_EQ(m_ext->GetRangeBuffer(1, b[0], b[1], b[2], b[3], 8), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Removal and dummy

TEST_F(ExtUnitTest, AfterRemovalEveryTransferFailsAtOnceWhileLengthsStillAnswer) {
    BindWith({{11, 8, kGet | kSet}});
    m_removed.store(1, std::memory_order_release);
    LONGLONG v = 5;
    BYTE b[4][8] = {};
    const std::vector<std::function<HRESULT()>> transfers = {
        [&] { return m_ext->GetValue(11, &v); },
        [&] { return m_ext->SetValue(11, 1); },
        [&] { return m_ext->GetBuffer(11, b[0], 8); },
        [&] { return m_ext->SetBuffer(11, b[0], 8); },
        [&] { return m_ext->GetBufferChunked(11, b[0], 8); },
        [&] { return m_ext->SetBufferChunked(11, b[0], 13); },
        [&] { return m_ext->GetRangeValue(11, &v, &v, &v, &v); },
        [&] { return m_ext->GetRangeBuffer(11, b[0], b[1], b[2], b[3], 8); },
    };
    for (size_t i = 0; i < transfers.size(); ++i) EXPECT_EQ(transfers[i](), kDeviceGone) << i;
    EXPECT_EQ(Requests(), 0u);
    EXPECT_EQ(v, 5);
    ULONG length = 0;
    EXPECT_EQ(m_ext->GetControlLength(11, &length), S_OK);
    EXPECT_EQ(length, 8u);

    // A device that is gone before the flag is set answers with the same code, passed on unchanged.
    m_removed.store(0);
    m_filter->SetRemoved(true);
    EXPECT_EQ(m_ext->GetValue(11, &v), kDeviceGone);
}

TEST_F(ExtUnitTest, DummyFailsEveryOperationWithNotImplementedAndTouchesNothing) {
    std::unique_ptr<ExtUnitBase> dummy = std::make_unique<ExtUnitDummy>(&GUID_QVX_EXTENDED_UNIT, &m_removed);
    EXPECT_EQ(dummy->UnitGuid(), GUID_QVX_EXTENDED_UNIT);
    LONGLONG v = 5;
    ULONG length = 6;
    BYTE b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const BYTE items[24] = {1, 2, 3};
    const std::vector<std::function<HRESULT()>> calls = {
        [&] { return dummy->GetControlLength(1, &length); },
        [&] { return dummy->GetRangeBuffer(1, b, b, b, b, 8); },
        [&] { return dummy->GetRangeValue(1, &v, &v, &v, &v); },
        [&] { return dummy->GetBuffer(1, b, 8); },
        [&] { return dummy->GetValue(1, &v); },
        [&] { return dummy->SetBuffer(1, b, 8); },
        [&] { return dummy->SetValue(1, 1); },
        [&] { return dummy->SetBufferChunked(1, b, 8); },
        [&] { return dummy->GetBufferChunked(1, b, 8); },
        [&] { return dummy->GetBufferChunked(1, b, 0); },
    };
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), E_NOTIMPL) << i;
    dummy->ParseRangeValue(1, items, &v, &v, &v);
    dummy->ParseDefaultValue(1, items, &v);
    dummy->ParseRangeBuffer(1, items, b, b, b);
    dummy->ParseDefaultBuffer(1, items, b);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(Requests(), 0u);
}

}  // namespace
