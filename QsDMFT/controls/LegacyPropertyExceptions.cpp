// Special cases of particular legacy controls, at the fixed points of the GET and SET road
// (power line of the customer form, hue and saturation, colour enable, privacy, rotation, the
// zoom kept across a resolution change, the output-format gate of pan, tilt, roll and zoom).
//
// Built: the output-format gate. Every other hook takes the ordinary road (returns false, changes
// nothing). A case that writes into the caller's data checks the data length it needs first (the
// road only guarantees 40 bytes for the camera-control and video-proc-amp sets, nothing for the
// others).
#include "controls/LegacyProperty.h"

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "vendor/CustomerTables.h"

bool CLegacyProperty::GetSpecialCaseAnswer(const Request&, HRESULT*) { return false; }

void CLegacyProperty::GetSpecialCaseAfterValue(const Request&) {}

// Pan, tilt, roll and zoom of a customer-class-1 device are not served while the output is MJPEG
// (its frames are neither zoomed nor turned): the GET ends with E_NOTIMPL, not sent to the driver.
bool CLegacyProperty::GetFormatGate(const Request& request, HRESULT* result) {
    const CQsDMFT* transform = request.transform;
    if (!transform) return false;
    const UINT32 format = transform->m_dwOutFormatCode.load(std::memory_order_relaxed);
    DMFT_LOG_FUNC("dstFormat %d\n", int(format));
    if (format != FORMAT_CODE_MJPG || transform->m_MainSubscriber != JX_TENVIRA_CLASS) return false;
    *result = E_NOTIMPL;
    return true;
}

void CLegacyProperty::SetZoomSpecialCase(const Request&, LONGLONG, LONGLONG*) {}

bool CLegacyProperty::SetSpecialCase(const Request&, LONGLONG*, HRESULT*) { return false; }

void CLegacyProperty::SetPrivacySpecialCase(const Request&, LONGLONG, ULONG) {}
