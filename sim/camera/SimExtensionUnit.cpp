// Simulated UVC extension units (see SimExtensionUnit.h for what they answer).
#include "SimExtensionUnit.h"

#include <propidl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace sim {

namespace {

constexpr ULONG kDescriptionBytes = sizeof(KSPROPERTY_DESCRIPTION);                 // 40
constexpr ULONG kHeadersBytes = kDescriptionBytes + sizeof(KSPROPERTY_MEMBERSHEADER);  // 56
constexpr ULONG kAccessBytes = sizeof(ULONG);
constexpr ULONG kMaxSelector = 255;
constexpr ULONG kDescriptorSelectors = 32;  // a bitmap of at most 4 bytes

bool Matches(ULONG ruleSelector, ULONG ruleType, ULONG selector, ULONG type) {
    return (ruleSelector == kAnyId || ruleSelector == selector) && (ruleType == kAnyRequestType || ruleType == type);
}

bool IsValueLength(ULONG length) { return length == 1 || length == 2 || length == 4 || length == 8; }

template <class T>
void Put(std::vector<uint8_t>& out, size_t offset, const T& v) {
    std::memcpy(out.data() + offset, &v, sizeof v);
}

}  // namespace

std::vector<uint8_t> XuBytes(int64_t v, ULONG length) {
    std::vector<uint8_t> out(length);
    for (ULONG i = 0; i < length && i < 8; ++i) out[i] = uint8_t(uint64_t(v) >> (8 * i));
    return out;
}

XuControl DerivedXuControl(ULONG selector, ULONG length, ULONG accessFlags) {
    XuControl c;
    c.selector = selector;
    c.accessFlags = accessFlags;
    const int64_t s = selector;
    if (IsValueLength(length)) {
        const int64_t k = length == 1 ? 1 : 10;
        c.minimum = XuBytes(-s * k, length);
        c.maximum = XuBytes(s * k + 1, length);
        c.step = XuBytes(1, length);
        c.defaultValue = XuBytes(s, length);
        c.value = XuBytes(s + 1, length);
        return c;
    }
    c.value.resize(length);
    c.defaultValue.resize(length);
    c.minimum.assign(length, uint8_t(selector));
    c.maximum.resize(length);
    c.step.assign(length, 1);
    for (ULONG i = 0; i < length; ++i) {
        c.value[i] = uint8_t(selector * 16 + i);
        c.defaultValue[i] = uint8_t(selector + i);
        c.maximum[i] = uint8_t(0xF0 | (i & 0xF));
    }
    return c;
}

SimExtensionUnit::SimExtensionUnit(const GUID& unitGuid) : m_unitGuid(unitGuid) {}

// ---------------------------------------------------------------------------------------------
// Controls and descriptor

bool SimExtensionUnit::AddControl(XuControl control) {
    const size_t length = control.value.size();
    if (control.selector < 1 || control.selector > kMaxSelector || length == 0) return false;
    if (control.hasRange &&
        (control.step.size() != length || control.minimum.size() != length || control.maximum.size() != length))
        return false;
    if (control.hasDefault && control.defaultValue.size() != length) return false;
    std::lock_guard lock(m_mutex);
    const auto it = std::lower_bound(m_controls.begin(), m_controls.end(), control.selector,
                                     [](const XuControl& c, ULONG s) { return c.selector < s; });
    if (it != m_controls.end() && it->selector == control.selector) *it = std::move(control);
    else m_controls.insert(it, std::move(control));
    return true;
}

bool SimExtensionUnit::AddDerivedControl(ULONG selector, ULONG length, ULONG accessFlags) {
    return AddControl(DerivedXuControl(selector, length, accessFlags));
}

void SimExtensionUnit::RemoveControl(ULONG selector) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_controls, [&](const XuControl& c) { return c.selector == selector; });
}

bool SimExtensionUnit::ControlValue(ULONG selector, std::vector<uint8_t>* value) const {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_controls)
        if (c.selector == selector) {
            if (value) *value = c.value;
            return true;
        }
    return false;
}

bool SimExtensionUnit::SetControlValue(ULONG selector, const std::vector<uint8_t>& value) {
    std::lock_guard lock(m_mutex);
    for (auto& c : m_controls)
        if (c.selector == selector) {
            if (value.size() != c.value.size()) return false;
            c.value = value;
            return true;
        }
    return false;
}

std::vector<uint8_t> SimExtensionUnit::BuildDescriptor(const GUID& unitGuid, uint8_t controlCount,
                                                       const std::vector<uint8_t>& sourceIds,
                                                       const std::vector<uint8_t>& bitmap) {
    std::vector<uint8_t> out(sizeof(GUID));
    std::memcpy(out.data(), &unitGuid, sizeof(GUID));
    out.push_back(controlCount);
    out.push_back(uint8_t(sourceIds.size()));
    out.insert(out.end(), sourceIds.begin(), sourceIds.end());
    out.push_back(uint8_t(bitmap.size()));
    out.insert(out.end(), bitmap.begin(), bitmap.end());
    return out;
}

std::vector<uint8_t> SimExtensionUnit::DescriptorLocked() const {
    if (m_rawDescriptor) return *m_rawDescriptor;
    uint32_t bits = 0;
    uint8_t count = 0;
    ULONG highest = 0;
    for (const auto& c : m_controls) {
        if (c.selector > kDescriptorSelectors) continue;
        bits |= 1u << (c.selector - 1);
        ++count;
        highest = std::max(highest, c.selector);
    }
    const ULONG bitmapBytes = std::max<ULONG>(1, (highest + 7) / 8);
    std::vector<uint8_t> bitmap(bitmapBytes);
    for (ULONG i = 0; i < bitmapBytes; ++i) bitmap[i] = uint8_t(bits >> (8 * i));
    return BuildDescriptor(m_unitGuid, count, {1}, bitmap);
}

std::vector<uint8_t> SimExtensionUnit::Descriptor() const {
    std::lock_guard lock(m_mutex);
    return DescriptorLocked();
}

void SimExtensionUnit::SetDescriptor(std::vector<uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    m_rawDescriptor = std::move(bytes);
}

void SimExtensionUnit::ResetDescriptor() {
    std::lock_guard lock(m_mutex);
    m_rawDescriptor.reset();
}

// ---------------------------------------------------------------------------------------------
// Faults and journal

void SimExtensionUnit::FailRequests(ULONG selector, ULONG requestType, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({RuleKind::Fail, selector, requestType, hr, 0, {}, {}});
}

void SimExtensionUnit::ScriptAnswer(ULONG selector, ULONG requestType, HRESULT hr, ULONG bytesReturned) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({RuleKind::Script, selector, requestType, hr, bytesReturned, {}, {}});
}

void SimExtensionUnit::PatchDescription(ULONG selector, ULONG requestType, std::optional<ULONG> descriptionSize,
                                        std::optional<ULONG> membersFlags) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({RuleKind::Patch, selector, requestType, S_OK, 0, descriptionSize, membersFlags});
}

void SimExtensionUnit::AnswerShort(ULONG selector, ULONG requestType, ULONG bytes) {
    std::lock_guard lock(m_mutex);
    m_rules.push_back({RuleKind::Short, selector, requestType, S_OK, bytes, {}, {}});
}

void SimExtensionUnit::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

void SimExtensionUnit::SetRemoved(bool removed) {
    std::lock_guard lock(m_mutex);
    m_removed = removed;
}

std::vector<XuWrite> SimExtensionUnit::Writes() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void SimExtensionUnit::ClearWrites() {
    std::lock_guard lock(m_mutex);
    m_writes.clear();
}

const SimExtensionUnit::Rule* SimExtensionUnit::FindRuleLocked(RuleKind kind, ULONG selector,
                                                               ULONG requestType) const {
    for (const auto& r : m_rules)
        if (r.kind == kind && Matches(r.selector, r.requestType, selector, requestType)) return &r;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Requests

std::vector<uint8_t> SimExtensionUnit::DescriptionAnswerLocked(const XuControl& control, ULONG requestType) const {
    const bool basic = requestType == KSPROPERTY_TYPE_BASICSUPPORT;
    const bool members = basic ? control.hasRange : control.hasDefault;
    const ULONG length = control.Length();
    const ULONG itemBytes = basic ? 3 * length : length;
    std::vector<uint8_t> out(members ? kHeadersBytes + itemBytes : kDescriptionBytes);

    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = control.accessFlags;
    description.DescriptionSize = ULONG(out.size());
    description.PropTypeSet.Set = KSPROPTYPESETID_General;
    description.PropTypeSet.Id = VT_UI1;  // items are byte strings of the control's length
    description.MembersListCount = members ? 1 : 0;
    KSPROPERTY_MEMBERSHEADER header{};
    if (basic) header = {KSPROPERTY_MEMBER_RANGES, itemBytes, 1, 0};
    else header = {KSPROPERTY_MEMBER_VALUES, length, 1, KSPROPERTY_MEMBER_FLAG_DEFAULT};

    if (const Rule* patch = FindRuleLocked(RuleKind::Patch, control.selector, requestType)) {
        if (patch->descriptionSize) description.DescriptionSize = *patch->descriptionSize;
        if (patch->membersFlags) header.MembersFlags = *patch->membersFlags;
    }
    Put(out, 0, description);
    if (members) {
        Put(out, kDescriptionBytes, header);
        uint8_t* items = out.data() + kHeadersBytes;
        if (basic) {
            std::memcpy(items, control.step.data(), length);
            std::memcpy(items + length, control.minimum.data(), length);
            std::memcpy(items + 2 * length, control.maximum.data(), length);
        } else {
            std::memcpy(items, control.defaultValue.data(), length);
        }
    }
    return out;
}

HRESULT SimExtensionUnit::HandleNodeProperty(const KSP_NODE& request, void* data, ULONG dataLength,
                                             ULONG* bytesReturned) {
    *bytesReturned = 0;
    const ULONG type = request.Property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    const ULONG selector = request.Property.Id;

    std::vector<uint8_t> answer;
    std::optional<ULONG> cut;
    ULONG access = 0;
    ULONG length = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_removed) return kDeviceGone;
        if (request.Property.Set != m_unitGuid) return kSetNotFound;
        if (const Rule* r = FindRuleLocked(RuleKind::Fail, selector, type)) return r->hr;
        if (const Rule* r = FindRuleLocked(RuleKind::Script, selector, type)) {
            *bytesReturned = r->bytes;
            return r->hr;
        }
        if (!data && dataLength != 0) return E_INVALIDARG;
        if (const Rule* r = FindRuleLocked(RuleKind::Short, selector, type)) cut = r->bytes;

        if (type == KSPROPERTY_TYPE_SETSUPPORT) return S_OK;
        if (selector == 0) {
            if (type != KSPROPERTY_TYPE_GET) return kNotFound;
            answer = DescriptorLocked();
            if (dataLength == 0) {
                *bytesReturned = ULONG(answer.size());
                return kMoreData;
            }
            answer.resize(std::min<size_t>(answer.size(), dataLength));
        } else {
            const auto it = std::find_if(m_controls.begin(), m_controls.end(),
                                         [&](const XuControl& c) { return c.selector == selector; });
            if (it == m_controls.end()) return kNotFound;
            access = it->accessFlags;
            length = it->Length();
            if (type == KSPROPERTY_TYPE_BASICSUPPORT || type == KSPROPERTY_TYPE_DEFAULTVALUES) {
                answer = DescriptionAnswerLocked(*it, type);
                // The answer is as long as the size it announces (a patched size cuts it).
                ULONG announced = 0;
                std::memcpy(&announced, answer.data() + offsetof(KSPROPERTY_DESCRIPTION, DescriptionSize),
                            sizeof announced);
                if (dataLength < kAccessBytes) {
                    *bytesReturned = announced;
                    return kMoreData;
                }
                if (dataLength < kDescriptionBytes) answer.resize(kAccessBytes);  // AccessFlags comes first
                else if (dataLength < announced) answer.resize(kDescriptionBytes);
                else answer.resize(std::min<size_t>(answer.size(), announced));
            } else if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET) {
                return E_INVALIDARG;
            }
        }
    }

    if (selector != 0 && type == KSPROPERTY_TYPE_GET) {
        if (dataLength == 0) {
            *bytesReturned = length;  // the driver's length query, answered for every control
            return kMoreData;
        }
        if ((access & KSPROPERTY_TYPE_GET) == 0) return kInvalidFunction;
        if (dataLength < length) {
            *bytesReturned = length;
            return kMoreData;
        }
        answer.resize(length);
        const HRESULT hr = ReadCurrent(selector, answer.data(), length);
        if (FAILED(hr)) return hr;
    } else if (selector != 0 && type == KSPROPERTY_TYPE_SET) {
        if ((access & KSPROPERTY_TYPE_SET) == 0) return kInvalidFunction;
        if (dataLength != length) return E_INVALIDARG;
        const auto* in = static_cast<const uint8_t*>(data);
        const HRESULT hr = WriteCurrent(selector, in, length);
        if (FAILED(hr)) return hr;
        std::lock_guard lock(m_mutex);
        m_writes.push_back({selector, std::vector<uint8_t>(in, in + length)});
        return hr;
    }

    ULONG n = ULONG(answer.size());
    if (cut) n = std::min(n, *cut);
    if (n) std::memcpy(data, answer.data(), n);
    *bytesReturned = n;
    return S_OK;
}

HRESULT SimExtensionUnit::ReadCurrent(ULONG selector, uint8_t* out, ULONG length) {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_controls)
        if (c.selector == selector && c.Length() == length) {
            std::memcpy(out, c.value.data(), length);
            return S_OK;
        }
    return kNotFound;  // removed or changed meanwhile
}

HRESULT SimExtensionUnit::WriteCurrent(ULONG selector, const uint8_t* in, ULONG length) {
    std::lock_guard lock(m_mutex);
    for (auto& c : m_controls)
        if (c.selector == selector && c.Length() == length) {
            c.value.assign(in, in + length);
            return S_OK;
        }
    return kNotFound;
}

std::shared_ptr<SimExtensionUnit> AddExtensionUnit(SimKsFilter& filter, ULONG nodeId, const GUID& unitGuid) {
    auto unit = std::make_shared<SimExtensionUnit>(unitGuid);
    filter.AddNodeHandler(nodeId, unit);
    return unit;
}

}  // namespace sim
