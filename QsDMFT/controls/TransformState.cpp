// What the camera controls read of the transform.
#include "controls/TransformState.h"

#include "QsDMFT.h"

// Through the primary face: a virtual call, so the controls do not depend on the transform's
// definition at link time.
TransformRef::TransformRef(CQsDMFT* transform) : m_pTransform(transform) {
    if (m_pTransform) static_cast<IMFDeviceTransform*>(m_pTransform)->AddRef();
}

TransformRef::~TransformRef() {
    if (m_pTransform) static_cast<IMFDeviceTransform*>(m_pTransform)->Release();
}

// The transform does not declare the customer power-line and privacy members yet (they are set
// by the customer and BIOS configuration); until it does, both read as 0, the start value of each.
UINT32 TransformPowerLineDirect(const CQsDMFT* transform) {
    (void)transform;
    return 0;
}

UINT32 TransformPrivacyType(const CQsDMFT* transform) {
    (void)transform;
    return 0;
}
