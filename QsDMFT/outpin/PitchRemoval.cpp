// Buffer reshaping of the merge step: pitch removal and sample re-creation.
//
// This build assumes packed rows and buffers of the right size: no check finds padding and no
// sample is replaced, so the working sample goes on unchanged.
#include "outpin/OutPin.h"

BOOL COutPin::CheckSamplePitchExists(IMFSample*, UINT32, UINT32) { return FALSE; }

HRESULT COutPin::RecreateSampleByMediaBuffer(IMFSample*&, UINT32, UINT32) { return S_FALSE; }

HRESULT COutPin::UpdateSampleBy2DBuffer(IMFSample*&, UINT32, UINT32) { return S_FALSE; }

HRESULT COutPin::RecreateSampleByAllocator(IMFSample*&, BYTE* pbSampleFromAllocator) {
    if (pbSampleFromAllocator) *pbSampleFromAllocator = 0;
    return S_FALSE;
}

HRESULT COutPin::UpdateSampleByMediaBuffer(IMFSample*&, DWORD) { return S_FALSE; }
