// Direct3D device managers as a transform sees them: IMFDXGIDeviceManager, and the Direct3D 9
// manager, which here exists only as an identifier to ask for (QueryInterface for it fails).
#pragma once
#include "forward.h"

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

HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager);
