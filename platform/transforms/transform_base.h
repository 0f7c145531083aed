// The common part of the platform's single-stream transforms: identity, the attribute store,
// stream counts and ids, current types and the calls that such transforms do not support. Not a
// public header.
#pragma once
#include <atomic>
#include <mutex>

#include "mfapi.h"
#include "mferror.h"
#include "mfidl.h"
#include "mftransform.h"
#include "wrl/client.h"

namespace plat::mft {

// One input stream and one output stream, both with id 0 (GetStreamIDs: E_NOTIMPL). Derived
// classes guard their state with m_mu (recursive) and set m_inputType/m_outputType.
class SingleStreamTransform : public IMFTransform {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const ULONG n = ULONG(--m_refs);
        if (n == 0) delete this;
        return n;
    }

    HRESULT GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) override;
    HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override;
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetAttributes(IMFAttributes** attributes) override;
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputCurrentType(DWORD id, IMFMediaType** type) override;
    HRESULT GetOutputCurrentType(DWORD id, IMFMediaType** type) override;
    HRESULT GetInputStatus(DWORD id, DWORD* flags) override;
    HRESULT GetOutputStatus(DWORD* flags) override;
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

protected:
    SingleStreamTransform();
    ~SingleStreamTransform() override = default;

    // Further interfaces of the derived transform (E_NOINTERFACE by default).
    virtual HRESULT QueryOther(REFIID riid, void** ppv);
    // Whether a frame is held (for the status calls); called with m_mu held.
    virtual bool HoldsInput() const = 0;

    // A media type's copy, so that later changes by the caller do not reach the transform.
    static HRESULT CopyType(IMFMediaType* type, Microsoft::WRL::ComPtr<IMFMediaType>* out);

    mutable std::recursive_mutex m_mu;
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;
    Microsoft::WRL::ComPtr<IMFMediaType> m_inputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_outputType;

private:
    std::atomic<int32_t> m_refs{1};
};

}  // namespace plat::mft
