// The RGB controller's customisation: the registrar of legacy controls, and InitCustomize.
//
// InitCustomize registers, for now, what privacy needs (the privacy processor and the
// camera-control privacy property, for every customer class whose registrations include them)
// and the pan, tilt, zoom and roll of class 1. The other registrations (the other classes' pan,
// tilt, zoom and roll, power line, colour, extended controls, the other processors) and the
// restore at the end are not built yet.
#include <ksmedia.h>

#include <exception>
#include <memory>

#include "QsDMFT.h"
#include "common/TraceLog.h"
#include "controls/ControlModuleLists.h"
#include "controls/RGBController.h"
#include "outpin/OutPin.h"
#include "processors/VP_PTZ.h"
#include "processors/VP_Privacy.h"
#include "processors/VP_Rotate.h"
#include "vendor/CustomerTables.h"

namespace {

// Option bits of the option word.
constexpr ULONGLONG kOptionNarrowPtz = 0x800000;        // narrow pan, tilt and zoom only
constexpr ULONGLONG kOptionPrivacyRangeCheck = 0x4000000;  // default class: privacy by the driver's range

// Range record of the privacy control: off (0) or on (1), off by default.
constexpr PropertyRange kPrivacyRange = {0, 1, 0, 1};

// Range records of the pan, tilt, zoom and roll controls (pan and tilt in steps, zoom in percent,
// roll in quarter turns).
struct PtzRanges {
    PropertyRange panTilt;
    PropertyRange zoom;
};
constexpr PtzRanges kPtzWide = {{-16, 16, 0, 1}, {100, 400, 100, 10}};
constexpr PtzRanges kPtzNarrow = {{-1, 1, 0, 1}, {0, 10, 0, 1}};
constexpr PropertyRange kRollRange = {0, 3, 0, 1};

bool IsPrivacyTypeOwnRoad(UINT32 type) { return type >= 3 && type <= 6; }

}  // namespace

VP_Privacy* RGBController::AddPrivacyImage(COutPin* outPin, CQsDMFT* transform) {
    std::unique_ptr<VP_Privacy> privacy;
    try {
        privacy = std::make_unique<VP_Privacy>(transform, &transform->m_privacyState);
    } catch (const std::exception& e) {
        LogInfo("VP_Privacy Memory allocation exception: %s\n", e.what());
        return nullptr;
    }
    privacy->m_privacyImage = transform->m_dwPrivacyImage;
    transform->m_privacyState.privacyType.store(transform->m_dwPrivacyType, std::memory_order_relaxed);
    const HRESULT hr = outPin->AddVideoProcessor(privacy.get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);  // the pin took nothing; no control observes a processor it lacks
        return nullptr;
    }
    return privacy.release();  // the pin owns it now
}

void RGBController::AddPrivacyControl(VP_Privacy* privacy, CQsDMFT* transform) {
    if (!privacy) return;  // the processor it would observe was not made
    if (AddLegacyProperty(this, &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, &kPrivacyRange,
                          privacy, transform, nullptr, nullptr))
        transform->m_bNoPrivacyProperty = 0;
}

void RGBController::RegisterPrivacy(COutPin* outPin, CQsDMFT* transform) {
    const BYTE customerClass = BYTE((m_SubscriberSubclass >> 32) & 0xFF);
    const ULONGLONG options = m_SubscriberSubclass;
    const bool noKdvShutter = !transform->m_bKDVShutter && !IsPrivacyTypeOwnRoad(transform->m_dwPrivacyType);
    switch (customerClass) {
    case JX_TENVIRA_CLASS:
    case WEMB_CLASS:
    case VOSK_CLASS:
        return;
    case PELKAR_JAPAN_CLASS: {
        if (options & kOptionNarrowPtz) return;
        if (transform->m_bHLKRunning && transform->m_bNoPrivacyInHLK) return;
        VP_Privacy* privacy = AddPrivacyImage(outPin, transform);
        if (noKdvShutter && !transform->m_bBiosPrivacyShutter) AddPrivacyControl(privacy, transform);
        return;
    }
    case PELKAR_JAPAN_AIO_CLASS:
    case PELKAR_JAPAN_AIO_CLASS2: {
        VP_Privacy* privacy = AddPrivacyImage(outPin, transform);
        if (noKdvShutter) AddPrivacyControl(privacy, transform);
        return;
    }
    case PELKAR_SHANGHAI_CLASS:
        AddPrivacyControl(AddPrivacyImage(outPin, transform), transform);
        return;
    case TAMREL_CLASS:
        if (!(options & kOptionNarrowPtz)) AddPrivacyControl(AddPrivacyImage(outPin, transform), transform);
        return;
    default:
        break;
    }

    // Any other class byte.
    LogInfo("<DMFT>default class\r\n");
    if (transform->m_bZorviDevice) (void)AddPrivacyImage(outPin, transform);
    if (options & kOptionPrivacyRangeCheck) {
        LONG minimum = 0, maximum = 0, step = 0, defaultValue = 0, caps = 0;
        if (transform->m_spCameraControl) {
            (void)transform->m_spCameraControl->GetRange(KSPROPERTY_CAMERACONTROL_PRIVACY, &minimum, &maximum, &step,
                                                         &defaultValue, &caps);
        }
        LogInfo("<DMFT> QUIB Privacy check : valueMin = %d, valueMax = %d, valuestep = %d\n", int(minimum), int(maximum),
                int(step));
        if (minimum != 0 || maximum != 1 || kPrivacyControlModule.Matches(m_dwVID, m_dwPID))
            AddPrivacyControl(AddPrivacyImage(outPin, transform), transform);
    }
    if (kPrivacyImageOnlyModule.Matches(m_dwVID, m_dwPID)) (void)AddPrivacyImage(outPin, transform);
}

VP_PTZ* RGBController::AddPtz(COutPin* outPin, CQsDMFT* transform, bool narrow) {
    auto ptz = std::make_unique<VP_PTZ>(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, transform);
    const HRESULT hr = outPin->AddVideoProcessor(ptz.get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);  // the pin took nothing; no control observes a processor it lacks
        return nullptr;
    }
    VP_PTZ* added = ptz.release();  // the pin owns it now
    const PtzRanges& ranges = narrow ? kPtzNarrow : kPtzWide;
    for (ULONG id : {ULONG(KSPROPERTY_CAMERACONTROL_PAN), ULONG(KSPROPERTY_CAMERACONTROL_TILT)})
        (void)AddLegacyProperty(this, &PROPSETID_VIDCAP_CAMERACONTROL, id, &ranges.panTilt, added, transform, nullptr,
                                nullptr);
    (void)AddLegacyProperty(this, &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, &ranges.zoom, added,
                            transform, nullptr, nullptr);
    return added;
}

VP_Rotate* RGBController::AddRoll(COutPin* outPin, CQsDMFT* transform) {
    auto rotate = std::make_unique<VP_Rotate>(transform);
    const HRESULT hr = outPin->AddVideoProcessor(rotate.get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return nullptr;
    }
    VP_Rotate* added = rotate.release();
    (void)AddLegacyProperty(this, &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ROLL, &kRollRange, added,
                            transform, nullptr, nullptr);
    return added;
}

void RGBController::RegisterGeometry(COutPin* outPin, CQsDMFT* transform) {
    const BYTE customerClass = BYTE((m_SubscriberSubclass >> 32) & 0xFF);
    switch (customerClass) {
    case JX_TENVIRA_CLASS:
        (void)AddPtz(outPin, transform, false);
        (void)AddRoll(outPin, transform);
        return;
    default: return;
    }
}

void RGBController::InitCustomize(COutPin* outPin, CQsDMFT* transform) {
    FunctionTraceScope trace("RGBController::InitCustomize");
    if (!outPin || !transform) return;
    RegisterPrivacy(outPin, transform);
    RegisterFeatureControls(transform);
    RegisterExtendedControls(transform);
    RegisterGeometry(outPin, transform);
}

CLegacyProperty* AddLegacyProperty(RGBController* controller, const GUID* set, ULONG id, const PropertyRange* range,
                                   INotifyPropertyChange* observer, CQsDMFT* context,
                                   LegacyPropertyHandler getFunction, LegacyPropertyHandler setFunction) {
    if (!controller || !set) return nullptr;
    KSPROPERTY wanted{};
    wanted.Set = *set;
    wanted.Id = id;
    if (BaseProperty* existing = controller->FindProperty(&wanted)) {
        // The legacy sets are not the extended set, so an object found here is a legacy one.
        auto* legacy = dynamic_cast<CLegacyProperty*>(existing);
        if (!legacy) return nullptr;
        legacy->AddObserver(observer);
        legacy->SetRange(range, context);
        return legacy;
    }
    auto object = std::make_unique<CLegacyProperty>(*set, id, controller->m_spIkscontrol.Get(),
                                                    controller->m_hPropertyKey, getFunction, setFunction);
    object->AddObserver(observer);
    object->SetRange(range, context);
    CLegacyProperty* added = object.get();
    controller->m_vProperties.push_back(std::move(object));
    return added;
}
