// The controller of an IR (face-authentication) camera. It keeps the face-authentication mode
// (persisted as "EXT_FACEAUTHMODE" in both settings keys, reset to disabled when the controller
// goes) and maps the torch control (extended id 8) onto the extended unit's IR LED control when
// the unit offers it. The face-authentication control (id 35) is passed to a driver that serves
// it (never a GET) or answered here, and remembered either way; every other request goes to the
// driver.
#pragma once
#include "controls/BaseController.h"

class CQvsIRCam;

class IRController : public BaseController {
public:
    // The source attributes and the IR command object are the transform's (not owned). Probes the
    // IR LED control of the extended unit and reads the persisted face-authentication mode (1,
    // written to both keys, when there is none). Under the transform's main lock
    // (InitializeTransform).
    IRController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                 ExtUnitBase* extendedUnit, CQvsIRCam* irCam);
    // Resets the mode to 1 (face authentication disabled), in memory and in both keys.
    ~IRController() override;

    // The face-authentication control (SET, GET and BASICSUPPORT answered here unless the driver
    // takes it; DEFAULTVALUES goes to the driver) and, when the IR LED control exists, the torch
    // (SET, GET, BASICSUPPORT, DEFAULTVALUES); NotHandledResult for everything else. Under
    // EventListLock.
    HRESULT KsProperty(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                       ULONG* bytesReturned) override;
    // Stores the mode (zero-extended); nothing is persisted.
    void SetFaceAuthMode(UINT32 mode) override;

    CQvsIRCam* GetIRCam() const { return m_pIRCam; }
    ULONGLONG GetFaceAuthMode() const { return m_ullFaceAuthMode; }
    bool HasLedControl() const { return m_bLedControl != 0; }

private:
    HRESULT FaceAuthModeRequest(const KSPROPERTY* property, ULONG propertyLength, BYTE* data, ULONG dataLength,
                                ULONG* bytesReturned);
    HRESULT FaceAuthModeHandler(const KSPROPERTY* property, BYTE* data, ULONG dataLength, ULONG* bytesReturned);
    HRESULT LedControlHandler(const KSPROPERTY* property, BYTE* data, ULONG dataLength, ULONG* bytesReturned);
    // Writes the mode as "EXT_FACEAUTHMODE" to both settings keys.
    void PersistFaceAuthMode();

    Microsoft::WRL::ComPtr<IMFAttributes> m_spSourceAttributes;
    UINT32 m_bLedControl = 0;        // the extended unit offers the IR LED control
    ULONGLONG m_ullFaceAuthMode = 1; // face-authentication mode flags; 1: disabled
    BYTE m_IrLedValue[8] = {};       // last value written to the IR LED control
    CQvsIRCam* m_pIRCam;
};
