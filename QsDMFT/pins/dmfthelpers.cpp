// The pin queue and its tees.
#include "pins/dmfthelpers.h"

#include <mfapi.h>

#include <cstring>
#include <new>

#include "QsDMFT.h"
#include "common/TraceLog.h"

using Microsoft::WRL::ComPtr;

// ============================================================================================
// Ctee

HRESULT Ctee::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG Ctee::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

ULONG Ctee::Release() {
    const ULONG count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

HRESULT Ctee::StopTee() { return S_OK; }

// ============================================================================================
// CNullTee and CWrapTee

HRESULT CNullTee::DeliverSample(IMFSample* pSample, BOOL* pStored) {
    if (pStored) *pStored = FALSE;
    if (!pSample) {
        DMFT_LOG_NULLPTR(0);
        return S_OK;
    }
    CPinQueue* queue = m_pQueue.load(std::memory_order_acquire);
    if (!queue) {
        DMFT_LOG_FAILED(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    if (SUCCEEDED(queue->AppendSample(pSample))) {
        if (pStored) *pStored = TRUE;
        if (CQsDMFT* transform = queue->GetTransform()) {
            (void)transform->QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
        }
    }
    return S_OK;
}

HRESULT CWrapTee::DeliverSample(IMFSample* pSample, BOOL* pStored) {
    if (pStored) *pStored = FALSE;
    if (!pSample) {
        DMFT_LOG_NULLPTR(0);
        return S_OK;
    }
    IMFSample* output = nullptr;
    HRESULT hr = TransformSample(pSample, &output);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    return output ? PassOn(output) : S_OK;
}

HRESULT CWrapTee::PassOn(IMFSample* pOwnedSample) {
    ComPtr<IMFSample> sample;
    sample.Attach(pOwnedSample);
    if (!m_spWrappedTee) return S_OK;
    BOOL stored = FALSE;
    const HRESULT hr = m_spWrappedTee->DeliverSample(sample.Get(), &stored);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    if (stored) (void)sample.Detach();  // the consumer's reference
    return hr;
}

// ============================================================================================
// CPinQueue

namespace {

// MF_MT_MINIMUM_DISPLAY_APERTURE as compared by the rebuild: all zero when absent or not a
// 16-byte area, and also when it covers the whole frame from offset 0.
MFVideoArea ComparableAperture(IMFMediaType* type, UINT32 frameWidth, UINT32 frameHeight) {
    MFVideoArea area;
    std::memset(&area, 0, sizeof(area));
    UINT32 size = 0;
    if (FAILED(type->GetBlobSize(MF_MT_MINIMUM_DISPLAY_APERTURE, &size)) || size != sizeof(area) ||
        FAILED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof(area), &size))) {
        std::memset(&area, 0, sizeof(area));
        return area;
    }
    const bool atOrigin = area.OffsetX.fract == 0 && area.OffsetX.value == 0 && area.OffsetY.fract == 0 &&
                          area.OffsetY.value == 0;
    if (atOrigin && area.Area.cx == LONG(frameWidth) && area.Area.cy == LONG(frameHeight)) {
        std::memset(&area, 0, sizeof(area));
    }
    return area;
}

// A UINT32 attribute that counts as 0 when absent.
bool SameUInt32(IMFMediaType* a, IMFMediaType* b, REFGUID key) {
    return MFGetAttributeUINT32(a, key, 0) == MFGetAttributeUINT32(b, key, 0);
}

}  // namespace

CPinQueue::CPinQueue(DWORD dwStreamId, CQsDMFT* pTransform) : m_dwStreamId(dwStreamId), m_pTransform(pTransform) {}

CPinQueue::~CPinQueue() {
    DropHeadTee();
    std::deque<ComPtr<IMFSample>> samples;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        samples.swap(m_samples);
    }
    // Nobody will consume these any more: their consumer's references go with the list's.
    for (ComPtr<IMFSample>& sample : samples) sample->Release();
}

HRESULT CPinQueue::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG CPinQueue::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

ULONG CPinQueue::Release() {
    const ULONG count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

HRESULT CPinQueue::Insert(IMFSample* pSample, BOOL* pStored) {
    if (pStored) *pStored = FALSE;
    if (!m_spHeadTee) {
        DMFT_LOG_FAILED(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    return m_spHeadTee->DeliverSample(pSample, pStored);
}

HRESULT CPinQueue::AppendSample(IMFSample* pSample) {
    try {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_samples.emplace_back(pSample);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CPinQueue::Remove(IMFSample** ppSample) {
    if (!ppSample) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppSample = nullptr;
    ComPtr<IMFSample> oldest;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        if (!m_samples.empty()) {
            oldest = std::move(m_samples.front());
            m_samples.pop_front();
        }
    }
    if (!oldest) {
        DMFT_LOG_NULLPTR(MF_E_TRANSFORM_NEED_MORE_INPUT);
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    // The list's reference goes with `oldest`; the consumer's travels with the pointer.
    *ppSample = oldest.Get();
    return S_OK;
}

void CPinQueue::Flush() {
    if (m_spHeadTee) (void)m_spHeadTee->StopTee();
    std::deque<ComPtr<IMFSample>> samples;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        samples.swap(m_samples);
    }
    for (ComPtr<IMFSample>& sample : samples) sample->Release();  // the consumer's; the list's follows
}

size_t CPinQueue::GetSampleCount() {
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_samples.size();
}

GUID CPinQueue::GetStreamCategory() {
    if (m_streamCategory == GUID_NULL && m_pTransform) {
        ComPtr<IMFAttributes> attributes;
        if (SUCCEEDED(m_pTransform->GetOutputStreamAttributes(m_dwStreamId, &attributes)) && attributes) {
            GUID category = GUID_NULL;
            if (SUCCEEDED(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category))) m_streamCategory = category;
        }
    }
    return m_streamCategory;
}

void CPinQueue::DropHeadTee() {
    if (m_spNullTee) m_spNullTee->DetachQueue();
    m_spNullTee.Reset();
    if (m_spHeadTee) m_spHeadTee->ShutdownTee();
    m_spHeadTee.Reset();
}

HRESULT CPinQueue::ClassifyTeeChain(IMFMediaType* pInputType, IMFMediaType* pOutputType, TeeChainKind* pKind) {
    if (!pKind) return E_POINTER;
    *pKind = TeeChainKind::NullTee;
    if (!pInputType || !pOutputType) return S_OK;

    GUID inGuid = GUID_NULL, outGuid = GUID_NULL;
    if (FAILED(pInputType->GetGUID(MF_MT_MAJOR_TYPE, &inGuid)) ||
        FAILED(pOutputType->GetGUID(MF_MT_MAJOR_TYPE, &outGuid)) || inGuid != outGuid) {
        return S_OK;
    }
    if (FAILED(pInputType->GetGUID(MF_MT_SUBTYPE, &inGuid)) || FAILED(pOutputType->GetGUID(MF_MT_SUBTYPE, &outGuid)) ||
        inGuid != outGuid) {
        // A compressed input is decoded; an uncompressed one is converted by the video processor
        // (a decoder takes no uncompressed input).
        *pKind = (inGuid == MFVideoFormat_MJPG || inGuid == MFVideoFormat_H264) ? TeeChainKind::DecoderTee
                                                                                : TeeChainKind::VideoProcessorTee;
        return S_OK;
    }

    UINT32 inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    HRESULT hr = MFGetAttributeSize(pInputType, MF_MT_FRAME_SIZE, &inWidth, &inHeight);
    if (SUCCEEDED(hr)) hr = MFGetAttributeSize(pOutputType, MF_MT_FRAME_SIZE, &outWidth, &outHeight);
    if (FAILED(hr)) return hr;

    auto sameRate = [&] {
        UINT32 inNum = 1, inDen = 1, outNum = 1, outDen = 1;
        if (FAILED(MFGetAttributeRatio(pInputType, MF_MT_FRAME_RATE, &inNum, &inDen))) inNum = inDen = 1;
        if (FAILED(MFGetAttributeRatio(pOutputType, MF_MT_FRAME_RATE, &outNum, &outDen))) outNum = outDen = 1;
        // 64-bit products: 32-bit ones overflow for ordinary rates such as 30000/1001.
        return UINT64(inNum) * outDen == UINT64(outNum) * inDen;
    };
    const bool convert =
        inWidth != outWidth || inHeight != outHeight || !SameUInt32(pInputType, pOutputType, MF_MT_VIDEO_ROTATION) ||
        !sameRate() || !SameUInt32(pInputType, pOutputType, MF_MT_VIDEO_NOMINAL_RANGE) ||
        !SameUInt32(pInputType, pOutputType, MF_MT_VIDEO_PRIMARIES) ||
        !SameUInt32(pInputType, pOutputType, MF_MT_INTERLACE_MODE) || [&] {
            const MFVideoArea a = ComparableAperture(pInputType, inWidth, inHeight);
            const MFVideoArea b = ComparableAperture(pOutputType, inWidth, inHeight);
            return std::memcmp(&a, &b, sizeof(a)) != 0;
        }();
    if (convert) *pKind = TeeChainKind::VideoProcessorTee;
    return S_OK;
}

HRESULT CPinQueue::RecreateTee(IMFMediaType* pInputType, IMFMediaType* pOutputType, IUnknown* pDeviceManager) {
    FunctionTraceScope trace("CPinQueue::RecreateTee");
    DMFT_LOG_FUNC("DMFT operation:%d\n\n", 3);

    DropHeadTee();
    ComPtr<CNullTee> nullTee(new (std::nothrow) CNullTee(this));
    if (!nullTee) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    TeeChainKind kind = TeeChainKind::NullTee;
    HRESULT hr = ClassifyTeeChain(pInputType, pOutputType, &kind);
    ComPtr<Ctee> head = nullTee;
    if (SUCCEEDED(hr) && kind != TeeChainKind::NullTee) {
        ComPtr<CVideoProcTee> converter;
        if (kind == TeeChainKind::VideoProcessorTee) {
            converter = new (std::nothrow) CXvptee(nullTee.Get(), GetStreamCategory());
        } else {
            converter = new (std::nothrow) CDecoderTee(
                nullTee.Get(), m_pTransform ? m_pTransform->m_dwWorkQueueId : MFASYNC_CALLBACK_QUEUE_MULTITHREADED,
                GetStreamCategory());
        }
        if (!converter) {
            hr = E_OUTOFMEMORY;
        } else {
            converter->SetD3DManager(pDeviceManager);
            hr = converter->SetMediaTypes(pInputType, pOutputType);
            if (FAILED(hr)) converter->ShutdownTee();  // releasing it is then harmless
        }
        head = converter;
    }
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        nullTee->DetachQueue();
        return hr;
    }
    m_spNullTee = nullTee;
    m_spHeadTee = head;
    return S_OK;
}

HRESULT CPinQueue::RecreateTeeByAllocatorMode(IMFMediaType* pInputType, IMFMediaType* pOutputType,
                                              IUnknown* pDeviceManager, MFSampleAllocatorUsage usage,
                                              IMFVideoSampleAllocator* pAllocator) {
    UNREFERENCED_PARAMETER(pInputType);
    UNREFERENCED_PARAMETER(pOutputType);
    UNREFERENCED_PARAMETER(pDeviceManager);
    FunctionTraceScope trace("CPinQueue::RecreateTeeByAllocatorMode");

    DropHeadTee();
    ComPtr<CNullTee> nullTee(new (std::nothrow) CNullTee(this));
    if (!nullTee) {
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    LogInfo("Current MFSampleAllocatorUsage is %d pAllocator is 0x%p\n", int(usage), static_cast<void*>(pAllocator));
    if (usage != MFSampleAllocatorUsage_DoesNotAllocate) {
        // A copying tee for a provided or custom allocator is not part of this build.
        DMFT_LOG_FAILED(E_TEE_CONVERSION_UNAVAILABLE);
        nullTee->DetachQueue();
        return E_TEE_CONVERSION_UNAVAILABLE;
    }
    m_spNullTee = nullTee;
    m_spHeadTee = nullTee;
    return S_OK;
}
