// Capture metadata of the merge step.
//
// This build reads and writes no metadata: no illumination (0), the vendor-status record as
// prepared by the caller, and nothing written to the sample.
#include "outpin/OutPin.h"

UINT32 COutPin::GetFrameIlluminationFromMetadata(IMFSample*) { return 0; }

HRESULT COutPin::GetCustomMetedatas(IMFSample* pSample, BYTE* pStatus, UINT32) {
    return pSample && pStatus ? S_FALSE : E_POINTER;
}

HRESULT COutPin::SetCustomMetedatas(IMFSample* pSample, UINT32, UINT32) { return pSample ? S_FALSE : E_POINTER; }

// Waits for the transform's vendor-status record and its readers.
void COutPin::CopyVendorStatus(const BYTE* pStatus, UINT32 cbStatus) {
    UNREFERENCED_PARAMETER(pStatus);
    UNREFERENCED_PARAMETER(cbStatus);
}
