// The handlers of the extended camera controls the RGB controller serves itself, bound to their
// ids by the customisation (AddExtendedProperty). Each turns the platform's extended-control
// payload into extension-unit commands on the transform's extended unit and calls on the driver's
// IAMCameraControl / IAMVideoProcAmp, keeps the control's state in the transform and persists
// part of it. Every handler first answers a size query and checks the caller's buffer
// (CheckExtendedPayload), then dispatches GET before SET; other request types get E_NOTIMPL
// (the focus state answers S_OK).
//
// Threads: under EventListLock (the transform core's KS request); RoiIspHandler may start the 3A
// polling thread (Poll3AStatus.h).
#pragma once
#include <windows.h>

#include "controls/ExtendedProperty.h"

HRESULT SceneModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);         // id 7
HRESULT TorchModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);         // id 8
HRESULT FlashModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);         // id 9
HRESULT WhiteBalanceModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);  // 11
HRESULT ExposureModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);      // id 12
HRESULT FocusModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);         // id 13
HRESULT IsoModeHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);           // id 14
HRESULT FocusStateHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);        // id 20
HRESULT RoiCapsHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);           // id 21
HRESULT RoiIspHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);            // id 22
HRESULT ZoomHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);              // id 24
HRESULT JXHDRHandler(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);             // id 30

// The conversions the handlers use, bounded so that no cast overflows (any thread, pure).
namespace extconv {
// A range step as a divisor: a step of 0 counts as 1.
constexpr UINT32 Divisor(UINT32 step) { return step ? step : 1; }
// The largest multiple of `step` (0 counts as 1) not above `value`.
constexpr UINT32 FloorToStep(UINT32 value, UINT32 step) { return value / Divisor(step) * Divisor(step); }
// Integer part of 2^log2Seconds x 10^7 (100 ns units), clamped to 0..0xFFFFFFFF.
UINT32 ExposureTimeFromLog2(LONG log2Seconds);
// Integer part of log2(hundredNs / 10^7), clamped to the LONG range; 0 and below give LONG's minimum.
LONG Log2SecondsFromExposureTime(double hundredNs);
// A non-negative double as u64 (integer part), clamped; NaN and negatives give 0.
ULONGLONG ToUnsigned64(double value);
// The extended zoom value (16.16) as the PTZ zoom percentage: step * 300 / 32 + 100.
constexpr LONG ZoomPercentFromExtended(LONG value) { return value / 65536 * 300 / 32 + 100; }
}  // namespace extconv

// Range of the extended zoom value (16.16 fixed point) as the zoom control reports it.
inline constexpr LONG kExtendedZoomMin = 0x1000;
inline constexpr LONG kExtendedZoomMax = 0x200000;
