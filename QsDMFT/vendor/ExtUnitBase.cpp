// Extension-unit binding and transfers over KS topology-node properties.
#include "vendor/ExtUnitBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/TraceLog.h"
#include "pins/dmftutils.h"

using Microsoft::WRL::ComPtr;

// Indexed by selector; used only in log lines.
const wchar_t* const ExtendedXuControlNames[32] = {
    L"Unk_QvzExt_PropId",
    L"QVX_EXT_ISP_SPECIAL_EFFECT_CTL",
    L"QVX_EXT_EVCOM_CTL",
    L"QVX_EXT_CTE_CTL",
    L"QVX_EXT_AE_LOCK_CTL",
    L"QVX_EXT_AWB_LOCK_CTL",
    L"QVX_EXT_AF_LOCK_CTL",
    L"QVX_EXT_LED_TORCH_CTL",
    L"QVX_EXT_LED_FLASH_CTL",
    L"QVX_EXT_ISO_CTL",
    L"QVX_EXT_PHOTO_SCENEMODE_CTL",
    L"QVX_EXT_MANUAL_FLASH_CAPTURE",
    L"QVX_EXT_COLOR_ENABLE_CTL",
    L"QVX_EXT_COVER_MODE_CTL",
    L"QVX_EXT_QUELMODANE_IR_LED_CTL",
    L"QVX_EXT_not_used_0x0F",
    L"QVX_EXT_not_used_0x10",
    L"QVX_EXT_not_used_0x11",
    L"QVX_EXT_not_used_0x12",
    L"QVX_EXT_ROI_MODE_CTL",
    L"QVX_EXT_ROI_CTL",
    L"QVX_EXT_3ASTS_CTL",
    L"QVX_EXT_BURSTMODE_CTL",
    L"QVX_EXT_STILLMODE_CTL",
    L"QVX_EXT_STILLSETTING_CTL",
    L"QVX_EXT_NIMBLOT_SENSITIVITY_CTL",
    L"QVX_EXT_NIMBLOT_STATUS_CTL",
    L"QVX_EXT_NIMBLOT_MODE_CTL",
    L"QVX_EXT_CTL_SEL_SLAVE_SENSOR_PREVIEW",
    L"QVX_EXT_IQ_MODE_CTL",
    L"QVX_EXT_IQ_PARAMETER_CTL",
    L"",
};

const wchar_t* ExtendedXuControlName(LONG selector) {
    return (selector >= 0 && selector < 32) ? ExtendedXuControlNames[selector] : ExtendedXuControlNames[0];
}

namespace {

constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);                    // 0x800700EA
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);                    // 0x80070490
constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);       // 0x8007048F

// Unit-information payload (the UVC extension-unit descriptor from its GUID on).
constexpr size_t kInfoControlCount = 16;  // N: number of controls
constexpr size_t kInfoPinCount = 17;      // p: number of input pins, then p source ids
constexpr size_t kInfoPinIds = 18;        // then the bitmap size n and n bitmap bytes
constexpr ULONG kMaxBitmapBytes = 4;

// A range or default answer: description, members header, then the items.
constexpr ULONG kAnswerHeaderBytes = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER);
static_assert(kAnswerHeaderBytes == 56);
// Largest description a device may announce: the headers and three items of the longest control.
constexpr ULONG kMaxDescriptionBytes = kAnswerHeaderBytes + 3 * ExtUnitBase::kMaxControlLength;
// The range read allocates this much beyond the announced description size.
constexpr ULONG kRangeSlackBytes = 512;

constexpr bool IsValueLength(ULONG length) { return length == 1 || length == 2 || length == 4 || length == 8; }

// Little-endian signed item of 1, 2, 4 or 8 bytes, sign-extended.
LONGLONG SignExtend(const BYTE* item, ULONG length) {
    ULONGLONG v = 0;
    for (ULONG i = 0; i < length; ++i) v |= ULONGLONG(item[i]) << (8 * i);
    const unsigned shift = 64 - 8 * length;
    return LONGLONG(v << shift) >> shift;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

ExtUnitBase::ExtUnitBase(IUnknown** source, const GUID* unitGuid, HRESULT* result,
                         const std::atomic<BYTE>* deviceRemovedFlag)
    : m_unitGuid(unitGuid ? *unitGuid : GUID_NULL), m_pDeviceRemoved(deviceRemovedFlag) {
    HRESULT hr = E_INVALIDARG;
    if (unitGuid) {
        try {
            hr = Bind(source);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_UNEXPECTED;
        }
    }
    if (FAILED(hr)) {
        // An unbound object sends nothing more: every transfer fails with E_FAIL.
        m_spKsControl.Reset();
        m_nodeId = 0;
        std::fill(std::begin(m_controls), std::end(m_controls), ExtUnitControlRecord{});
    }
    if (result) *result = hr;
}

ExtUnitBase::ExtUnitBase(const GUID* unitGuid, const std::atomic<BYTE>* deviceRemovedFlag)
    : m_unitGuid(unitGuid ? *unitGuid : GUID_NULL), m_pDeviceRemoved(deviceRemovedFlag) {}

ExtUnitBase::~ExtUnitBase() = default;  // releases the IKsControl

HRESULT ExtUnitBase::Bind(IUnknown** source) {
    if (!source || !*source) {
        DMFT_LOG_NULLPTR(E_FAIL);
        return E_FAIL;
    }
    // A counted reference for the time of the binding; released on every path.
    const ComPtr<IUnknown> sourceObject(*source);
    HRESULT hr = sourceObject->QueryInterface(__uuidof(IKsControl),
                                              reinterpret_cast<void**>(m_spKsControl.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }

    LogInfo("Num Nodes:%d\n", int(kProbedNodeCount));
    bool found = false;
    for (ULONG node = 0; node < kProbedNodeCount && !found; ++node) {
        m_nodeId = node;
        ULONG support = 0;
        found = SendRequest(0, KSPROPERTY_TYPE_SETSUPPORT, &support, sizeof(support), nullptr) == S_OK;
    }
    if (!found) {
        LogInfo("Can't Find match GUID unit for all Nodes\n");
        m_nodeId = 0;
        return E_FAIL;
    }
    LogInfo("Find match GUID unit, Num Nodes:%d\n", int(m_nodeId));

    BYTE info[kUnitInfoBytes] = {};
    ULONG infoBytes = 0;
    hr = SendRequest(0, KSPROPERTY_TYPE_GET, info, sizeof(info), &infoBytes);
    if (FAILED(hr)) {
        LogError("<DMFT> ExtUnit node %u: unit descriptor read failed, hr=0x%08X\n", m_nodeId, unsigned(hr));
        return hr;
    }
    // Only what the device wrote counts, never more than the buffer.
    infoBytes = std::min(infoBytes, kUnitInfoBytes);
    if (!EnumerateControls(info, infoBytes)) return hr;  // kept, without usable controls
    return S_OK;
}

bool ExtUnitBase::EnumerateControls(const BYTE* info, ULONG infoBytes) {
    // Walk the descriptor only as far as the answer reaches: N, p, the p source ids, n, the bitmap.
    if (infoBytes <= kInfoPinIds) {
        LogError("<DMFT> ExtUnit node %u: unit descriptor of %u bytes is too short\n", m_nodeId, infoBytes);
        return false;
    }
    const ULONG controlCount = info[kInfoControlCount];
    const size_t bitmapSizeAt = kInfoPinIds + info[kInfoPinCount];
    if (bitmapSizeAt >= infoBytes) {
        LogError("<DMFT> ExtUnit node %u: %u input pins overrun the %u-byte unit descriptor\n", m_nodeId,
                 unsigned(info[kInfoPinCount]), infoBytes);
        return false;
    }
    const ULONG bitmapBytes = info[bitmapSizeAt];
    if (bitmapBytes == 0 || bitmapBytes > kMaxBitmapBytes || bitmapSizeAt + 1 + bitmapBytes > infoBytes) {
        LogError("<DMFT> ExtUnit node %u: control bitmap size %u not usable (descriptor %u bytes)\n", m_nodeId,
                 bitmapBytes, infoBytes);
        return false;
    }
    ULONG bitmap = 0;
    for (ULONG i = 0; i < bitmapBytes; ++i) bitmap |= ULONG(info[bitmapSizeAt + 1 + i]) << (8 * i);

    const bool extendedUnit = m_unitGuid == GUID_QVX_EXTENDED_UNIT;
    ElapsedTimer timer("Enum QVX Ext Unit Control");
    ULONG accepted = 0;
    for (ULONG bit = 0; bit < 32 && accepted < controlCount; ++bit) {
        if ((bitmap & (1u << bit)) == 0) continue;
        const LONG selector = LONG(bit + 1);
        ExtUnitControlRecord& record = m_controls[selector];
        record = {};

        ULONG access = 0;
        ULONG accessBytes = 0;
        HRESULT hr = SendRequest(selector, KSPROPERTY_TYPE_BASICSUPPORT, &access, sizeof(access), &accessBytes);
        if (SUCCEEDED(hr) && accessBytes < sizeof(access)) hr = E_FAIL;  // short answer: not usable
        if (FAILED(hr)) {
            LogError("<DMFT> ExtUnit node %u, control %d: access query failed, hr=0x%08X\n", m_nodeId, selector,
                     unsigned(hr));
            continue;
        }
        record.AccessFlags = access;
        if (access == 0) continue;

        ULONG length = 0;
        hr = SendRequest(selector, KSPROPERTY_TYPE_GET, nullptr, 0, &length);
        if (hr == kMoreData && length != 0 && length <= kMaxControlLength) {
            record.Length = length;
            ++accepted;
            if (extendedUnit)
                LogInfo("<DMFT> QVX EXTENSION_UNIT node %d, control %ls(%d), length %d\n", int(m_nodeId),
                        ExtendedXuControlName(selector), int(bit), int(length));
            else
                LogInfo("<DMFT> ExtUnit node %d, control %d, length %d\n", int(m_nodeId), int(bit), int(length));
        } else if (SUCCEEDED(hr)) {
            // Usable flags but no length: kept, not counted.
        } else {
            record.AccessFlags = 0;
            LogError("<DMFT> ExtUnit node %u, control %d: length query failed, hr=0x%08X, length %u\n", m_nodeId,
                     selector, unsigned(hr), length);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Requests and gates

HRESULT ExtUnitBase::SendRequest(LONG selector, ULONG requestType, void* data, ULONG dataLength,
                                 ULONG* bytesReturned) const {
    KSP_NODE request{};
    request.Property.Set = m_unitGuid;
    request.Property.Id = ULONG(selector);
    request.Property.Flags = KSPROPERTY_TYPE_TOPOLOGY | requestType;
    request.NodeId = m_nodeId;
    request.Reserved = 0;
    ULONG ignored = 0;
    ULONG* returned = bytesReturned ? bytesReturned : &ignored;
    *returned = 0;
    return m_spKsControl->KsProperty(&request.Property, sizeof(request), data, dataLength, returned);
}

bool ExtUnitBase::IsDeviceRemoved() const {
    return m_pDeviceRemoved && m_pDeviceRemoved->load(std::memory_order_acquire) != 0;
}

const ExtUnitControlRecord* ExtUnitBase::FindControl(LONG selector) const {
    if (selector < 1 || selector > kMaxSelector) return nullptr;
    const ExtUnitControlRecord& record = m_controls[selector];
    return record.AccessFlags != 0 ? &record : nullptr;
}

HRESULT ExtUnitBase::CheckTransfer(LONG selector, ULONG neededAccess, const ExtUnitControlRecord** record) const {
    if (!m_spKsControl) return E_FAIL;
    if (IsDeviceRemoved()) return kDeviceGone;
    const ExtUnitControlRecord* found = FindControl(selector);
    if (!found || (found->AccessFlags & neededAccess) != neededAccess) return kNotFound;
    *record = found;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Control length, values and buffers

HRESULT ExtUnitBase::GetControlLength(LONG selector, ULONG* length) {
    const ExtUnitControlRecord* record = FindControl(selector);
    if (!record) return S_FALSE;
    if (!length) return E_FAIL;
    *length = record->Length;
    return S_OK;
}

HRESULT ExtUnitBase::GetValue(LONG selector, LONGLONG* value) {
    const ExtUnitControlRecord* record = nullptr;
    HRESULT hr = CheckTransfer(selector, KSPROPERTY_TYPE_GET, &record);
    if (FAILED(hr)) return hr;
    if (!value || !IsValueLength(record->Length)) return E_FAIL;
    BYTE data[8] = {};
    ULONG returned = 0;
    hr = SendRequest(selector, KSPROPERTY_TYPE_GET, data, record->Length, &returned);
    if (hr != S_OK) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    if (returned < record->Length) {
        LogError("<DMFT> ExtUnit control %d: short answer of %u bytes, %u expected\n", selector, returned,
                 record->Length);
        return E_FAIL;
    }
    *value = SignExtend(data, record->Length);
    return S_OK;
}

HRESULT ExtUnitBase::SetValue(LONG selector, LONGLONG value) {
    const ExtUnitControlRecord* record = nullptr;
    HRESULT hr = CheckTransfer(selector, KSPROPERTY_TYPE_SET, &record);
    if (FAILED(hr)) return hr;
    if (!IsValueLength(record->Length)) return E_FAIL;
    BYTE data[8] = {};
    for (ULONG i = 0; i < record->Length; ++i) data[i] = BYTE(ULONGLONG(value) >> (8 * i));
    hr = SendRequest(selector, KSPROPERTY_TYPE_SET, data, record->Length, nullptr);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT ExtUnitBase::GetBuffer(LONG selector, void* buffer, ULONG bufferSize) {
    const ExtUnitControlRecord* record = nullptr;
    HRESULT hr = CheckTransfer(selector, KSPROPERTY_TYPE_GET, &record);
    if (FAILED(hr)) return hr;
    if (!buffer || bufferSize < record->Length) return E_FAIL;
    ULONG returned = 0;
    hr = SendRequest(selector, KSPROPERTY_TYPE_GET, buffer, record->Length, &returned);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    if (returned < record->Length) {
        LogError("<DMFT> ExtUnit control %d: short answer of %u bytes, %u expected\n", selector, returned,
                 record->Length);
        return E_FAIL;
    }
    return hr;
}

HRESULT ExtUnitBase::SetBuffer(LONG selector, const void* buffer, ULONG bufferSize) {
    const ExtUnitControlRecord* record = nullptr;
    HRESULT hr = CheckTransfer(selector, KSPROPERTY_TYPE_SET, &record);
    if (FAILED(hr)) return hr;
    if (!buffer || bufferSize < record->Length) return E_FAIL;
    // A SET only reads the data; the KS call takes it as a plain pointer.
    hr = SendRequest(selector, KSPROPERTY_TYPE_SET, const_cast<void*>(buffer), record->Length, nullptr);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// ---------------------------------------------------------------------------------------------
// Chunked transfers

template <class Transfer>
HRESULT ExtUnitBase::TransferChunked(LONG selector, ULONG size, ULONG neededAccess, Transfer&& transfer) {
    if (size == 0) return S_OK;
    const ExtUnitControlRecord* record = nullptr;
    HRESULT hr = CheckTransfer(selector, neededAccess, &record);
    if (FAILED(hr)) return hr;
    // Each piece moves exactly the control's length: a shorter control would drop bytes of every
    // piece, a longer one cannot take a piece at all.
    if (record->Length != kChunkBytes) {
        LogError("<DMFT> ExtUnit control %d: chunked transfer needs an 8-byte control, length is %u\n", selector,
                 record->Length);
        return E_FAIL;
    }
    const ULONG whole = size / kChunkBytes;
    for (ULONG k = 0; k < whole; ++k) {
        hr = transfer(k * kChunkBytes, kChunkBytes);
        if (FAILED(hr)) return hr;
    }
    if (size % kChunkBytes) hr = transfer(whole * kChunkBytes, size % kChunkBytes);
    return hr;
}

HRESULT ExtUnitBase::SetBufferChunked(LONG selector, const BYTE* data, ULONG size) {
    if (size != 0 && !data) return E_FAIL;
    return TransferChunked(selector, size, KSPROPERTY_TYPE_SET, [&](ULONG offset, ULONG count) {
        if (count == kChunkBytes) return SetBuffer(selector, data + offset, kChunkBytes);
        BYTE piece[kChunkBytes] = {};  // the tail, zero-padded
        memcpy(piece, data + offset, count);
        return SetBuffer(selector, piece, kChunkBytes);
    });
}

HRESULT ExtUnitBase::GetBufferChunked(LONG selector, BYTE* data, ULONG size) {
    if (size != 0 && !data) return E_FAIL;
    return TransferChunked(selector, size, KSPROPERTY_TYPE_GET, [&](ULONG offset, ULONG count) {
        if (count == kChunkBytes) return GetBuffer(selector, data + offset, kChunkBytes);
        BYTE piece[kChunkBytes] = {};  // the tail: only `count` bytes reach the caller
        const HRESULT hr = GetBuffer(selector, piece, kChunkBytes);
        if (SUCCEEDED(hr)) memcpy(data + offset, piece, count);
        return hr;
    });
}

// ---------------------------------------------------------------------------------------------
// Ranges and defaults

template <class ParseRange, class ParseDefault>
HRESULT ExtUnitBase::ReadRangeAndDefault(LONG selector, ULONG length, ParseRange&& parseRange,
                                         ParseDefault&& parseDefault) {
    // The description header of an answer, with the announced size checked against our bound.
    const auto readDescription = [&](ULONG requestType, ULONG* descriptionSize) {
        KSPROPERTY_DESCRIPTION description{};
        ULONG returned = 0;
        HRESULT hr = SendRequest(selector, requestType, &description, sizeof(description), &returned);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        if (returned < sizeof(description) || description.DescriptionSize > kMaxDescriptionBytes) {
            LogError("<DMFT> ExtUnit control %d: description refused (%u bytes returned, size %u)\n", selector,
                     returned, description.DescriptionSize);
            return E_FAIL;
        }
        *descriptionSize = description.DescriptionSize;
        return hr;
    };
    // The whole answer into a zeroed buffer of `allocation` bytes; *items is null unless the members
    // header is there with `membersFlags` and `itemBytes` of items follow it.
    std::unique_ptr<BYTE[]> answer;
    const auto readAnswer = [&](ULONG requestType, ULONG allocation, ULONG membersFlags, ULONG itemBytes,
                                const BYTE** items) {
        *items = nullptr;
        answer.reset(new (std::nothrow) BYTE[std::max<ULONG>(allocation, 1)]());
        if (!answer) return E_OUTOFMEMORY;
        ULONG returned = 0;
        HRESULT hr = SendRequest(selector, requestType, answer.get(), allocation, &returned);
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        const ULONG available = std::min(returned, allocation);
        if (available < kAnswerHeaderBytes) return hr;  // no members list: nothing to take
        KSPROPERTY_MEMBERSHEADER members{};
        memcpy(&members, answer.get() + sizeof(KSPROPERTY_DESCRIPTION), sizeof(members));
        if (members.MembersFlags != membersFlags) return hr;
        if (available < kAnswerHeaderBytes + itemBytes) {
            LogError("<DMFT> ExtUnit control %d: answer of %u bytes too short for its items (%u)\n", selector,
                     available, kAnswerHeaderBytes + itemBytes);
            return E_FAIL;
        }
        *items = answer.get() + kAnswerHeaderBytes;
        return hr;
    };

    ULONG descriptionSize = 0;
    HRESULT hr = readDescription(KSPROPERTY_TYPE_BASICSUPPORT, &descriptionSize);
    if (FAILED(hr)) return hr;
    const BYTE* items = nullptr;
    hr = readAnswer(KSPROPERTY_TYPE_BASICSUPPORT, descriptionSize + kRangeSlackBytes, KSPROPERTY_MEMBER_RANGES,
                    3 * length, &items);
    if (FAILED(hr) || !items) return hr;  // not a range: nothing written, no default read
    parseRange(items);
    answer.reset();

    hr = readDescription(KSPROPERTY_TYPE_DEFAULTVALUES, &descriptionSize);
    if (FAILED(hr)) return hr;
    hr = readAnswer(KSPROPERTY_TYPE_DEFAULTVALUES, descriptionSize, KSPROPERTY_MEMBER_VALUES, length, &items);
    if (SUCCEEDED(hr) && items) parseDefault(items);
    return hr;
}

HRESULT ExtUnitBase::GetRangeBuffer(LONG selector, void* minimum, void* maximum, void* step, void* defaultValue,
                                    ULONG bufferSize) {
    const ExtUnitControlRecord* record = nullptr;
    const HRESULT hr = CheckTransfer(selector, 0, &record);
    if (FAILED(hr)) return hr;
    if (!minimum || !maximum || !step || !defaultValue || bufferSize < record->Length) return E_FAIL;
    return ReadRangeAndDefault(
        selector, record->Length, [&](const BYTE* items) { ParseRangeBuffer(selector, items, minimum, maximum, step); },
        [&](const BYTE* item) { ParseDefaultBuffer(selector, item, defaultValue); });
}

HRESULT ExtUnitBase::GetRangeValue(LONG selector, LONGLONG* minimum, LONGLONG* maximum, LONGLONG* step,
                                   LONGLONG* defaultValue) {
    const ExtUnitControlRecord* record = nullptr;
    const HRESULT hr = CheckTransfer(selector, 0, &record);
    if (FAILED(hr)) return hr;
    if (!minimum || !maximum || !step || !defaultValue) return E_FAIL;
    return ReadRangeAndDefault(
        selector, record->Length, [&](const BYTE* items) { ParseRangeValue(selector, items, minimum, maximum, step); },
        [&](const BYTE* item) { ParseDefaultValue(selector, item, defaultValue); });
}

void ExtUnitBase::ParseRangeBuffer(LONG selector, const BYTE* items, void* minimum, void* maximum, void* step) {
    const ExtUnitControlRecord* record = FindControl(selector);
    if (!record || !items || !minimum || !maximum || !step) return;
    const ULONG n = record->Length;
    memcpy(step, items, n);
    memcpy(minimum, items + n, n);
    memcpy(maximum, items + 2 * n, n);
}

void ExtUnitBase::ParseRangeValue(LONG selector, const BYTE* items, LONGLONG* minimum, LONGLONG* maximum,
                                  LONGLONG* step) {
    const ExtUnitControlRecord* record = FindControl(selector);
    if (!record || !IsValueLength(record->Length) || !items || !minimum || !maximum || !step) return;
    const ULONG n = record->Length;
    *step = SignExtend(items, n);
    *minimum = SignExtend(items + n, n);
    *maximum = SignExtend(items + 2 * n, n);
}

void ExtUnitBase::ParseDefaultBuffer(LONG selector, const BYTE* item, void* defaultValue) {
    const ExtUnitControlRecord* record = FindControl(selector);
    if (!record || !item || !defaultValue) return;
    memcpy(defaultValue, item, record->Length);
}

void ExtUnitBase::ParseDefaultValue(LONG selector, const BYTE* item, LONGLONG* defaultValue) {
    const ExtUnitControlRecord* record = FindControl(selector);
    if (!record || !IsValueLength(record->Length) || !item || !defaultValue) return;
    *defaultValue = SignExtend(item, record->Length);
}

// ---------------------------------------------------------------------------------------------
// ExtUnitDummy

ExtUnitDummy::ExtUnitDummy(const GUID* unitGuid, const std::atomic<BYTE>* deviceRemovedFlag)
    : ExtUnitBase(unitGuid, deviceRemovedFlag) {
    LogInfo("%s use a dummy implement of ExtUnit.\n", GuidToString(UnitGuid()).c_str());
}

HRESULT ExtUnitDummy::GetControlLength(LONG, ULONG*) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::GetRangeBuffer(LONG, void*, void*, void*, void*, ULONG) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::GetRangeValue(LONG, LONGLONG*, LONGLONG*, LONGLONG*, LONGLONG*) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::GetBuffer(LONG, void*, ULONG) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::GetValue(LONG, LONGLONG*) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::SetBuffer(LONG, const void*, ULONG) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::SetValue(LONG, LONGLONG) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::SetBufferChunked(LONG, const BYTE*, ULONG) { return E_NOTIMPL; }
HRESULT ExtUnitDummy::GetBufferChunked(LONG, BYTE*, ULONG) { return E_NOTIMPL; }
void ExtUnitDummy::ParseRangeBuffer(LONG, const BYTE*, void*, void*, void*) {}
void ExtUnitDummy::ParseRangeValue(LONG, const BYTE*, LONGLONG*, LONGLONG*, LONGLONG*) {}
void ExtUnitDummy::ParseDefaultBuffer(LONG, const BYTE*, void*) {}
void ExtUnitDummy::ParseDefaultValue(LONG, const BYTE*, LONGLONG*) {}
