// Frame dumps of the debug options "SaveInputSample" and "SaveOutputSample".
#pragma once
#include <windows.h>
#include <mfidl.h>

#include <string>

class CBasePin;

// Writes one sample to a file named by `tag`; the pin's current media type describes the sample.
// Callers do not look at the result. Any thread.
HRESULT SaveSampleToFile(IMFSample* pSample, CBasePin* pPin, const std::string& tag);
