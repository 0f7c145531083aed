// The decoder wrapper's face; see the header for what this build binds.
#include "pins/MftMjpgDecoder.h"

MftMjpgDecoder::MftMjpgDecoder(DWORD workQueueId, REFGUID streamCategory)
    : m_dwWorkQueueId(workQueueId), m_streamCategory(streamCategory) {}

MftMjpgDecoder::~MftMjpgDecoder() {
    if (m_pDeviceManager) m_pDeviceManager->Release();
}

HRESULT MftMjpgDecoder::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG MftMjpgDecoder::AddRef() { return ++m_refCount; }

ULONG MftMjpgDecoder::Release() {
    const ULONG n = --m_refCount;
    if (n == 0) delete this;
    return n;
}

void MftMjpgDecoder::SetD3DManager(IUnknown* pDeviceManager) {
    if (pDeviceManager) pDeviceManager->AddRef();
    if (m_pDeviceManager) m_pDeviceManager->Release();
    m_pDeviceManager = pDeviceManager;
}

HRESULT MftMjpgDecoder::MftInit(IMFMediaType* pInputType, IMFMediaType* pOutputType, UINT32, UINT32, COutPin* pOwner) {
    if (!pInputType || !pOutputType || !pOwner) return E_INVALIDARG;
    (void)m_dwWorkQueueId;
    (void)m_streamCategory;
    return E_NOTIMPL;  // no decoder bound in this build
}

HRESULT MftMjpgDecoder::MftShutdown() {
    m_bShutdown.store(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT MftMjpgDecoder::ProcessInput(IMFSample* pSample) {
    if (!pSample) return E_INVALIDARG;
    return m_bShutdown.load(std::memory_order_relaxed) ? MF_E_SHUTDOWN : E_NOTIMPL;
}

HRESULT MftMjpgDecoder::StopStreaming() { return S_OK; }
