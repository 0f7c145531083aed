// Frame format conversion of the merge step.
//
// This build has no frame converters: a frame whose format is already the target's passes
// unchanged; any other conversion fails, and the merge step drops the frame rather than pass it
// on under a type it does not have.
#include "outpin/OutPin.h"

#include <mfapi.h>

#include "common/SystemInfo.h"

HRESULT COutPin::ConvertSampleFormat(IMFSample*& pSample, IMFMediaType* pFrom, IMFMediaType* pTo) {
    if (!pSample || !pFrom || !pTo) return E_INVALIDARG;
    GUID from = GUID_NULL, to = GUID_NULL;
    if (FAILED(pFrom->GetGUID(MF_MT_SUBTYPE, &from)) || FAILED(pTo->GetGUID(MF_MT_SUBTYPE, &to))) return E_INVALIDARG;
    UINT32 fromWidth = 0, fromHeight = 0, toWidth = 0, toHeight = 0;
    (void)MFGetAttributeSize(pFrom, MF_MT_FRAME_SIZE, &fromWidth, &fromHeight);
    (void)MFGetAttributeSize(pTo, MF_MT_FRAME_SIZE, &toWidth, &toHeight);
    const bool same = SubtypeToFormatCode(from) == SubtypeToFormatCode(to) && fromWidth == toWidth &&
                      fromHeight == toHeight;
    return same ? S_OK : E_NOTIMPL;
}
