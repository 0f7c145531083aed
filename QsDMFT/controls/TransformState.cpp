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

// Both are set by the customer and BIOS configuration during initialisation and read-only after.
UINT32 TransformPowerLineDirect(const CQsDMFT* transform) { return transform ? transform->m_bPowerLineDirect : 0; }

UINT32 TransformPrivacyType(const CQsDMFT* transform) { return transform ? transform->m_dwPrivacyType : 0; }
