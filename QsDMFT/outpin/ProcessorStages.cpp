// The processor stages of the merge step.
//
// This build runs no stage: the corrections ask for no processing (NeedFullProcess and
// NeedProcess are FALSE), and a call that comes anyway leaves the frame unchanged.
#include "outpin/OutPin.h"

HRESULT COutPin::DoGlobalTransform(IMFSample*& pSample, IMFMediaType*, IMFMediaType*) {
    return pSample ? S_OK : E_POINTER;
}

HRESULT COutPin::DoTransform(IMFSample*& pSample, IMFMediaType*, IMFMediaType*) { return pSample ? S_OK : E_POINTER; }
