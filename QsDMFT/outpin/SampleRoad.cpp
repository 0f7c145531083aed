// The road of a sample into the output pin.
//
// This build takes the serial way for every sample: the merge step runs on the caller's thread
// under the pin lock, chained to the previous sample's future. The decoder pipe and the task way
// on the pin's executor join it with the decoder and sample-road work.
#include "outpin/OutPin.h"

#include "common/TraceLog.h"
#include "processors/BaseVideoProcessor.h"

HRESULT COutPin::AddSample(IMFSample* pSample, CInPin* pInPin) {
    if (GetStreamState() != DeviceStreamState_Run) return S_OK;
    if (!pSample) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }

    HRESULT hr = S_OK;
    {
        CAutoLock lock(GetLock());
        // The serial way leaves the chain's entry in place, moved out (empty).
        std::future<void> previous;
        {
            std::lock_guard<std::mutex> guard(m_taskMutex);
            if (!m_taskFutures.empty()) previous = std::move(m_taskFutures.front());
        }
        hr = AddSampleInternal_Merge(pSample, pInPin, std::move(previous));
    }
    // A dropped frame is not an error.
    if (SUCCEEDED(hr) || hr == E_DROPFRAME) return hr;
    DMFT_LOG_FAILED(hr);
    return ReportSampleError(hr);
}
