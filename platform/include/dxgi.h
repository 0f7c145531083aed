// DXGI as the platform's graphics simulation offers it: formats, the adapter with its LUID, and the
// device face that leads to it. Only the calls the system makes are declared.
#pragma once
#include "unknwn.h"
#include "windef.h"

// Formats (values as the platform documents them).
typedef enum DXGI_FORMAT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_AYUV = 100,
    DXGI_FORMAT_Y410 = 101,
    DXGI_FORMAT_Y416 = 102,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_P010 = 104,
    DXGI_FORMAT_P016 = 105,
    DXGI_FORMAT_420_OPAQUE = 106,
    DXGI_FORMAT_YUY2 = 107,
    DXGI_FORMAT_Y210 = 108,
    DXGI_FORMAT_Y216 = 109,
    DXGI_FORMAT_NV11 = 110,
    DXGI_FORMAT_AI44 = 111,
} DXGI_FORMAT;

typedef struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
} DXGI_SAMPLE_DESC;

typedef struct DXGI_ADAPTER_DESC {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

MIDL_INTERFACE("2411E7E1-12AC-4CCF-BD14-9798E8534DC0")
IDXGIAdapter : public IUnknown {
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;
};
PLAT_DECLARE_UUID(IDXGIAdapter, "2411E7E1-12AC-4CCF-BD14-9798E8534DC0");
inline constexpr IID IID_IDXGIAdapter = __uuidof(IDXGIAdapter);

// Asked of a Direct3D device for the adapter it runs on.
MIDL_INTERFACE("54EC77FA-1377-44E6-8C32-88FD5F44C84C")
IDXGIDevice : public IUnknown {
    virtual HRESULT GetAdapter(IDXGIAdapter** pAdapter) = 0;
};
PLAT_DECLARE_UUID(IDXGIDevice, "54EC77FA-1377-44E6-8C32-88FD5F44C84C");
inline constexpr IID IID_IDXGIDevice = __uuidof(IDXGIDevice);
