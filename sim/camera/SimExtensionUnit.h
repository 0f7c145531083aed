// Simulated UVC extension units: what the camera's UVC driver answers for the topology node of one
// extension unit. A unit plugs into a SimKsFilter as the node handler of its node (the filter logs
// every request and applies its own failure, short-answer and removed rules first).
//
// Requests a unit answers (KSP_NODE, property set = the unit's GUID; the request type is the flag
// word without KSPROPERTY_TYPE_TOPOLOGY):
//   - any request of another property set: kSetNotFound (the node carries another unit);
//   - SETSUPPORT of any id: S_OK, nothing written (the node probe);
//   - GET of id 0 (unit information): the unit descriptor from its GUID field on (see Descriptor),
//     cut to the caller's buffer; a null buffer or a zero length gets kMoreData with the size;
//   - id 1..255 that is no control of the unit, or any other request of id 0: kNotFound;
//   - BASICSUPPORT by data length: < 4 kMoreData (needs the full size); 4..39 the access flags
//     (4 bytes); 40..full-1 the KSPROPERTY_DESCRIPTION with DescriptionSize = full; >= full the
//     description, a KSPROPERTY_MEMBERSHEADER {RANGES, 3 * length, 1, 0} and the items step,
//     minimum, maximum (each of the control's length). A control without a range answers the
//     description alone (full = 40, no members list);
//   - DEFAULTVALUES likewise with a members header {VALUES, length, 1, MEMBER_FLAG_DEFAULT} and the
//     default item (full = 56 + length; 40 without a default);
//   - GET: a zero length (null buffer allowed) gets kMoreData with the control's length as the byte
//     count (the driver's length query, answered for every control); else it needs the GET access
//     bit (else kInvalidFunction); a buffer shorter than the control gets kMoreData with the length;
//     else the current value (length bytes);
//   - SET: needs the SET access bit (else kInvalidFunction); the data length must equal the
//     control's length (E_INVALIDARG otherwise, value unchanged); the value is stored and the
//     write journalled;
//   - any other request type: E_INVALIDARG; a null buffer with a nonzero length: E_INVALIDARG.
// Nothing is written past the caller's length; *bytesReturned is set on every path.
//
// Values are derived from the selector (DerivedXuControl), so that a swapped selector shows.
//
// Faults of one unit (selector kAnyId and request type kAnyRequestType match all), checked in this
// order: removed mode (every request kDeviceGone); failure rules (the hr, nothing written); scripted
// answers (the hr with *bytesReturned = the count, nothing written); description patches (the
// DescriptionSize and/or MembersFlags of a BASICSUPPORT or DEFAULTVALUES answer replaced; the size
// steps above then use the patched size, and a whole answer is cut to it, as a device whose size
// field lies would send); short answers (a successful answer cut to at most the count, bytes past
// it left as the caller had them). The unit descriptor can be replaced by raw bytes.
//
// Threads: any thread; the unit's state is guarded by one internal lock, which is not held while
// the value hooks (ReadCurrent / WriteCurrent) run.
#pragma once
#include <ks.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "SimKsFilter.h"

namespace sim {

inline constexpr ULONG kAnyRequestType = 0xFFFFFFFFu;
inline constexpr HRESULT kInvalidFunction = HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION);  // 0x80070001

// One control of a simulated unit. Every item vector has the control's length (value.size()).
struct XuControl {
    ULONG selector = 0;                                          // 1..255 (1..32 show in the descriptor)
    ULONG accessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;  // the BASICSUPPORT access answer
    std::vector<uint8_t> value;                                  // current value
    bool hasRange = true;
    std::vector<uint8_t> step, minimum, maximum;
    bool hasDefault = true;
    std::vector<uint8_t> defaultValue;

    ULONG Length() const { return ULONG(value.size()); }
};

// A control whose values follow from its selector s. For a length of 1, 2, 4 or 8 bytes the items
// are little-endian signed integers: minimum -s*k, maximum s*k + 1, step 1, default s, current value
// s + 1, with k = 1 for 1-byte controls and 10 otherwise (so minimum, maximum, step, default and
// value all differ). For other lengths, byte i of the current value is (s * 16 + i), of the default
// (s + i), of the minimum s, of the maximum (0xF0 | i), of the step 1.
XuControl DerivedXuControl(ULONG selector, ULONG length,
                           ULONG accessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
// The low `length` bytes of v, little-endian.
std::vector<uint8_t> XuBytes(int64_t v, ULONG length);

// One successful SET, as the unit received it.
struct XuWrite {
    ULONG selector = 0;
    std::vector<uint8_t> data;
};

class SimExtensionUnit : public KsNodeHandler {
public:
    explicit SimExtensionUnit(const GUID& unitGuid);
    ~SimExtensionUnit() override = default;
    SimExtensionUnit(const SimExtensionUnit&) = delete;
    SimExtensionUnit& operator=(const SimExtensionUnit&) = delete;

    const GUID& UnitGuid() const { return m_unitGuid; }

    // Controls. A control replaces an earlier one of the same selector. False (nothing changed) for a
    // selector outside 1..255, an empty value, or an item vector whose size is not the length.
    bool AddControl(XuControl control);
    bool AddDerivedControl(ULONG selector, ULONG length,
                           ULONG accessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    void RemoveControl(ULONG selector);
    // Current value of a control; false when the unit has no such control.
    bool ControlValue(ULONG selector, std::vector<uint8_t>* value) const;
    // Replaces the current value; false when there is no such control or the size differs.
    bool SetControlValue(ULONG selector, const std::vector<uint8_t>& value);

    // The unit-information answer: the raw bytes when set, else built from the controls: the GUID,
    // N = number of controls with selectors 1..32, one input pin (source id 1), a bitmap of the
    // fewest bytes (at least 1) that covers the highest such selector.
    std::vector<uint8_t> Descriptor() const;
    void SetDescriptor(std::vector<uint8_t> bytes);
    void ResetDescriptor();
    // A descriptor laid out from its fields (for corrupt ones, any values).
    static std::vector<uint8_t> BuildDescriptor(const GUID& unitGuid, uint8_t controlCount,
                                                const std::vector<uint8_t>& sourceIds,
                                                const std::vector<uint8_t>& bitmap);

    // Faults (see the top of this file).
    void FailRequests(ULONG selector, ULONG requestType, HRESULT hr);
    void ScriptAnswer(ULONG selector, ULONG requestType, HRESULT hr, ULONG bytesReturned);
    void PatchDescription(ULONG selector, ULONG requestType, std::optional<ULONG> descriptionSize,
                          std::optional<ULONG> membersFlags);
    void AnswerShort(ULONG selector, ULONG requestType, ULONG bytes);
    void ClearFaults();
    void SetRemoved(bool removed);

    // Successful SETs of controls, oldest first.
    std::vector<XuWrite> Writes() const;
    void ClearWrites();

    HRESULT HandleNodeProperty(const KSP_NODE& request, void* data, ULONG dataLength,
                               ULONG* bytesReturned) override;

protected:
    // The current value of a control of `length` bytes, read for a GET or written by a SET whose
    // checks passed. A derived unit (a command engine, say) overrides them; the defaults use the
    // stored value. Called without the unit's lock.
    virtual HRESULT ReadCurrent(ULONG selector, uint8_t* out, ULONG length);
    virtual HRESULT WriteCurrent(ULONG selector, const uint8_t* in, ULONG length);

private:
    enum class RuleKind : uint8_t { Fail, Script, Patch, Short };
    struct Rule {
        RuleKind kind;
        ULONG selector;
        ULONG requestType;
        HRESULT hr = S_OK;
        ULONG bytes = 0;
        std::optional<ULONG> descriptionSize;
        std::optional<ULONG> membersFlags;
    };

    // Call with m_mutex held.
    const Rule* FindRuleLocked(RuleKind kind, ULONG selector, ULONG requestType) const;
    std::vector<uint8_t> DescriptorLocked() const;
    // The full BASICSUPPORT or DEFAULTVALUES answer of a control, patched.
    std::vector<uint8_t> DescriptionAnswerLocked(const XuControl& control, ULONG requestType) const;

    const GUID m_unitGuid;
    mutable std::mutex m_mutex;  // guards every member below
    bool m_removed = false;
    std::vector<XuControl> m_controls;  // ordered by selector
    std::optional<std::vector<uint8_t>> m_rawDescriptor;
    std::vector<Rule> m_rules;
    std::vector<XuWrite> m_writes;
};

// Creates a unit and plugs it into `filter` at `nodeId` (replacing that node's handler).
std::shared_ptr<SimExtensionUnit> AddExtensionUnit(SimKsFilter& filter, ULONG nodeId, const GUID& unitGuid);

}  // namespace sim
