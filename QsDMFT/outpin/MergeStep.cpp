// The merge step: the per-frame work of one sample, ordered after the previous sample's task.
//
// This build queues every frame as it came: an uncompressed frame of unchanged type needs no
// reshaping, correction or processing. The per-frame steps arrive with the merge-step work.
#include "outpin/OutPin.h"

#include "QsDMFT.h"

HRESULT COutPin::AddSampleInternal_Merge(IMFSample* pSample, CInPin* pInPin, std::future<void> previous) {
    UNREFERENCED_PARAMETER(pInPin);
    // Output order equals input order: the previous sample is queued (or dropped) first.
    if (previous.valid()) previous.wait();
    const HRESULT hr = InsertSample(pSample, TRUE);
    if (CQsDMFT* owner = GetOwner()) owner->m_bSampleDone.store(1, std::memory_order_relaxed);
    return hr;
}
