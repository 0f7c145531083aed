// Finding, creating and preparing the system decoders, and the video sample allocators of the
// converting tees and the decoder wrapper.
#include <codecapi.h>
#include <ksmedia.h>
#include <mfapi.h>
#include <mf/dxgi.h>
#include <wrl/client.h>

#include <memory>

#include "common/TraceLog.h"
#include "pins/dmftutils.h"

using Microsoft::WRL::ComPtr;

namespace {

// MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER.
constexpr UINT32 kSoftwareDecoderEnumFlags = 0x51;
// MFT_ENUM_FLAG_SYNCMFT | _ASYNCMFT | _HARDWARE | _SORTANDFILTER, and a bit the platform ignores.
constexpr UINT32 kHardwareDecoderEnumFlags = 0x10000047;
// Both allocator interfaces in ConfigureAllocator start with this many samples; the maximum below
// goes only to the extended one.
constexpr DWORD kAllocatorInitialSamples = 10;
constexpr DWORD kAllocatorMaximumSamples = 50;

// An enumeration's activation objects, released and freed when it goes.
class ActivateArray {
public:
    ActivateArray() = default;
    ~ActivateArray() {
        // The enumeration hands over one reference per object and the array itself as task memory,
        // so both are given up here. After an enumeration that filled in nothing, the count is 0
        // and CoTaskMemFree accepts the null pointer.
        for (UINT32 i = 0; i < m_count; ++i)
            if (m_items[i]) m_items[i]->Release();
        CoTaskMemFree(m_items);
    }
    // A copy would release the same objects and free the same array a second time.
    ActivateArray(const ActivateArray&) = delete;
    ActivateArray& operator=(const ActivateArray&) = delete;
    IMFActivate*** Items() { return &m_items; }
    UINT32* Count() { return &m_count; }
    UINT32 Size() const { return m_count; }
    // The pointer is borrowed: it holds no extra reference, is valid only while the array lives,
    // and the index is not checked against the count.
    IMFActivate* operator[](UINT32 i) const { return m_items[i]; }

private:
    IMFActivate** m_items = nullptr;
    UINT32 m_count = 0;
};

// Tracing only: a missing name or short memory ends it silently, so it cannot make the creation of
// a decoder fail.
void TraceFriendlyName(IMFActivate* activate) {
    UINT32 length = 0;
    if (FAILED(activate->GetStringLength(MFT_FRIENDLY_NAME_Attribute, &length))) return;
    // The reported length leaves out the terminating null, hence the extra character here and in
    // the GetString call.
    std::unique_ptr<WCHAR[]> name(new (std::nothrow) WCHAR[size_t(length) + 1]);
    if (!name || FAILED(activate->GetString(MFT_FRIENDLY_NAME_Attribute, name.get(), length + 1, &length))) return;
    LogInfo("Decoder: %ls\n", name.get());
}

}  // namespace

// Activates the first decoder listed for the input subtype. No output type is given to the search,
// so whether the decoder can produce the wanted format shows only later, in FindDecoderOutputType.
// On success the caller owns the reference.
HRESULT CreateDecoderSW(IMFTransform** ppDecoder, REFGUID inputSubtype) {
    if (!ppDecoder) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppDecoder = nullptr;
    const MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, inputSubtype};
    ActivateArray found;
    HRESULT hr =
        MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, kSoftwareDecoderEnumFlags, &input, nullptr, found.Items(), found.Count());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    // An enumeration without a match still succeeds, so the count must be checked before element 0
    // is used.
    if (found.Size() == 0) {
        DMFT_LOG_FAILED(MF_E_TOPO_CODEC_NOT_FOUND);
        return MF_E_TOPO_CODEC_NOT_FOUND;
    }
    TraceFriendlyName(found[0]);
    hr = found[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(ppDecoder));
    if (FAILED(hr)) {
        *ppDecoder = nullptr;
        DMFT_LOG_FAILED(hr);
    }
    return hr;
}

HRESULT CreateDecoderHW(IUnknown* pDeviceManager, IMFMediaType* pInputType, IMFMediaType* pOutputType,
                        IMFTransform** ppDecoder, UINT32* pHardwareFlag) {
    if (!ppDecoder || !pHardwareFlag) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppDecoder = nullptr;
    ComPtr<IMFDXGIDeviceManager> manager;
    // Without a DXGI device manager the answer is S_OK with a null decoder, and the hardware flag
    // stays as the caller set it. S_OK alone therefore does not mean a decoder exists: in
    // CDecoderTee::Configure the null pointer makes PrepareDecoderTraits answer E_INVALIDARG,
    // which leads on to the software decoder.
    if (!pDeviceManager || FAILED(pDeviceManager->QueryInterface(IID_PPV_ARGS(&manager)))) return S_OK;
    LUID luid = {};
    HRESULT hr = GetAdapterLuid(manager.Get(), &luid);
    if (FAILED(hr)) return hr;
    *pHardwareFlag = 0;
    if (!pInputType || !pOutputType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, GUID_NULL};
    MFT_REGISTER_TYPE_INFO output = {GUID_NULL, GUID_NULL};
    hr = pInputType->GetGUID(MF_MT_SUBTYPE, &input.guidSubtype);
    if (SUCCEEDED(hr)) hr = pOutputType->GetGUID(MF_MT_MAJOR_TYPE, &output.guidMajorType);
    if (SUCCEEDED(hr)) hr = pOutputType->GetGUID(MF_MT_SUBTYPE, &output.guidSubtype);
    ComPtr<IMFAttributes> enumAttributes;
    if (SUCCEEDED(hr)) hr = MFCreateAttributes(&enumAttributes, 1);
    // Limits the enumeration to the adapter behind the device manager; with two GPUs, a decoder on
    // the other one could not work directly on this device's textures.
    if (SUCCEEDED(hr))
        hr = enumAttributes->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(&luid), sizeof(luid));
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    ActivateArray found;
    hr = MFTEnum2(MFT_CATEGORY_VIDEO_DECODER, kHardwareDecoderEnumFlags, &input, &output, enumAttributes.Get(),
                  found.Items(), found.Count());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    ComPtr<IMFTransform> decoder;
    // The first candidate that activates wins. The flag is rewritten for each one tried, so it
    // ends up describing the winner: if item 0 fails and item 1 activates, it holds item 1's bit.
    // It can be 0, because the enumeration admits MFTs that are not hardware ones too.
    for (UINT32 i = 0; i < found.Size() && !decoder; ++i) {
        if (FAILED(
                found[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(decoder.ReleaseAndGetAddressOf()))))
            decoder.Reset();
        *pHardwareFlag = MFGetAttributeUINT32(found[i], MF_TRANSFORM_FLAGS_Attribute, 0) & MFT_ENUM_FLAG_HARDWARE;
    }
    // Reached both when nothing was listed and when no listed candidate could be activated.
    if (!decoder) {
        LogError("CreateDecoderHW: no decoder on adapter %08X:%08X\n", unsigned(luid.HighPart), unsigned(luid.LowPart));
        DMFT_LOG_FAILED(MF_E_NOT_FOUND);
        return MF_E_NOT_FOUND;
    }
    *ppDecoder = decoder.Detach();
    return S_OK;
}

// The caller fills in both work queue ids of p beforehand; the traits and stream ids come back in
// it. CDecoderTee::PrepareDecoder runs this before it sets any media type, because the type calls
// need the stream ids.
HRESULT PrepareDecoderTraits(IMFTransform* pDecoder, REFGUID inputSubtype, DecoderPreparation* p) {
    if (!pDecoder || !p) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    ComPtr<IMFAttributes> attributes;
    // A decoder without an attribute store is no error; the two traits then keep the values the
    // caller passed in.
    if (SUCCEEDED(pDecoder->GetAttributes(&attributes)) && attributes) {
        p->isAsync = MFGetAttributeUINT32(attributes.Get(), MF_TRANSFORM_ASYNC, 0);
        // An asynchronous MFT refuses processing calls with MF_E_TRANSFORM_ASYNC_LOCKED until its
        // client unlocks it, so this must come before it is put to work.
        if (p->isAsync) hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
        p->isD3DAware = (MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_AWARE, 0) != 0 ||
                         MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D_AWARE, 0) != 0)
                            ? 1
                            : 0;
        // Low latency keeps an H.264 decoder from holding frames back; MJPG frames are coded
        // independently and need no such setting. A decoder that refuses it fails the preparation.
        if (SUCCEEDED(hr) && inputSubtype == MFVideoFormat_H264)
            hr = attributes->SetUINT32(CODECAPI_AVLowLatencyMode, 1);
    }
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        p->isAsync = 0;
        p->isD3DAware = 0;
        return hr;
    }

    // The decoder's threads join "Capture" under the base queue's task; the results are not
    // looked at, and a decoder without either interface runs unregistered.
    DWORD taskId = 0;
    // Task id 0 asks RegisterThreadsEx to create a new task group instead of joining an existing
    // one.
    if (FAILED(MFGetWorkQueueMMCSSTaskId(p->baseWorkQueueId, &taskId))) taskId = 0;
    ComPtr<IMFRealTimeClientEx> realTimeEx;
    ComPtr<IMFRealTimeClient> realTime;
    // The newer interface is preferred, and the older one is asked for only when it is absent, so
    // a decoder is never registered through both.
    if (SUCCEEDED(pDecoder->QueryInterface(IID_PPV_ARGS(&realTimeEx)))) {
        (void)realTimeEx->SetWorkQueueEx(p->serialWorkQueueId, 0);
        (void)realTimeEx->RegisterThreadsEx(&taskId, L"Capture", 0);
    } else if (SUCCEEDED(pDecoder->QueryInterface(IID_PPV_ARGS(&realTime)))) {
        (void)realTime->SetWorkQueue(p->serialWorkQueueId);
        (void)realTime->RegisterThreads(taskId, L"Capture");
    }

    // A decoder with fixed streams answers E_NOTIMPL and keeps ids 0.
    DWORD inputId = 0, outputId = 0;
    if (SUCCEEDED(pDecoder->GetStreamIDs(1, &inputId, 1, &outputId))) {
        p->inputStreamId = inputId;
        p->outputStreamId = outputId;
    }
    return S_OK;
}

// Returns the decoder's own offered type, not the wanted one, and compares only major type and
// subtype. Wanting NV12 at 1920x1080 can thus yield NV12 at 1920x1088; CDecoderTee then compares
// frame sizes in ServesAsIs and chains a video processor. PrepareDecoder sets the input type
// first, since decoders commonly derive their offers from it.
HRESULT FindDecoderOutputType(IMFTransform* pDecoder, DWORD outputStreamId, IMFMediaType* pWanted,
                              IMFMediaType** ppChosen) {
    if (!pDecoder || !pWanted || !ppChosen) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppChosen = nullptr;
    GUID major = GUID_NULL, subtype = GUID_NULL;
    HRESULT hr = pWanted->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (SUCCEEDED(hr)) hr = pWanted->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    // Any failure ends the list, normally MF_E_NO_MORE_TYPES after the last offer. The first match
    // wins, which respects the decoder's order of preference.
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> offered;
        if (FAILED(pDecoder->GetOutputAvailableType(outputStreamId, i, &offered)) || !offered) break;
        GUID offeredMajor = GUID_NULL, offeredSubtype = GUID_NULL;
        if (SUCCEEDED(offered->GetGUID(MF_MT_MAJOR_TYPE, &offeredMajor)) &&
            SUCCEEDED(offered->GetGUID(MF_MT_SUBTYPE, &offeredSubtype)) && offeredMajor == major &&
            offeredSubtype == subtype) {
            *ppChosen = offered.Detach();
            return S_OK;
        }
    }
    DMFT_LOG_NULLPTR(MF_E_INVALIDMEDIATYPE);
    return MF_E_INVALIDMEDIATYPE;
}

// Describes the Direct3D 11 textures the allocator is to create. ConfigureAllocator treats a
// failure as "no device allocator", not as an error of its own.
HRESULT SetAllocatorBindFlags(IMFAttributes* pAttributes, const GUID* pStreamCategory, REFGUID subtype,
                              IUnknown* pDeviceManager) {
    if (!pAttributes || !pStreamCategory) return E_INVALIDARG;
    ComPtr<ID3D11Device> device;
    UINT support = 0;
    // Gives both the device and the format's support bits used below; if it fails, no attribute
    // has been written yet.
    HRESULT hr = IsDXFormatSupported(pDeviceManager, subtype, &device, &support);
    if (SUCCEEDED(hr)) hr = pAttributes->SetUINT32(MF_SA_D3D11_USAGE, 0);  // D3D11_USAGE_DEFAULT
    if (SUCCEEDED(hr)) hr = pAttributes->SetUINT32(MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 1);
    if (SUCCEEDED(hr)) hr = pAttributes->SetUINT32(QS_SA_D3D11_ALLOCATOR_MARK, 1);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    // For NV12 on a stream other than preview, with render target, encoder and extended sharing
    // support, the result is 0x20 | 0x400 | 0x8 = 0x428; the same format on the preview stream
    // gets 0x28.
    UINT32 bindFlags = (support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) ? D3D11_BIND_RENDER_TARGET : 0;
    if ((support & D3D11_FORMAT_SUPPORT_VIDEO_ENCODER) && *pStreamCategory != PINNAME_VIDEO_PREVIEW &&
        subtype == MFVideoFormat_NV12) {
        D3D11_FEATURE_DATA_D3D11_OPTIONS4 options = {};
        hr = device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS4, &options, sizeof(options));
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return hr;
        }
        // The textures are shared, so encoder support for the format is not enough: the device
        // must also be able to share NV12 textures this way.
        if (options.ExtendedNV12SharedTextureSupported) bindFlags |= D3D11_BIND_VIDEO_ENCODER;
    }
    if (bindFlags != 0) {
        if (device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0) bindFlags |= D3D11_BIND_SHADER_RESOURCE;
    } else {
        // With neither capability reported, a plain render target is requested, without the shader
        // resource flag.
        bindFlags = D3D11_BIND_RENDER_TARGET;
    }
    hr = pAttributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, bindFlags);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// Prepares the allocator for one output type and reports whether it works on the device.
// pDxAllocator is written only once everything has succeeded, so after a failure it still holds
// the caller's value.
HRESULT ConfigureAllocator(IMFMediaType* pOutputType, REFGUID streamCategory, IUnknown* pDeviceManager,
                           BOOL* pDxAllocator, IMFVideoSampleAllocator* pAllocator) {
    if (!pAllocator || !pOutputType || !pDxAllocator) DMFT_RETURN_IF_FAILED(E_INVALIDARG);
    GUID major = GUID_NULL, subtype = GUID_NULL;
    DMFT_RETURN_IF_FAILED(pOutputType->GetMajorType(&major));
    if (major != MFMediaType_Video) DMFT_RETURN_IF_FAILED(MF_E_INVALIDMEDIATYPE);
    DMFT_RETURN_IF_FAILED(pOutputType->GetGUID(MF_MT_SUBTYPE, &subtype));
    ComPtr<IMFAttributes> attributes;
    // The 8 is a starting capacity, not a limit.
    DMFT_RETURN_IF_FAILED(MFCreateAttributes(&attributes, 8));
    DMFT_RETURN_IF_FAILED(attributes->SetUINT32(MF_SA_BUFFERS_PER_SAMPLE, 1));

    BOOL dxAllocator = FALSE;
    if (pDeviceManager) {
        const GUID category = streamCategory;
        // Not fatal: the allocator is still initialized below, but without a device manager, and
        // dxAllocator stays FALSE.
        if (FAILED(SetAllocatorBindFlags(attributes.Get(), &category, subtype, pDeviceManager))) {
            DMFT_LOG_FUNC("Update DX Allocator Attributes Fail\n\n");
        } else {
            DMFT_LOG_FUNC("Update DX Allocator Attributes OK\n\n");
            // The manager has to be in place before the allocator is initialized, as that is when
            // it sets up its samples. Unlike the attributes above, a failure here ends the call.
            DMFT_RETURN_IF_FAILED(pAllocator->SetDirectXManager(pDeviceManager));
            dxAllocator = TRUE;
        }
    }

    HRESULT hr = S_OK;
    ComPtr<IMFVideoSampleAllocatorEx> allocatorEx;
    ComPtr<IMFVideoCaptureSampleAllocator> captureAllocator;
    // The extended interface can grow from 10 to 50 samples. Once all are out, allocation answers
    // MF_E_SAMPLEALLOCATOR_EMPTY, which CDecoderTee::InvokeWorkItem handles by dropping the frame.
    if (SUCCEEDED(pAllocator->QueryInterface(IID_PPV_ARGS(&allocatorEx)))) {
        DMFT_LOG_FUNC("Initialize private allocator\n\n");
        hr = allocatorEx->InitializeSampleAllocatorEx(kAllocatorInitialSamples, kAllocatorMaximumSamples,
                                                      attributes.Get(), pOutputType);
    } else if (SUCCEEDED(pAllocator->QueryInterface(IID_PPV_ARGS(&captureAllocator)))) {
        DMFT_LOG_FUNC("Initialize default allocator\n\n");
        hr = captureAllocator->InitializeCaptureSampleAllocator(0, 0, 0, kAllocatorInitialSamples, attributes.Get(),
                                                                pOutputType);
    } else {
        // An allocator with neither interface offers no way to pass the attributes, so it is
        // refused.
        hr = E_INVALIDARG;
    }
    DMFT_RETURN_IF_FAILED(hr);
    *pDxAllocator = dxAllocator;
    DMFT_LOG_FUNC("ConfigureAllocator hr=%#X, bDxAllocator:%d\n\n", unsigned(hr), int(dxAllocator));
    return hr;
}
