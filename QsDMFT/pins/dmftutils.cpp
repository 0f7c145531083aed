// Media, device and attribute helpers of the pins.
#include "pins/dmftutils.h"

#include <dxgi.h>
#include <mfapi.h>
#include <mf/dxgi.h>
#include <objbase.h>
#include <wrl/client.h>

#include "ModuleGlobals.h"
#include "common/TraceLog.h"

using Microsoft::WRL::ComPtr;

namespace {

// Video subtypes and their DXGI formats, searched in this order (exact GUID equality).
struct SubtypeFormat {
    GUID subtype;
    DXGI_FORMAT format;
};
const SubtypeFormat kSubtypeFormats[] = {
    {MFVideoFormat_NV12, DXGI_FORMAT_NV12},
    {MFVideoFormat_YUY2, DXGI_FORMAT_YUY2},
    {MFVideoFormat_RGB32, DXGI_FORMAT_B8G8R8X8_UNORM},
    {MFVideoFormat_ARGB32, DXGI_FORMAT_B8G8R8A8_UNORM},
    {MFVideoFormat_AYUV, DXGI_FORMAT_AYUV},
    {MFVideoFormat_NV11, DXGI_FORMAT_NV11},
    {MFVideoFormat_AI44, DXGI_FORMAT_AI44},
    {MFVideoFormat_P010, DXGI_FORMAT_P010},
    {MFVideoFormat_P016, DXGI_FORMAT_P016},
    {MFVideoFormat_Y210, DXGI_FORMAT_Y210},
    {MFVideoFormat_Y216, DXGI_FORMAT_Y216},
    {MFVideoFormat_Y410, DXGI_FORMAT_Y410},
    {MFVideoFormat_Y416, DXGI_FORMAT_Y416},
};

// The manager as a DXGI device manager, or null (logged) for none or another kind.
ComPtr<IMFDXGIDeviceManager> AsDxgiManager(IUnknown* pDeviceManager) {
    ComPtr<IMFDXGIDeviceManager> manager;
    if (!pDeviceManager || FAILED(pDeviceManager->QueryInterface(IID_PPV_ARGS(&manager)))) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return nullptr;
    }
    return manager;
}

// A device handle of a manager, closed when it goes.
class DeviceHandle {
public:
    explicit DeviceHandle(IMFDXGIDeviceManager* manager) : m_manager(manager) {}
    ~DeviceHandle() {
        if (m_handle) (void)m_manager->CloseDeviceHandle(m_handle);
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    HRESULT Open() { return m_manager->OpenDeviceHandle(&m_handle); }
    HRESULT GetDevice(ID3D11Device** device) {
        return m_manager->GetVideoService(m_handle, IID_ID3D11Device, reinterpret_cast<void**>(device));
    }

private:
    IMFDXGIDeviceManager* m_manager;
    HANDLE m_handle = nullptr;
};

std::wstring ClsidText(REFCLSID clsid) {
    LPWSTR wide = nullptr;
    if (FAILED(StringFromCLSID(clsid, &wide)) || !wide) return std::wstring();
    std::wstring text(wide);
    CoTaskMemFree(wide);
    return text;
}

}  // namespace

std::string GuidToString(const GUID& guid) {
    // The registry form is ASCII, so the narrow text keeps every character; anything else would
    // become the unmappable character of an ANSI conversion.
    const std::wstring wide = ClsidText(guid);
    std::string text;
    for (wchar_t c : wide) text.push_back((c >= 0 && c < 0x80) ? char(c) : '?');
    return text;
}

std::wstring GetDMFTClsidString() { return ClsidText(CLSID_QsDMFT); }

HRESULT GetAdapterLuid(IUnknown* pDeviceManager, LUID* pLuid) {
    ComPtr<IMFDXGIDeviceManager> manager = AsDxgiManager(pDeviceManager);
    if (!manager || !pLuid) return E_INVALIDARG;
    DeviceHandle handle(manager.Get());
    HRESULT hr = handle.Open();
    ComPtr<ID3D11Device> device;
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc = {};
    if (SUCCEEDED(hr)) hr = handle.GetDevice(&device);
    if (SUCCEEDED(hr)) hr = device->QueryInterface(IID_PPV_ARGS(&dxgiDevice));
    if (SUCCEEDED(hr)) hr = dxgiDevice->GetAdapter(&adapter);
    if (SUCCEEDED(hr)) hr = adapter->GetDesc(&desc);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    *pLuid = desc.AdapterLuid;
    return S_OK;
}

HRESULT GetDXGIFormatOfSubtype(REFGUID subtype, DXGI_FORMAT* pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = DXGI_FORMAT_UNKNOWN;
    for (const SubtypeFormat& row : kSubtypeFormats) {
        if (row.subtype == subtype) {
            *pFormat = row.format;
            break;
        }
    }
    return *pFormat != DXGI_FORMAT_UNKNOWN ? S_OK : E_NOTIMPL;
}

HRESULT IsDXFormatSupported(IUnknown* pDeviceManager, REFGUID subtype, ID3D11Device** ppDevice, UINT* pSupport) {
    ComPtr<IMFDXGIDeviceManager> manager = AsDxgiManager(pDeviceManager);
    if (!manager) return E_INVALIDARG;
    DeviceHandle handle(manager.Get());
    ComPtr<ID3D11Device> device;
    HRESULT hr = handle.Open();
    if (SUCCEEDED(hr)) hr = handle.GetDevice(&device);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    hr = GetDXGIFormatOfSubtype(subtype, &format);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    UINT support = 0;
    hr = device->CheckFormatSupport(format, &support);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    if (pSupport) *pSupport = support;
    if (ppDevice) *ppDevice = device.Detach();
    return S_OK;
}

HRESULT CopyMissingAttributes(IMFAttributes* pSource, IMFAttributes* pDestination) {
    if (!pSource || !pDestination) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    UINT32 count = 0;
    HRESULT hr = pSource->GetCount(&count);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    PROPVARIANT value, existing;
    PropVariantInit(&value);
    PropVariantInit(&existing);
    for (UINT32 i = 0; i < count && SUCCEEDED(hr); ++i) {
        PropVariantClear(&value);
        PropVariantClear(&existing);
        GUID key = GUID_NULL;
        hr = pSource->GetItemByIndex(i, &key, &value);
        if (FAILED(hr)) break;
        if (pDestination->GetItem(key, &existing) != S_OK) hr = pDestination->SetItem(key, value);
    }
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    PropVariantClear(&value);
    PropVariantClear(&existing);
    return hr;
}
