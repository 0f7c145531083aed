// Direct3D device managers as a transform sees them: IMFDXGIDeviceManager, and the Direct3D 9
// manager, which here exists only as an identifier to ask for (QueryInterface for it fails).
#pragma once
#include "forward.h"
#include "../windef.h"

MIDL_INTERFACE("EB533D5D-2DB6-40F8-97A9-494692014F07")
IMFDXGIDeviceManager : public IUnknown {
    virtual HRESULT CloseDeviceHandle(HANDLE hDevice) = 0;
    virtual HRESULT GetVideoService(HANDLE hDevice, REFIID riid, void** ppService) = 0;
    virtual HRESULT LockDevice(HANDLE hDevice, REFIID riid, void** ppUnkDevice, BOOL fBlock) = 0;
    virtual HRESULT OpenDeviceHandle(HANDLE* phDevice) = 0;
    virtual HRESULT ResetDevice(IUnknown* pUnkDevice, UINT resetToken) = 0;
    virtual HRESULT TestDevice(HANDLE hDevice) = 0;
    virtual HRESULT UnlockDevice(HANDLE hDevice, BOOL fSaveState) = 0;
};
PLAT_DECLARE_UUID(IMFDXGIDeviceManager, "EB533D5D-2DB6-40F8-97A9-494692014F07");
inline constexpr IID IID_IMFDXGIDeviceManager = __uuidof(IMFDXGIDeviceManager);

// Identifier only: no object of the platform implements it.
MIDL_INTERFACE("A0CADE0F-06D5-4CF4-A1C7-F3CDD725AA75")
IDirect3DDeviceManager9 : public IUnknown {};
PLAT_DECLARE_UUID(IDirect3DDeviceManager9, "A0CADE0F-06D5-4CF4-A1C7-F3CDD725AA75");
inline constexpr IID IID_IDirect3DDeviceManager9 = __uuidof(IDirect3DDeviceManager9);

// A manager with no device yet (OpenDeviceHandle answers MF_E_DXGI_DEVICE_NOT_INITIALIZED until
// ResetDevice gives one with the token handed out here). Device handles are counted; GetVideoService
// and LockDevice ask the device for riid. Built with the platform transforms (link qsmft).
HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager);

// The face of a media buffer over a Direct3D texture.
MIDL_INTERFACE("E7174CFA-1C9E-48B1-8866-626226BFC258")
IMFDXGIBuffer : public IUnknown {
    virtual HRESULT GetResource(REFIID riid, LPVOID* ppvObject) = 0;
    virtual HRESULT GetSubresourceIndex(UINT* puSubresource) = 0;
    virtual HRESULT GetUnknown(REFIID guid, REFIID riid, LPVOID* ppvObject) = 0;
    virtual HRESULT SetUnknown(REFIID guid, IUnknown* pUnkData) = 0;
};
PLAT_DECLARE_UUID(IMFDXGIBuffer, "E7174CFA-1C9E-48B1-8866-626226BFC258");
inline constexpr IID IID_IMFDXGIBuffer = __uuidof(IMFDXGIBuffer);

// A buffer over subresource 0 of a texture of the platform's device (riid: IID_ID3D11Texture2D),
// offering IMF2DBuffer, IMF2DBuffer2 and IMFDXGIBuffer: Lock2D gives the texture's rows at its own
// pitch, Lock a packed copy that the last Unlock writes back. The current length starts at 0.
HRESULT MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* punkSurface, UINT uSubresourceIndex, BOOL fBottomUpWhenLinear,
                                  IMFMediaBuffer** ppBuffer);
