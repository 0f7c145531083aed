// The RGB controller's customisation: the registrar of legacy controls, and InitCustomize.
//
// InitCustomize does not register controls or create video processors yet: it keeps only its
// argument checks and function records. AddLegacyProperty is complete.
#include <memory>

#include "common/TraceLog.h"
#include "controls/RGBController.h"

void RGBController::InitCustomize(COutPin* outPin, CQsDMFT* transform) {
    FunctionTraceScope trace("RGBController::InitCustomize");
    if (!outPin || !transform) return;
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
