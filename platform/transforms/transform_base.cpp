// The common part of the platform's single-stream transforms.
#include "transform_base.h"

namespace plat::mft {

// The store's creation can fail and a constructor has no result to report it: m_attributes then
// stays null, and GetAttributes answers E_OUTOFMEMORY.
SingleStreamTransform::SingleStreamTransform() { MFCreateAttributes(&m_attributes, 4); }

HRESULT SingleStreamTransform::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Both ids get the same pointer, since COM identity needs one IUnknown per object. Other ids
    // go to QueryOther, which must set ppv and take its own reference when it succeeds, because
    // its answer is returned unchanged.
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
    // The copy is made while m_mu is held, so the type cannot be replaced halfway through. The
    // caller owns the result and may edit it without touching m_inputType.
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

// The two status calls are opposite readings of HoldsInput. With a frame held, the input reports 0
// and the output SAMPLE_READY; with none, the input reports ACCEPT_DATA and the output 0. Neither
// gives an answer until both types are set.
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

HRESULT SingleStreamTransform::CheckInputCall(DWORD id, IMFSample* sample, DWORD flags) {
    if (!sample) return E_POINTER;
    if (flags) return E_INVALIDARG;
    return id == 0 ? S_OK : MF_E_INVALIDSTREAMNUMBER;
}

HRESULT SingleStreamTransform::CheckOutputCall(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                               DWORD* status) {
    if (!buffers || !status) return E_POINTER;
    if (flags || count != 1) return E_INVALIDARG;
    *status = 0;
    // Cleared before the stream number is checked, so flags left from an earlier call do not
    // survive a refusal for a wrong stream. StreamChange may mark the buffer later in the same
    // call.
    buffers[0].dwStatus = 0;
    return buffers[0].dwStreamID == 0 ? S_OK : MF_E_INVALIDSTREAMNUMBER;
}

HRESULT SingleStreamTransform::LockOutput(IMFSample* sample, const FrameType& frame, FrameLock* lock) {
    if (!sample) return E_INVALIDARG;  // the caller allocates
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    // FrameLock takes a single buffer, so a sample made of several is first joined into one.
    HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr)) return hr;
    return lock->Lock(buffer.Get(), frame.format, frame.width, frame.height, true);
}

HRESULT SingleStreamTransform::CopyType(IMFMediaType* type, Microsoft::WRL::ComPtr<IMFMediaType>* out) {
    Microsoft::WRL::ComPtr<IMFMediaType> copy;
    HRESULT hr = MFCreateMediaType(&copy);
    if (SUCCEEDED(hr)) hr = type->CopyAllItems(copy.Get());
    // Written only after every attribute was copied: on failure the caller's pointer keeps what it
    // had.
    if (SUCCEEDED(hr)) *out = std::move(copy);
    return hr;
}

HRESULT MakeSubtypeType(const GUID& subtype, IMFMediaType** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Microsoft::WRL::ComPtr<IMFMediaType> t;
    HRESULT hr = MFCreateMediaType(&t);
    if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = t->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr)) *out = t.Detach();
    return hr;
}

MFT_INPUT_STREAM_INFO WholeFrameInputInfo(DWORD cbSize, bool fixedSize) {
    MFT_INPUT_STREAM_INFO info{};
    info.dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                   (fixedSize ? MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE : 0);
    info.cbSize = cbSize;
    return info;
}

MFT_OUTPUT_STREAM_INFO WholeFrameOutputInfo(DWORD cbSize) {
    MFT_OUTPUT_STREAM_INFO info{};
    info.dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                   MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE;
    info.cbSize = cbSize;
    return info;
}

// Compressed frames vary in length, so no size is promised (0) and the fixed-size flag is left
// off.
HRESULT DecoderTransform::GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO* info) {
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    *info = WholeFrameInputInfo(0, false);
    return S_OK;
}

HRESULT DecoderTransform::GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) {
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    // m_out has meaning only while m_outputType is set. The lock keeps the pair consistent while
    // the size is worked out; without an output type the size is 0.
    std::lock_guard lock(m_mu);
    *info = WholeFrameOutputInfo(m_outputType ? FrameBytes(m_out.format, m_out.width, m_out.height) : 0);
    return S_OK;
}

HRESULT DecoderTransform::GetInputAvailableType(DWORD id, DWORD index, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (index > 0) return MF_E_NO_MORE_TYPES;
    return MakeSubtypeType(m_input, type);
}

HRESULT DecoderTransform::GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(m_mu);
    // This check must precede OutputSize, which requires an input type, and the loop below, which
    // reads m_inputType.
    if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (index >= m_outputs.size()) return MF_E_NO_MORE_TYPES;
    UINT32 w = 0, h = 0;
    OutputSize(&w, &h);
    const GUID& subtype = *m_outputs[index];
    const PixelFormat f = PixelFormatOfSubtype(subtype);
    Microsoft::WRL::ComPtr<IMFMediaType> t;
    HRESULT hr = MakeSubtypeType(subtype, &t);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, w, h);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_SAMPLE_SIZE, FrameBytes(f, w, h));
    if (SUCCEEDED(hr)) hr = t->SetUINT32(MF_MT_DEFAULT_STRIDE, f == PixelFormat::YUY2 ? w * 2 : w);
    // Both attributes are optional on the input: one that is missing is left out of the offered
    // type and is no error. Only a failing write to the new type ends the call.
    for (const GUID* key : {&MF_MT_FRAME_RATE, &MF_MT_PIXEL_ASPECT_RATIO}) {
        UINT64 v = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(m_inputType->GetUINT64(*key, &v))) hr = t->SetUINT64(*key, v);
    }
    if (SUCCEEDED(hr)) *type = t.Detach();
    return hr;
}

// Called when a decoded frame turns out to have another size. The client is expected to read
// GetOutputAvailableType again and call SetOutputType before it asks for more output.
HRESULT DecoderTransform::StreamChange(UINT32 width, UINT32 height, MFT_OUTPUT_DATA_BUFFER* buffer) {
    HRESULT hr = MFSetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, width, height);
    if (FAILED(hr)) return hr;
    // Dropped only after the new size is stored, so a failure above leaves the old output type in
    // force.
    m_outputType.Reset();
    buffer->dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
    return MF_E_TRANSFORM_STREAM_CHANGE;
}

HRESULT DecoderTransform::SetOutputType(DWORD id, IMFMediaType* type, DWORD flags) {
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (flags & ~DWORD(MFT_SET_TYPE_TEST_ONLY)) return E_INVALIDARG;
    std::lock_guard lock(m_mu);
    if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // A null type clears the output type; with the test-only flag it succeeds and changes nothing.
    if (!type) {
        if (!(flags & MFT_SET_TYPE_TEST_ONLY)) m_outputType.Reset();
        return S_OK;
    }
    FrameType frame;
    HRESULT hr = ReadFrameType(type, &frame);
    if (FAILED(hr)) return hr;
    UINT32 w = 0, h = 0;
    OutputSize(&w, &h);
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    // The subtype must be one of the offered ones and the size must equal OutputSize exactly,
    // since nothing here scales. If OutputSize gives 640 x 480, a listed subtype at 320 x 240 is
    // refused.
    bool listed = false;
    for (const GUID* g : m_outputs) listed = listed || *g == subtype;
    if (!listed || frame.width != w || frame.height != h) return MF_E_INVALIDMEDIATYPE;
    // A test ends here, after all checks on the type and before any state is written.
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    // The copy comes before either member is touched, so a failed copy leaves the previous
    // m_outputType and m_out still matching each other.
    Microsoft::WRL::ComPtr<IMFMediaType> copy;
    hr = CopyType(type, &copy);
    if (FAILED(hr)) return hr;
    m_outputType = std::move(copy);
    m_out = frame;
    return S_OK;
}

}  // namespace plat::mft
