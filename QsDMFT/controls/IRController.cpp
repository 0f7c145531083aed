// The IR camera's controller.
#include "controls/IRController.h"

IRController::IRController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                           ExtUnitBase* extendedUnit, CQvsIRCam* irCam)
    : BaseController(owner, symbolicLink, sourceAttributes, extendedUnit),
      m_spSourceAttributes(sourceAttributes),
      m_pIRCam(irCam) {}

IRController::~IRController() = default;
