// The RGB controller's extended camera controls: the registrar of extended property objects, and
// the KS events of the controls it serves.
#include <ksmedia.h>
#include <mferror.h>

#include <strmif.h>

#include <memory>

#include "QsDMFT.h"
#include "common/AutoLock.h"
#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "common/TraceNames.h"
#include "controls/BaseEvent.h"
#include "controls/ControlModuleLists.h"
#include "controls/ControlSets.h"
#include "controls/ExtendedHandlers.h"
#include "controls/PersistedValues.h"
#include "controls/RGBController.h"
#include "vendor/ExtUnitBase.h"

namespace {

// Registers extended camera controls on the controller and keeps the event registrations that go
// with them. Controls that pass the device, module and customer-class tests become property
// objects in m_vProperties. KsEvent looks a control up in that list before it accepts an event for
// it, so an event can be enabled only after its control has been registered. Accepted
// registrations wait in m_vEvents until HandleEvent fires them for a matching set and id, or until
// a disable with the same application handle removes them.
constexpr HRESULT kHrNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);  // 0x80070490
// What of KSEVENTDATA the controller reads: the notification type and the event handle at 8.
constexpr ULONG kEventDataBytes = offsetof(KSEVENTDATA, EventHandle.Event) + sizeof(HANDLE);
// Holds for 8-byte handles: offset 8 plus 8 gives 16. With 4-byte handles the sum would be 12 and
// the build stops here.
static_assert(kEventDataBytes == 16);

// Copies the handle out byte by byte, so the caller's buffer needs no particular alignment. The
// caller must have checked that at least kEventDataBytes are present.
HANDLE EventHandleOf(const void* data) {
    HANDLE handle = nullptr;
    std::memcpy(&handle, static_cast<const BYTE*>(data) + offsetof(KSEVENTDATA, EventHandle.Event), sizeof(handle));
    return handle;
}

HRESULT LogReturn(HRESULT hr) {
    LogInfo("<DMFT> RGBController::KsEvent return 0x%08X\n", unsigned(hr));
    return hr;
}

}  // namespace

// Finds or makes the object for one extended id. If the id is already registered, the existing
// object comes back unchanged and the new handler is ignored, so the first registration wins.
// AddLegacyProperty differs: it adds the observer and sets the range on the object it finds. The
// returned pointer does not own the object.
CExtendedProperty* AddExtendedProperty(RGBController* controller, ULONG id, ExtendedPropertyHandler handler,
                                       CQsDMFT* transform) {
    if (!controller) return nullptr;
    KSPROPERTY wanted{};
    wanted.Set = KSPROPERTYSETID_ExtendedCameraControl;
    wanted.Id = id;
    if (BaseProperty* existing = controller->FindProperty(&wanted)) {
        // Only extended objects are made for the extended set.
        return dynamic_cast<CExtendedProperty*>(existing);
    }
    auto object =
        std::make_unique<CExtendedProperty>(controller->m_spIkscontrol.Get(), id, handler, controller, transform);
    LogInfo("<DMFT> ExtendedProperty Id is %d \n", int(id));
    // Taken before the move empties the unique_ptr. The object itself stays where it is when the
    // vector grows, so the pointer remains good while the list holds the object.
    CExtendedProperty* added = object.get();
    controller->m_vProperties.push_back(std::move(object));
    return added;
}

// A null event means disable; otherwise the call enables an event of the extended set.
// NotHandledResult passes the request on to the driver, while the other results end it here. The
// checks run from event length to set, registered control and data length, and nothing is
// allocated or duplicated until all of them have passed.
HRESULT RGBController::KsEvent(KSEVENT* event, ULONG eventLength, void* data, ULONG dataLength, ULONG* bytesReturned) {
    FunctionTraceScope trace("RGBController::KsEvent");
    if (!event) {
        // A disable: the registration made with the same event data ends here; others (the
        // driver's own registrations) go on to the driver.
        if (!data || dataLength < kEventDataBytes) return NotHandledResult;
        const HANDLE handle = EventHandleOf(data);
        // Removes the first registration with this handle and returns at once, since erase
        // invalidates the iterator. If the same handle was registered twice, each disable takes
        // away one of them.
        for (auto it = m_vEvents.begin(); it != m_vEvents.end(); ++it) {
            if ((*it)->ApplicationHandle() != handle) continue;
            LogInfo("<DMFT> RemoveEvent evtHandle=0x%p\n", (*it)->Handle());
            m_vEvents.erase(it);
            return LogReturn(S_OK);
        }
        return NotHandledResult;
    }
    if (eventLength < sizeof(KSEVENT)) {
        if (!bytesReturned) {
            DMFT_LOG_FAILED(E_INVALIDARG);
            return LogReturn(E_INVALIDARG);
        }
        *bytesReturned = sizeof(KSEVENT);
        DMFT_LOG_FAILED(kHrMoreData);
        return LogReturn(kHrMoreData);
    }
    if (event->Set != KSEVENTSETID_ExtendedCameraControl) return NotHandledResult;
    LogInfo("<DMFT> Remove privacy support\n");
    KSPROPERTY served{};
    served.Set = KSPROPERTYSETID_ExtendedCameraControl;
    served.Id = event->Id;
    if (!FindProperty(&served)) return NotHandledResult;  // the driver serves the control and its event
    if (!data) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return LogReturn(E_INVALIDARG);
    }
    if (dataLength < kEventDataBytes) {
        if (bytesReturned) *bytesReturned = kEventDataBytes;
        DMFT_LOG_FAILED(kHrMoreData);
        return LogReturn(kHrMoreData);
    }
    const HANDLE applicationHandle = EventHandleOf(data);
    HANDLE duplicate = nullptr;
    // Comes after the checks so that the refusals above have no handle to close. The registration
    // gets both handles: the duplicate, and the application's own value, which is the key a later
    // disable is matched by.
    HRESULT hr = DuplicateEventHandle(applicationHandle, &duplicate);
    if (FAILED(hr)) return LogReturn(hr);
    LogInfo("<DMFT> pEvtdata->EventHandle.Event=0x%p, evtHandle=0x%p\n", applicationHandle, duplicate);

    std::unique_ptr<BaseEvent> registration;
    // Enable is tested first, so a request carrying both bits becomes a regular registration, not
    // a one-shot one.
    if (event->Flags & KSEVENT_TYPE_ENABLE) {
        LogInfo("<DMFT> AddEvent RegularEvent %ls %d. evtHandle=0x%p\n", GuidToMfNameW(event->Set), int(event->Id),
                duplicate);
        registration = std::make_unique<RegularEvent>(event->Set, event->Id, duplicate, applicationHandle);
    } else if (event->Flags & KSEVENT_TYPE_ONESHOT) {
        LogInfo("<DMFT> AddEvent OneShotEvent %ls %d. evtHandle=0x%p\n", GuidToMfNameW(event->Set), int(event->Id),
                duplicate);
        registration = std::make_unique<OneShotEvent>(event->Set, event->Id, duplicate, applicationHandle);
    } else {
        // No registration takes the duplicate on this path, so it is closed here. The request
        // still succeeds, with nothing added.
        CloseHandle(duplicate);
        return LogReturn(S_OK);
    }
    m_vEvents.push_back(std::move(registration));
    return LogReturn(S_OK);
}

// Fires each registration in the controller's list that matches the set and id. The result is that
// of the last match, so an earlier failure is replaced by a later success, and it stays
// kHrNotFound when nothing matched.
HRESULT RGBController::HandleEvent(const GUID* eventSet, ULONG eventId, RGBController* controller) {
    FunctionTraceScope trace("RGBController::HandleEvent");
    CAutoLock lock(&EventListLock);
    if (!controller) {
        DMFT_LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    HRESULT hr = kHrNotFound;
    auto& events = controller->m_vEvents;
    for (auto it = events.begin(); it != events.end();) {
        BaseEvent* registration = it->get();
        if (registration->IsMatch(eventSet, eventId) != S_OK) {
            ++it;
            continue;
        }
        hr = registration->HandleEvent(eventSet, eventId);
        // Asked after the event has fired, because removal destroys the registration. The iterator
        // returned by erase already points at the next entry, hence no increment on this branch.
        if (registration->RemoveAfterFire(eventSet, eventId)) {
            LogInfo("<DMFT> Handle Event id %d .\n", int(eventId));
            it = events.erase(it);
        } else {
            ++it;
        }
    }
    LogInfo("<DMFT> RGBController::pEvent return 0x%08X\n", unsigned(hr));
    return hr;
}

// ---- Registrations of the customisation.

namespace {

// The length itself is not used; the query serves as a test for the selector. Just S_OK counts as
// present, and a null unit has no controls.
bool HasUnitControl(ExtUnitBase* unit, LONG selector) {
    ULONG length = 0;
    return unit && unit->GetControlLength(selector, &length) == S_OK;
}

// A driver GET that counts as successful when the interface is missing.
template <class Interface>
bool DriverGetSucceeds(Interface* driver, LONG property) {
    if (!driver) return true;
    LONG value = 0, flags = 0;
    return SUCCEEDED(driver->Get(property, &value, &flags));
}

// For properties registered with their own get and set functions and without an observer.
constexpr PropertyRange kNoRange = {0, 0, 0, 0};

}  // namespace

// Registers the optional vendor controls and brings stored settings back to the device. The
// transform must not be null; InitCustomize checks that before calling.
void RGBController::RegisterFeatureControls(CQsDMFT* t) {
    ExtUnitBase* unit = m_pExtendedUnit;
    struct Feature {
        // A pointer to member, so that one loop can test a different transform flag for each table
        // row.
        UINT32 CQsDMFT::*enabled;
        const char* log;
        ULONG id;
        LegacyPropertyHandler get;
        LegacyPropertyHandler set;
        const WCHAR* valueName;
        LONG selector;
    };
    const Feature features[] = {
        {&CQsDMFT::m_bFrameRateControl, "<DMFT>Add KSPROPERTY_QUORVEX_CUSTOM_PROP_FrameRate control\n",
         KSPROPERTY_QUORVEX_CUSTOM_PROP_FrameRate, &CLegacyProperty::GetFrameRateControl,
         &CLegacyProperty::SetFrameRateControl, kFrameRateControlValueName, QVX_EXT_not_used_0x11},
        {&CQsDMFT::m_bDarkFrameControl, "<DMFT>Add KSPROPERTY_QUORVEX_CUSTOM_PROP_DarkFrame control\n",
         KSPROPERTY_QUORVEX_CUSTOM_PROP_DarkFrame, &CLegacyProperty::GetDarkFrameControl,
         &CLegacyProperty::SetDarkFrameControl, kDarkFrameControlValueName, QVX_EXT_not_used_0x0F},
    };
    for (const Feature& f : features) {
        if (!(t->*f.enabled)) continue;
        LogInfo("%s", f.log);
        (void)AddLegacyProperty(this, &QUORVEX_CUSTOM_PROP, f.id, &kNoRange, nullptr, t, f.get, f.set);
        DWORD stored = 0;
        // A value missing from the registry leaves the device alone, whereas a stored 0 is
        // written. Without an extension unit the property is still registered, but nothing is
        // restored.
        if (ReadRegistryWord(m_hPropertyKey, f.valueName, &stored) && unit) (void)unit->SetValue(f.selector, stored);
    }
    if (t->m_dwPelkarCapability) {
        LogInfo("Add Pelkar Capability property\r\n");
        (void)AddLegacyProperty(this, &PelkarCapability, KSPROPERTY_PELKAR_CAPABILITY, &kNoRange, nullptr, t,
                                &CLegacyProperty::GetPelkarCapabilityControl, &RejectCapabilitySet);
    }
    if (t->m_bLightCorrectSupport == 1) {
        (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, &JXHDRHandler, t);
        DWORD lightCorrect = 0;
        // Unlike the features above, a missing value counts as 0 and that 0 is still written to a
        // listed module.
        if (!ReadRegistryWord(m_hPropertyKey, kLightCorrectControlValueName, &lightCorrect)) lightCorrect = 0;
        DMFT_LOG_FUNC("dwLightCorrectControl = %d\r\n\n", int(lightCorrect));
        // List A is tested first, so a module in both lists gets just the first write. The value
        // is cut to its low byte: a stored 0x101 is logged as 257 and written as 1.
        if (IsModuleInList(kLightCorrectModulesA, m_dwVID, m_dwPID))
            (void)t->cmdXMemWrite(USHORT(0x2000), USHORT(0x0020), BYTE(lightCorrect));
        else if (IsModuleInList(kLightCorrectModulesB, m_dwVID, m_dwPID))
            (void)t->cmdXMemWrite(USHORT(0x2000), USHORT(0x0124), BYTE(lightCorrect));
    }
}

// Offers a control only where the device can back it, judged by the unit's selectors, test GETs on
// the driver and the module lists. Without an extension unit the whole block is skipped and just
// the class 1 zoom remains.
void RGBController::RegisterExtendedControls(CQsDMFT* t) {
    ExtUnitBase* unit = m_pExtendedUnit;
    // Bits 32 to 39 of the option word hold the class; 0x0000000300800000 gives class 3, with
    // option bit 0x800000 set in the low half.
    const BYTE customerClass = BYTE((m_SubscriberSubclass >> 32) & 0xFF);
    if (unit) {
        IAMCameraControl* cameraControl = t->m_spCameraControl.Get();
        IAMVideoProcAmp* procAmp = t->m_spVideoProcAmp.Get();
        const bool yelk = t->m_bYelkDevice != 0;
        const bool zorvi = t->m_bZorviDevice != 0;
        const bool classJapanOrAio = customerClass == 3 || customerClass == 4 || customerClass == 6;
        const bool roiControl = HasUnitControl(unit, QVX_EXT_ROI_CTL);

        if (roiControl && !t->m_bTNROffByBiosId && t->m_dwDMFTChainType != 1 &&
            !IsModuleInList(kRoiExemptModules, m_dwVID, m_dwPID) && !t->m_bHLKRunning) {
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, &RoiCapsHandler, t);
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, &RoiIspHandler, t);
        }
        // Builds on the selector test alone, not on the other conditions of the region controls.
        // While m_bHLKRunning is set the region controls are left out, yet focus can still be
        // offered.
        const bool focusOffered = roiControl && HasUnitControl(unit, QVX_EXT_AF_LOCK_CTL) &&
                                  DriverGetSucceeds(cameraControl, KSPROPERTY_CAMERACONTROL_FOCUS);
        // Yelk devices and class 3 fall through to the next branch, where a listed module gets the
        // focus state without the focus mode.
        if (focusOffered && !yelk && customerClass != 3) {
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, &FocusModeHandler, t);
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE, &FocusStateHandler, t);
        } else if (focusOffered && IsModuleInList(kFocusStateOnlyModules, m_dwVID, m_dwPID)) {
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE, &FocusStateHandler, t);
        }
        const bool flashTorchExempt = IsModuleInList(kFlashTorchExemptModules, m_dwVID, m_dwPID);
        if (HasUnitControl(unit, QVX_EXT_LED_FLASH_CTL) && !flashTorchExempt && !yelk)
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, &FlashModeHandler, t);
        if (HasUnitControl(unit, QVX_EXT_LED_TORCH_CTL) && !flashTorchExempt && !yelk)
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, &TorchModeHandler, t);
        if (HasUnitControl(unit, QVX_EXT_PHOTO_SCENEMODE_CTL) && !yelk)
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, &SceneModeHandler, t);
        // This list admits modules, while the flash and torch list above excludes them; a module
        // missing from it gets no ISO control.
        if (HasUnitControl(unit, QVX_EXT_ISO_CTL) && IsModuleInList(kIsoModules, m_dwVID, m_dwPID))
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_ISO, &IsoModeHandler, t);
        const bool wbAlways = IsModuleInList(kWhiteBalanceAlwaysModules, m_dwVID, m_dwPID);
        const bool wbExempt = IsModuleInList(kWhiteBalanceExemptModules, m_dwVID, m_dwPID);
        // The always list overrides the exempt list as well as the device and class exclusions,
        // but not a failed driver GET. A null procAmp passes the GET test, so the lists and flags
        // then decide alone.
        if (DriverGetSucceeds(procAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE) &&
            (wbAlways || (!wbExempt && !zorvi && !yelk && !classJapanOrAio)))
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE,
                                      &WhiteBalanceModeHandler, t);
        // Needs the unit's lock selector as well as a working driver GET, and has no list that
        // overrides the exclusions.
        if (HasUnitControl(unit, QVX_EXT_AE_LOCK_CTL) &&
            DriverGetSucceeds(cameraControl, KSPROPERTY_CAMERACONTROL_EXPOSURE) &&
            !IsModuleInList(kExposureExemptModules, m_dwVID, m_dwPID) && !zorvi && !yelk && !classJapanOrAio) {
            LogInfo("DMFT driver add KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE handler\r\n");
            (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, &ExposureModeHandler, t);
        }
    }
    // The first registration of the class-1 step.
    if (customerClass == 1) (void)AddExtendedProperty(this, KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, &ZoomHandler, t);
}
