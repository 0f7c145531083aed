// Extended camera-control handlers of the 3A controls: white balance, exposure and focus, and the
// automatic-adjustment check they share. Values reach the driver through IAMVideoProcAmp (white
// balance, kelvin) and IAMCameraControl (exposure in log2 seconds, focus); either may be absent,
// which skips its calls. A SET is validated before anything is taken or persisted.
#include <ksmedia.h>
#include <strmif.h>

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/ControlModuleLists.h"
#include "controls/ExtendedHandlers.h"
#include "controls/PersistedValues.h"
#include "controls/TransformState.h"
#include "vendor/ExtUnitBase.h"

using namespace extpayload;

namespace {

// Answers GET and SET for three 64-byte camera controls that follow one pattern. A handler checks
// the buffer and reads the driver's range afresh into the transform. A GET then fills the payload
// from that range, the kept state and, for exposure and focus, the driver's current value. A SET
// validates, stores and persists the flags before it touches the lock switch or the driver, and
// raises the completion event last. The controls share m_b3APending and m_n3APollCount, so an
// adjustment left pending by one makes an AUTO request of another leave its lock switch alone.
constexpr ULONGLONG kAuto = KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_AUTO;
constexpr ULONGLONG kManual = KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_MANUAL;
constexpr ULONGLONG kLock = KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_LOCK;
constexpr ULONGLONG kFocusContinuous = 0x100;        // KSCAMERA_EXTENDEDPROP_FOCUS_CONTINUOUS
constexpr ULONGLONG kFocusRangeFullRange = 0x80000;  // the automatic focus drives to the range start
// The low three bits offer auto, manual and lock; a GET reports this constant whatever the
// driver's range says.
constexpr ULONGLONG k3ACapability = 0x8000000000000007ull;
// Includes the three flags above plus kFocusContinuous (0x100) and kFocusRangeFullRange (0x80000),
// the two extra flags the focus SET tests.
constexpr ULONGLONG kFocusCapability = 0xC0000000000C0107ull;
constexpr LONG kDriverAuto = 1;  // KSPROPERTY_CAMERACONTROL_FLAGS_AUTO / VIDEOPROCAMP
constexpr LONG kDriverManual = 2;
constexpr LONG kDriverLock = 4;
constexpr LONG kWbProperty = KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE;     // 7
constexpr LONG kExposureProperty = KSPROPERTY_CAMERACONTROL_EXPOSURE;  // 4
constexpr LONG kFocusProperty = KSPROPERTY_CAMERACONTROL_FOCUS;        // 6
// Bounds the read loop and is also the poll count at which the pending state is dropped without
// convergence.
constexpr UINT32 kMaxBackToBackReads = 5;

// White-balance presets (the platform's KSCAMERA_EXTENDEDPROP_WBPRESET_* 1..6) and their
// temperatures in kelvin; any other preset is 4200 K.
struct WbPreset {
    UINT32 preset;
    UINT32 kelvin;
};
constexpr WbPreset kWbPresets[] = {{1, 6500}, {2, 5500}, {3, 4400}, {4, 4000}, {5, 3000}, {6, 2800}};
constexpr UINT32 kWbPresetOtherKelvin = 4200;
// The mode tells how the payload's value is read: kelvin for a temperature, a preset number for a
// preset.
constexpr UINT32 kWbModeTemperature = 1;
constexpr UINT32 kWbModePreset = 2;

// Unknown numbers are not refused: preset 3 gives 4400, while 0 or 9 falls through the table and
// gives 4200.
UINT32 PresetKelvin(UINT32 preset) {
    for (const WbPreset& p : kWbPresets)
        if (p.preset == preset) return p.kelvin;
    return kWbPresetOtherKelvin;
}

// Stores an accepted extended-control value under the control's persisted name.
void PersistExtended(CQsDMFT* t, ULONG id, ULONGLONG value) {
    WriterRegistryQWord(t->m_hPropertyKey, PersistedValueName(KSPROPERTYSETID_ExtendedCameraControl, id), value);
}

// One lock switch of the extended unit (0 off, 1 on), with its log line.
void AeLock(CQsDMFT* t, BYTE on) { t->AELockCB(&on); }
// The callback gets the address of the by-value parameter, which is valid only until the call
// returns.
void AfLock(CQsDMFT* t, BYTE on) { t->AFLockCB(&on); }
void AwbLock(CQsDMFT* t, BYTE on) { t->AWBLockCB(&on); }

// The zero defaults matter: with no driver interface the range stays 0..0 with step 0, and the
// handlers compute their limits from that.
struct DriverRange {
    LONG minimum = 0, maximum = 0, step = 0, defaultValue = 0, caps = 0;
};
template <class Interface>
DriverRange ReadDriverRange(Interface* driver, LONG property) {
    DriverRange r;
    if (driver) (void)driver->GetRange(property, &r.minimum, &r.maximum, &r.step, &r.defaultValue, &r.caps);
    return r;
}
// The kept limits are unsigned, so a negative driver value becomes 0 here instead of wrapping to a
// huge limit: -5 gives 0, not 4294967291.
UINT32 NonNegative(LONG v) { return v > 0 ? UINT32(v) : 0; }

// The automatic-adjustment check of an AUTO request: up to five back-to-back reads of the 3A
// status until the control's status byte shows convergence.
void RunAutoAdjustmentCheck(CQsDMFT* t, size_t statusByte) {
    // A count of 0 marks the start of a new adjustment; a count left over from an earlier focus
    // request continues that one. Both ways out of this function leave the count at 0 and nothing
    // pending: convergence resets them at once, and otherwise the five reads bring the count to
    // the limit tested below.
    if (t->m_n3APollCount == 0) t->m_b3APending = 1;
    for (UINT32 i = 0; i < kMaxBackToBackReads; ++i) {
        // Cleared for each read because the call's result is ignored: a read that fills nothing
        // leaves 0, which does not count as convergence.
        BYTE status[4] = {};
        (void)t->ExtendedGetBuffer(QVX_EXT_3ASTS_CTL, status, sizeof(status));
        // Bytes join with the first one lowest, so 01 00 01 00 logs as 65537. The word serves the
        // log; the decision uses the single byte.
        const UINT32 word =
            UINT32(status[0]) | UINT32(status[1]) << 8 | UINT32(status[2]) << 16 | UINT32(status[3]) << 24;
        LogInfo("3asts  %d \n", int(word));
        ++t->m_n3APollCount;
        // Callers pass byte 0 for exposure and 2 for white balance; the focus handler tests byte 1
        // itself.
        if (status[statusByte] == 1) {
            t->m_b3APending = 0;
            t->m_n3APollCount = 0;
            return;
        }
    }
    if (t->m_n3APollCount >= kMaxBackToBackReads) {
        LogInfo("<DMFT> reset Pollingtime! \n");
        t->m_b3APending = 0;
        t->m_n3APollCount = 0;
    }
}

}  // namespace

// ---- White balance (id 11).

HRESULT WhiteBalanceModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* t) {
    // Manual requests are validated by mode before anything is stored; auto, lock and flagless
    // requests are stored first and then acted on. A SET with none of the three flags changes the
    // kept state and raises the event but makes no lock or driver call.
    FunctionTraceScope trace("WhiteBalanceModeHandler");
    if (!property || !t) return E_POINTER;
    TransformRef ref(t);
    HRESULT hr = CheckExtendedPayload(data, size, kVideoProcControlSize, nullptr);
    if (hr != S_OK) return hr;

    IAMVideoProcAmp* procAmp = t->m_spVideoProcAmp.Get();
    const DriverRange range = ReadDriverRange(procAmp, kWbProperty);
    // Refreshed on GET and SET alike, since the temperature check below relies on these fields.
    // Without a driver they are all 0, so 0 is the one temperature a manual request can set.
    t->m_wbMin = NonNegative(range.minimum);
    t->m_wbMax = NonNegative(range.maximum);
    t->m_wbStep = NonNegative(range.step);
    LogInfo("m_wbMin %d ,m_wbMax %d ,m_wbStep %d \n", int(t->m_wbMin), int(t->m_wbMax), int(t->m_wbStep));

    if (property->IsGetRequest()) {
        WriteGetHeader(data, t->m_dwWBMode, k3ACapability);
        Write<ULONG>(data, kPinId, KSCAMERA_EXTENDEDPROP_FILTERSCOPE);
        Write<ULONG>(data, kMode, t->m_wbValueType);
        LogInfo("<DMFT> Get WhiteBalanceMode: ver %d, pin 0x%X, mode 0x%x\n", 1,
                unsigned(KSCAMERA_EXTENDEDPROP_FILTERSCOPE), unsigned(t->m_wbValueType));
        // By now the header, pin and mode are already in the caller's buffer; the limits and the
        // value are not.
        if (t->m_wbValueType != kWbModeTemperature && t->m_wbValueType != kWbModePreset) return E_INVALIDARG;
        Write<LONG>(data, kMin, LONG(t->m_wbMin));
        Write<LONG>(data, kMax, LONG(t->m_wbMax));
        Write<LONG>(data, kStep, LONG(t->m_wbStep));
        // The value comes from the kept state, not from the driver, and its meaning follows the
        // mode written above.
        Write<ULONG>(data, kProcValue, t->m_wbValueType == kWbModeTemperature ? t->m_wbTemperature : t->m_wbPreset);
        return S_OK;
    }
    if (!property->IsSetRequest()) return E_NOTIMPL;

    const ULONGLONG flags = Read<ULONGLONG>(data, kFlags);
    const UINT32 mode = Read<ULONG>(data, kMode);
    const UINT32 value = Read<ULONG>(data, kProcValue);
    LogInfo("<DMFT> Set WhiteBalanceMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX, mode=0x%x\n",
            int(Read<ULONG>(data, kVersion)), unsigned(Read<ULONG>(data, kPinId)),
            static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)), static_cast<unsigned long long>(flags),
            unsigned(mode));
    // Taken and persisted once the request is known to be accepted. The mode is kept only when it
    // is one the GET can answer.
    auto take = [&] {
        t->m_dwWBMode = flags;
        PersistExtended(t, KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE, flags);
        if (mode == kWbModeTemperature || mode == kWbModePreset) {
            t->m_wbValueType = mode;
            // Value and mode are packed into one entry, stored under the photo-mode control's id
            // rather than the white-balance id, which already holds the flags. Code that restores
            // them must use the same id and packing.
            PersistExtended(t, KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOMODE, PackWhiteBalanceValueAndMode(value, mode));
        }
    };

    if (flags & kManual) {
        // Manual excludes auto and lock. The event is raised on this refusal too, so a listener is
        // told that the request has ended.
        if (flags & (kAuto | kLock)) {
            SetAsyncEvent(property);
            return E_INVALIDARG;
        }
        if (mode == kWbModeTemperature) {
            LogInfo("KSCAMERA_EXTENDEDPROP_WHITEBALANCE_TEMPERATURE\n");
            // Steps count from the minimum: with 2800..6500 and step 100, 4200 passes (1400 % 100
            // is 0) and 4250 is refused. The lower bound is tested first so that the unsigned
            // subtraction cannot wrap, and Divisor keeps a step of 0 from dividing by zero.
            const bool inRange =
                value >= t->m_wbMin && value <= t->m_wbMax && (value - t->m_wbMin) % extconv::Divisor(t->m_wbStep) == 0;
            if (!inRange) {
                SetAsyncEvent(property);
                return E_FAIL;
            }
            take();
            // The lock is switched off before the driver call, so the new temperature is written
            // with the lock released.
            AwbLock(t, 0);
            t->m_wbTemperature = value;
            if (procAmp) (void)procAmp->Set(kWbProperty, LONG(value), kDriverManual);
        } else if (mode == kWbModePreset) {
            LogInfo("KSCAMERA_EXTENDEDPROP_WHITEBALANCE_PRESET\n");
            take();
            AwbLock(t, 0);
            t->m_wbPreset = value;
            const UINT32 kelvin = PresetKelvin(value);
            LogInfo("KSCAMERA_EXTENDEDPROP_WHITEBALANCE_PRESET %d %d \n", int(value), int(kelvin));
            // The preset's temperature is kept as well, because a later lock request writes
            // m_wbTemperature: after preset 2, locking sends 5500.
            t->m_wbTemperature = kelvin;
            if (procAmp) (void)procAmp->Set(kWbProperty, LONG(kelvin), kDriverManual);
        } else {
            SetAsyncEvent(property);
            return E_INVALIDARG;
        }
        SetAsyncEvent(property);
        return S_OK;
    }

    take();
    if (flags & kAuto) {
        LogInfo("KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_AUTO\n");
        // The lock is left as it is while an earlier adjustment is pending, or when the request
        // combines auto with lock. The driver is set to auto in either case.
        if (t->m_b3APending)
            LogInfo("Last AWB is not complete.\n");
        else if (!(flags & kLock))
            AwbLock(t, 0);
        if (procAmp) (void)procAmp->Set(kWbProperty, 0, kDriverAuto);
        // The reads run here, before the event, so the event follows the end of the check,
        // converged or not.
        RunAutoAdjustmentCheck(t, 2);
    } else if (flags & kLock) {
        LogInfo("KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_LOCK\n");
        // Order matters: release the lock, write the kept temperature, then lock again so that it
        // holds that value.
        AwbLock(t, 0);
        if (procAmp) (void)procAmp->Set(kWbProperty, LONG(t->m_wbTemperature), kDriverLock);
        AwbLock(t, 1);
    }
    SetAsyncEvent(property);
    return S_OK;
}

// ---- Exposure (id 12).

HRESULT ExposureModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* t) {
    // Exposure is kept in 100 ns units while the driver works in whole log2 seconds, so limits and
    // values are converted in both directions. Only a manual request has its value checked against
    // the range.
    FunctionTraceScope trace("ExposureModeHandler");
    if (!property || !t) return E_POINTER;
    TransformRef ref(t);
    HRESULT hr = CheckExtendedPayload(data, size, kVideoProcControlSize, nullptr);
    if (hr != S_OK) return hr;

    IAMCameraControl* cameraControl = t->m_spCameraControl.Get();
    const DriverRange range = ReadDriverRange(cameraControl, kExposureProperty);
    // Multiplied in 64 bits and clamped, because a step above 4294967 would overflow 32 bits once
    // scaled by 1000.
    const ULONGLONG step = ULONGLONG(NonNegative(range.step)) * 1000;
    t->m_exStep = step > 0xFFFFFFFFull ? 0xFFFFFFFFu : UINT32(step);
    // The minimum is rounded down to the step, the maximum is not. A driver minimum of -13 gives
    // 1220, which becomes 1000 with a step of 1000. Without a driver both limits are 10000000 (2^0
    // seconds), so a manual request must carry exactly that value.
    t->m_exMin = extconv::FloorToStep(extconv::ExposureTimeFromLog2(range.minimum), t->m_exStep);
    t->m_exMax = extconv::ExposureTimeFromLog2(range.maximum);
    LogInfo("m_exMin %d ,m_exMax %d ,m_exStep %d \n", int(t->m_exMin), int(t->m_exMax), int(t->m_exStep));

    if (property->IsGetRequest()) {
        WriteGetHeader(data, t->m_dwExposureMode, k3ACapability);
        Write<LONG>(data, kMin, LONG(t->m_exMin));
        Write<LONG>(data, kMax, LONG(t->m_exMax));
        Write<LONG>(data, kStep, LONG(t->m_exStep));
        Write<ULONGLONG>(data, kProcValue, extconv::ToUnsigned64(t->m_dExposureValue));
        LONG driverValue = 0, driverFlags = 0;
        const HRESULT got =
            cameraControl ? cameraControl->Get(kExposureProperty, &driverValue, &driverFlags) : E_POINTER;
        // A kept value of exactly 100 is replaced by the driver's reading, which later GETs then
        // return: -6 gives 156250, rounded to 156000 with a step of 1000.
        if (got == S_OK && t->m_dExposureValue == 100.0) {
            t->m_dExposureValue = double(extconv::FloorToStep(extconv::ExposureTimeFromLog2(driverValue), t->m_exStep));
            Write<ULONGLONG>(data, kProcValue, extconv::ToUnsigned64(t->m_dExposureValue));
        }
        // A GET can change saved state here: when the driver reports its lock flag, mode 1
        // replaces the kept mode, the flags already written to the buffer and the persisted entry.
        // With no driver the flags stay 0 and this is skipped.
        if (driverFlags & kDriverLock) {
            t->m_dwExposureMode = 1;
            Write<ULONGLONG>(data, kFlags, 1);
            PersistExtended(t, KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, 1);
        }
        LogInfo("<DMFT> Get ExposureMode: ver %d, pin 0x%X,flags 0x%llX,min %d,max %d,step %d,value %d\n", 1,
                unsigned(Read<ULONG>(data, kPinId)), static_cast<unsigned long long>(t->m_dwExposureMode),
                int(t->m_exMin), int(t->m_exMax), int(t->m_exStep), int(Read<ULONG>(data, kProcValue)));
        return S_OK;
    }
    if (!property->IsSetRequest()) return E_NOTIMPL;

    const ULONGLONG flags = Read<ULONGLONG>(data, kFlags);
    const UINT32 value = Read<ULONG>(data, kProcValue);
    LogInfo("<DMFT> Set ExposureMode: ver %d, pin 0x%X, caps %llX, flag %llX,value %d\n",
            int(Read<ULONG>(data, kVersion)), unsigned(Read<ULONG>(data, kPinId)),
            static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)), static_cast<unsigned long long>(flags),
            int(value));
    if (flags & kManual) {
        if (value > t->m_exMax || value < t->m_exMin) {
            SetAsyncEvent(property);
            return E_FAIL;
        }
        if (flags & (kAuto | kLock)) return E_INVALIDARG;
    }
    t->m_dwExposureMode = flags;
    PersistExtended(t, KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, flags);
    // Kept for auto and lock requests too, so a later GET returns the value that came with them.
    t->m_dExposureValue = double(value);

    if (flags & kManual) {
        AeLock(t, 0);
        if (cameraControl)
            (void)cameraControl->Set(kExposureProperty, extconv::Log2SecondsFromExposureTime(value), kDriverManual);
        // The flag is raised only for modules in the list; the auto, lock and flagless branches
        // store 0. Relaxed order publishes the flag alone, so a reader on another thread must not
        // infer that the other fields are up to date.
        if (IsModuleInList(kManualExposureControlModules, t->m_dwVID, t->m_dwPID))
            t->m_bModuleManualExposure.store(1, std::memory_order_relaxed);
    } else if (flags & kAuto) {
        if (t->m_b3APending)
            LogInfo("Last Exposure is not complete.\n");
        else if (!(flags & kLock))
            AeLock(t, 0);
        if (cameraControl) {
            LogInfo("Shutter speed set to auto\n");
            (void)cameraControl->Set(kExposureProperty, 0, kDriverAuto);
        }
        RunAutoAdjustmentCheck(t, 0);
        t->m_bModuleManualExposure.store(0, std::memory_order_relaxed);
    } else if (flags & kLock) {
        // Locking writes no exposure value; the unit holds whatever is in effect.
        AeLock(t, 1);
        t->m_bModuleManualExposure.store(0, std::memory_order_relaxed);
    } else {
        // A SET without the three flags still writes the value as a manual exposure, for example
        // 156250 as -6, but leaves the module flag cleared.
        AeLock(t, 0);
        if (cameraControl) {
            LogInfo("Shutter speed set to manual value\n");
            (void)cameraControl->Set(kExposureProperty, extconv::Log2SecondsFromExposureTime(value), kDriverManual);
        }
        t->m_bModuleManualExposure.store(0, std::memory_order_relaxed);
    }
    SetAsyncEvent(property);
    return S_OK;
}

// ---- Focus (id 13).

HRESULT FocusModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* t) {
    // The value is range-checked for each SET, auto included, and refusals return without raising
    // the event. The branches below run in the order manual, auto, lock, continuous, which decides
    // how combined flags act.
    FunctionTraceScope trace("FocusModeHandler");
    if (!property || !t) return E_POINTER;
    TransformRef ref(t);
    HRESULT hr = CheckExtendedPayload(data, size, kVideoProcControlSize, nullptr);
    if (hr != S_OK) return hr;

    IAMCameraControl* cameraControl = t->m_spCameraControl.Get();
    const DriverRange range = ReadDriverRange(cameraControl, kFocusProperty);
    t->m_focusMin = NonNegative(range.minimum);
    t->m_focusMax = NonNegative(range.maximum);
    t->m_focusStep = NonNegative(range.step);
    LogInfo("m_focusMax %d ,m_focusMin %d ,m_focusStep %d \n", int(t->m_focusMax), int(t->m_focusMin),
            int(t->m_focusStep));

    if (property->IsGetRequest()) {
        WriteGetHeader(data, t->m_dwFocusMode, kFocusCapability);
        Write<LONG>(data, kMin, LONG(t->m_focusMin));
        Write<LONG>(data, kMax, LONG(t->m_focusMax));
        Write<LONG>(data, kStep, LONG(t->m_focusStep));
        LONG driverValue = 0, driverFlags = 0;
        // Reset first so that a missing driver or a failed read reports 0 rather than an old
        // position. A GET therefore replaces the value kept by the last SET.
        t->m_dwFocusValue = 0;
        if (cameraControl && SUCCEEDED(cameraControl->Get(kFocusProperty, &driverValue, &driverFlags)))
            t->m_dwFocusValue = NonNegative(driverValue);
        Write<ULONG>(data, kProcValue, t->m_dwFocusValue);
        LogInfo("<DMFT> Get FocusMode: ver %d, pin 0x%X,flags 0x%llX,min %d,max %d,step %d,value %d foucsflag %llX.\n",
                1, unsigned(Read<ULONG>(data, kPinId)), static_cast<unsigned long long>(t->m_dwFocusMode),
                int(t->m_focusMin), int(t->m_focusMax), int(t->m_focusStep), int(t->m_dwFocusValue),
                static_cast<unsigned long long>(t->m_dwFocusMode));
        return S_OK;
    }
    if (!property->IsSetRequest()) return E_NOTIMPL;

    const ULONGLONG flags = Read<ULONGLONG>(data, kFlags);
    const UINT32 value = Read<ULONG>(data, kProcValue);
    LogInfo("<DMFT> Set FocusMode: ver %d, pin 0x%X, caps %llX, flag %llX,focus len %d\n",
            int(Read<ULONG>(data, kVersion)), unsigned(Read<ULONG>(data, kPinId)),
            static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)), static_cast<unsigned long long>(flags),
            int(value));
    // Every refusal comes before anything is taken or persisted.
    if (value < t->m_focusMin || value > t->m_focusMax) return E_INVALIDARG;
    // Flags 0x102 (manual with continuous) fail here and 0x101 (auto with continuous) on the next
    // line. Lock with continuous, 0x104, passes both and is handled as a lock, since that branch
    // is tested first.
    if ((flags & kManual) && (flags & (kAuto | kLock | kFocusContinuous))) return E_INVALIDARG;
    if (!(flags & kManual) && (flags & kAuto) && (flags & kFocusContinuous)) return E_INVALIDARG;

    t->m_dwFocusMode = flags;
    LogInfo("<DMFT> Set FocusMode: flag %llX\n", static_cast<unsigned long long>(flags));
    PersistExtended(t, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, flags);
    // Rounded down in multiples counted from 0: with step 5, 123 becomes 120. A step of 0 leaves
    // the value unchanged.
    t->m_dwFocusValue = extconv::FloorToStep(value, t->m_focusStep);

    auto setFocus = [&](LONG v, LONG f) {
        if (cameraControl) (void)cameraControl->Set(kFocusProperty, v, f);
    };
    if (flags & kManual) {
        AfLock(t, 0);
        setFocus(LONG(t->m_dwFocusValue), kDriverManual);
    } else if (flags & kAuto) {
        // This form of auto is a single manual move to the range minimum; it touches neither the
        // lock nor the pending state.
        if (flags & kFocusRangeFullRange) {
            setFocus(LONG(t->m_focusMin), kDriverManual);
        } else {
            if (t->m_b3APending) {
                LogInfo("Last focus is not complete.\n");
            } else {
                if (flags & kLock)
                    LogInfo("set focus auto and lock, so  set AFLock to  false\n");
                else
                    LogInfo("set AFLock to false\n");
                AfLock(t, 0);
            }
            setFocus(0, kDriverAuto);
            // Unlike RunAutoAdjustmentCheck, a single read is made, so the adjustment can stay
            // pending after the return and the count grows over successive requests.
            if (t->m_n3APollCount == 0) t->m_b3APending = 1;
            BYTE status[4] = {};
            {
                // The inner scope ends the timer right after the read, keeping the logging below
                // out of the measurement.
                ElapsedTimer timer("GetProperty QVX_EXT_3ASTS_CTL");
                timer.SetResult(t->ExtendedGetBuffer(QVX_EXT_3ASTS_CTL, status, sizeof(status)));
            }
            const UINT32 word =
                UINT32(status[0]) | UINT32(status[1]) << 8 | UINT32(status[2]) << 16 | UINT32(status[3]) << 24;
            LogInfo("3asts  %X \n", unsigned(word));
            LogInfo("AF status = %X, %X, %X, %X\n", status[0], status[1], status[2], status[3]);
            ++t->m_n3APollCount;
            // Without convergence nothing is reset here; a later focus read or an AUTO check of
            // exposure or white balance clears the pending state.
            if (status[1] == 1) {
                t->m_b3APending = 0;
                t->m_n3APollCount = 0;
            }
        }
    } else if (flags & kLock) {
        LogInfo("<DMFT> set focus lock, set AFLock to TRUE!\n");
        // Release, move, then lock: the lock comes last so that it holds the position just
        // written.
        AfLock(t, 0);
        setFocus(LONG(t->m_dwFocusValue), kDriverManual);
        AfLock(t, 1);
    } else if (flags & kFocusContinuous) {
        LogInfo("<DMFT> set focus continue, set AFLock to false and auto!\n");
        AfLock(t, 0);
        // Continuous focus passes 1 and plain auto passes 0, both with the driver's auto flag, so
        // the value is what tells them apart.
        setFocus(1, kDriverAuto);
    } else {
        LogInfo("<DMFT> set AFLock to false and auto!\n");
        AfLock(t, 0);
        setFocus(LONG(t->m_dwFocusValue), kDriverManual);
    }
    LogInfo("<DMFT> call SetAsyncEvent() in focusmodehanlder() !\n");
    SetAsyncEvent(property);
    return S_OK;
}
