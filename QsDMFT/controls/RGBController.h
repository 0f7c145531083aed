// The controller of a colour camera: routes KS property requests over its property objects,
// persists the SETs of standard controls that no object serves once the driver accepted them,
// and re-issues persisted values at start.
//
// Threads: KsProperty under EventListLock for application requests (the transform's own, the
// output pin's and the restore's calls come without it); InitCustomize, RestoreControl and
// RestoreZoomControl under the transform's main lock. The property list is filled once by
// InitCustomize and never changes afterwards, so walking it takes no lock.
#pragma once
#include <memory>
#include <vector>

#include "controls/BaseController.h"
#include "controls/ExtendedProperty.h"
#include "controls/LegacyProperty.h"

class BaseEvent;
class VP_Privacy;
class VP_PTZ;
class VP_Rotate;

class RGBController : public BaseController {
public:
    RGBController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                  ExtUnitBase* extendedUnit);
    // Deletes the property objects, then the event objects, then runs the base destructor.
    ~RGBController() override;

    UINT32 GetModifiedControlMask() override;
    void RestoreControl(UINT32 mirrorFlipValue, CQsDMFT* transform) override;
    void RestoreZoomControl() override;
    BOOL HasProperty(const KSPROPERTY* property) override;
    // RGBController_Customize.cpp.
    void InitCustomize(COutPin* outPin, CQsDMFT* transform) override;
    // The first property object whose set and id match serves the request and its result is
    // returned (NotHandledResult included). Anything else is NotHandledResult. A null header or
    // one shorter than 24 bytes is E_INVALIDARG.
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned) override;
    // A forwarded SET the driver accepted: the serving object commits what it held back; a SET
    // of a camera-control or video-proc-amp id 0..31 that no object serves is persisted as
    // value | flags << 32 (the power line only for the listed modules).
    void CompleteForwardedProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                   HRESULT driverResult) override;

    // KS events of the extended controls a property object serves (RGBController_Extended.cpp),
    // under EventListLock. An enable (ENABLE: regular, else ONESHOT: one-shot) registers a
    // duplicate of the application's handle; a disable (null event, the enable's event data)
    // removes the matching registration and closes its handle (S_OK). Anything else, and a disable
    // that matches nothing, is NotHandledResult. Event shorter than 24 bytes: 0x800700EA with 24
    // (E_INVALIDARG without bytes returned); null data E_INVALIDARG; data shorter than 16 bytes
    // 0x800700EA with 16.
    HRESULT KsEvent(KSEVENT* event, ULONG eventLength, void* data, ULONG dataLength, ULONG* bytesReturned) override;
    // The extended properties' event hook: signals every registration of (set, id) in list order
    // and removes the one-shot ones. 0x80070490 when none matches, MF_E_SHUTDOWN for a null
    // controller. Takes EventListLock itself (re-entrant: a handler may call it under the lock).
    static HRESULT HandleEvent(const GUID* eventSet, ULONG eventId, RGBController* controller);
    // The number of event registrations (tests and logs).
    size_t EventCount() const { return m_vEvents.size(); }

    // The registered objects in routing order (read-only view for the customisation and tests).
    const std::vector<std::unique_ptr<BaseProperty>>& Properties() const { return m_vProperties; }

private:
    friend CExtendedProperty* AddExtendedProperty(RGBController* controller, ULONG id, ExtendedPropertyHandler handler,
                                                  CQsDMFT* transform);
    friend CLegacyProperty* AddLegacyProperty(RGBController* controller, const GUID* set, ULONG id,
                                              const PropertyRange* range, INotifyPropertyChange* observer,
                                              CQsDMFT* context, LegacyPropertyHandler getFunction,
                                              LegacyPropertyHandler setFunction);

    // The first object matching the (whole, checked) header, or null.
    BaseProperty* FindProperty(const KSPROPERTY* property) const;
    // Steps of InitCustomize (RGBController_Customize.cpp). The privacy registrations of the
    // customer class. "Privacy image": a new VP_Privacy with the transform's image set, handed to
    // the pin; null (logged) when it cannot be made or the pin refuses it. "Privacy control":
    // camera-control privacy {0, 1, 0, 1} observed by that processor (nothing for null); it
    // clears the transform's m_bNoPrivacyProperty.
    void RegisterPrivacy(COutPin* outPin, CQsDMFT* transform);
    VP_Privacy* AddPrivacyImage(COutPin* outPin, CQsDMFT* transform);
    // Steps of InitCustomize (RGBController_Extended.cpp): the maker's frame-rate and dark-frame
    // controls with their stored values re-applied, the customer capability, the video HDR with
    // its light-correct value written to chip memory for the listed modules, the extended
    // controls the extended unit and the driver's interfaces offer, and the class-1 zoom.
    void RegisterFeatureControls(CQsDMFT* transform);
    void RegisterExtendedControls(CQsDMFT* transform);
    void AddPrivacyControl(VP_Privacy* privacy, CQsDMFT* transform);
    // The pan, tilt, zoom and roll registrations of the customer class (class 1 for now).
    void RegisterGeometry(COutPin* outPin, CQsDMFT* transform);
    // "PTZ wide" (pan and tilt {-16, 16, 0, 1}, zoom {100, 400, 100, 10}) or "PTZ narrow" (pan
    // and tilt {-1, 1, 0, 1}, zoom {0, 10, 0, 1}): a new VP_PTZ watching camera-control pan,
    // handed to the pin and observing the three controls. Null (logged) when the pin refuses it.
    VP_PTZ* AddPtz(COutPin* outPin, CQsDMFT* transform, bool narrow);
    // "Roll": a new VP_Rotate handed to the pin, observing camera-control roll {0, 3, 0, 1}.
    VP_Rotate* AddRoll(COutPin* outPin, CQsDMFT* transform);
    // Sends a restore SET of a 40-byte value through this controller's own KsProperty.
    HRESULT SendRestoreSet(const GUID& set, ULONG id, LONG value, ULONG flags);

    std::vector<std::unique_ptr<BaseProperty>> m_vProperties;  // owned, in registration order
    std::vector<std::unique_ptr<BaseEvent>> m_vEvents;
};

// The registrar of legacy controls (RGBController_Customize.cpp): find-or-create. An object of
// this set and id already in the list gets the observer (when not null) and the range again with
// the context, and is returned (the functions given are then ignored). Otherwise a new object is
// made with the controller's source IKsControl and settings key and the given functions (the
// default pair when either is null), the observer is added, the range applied, and the object
// appended to the list. Under the main lock (InitCustomize).
CLegacyProperty* AddLegacyProperty(RGBController* controller, const GUID* set, ULONG id, const PropertyRange* range,
                                   INotifyPropertyChange* observer, CQsDMFT* context,
                                   LegacyPropertyHandler getFunction, LegacyPropertyHandler setFunction);
