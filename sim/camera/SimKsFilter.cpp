// The simulated KS filter: request checks, the standard and extended controls, node dispatch,
// faults and the request log.
#include "SimKsFilter.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Derived ranges: minimum = base - (id+1)*span, maximum = base + (id+1)*span, default base + id.
// The two sets have bases far apart, so a request sent to the wrong set reads back another range.
struct RangeRule {
    const GUID* set;
    LONG base;
    LONG span;
    LONG step;
};
// Camera control id 3 gets an extent of 4 * 10 = 40, so -40..40 with default 3; video proc amp id
// 3 gets 960..1040 with default 1003.
constexpr RangeRule kRangeRules[] = {
    {&PROPSETID_VIDCAP_CAMERACONTROL, 0, 10, 1},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, 1000, 10, 1},
};

// Controls whose values are enumerations in UVC (a boolean or a list of modes): their own ranges.
struct RangeOverride {
    // The set is held by pointer to the SDK's GUID constant and compared by value. Step and
    // capabilities have no field here, because an overridden control keeps those of its set's
    // rule.
    const GUID* set;
    ULONG id;
    LONG minimum;
    LONG maximum;
    LONG defaultValue;
};
constexpr RangeOverride kRangeOverrides[] = {
    {&PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, 0, 1, 0},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, 0, 1, 1},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, 0, 3, 2},
};

constexpr ULONG kAutoManual = KSPROPERTY_CAMERACONTROL_FLAGS_AUTO | KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
// The code below uses the camera-control flag names for both sets, in the starting flags and in
// the SET checks. This assertion is what permits that.
static_assert(KSPROPERTY_CAMERACONTROL_FLAGS_AUTO == KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO &&
              KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL == KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);

// Offsets of the value structure, the same for both sets (pinned in ksmedia.h).
constexpr size_t kValueOffset = offsetof(KSPROPERTY_CAMERACONTROL_S, Value);
constexpr size_t kFlagsOffset = offsetof(KSPROPERTY_CAMERACONTROL_S, Flags);
constexpr size_t kCapsOffset = offsetof(KSPROPERTY_CAMERACONTROL_S, Capabilities);
// One Put/Get sequence serves both value structures, so the offsets and the total size must agree.
// If they differed, a proc amp request would be read and written at the wrong places.
static_assert(kValueOffset == offsetof(KSPROPERTY_VIDEOPROCAMP_S, Value) &&
              kFlagsOffset == offsetof(KSPROPERTY_VIDEOPROCAMP_S, Flags) &&
              kCapsOffset == offsetof(KSPROPERTY_VIDEOPROCAMP_S, Capabilities) &&
              sizeof(KSPROPERTY_CAMERACONTROL_S) == sizeof(KSPROPERTY_VIDEOPROCAMP_S));

constexpr ULONG kExtendedHeaderSize = sizeof(KSCAMERA_EXTENDEDPROP_HEADER);
constexpr ULONG kDescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);

// Caller buffers may have any alignment, so fields go through memcpy instead of a cast pointer.
// Neither Put nor Get knows the buffer's length; the caller must have checked it first.
template <class T>
void Put(uint8_t* data, size_t offset, const T& value) {
    std::memcpy(data + offset, &value, sizeof value);
}
template <class T>
T Get(const uint8_t* data, size_t offset) {
    T value{};
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

bool IsStandardSet(const GUID& set) {
    return set == PROPSETID_VIDCAP_CAMERACONTROL || set == PROPSETID_VIDCAP_VIDEOPROCAMP;
}

// GUID_NULL and kAnyId are wildcards on the rule's side only. A request whose header was not read
// arrives here with a zero set and id 0, so it matches only rules for GUID_NULL with kAnyId or id
// 0.
bool RuleMatches(const GUID& ruleSet, ULONG ruleId, const GUID& set, ULONG id) {
    return (ruleSet == GUID_NULL || ruleSet == set) && (ruleId == kAnyId || ruleId == id);
}

// A property-description reply of fullSize bytes: the access flags alone, the description, or the
// description followed by `members` (fullSize - 40 bytes), chosen by the data length.
HRESULT WriteDescription(uint8_t* data, ULONG dataLength, ULONG fullSize, VARTYPE valueType, const void* members,
                         ULONG* bytesReturned) {
    // The null check comes before the length steps, so a null buffer with length 0 gets
    // E_INVALIDARG and not a size. A caller asking for the size must pass a real pointer with a
    // length below 4.
    if (!data) return E_INVALIDARG;
    const ULONG access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
    if (dataLength < sizeof(ULONG)) {
        *bytesReturned = fullSize;
        return kMoreData;
    }
    if (dataLength < kDescriptionSize) {
        Put(data, 0, access);
        *bytesReturned = sizeof(ULONG);
        return S_OK;
    }
    KSPROPERTY_DESCRIPTION d{};
    d.AccessFlags = access;
    // DescriptionSize names the whole reply even when only these 40 bytes are sent. That is how a
    // caller with a 40-byte buffer learns that BASICSUPPORT of a standard control needs 72.
    d.DescriptionSize = fullSize;
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    d.PropTypeSet.Id = valueType;
    d.PropTypeSet.Flags = 0;
    d.MembersListCount = members ? 1 : 0;
    d.Reserved = 0;
    Put(data, 0, d);
    // A length of 40..71 for a 72-byte reply succeeds with the description alone; the members are
    // sent whole or not at all. MembersListCount still says 1 in that case. Without members,
    // fullSize must be 40, since it is also reported as the size of the reply.
    if (!members || dataLength < fullSize) {
        *bytesReturned = kDescriptionSize;
        return S_OK;
    }
    std::memcpy(data + kDescriptionSize, members, fullSize - kDescriptionSize);
    *bytesReturned = fullSize;
    return S_OK;
}

}  // namespace

// *range is written only on success, and then range must not be null. The id is not compared with
// any list of known ids; which ids are served is decided by the profile in the constructor.
bool DerivedControlRange(const GUID& set, ULONG id, ControlRange* range) {
    for (const auto& rule : kRangeRules) {
        if (*rule.set != set) continue;
        ControlRange r;
        const LONG extent = LONG(id + 1) * rule.span;
        r.minimum = rule.base - extent;
        r.maximum = rule.base + extent;
        r.step = rule.step;
        r.defaultValue = rule.base + LONG(id);
        r.capabilities = kAutoManual;
        // Runs after the general formula, so an override wins. Power-line frequency would
        // otherwise get 860..1140 with default 1013 from id 13; it ends as 0..3 with default 2,
        // while step 1 and both capabilities stay.
        for (const auto& o : kRangeOverrides)
            if (*o.set == set && o.id == id) {
                r.minimum = o.minimum;
                r.maximum = o.maximum;
                r.defaultValue = o.defaultValue;
            }
        *range = r;
        return true;
    }
    return false;
}

// Fills the control maps from the profile. No lock is taken because no other thread can have the
// object yet. An id listed twice leaves one entry, since the later assignment replaces the
// earlier.
SimKsFilter::SimKsFilter(const CameraProfile& profile) {
    auto add = [this](const GUID& set, const std::vector<uint32_t>& ids) {
        for (uint32_t id : ids) {
            Control c;
            if (!DerivedControlRange(set, id, &c.range)) continue;
            c.value = c.range.defaultValue;
            c.flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
            m_controls[{set, id}] = c;
        }
    };
    add(PROPSETID_VIDCAP_CAMERACONTROL, profile.cameraControlIds);
    add(PROPSETID_VIDCAP_VIDEOPROCAMP, profile.videoProcAmpIds);
    for (const auto& e : profile.extendedControls) m_extended[e.id] = ExtendedControl{e};
}

// Works in three stages: read the header by copy, choose the answer under the lock, then run a
// node handler and apply the short-answer cut without it. All outcomes leave through Finish, so
// refused requests are logged too.
HRESULT SimKsFilter::KsProperty(ULONG pinId, PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                ULONG dataLength, ULONG* bytesReturned) {
    KsRequestRecord record;
    record.kind = KsRequestKind::Property;
    record.pinId = pinId;
    record.requestLength = propertyLength;
    record.dataLength = dataLength;
    // Cleared before any check, so that failures report 0 and the branches below set a count only
    // when they have one.
    if (bytesReturned) *bytesReturned = 0;

    // The caller's request may be unaligned: read it by copy, and only as far as its length.
    KSPROPERTY header{};
    const bool haveHeader = property && propertyLength >= sizeof(KSPROPERTY);
    if (haveHeader) {
        std::memcpy(&header, property, sizeof header);
        record.set = header.Set;
        record.id = header.Id;
        record.flags = header.Flags;
    }
    const bool topology = haveHeader && (header.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0;
    KSP_NODE node{};
    // A topology request long enough for KSPROPERTY but not for KSP_NODE is refused below. Its
    // record keeps the set, id and flags that were read, with nodeId left at kNoNode.
    const bool haveNode = topology && propertyLength >= sizeof(KSP_NODE);
    if (haveNode) {
        std::memcpy(&node, property, sizeof node);
        record.nodeId = node.NodeId;
    }

    auto* bytes = static_cast<uint8_t*>(data);
    // This copy shares ownership, so the handler stays alive through its call even if another
    // thread replaces or removes the node once the lock is released.
    std::shared_ptr<KsNodeHandler> handler;
    ULONG shortBytes = 0;
    bool cut = false;
    std::vector<uint8_t> original;  // the caller's data, to undo what a short answer did not send
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(m_mutex);
        // The order sets precedence: removal hides malformed requests, and malformed requests hide
        // injected failures. The null check of bytesReturned must stay ahead of the last branch
        // and the cut below, which dereference it.
        if (m_removed) {
            hr = kDeviceGone;
        } else if (!haveHeader || !bytesReturned || (topology && !haveNode)) {
            hr = E_INVALIDARG;
        } else if (const FaultRule* fault = FindFaultLocked(header.Set, header.Id)) {
            hr = fault->hr;
        } else {
            // Without a buffer there is nothing to restore, so a null-buffer request is not cut
            // and its handler's count passes through unchanged.
            if (const ShortRule* rule = FindShortLocked(header.Set, header.Id); rule && bytes) {
                cut = true;
                shortBytes = rule->bytes;
                // The snapshot has to be taken before the answer is written, because the answer
                // goes straight into the caller's buffer.
                original.assign(bytes, bytes + dataLength);
            }
            if (topology) {
                const auto it = m_nodes.find(node.NodeId);
                if (it == m_nodes.end()) hr = kSetNotFound;
                else handler = it->second;
            } else {
                hr = HandleLocked(pinId, header, data, dataLength, bytesReturned);
            }
        }
    }
    // Set only for a topology request whose node was found; otherwise hr already holds the answer.
    // A fault or removal set while the handler runs affects later requests, not this one.
    if (handler) hr = handler->HandleNodeProperty(node, data, dataLength, bytesReturned);
    // With a rule of 30 bytes, a 40-byte GET reply gets bytes 30..39 put back from the snapshot
    // and reports 30. Failures keep their count, so a kMoreData size is not cut, and neither is a
    // reply of 30 bytes or fewer.
    if (cut && SUCCEEDED(hr) && *bytesReturned > shortBytes) {
        // A handler's count is not checked against the buffer, so the restore is bounded by
        // dataLength, which is also the snapshot's size.
        const ULONG end = std::min(*bytesReturned, dataLength);
        if (end > shortBytes) std::memcpy(bytes + shortBytes, original.data() + shortBytes, end - shortBytes);
        *bytesReturned = shortBytes;
    }
    record.result = hr;
    return Finish(record, bytesReturned);
}

HRESULT SimKsFilter::KsMethod(ULONG pinId, PKSMETHOD method, ULONG methodLength, LPVOID /*data*/, ULONG dataLength,
                              ULONG* bytesReturned) {
    return AnswerUnserved(KsRequestKind::Method, pinId, method, methodLength, dataLength, bytesReturned);
}

HRESULT SimKsFilter::KsEvent(ULONG pinId, PKSEVENT event, ULONG eventLength, LPVOID /*data*/, ULONG dataLength,
                             ULONG* bytesReturned) {
    return AnswerUnserved(KsRequestKind::Event, pinId, event, eventLength, dataLength, bytesReturned);
}

// Methods and events: the filter serves none, but logs them and applies the fault rules. A null
// event is a disable request; nothing was enabled, so there is nothing to disable.
HRESULT SimKsFilter::AnswerUnserved(KsRequestKind kind, ULONG pinId, const KSIDENTIFIER* request,
                                    ULONG requestLength, ULONG dataLength, ULONG* bytesReturned) {
    KsRequestRecord record;
    record.kind = kind;
    record.pinId = pinId;
    record.requestLength = requestLength;
    record.dataLength = dataLength;
    if (bytesReturned) *bytesReturned = 0;
    const bool haveHeader = request && requestLength >= sizeof(KSIDENTIFIER);
    if (haveHeader) {
        KSIDENTIFIER header{};
        std::memcpy(&header, request, sizeof header);
        record.set = header.Set;
        record.id = header.Id;
        record.flags = header.Flags;
    }
    // Only an event may come with a null request. A non-null event shorter than KSIDENTIFIER is
    // still E_INVALIDARG, as is a null method.
    const bool nullAllowed = kind == KsRequestKind::Event;
    {
        std::lock_guard lock(m_mutex);
        if (m_removed) record.result = kDeviceGone;
        else if (!bytesReturned || (!haveHeader && (request || !nullAllowed))) record.result = E_INVALIDARG;
        else if (const FaultRule* fault = FindFaultLocked(record.set, record.id)) record.result = fault->hr;
        else record.result = request ? kSetNotFound : kNotFound;
    }
    return Finish(record, bytesReturned);
}

HRESULT SimKsFilter::HandleLocked(ULONG pinId, const KSPROPERTY& request, void* data, ULONG dataLength,
                                  ULONG* bytesReturned) {
    auto* bytes = static_cast<uint8_t*>(data);
    // Topology requests were sent elsewhere, so the flag word is the request type. It is compared
    // whole: GET with an extra bit set is not a GET and ends as E_INVALIDARG for a served id.
    const ULONG type = request.Flags;
    if (IsStandardSet(request.Set)) {
        // Answered before the id lookup because the question is about the set; it succeeds even
        // for an id the profile does not list.
        if (type == KSPROPERTY_TYPE_SETSUPPORT) return S_OK;
        const auto it = m_controls.find({request.Set, request.Id});
        if (it == m_controls.end()) return kNotFound;
        return HandleStandardLocked(it->second, type, bytes, dataLength, bytesReturned);
    }
    if (request.Set == KSPROPERTYSETID_ExtendedCameraControl) {
        if (type == KSPROPERTY_TYPE_SETSUPPORT) return S_OK;
        const auto it = m_extended.find(request.Id);
        if (it == m_extended.end()) return kNotFound;
        return HandleExtendedLocked(pinId, it->second, type, bytes, dataLength, bytesReturned);
    }
    return kSetNotFound;
}

HRESULT SimKsFilter::HandleStandardLocked(Control& control, ULONG type, uint8_t* data, ULONG dataLength,
                                          ULONG* bytesReturned) {
    const ControlRange& r = control.range;
    switch (type) {
    case KSPROPERTY_TYPE_GET:
    case KSPROPERTY_TYPE_SET:
        // GET and SET share the buffer checks, so a SET with a short buffer also gets kMoreData
        // and the needed 40 bytes.
        if (!data) return E_INVALIDARG;
        if (dataLength < kControlValueSize) {
            *bytesReturned = kControlValueSize;
            return kMoreData;
        }
        if (type == KSPROPERTY_TYPE_GET) {
            Put(data, kValueOffset, control.value);
            Put(data, kFlagsOffset, control.flags);
            Put(data, kCapsOffset, r.capabilities);
            *bytesReturned = kControlValueSize;
            return S_OK;
        } else {
            const auto value = Get<LONG>(data, kValueOffset);
            const auto flags = Get<ULONG>(data, kFlagsOffset);
            // At least one flag is required and each must be a capability. AUTO and MANUAL
            // together pass when the control has both.
            if (flags == 0 || (flags & ~r.capabilities) != 0) return E_INVALIDARG;
            // With AUTO alone the sent value is ignored, even if out of range, and the stored one
            // stays. Both assignments come after the checks, so a refused SET changes neither
            // value nor flags.
            if (flags & KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL) {
                // Steps are counted from the minimum, not from zero: with minimum -3 and step 2,
                // value 1 passes (4 % 2 = 0) and 0 fails (3 % 2 = 1). The subtraction is done in
                // 64 bits because the distance across a wide range can exceed a LONG.
                if (value < r.minimum || value > r.maximum || (int64_t(value) - r.minimum) % r.step != 0)
                    return E_INVALIDARG;
                control.value = value;
            }
            control.flags = flags;
            return S_OK;
        }
    case KSPROPERTY_TYPE_BASICSUPPORT: {
        struct {
            KSPROPERTY_MEMBERSHEADER header;
            KSPROPERTY_STEPPING_LONG stepping;
        } members{};
        // The struct is copied out as raw bytes, so it must have no padding: 16 + 16 = 32 = 72 -
        // 40.
        static_assert(sizeof(members) == kBasicSupportSize - kDescriptionSize);
        members.header = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0};
        members.stepping.SteppingDelta = ULONG(r.step);
        members.stepping.Reserved = 0;
        members.stepping.Bounds.SignedMinimum = r.minimum;
        members.stepping.Bounds.SignedMaximum = r.maximum;
        return WriteDescription(data, dataLength, kBasicSupportSize, VT_I4, &members, bytesReturned);
    }
    case KSPROPERTY_TYPE_DEFAULTVALUES: {
        struct {
            KSPROPERTY_MEMBERSHEADER header;
            LONG value;
        } members{};
        // As above, 16 + 4 = 20 = 60 - 40; padding would change the reply.
        static_assert(sizeof(members) == kDefaultValuesSize - kDescriptionSize);
        members.header = {KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT};
        members.value = r.defaultValue;
        return WriteDescription(data, dataLength, kDefaultValuesSize, VT_I4, &members, bytesReturned);
    }
    default:
        return E_INVALIDARG;
    }
}

HRESULT SimKsFilter::HandleExtendedLocked(ULONG pinId, ExtendedControl& control, ULONG type, uint8_t* data,
                                          ULONG dataLength, ULONG* bytesReturned) {
    // A reference into m_extended, so a SET changes the filter's own copy of the profile and later
    // GETs read it back.
    ExtendedControlProfile& c = control.profile;
    const ULONG size = kExtendedHeaderSize + c.payloadSize;
    // The payload may be shorter or longer than the stored value; only the bytes both have are
    // copied.
    const size_t valueBytes = std::min<size_t>(c.payloadSize, sizeof(c.value));
    switch (type) {
    case KSPROPERTY_TYPE_GET:
    case KSPROPERTY_TYPE_SET:
        if (!data) return E_INVALIDARG;
        if (dataLength < size) {
            *bytesReturned = size;
            return kMoreData;
        }
        if (type == KSPROPERTY_TYPE_GET) {
            KSCAMERA_EXTENDEDPROP_HEADER h{};
            h.Version = KSCAMERA_EXTENDEDPROP_VERSION;
            // The filter's own pin id is a marker of this simulation, so it is translated to the
            // value the extended-property header uses for filter scope.
            h.PinId = pinId == kFilterPin ? KSCAMERA_EXTENDEDPROP_FILTERSCOPE : pinId;
            h.Size = size;
            h.Result = 0;
            h.Flags = c.flags;
            h.Capability = c.capability;
            Put(data, 0, h);
            // Clears the whole payload first, so that a payload longer than the stored value ends
            // in zeros and not in the caller's old bytes.
            std::memset(data + kExtendedHeaderSize, 0, c.payloadSize);
            std::memcpy(data + kExtendedHeaderSize, &c.value, valueBytes);  // little-endian host
            *bytesReturned = size;
        } else {
            // Only Flags and the payload are taken from the caller; the other header fields are
            // not read. *bytesReturned stays 0 from KsProperty.
            c.flags = Get<ULONGLONG>(data, offsetof(KSCAMERA_EXTENDEDPROP_HEADER, Flags));
            // Starts from zero because a short payload fills only the low bytes: after a 4-byte
            // SET the upper bytes of the stored value are 0, not left over from before.
            uint64_t value = 0;
            std::memcpy(&value, data + kExtendedHeaderSize, valueBytes);
            c.value = value;
        }
        return S_OK;
    case KSPROPERTY_TYPE_BASICSUPPORT:
        // With no members the full size is 40, so a length below 4 asks for 40 and a length of 40
        // or more gets the description alone. DEFAULTVALUES is not served for this set and falls
        // to the default case.
        return WriteDescription(data, dataLength, kDescriptionSize, VT_UI8, nullptr, bytesReturned);
    default:
        return E_INVALIDARG;
    }
}

// The first match in order of adding wins, so an early FailAllRequests hides more specific rules
// added later. The pointer is into m_faults and holds only while the lock does, since adding a
// rule can move the elements.
const SimKsFilter::FaultRule* SimKsFilter::FindFaultLocked(const GUID& set, ULONG id) const {
    for (const auto& f : m_faults)
        if (RuleMatches(f.set, f.id, set, id)) return &f;
    return nullptr;
}

// Same first-match order and pointer lifetime as FindFaultLocked.
const SimKsFilter::ShortRule* SimKsFilter::FindShortLocked(const GUID& set, ULONG id) const {
    for (const auto& s : m_shorts)
        if (RuleMatches(s.set, s.id, set, id)) return &s;
    return nullptr;
}

void SimKsFilter::AppendLocked(const KsRequestRecord& record) {
    // Dropping the oldest record before adding keeps the log at kLogLimit or below.
    if (m_log.size() >= kLogLimit) m_log.pop_front();
    m_log.push_back(record);
}

// Takes the lock itself, so it must be called with m_mutex released; the mutex is not recursive.
// Records are added when a request finishes, so with several threads, or a handler that sends
// requests of its own, the log is in order of completion and not of arrival.
HRESULT SimKsFilter::Finish(KsRequestRecord record, ULONG* bytesReturned) {
    // *bytesReturned is what the answer set (a node handler's count is passed on as it is).
    if (bytesReturned) record.bytesReturned = *bytesReturned;
    std::lock_guard lock(m_mutex);
    AppendLocked(record);
    return record.result;
}

void SimKsFilter::AddNodeHandler(ULONG nodeId, std::shared_ptr<KsNodeHandler> handler) {
    std::lock_guard lock(m_mutex);
    // A null handler removes the node instead of storing an entry that would count as found. If
    // the filter held the last reference to the old handler, its destructor runs under the lock
    // and so must not call back into the filter.
    if (handler) m_nodes[nodeId] = std::move(handler);
    else m_nodes.erase(nodeId);
}

void SimKsFilter::RemoveNodeHandler(ULONG nodeId) {
    std::lock_guard lock(m_mutex);
    // Removing an unknown node does nothing. The destructor rule of AddNodeHandler applies here
    // too.
    m_nodes.erase(nodeId);
}

void SimKsFilter::FailRequests(const GUID& set, ULONG id, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    // A second rule for the same set and id does not replace the first, which still matches
    // earlier; call ClearFaults to change an answer. A success code is returned as given, with a
    // count of 0 and the request not carried out.
    m_faults.push_back({set, id, hr});
}

void SimKsFilter::AnswerShort(const GUID& set, ULONG id, ULONG bytes) {
    std::lock_guard lock(m_mutex);
    // Applies to properties only, including those answered by node handlers. With bytes 0 a
    // successful reply leaves the buffer as it was and reports 0.
    m_shorts.push_back({set, id, bytes});
}

void SimKsFilter::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_shorts.clear();
}

void SimKsFilter::SetRemoved(bool removed) {
    std::lock_guard lock(m_mutex);
    // Only the flag changes. Control values, node handlers, rules and the log survive, so a device
    // that comes back answers with its earlier state.
    m_removed = removed;
}

bool SimKsFilter::IsRemoved() const {
    std::lock_guard lock(m_mutex);
    return m_removed;
}

// Reads the state directly: it is not logged, and it works while the device is removed or a fault
// rule is set. Either output may be null, and neither is written when the result is false.
bool SimKsFilter::ControlValue(const GUID& set, ULONG id, LONG* value, ULONG* flags) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_controls.find({set, id});
    if (it == m_controls.end()) return false;
    if (value) *value = it->second.value;
    if (flags) *flags = it->second.flags;
    return true;
}

bool SimKsFilter::SetControlRange(const GUID& set, ULONG id, const ControlRange& range) {
    std::lock_guard lock(m_mutex);
    const auto it = m_controls.find({set, id});
    if (it == m_controls.end()) return false;
    it->second.range = range;
    // The value and flags are reset with the range, so a value set under the old range does not
    // carry over into the new one.
    it->second.value = range.defaultValue;
    it->second.flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    return true;
}

// Like ControlValue, bypasses the log, the faults and the removed state; flags may be null.
bool SimKsFilter::ExtendedControlFlags(ULONG id, ULONGLONG* flags) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_extended.find(id);
    if (it == m_extended.end()) return false;
    if (flags) *flags = it->second.profile.flags;
    return true;
}

std::vector<KsRequestRecord> SimKsFilter::Log() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can walk it while other threads go on adding records.
    return {m_log.begin(), m_log.end()};
}

void SimKsFilter::ClearLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

// Counts methods, events and failed requests as well as properties, but only among the records
// still in the log.
size_t SimKsFilter::CountRequests(const GUID& set, ULONG id) const {
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_log.begin(), m_log.end(),
                                [&](const KsRequestRecord& r) { return r.set == set && r.id == id; }));
}

// The flags are the raw word from the request, so a GET sent to a topology node is counted only
// when KSPROPERTY_TYPE_TOPOLOGY is included in `flags`.
size_t SimKsFilter::CountRequests(const GUID& set, ULONG id, ULONG flags) const {
    std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_log.begin(), m_log.end(), [&](const KsRequestRecord& r) {
        return r.set == set && r.id == id && r.flags == flags;
    }));
}

}  // namespace sim
