// Video sample allocators (MFCreateVideoSampleAllocatorEx): a pool of samples for one media type
// that each come back to the pool on their last release.
//
// One object offers the plain, extended, callback and capture-allocator faces. The samples live
// in a pool object that is the samples' tracking callback, so a sample still out keeps the pool
// (not the allocator) alive; an allocator uninitialised or released lets its samples go when they
// return. Buffers are 2-D system-memory buffers of the type's format (a memory buffer of the
// sample size for other formats) or, once a DXGI device manager is given, textures of the
// manager's device (MF_SA_D3D11_BINDFLAGS and MF_SA_D3D11_USAGE describe them) in DXGI buffers. A
// Direct3D manager is accepted only as a DXGI device manager.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "d3d11.h"
#include "mfapi.h"
#include "mf_internal.h"
#include "mferror.h"
#include "mfidl.h"
#include "wrl/client.h"

using Microsoft::WRL::ComPtr;

namespace plat::mft {
namespace {

// How one sample is made.
struct SampleShape {
    DWORD width = 0, height = 0, fourcc = 0;  // 2-D buffers when fourcc is set
    DWORD bytes = 0;                          // memory buffers otherwise
    DWORD alignment = 0;                      // MF_*_BYTE_ALIGNMENT value of memory buffers
    UINT32 buffersPerSample = 1;
    // Textures of this device when set.
    ComPtr<ID3D11Device> device;
    D3D11_TEXTURE2D_DESC texture{};
};

HRESULT MakeBuffer(const SampleShape& shape, IMFMediaBuffer** out) {
    if (shape.device) {
        ComPtr<ID3D11Texture2D> texture;
        HRESULT hr = shape.device->CreateTexture2D(&shape.texture, nullptr, &texture);
        if (FAILED(hr)) return hr;
        return MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 0, FALSE, out);
    }
    if (shape.fourcc) return MFCreate2DMediaBuffer(shape.width, shape.height, shape.fourcc, FALSE, out);
    return MFCreateAlignedMemoryBuffer(shape.bytes, shape.alignment, out);
}

// Marks the samples of one initialisation of a pool (their tracking state), so that samples of an
// earlier one are told apart when they come back.
class Generation final : public mfrt::SingleInterfaceObject<IUnknown> {
private:
    ~Generation() override = default;
};

ComPtr<IUnknown> NewGeneration() {
    ComPtr<IUnknown> g;
    g.Attach(new (std::nothrow) Generation());
    return g;
}

// The pool: free samples, the count made, the limit. Its lock is innermost; the notify callback
// and sample releases run outside it.
class Pool final : public mfrt::SingleInterfaceObject<IMFAsyncCallback> {
public:
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }

    // A sample's last release: back to the free list when it belongs to the current pool.
    HRESULT Invoke(IMFAsyncResult* result) override {
        ComPtr<IUnknown> object;
        if (!result || FAILED(result->GetObject(&object))) return E_UNEXPECTED;
        ComPtr<IMFSample> sample;
        if (FAILED(object.As(&sample))) return E_UNEXPECTED;
        IUnknown* generation = result->GetStateNoAddRef();
        ComPtr<IMFVideoSampleAllocatorNotify> notify;
        {
            std::lock_guard lock(m_mu);
            if (!m_initialized || !generation || generation != m_generation.Get()) return S_OK;  // dropped
            m_free.push_back(std::move(sample));
            notify = m_notify;
        }
        if (notify) notify->NotifyRelease();
        return S_OK;
    }

    HRESULT Initialize(const SampleShape& shape, DWORD initial, DWORD maximum) {
        std::vector<ComPtr<IMFSample>> made;
        for (DWORD i = 0; i < initial; ++i) {
            ComPtr<IMFSample> s;
            HRESULT hr = MakeSample(shape, &s);
            if (FAILED(hr)) return hr;
            made.push_back(std::move(s));
        }
        ComPtr<IUnknown> generation = NewGeneration();
        if (!generation) return E_OUTOFMEMORY;
        std::vector<ComPtr<IMFSample>> old;  // released after the lock
        ComPtr<IUnknown> oldGeneration;
        std::lock_guard lock(m_mu);
        old.swap(m_free);
        m_free = std::move(made);
        m_shape = shape;
        m_made = initial;
        m_max = maximum;
        oldGeneration = std::move(m_generation);
        m_generation = std::move(generation);
        m_initialized = true;
        return S_OK;
    }

    void Uninitialize() {
        std::vector<ComPtr<IMFSample>> old;  // released after the lock
        ComPtr<IUnknown> oldGeneration;
        std::lock_guard lock(m_mu);
        old.swap(m_free);
        m_initialized = false;
        oldGeneration = std::move(m_generation);
        m_made = 0;
    }

    HRESULT Allocate(IMFSample** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComPtr<IMFSample> sample;
        SampleShape shape;
        ComPtr<IUnknown> generation;
        {
            std::lock_guard lock(m_mu);
            if (!m_initialized) return MF_E_NOT_INITIALIZED;
            generation = m_generation;
            if (!m_free.empty()) {
                sample = std::move(m_free.back());
                m_free.pop_back();
            } else if (m_made < m_max) {
                ++m_made;  // reserved; made below, outside the lock
                shape = m_shape;
            } else {
                return MF_E_SAMPLEALLOCATOR_EMPTY;
            }
        }
        if (!sample) {
            HRESULT hr = MakeSample(shape, &sample);
            if (FAILED(hr)) {
                std::lock_guard lock(m_mu);
                if (generation == m_generation) --m_made;
                return hr;
            }
        } else {
            // A recycled sample starts clean, as a new one would.
            sample->DeleteAllItems();
            sample->SetSampleFlags(0);
        }
        ComPtr<IMFTrackedSample> tracked;
        HRESULT hr = sample.As(&tracked);
        if (SUCCEEDED(hr)) hr = tracked->SetAllocator(this, generation.Get());
        if (FAILED(hr)) return hr;
        *out = sample.Detach();
        return S_OK;
    }

    LONG FreeCount() {
        std::lock_guard lock(m_mu);
        return LONG(m_free.size());
    }

    void SetNotify(IMFVideoSampleAllocatorNotify* notify) {
        ComPtr<IMFVideoSampleAllocatorNotify> old;
        std::lock_guard lock(m_mu);
        old = std::move(m_notify);
        m_notify = notify;
    }

private:
    ~Pool() override = default;

    static HRESULT MakeSample(const SampleShape& shape, IMFSample** out) {
        ComPtr<IMFTrackedSample> tracked;
        HRESULT hr = MFCreateTrackedSample(&tracked);
        if (FAILED(hr)) return hr;
        ComPtr<IMFSample> sample;
        hr = tracked.As(&sample);
        for (UINT32 i = 0; SUCCEEDED(hr) && i < shape.buffersPerSample; ++i) {
            ComPtr<IMFMediaBuffer> buffer;
            hr = MakeBuffer(shape, &buffer);
            if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
        }
        if (FAILED(hr)) return hr;
        *out = sample.Detach();
        return S_OK;
    }

    std::mutex m_mu;  // guards the fields below
    bool m_initialized = false;
    ComPtr<IUnknown> m_generation;  // the current initialisation's mark (null while uninitialised)
    SampleShape m_shape;
    DWORD m_made = 0;  // samples of this generation in existence (free or out)
    DWORD m_max = 0;
    std::vector<ComPtr<IMFSample>> m_free;
    ComPtr<IMFVideoSampleAllocatorNotify> m_notify;
};

// The shape of the samples of a media type; cbSampleSize (when nonzero) sizes memory buffers.
HRESULT ShapeOf(IMFMediaType* type, DWORD cbSampleSize, IMFAttributes* attributes, SampleShape* shape) {
    if (!type) return E_POINTER;
    GUID major = GUID_NULL, subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    UINT32 width = 0, height = 0;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
    if (attributes) {
        UINT32 perSample = 1;
        if (SUCCEEDED(attributes->GetUINT32(MF_SA_BUFFERS_PER_SAMPLE, &perSample))) {
            if (perSample == 0) return E_INVALIDARG;
            shape->buffersPerSample = perSample;
        }
    }
    // An uncompressed format that 2-D buffers hold: one such buffer per sample.
    IMFMediaBuffer* probe = nullptr;
    if (width && height && MFCreate2DMediaBuffer(width, height, subtype.Data1, FALSE, &probe) == S_OK) {
        probe->Release();
        shape->width = width;
        shape->height = height;
        shape->fourcc = subtype.Data1;
        return S_OK;
    }
    UINT32 bytes = cbSampleSize;
    if (!bytes) type->GetUINT32(MF_MT_SAMPLE_SIZE, &bytes);
    if (!bytes) return MF_E_INVALIDMEDIATYPE;
    shape->bytes = bytes;
    return S_OK;
}

class Allocator final : public IMFVideoSampleAllocatorEx,
                        public IMFVideoSampleAllocatorCallback,
                        public IMFVideoCaptureSampleAllocator {
public:
    Allocator() { m_pool.Attach(new Pool()); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFVideoSampleAllocator || riid == IID_IMFVideoSampleAllocatorEx)
            *ppv = static_cast<IMFVideoSampleAllocatorEx*>(this);
        else if (riid == __uuidof(IMFVideoSampleAllocatorCallback))
            *ppv = static_cast<IMFVideoSampleAllocatorCallback*>(this);
        else if (riid == __uuidof(IMFVideoCaptureSampleAllocator))
            *ppv = static_cast<IMFVideoCaptureSampleAllocator*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const ULONG n = ULONG(--m_refs);
        if (n == 0) delete this;
        return n;
    }

    // A manager that is not a DXGI device manager: E_NOINTERFACE. Null goes back to system memory.
    HRESULT SetDirectXManager(IUnknown* manager) override {
        ComPtr<IMFDXGIDeviceManager> dxgi;
        if (manager) {
            HRESULT hr = manager->QueryInterface(IID_PPV_ARGS(&dxgi));
            if (FAILED(hr)) return hr;
        }
        std::lock_guard lock(m_mu);
        m_manager = std::move(dxgi);
        return S_OK;
    }
    HRESULT UninitializeSampleAllocator() override {
        m_pool->Uninitialize();
        return S_OK;
    }
    HRESULT InitializeSampleAllocator(DWORD cRequestedFrames, IMFMediaType* type) override {
        return InitializeSampleAllocatorEx(cRequestedFrames, cRequestedFrames, nullptr, type);
    }
    HRESULT AllocateSample(IMFSample** out) override { return m_pool->Allocate(out); }

    HRESULT InitializeSampleAllocatorEx(DWORD initial, DWORD maximum, IMFAttributes* attributes,
                                        IMFMediaType* type) override {
        if (!type) return E_POINTER;
        if (maximum == 0 || initial > maximum) return E_INVALIDARG;
        SampleShape shape;
        HRESULT hr = ShapeOf(type, 0, attributes, &shape);
        if (SUCCEEDED(hr)) hr = OnDevice(type, attributes, &shape);
        if (FAILED(hr)) return hr;
        return m_pool->Initialize(shape, initial, maximum);
    }

    HRESULT SetCallback(IMFVideoSampleAllocatorNotify* notify) override {
        m_pool->SetNotify(notify);
        return S_OK;
    }
    HRESULT GetFreeSampleCount(LONG* count) override {
        if (!count) return E_POINTER;
        *count = m_pool->FreeCount();
        return S_OK;
    }

    // The capture pipeline's face: cMinimumSamples samples, made up front; a nonzero sample size
    // sizes memory buffers of compressed types; the metadata size has no buffer of its own here.
    HRESULT InitializeCaptureSampleAllocator(DWORD cbSampleSize, DWORD /*cbCaptureMetadataSize*/, DWORD cbAlignment,
                                             DWORD cMinimumSamples, IMFAttributes* attributes,
                                             IMFMediaType* type) override {
        if (!type) return E_POINTER;
        if (cMinimumSamples == 0) return E_INVALIDARG;
        if (cbAlignment & (cbAlignment - 1)) return E_INVALIDARG;  // a power of two, or 0
        SampleShape shape;
        HRESULT hr = ShapeOf(type, cbSampleSize, attributes, &shape);
        if (SUCCEEDED(hr)) hr = OnDevice(type, attributes, &shape);
        if (FAILED(hr)) return hr;
        shape.alignment = cbAlignment ? cbAlignment - 1 : 0;
        return m_pool->Initialize(shape, cMinimumSamples, cMinimumSamples);
    }

private:
    ~Allocator() override { m_pool->Uninitialize(); }

    // With a device manager: the samples become textures of its device.
    HRESULT OnDevice(IMFMediaType* type, IMFAttributes* attributes, SampleShape* shape) {
        ComPtr<IMFDXGIDeviceManager> manager;
        {
            std::lock_guard lock(m_mu);
            manager = m_manager;
        }
        if (!manager) return S_OK;
        struct Row {
            const GUID* subtype;
            DXGI_FORMAT format;
        };
        static const Row kFormats[] = {{&MFVideoFormat_NV12, DXGI_FORMAT_NV12},
                                       {&MFVideoFormat_YUY2, DXGI_FORMAT_YUY2},
                                       {&MFVideoFormat_RGB32, DXGI_FORMAT_B8G8R8X8_UNORM},
                                       {&MFVideoFormat_ARGB32, DXGI_FORMAT_B8G8R8A8_UNORM},
                                       {&MFVideoFormat_L8, DXGI_FORMAT_R8_UNORM}};
        GUID subtype = GUID_NULL;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        const Row* row = nullptr;
        for (const auto& r : kFormats)
            if (*r.subtype == subtype) row = &r;
        if (!row || !shape->fourcc) return MF_E_INVALIDMEDIATYPE;
        HANDLE handle = nullptr;
        HRESULT hr = manager->OpenDeviceHandle(&handle);
        if (FAILED(hr)) return hr;
        ComPtr<ID3D11Device> device;
        hr = manager->GetVideoService(handle, IID_PPV_ARGS(&device));
        manager->CloseDeviceHandle(handle);
        if (FAILED(hr)) return hr;
        D3D11_TEXTURE2D_DESC& d = shape->texture;
        d = {};
        d.Width = shape->width;
        d.Height = shape->height;
        d.MipLevels = d.ArraySize = 1;
        d.Format = row->format;
        d.SampleDesc.Count = 1;
        d.Usage = D3D11_USAGE(attributes ? MFGetAttributeUINT32(attributes, MF_SA_D3D11_USAGE, 0) : 0u);
        d.BindFlags = attributes ? MFGetAttributeUINT32(attributes, MF_SA_D3D11_BINDFLAGS, 0) : 0;
        hr = device->CreateTexture2D(&d, nullptr, nullptr);  // the description alone is checked
        if (FAILED(hr)) return hr;
        shape->device = std::move(device);
        return S_OK;
    }

    std::atomic<int32_t> m_refs{1};
    ComPtr<Pool> m_pool;  // set once, at construction
    std::mutex m_mu;      // guards m_manager
    ComPtr<IMFDXGIDeviceManager> m_manager;
};

}  // namespace
}  // namespace plat::mft

HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** ppSampleAllocator) {
    if (!ppSampleAllocator) return E_POINTER;
    *ppSampleAllocator = nullptr;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    allocator.Attach(new (std::nothrow) plat::mft::Allocator());
    if (!allocator) return E_OUTOFMEMORY;
    return allocator->QueryInterface(riid, ppSampleAllocator);
}
