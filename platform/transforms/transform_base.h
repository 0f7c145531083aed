// The common part of the platform's single-stream transforms: identity, the attribute store,
// stream counts and ids, current types and the calls that such transforms do not support. Not a
// public header.
#pragma once
#include <atomic>
#include <mutex>
#include <span>

#include "frame_access.h"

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

    // The checks every ProcessInput and ProcessOutput makes first (one output buffer, stream 0).
    static HRESULT CheckInputCall(DWORD id, IMFSample* sample, DWORD flags);
    static HRESULT CheckOutputCall(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status);
    // The caller's output sample locked for writing a frame (E_INVALIDARG without a sample, or
    // when its buffer cannot hold the frame).
    static HRESULT LockOutput(IMFSample* sample, const FrameType& frame, FrameLock* lock);

    // A media type's copy, so that later changes by the caller do not reach the transform.
    static HRESULT CopyType(IMFMediaType* type, Microsoft::WRL::ComPtr<IMFMediaType>* out);

    mutable std::recursive_mutex m_mu;
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;
    Microsoft::WRL::ComPtr<IMFMediaType> m_inputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_outputType;

private:
    std::atomic<int32_t> m_refs{1};
};

// A type that names only the major type (video) and a subtype, as transforms list what they take.
HRESULT MakeSubtypeType(const GUID& subtype, IMFMediaType** out);
// Whole frames, one per buffer; the output's of fixed size.
MFT_INPUT_STREAM_INFO WholeFrameInputInfo(DWORD cbSize, bool fixedSize);
MFT_OUTPUT_STREAM_INFO WholeFrameOutputInfo(DWORD cbSize);

// The common part of the decoders: one compressed input subtype, a list of uncompressed outputs
// offered (once an input type is set) at the size OutputSize gives, with the input's frame rate and
// pixel aspect, and the output type's check.
class DecoderTransform : public SingleStreamTransform {
public:
    HRESULT GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) override;
    HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override;
    HRESULT GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override;
    HRESULT GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override;
    // One of the listed subtypes at the output size (MF_E_INVALIDMEDIATYPE otherwise).
    HRESULT SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) override;

protected:
    DecoderTransform(const GUID& input, std::span<const GUID* const> outputs) : m_input(input), m_outputs(outputs) {}
    // With m_mu held and an input type set: the size of the decoded frames.
    virtual void OutputSize(UINT32* width, UINT32* height) const = 0;
    // With m_mu held: a frame of a new size; the input type takes it, the output type must be set
    // again. Answers MF_E_TRANSFORM_STREAM_CHANGE with the buffer marked.
    HRESULT StreamChange(UINT32 width, UINT32 height, MFT_OUTPUT_DATA_BUFFER* buffer);

    FrameType m_out;  // the output type's frame, while it is set

private:
    const GUID m_input;
    const std::span<const GUID* const> m_outputs;
};

}  // namespace plat::mft
