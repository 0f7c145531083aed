// Extended camera-control handlers of the device's own controls: scene, torch, flash, ISO, focus
// state, region-of-interest capabilities, zoom and video HDR. The 3A controls (white balance,
// exposure, focus) are in ExtendedHandlers_3A.cpp, the region-of-interest ISP control in
// RoiIspHandler.cpp.
#include "controls/ExtendedHandlers.h"

#include <ksmedia.h>

#include <bit>
#include <cmath>
#include <limits>

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "controls/ControlModuleLists.h"
#include "controls/PersistedValues.h"
#include "controls/TransformState.h"
#include "outpin/OutPin.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/VP_PTZ.h"
#include "vendor/ExtUnitBase.h"
#include "vendor/FeatureControls.h"

using namespace extpayload;

namespace {

constexpr char kBufferOverflowLog[] = "<DMFT> Return STATUS_BUFFER_OVERFLOW\n";
constexpr char kMoreDataLog[] = "ERROR_MORE_DATA";
constexpr HRESULT kHrNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

constexpr ULONGLONG kSceneManualFlag = 0x0080000000000000ull;
constexpr ULONGLONG kSceneCapabilityBits = 0x8080000000000000ull;  // asynchronous and manual
constexpr LONGLONG kSceneDeviceManual = 0x8000;

ULONGLONG RequestFlags(const void* data) { return Read<ULONGLONG>(data, kFlags); }

// Range of an extended-unit control; every output 0 when the unit leaves it unwritten.
struct UnitRange {
    LONGLONG minimum = 0, maximum = 0, step = 0, defaultValue = 0;
};
UnitRange ReadUnitRange(CQsDMFT* transform, LONG selector) {
    UnitRange r;
    (void)transform->ExtendedGetRangeValue(selector, &r.minimum, &r.maximum, &r.step, &r.defaultValue);
    return r;
}

// Scene flags of a device value: bit 15 manual, bit 0 auto, bit n the platform's bit n - 1.
ULONGLONG SceneFlagsFromDevice(LONGLONG device) {
    if (device & kSceneDeviceManual) return kSceneManualFlag;
    if (device & 1) return 0;
    return ULONGLONG(device) >> 1;
}
LONGLONG SceneDeviceFromFlags(ULONGLONG flags) {
    if (flags & kSceneManualFlag) {
        LogInfo("<DMFT> Set scene mode to manual.\n");
        return kSceneDeviceManual;
    }
    if (flags == 0) {
        LogInfo("<DMFT> Set scene mode to auto\n");
        return 1;
    }
    const LONGLONG device = LONGLONG((flags & 0x7FFF) << 1);
    LogInfo("<DMFT> Set scene mode to 0x%X\n", unsigned(device));
    return device;
}

// Switches the torch or flash LED of the extended unit: on at `power` percent (bits 8..15 of the
// word, bit 0 on) or off; `name` goes into the log line.
HRESULT SetLed(CQsDMFT* transform, LONG selector, const char* name, bool on, UINT32 power) {
    if (!on) {
        const HRESULT hr = transform->ExtendedSetValue(selector, 0);
        LogInfo("<DMFT> Set %s mode to off\n", name);
        return hr;
    }
    const LONGLONG word = LONGLONG(((power & 0xFF) << 8) | 1);
    const HRESULT hr = transform->ExtendedSetValue(selector, word);
    LogInfo("<DMFT> Set %s mode to on: 0x%X\n", name, unsigned(word));
    return hr;
}

// The output pin's "VP_PTZ" processor takes the zoom of an extended zoom SET.
void ApplyZoomToPtz(CQsDMFT* transform, LONG value) {
    Microsoft::WRL::ComPtr<COutPin> pin = transform->ReferenceOutPinOrNullPin();
    auto* ptz = pin ? dynamic_cast<VP_PTZ*>(pin->GetVideoProcessor("VP_PTZ")) : nullptr;
    if (!ptz) return;
    LogInfo("<ZOOM> zoom_value:%d\n", int(value / 65536));
    const LONG zoom = extconv::ZoomPercentFromExtended(value);
    LogInfo("<ZOOM> Set zoom=%d\n", int(zoom));
    ptz->SetExtendedZoom(INT32(zoom));
}

}  // namespace

// ---- Conversions.

UINT32 extconv::ExposureTimeFromLog2(LONG log2Seconds) {
    const double v = std::trunc(std::ldexp(1e7, log2Seconds));
    if (!(v > 0)) return 0;
    if (v >= double(std::numeric_limits<UINT32>::max())) return std::numeric_limits<UINT32>::max();
    return UINT32(v);
}

LONG extconv::Log2SecondsFromExposureTime(double hundredNs) {
    if (!(hundredNs > 0)) return std::numeric_limits<LONG>::min();
    const double v = std::trunc(std::log2(hundredNs / 1e7));
    if (v <= double(std::numeric_limits<LONG>::min())) return std::numeric_limits<LONG>::min();
    if (v >= double(std::numeric_limits<LONG>::max())) return std::numeric_limits<LONG>::max();
    return LONG(v);
}

ULONGLONG extconv::ToUnsigned64(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<ULONGLONG>::max();
    return ULONGLONG(value);
}

// ---- Scene mode (id 7).

HRESULT SceneModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("SceneModeHandler");
    if (!property || !transform) return E_POINTER;
    TransformRef ref(transform);
    HRESULT hr = CheckExtendedPayload(data, size, kValueControlSize, kBufferOverflowLog);
    if (hr != S_OK) return hr;

    const UnitRange range = ReadUnitRange(transform, QVX_EXT_PHOTO_SCENEMODE_CTL);
    LogInfo("<DMFT> Get scene mode max 0x%X.\n", unsigned(range.maximum));
    const ULONGLONG capability = ULONGLONG(range.maximum >> 1) | kSceneCapabilityBits;
    LogInfo("<DMFT> Report scene mode capability 0x%llX.\n", static_cast<unsigned long long>(capability));

    if (property->IsGetRequest()) {
        LONGLONG device = 0;
        (void)transform->ExtendedGetValue(QVX_EXT_PHOTO_SCENEMODE_CTL, &device);
        if (SceneFlagsFromDevice(device) != transform->m_dwSceneFlags) {
            LogInfo("<DMFT> SceneMode got %lld unequal Scenemode Saved %lld\n",
                    static_cast<long long>(SceneFlagsFromDevice(device)),
                    static_cast<long long>(transform->m_dwSceneFlags));
            (void)transform->ExtendedSetValue(QVX_EXT_PHOTO_SCENEMODE_CTL,
                                              SceneDeviceFromFlags(transform->m_dwSceneFlags));
        }
        LogInfo("<DMFT> Get SceneMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", int(Read<ULONG>(data, kVersion)),
                unsigned(Read<ULONG>(data, kPinId)), static_cast<unsigned long long>(capability),
                static_cast<unsigned long long>(transform->m_dwSceneFlags));
        WriteGetHeader(data, transform->m_dwSceneFlags, capability);
        return S_OK;
    }
    if (property->IsSetRequest()) {
        transform->m_dwSceneFlags = RequestFlags(data);
        LogInfo("<DMFT> Set SceneMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", int(Read<ULONG>(data, kVersion)),
                unsigned(Read<ULONG>(data, kPinId)),
                static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)),
                static_cast<unsigned long long>(transform->m_dwSceneFlags));
        (void)transform->ExtendedSetValue(QVX_EXT_PHOTO_SCENEMODE_CTL, SceneDeviceFromFlags(transform->m_dwSceneFlags));
        SetAsyncEvent(property);
        return S_OK;
    }
    return E_NOTIMPL;
}

// ---- Torch (id 8).

HRESULT TorchModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("TorchModeHandler");
    if (!property || !transform) return E_POINTER;
    TransformRef ref(transform);
    HRESULT hr = CheckExtendedPayload(data, size, kValueControlSize, kBufferOverflowLog);
    if (hr != S_OK) return hr;

    const UnitRange range = ReadUnitRange(transform, QVX_EXT_LED_TORCH_CTL);
    LogInfo("<DMFT> Get torch mode max 0x%X.\n", unsigned(range.maximum));
    transform->m_dwTorchStep = UINT32((ULONGLONG(range.step) >> 8) & 0xFF);
    LogInfo("<DMFT> Get torch mode step %d.\n", int(transform->m_dwTorchStep));

    if (property->IsGetRequest()) {
        BYTE state[2] = {};
        (void)transform->ExtendedGetBuffer(QVX_EXT_LED_TORCH_CTL, state, sizeof(state));
        transform->m_dwTorchFlags = state[0] ? 3 : 0;
        transform->m_dwTorchPower = state[1];
        LogInfo("<DMFT> Get TorchMode: ver %d, pin 0x%X\n", int(Read<ULONG>(data, kVersion)),
                unsigned(Read<ULONG>(data, kPinId)));
        WriteGetHeader(data, transform->m_dwTorchFlags, 3);
        Write<ULONG>(data, kValue, transform->m_dwTorchValue);
        return S_OK;
    }
    if (property->IsSetRequest()) {
        const ULONGLONG flags = RequestFlags(data);
        const ULONG value = Read<ULONG>(data, kValue);
        LogInfo("<DMFT> Set TorchMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", int(Read<ULONG>(data, kVersion)),
                unsigned(Read<ULONG>(data, kPinId)),
                static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)),
                static_cast<unsigned long long>(flags));
        // Refused before anything is taken, so a refused value leaves the torch state as it was.
        if (value > 100) return E_INVALIDARG;
        const UINT32 step = extconv::Divisor(transform->m_dwTorchStep);
        UINT32 power = step - value % step + value;  // on a step boundary: one step higher
        if (power > 100) power = 100;
        transform->m_dwTorchFlags = flags;
        transform->m_dwTorchValue = value;
        transform->m_dwTorchPower = power;
        return SetLed(transform, QVX_EXT_LED_TORCH_CTL, "torch", flags != 0, power);
    }
    return E_NOTIMPL;
}

// ---- Flash (id 9).

HRESULT FlashModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("FlashModeHandler");
    if (!property || !transform) return E_POINTER;
    TransformRef ref(transform);
    HRESULT hr = CheckExtendedPayload(data, size, kValueControlSize, kMoreDataLog);
    if (hr != S_OK) return hr;

    const UnitRange range = ReadUnitRange(transform, QVX_EXT_LED_FLASH_CTL);
    LogInfo("Get flash mode max 0x%X.\n", unsigned(range.maximum));
    const ULONGLONG supported = ULONGLONG(range.maximum) & 0xFF;
    ULONGLONG capability = (supported & 0x10) | 0x2F;
    if (!(supported & 0x1)) capability &= ~0x23ull;
    if (!(supported & 0x4)) capability &= ~0x0Cull;
    ULONG length = 0;
    if (!transform->m_pExtendedUnit ||
        transform->m_pExtendedUnit->GetControlLength(QVX_EXT_MANUAL_FLASH_CAPTURE, &length) != S_OK)
        capability &= ~0x20ull;
    transform->m_dwFlashStep = UINT32((ULONGLONG(range.step) >> 8) & 0xFF);
    LogInfo("<DMFT> flash mode step %d \n", int(transform->m_dwFlashStep));

    if (property->IsGetRequest()) {
        LONGLONG device = 0;
        hr = transform->ExtendedGetValue(QVX_EXT_LED_FLASH_CTL, &device);
        LogInfo("Get flash mode cur 0x%X.\n", unsigned(device));
        if ((device & 0xFF) == 0) transform->m_dwFlashFlags = 0;
        if (device & 0x10) transform->m_dwFlashFlags |= 0x10;
        if (device & 0x1) transform->m_dwFlashFlags |= 0x23;
        if (device & 0x4) transform->m_dwFlashFlags |= 0x0C;
        LogInfo("<DMFT> Get FlashMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX,value %d\n",
                int(Read<ULONG>(data, kVersion)), unsigned(Read<ULONG>(data, kPinId)),
                static_cast<unsigned long long>(capability), static_cast<unsigned long long>(transform->m_dwFlashFlags),
                int(transform->m_dwFlashPower));
        WriteGetHeader(data, transform->m_dwFlashFlags, capability);
        Write<ULONG>(data, kValue, transform->m_dwFlashPower);
        return hr;
    }
    if (property->IsSetRequest()) {
        const ULONGLONG flags = RequestFlags(data);
        const ULONG value = Read<ULONG>(data, kValue);
        if (value > 100) return E_INVALIDARG;
        transform->m_dwFlashFlags = flags;
        transform->m_dwFlashPower = value;
        LogInfo("<DMFT> Set FlashMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX,value %d\n",
                int(Read<ULONG>(data, kVersion)), unsigned(Read<ULONG>(data, kPinId)),
                static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)),
                static_cast<unsigned long long>(flags), int(value));
        const UINT32 step = extconv::Divisor(transform->m_dwFlashStep);
        const UINT32 power = value > step ? extconv::FloorToStep(value, step) : step;  // never below one step
        if (flags & 0x0C) {
            hr = transform->ExtendedSetValue(QVX_EXT_LED_FLASH_CTL, 4);
            LogInfo("<DMFT> Set flash mode to auto.\n");
            return hr;
        }
        return SetLed(transform, QVX_EXT_LED_FLASH_CTL, "flash", (flags & 0x23) != 0, power);
    }
    return E_NOTIMPL;
}

// ---- ISO (id 14).

HRESULT IsoModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("IsoModeHandler");
    if (!property || !transform) return E_POINTER;
    TransformRef ref(transform);
    HRESULT hr = CheckExtendedPayload(data, size, kValueControlSize, kBufferOverflowLog);
    if (hr != S_OK) return hr;

    const UnitRange range = ReadUnitRange(transform, QVX_EXT_ISO_CTL);
    LogInfo("<DMFT> Get ISO mode min/max/step/default 0x%X/0x%X/0x%X/0x%X\n", unsigned(range.minimum),
            unsigned(range.maximum), unsigned(range.step), unsigned(range.defaultValue));
    const ULONGLONG capability = ULONGLONG(range.maximum) | KSCAMERA_EXTENDEDPROP_CAPABILITY_ASYNCCONTROL;
    LogInfo("<DMFT> Report ISO mode capability 0x%llX.\n", static_cast<unsigned long long>(capability));

    if (property->IsGetRequest()) {
        LogInfo("<DMFT> Get IsoMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", int(Read<ULONG>(data, kVersion)),
                unsigned(Read<ULONG>(data, kPinId)), static_cast<unsigned long long>(capability),
                static_cast<unsigned long long>(transform->m_dwIsoFlags));
        WriteGetHeader(data, transform->m_dwIsoFlags, capability);
        return S_OK;
    }
    if (property->IsSetRequest()) {
        const ULONGLONG flags = RequestFlags(data);
        transform->m_dwIsoFlags = flags;
        LogInfo("<DMFT> Set IsoMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", int(Read<ULONG>(data, kVersion)),
                unsigned(Read<ULONG>(data, kPinId)),
                static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)),
                static_cast<unsigned long long>(flags));
        if (flags)
            LogInfo("<DMFT> Set iso mode to 0x%X\n", unsigned(flags));
        else
            LogInfo("<DMFT> Set iso mode to auto\n");
        if (transform->m_pExtendedUnit) (void)transform->ExtendedSetValue(QVX_EXT_ISO_CTL, LONGLONG(flags));
        SetAsyncEvent(property);
        return S_OK;
    }
    return E_NOTIMPL;
}

// ---- Focus state (id 20).

HRESULT FocusStateHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("FocusStateHandler");
    if (!property || !transform) return E_POINTER;
    TransformRef ref(transform);
    HRESULT hr = CheckExtendedPayload(data, size, kValueControlSize, kBufferOverflowLog);
    if (hr != S_OK) return hr;

    if (!property->IsGetRequest()) {
        LogInfo("<DMFT> cannot support set value \n");
        return S_OK;
    }
    WriteGetHeader(data, 3, 0);
    Write<ULONG>(data, kPinId, KSCAMERA_EXTENDEDPROP_FILTERSCOPE);
    Write<ULONG>(data, kSize, kValueControlSize);
    hr = S_OK;
    if (transform->m_bNeedWaitFocusReady.load(std::memory_order_relaxed)) {
        BYTE status[4] = {};
        {
            ElapsedTimer timer("GetProperty QVX_EXT_3ASTS_CTL");
            hr = transform->ExtendedGetBuffer(QVX_EXT_3ASTS_CTL, status, sizeof(status));
            timer.SetResult(hr);
        }
        LogInfo("AF status = %X, %X, %X, %X\n", status[0], status[1], status[2], status[3]);
        int focusFlag = 3;
        switch (status[1]) {
        case 1: focusFlag = 3; break;
        case 0: focusFlag = 2; break;
        case 2: focusFlag = 4; break;
        case 4: focusFlag = 2; break;
        default: focusFlag = 3; break;
        }
        LogInfo("<DMFT> focus flag %d \n", focusFlag);
        transform->m_bNeedWaitFocusReady.store(0, std::memory_order_relaxed);
    }
    return hr;
}

// ---- Region-of-interest capabilities (id 21).

HRESULT RoiCapsHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("RoiCapsHandler");
    if (!property || !transform || !size) return E_POINTER;
    TransformRef ref(transform);

    // The maximum is read again now, before the size test.
    transform->m_bStreamPauseResize = 0;
    USHORT rect[5] = {};
    UINT32 lock = 0;
    (void)transform->ROIControl(UVC_GET_MAX, rect, &lock);
    const UINT32 bitmap = rect[4];
    if (!(bitmap & 0x1)) {
        LogInfo("FW not support ROI_AUTO_EXPOSURE, disable Face AE\n");
        transform->m_deviceConfig.EnableFaceAE = 0;
    }
    // The controls a region can steer: exposure (bit 0), white balance (bit 2), focus (bit 3).
    struct Entry {
        UINT32 bit;
        ULONG controlId;
        UINT32 autoControl;
    };
    static constexpr Entry kEntries[] = {{0x1, 12, 0x200}, {0x4, 11, 0x400}, {0x8, 13, 0x100}};
    const ULONG count = ULONG(std::popcount(bitmap & 0xDu));
    const ULONG needed = (count + 3) * 16;
    if (*size == 0) {
        LogInfo("<DMFT> bufsize=%d, expected size=%d\n", 0, int(needed));
        *size = needed;
        return kHrMoreData;
    }
    HRESULT hr = CheckExtendedPayload(data, size, needed, nullptr);
    if (hr != S_OK) return hr;
    if (!property->IsGetRequest()) {
        LogInfo("<DMFT> cannot support set value \n");
        return E_NOTIMPL;
    }
    Write<ULONG>(data, kSize, 64);
    LogInfo("<DMFT> ulRequiredSize:%d, ulRoiCapsHeaderSize:%d\n", 32, 16);
    Write<ULONG>(data, 32, needed);
    Write<ULONG>(data, 36, count);
    Write<ULONGLONG>(data, 40, 0);
    if (bitmap & 0x2) LogInfo("<DMFT> ROICapHandler encounter an unknow ROI bitmap value=2 \n");
    size_t offset = 48;
    for (const Entry& e : kEntries) {
        if (!(bitmap & e.bit)) continue;
        Write<ULONG>(data, offset, e.controlId);
        Write<ULONG>(data, offset + 4, 1);
        Write<ULONGLONG>(data, offset + 8, 3);
        transform->m_dwRoiAutoControls |= e.autoControl;
        offset += 16;
    }
    return S_OK;
}

// ---- Zoom (id 24).

HRESULT ZoomHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("ZoomHandler");
    if (!property || !transform || !size) return E_POINTER;
    TransformRef ref(transform);
    LogInfo("<ZOOM> sizeNeeded = %d, *pulPropDataSize = %d \n", int(kVideoProcControlSize), int(*size));
    HRESULT hr = CheckExtendedPayload(data, size, kVideoProcControlSize, "<ZOOM> ERROR_MORE_DATA");
    if (hr != S_OK) return hr;

    const char* verb = property->IsGetRequest() ? "Get" : "Set";
    LogInfo("<ZOOM> %s: Version=%d, PinId=0x%X, Size=%d, Result=%d, Flags=0x%llX, Capability=0x%llX\n", verb,
            int(Read<ULONG>(data, kVersion)), unsigned(Read<ULONG>(data, kPinId)), int(Read<ULONG>(data, kSize)),
            int(Read<ULONG>(data, kResult)), static_cast<unsigned long long>(Read<ULONGLONG>(data, kFlags)),
            static_cast<unsigned long long>(Read<ULONGLONG>(data, kCapability)));
    LogInfo("<ZOOM> %s Min=%d, Max=%d, Step=%d, Value=%d\n", verb, int(Read<LONG>(data, kMin)),
            int(Read<LONG>(data, kMax)), int(Read<LONG>(data, kStep)), int(Read<LONG>(data, kProcValue)));
    if (property->IsGetRequest()) {
        WriteGetHeader(data, 1, 3);
        Write<ULONG>(data, kMode, 0);
        Write<LONG>(data, kMin, kExtendedZoomMin);
        Write<LONG>(data, kMax, kExtendedZoomMax);
        Write<LONG>(data, kStep, 1);
        Write<LONGLONG>(data, kProcValue, LONGLONG(LONG(transform->m_ExtendedZoomValue)));
        return S_OK;
    }
    if (property->IsSetRequest()) {
        const LONG value = Read<LONG>(data, kProcValue);
        if (value < kExtendedZoomMin || value > kExtendedZoomMax) {
            LogInfo("<ZOOM> value %d is outside %d..%d\n", int(value), int(kExtendedZoomMin), int(kExtendedZoomMax));
            return E_INVALIDARG;
        }
        transform->m_ExtendedZoomValue = UINT32(value);
        LogInfo("<ZOOM> Set m_ExtendedZoomValue:%d\n", int(value));
        ApplyZoomToPtz(transform, value);
        return S_OK;
    }
    return E_NOTIMPL;
}

// ---- Video HDR (id 30).

HRESULT JXHDRHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform) {
    FunctionTraceScope trace("JXHDRHandler");
    if (!property || !transform || !size) return E_POINTER;
    TransformRef ref(transform);
    LogInfo("sizeNeeded = %d, *pulPropDataSize = %d \n", int(kValueControlSize), int(*size));
    HRESULT hr = CheckExtendedPayload(data, size, kValueControlSize, kMoreDataLog);
    if (hr != S_OK) return hr;

    if (property->IsGetRequest()) {
        LogInfo("<DMFT> Get HDR: ver %d, pin 0x%X\n", int(Read<ULONG>(data, kVersion)),
                unsigned(Read<ULONG>(data, kPinId)));
        DWORD stored = 0;
        (void)ReadRegistryWord(transform->m_hPropertyKey, kLightCorrectControlValueName, &stored);
        DMFT_LOG_FUNC("dwLightCorrectControl = %d\r\n\n", int(stored));
        if (transform->m_bHLKRunning) return kHrNotFound;
        WriteGetHeader(data, transform->m_bLightCorrect.load(std::memory_order_relaxed) ? 1 : 0, 1);
        Write<ULONG>(data, kPinId, 0);
        Write<ULONG>(data, kValue, 0);
        return S_OK;
    }
    if (property->IsSetRequest()) {
        const ULONGLONG flags = RequestFlags(data);
        const BYTE on = flags == 1 ? 1 : 0;
        LogInfo("<DMFT> Set HDR: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX,value %d\n",
                int(Read<ULONG>(data, kVersion)), unsigned(Read<ULONG>(data, kPinId)), 1ull,
                static_cast<unsigned long long>(flags), int(Read<ULONG>(data, kValue)));
        DMFT_LOG_FUNC("set  bLightCorrectCtrlValue %d\n", int(on));
        if (on)
            DMFT_LOG_FUNC("Light Corect on\n");
        else
            DMFT_LOG_FUNC("Light Correct off\n");
        transform->m_bLightCorrect.store(on, std::memory_order_relaxed);
        WriterRegistryWord(transform->m_hPropertyKey, kLightCorrectControlValueName, on);
        const USHORT vid = transform->m_dwVID;
        const USHORT pid = transform->m_dwPID;
        if (IsModuleInList(kLightCorrectModulesA, vid, pid)) {
            LogInfo("<DMFT> Write 0x20000020 to %x\n", unsigned(on));
            (void)transform->cmdXMemWrite(USHORT(0x2000), USHORT(0x0020), on);
        } else if (IsModuleInList(kLightCorrectModulesB, vid, pid)) {
            (void)transform->cmdXMemWrite(USHORT(0x2000), USHORT(0x0124), on);
        }
        return S_OK;
    }
    return E_NOTIMPL;
}
