// Direct3D 11 as the platform's graphics simulation offers it: a device on the simulated adapter
// that answers format and feature questions and makes textures in system memory, its immediate
// context for mapping them, and the constants the system uses. Only the calls the system makes are
// declared.
#pragma once
#include "dxgi.h"

typedef enum D3D_FEATURE_LEVEL {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xA000,
    D3D_FEATURE_LEVEL_10_1 = 0xA100,
    D3D_FEATURE_LEVEL_11_0 = 0xB000,
    D3D_FEATURE_LEVEL_11_1 = 0xB100,
    D3D_FEATURE_LEVEL_12_0 = 0xC000,
} D3D_FEATURE_LEVEL;

typedef enum D3D_DRIVER_TYPE {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
} D3D_DRIVER_TYPE;

typedef enum D3D11_USAGE {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
} D3D11_USAGE;

enum D3D11_BIND_FLAG {
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
    D3D11_BIND_DECODER = 0x200,
    D3D11_BIND_VIDEO_ENCODER = 0x400,
};

enum D3D11_FORMAT_SUPPORT {
    D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
    D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
    D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
    D3D11_FORMAT_SUPPORT_DECODER_OUTPUT = 0x4000000,
    D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT = 0x8000000,
    D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_INPUT = 0x10000000,
    D3D11_FORMAT_SUPPORT_VIDEO_ENCODER = 0x40000000,
};

typedef enum D3D11_FEATURE {
    D3D11_FEATURE_THREADING = 0,
    D3D11_FEATURE_D3D11_OPTIONS4 = 17,
} D3D11_FEATURE;

typedef struct D3D11_FEATURE_DATA_D3D11_OPTIONS4 {
    BOOL ExtendedNV12SharedTextureSupported;
} D3D11_FEATURE_DATA_D3D11_OPTIONS4;
static_assert(sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS4) == 4);

enum D3D11_CPU_ACCESS_FLAG { D3D11_CPU_ACCESS_WRITE = 0x10000, D3D11_CPU_ACCESS_READ = 0x20000 };
enum D3D11_RESOURCE_MISC_FLAG { D3D11_RESOURCE_MISC_SHARED = 0x2, D3D11_RESOURCE_MISC_SHARED_NTHANDLE = 0x800 };

typedef struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
} D3D11_TEXTURE2D_DESC;

typedef struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
} D3D11_SUBRESOURCE_DATA;

typedef enum D3D11_MAP {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
} D3D11_MAP;

typedef struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
} D3D11_MAPPED_SUBRESOURCE;

MIDL_INTERFACE("DC8E63F3-D12B-4952-B47B-5E45026A862D")
ID3D11Resource : public IUnknown {};
PLAT_DECLARE_UUID(ID3D11Resource, "DC8E63F3-D12B-4952-B47B-5E45026A862D");
inline constexpr IID IID_ID3D11Resource = __uuidof(ID3D11Resource);

MIDL_INTERFACE("6F15AAF2-D208-4E89-9AB4-489535D34F9C")
ID3D11Texture2D : public ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;
};
PLAT_DECLARE_UUID(ID3D11Texture2D, "6F15AAF2-D208-4E89-9AB4-489535D34F9C");
inline constexpr IID IID_ID3D11Texture2D = __uuidof(ID3D11Texture2D);

MIDL_INTERFACE("C0BFA96C-E089-44FB-8EAF-26F8796190DA")
ID3D11DeviceContext : public IUnknown {
    // A texture's memory for the CPU: rows RowPitch bytes apart, the planes of a two-plane format
    // one after another at that pitch. Subresource 0 only.
    virtual HRESULT Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                        D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
    virtual void Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;
};
PLAT_DECLARE_UUID(ID3D11DeviceContext, "C0BFA96C-E089-44FB-8EAF-26F8796190DA");
inline constexpr IID IID_ID3D11DeviceContext = __uuidof(ID3D11DeviceContext);

MIDL_INTERFACE("DB6F6DDB-AC77-4E88-8253-819DF9BBF140")
ID3D11Device : public IUnknown {
    // One mip level, one array slice, one sample; NV12, YUY2, B8G8R8A8, B8G8R8X8 and R8 only
    // (E_INVALIDARG otherwise, and for a size of 0 or above 16384).
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                    ID3D11Texture2D** ppTexture2D) = 0;
    // The D3D11_FORMAT_SUPPORT flags of a format on this device.
    virtual HRESULT CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) = 0;
    // E_INVALIDARG for a feature not simulated or a data size that does not match it.
    virtual HRESULT CheckFeatureSupport(D3D11_FEATURE Feature, void* pFeatureSupportData,
                                        UINT FeatureSupportDataSize) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    virtual void GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) = 0;
};
PLAT_DECLARE_UUID(ID3D11Device, "DB6F6DDB-AC77-4E88-8253-819DF9BBF140");
inline constexpr IID IID_ID3D11Device = __uuidof(ID3D11Device);

#define D3D11_SDK_VERSION 7
#define D3D11_CREATE_DEVICE_VIDEO_SUPPORT 0x800

// A device on the simulated adapter (pAdapter null, driver type hardware), at the highest of the
// asked feature levels that the simulated device reaches (E_INVALIDARG when it reaches none).
HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                          const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                          ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                          ID3D11DeviceContext** ppImmediateContext);
