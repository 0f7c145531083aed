// The converting tees' common part and the video-processor tee.
#include <mfapi.h>
#include <mferror.h>
#include <mf/mftenum.h>
#include <objbase.h>

#include "common/TraceLog.h"
#include "pins/dmfthelpers.h"
#include "pins/dmftutils.h"

using Microsoft::WRL::ComPtr;

// ============================================================================================
// CVideoProcTee

CVideoProcTee::~CVideoProcTee() {
    // The allocator is uninitialized explicitly before its reference goes. Derived destructors
    // have already run here, so a CXvptee has stopped its transform first.
    if (m_spAllocator) (void)m_spAllocator->UninitializeSampleAllocator();
}

// The types are stored before Configure because CreateAllocator, called from there, reads the
// output type from the member and not from an argument. The new transform is held in a local until
// Configure succeeds, so a failed configuration leaves m_spTransform as it was and releases the
// half-built one.
HRESULT CVideoProcTee::SetMediaTypes(IMFMediaType* pInputType, IMFMediaType* pOutputType) {
    FunctionTraceScope trace("CVideoProcTee::SetMediaTypes");
    m_spInputMediaType = pInputType;
    m_spOutputMediaType = pOutputType;
    ComPtr<IMFTransform> created;
    HRESULT hr = Configure(pInputType, pOutputType, &created);
    if (SUCCEEDED(hr)) {
        // StartStreaming sends its messages to m_spTransform, so the member must be set first.
        m_spTransform = created;
        hr = StartStreaming();
    }
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT CVideoProcTee::StopTee() {
    // This tee is flushed before the tee it wraps is stopped; if the flush fails, the wrapped tee
    // is not reached.
    HRESULT hr = FlushStreaming();
    if (FAILED(hr)) return hr;
    return m_spWrappedTee ? m_spWrappedTee->StopTee() : hr;
}

HRESULT CVideoProcTee::CreateAllocator() {
    FunctionTraceScope trace("CVideoProcTee::CreateAllocator");
    // A transform that provides its own samples needs no allocator, so m_dwProvidesSamples must
    // hold its final value before this call.
    if (m_dwProvidesSamples != 0) return S_OK;
    // On reconfiguration the old allocator is uninitialized before a new one is made. If that
    // fails, the old one stays in the member.
    if (m_spAllocator) {
        const HRESULT hr = m_spAllocator->UninitializeSampleAllocator();
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        m_spAllocator.Reset();
    }
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    HRESULT hr = MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&allocator));
    // This also fills m_bDxAllocator, which CXvptee::Configure reads afterwards to decide whether
    // the transform gets the device manager.
    if (SUCCEEDED(hr))
        hr = ConfigureAllocator(m_spOutputMediaType.Get(), m_streamCategory, m_spDeviceManager.Get(), &m_bDxAllocator,
                                allocator.Get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    // The member is set only after configuration succeeded, so AllocateOwnSample does not meet a
    // half-configured allocator.
    m_spAllocator = allocator;
    return S_OK;
}

HRESULT CVideoProcTee::AllocateOwnSample(IMFSample** ppSample) {
    *ppSample = nullptr;
    // S_OK with a null sample means that the tee has no sample of its own to offer, so success
    // alone does not prove that there is one.
    if (m_dwProvidesSamples != 0 || !m_spAllocator) return S_OK;
    return m_spAllocator->AllocateSample(ppSample);
}

// ============================================================================================
// CXvptee

CXvptee::~CXvptee() {
    // StopStreaming takes the same lock again, so m_teeLock has to be recursive. The guard ends
    // with this body, before the members are destroyed.
    CAutoLock lock(&m_teeLock);
    (void)StopStreaming();
}

HRESULT CXvptee::Configure(IMFMediaType* pInputType, IMFMediaType* pOutputType, IMFTransform** ppCreated) {
    if (!ppCreated) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    HRESULT hr = CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                  reinterpret_cast<void**>(ppCreated));
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(hr)) hr = (*ppCreated)->GetAttributes(&attributes);
    // No frame-rate conversion, and the output goes into the tee's own samples.
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_XVP_DISABLE_FRC, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_XVP_CALLER_ALLOCATES_OUTPUT, 1);
    // Must be zero before CreateAllocator, which otherwise returns S_OK without making an
    // allocator.
    m_dwProvidesSamples = 0;
    if (SUCCEEDED(hr)) hr = (*ppCreated)->SetInputType(0, pInputType, 0);
    if (SUCCEEDED(hr)) hr = (*ppCreated)->SetOutputType(0, pOutputType, 0);
    if (SUCCEEDED(hr)) hr = CreateAllocator();
    // The transform gets the device manager only when the allocator uses it too, so that both work
    // on the same device. This has to follow CreateAllocator, which sets m_bDxAllocator.
    if (SUCCEEDED(hr) && m_bDxAllocator)
        hr = (*ppCreated)->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(m_spDeviceManager.Get()));
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT CXvptee::StartStreaming() {
    CAutoLock lock(&m_teeLock);
    HRESULT hr = m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT CXvptee::StopStreaming() {
    CAutoLock lock(&m_teeLock);
    // The failure is recorded under the lock that TransformSample holds for a whole frame, so the
    // messages below cannot land between its input and its output.
    SetFailed(MF_E_SHUTDOWN);
    if (m_spTransform) {
        (void)m_spTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        (void)m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
        (void)m_spTransform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    }
    return S_OK;
}

HRESULT CXvptee::FlushStreaming() {
    CAutoLock lock(&m_teeLock);
    // Unlike StopStreaming, this leaves the stream status alone, so the tee goes on accepting
    // frames.
    if (m_spTransform) (void)m_spTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    return S_OK;
}

HRESULT CXvptee::TransformSample(IMFSample* pInput, IMFSample** ppOutput) {
    if (!ppOutput) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppOutput = nullptr;
    // Held from the status check to the end, so that the output collected below belongs to this
    // input and not to one from another thread.
    CAutoLock lock(&m_teeLock);
    HRESULT hr = m_hrStreamStatus.load();
    if (FAILED(hr) || !m_spTransform) {
        hr = FAILED(hr) ? hr : E_UNEXPECTED;
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    hr = m_spTransform->ProcessInput(0, pInput, 0);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    ComPtr<IMFSample> output;
    hr = AllocateOwnSample(&output);
    if (SUCCEEDED(hr)) {
        // The structure only borrows the sample; the reference stays with output, which releases
        // it on each failure path.
        MFT_OUTPUT_DATA_BUFFER buffer = {0, output.Get(), 0, nullptr};
        DWORD status = 0;
        hr = m_spTransform->ProcessOutput(0, 1, &buffer, &status);
        // The caller owns any event collection the transform hands back, even when ProcessOutput
        // failed.
        if (buffer.pEvents) buffer.pEvents->Release();
    }
    if (FAILED(hr)) {
        // The accepted frame would stay inside and every later input be refused: drop it.
        (void)m_spTransform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    // The frame has already left the transform, so a failure here needs no flush; the output
    // sample is simply released.
    hr = CopyMissingAttributes(pInput, output.Get());
    if (FAILED(hr)) return hr;
    LONGLONG value = 0;
    // Time and duration are not attributes of a sample, so they are copied separately. An input
    // without one of them is no error, and that value is then not set on the output.
    if (SUCCEEDED(pInput->GetSampleDuration(&value))) (void)output->SetSampleDuration(value);
    if (SUCCEEDED(pInput->GetSampleTime(&value))) (void)output->SetSampleTime(value);
    *ppOutput = output.Detach();
    return S_OK;
}
