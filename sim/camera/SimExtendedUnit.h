// The extended extension unit of the simulated camera: the named value controls the transform's
// feature controls use, each present or absent per test and scriptable through the SimExtensionUnit
// faults and values.
//
// Controls (selector: length, initial value):
//   4, 5, 6   exposure, white-balance and focus lock: 1 byte, derived from the selector
//   12        colour enable: 1 byte, 1 (colour)
//   13        cover mode: 4 bytes, derived
//   16        privacy enable: 1 byte, derived
//   19        region-of-interest lock: 1 byte, 0 (unlocked)
//   20        region of interest: 10 bytes (top, left, bottom, right, auto-control bits; 16-bit
//             little-endian words); range: minimum all zero, step all one, maximum and default
//             the configured maximum region; current value the maximum
//   25        KDV mode: 1 byte, derived
//   7         torch: 2 bytes {on, power}, 0 (off); range step 0x0A01 (power step 10), maximum 0x6401
//   8         flash: 2 bytes {mode, power}, 0; range maximum 0x0015 (on, auto, red-eye), step 0x0A01
//   9         ISO: 4 bytes, the platform's ISO flags, 0; range maximum 0x1FF (the supported flags)
//   10        photo scene mode: 4 bytes, 1 (auto); range maximum 0x807F (auto, manual, scenes 1..6)
//   11        manual flash capture: 1 byte, derived (only its presence is used)
//   21        3A status: 4 bytes {AE, AF, AWB, spare}, GET only; each read answers the next entry of
//             the script (the last entry stays), {1, 1, 1, 0} (all converged) without one
// "Derived" values follow DerivedXuControl (SimExtensionUnit.h), so a swapped selector shows.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "SimExtensionUnit.h"

namespace sim {

DEFINE_GUID(kSimExtendedUnitGuid, 0x26B8105A, 0x0713, 0x4870, 0x97, 0x9D, 0xDA, 0x79, 0x44, 0x4B, 0xB6, 0x8E);

// Selectors of the extended unit's controls served here.
enum SimExtendedControl : ULONG {
    kXuAeLock = 4,
    kXuAwbLock = 5,
    kXuAfLock = 6,
    kXuColorEnable = 12,
    kXuCoverMode = 13,
    kXuPrivacyEnable = 16,
    kXuRoiLock = 19,
    kXuRoi = 20,
    kXuKdvMode = 25,
    kXuTorch = 7,
    kXuFlash = 8,
    kXuIso = 9,
    kXuSceneMode = 10,
    kXuManualFlash = 11,
    kXu3AStatus = 21,
};

// One answer of the 3A status control: AE, AF, AWB (1 = converged / focused), spare.
using Status3A = std::array<uint8_t, 4>;

// Region of interest as five words: top, left, bottom, right, auto-control bits.
using RoiWords = std::array<uint16_t, 5>;

struct ExtendedUnitOptions {
    bool locks = true;          // 4, 5, 6
    bool colorEnable = true;    // 12
    bool coverMode = true;      // 13
    bool privacyEnable = true;  // 16
    bool roi = true;            // 19, 20
    bool kdvMode = true;        // 25
    bool torch = true;          // 7
    bool flash = true;          // 8
    bool iso = true;            // 9
    bool sceneMode = true;      // 10
    bool manualFlash = true;    // 11
    bool status3A = true;       // 21
    RoiWords roiMaximum{0, 0, 1080, 1920, 0x000D};  // exposure, white balance and focus follow a region
};

class SimExtendedUnit final : public SimExtensionUnit {
public:
    explicit SimExtendedUnit(const ExtendedUnitOptions& options = {});

    // The value of a 1-, 2-, 4- or 8-byte control, sign-extended; empty when the unit has no such
    // control or it is of another length.
    std::optional<int64_t> Value(ULONG selector) const;
    // Sets such a control's current value (its low bytes); false when there is none.
    bool SetValue(ULONG selector, int64_t value);
    // The current region of interest; empty without the control.
    std::optional<RoiWords> Roi() const;
    bool SetRoi(const RoiWords& roi);
    // Replaces the region control's maximum (and default); false without the control.
    bool SetRoiMaximum(const RoiWords& maximum);

    static std::vector<uint8_t> RoiBytes(const RoiWords& roi);

    // The answers of the next 3A status reads, in order; the last one stays. Any thread.
    void Script3AStatus(std::vector<Status3A> answers);
    // 3A status reads answered so far.
    size_t StatusReads() const;

protected:
    HRESULT ReadCurrent(ULONG selector, uint8_t* out, ULONG length) override;

private:
    mutable std::mutex m_statusLock;  // guards the two members below
    std::vector<Status3A> m_statusScript{{1, 1, 1, 0}};
    size_t m_statusReads = 0;
};

// Creates the unit and plugs it into `filter` at `nodeId`.
std::shared_ptr<SimExtendedUnit> AddExtendedUnit(SimKsFilter& filter, ULONG nodeId,
                                                 const ExtendedUnitOptions& options = {});

}  // namespace sim
