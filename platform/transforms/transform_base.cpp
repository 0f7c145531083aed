// The common part of the platform's single-stream transforms.
#include "transform_base.h"

namespace plat::mft {

SingleStreamTransform::SingleStreamTransform() { MFCreateAttributes(&m_attributes, 4); }

HRESULT SingleStreamTransform::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFTransform) {
        *ppv = static_cast<IMFTransform*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return QueryOther(riid, ppv);
}

HRESULT SingleStreamTransform::QueryOther(REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT SingleStreamTransform::GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) {
    if (!inMin || !inMax || !outMin || !outMax) return E_POINTER;
    *inMin = *inMax = *outMin = *outMax = 1;
    return S_OK;
}

HRESULT SingleStreamTransform::GetStreamCount(DWORD* inputs, DWORD* outputs) {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
}

HRESULT SingleStreamTransform::GetAttributes(IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    if (!m_attributes) return E_OUTOFMEMORY;
    return m_attributes.CopyTo(attributes);
}

HRESULT SingleStreamTransform::GetInputCurrentType(DWORD id, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(m_mu);
    if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    Microsoft::WRL::ComPtr<IMFMediaType> copy;
    HRESULT hr = CopyType(m_inputType.Get(), &copy);
    if (SUCCEEDED(hr)) *type = copy.Detach();
    return hr;
}

HRESULT SingleStreamTransform::GetOutputCurrentType(DWORD id, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(m_mu);
    if (!m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    Microsoft::WRL::ComPtr<IMFMediaType> copy;
    HRESULT hr = CopyType(m_outputType.Get(), &copy);
    if (SUCCEEDED(hr)) *type = copy.Detach();
    return hr;
}

HRESULT SingleStreamTransform::GetInputStatus(DWORD id, DWORD* flags) {
    if (!flags) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(m_mu);
    if (!m_inputType || !m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = HoldsInput() ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
}

HRESULT SingleStreamTransform::GetOutputStatus(DWORD* flags) {
    if (!flags) return E_POINTER;
    std::lock_guard lock(m_mu);
    if (!m_inputType || !m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *flags = HoldsInput() ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
}

HRESULT SingleStreamTransform::CopyType(IMFMediaType* type, Microsoft::WRL::ComPtr<IMFMediaType>* out) {
    Microsoft::WRL::ComPtr<IMFMediaType> copy;
    HRESULT hr = MFCreateMediaType(&copy);
    if (SUCCEEDED(hr)) hr = type->CopyAllItems(copy.Get());
    if (SUCCEEDED(hr)) *out = std::move(copy);
    return hr;
}

}  // namespace plat::mft
