// The controller of an IR (face-authentication) camera. It serves no request of its own yet:
// every request goes to the driver, as with the base.
#pragma once
#include "controls/BaseController.h"

class CQvsIRCam;

class IRController : public BaseController {
public:
    // The source attributes and the IR command object are the transform's (not owned). Under the
    // transform's main lock (InitializeTransform).
    IRController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                 ExtUnitBase* extendedUnit, CQvsIRCam* irCam);
    ~IRController() override;

    CQvsIRCam* GetIRCam() const { return m_pIRCam; }

private:
    Microsoft::WRL::ComPtr<IMFAttributes> m_spSourceAttributes;
    CQvsIRCam* m_pIRCam;
};
