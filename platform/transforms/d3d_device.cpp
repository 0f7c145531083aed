// The simulated graphics device: a Direct3D 11 device on the simulated adapter whose textures live
// in system memory, its immediate context and the adapter with its LUID.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "d3d_internal.h"
#include "plat/d3d.h"
#include "plat/transforms.h"
#include "wrl/client.h"

using Microsoft::WRL::ComPtr;

namespace plat::d3d {
namespace {

std::mutex g_settingsMu;
// Callers hold g_settingsMu while they use the reference. The object is allocated once and not
// deleted, so it stays valid while other statics are destroyed at exit.
DeviceSettings& Settings() {
    static DeviceSettings* s = new DeviceSettings();
    return *s;
}
std::atomic<int64_t> g_liveTextures{0};

// Reference counting shared by the COM objects below. The count starts at 1, so whoever creates an
// object owns that reference and must Attach it or hand it out, not add another.
template <class... I>
class Object : public I... {
public:
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        // The result is kept in a local because m_refs is gone after the delete. The atomic
        // decrement lets just one thread see zero.
        const ULONG n = ULONG(--m_refs);
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~Object() = default;
    std::atomic<int32_t> m_refs{1};
};

// Rows of a texture of a format (NV12: luma rows, then half as many chroma rows); 0 when the
// device does not make textures of it.
uint32_t RowsOf(DXGI_FORMAT f, uint32_t height) {
    switch (f) {
    // For 1080 luma rows this gives 1080 + 540 = 1620.
    case DXGI_FORMAT_NV12: return height + (height + 1) / 2;
    case DXGI_FORMAT_YUY2:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_R8_UNORM: return height;
    default: return 0;
    }
}
// Bytes of pixel data in a row, before pitch padding. YUY2 stores pixels in pairs of four bytes,
// so width 5 takes 3 * 4 = 12. The default serves R8, at one byte per pixel; CreateTexture2D has
// already turned away unknown formats through RowsOf.
uint32_t RowBytesOf(DXGI_FORMAT f, uint32_t width) {
    switch (f) {
    case DXGI_FORMAT_YUY2: return (width + 1) / 2 * 4;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM: return width * 4;
    // An interleaved chroma row is as long as a luma row, so one figure serves both planes; an odd
    // width is rounded up to even.
    case DXGI_FORMAT_NV12: return (width + 1) & ~1u;
    default: return width;
    }
}

// Owns the pixels as plain memory. The live count changes in the constructor and destructor, so it
// follows objects, not references.
class Texture final : public Object<ID3D11Texture2D> {
public:
    explicit Texture(TextureMemory memory) : m_memory(std::move(memory)) { ++g_liveTextures; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3D11Resource || riid == IID_ID3D11Texture2D) {
            *ppv = static_cast<ID3D11Texture2D*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
        if (desc) *desc = m_memory.desc;
    }
    // The reference is valid only while the texture lives; it adds no reference count.
    TextureMemory& Memory() { return m_memory; }

private:
    ~Texture() override { --g_liveTextures; }
    TextureMemory m_memory;
};

class Adapter final : public Object<IDXGIAdapter> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDXGIAdapter) {
            *ppv = static_cast<IDXGIAdapter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
        if (!desc) return E_INVALIDARG;
        *desc = {};
        const wchar_t name[] = L"Simulated graphics adapter";
        // std::end of the array lies past the terminator, so the terminating null is copied too.
        std::copy(std::begin(name), std::end(name), desc->Description);
        desc->AdapterLuid = plat::mft::SimulatedAdapterLuid();
        return S_OK;
    }

private:
    ~Adapter() override = default;
};

class Context final : public Object<ID3D11DeviceContext> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ID3D11DeviceContext) {
            *ppv = static_cast<ID3D11DeviceContext*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Hands out the texture's own storage, not a copy, so writes take effect at once. The map type
    // and flags are ignored, and nothing blocks a second Map of the same texture. Only subresource
    // 0 exists, because textures have one mip level and one slice.
    HRESULT Map(ID3D11Resource* resource, UINT sub, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE* mapped) override {
        if (!resource || !mapped || sub != 0) return E_INVALIDARG;
        TextureMemory* m = MemoryOf(resource);
        if (!m) return E_INVALIDARG;
        mapped->pData = m->bytes.data();
        mapped->RowPitch = m->pitch;
        // Covers all rows, including NV12 chroma: a 1080-line texture with pitch 2048 gives 2048 *
        // 1620 = 3317760.
        mapped->DepthPitch = m->pitch * m->rows;
        return S_OK;
    }
    // Nothing to write back, since Map exposes the storage itself.
    void Unmap(ID3D11Resource*, UINT) override {}

private:
    ~Context() override = default;
};

class Device final : public Object<ID3D11Device, IDXGIDevice> {
public:
    // Works on its own copy of the settings, so a later SetDeviceSettings leaves existing devices
    // unchanged.
    explicit Device(DeviceSettings settings) : m_settings(std::move(settings)) {
        m_context.Attach(new Context());
        m_adapter.Attach(new Adapter());
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Both bases derive from IUnknown, so a direct cast would be ambiguous. IUnknown always
        // goes through ID3D11Device, which keeps the pointer the same for COM identity
        // comparisons.
        if (riid == IID_IUnknown || riid == IID_ID3D11Device)
            *ppv = static_cast<ID3D11Device*>(this);
        else if (riid == IID_IDXGIDevice)
            *ppv = static_cast<IDXGIDevice*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture2D** out) override {
        if (!desc) return E_INVALIDARG;
        // Zero for an unsupported format and also for zero height, so the one test below rejects
        // both. The sum may wrap for a huge height, but the 16384 limit still refuses it.
        const uint32_t rows = RowsOf(desc->Format, desc->Height);
        // Zero mip levels, array size or sample count pass here and are stored as 1 below. NV12
        // needs even dimensions because its chroma is halved both ways.
        if (!rows || desc->Width == 0 || desc->Width > 16384 || desc->Height > 16384 || desc->MipLevels > 1 ||
            desc->ArraySize > 1 || desc->SampleDesc.Count > 1 ||
            (desc->Format == DXGI_FORMAT_NV12 && (desc->Width % 2 || desc->Height % 2)))
            return E_INVALIDARG;
        if (!out) return S_FALSE;  // the description is valid
        *out = nullptr;
        TextureMemory m;
        m.desc = *desc;
        m.desc.MipLevels = m.desc.ArraySize = m.desc.SampleDesc.Count = 1;
        const uint32_t rowBytes = RowBytesOf(desc->Format, desc->Width);
        const auto it = m_settings.pitchOverrides.find({desc->Format, desc->Width});
        const uint32_t align = std::max<uint32_t>(m_settings.pitchAlignment, 1);
        // An override narrower than the pixel data is ignored, since rows would overlap. Otherwise
        // the row is rounded up to the alignment: 1922 bytes at 256 becomes (1922 + 255) / 256 *
        // 256 = 2048.
        m.pitch = it != m_settings.pitchOverrides.end() && it->second >= rowBytes
                      ? it->second
                      : (rowBytes + align - 1) / align * align;
        m.rows = rows;
        m.bytes.assign(size_t(m.pitch) * rows, 0);
        if (initial && initial->pSysMem) {
            const auto* src = static_cast<const uint8_t*>(initial->pSysMem);
            // A zero source pitch is taken as tightly packed rows.
            const uint32_t srcPitch = initial->SysMemPitch ? initial->SysMemPitch : rowBytes;
            if (srcPitch < rowBytes) return E_INVALIDARG;
            // Copied row by row because the two pitches may differ; padding keeps its zeros. For
            // NV12 the source chroma must follow the luma directly at the same pitch.
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(&m.bytes[size_t(r) * m.pitch], src + size_t(r) * srcPitch, rowBytes);
        }
        auto* t = new (std::nothrow) Texture(std::move(m));
        if (!t) return E_OUTOFMEMORY;
        *out = t;
        return S_OK;
    }
    // A format missing from the map and one listed with no flags both give zero and E_FAIL.
    // CreateTexture2D does not consult this map, so the two answers can differ.
    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) override {
        if (!support) return E_INVALIDARG;
        const auto it = m_settings.formatSupport.find(format);
        *support = it == m_settings.formatSupport.end() ? 0 : it->second;
        return *support ? S_OK : E_FAIL;
    }
    // The exact size is required before the cast, so the write stays within the caller's
    // structure.
    HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override {
        if (feature != D3D11_FEATURE_D3D11_OPTIONS4 || !data || size != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS4))
            return E_INVALIDARG;
        static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS4*>(data)->ExtendedNV12SharedTextureSupported =
            m_settings.extendedNV12SharedTexture;
        return S_OK;
    }
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return m_settings.featureLevel; }
    // Each call returns the same context with a reference added for the caller.
    void GetImmediateContext(ID3D11DeviceContext** context) override {
        if (context) m_context.CopyTo(context);
    }

    HRESULT GetAdapter(IDXGIAdapter** adapter) override {
        if (!adapter) return E_INVALIDARG;
        return m_adapter.CopyTo(adapter);
    }

private:
    ~Device() override = default;
    // Constant after construction, so the methods read it without a lock.
    const DeviceSettings m_settings;
    ComPtr<ID3D11DeviceContext> m_context;
    ComPtr<IDXGIAdapter> m_adapter;
};

}  // namespace

std::map<DXGI_FORMAT, UINT> DeviceSettings::DefaultFormatSupport() {
    // What a graphics adapter of a camera notebook typically answers.
    const UINT video = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_DECODER_OUTPUT |
                       D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_INPUT | D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT;
    const UINT rgb = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE |
                     D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_INPUT |
                     D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT;
    return {
        {DXGI_FORMAT_NV12, video | D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_VIDEO_ENCODER},
        {DXGI_FORMAT_YUY2, video},
        {DXGI_FORMAT_B8G8R8A8_UNORM, rgb},
        {DXGI_FORMAT_B8G8R8X8_UNORM, rgb},
        {DXGI_FORMAT_R8_UNORM, rgb},
    };
}

// Affects only devices created afterwards, as D3D11CreateDevice takes a copy.
void SetDeviceSettings(const DeviceSettings& settings) {
    std::lock_guard lock(g_settingsMu);
    Settings() = settings;
}
void ResetDeviceSettings() { SetDeviceSettings(DeviceSettings()); }
int64_t LiveTextureCount() { return g_liveTextures.load(); }

// Returns null for null, for objects that are not textures and for textures of another
// implementation, which the dynamic_cast filters out. The temporary reference ends on return, so
// the caller must keep the texture alive while using the result.
TextureMemory* MemoryOf(IUnknown* texture) {
    if (!texture) return nullptr;
    ComPtr<ID3D11Texture2D> t;
    if (FAILED(texture->QueryInterface(IID_PPV_ARGS(&t)))) return nullptr;
    auto* ours = dynamic_cast<Texture*>(t.Get());
    return ours ? &ours->Memory() : nullptr;
}

}  // namespace plat::d3d

HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE, UINT,
                          const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT, ID3D11Device** ppDevice,
                          D3D_FEATURE_LEVEL* pFeatureLevel, ID3D11DeviceContext** ppImmediateContext) {
    if (pAdapter || (DriverType != D3D_DRIVER_TYPE_HARDWARE && DriverType != D3D_DRIVER_TYPE_UNKNOWN))
        return E_INVALIDARG;
    plat::d3d::DeviceSettings settings;
    {
        std::lock_guard lock(plat::d3d::g_settingsMu);
        // Copied under the lock, so the device is built from one consistent set even if another
        // thread changes the settings.
        settings = plat::d3d::Settings();
    }
    D3D_FEATURE_LEVEL level = settings.featureLevel;
    if (pFeatureLevels && FeatureLevels) {
        // The first level asked for that the device reaches.
        const D3D_FEATURE_LEVEL* end = pFeatureLevels + FeatureLevels;
        // The caller's order decides, not the highest level: a device at 11_0 asked for 11_1,
        // 11_0, 10_0 gets 11_0, but asked for 10_0, 11_0 it gets 10_0.
        const D3D_FEATURE_LEVEL* found =
            std::find_if(pFeatureLevels, end, [&](D3D_FEATURE_LEVEL l) { return l <= settings.featureLevel; });
        if (found == end) return E_INVALIDARG;
        level = *found;
    }
    // Stored back so that GetFeatureLevel reports the level agreed here, not the configured
    // maximum.
    settings.featureLevel = level;
    if (pFeatureLevel) *pFeatureLevel = level;
    ComPtr<ID3D11Device> device;
    device.Attach(new (std::nothrow) plat::d3d::Device(std::move(settings)));
    if (!device) return E_OUTOFMEMORY;
    // The context holds no pointer to its device, so it remains usable when the caller asked only
    // for it and the device is destroyed on return.
    if (ppImmediateContext) device->GetImmediateContext(ppImmediateContext);
    if (ppDevice) *ppDevice = device.Detach();
    return S_OK;
}
