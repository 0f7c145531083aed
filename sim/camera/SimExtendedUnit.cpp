#include "SimExtendedUnit.h"

#include <algorithm>

namespace sim {

namespace {

XuControl RoiControl(const RoiWords& maximum) {
    XuControl c;
    c.selector = kXuRoi;
    c.value = SimExtendedUnit::RoiBytes(maximum);
    c.minimum = SimExtendedUnit::RoiBytes({0, 0, 0, 0, 0});
    c.step = SimExtendedUnit::RoiBytes({1, 1, 1, 1, 1});
    c.maximum = c.value;
    c.defaultValue = c.value;
    return c;
}

XuControl ByteControl(ULONG selector, uint8_t value) {
    XuControl c = DerivedXuControl(selector, 1);
    c.value = {value};
    return c;
}

// A little-endian control of `length` bytes with the given value and range items.
XuControl ValueControl(ULONG selector, ULONG length, int64_t value, int64_t step, int64_t maximum,
                       ULONG access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET) {
    XuControl c;
    c.selector = selector;
    c.accessFlags = access;
    c.value = XuBytes(value, length);
    c.minimum = XuBytes(0, length);
    c.step = XuBytes(step, length);
    c.maximum = XuBytes(maximum, length);
    c.defaultValue = XuBytes(value, length);
    return c;
}

}  // namespace

std::vector<uint8_t> SimExtendedUnit::RoiBytes(const RoiWords& roi) {
    std::vector<uint8_t> bytes;
    bytes.reserve(roi.size() * 2);
    for (uint16_t w : roi) {
        bytes.push_back(uint8_t(w & 0xFF));
        bytes.push_back(uint8_t(w >> 8));
    }
    return bytes;
}

SimExtendedUnit::SimExtendedUnit(const ExtendedUnitOptions& options) : SimExtensionUnit(kSimExtendedUnitGuid) {
    if (options.locks)
        for (ULONG selector : {kXuAeLock, kXuAwbLock, kXuAfLock}) AddDerivedControl(selector, 1);
    if (options.colorEnable) AddControl(ByteControl(kXuColorEnable, 1));
    if (options.coverMode) AddDerivedControl(kXuCoverMode, 4);
    if (options.privacyEnable) AddDerivedControl(kXuPrivacyEnable, 1);
    if (options.roi) {
        AddControl(ByteControl(kXuRoiLock, 0));
        AddControl(RoiControl(options.roiMaximum));
    }
    if (options.kdvMode) AddDerivedControl(kXuKdvMode, 1);
    if (options.torch) AddControl(ValueControl(kXuTorch, 2, 0, 0x0A01, 0x6401));
    if (options.flash) AddControl(ValueControl(kXuFlash, 2, 0, 0x0A01, 0x0015));
    if (options.iso) AddControl(ValueControl(kXuIso, 4, 0, 1, 0x1FF));
    if (options.sceneMode) AddControl(ValueControl(kXuSceneMode, 4, 1, 1, 0x807F));
    if (options.manualFlash) AddDerivedControl(kXuManualFlash, 1);
    if (options.status3A) AddControl(ValueControl(kXu3AStatus, 4, 0x00010101, 1, 0x01010101, KSPROPERTY_TYPE_GET));
}

void SimExtendedUnit::Script3AStatus(std::vector<Status3A> answers) {
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_statusScript = answers.empty() ? std::vector<Status3A>{{1, 1, 1, 0}} : std::move(answers);
}

size_t SimExtendedUnit::StatusReads() const {
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_statusReads;
}

HRESULT SimExtendedUnit::ReadCurrent(ULONG selector, uint8_t* out, ULONG length) {
    if (selector != kXu3AStatus || length != 4) return SimExtensionUnit::ReadCurrent(selector, out, length);
    std::lock_guard<std::mutex> guard(m_statusLock);
    const size_t index = std::min(m_statusReads, m_statusScript.size() - 1);
    std::copy(m_statusScript[index].begin(), m_statusScript[index].end(), out);
    ++m_statusReads;
    return S_OK;
}

std::optional<int64_t> SimExtendedUnit::Value(ULONG selector) const {
    std::vector<uint8_t> bytes;
    if (!ControlValue(selector, &bytes)) return std::nullopt;
    const size_t n = bytes.size();
    if (n != 1 && n != 2 && n != 4 && n != 8) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(bytes[i]) << (8 * i);
    if (n < 8 && (v >> (8 * n - 1)) & 1) v |= ~uint64_t(0) << (8 * n);  // sign-extend
    return int64_t(v);
}

bool SimExtendedUnit::SetValue(ULONG selector, int64_t value) {
    std::vector<uint8_t> bytes;
    if (!ControlValue(selector, &bytes)) return false;
    return SetControlValue(selector, XuBytes(value, ULONG(bytes.size())));
}

std::optional<RoiWords> SimExtendedUnit::Roi() const {
    std::vector<uint8_t> bytes;
    if (!ControlValue(kXuRoi, &bytes) || bytes.size() != 10) return std::nullopt;
    RoiWords roi{};
    for (size_t i = 0; i < roi.size(); ++i) roi[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return roi;
}

bool SimExtendedUnit::SetRoi(const RoiWords& roi) { return SetControlValue(kXuRoi, RoiBytes(roi)); }

bool SimExtendedUnit::SetRoiMaximum(const RoiWords& maximum) {
    const std::optional<RoiWords> current = Roi();
    if (!current) return false;
    XuControl c = RoiControl(maximum);
    c.value = RoiBytes(*current);
    return AddControl(std::move(c));
}

std::shared_ptr<SimExtendedUnit> AddExtendedUnit(SimKsFilter& filter, ULONG nodeId, const ExtendedUnitOptions& options) {
    auto unit = std::make_shared<SimExtendedUnit>(options);
    filter.AddNodeHandler(nodeId, unit);
    return unit;
}

}  // namespace sim
