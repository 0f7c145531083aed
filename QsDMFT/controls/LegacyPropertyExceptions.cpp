// Special cases of particular legacy controls, at the fixed points of the GET and SET road
// (power line of the customer form, hue and saturation, colour enable, privacy, rotation, the
// zoom kept across a resolution change, the output-format gate of pan, tilt, roll and zoom).
//
// None is built yet: every hook takes the ordinary road (returns false, changes nothing). A case
// that writes into the caller's data checks the data length it needs first (the road only
// guarantees 40 bytes for the camera-control and video-proc-amp sets, nothing for the others).
#include "controls/LegacyProperty.h"

bool CLegacyProperty::GetSpecialCaseAnswer(const Request&, HRESULT*) { return false; }

void CLegacyProperty::GetSpecialCaseAfterValue(const Request&) {}

bool CLegacyProperty::GetFormatGate(const Request&, HRESULT*) { return false; }

void CLegacyProperty::SetZoomSpecialCase(const Request&, LONGLONG, LONGLONG*) {}

bool CLegacyProperty::SetSpecialCase(const Request&, LONGLONG*, HRESULT*) { return false; }

void CLegacyProperty::SetPrivacySpecialCase(const Request&, LONGLONG, ULONG) {}
