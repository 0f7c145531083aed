// Extended camera-control property objects: one object per extended-control id that the RGB
// controller serves itself. The object matches the request, records its type and calls the
// handler bound at creation; the handlers (ExtendedHandlers.h) do the control's work and raise the
// control's completion event through SetAsyncEvent.
//
// Threads: HandleProperty on the pipeline's threads under EventListLock (the transform core takes
// it around the controller); SetAsyncEvent from a handler (same lock) or from the 3A polling
// thread (no lock; the event hook takes it).
#pragma once
#include <ksmedia.h>

#include "controls/BaseProperty.h"
#include "controls/KsPayload.h"

class RGBController;
class CExtendedProperty;

// Handler of one extended control. `data` is the caller's buffer; `size` holds the caller's data
// length on entry and receives the needed length of a size query. `transform` is the context.
using ExtendedPropertyHandler = HRESULT (*)(CExtendedProperty* property, void* data, ULONG* size, CQsDMFT* transform);
// The completion hook: RGBController::HandleEvent.
using ExtendedEventHook = HRESULT (*)(const GUID* eventSet, ULONG eventId, RGBController* controller);

class CExtendedProperty final : public BaseProperty {
public:
    // One reference on the driver's IKsControl (null allowed); the hook is RGBController::HandleEvent.
    CExtendedProperty(IKsControl* driverControl, ULONG id, ExtendedPropertyHandler handler, RGBController* controller,
                      CQsDMFT* transform);
    ~CExtendedProperty() override;

    // Records the request's flags, sets *bytesReturned to the data length, runs the handler and
    // tells the observers after a SET that returned exactly S_OK. A header that is not this
    // object's: E_NOTIMPL; null or shorter than 24 bytes: E_INVALIDARG.
    HRESULT HandleProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                           ULONG* bytesReturned) override;

    // The flags of the request being handled (kept after it ends).
    ULONG RequestFlags() const { return m_dwRequestFlags; }
    bool IsGetRequest() const { return (m_dwRequestFlags & KSPROPERTY_TYPE_GET) != 0; }
    bool IsSetRequest() const { return (m_dwRequestFlags & KSPROPERTY_TYPE_SET) != 0; }
    // Calls the event hook with the extended-control event set and this id; its result.
    HRESULT CallEventHook();

private:
    ULONG m_dwRequestFlags = 0;
    ExtendedPropertyHandler m_pfnHandler;
    ExtendedEventHook m_pfnEventHook;
    RGBController* m_pOwnerController;  // not owned; owns this object
};

// Raises the control's completion event (the application's registration, if any). S_OK always.
HRESULT SetAsyncEvent(CExtendedProperty* property);

// Find-or-create of the extended-control object of `id` in the controller's property list: an
// existing one is returned unchanged, else a new one is appended. Under the main lock
// (InitCustomize).
CExtendedProperty* AddExtendedProperty(RGBController* controller, ULONG id, ExtendedPropertyHandler handler,
                                       CQsDMFT* transform);

// ---- What every handler shares: the payload layout and the checks of the caller's buffer.

// Payload offsets (little-endian): the header, then a 40-byte control's value, or a 64-byte
// control's video-proc setting.
namespace extpayload {
inline constexpr size_t kVersion = offsetof(KSCAMERA_EXTENDEDPROP_HEADER, Version);
inline constexpr size_t kPinId = offsetof(KSCAMERA_EXTENDEDPROP_HEADER, PinId);
inline constexpr size_t kSize = offsetof(KSCAMERA_EXTENDEDPROP_HEADER, Size);
inline constexpr size_t kResult = offsetof(KSCAMERA_EXTENDEDPROP_HEADER, Result);
inline constexpr size_t kFlags = offsetof(KSCAMERA_EXTENDEDPROP_HEADER, Flags);
inline constexpr size_t kCapability = offsetof(KSCAMERA_EXTENDEDPROP_HEADER, Capability);
inline constexpr size_t kValue = sizeof(KSCAMERA_EXTENDEDPROP_HEADER);  // 40-byte controls
inline constexpr size_t kMode = 32;                                     // 64-byte controls
inline constexpr size_t kMin = 36;
inline constexpr size_t kMax = 40;
inline constexpr size_t kStep = 44;
inline constexpr size_t kProcValue = 48;
inline constexpr ULONG kValueControlSize = 40;
inline constexpr ULONG kVideoProcControlSize = 64;
static_assert(kValue == 32 && kFlags == 16 && kCapability == 24);
static_assert(kMode + offsetof(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING, Min) == kMin &&
              kMode + offsetof(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING, Step) == kStep &&
              kMode + offsetof(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING, VideoProc) == kProcValue &&
              kMode + sizeof(KSCAMERA_EXTENDEDPROP_VIDEOPROCSETTING) == kVideoProcControlSize);

using kspayload::Read;
using kspayload::Write;

// Header fields a GET fills: Version 1 and Result 0, with the flags and capability.
inline void WriteGetHeader(void* data, ULONGLONG flags, ULONGLONG capability) {
    Write<ULONG>(data, kVersion, KSCAMERA_EXTENDEDPROP_VERSION);
    Write<ULONG>(data, kResult, 0);
    Write<ULONGLONG>(data, kFlags, flags);
    Write<ULONGLONG>(data, kCapability, capability);
}
}  // namespace extpayload

// The buffer check every handler runs before it reads or writes the payload. A size query (*size
// 0) logs `sizeQueryLog` (when given), answers `needed` and returns 0x800700EA; a null size or data
// pointer gives E_INVALIDARG; a buffer shorter than `needed` gets `needed` in *size and 0x800700EA.
// S_OK: the buffer holds `needed` bytes.
HRESULT CheckExtendedPayload(void* data, ULONG* size, ULONG needed, const char* sizeQueryLog);
