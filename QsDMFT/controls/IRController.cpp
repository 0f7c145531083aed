// The IR camera's controller.
#include "controls/IRController.h"

#include "common/RegistryHelpers.h"
#include "common/TraceLog.h"
#include "vendor/ExtUnitBase.h"

namespace {

constexpr wchar_t kFaceAuthModeName[] = L"EXT_FACEAUTHMODE";
constexpr ULONGLONG kFaceAuthDisabled = 1;

}  // namespace

IRController::IRController(IMFDeviceTransform* owner, LPCWSTR symbolicLink, IMFAttributes* sourceAttributes,
                           ExtUnitBase* extendedUnit, CQvsIRCam* irCam)
    : BaseController(owner, symbolicLink, sourceAttributes, extendedUnit),
      m_spSourceAttributes(sourceAttributes),
      m_pIRCam(irCam) {
    FunctionTraceScope trace("IRController::IRController");
    if (m_pExtendedUnit) {
        ULONG size = 0;
        const HRESULT hr = m_pExtendedUnit->GetControlLength(QVX_EXT_QUELMODANE_IR_LED_CTL, &size);
        LogInfo("<DMFT> Check QvxExtUnit Quelmodane LED control, hr=0x%08X, ulCtrlSize=%d\n", unsigned(hr), int(size));
        if (hr == S_OK) m_bLedControl = 1;
    }
    ULONGLONG mode = 0;
    if (m_hPropertyKey && ReadRegistryQWord(m_hPropertyKey, kFaceAuthModeName, &mode)) {
        m_ullFaceAuthMode = mode;
    } else {
        LogInfo("read FaceAuth mode failed \n");
        m_ullFaceAuthMode = kFaceAuthDisabled;
        PersistFaceAuthMode();
    }
    LogInfo("<DMFT> get face auth mode value is %d \n", int(m_ullFaceAuthMode));
}

IRController::~IRController() {
    FunctionTraceScope trace("IRController::~IRController");
    m_ullFaceAuthMode = kFaceAuthDisabled;
    PersistFaceAuthMode();
    LogInfo("<DMFT> set face auth mode value is %d \n", int(m_ullFaceAuthMode));
}

void IRController::SetFaceAuthMode(UINT32 mode) { m_ullFaceAuthMode = mode; }

void IRController::PersistFaceAuthMode() {
    for (HKEY key : {m_hPropertyKey, m_hPropertyKey2})
        if (key) WriterRegistryQWord(key, kFaceAuthModeName, m_ullFaceAuthMode);
}
