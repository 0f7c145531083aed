// The simulated extension unit on the wire: what each request type answers by data length, the
// descriptor it builds, SET checks and the journal, its own faults and removed mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SimExtensionUnit.h"

namespace {

using sim::SimExtensionUnit;
using Bytes = std::vector<uint8_t>;

// Drives one simulated extension unit through its filter's KsProperty entry, as a caller with raw
// buffers would. The fixture gives the unit two controls and Send builds the node request, so a
// test states just an id, a request type and a length. Send refills m_data with guard bytes before
// the request goes out, and GuardIntact then tells whether an answer ran past the length it was
// given. An answer must be read from m_data before the next Send, which overwrites it.
DEFINE_GUID(kUnitGuid, 0x5B0C3E21, 0x7A44, 0x4D19, 0x8E, 0x62, 0x13, 0xF7, 0x0A, 0x9C, 0x55, 0x3D);
DEFINE_GUID(kOtherGuid, 0x0E7D6A90, 0x21B3, 0x4C58, 0x9F, 0x04, 0xA6, 0x2D, 0x71, 0xE8, 0x3B, 0xC2);
constexpr ULONG kNode = 7;
constexpr uint8_t kGuard = 0xCD;

class SimExtensionUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_unit = sim::AddExtensionUnit(m_filter, kNode, kUnitGuid);
        // Selector 2 holds 2 bytes and answers both GET and SET; selector 9 holds 10 bytes and
        // takes SET alone. The ids and lengths in the tests rest on these two.
        ASSERT_TRUE(m_unit->AddDerivedControl(2, 2));
        ASSERT_TRUE(m_unit->AddDerivedControl(9, 10, KSPROPERTY_TYPE_SET));
    }
    // Sends one node request with a data buffer of `length` bytes followed by guard bytes.
    HRESULT Send(ULONG id, ULONG type, ULONG length, ULONG* returned, const GUID& set = kUnitGuid) {
        // The 16 extra bytes lie past the length the unit is told, so an overrun of up to 16 bytes
        // changes a guard byte and stays inside the vector.
        m_data.assign(length + 16, kGuard);
        KSP_NODE r{};
        r.Property.Set = set;
        r.Property.Id = id;
        r.Property.Flags = KSPROPERTY_TYPE_TOPOLOGY | type;
        r.NodeId = kNode;
        // With length 0 the buffer pointer is null, which is how the size queries are sent.
        return m_filter.KsProperty(sim::kFilterPin, &r.Property, sizeof r, length ? m_data.data() : nullptr, length,
                                   returned);
    }
    bool GuardIntact(size_t from) const {
        for (size_t i = from; i < m_data.size(); ++i)
            if (m_data[i] != kGuard) return false;
        return true;
    }

    sim::SimKsFilter m_filter{sim::CameraProfile{}};
    std::shared_ptr<SimExtensionUnit> m_unit;
    Bytes m_data;
};

TEST_F(SimExtensionUnitTest, AnswersEachRequestTypeByDataLength) {
    constexpr ULONG kBasic = KSPROPERTY_TYPE_BASICSUPPORT, kDefaults = KSPROPERTY_TYPE_DEFAULTVALUES;
    struct Case {
        const char* name;
        ULONG id, type, length;
        HRESULT hr;
        ULONG returned;
    };
    // A range answer is 40 bytes of description, 16 of members header and three 2-byte values: 40
    // + 16 + 6 = 62. A default answer holds one value: 40 + 16 + 2 = 58. The descriptor is 16
    // bytes of GUID, 4 single bytes and a 2-byte bitmap that reaches selector 9, hence 22.
    const Case cases[] = {
        {"probe", 0, KSPROPERTY_TYPE_SETSUPPORT, 4, S_OK, 0},
        {"descriptor size query", 0, KSPROPERTY_TYPE_GET, 0, sim::kMoreData, 22},
        {"descriptor", 0, KSPROPERTY_TYPE_GET, 64, S_OK, 22},
        {"descriptor cut to the buffer", 0, KSPROPERTY_TYPE_GET, 18, S_OK, 18},
        {"length query", 2, KSPROPERTY_TYPE_GET, 0, sim::kMoreData, 2},
        {"length query of a write-only control", 9, KSPROPERTY_TYPE_GET, 0, sim::kMoreData, 10},
        {"get of a write-only control", 9, KSPROPERTY_TYPE_GET, 10, sim::kInvalidFunction, 0},
        {"get into a short buffer", 2, KSPROPERTY_TYPE_GET, 1, sim::kMoreData, 2},
        {"get", 2, KSPROPERTY_TYPE_GET, 8, S_OK, 2},
        {"range size query", 2, kBasic, 0, sim::kMoreData, 62},
        {"access flags", 2, kBasic, 4, S_OK, 4},
        {"range description", 2, kBasic, 40, S_OK, 40},
        {"whole range", 2, kBasic, 100, S_OK, 62},
        {"whole default", 2, kDefaults, 58, S_OK, 58},
        {"unknown control", 3, KSPROPERTY_TYPE_GET, 8, sim::kNotFound, 0},
        {"unit information is GET only", 0, kBasic, 40, sim::kNotFound, 0},
        {"unknown request type", 2, KSPROPERTY_TYPE_RELATIONS, 8, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no case expects, so a call that leaves the count unset fails even
        // where 0 is expected.
        ULONG returned = 0xFFFF;
        EXPECT_EQ(Send(c.id, c.type, c.length, &returned), c.hr);
        EXPECT_EQ(returned, c.returned);
        EXPECT_TRUE(GuardIntact(c.length));
    }
    // The range answer: description, members {RANGES, 6, 1}, step, minimum, maximum.
    ULONG returned = 0;
    ASSERT_EQ(Send(2, kBasic, 62, &returned), S_OK);
    KSPROPERTY_DESCRIPTION d{};
    KSPROPERTY_MEMBERSHEADER h{};
    std::memcpy(&d, m_data.data(), sizeof d);
    std::memcpy(&h, m_data.data() + 40, sizeof h);
    EXPECT_EQ(d.AccessFlags, ULONG(KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET));
    EXPECT_EQ(d.DescriptionSize, 62u);
    EXPECT_EQ(h.MembersFlags, KSPROPERTY_MEMBER_RANGES);
    // Little-endian 16-bit values: 0xEC 0xFF is 0xFFEC, which is -20.
    EXPECT_EQ(Bytes(m_data.begin() + 56, m_data.begin() + 62), (Bytes{1, 0, 0xEC, 0xFF, 21, 0}));  // 1, -20, 21
}

TEST_F(SimExtensionUnitTest, DescriptorCoversTheControlsOfSelectorsUpTo32) {
    m_unit->AddDerivedControl(32, 1);
    m_unit->AddDerivedControl(40, 1);  // beyond the bitmap: answered, not advertised
    Bytes expected(16);
    std::memcpy(expected.data(), &kUnitGuid, 16);
    // Selector s sets bit s - 1 of the bitmap: 2 gives 0x02 in the first byte, 9 gives 0x01 in the
    // second, 32 gives 0x80 in the fourth. The leading 3 counts these selectors without 40, and
    // the 4 is the bitmap's length in bytes.
    expected.insert(expected.end(), {3, 1, 1, 4, 0x02, 0x01, 0x00, 0x80});
    EXPECT_EQ(m_unit->Descriptor(), expected);
}

TEST_F(SimExtensionUnitTest, SetNeedsTheExactLengthAndIsJournalled) {
    ULONG returned = 0;
    EXPECT_EQ(Send(2, KSPROPERTY_TYPE_SET, 3, &returned), E_INVALIDARG);
    Bytes value;
    ASSERT_TRUE(m_unit->ControlValue(2, &value));
    EXPECT_EQ(value, sim::XuBytes(3, 2));  // unchanged: the derived value s + 1
    EXPECT_TRUE(m_unit->Writes().empty());
    ASSERT_EQ(Send(2, KSPROPERTY_TYPE_SET, 2, &returned), S_OK);  // the guard bytes are the data
    ASSERT_TRUE(m_unit->ControlValue(2, &value));
    EXPECT_EQ(value, (Bytes{kGuard, kGuard}));
    ASSERT_EQ(m_unit->Writes().size(), 1u);
    EXPECT_EQ(m_unit->Writes()[0].selector, 2u);
}

TEST_F(SimExtensionUnitTest, FaultsOtherSetsAndRemovalAnswerWithoutWriting) {
    ULONG returned = 0;
    EXPECT_EQ(Send(2, KSPROPERTY_TYPE_GET, 8, &returned, kOtherGuid), sim::kSetNotFound);
    m_unit->FailRequests(2, KSPROPERTY_TYPE_GET, E_ABORT);
    EXPECT_EQ(Send(2, KSPROPERTY_TYPE_GET, 8, &returned), E_ABORT);
    EXPECT_EQ(Send(2, KSPROPERTY_TYPE_BASICSUPPORT, 4, &returned), S_OK);  // another type still answers
    m_unit->ClearFaults();
    m_unit->AnswerShort(2, KSPROPERTY_TYPE_GET, 1);
    EXPECT_EQ(Send(2, KSPROPERTY_TYPE_GET, 8, &returned), S_OK);
    EXPECT_EQ(returned, 1u);
    // Only the first byte may have changed: the short answer reports success with 1 byte, not the
    // control's 2.
    EXPECT_TRUE(GuardIntact(1));
    m_unit->SetRemoved(true);
    EXPECT_EQ(Send(0, KSPROPERTY_TYPE_SETSUPPORT, 4, &returned), sim::kDeviceGone);
    EXPECT_TRUE(GuardIntact(0));
    // Every request was logged by the filter at the unit's node.
    const auto log = m_filter.Log();
    // The five Sends above, among them the one for the other set and the one after removal: a
    // refused request is logged too.
    ASSERT_EQ(log.size(), 5u);
    for (const auto& r : log) EXPECT_EQ(r.nodeId, kNode);
}

}  // namespace
