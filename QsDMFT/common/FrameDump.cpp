// Frame dumps.
//
// This build writes no file: the dumps come with their owner-only folder under the administrators'
// debug key, so no camera image is stored in the clear before that is in place.
#include "common/FrameDump.h"

HRESULT SaveSampleToFile(IMFSample* pSample, CBasePin* pPin, const std::string& tag) {
    UNREFERENCED_PARAMETER(pSample);
    UNREFERENCED_PARAMETER(pPin);
    UNREFERENCED_PARAMETER(tag);
    return E_NOTIMPL;
}
