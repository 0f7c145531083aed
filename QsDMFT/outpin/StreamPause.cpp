// The stream-pause frame of the merge step.
//
// This build stores and substitutes no stream-pause frame: the live frame goes on.
#include "outpin/OutPin.h"

// Waits for the sample manager that stores the paused frame and hands it out again.
HRESULT COutPin::ZUNOStreamPauseProcess(IMFSample*& pSample, IMFMediaType* pType) {
    UNREFERENCED_PARAMETER(pSample);
    UNREFERENCED_PARAMETER(pType);
    return E_NOTIMPL;
}

// Waits for the stream-pause buffers, which nothing allocates yet.
void COutPin::ReleaseStreamPauseBuffers() {}
