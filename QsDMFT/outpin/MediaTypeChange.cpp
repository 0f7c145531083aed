// The output pin's media-type change.
//
// This build rebuilds the tee chain, sets the type and state and hands the type to the video
// processors. The hardware decoder pipe and the crash-guarded processor calls arrive with the
// decoder work.
#include "outpin/OutPin.h"

#include "QsDMFT.h"
#include "common/TraceLog.h"
#include "processors/BaseVideoProcessor.h"

using Microsoft::WRL::ComPtr;

HRESULT COutPin::ChangeMediaTypeFromInpin(CInPin* pInPin, IMFMediaType* pInputType, IMFMediaType* pOutputType,
                                          DeviceStreamState state) {
    // No sample moves from here until the new state is set.
    SetStreamState(DeviceStreamState_Disabled);

    // The flush waits for the pin's tasks, which take the pin lock: it runs before the lock is taken.
    HRESULT hr = FlushQueue();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }

    CAutoLock lock(GetLock());
    if (!m_spQueue) {
        DMFT_LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    CQsDMFT* owner = GetOwner();
    if (owner) owner->m_pOutMediaType = pOutputType;
    if (!pInputType) DMFT_LOG_FUNC("[UsePipe] pInMediaType is NULL!\n\n");
    if (pInPin) m_spInPin = pInPin;

    ComPtr<IUnknown> deviceManager;
    if (owner) (void)owner->GetD3DDeviceManager(&deviceManager);

    if (owner && owner->m_bOSBuild19041OrLater) {
        hr = m_spQueue->RecreateTeeByAllocatorMode(pInputType, pOutputType, deviceManager.Get(), m_allocatorUsage,
                                                   m_spAllocator.Get());
    } else {
        hr = m_spQueue->RecreateTee(pInputType, pOutputType, deviceManager.Get());
    }
    if (FAILED(hr)) {
        DMFT_LOG_FUNC("Call RecreateTeeByAllocatorMode fail, hr %#x.\n", unsigned(hr));
        return hr;
    }

    SetMediaType(pOutputType);
    SetStreamState(state);

    if (pOutputType && state == DeviceStreamState_Run) {
        for (const std::unique_ptr<CBaseVideoProcessor>& processor : m_VideoProcessors) {
            processor->SetOwnerPin(this);
            (void)processor->ChangeMediaType(pOutputType);  // a processor's failure is its own
        }
        m_delayedSamples.clear();
        m_delayedSamples.shrink_to_fit();
    }
    LogInfo("<DMFT> hr=0x%08X\n", unsigned(hr));
    return hr;
}
