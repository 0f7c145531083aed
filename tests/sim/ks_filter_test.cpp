// The simulated KS filter: replies of the standard and extended controls, ranges derived from ids,
// buffer checks, the request log, injected faults, short answers, removal and node handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SimKsFilter.h"

namespace {

using sim::SimKsFilter;

// Differs from the fills the tests use (0, 0x5A, 0x11 and 0x22), so a fill value or a run of zeros
// written past the data changes a guard byte.
constexpr uint8_t kGuard = 0xCD;
constexpr size_t kGuardBytes = 16;

// The gaps matter as much as the entries: camera control 5 and extended control 30 are absent, and
// the tests ask for both to see the not-found answer. Adding either id here would break those
// checks.
sim::CameraProfile TestProfile() {
    sim::CameraProfile p;
    p.cameraControlIds = {0, 3, 4, 8};
    p.videoProcAmpIds = {0, 2, 13};
    // In order: id, current flags, capability, payload bytes, payload value. The ExtendedControls
    // test reads them back behind a 32-byte header, so control 35 answers 32 + 8 = 40 bytes and
    // control 16 answers 32 + 24 = 56.
    p.extendedControls = {{35, 0x1, 0x2, 8, 0x77}, {16, 16, 0x110, 24, 16}};
    return p;
}

KSPROPERTY Request(const GUID& set, ULONG id, ULONG flags) {
    KSPROPERTY r{};
    r.Set = set;
    r.Id = id;
    r.Flags = flags;
    return r;
}

// A data buffer of `length` bytes followed by guard bytes that no reply may touch.
struct Data {
    // The whole vector starts as guard bytes, then the first `size` of them take the fill. With
    // size 0 the vector still holds 16 bytes, so get() has real storage behind it.
    explicit Data(size_t size, uint8_t fill = 0) : bytes(size + kGuardBytes, kGuard), length(size) {
        std::memset(bytes.data(), fill, size);
    }
    uint8_t* get() { return bytes.data(); }
    ULONG size() const { return ULONG(length); }
    bool GuardIntact() const {
        for (size_t i = length; i < bytes.size(); ++i)
            if (bytes[i] != kGuard) return false;
        return true;
    }
    // Copies instead of casting the pointer, because the offsets need not suit the alignment of T.
    // There is no bounds check: the caller keeps offset + sizeof(T) inside the buffer, and a read
    // past `length` returns guard bytes.
    template <class T>
    T At(size_t offset) const {
        T v{};
        std::memcpy(&v, bytes.data() + offset, sizeof v);
        return v;
    }
    std::vector<uint8_t> bytes;
    size_t length;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own filter: controls
// at their defaults, an empty log and no faults left from another test.
class SimKsFilterTest : public ::testing::Test {
protected:
    // A zero-length buffer goes out as a null pointer. Tests that need null data with a nonzero
    // length, or a malformed request, call KsProperty themselves.
    HRESULT Send(const GUID& set, ULONG id, ULONG flags, Data& data, ULONG* returned, ULONG pin = sim::kFilterPin) {
        KSPROPERTY r = Request(set, id, flags);
        return m_filter.KsProperty(pin, &r, sizeof r, data.length ? data.get() : nullptr, data.size(), returned);
    }
    // GET of a control's value structure: value and flags.
    void GetValue(const GUID& set, ULONG id, LONG* value, ULONG* flags) {
        // The structure opens with the 24-byte KSPROPERTY (16 for the set, 4 for the id, 4 for the
        // flags), so the value sits at 24, the flags at 28 and the capabilities at 32. Alignment
        // to 8 rounds the 36 bytes up to 40.
        Data d(sim::kControlValueSize);
        ULONG returned = 0;
        // A failed ASSERT returns from this helper only. The calling test runs on, with *value and
        // *flags as they were before the call.
        ASSERT_EQ(Send(set, id, KSPROPERTY_TYPE_GET, d, &returned), S_OK);
        ASSERT_EQ(returned, sim::kControlValueSize);
        *value = d.At<LONG>(24);
        *flags = d.At<ULONG>(28);
    }

    SimKsFilter m_filter{TestProfile()};
};

TEST(DerivedControlRange, DependsOnSetAndId) {
    struct Case {
        const GUID* set;
        ULONG id;
        LONG minimum, maximum, defaultValue;
    };
    // The general rule is a half-width of 10 * (id + 1) around 0 for camera controls and around
    // 1000 for proc amp controls, with the id added to the centre as default. Proc amp 3 gives
    // 1000 - 40 = 960, 1000 + 40 = 1040 and 1003. Camera 8 and proc amp 6 and 13 have fixed ranges
    // instead.
    const Case cases[] = {
        {&PROPSETID_VIDCAP_CAMERACONTROL, 0, -10, 10, 0},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 3, -40, 40, 3},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 4, -50, 50, 4},
        {&PROPSETID_VIDCAP_CAMERACONTROL, 8, 0, 1, 0},  // privacy: a boolean
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 990, 1010, 1000},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 3, 960, 1040, 1003},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 6, 0, 1, 1},   // colour enable
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, 13, 0, 3, 2},  // power-line frequency
    };
    for (const auto& c : cases) {
        sim::ControlRange r;
        ASSERT_TRUE(sim::DerivedControlRange(*c.set, c.id, &r)) << c.id;
        EXPECT_EQ(r.minimum, c.minimum) << c.id;
        EXPECT_EQ(r.maximum, c.maximum) << c.id;
        EXPECT_EQ(r.defaultValue, c.defaultValue) << c.id;
        EXPECT_EQ(r.step, 1);
        // The camera constants serve the proc amp cases too, since AUTO is 1 and MANUAL is 2 in
        // both sets.
        EXPECT_EQ(r.capabilities, ULONG(KSPROPERTY_CAMERACONTROL_FLAGS_AUTO | KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
    }
    sim::ControlRange r;
    // Extended controls take their values from the profile, so no range is derived for that set
    // whatever the id.
    EXPECT_FALSE(sim::DerivedControlRange(KSPROPERTYSETID_ExtendedCameraControl, 0, &r));
}

TEST_F(SimKsFilterTest, GetSetRoundTripAndRangeChecks) {
    LONG value = 0;
    ULONG flags = 0;
    GetValue(PROPSETID_VIDCAP_CAMERACONTROL, 3, &value, &flags);
    EXPECT_EQ(value, 3);  // the default
    EXPECT_EQ(flags, ULONG(KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));

    struct Case {
        LONG value;
        ULONG flags;
        HRESULT expected;
    };
    // The order counts, because the cases share one control and each starts from the value the
    // last one left. The range of camera control 3 is -40 to 40, so the first four cases sit on
    // and just outside its two ends.
    const Case cases[] = {
        {40, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, S_OK},
        {-40, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, S_OK},
        {41, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, E_INVALIDARG},   // above the maximum
        {-41, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, E_INVALIDARG},  // below the minimum
        {7, 0, E_INVALIDARG},                                        // no mode
        {7, 0x10, E_INVALIDARG},                                     // not a capability
        {999, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO, S_OK},            // auto: the value is not taken
        {12, 3, S_OK},                                               // capability flags, as some callers send
    };
    // Follows the last accepted manual SET: 3, then 40, then -40, which survives the four refused
    // requests and the auto one, and finally 12.
    LONG expectedValue = 3;
    for (const auto& c : cases) {
        Data d(sim::kControlValueSize);
        // The first 24 bytes of the data stay zero. The SET still reaches control 3, because the
        // separate request names the control, not the copy of the header in the data.
        std::memcpy(d.get() + 24, &c.value, 4);
        std::memcpy(d.get() + 28, &c.flags, 4);
        // Starts at a value no reply gives, so the zero checked below must have been written by
        // the filter, on refused requests as well.
        ULONG returned = 99;
        EXPECT_EQ(Send(PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_SET, d, &returned), c.expected) << c.value;
        EXPECT_EQ(returned, 0u);
        if (c.expected == S_OK && (c.flags & KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL)) expectedValue = c.value;
        // Read back after refused requests too: an error must leave the stored value alone.
        GetValue(PROPSETID_VIDCAP_CAMERACONTROL, 3, &value, &flags);
        EXPECT_EQ(value, expectedValue) << c.value;
    }
    // The accessor and the GET path must agree. Both mode bits of the last SET are kept as sent,
    // so the flags are 3 and not just MANUAL.
    EXPECT_TRUE(m_filter.ControlValue(PROPSETID_VIDCAP_CAMERACONTROL, 3, &value, &flags));
    EXPECT_EQ(value, 12);
    EXPECT_EQ(flags, 3u);
}

TEST_F(SimKsFilterTest, BasicSupportAndDefaultValuesByLength) {
    struct Case {
        ULONG flags;
        ULONG length;
        HRESULT expected;
        ULONG returned;
    };
    // The reply is the largest piece that fits: 4 bytes of access flags, the 40-byte description,
    // or the whole. Basic support totals 40 + 16 for the members header + 16 for the stepped range
    // = 72, so a 71-byte buffer gets 40. Default values total 40 + 16 + 4 = 60. Under 4 bytes
    // nothing fits, and the full size is returned with kMoreData.
    const Case cases[] = {
        {KSPROPERTY_TYPE_BASICSUPPORT, 2, sim::kMoreData, 72},
        {KSPROPERTY_TYPE_BASICSUPPORT, 4, S_OK, 4},
        {KSPROPERTY_TYPE_BASICSUPPORT, 39, S_OK, 4},
        {KSPROPERTY_TYPE_BASICSUPPORT, 40, S_OK, 40},
        {KSPROPERTY_TYPE_BASICSUPPORT, 71, S_OK, 40},
        {KSPROPERTY_TYPE_BASICSUPPORT, 72, S_OK, 72},
        {KSPROPERTY_TYPE_BASICSUPPORT, 200, S_OK, 72},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 3, sim::kMoreData, 60},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 40, S_OK, 40},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 60, S_OK, 60},
    };
    for (const auto& c : cases) {
        Data d(c.length);
        ULONG returned = 0;
        EXPECT_EQ(Send(PROPSETID_VIDCAP_VIDEOPROCAMP, 2, c.flags, d, &returned), c.expected) << c.length;
        EXPECT_EQ(returned, c.returned) << c.length;
        EXPECT_TRUE(d.GuardIntact()) << c.length;
        if (c.expected != S_OK) continue;
        if (c.returned >= 4) {
            EXPECT_EQ(d.At<ULONG>(0), ULONG(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET));
        }
        if (c.returned >= 40) {
            // The description states the size of the whole reply even when only its 40 bytes were
            // returned, so a caller can size its next buffer from it.
            EXPECT_EQ(d.At<ULONG>(4), c.flags == KSPROPERTY_TYPE_BASICSUPPORT ? 72u : 60u);
            EXPECT_EQ(d.At<GUID>(8), KSPROPTYPESETID_General);
            EXPECT_EQ(d.At<ULONG>(32), 1u);  // one members list
        }
        if (c.flags == KSPROPERTY_TYPE_BASICSUPPORT && c.returned == 72) {
            EXPECT_EQ(d.At<ULONG>(40), ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
            // Size of one member, here a stepped range: step, reserved, minimum and maximum, 4
            // bytes each. The next field is the number of members.
            EXPECT_EQ(d.At<ULONG>(44), 16u);
            EXPECT_EQ(d.At<ULONG>(48), 1u);
            EXPECT_EQ(d.At<ULONG>(56), 1u);     // step
            EXPECT_EQ(d.At<LONG>(64), 970);     // proc amp 2: 1000 - 30
            EXPECT_EQ(d.At<LONG>(68), 1030);
        }
        if (c.flags == KSPROPERTY_TYPE_DEFAULTVALUES && c.returned == 60) {
            EXPECT_EQ(d.At<ULONG>(40), ULONG(KSPROPERTY_MEMBER_VALUES));
            EXPECT_EQ(d.At<ULONG>(52), ULONG(KSPROPERTY_MEMBER_FLAG_DEFAULT));
            // The single default follows the members header directly, at 40 + 16 = 56, and is 1000
            // + 2 for proc amp 2.
            EXPECT_EQ(d.At<LONG>(56), 1002);
        }
    }
}

TEST_F(SimKsFilterTest, BadRequestsGetTheDocumentedErrorsAndWriteNothing) {
    // Buffer checks of a GET.
    struct Case {
        ULONG length;
        bool nullData;
        HRESULT expected;
        ULONG returned;
    };
    // Null data is an error at any length and reports no size, while a real buffer that is too
    // short gets kMoreData and the 40 bytes needed. For a GET of a standard control, a null buffer
    // is therefore no way to ask for the length.
    const Case cases[] = {
        {0, true, E_INVALIDARG, 0},
        {40, true, E_INVALIDARG, 0},
        {1, false, sim::kMoreData, 40},
        {39, false, sim::kMoreData, 40},
        {40, false, S_OK, 40},
    };
    for (const auto& c : cases) {
        Data d(c.length, 0x5A);
        KSPROPERTY r = Request(PROPSETID_VIDCAP_CAMERACONTROL, 4, KSPROPERTY_TYPE_GET);
        ULONG returned = 7;
        EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r, sizeof r, c.nullData ? nullptr : d.get(), c.length, &returned),
                  c.expected)
            << c.length;
        EXPECT_EQ(returned, c.returned) << c.length;
        EXPECT_TRUE(d.GuardIntact()) << c.length;
        if (c.expected != S_OK) {
            // Looks for the 0x5A fill over the whole buffer, so even a partial reply ahead of the
            // error would be caught.
            for (size_t i = 0; i < c.length; ++i) ASSERT_EQ(d.bytes[i], 0x5A) << c.length;
        }
    }

    Data d(sim::kControlValueSize);
    ULONG returned = 0;
    KSPROPERTY r = Request(PROPSETID_VIDCAP_CAMERACONTROL, 4, KSPROPERTY_TYPE_GET);
    // One byte less than a KSPROPERTY is already refused, as are a null request and a null pointer
    // for the returned size.
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r, sizeof r - 1, d.get(), d.size(), &returned), E_INVALIDARG);
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, nullptr, sizeof r, d.get(), d.size(), &returned), E_INVALIDARG);
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r, sizeof r, d.get(), d.size(), nullptr), E_INVALIDARG);
    // Unknown set, unlisted id, unknown request type, SETSUPPORT of a served set.
    EXPECT_EQ(Send(PROPSETID_VIDCAP_VIDEOCONTROL, 0, KSPROPERTY_TYPE_GET, d, &returned), sim::kSetNotFound);
    // A served set with an id outside the profile gives kNotFound; a set the filter does not serve
    // at all gives kSetNotFound.
    EXPECT_EQ(Send(PROPSETID_VIDCAP_CAMERACONTROL, 5, KSPROPERTY_TYPE_GET, d, &returned), sim::kNotFound);
    EXPECT_EQ(Send(PROPSETID_VIDCAP_CAMERACONTROL, 4, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, d, &returned),
              E_INVALIDARG);
    // SETSUPPORT asks about the set, so id 5 succeeds here although the GET of the same id was
    // refused just above. Nothing is written, hence zero bytes.
    EXPECT_EQ(Send(PROPSETID_VIDCAP_CAMERACONTROL, 5, KSPROPERTY_TYPE_SETSUPPORT, d, &returned), S_OK);
    EXPECT_EQ(returned, 0u);
}

TEST_F(SimKsFilterTest, LogRecordsEveryRequest) {
    Data d(sim::kControlValueSize);
    ULONG returned = 0;
    ASSERT_EQ(Send(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, d, &returned, 2), S_OK);
    Data shortData(8);
    EXPECT_EQ(Send(PROPSETID_VIDCAP_VIDEOPROCAMP, 13, KSPROPERTY_TYPE_GET, shortData, &returned), sim::kMoreData);
    // KSMETHOD and KSPROPERTY share the KSIDENTIFIER layout, so the same helper can build a method
    // request.
    KSPROPERTY method = Request(PROPSETID_VIDCAP_VIDEOPROCAMP, 1, KSMETHOD_TYPE_SEND);
    EXPECT_EQ(m_filter.KsMethod(sim::kFilterPin, &method, sizeof method, nullptr, 0, &returned), sim::kSetNotFound);

    // Taken by value, so the entries checked below do not depend on what later happens to the
    // filter's own log.
    const auto log = m_filter.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, sim::KsRequestKind::Property);
    EXPECT_EQ(log[0].pinId, 2u);
    EXPECT_EQ(log[0].set, PROPSETID_VIDCAP_VIDEOPROCAMP);
    EXPECT_EQ(log[0].id, 0u);
    EXPECT_EQ(log[0].flags, ULONG(KSPROPERTY_TYPE_GET));
    EXPECT_EQ(log[0].nodeId, sim::kNoNode);
    EXPECT_EQ(log[0].requestLength, ULONG(sizeof(KSPROPERTY)));
    EXPECT_EQ(log[0].dataLength, 40u);
    EXPECT_EQ(log[0].bytesReturned, 40u);
    EXPECT_EQ(log[0].result, S_OK);
    EXPECT_EQ(log[1].id, 13u);
    EXPECT_EQ(log[1].dataLength, 8u);
    // For a refused short buffer the log holds the size that was asked for, 40, not a count of
    // bytes written.
    EXPECT_EQ(log[1].bytesReturned, 40u);
    EXPECT_EQ(log[1].result, sim::kMoreData);
    EXPECT_EQ(log[2].kind, sim::KsRequestKind::Method);
    // Counts by set, id and request type, and includes requests that failed: the only GET of id 13
    // ended in kMoreData.
    EXPECT_EQ(m_filter.CountRequests(PROPSETID_VIDCAP_VIDEOPROCAMP, 13, KSPROPERTY_TYPE_GET), 1u);
    m_filter.ClearLog();
    EXPECT_TRUE(m_filter.Log().empty());
}

TEST_F(SimKsFilterTest, InjectedFailuresShortAnswersAndRemoval) {
    ULONG returned = 0;
    m_filter.FailRequests(PROPSETID_VIDCAP_CAMERACONTROL, 4, E_FAIL);
    Data d(sim::kControlValueSize, 0x11);
    EXPECT_EQ(Send(PROPSETID_VIDCAP_CAMERACONTROL, 4, KSPROPERTY_TYPE_GET, d, &returned), E_FAIL);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(d.At<uint32_t>(24), 0x11111111u);  // nothing written
    EXPECT_EQ(Send(PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_GET, d, &returned), S_OK);  // another id

    // A short answer: only the first 28 bytes come back (the value, not the flags).
    m_filter.ClearFaults();
    // Bytes 0 to 27 cover the 24-byte header and the value at 24. The result stays S_OK, so a
    // caller notices the cut only by looking at the returned size.
    m_filter.AnswerShort(PROPSETID_VIDCAP_CAMERACONTROL, 3, 28);
    Data s(sim::kControlValueSize, 0x22);
    EXPECT_EQ(Send(PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_GET, s, &returned), S_OK);
    EXPECT_EQ(returned, 28u);
    EXPECT_EQ(s.At<LONG>(24), 3);
    EXPECT_EQ(s.At<uint32_t>(28), 0x22222222u);
    EXPECT_EQ(s.At<uint32_t>(32), 0x22222222u);

    m_filter.ClearFaults();
    m_filter.FailAllRequests(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Send(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, d, &returned),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

    m_filter.ClearFaults();
    m_filter.SetRemoved(true);
    EXPECT_EQ(Send(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, d, &returned), sim::kDeviceGone);
    // Removal is checked before the arguments: the same null request on a present filter gives
    // E_INVALIDARG.
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, nullptr, 0, nullptr, 0, &returned), sim::kDeviceGone);
    EXPECT_EQ(m_filter.KsEvent(sim::kFilterPin, nullptr, 0, nullptr, 0, &returned), sim::kDeviceGone);
    EXPECT_EQ(m_filter.Log().back().result, sim::kDeviceGone);
    m_filter.SetRemoved(false);
    EXPECT_EQ(Send(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, d, &returned), S_OK);
}

TEST_F(SimKsFilterTest, ExtendedControls) {
    ULONG returned = 0;
    Data d(32 + 8);
    ASSERT_EQ(Send(KSPROPERTYSETID_ExtendedCameraControl, 35, KSPROPERTY_TYPE_GET, d, &returned, 0), S_OK);
    EXPECT_EQ(returned, 40u);
    EXPECT_EQ(d.At<ULONG>(0), KSCAMERA_EXTENDEDPROP_VERSION);
    // Pin 0 comes back in the header. Without a pin, as in the request for control 16 below, the
    // field holds the filter scope instead.
    EXPECT_EQ(d.At<ULONG>(4), 0u);  // the stream it was asked through
    EXPECT_EQ(d.At<ULONG>(8), 40u);
    EXPECT_EQ(d.At<ULONGLONG>(16), 0x1u);
    EXPECT_EQ(d.At<ULONGLONG>(24), 0x2u);
    EXPECT_EQ(d.At<ULONGLONG>(32), 0x77u);

    // EV compensation: a 24-byte payload; a 40-byte buffer is short.
    EXPECT_EQ(Send(KSPROPERTYSETID_ExtendedCameraControl, 16, KSPROPERTY_TYPE_GET, d, &returned), sim::kMoreData);
    // The whole size needed, 32 + 24, and not the 16 bytes that were lacking.
    EXPECT_EQ(returned, 56u);
    EXPECT_TRUE(d.GuardIntact());
    Data ev(56);
    ASSERT_EQ(Send(KSPROPERTYSETID_ExtendedCameraControl, 16, KSPROPERTY_TYPE_GET, ev, &returned), S_OK);
    EXPECT_EQ(ev.At<ULONG>(4), KSCAMERA_EXTENDEDPROP_FILTERSCOPE);
    EXPECT_EQ(ev.At<ULONGLONG>(24), 0x110u);

    // SET stores the flags; an id the profile lacks is not found.
    Data set(40);
    const ULONGLONG flags = KSCAMERA_EXTENDEDPROP_FACEAUTH_MODE_ALTERNATIVE_FRAME_ILLUMINATION;
    // The flags field is at offset 16 of the header. The rest of the buffer stays zero, and the
    // SET is accepted without version or size filled in.
    std::memcpy(set.get() + 16, &flags, sizeof flags);
    EXPECT_EQ(Send(KSPROPERTYSETID_ExtendedCameraControl, 35, KSPROPERTY_TYPE_SET, set, &returned), S_OK);
    ULONGLONG stored = 0;
    EXPECT_TRUE(m_filter.ExtendedControlFlags(35, &stored));
    EXPECT_EQ(stored, flags);
    EXPECT_EQ(Send(KSPROPERTYSETID_ExtendedCameraControl, 30, KSPROPERTY_TYPE_GET, d, &returned), sim::kNotFound);
    Data basic(4);
    EXPECT_EQ(Send(KSPROPERTYSETID_ExtendedCameraControl, 35, KSPROPERTY_TYPE_BASICSUPPORT, basic, &returned), S_OK);
    EXPECT_EQ(returned, 4u);
}

// A node handler that records what it was given and answers a fixed byte.
class RecordingNode final : public sim::KsNodeHandler {
public:
    HRESULT HandleNodeProperty(const KSP_NODE& request, void* data, ULONG dataLength, ULONG* bytesReturned) override {
        // Recorded before the buffer check, so a length query counts as a call too.
        last = request;
        calls++;
        if (!data || dataLength < 1) {
            *bytesReturned = 1;
            // With no room for the single byte, the size needed goes back instead of data, which
            // is how a caller asks for the length.
            return sim::kMoreData;
        }
        *static_cast<uint8_t*>(data) = 0xA5;
        *bytesReturned = 1;
        return S_OK;
    }
    KSP_NODE last{};
    int calls = 0;
};

// A set the filter does not serve itself, so a successful answer can only have come from the node
// handler.
DEFINE_GUID(kUnit, 0x0B6E5F21, 0x4C3A, 0x4D2E, 0x9A, 0x10, 0x55, 0x21, 0x7C, 0x3E, 0x90, 0x41);

TEST_F(SimKsFilterTest, TopologyRequestsGoToTheirNode) {
    auto node = std::make_shared<RecordingNode>();
    m_filter.AddNodeHandler(5, node);

    KSP_NODE r{};
    r.Property = Request(kUnit, 2, KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_GET);
    r.NodeId = 5;
    Data d(4);
    ULONG returned = 0;
    // KSP_NODE begins with its KSPROPERTY, so the pointer is to that member while the length
    // covers the node id behind it.
    ASSERT_EQ(m_filter.KsProperty(1, &r.Property, sizeof r, d.get(), d.size(), &returned), S_OK);
    EXPECT_EQ(node->calls, 1);
    EXPECT_EQ(node->last.Property.Set, kUnit);
    EXPECT_EQ(node->last.Property.Id, 2u);
    EXPECT_EQ(node->last.NodeId, 5u);
    EXPECT_EQ(d.bytes[0], 0xA5);
    EXPECT_EQ(m_filter.Log().back().nodeId, 5u);
    EXPECT_EQ(m_filter.Log().back().pinId, 1u);

    // A length query: the handler's answer goes back as it is.
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r.Property, sizeof r, nullptr, 0, &returned), sim::kMoreData);
    EXPECT_EQ(returned, 1u);

    // Short KSP_NODE, unknown node, and faults ahead of the handler.
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r.Property, sizeof(KSPROPERTY), d.get(), d.size(), &returned),
              E_INVALIDARG);
    r.NodeId = 6;
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r.Property, sizeof r, d.get(), d.size(), &returned),
              sim::kSetNotFound);
    r.NodeId = 5;
    // kAnyId makes the fault cover the whole set, so the request for id 2 fails before it reaches
    // the node.
    m_filter.FailRequests(kUnit, sim::kAnyId, E_FAIL);
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r.Property, sizeof r, d.get(), d.size(), &returned), E_FAIL);
    // The fault above is still set, so kDeviceGone here shows that removal goes ahead of injected
    // faults.
    m_filter.SetRemoved(true);
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r.Property, sizeof r, d.get(), d.size(), &returned),
              sim::kDeviceGone);
    // Only the first GET and the length query got through. The short request, the unknown node,
    // the fault and the removal were all answered ahead of the handler.
    EXPECT_EQ(node->calls, 2);

    m_filter.SetRemoved(false);
    m_filter.ClearFaults();
    m_filter.RemoveNodeHandler(5);
    EXPECT_EQ(m_filter.KsProperty(sim::kFilterPin, &r.Property, sizeof r, d.get(), d.size(), &returned),
              sim::kSetNotFound);
    // The test's own pointer is the last one, so the filter let go of its reference on removal.
    EXPECT_EQ(node.use_count(), 1);
}

}  // namespace
