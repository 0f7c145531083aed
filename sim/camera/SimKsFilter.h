// The simulated camera's KS filter: what the driver answers behind IKsControl.
//
// It serves the camera-control and video-proc-amp sets (GET, SET, BASICSUPPORT, DEFAULTVALUES) for
// the ids of its profile, GET and SET of a few extended camera controls, and passes topology-node
// requests (KSP_NODE with KSPROPERTY_TYPE_TOPOLOGY) to pluggable node handlers, which is where UVC
// extension units live. Every request is logged; faults can be injected.
//
// Results (documented once here):
//   - device removed (SetRemoved): every request, well formed or not, fails with
//     kDeviceGone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) (0x8007048F), nothing written;
//   - null request, null BytesReturned, or a request shorter than KSPROPERTY (KSP_NODE for a
//     topology request): E_INVALIDARG;
//   - an injected failure: its HRESULT, nothing written;
//   - a property set the filter does not serve, or a topology node without a handler:
//     kSetNotFound = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND) (0x80070492);
//   - an id the profile does not list in a served set: kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
//     (0x80070490);
//   - a request type other than GET, SET, BASICSUPPORT, DEFAULTVALUES (or SETSUPPORT, which answers
//     S_OK for a served set): E_INVALIDARG;
//   - a null data buffer: E_INVALIDARG; a data buffer shorter than the reply: kMoreData =
//     HRESULT_FROM_WIN32(ERROR_MORE_DATA) (0x800700EA) with *BytesReturned = the size needed;
//   - a SET whose value lies outside the range or off its step, or whose flags are not one of the
//     control's capabilities: E_INVALIDARG, value unchanged.
// BytesReturned is written on every path (0 where nothing was written; a node handler's count as
// the handler set it). Nothing is written past DataLength, and no request field is read past the
// length given for it.
//
// Reply layouts of the standard controls (as a KS filter's default handlers give them):
//   GET: KSPROPERTY_CAMERACONTROL_S / KSPROPERTY_VIDEOPROCAMP_S (40 bytes): Value at 24, Flags at
//   28, Capabilities at 32 (bytes 0..23 of the data are left as the caller sent them).
//   SET: the same structure in the data buffer; Value and Flags are read from it.
//   BASICSUPPORT by data length: < 4 kMoreData (needs 72); 4..39 the access flags (4 bytes);
//   40..71 KSPROPERTY_DESCRIPTION (DescriptionSize 72); >= 72 the description, a
//   KSPROPERTY_MEMBERSHEADER {STEPPEDRANGES, 16, 1, 0} and KSPROPERTY_STEPPING_LONG {step, 0, min, max}.
//   DEFAULTVALUES by data length: the same steps with 60 bytes in all: description, members header
//   {VALUES, 4, 1, MEMBER_FLAG_DEFAULT}, then the default as a LONG.
// Extended controls: GET and SET carry KSCAMERA_EXTENDEDPROP_HEADER and the control's payload
// (32 + payloadSize bytes); BASICSUPPORT answers as above with a 40-byte description only.
//
// Threads: every method may be called from any thread; the filter's state is guarded by one
// internal lock, which is not held while a node handler runs.
#pragma once
#include <ks.h>
#include <ksmedia.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "SimProfile.h"

namespace sim {

inline constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
inline constexpr HRESULT kSetNotFound = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
inline constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
inline constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);

// Pin id of a request sent to the filter itself (not through a stream's IKsControl).
inline constexpr ULONG kFilterPin = 0xFFFFFFFFu;
// Node id of a request that is not a topology request.
inline constexpr ULONG kNoNode = 0xFFFFFFFFu;
// Matches any property id in a fault rule.
inline constexpr ULONG kAnyId = 0xFFFFFFFFu;

// Sizes of the standard replies.
inline constexpr ULONG kControlValueSize = sizeof(KSPROPERTY_CAMERACONTROL_S);  // 40
inline constexpr ULONG kBasicSupportSize =
    sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(KSPROPERTY_STEPPING_LONG);  // 72
inline constexpr ULONG kDefaultValuesSize =
    sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(LONG);  // 60
static_assert(kControlValueSize == 40 && kBasicSupportSize == 72 && kDefaultValuesSize == 60);

enum class KsRequestKind : uint8_t { Property, Method, Event };

// One request as the filter saw it.
struct KsRequestRecord {
    KsRequestKind kind = KsRequestKind::Property;
    ULONG pinId = kFilterPin;  // the stream id for a request sent through a stream's IKsControl
    GUID set = GUID_NULL;      // zero when the request header was missing or short
    ULONG id = 0;
    ULONG flags = 0;
    ULONG nodeId = kNoNode;
    ULONG requestLength = 0;
    ULONG dataLength = 0;
    ULONG bytesReturned = 0;
    HRESULT result = S_OK;
};

// A topology node's requests (a UVC extension unit, say). The filter has checked that the request
// holds a whole KSP_NODE and that BytesReturned is not null, and has set *bytesReturned to 0; the
// handler checks the data buffer against dataLength itself. `request` is an aligned copy of the
// caller's KSP_NODE. Called on the requesting thread without the filter's lock.
class KsNodeHandler {
public:
    virtual ~KsNodeHandler() = default;
    virtual HRESULT HandleNodeProperty(const KSP_NODE& request, void* data, ULONG dataLength,
                                       ULONG* bytesReturned) = 0;
};

// Range of a standard control, derived from its set and id (DerivedControlRange).
struct ControlRange {
    LONG minimum = 0;
    LONG maximum = 0;
    LONG step = 1;
    LONG defaultValue = 0;
    ULONG capabilities = 0;  // KSPROPERTY_*_FLAGS_AUTO | _MANUAL
};

// The range the filter gives control `id` of `set` (camera control or video proc amp):
// camera control: [-(id+1)*10, (id+1)*10], step 1, default id;
// video proc amp: [1000-(id+1)*10, 1000+(id+1)*10], step 1, default 1000+id;
// except the controls whose values are enumerations: privacy (camera control 8) [0, 1] default 0,
// colour enable (proc amp 6) [0, 1] default 1, power-line frequency (proc amp 13) [0, 3] default 2.
// Capabilities AUTO | MANUAL. False for any other set.
bool DerivedControlRange(const GUID& set, ULONG id, ControlRange* range);

class SimKsFilter {
public:
    explicit SimKsFilter(const CameraProfile& profile);
    SimKsFilter(const SimKsFilter&) = delete;
    SimKsFilter& operator=(const SimKsFilter&) = delete;

    // IKsControl, with the pin the request came through (kFilterPin for the filter's own face).
    HRESULT KsProperty(ULONG pinId, PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG* bytesReturned);
    // No method or event sets are served: kSetNotFound (a disable, a null event, gets kNotFound).
    HRESULT KsMethod(ULONG pinId, PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                     ULONG* bytesReturned);
    HRESULT KsEvent(ULONG pinId, PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                    ULONG* bytesReturned);

    // Topology nodes. A handler replaces an earlier one of the same node.
    void AddNodeHandler(ULONG nodeId, std::shared_ptr<KsNodeHandler> handler);
    void RemoveNodeHandler(ULONG nodeId);

    // Faults. A failing request gets hr and nothing is written. set GUID_NULL matches every set.
    void FailRequests(const GUID& set, ULONG id, HRESULT hr);
    void FailAllRequests(HRESULT hr) { FailRequests(GUID_NULL, kAnyId, hr); }
    // A successful reply to a request of (set, id) is cut to at most `bytes` bytes: bytes past it keep
    // what the caller had there, and *BytesReturned says `bytes`.
    void AnswerShort(const GUID& set, ULONG id, ULONG bytes);
    // Removes every failure and short-answer rule (not the removed state).
    void ClearFaults();
    // The device is unplugged (true) or back (false).
    void SetRemoved(bool removed);
    bool IsRemoved() const;

    // Current value and flags of a standard control, as a GET would read them; false when the filter
    // does not serve it.
    bool ControlValue(const GUID& set, ULONG id, LONG* value, ULONG* flags) const;
    // Replaces the range of a served standard control; its value becomes the range's default and
    // its flags manual. False when the filter does not serve it.
    bool SetControlRange(const GUID& set, ULONG id, const ControlRange& range);
    // Current flags of an extended control; false when not served.
    bool ExtendedControlFlags(ULONG id, ULONGLONG* flags) const;

    // The request log, oldest first; at most kLogLimit records (older ones are dropped).
    static constexpr size_t kLogLimit = 100000;
    std::vector<KsRequestRecord> Log() const;
    void ClearLog();
    // Requests of the log with this set and id (and, when given, exactly these flags).
    size_t CountRequests(const GUID& set, ULONG id) const;
    size_t CountRequests(const GUID& set, ULONG id, ULONG flags) const;

private:
    struct Control {
        ControlRange range;
        LONG value = 0;
        ULONG flags = 0;
    };
    struct ExtendedControl {
        ExtendedControlProfile profile;
    };
    struct FaultRule {
        GUID set;
        ULONG id;
        HRESULT hr;
    };
    struct ShortRule {
        GUID set;
        ULONG id;
        ULONG bytes;
    };
    using ControlKey = std::pair<GUID, ULONG>;

    // Call with m_mutex held.
    HRESULT HandleLocked(ULONG pinId, const KSPROPERTY& request, void* data, ULONG dataLength, ULONG* bytesReturned);
    HRESULT HandleStandardLocked(Control& control, ULONG type, uint8_t* data, ULONG dataLength, ULONG* bytesReturned);
    HRESULT HandleExtendedLocked(ULONG pinId, ExtendedControl& control, ULONG type, uint8_t* data, ULONG dataLength,
                                 ULONG* bytesReturned);
    const FaultRule* FindFaultLocked(const GUID& set, ULONG id) const;
    const ShortRule* FindShortLocked(const GUID& set, ULONG id) const;
    void AppendLocked(const KsRequestRecord& record);
    HRESULT Finish(KsRequestRecord record, ULONG* bytesReturned);
    HRESULT AnswerUnserved(KsRequestKind kind, ULONG pinId, const KSIDENTIFIER* request, ULONG requestLength,
                           ULONG dataLength, ULONG* bytesReturned);

    mutable std::mutex m_mutex;  // guards every member below
    bool m_removed = false;
    std::map<ControlKey, Control> m_controls;
    std::map<ULONG, ExtendedControl> m_extended;
    std::map<ULONG, std::shared_ptr<KsNodeHandler>> m_nodes;
    std::vector<FaultRule> m_faults;
    std::vector<ShortRule> m_shorts;
    std::deque<KsRequestRecord> m_log;
};

}  // namespace sim
