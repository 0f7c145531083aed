// A DXGI device manager over a new simulated graphics device, for tests of the code that uses the
// pipeline's device manager.
#pragma once
#include <gtest/gtest.h>
#include <d3d11.h>
#include <mf/dxgi.h>
#include <wrl/client.h>

namespace qstest {

struct DxgiDevice {
    DxgiDevice() {
        EXPECT_EQ(MFCreateDXGIDeviceManager(&token, &manager), S_OK);
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
    }
    UINT token = 0;
    Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> manager;
    Microsoft::WRL::ComPtr<ID3D11Device> device;
};

}  // namespace qstest
