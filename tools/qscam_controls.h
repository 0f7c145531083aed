// The host's camera controls through the module's IKsControl: the KS requests (every set here
// travels in the 40-byte KSPROPERTY_CAMERACONTROL_S layout; the proc-amp structure is the same),
// what a control answers, and the controls command's report, printed as a list in the manner of
// v4l2-ctl -L or as JSON. Thread: the caller's; the module's calls are synchronous.
#pragma once
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "qscam_options.h"

namespace qscam {

KSPROPERTY_CAMERACONTROL_S MakeControlRequest(ControlSet set, ULONG id, ULONG flags, LONG value);
HRESULT SetControl(IKsControl* ks, ControlSet set, ULONG id, LONG value);

// What a control answers: its GET (value, flags, capabilities), its range (BASICSUPPORT) and its
// default (DEFAULTVALUES); hr is the GET's result.
struct ControlState {
    HRESULT hr = E_FAIL;
    LONG value = 0;
    ULONG flags = 0;
    ULONG capabilities = 0;
    bool hasRange = false;
    LONG min = 0, max = 0;
    ULONG step = 0;
    bool hasDefault = false;
    LONG defaultValue = 0;
};
ControlState QueryControl(IKsControl* ks, ControlSet set, ULONG id);

// The control flags in words ("auto", "manual", "relative"), comma-separated; "none" for 0.
std::string ControlFlagsText(ULONG flags);

// Why a SET failed, in words: the value against the range the control states, else the code's
// meaning ("E_INVALIDARG: 41 is outside -40..40 (0x80070057)").
std::string SetFailureText(IKsControl* ks, const ControlSetting& s, HRESULT hr);

// The controls command on a transform: the SETs of --set in order, then a read of what was set
// and what --get asks, or with neither of every control of the table. *ok is false when a SET or
// an asked read failed (an unanswered control of the whole list is reported, not a failure).
nlohmann::json RunControlRequests(IKsControl* ks, const Options& o, const std::string& camera, bool* ok);

// The report as text: the SETs, then the controls by set, a line each, menus with their entries,
// and the controls that did not answer with the reason.
void PrintControls(FILE* out, const nlohmann::json& report);

}  // namespace qscam
