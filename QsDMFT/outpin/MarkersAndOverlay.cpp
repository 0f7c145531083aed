// JPEG restart markers and the region overlay of the merge step.
//
// This build checks no restart marker and draws no overlay: the frame is left as it is.
#include "outpin/OutPin.h"

// Waits for the restart-marker state the transform shares with the privacy processor; until then
// there is no recheck request to act on.
void COutPin::RecheckJpegRestartMarker() {}

// Waits for the restart-marker check of pass-through MJPEG frames (it decides itself whether the
// frame is one).
HRESULT COutPin::ResaveJpegRestartMarker(IMFSample*& pSample, IMFMediaType* pInType, IMFMediaType* pOutType) {
    UNREFERENCED_PARAMETER(pSample);
    UNREFERENCED_PARAMETER(pInType);
    UNREFERENCED_PARAMETER(pOutType);
    return E_NOTIMPL;
}

// Waits for the overlay of the region the firmware reports.
void COutPin::DoDrawRedROI(IMFSample*& pSample, IMFMediaType* pType) {
    UNREFERENCED_PARAMETER(pSample);
    UNREFERENCED_PARAMETER(pType);
}
