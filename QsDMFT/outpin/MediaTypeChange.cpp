// The output pin's media-type change: the decoder pipe, the tee chain, the type and state, and the
// processors' media types, rebuilt for a new pair (input type, output type).
//
// The pin is Disabled first, so no new sample is passed; the flush (which waits for the pin's
// tasks and stops the decoder, both of which take the pin lock) runs before the pin lock is taken.
#include "outpin/OutPin.h"

#include <mfapi.h>
#include <ksmedia.h>

#include "QsDMFT.h"
#include "common/CrashDataManager.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "processors/BaseVideoProcessor.h"

using Microsoft::WRL::ComPtr;

namespace {

// Whether the crash-health record disables the module of a processor's name; an empty name is
// never disabled. Takes the record's lock.
bool IsProcessorModuleDisabled(const std::string& name, CrashDataManager* crashData) {
    if (name.empty()) return false;
    CAutoLock lock(crashData->GetLock());
    return crashData->IsModuleDisabled(CrashModuleName(name).c_str()) != FALSE;
}

GUID SubtypeOf(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    if (type) (void)type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

// A copy of `type` with another subtype; null when it cannot be made.
ComPtr<IMFMediaType> CopyWithSubtype(IMFMediaType* type, REFGUID subtype) {
    ComPtr<IMFMediaType> copy;
    if (!type || FAILED(MFCreateMediaType(&copy)) || FAILED(type->CopyAllItems(copy.Get())) ||
        FAILED(copy->SetGUID(MF_MT_SUBTYPE, subtype)))
        return nullptr;
    return copy;
}

}  // namespace

HRESULT COutPin::ChangeMediaTypeFromInpin(CInPin* pInPin, IMFMediaType* pInputType, IMFMediaType* pOutputType,
                                          DeviceStreamState state) {
    // 1-2, 6.
    HRESULT hr = StopForMediaTypeChange(state);
    if (FAILED(hr)) return hr;

    CAutoLock lock(GetLock());
    // 3.
    if (!m_spQueue) {
        DMFT_LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    CQsDMFT* owner = GetOwner();
    if (!owner) return E_UNEXPECTED;
    // 4.
    owner->m_pOutMediaType = pOutputType;
    owner->m_dwOutFormatCode.store(pOutputType ? SubtypeToFormatCode(SubtypeOf(pOutputType)) : FORMAT_CODE_UNKNOWN);
    // 5.
    if (pInputType) {
        const GUID inSubtype = SubtypeOf(pInputType);
        if (inSubtype == MFVideoFormat_YUY2)
            m_dwDecoderOutputFormat = FORMAT_CODE_YUY2;
        else if (inSubtype == MFVideoFormat_NV12)
            m_dwDecoderOutputFormat = FORMAT_CODE_NV12;
    } else {
        DMFT_LOG_FUNC("[UsePipe] pInMediaType is NULL!\n\n");
    }
    if (pInPin) m_spInPin = pInPin;
    // 7.
    ComPtr<IUnknown> deviceManager;
    (void)owner->GetD3DDeviceManager(&deviceManager);
    // 8-11.
    if (pInputType && owner->m_bSupportHWMjpegDecode.load(std::memory_order_relaxed) == 1)
        RebuildDecoderPipe(pInputType, pOutputType, deviceManager.Get());
    hr = RebuildTeeChain(pInputType, pOutputType, deviceManager.Get());
    if (FAILED(hr)) return hr;
    // 12, 13.
    SetMediaType(pOutputType);
    SetStreamState(state);
    if (pOutputType && state == DeviceStreamState_Run) ApplyTypeToProcessors(pOutputType);
    // 14.
    LogInfo("<DMFT> hr=0x%08X\n", unsigned(hr));
    return hr;
}

// Steps 1, 2 and 6: no sample moves from here until the new state is set, and the queue is
// flushed without the pin lock. The decoder work-item count is never raised, so the wait for an
// empty decoder queue does not happen; the flush already stopped the decoder.
HRESULT COutPin::StopForMediaTypeChange(DeviceStreamState state) {
    SetStreamState(DeviceStreamState_Disabled);
    UINT32 workItems = 0;
    {
        CAutoLock count(m_workCountLock.Get());
        workItems = m_nDecoderWorkItems;
    }
    DMFT_LOG_FUNC("[UsePipe] Input state is %d, current count of work item is: %d\n\n", int(state), int(workItems));
    const HRESULT hr = FlushQueue();
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

void COutPin::ShutDownDecoder() {
    if (!m_pMjpegDecoder) return;
    (void)m_pMjpegDecoder->MftShutdown();
    m_pMjpegDecoder.Reset();
}

// Step 8: the decoder pipe for MJPEG input (or, in pipe mode, for a YUY2 or NV12 output). A decoder
// that cannot be set up turns the pipe off for this and every later change. Under the pin lock.
void COutPin::RebuildDecoderPipe(IMFMediaType* pInputType, IMFMediaType* pOutputType, IUnknown* pDeviceManager) {
    CQsDMFT* owner = GetOwner();
    const GUID inSubtype = SubtypeOf(pInputType);
    const GUID outSubtype = SubtypeOf(pOutputType);
    UINT32 usePipe = 0;
    if (owner->m_bHwDecodePipeMode) {
        if (outSubtype == MFVideoFormat_YUY2 || outSubtype == MFVideoFormat_NV12) usePipe = 1;
    } else if (inSubtype == MFVideoFormat_MJPG && outSubtype != MFVideoFormat_MJPG) {
        // An MJPEG output is served as it comes: decoded frames would leave under a type they do
        // not match.
        usePipe = 1;
    }
    if (owner->m_bHwMjpegDecoderAvailable == 0) usePipe = 0;
    owner->m_bUsePipe.store(usePipe, std::memory_order_relaxed);

    if (usePipe != 1) {
        DMFT_LOG_FUNC("m_bSupportHWMjpegDecode TRUE but input type is not MFVideoFormat_MJPG!!\n\n");
        ShutDownDecoder();
        return;
    }
    DMFT_LOG_FUNC("Use HW MJPED decoder!!\n\n");
    ComPtr<IMFMediaType> decoded = CopyWithSubtype(pInputType, MFVideoFormat_YUY2);
    if (m_pMjpegDecoder) {
        LogInfo("COutPin::ChangeMediaTypeFromInpin m_pMjpegDecoder 0x%p refcount=%d\n",
                static_cast<void*>(m_pMjpegDecoder.Get()), 1);
        ShutDownDecoder();
    }
    // The wrapper's own category: only the NV12 bind flag depends on it.
    ComPtr<MftMjpgDecoder> decoder = new (std::nothrow) MftMjpgDecoder(owner->m_dwWorkQueueId, PINNAME_VIDEO_PREVIEW);
    HRESULT hr = decoder && decoded ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        decoder->SetD3DManager(pDeviceManager);
        hr = decoder->MftInit(pInputType, decoded.Get(), this);
    }
    if (SUCCEEDED(hr)) {
        m_pMjpegDecoder = decoder;
    } else {
        owner->m_bHwMjpegDecoderAvailable = 0;
        owner->m_bSupportHWMjpegDecode.store(0, std::memory_order_relaxed);
        if (decoder) (void)decoder->MftShutdown();
    }
    if (m_pPipeAsyncCallback) {
        LogInfo("COutPin::ChangeMediaTypeFromInpin m_pPipeAsyncCallback 0x%p refcount=%d\n",
                static_cast<void*>(m_pPipeAsyncCallback.Get()), int(m_pPipeAsyncCallback->RefCount()));
    }
    m_pPipeAsyncCallback = new (std::nothrow) CPipeAsyncCallback();
}

// Steps 9-11: the queue's tee chain for the pair (by allocator mode from build 19041 on), and the
// stream category it reports. Under the pin lock.
HRESULT COutPin::RebuildTeeChain(IMFMediaType* pInputType, IMFMediaType* pOutputType, IUnknown* pDeviceManager) {
    CQsDMFT* owner = GetOwner();
    HRESULT hr = S_OK;
    if (owner->m_bOSBuild19041OrLater) {
        ComPtr<IMFMediaType> teeType;
        if (pOutputType) {
            const bool fromDecoder = owner->m_bSupportHWMjpegDecode.load(std::memory_order_relaxed) == 1 &&
                                     owner->m_bUsePipe.load(std::memory_order_relaxed) == 1;
            teeType = CopyWithSubtype(pOutputType, fromDecoder ? MFVideoFormat_YUY2 : SubtypeOf(pOutputType));
            if (!teeType)
                hr = E_OUTOFMEMORY;
            else
                DMFT_LOG_FUNC("TempYUVMediaType format:%#x\n", unsigned(SubtypeToFormatCode(SubtypeOf(teeType.Get()))));
        }
        if (SUCCEEDED(hr)) {
            hr = m_spQueue->RecreateTeeByAllocatorMode(pInputType, teeType.Get(), pDeviceManager, m_allocatorUsage,
                                                       m_spAllocator.Get());
        }
    } else {
        // The chain starts from what reaches it: the decoder pipe's YUY2 when the pipe decodes.
        ComPtr<IMFMediaType> chainInput = pInputType;
        if (pInputType && UsesDecoderRoad()) {
            chainInput = CopyWithSubtype(pInputType, MFVideoFormat_YUY2);
            if (!chainInput) hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) hr = m_spQueue->RecreateTee(chainInput.Get(), pOutputType, pDeviceManager);
    }
    m_guidStreamCategory = m_spQueue->GetStreamCategory();
    if (FAILED(hr)) DMFT_LOG_FUNC("Call RecreateTeeByAllocatorMode fail, hr %#x.\n", unsigned(hr));
    return hr;
}

// Step 13: the processors take the new output type (a processor's failure is its own), and the
// output delay starts empty. While crash detection is on and its record loaded (never in a shipped
// configuration), a processor whose name the record disables is marked crashed and not called,
// and the others get the type through the crash guard.
void COutPin::ApplyTypeToProcessors(IMFMediaType* pOutputType) {
    CQsDMFT* owner = GetOwner();
    const bool guarded = owner->m_bCrashDetectEnabled && owner->m_bCrashDataLoaded;
    for (const std::unique_ptr<CBaseVideoProcessor>& processor : m_VideoProcessors) {
        processor->SetOwnerPin(this);
        if (!guarded) {
            (void)processor->ChangeMediaType(pOutputType);
            continue;
        }
        const std::string name = processor->GetName();
        if (IsProcessorModuleDisabled(name, &owner->m_crashDataManager)) {
            processor->SetCrashDetected();
            continue;
        }
        (void)processor->ChangeMediaTypeSEH(pOutputType, name, &owner->m_crashDataManager);
    }
    m_delayedSamples.clear();
    m_delayedSamples.shrink_to_fit();
}
