// The simulated graphics device: the DXGI device manager's handles and lock, the device's answers
// and its adapter, textures at their pitch, DXGI buffers over them, allocators on the device, and a
// transform writing into a texture.
#include <combaseapi.h>
#include <d3d11.h>
#include <gtest/gtest.h>
#include <plat/d3d.h>
#include <plat/transforms.h>

#include "transform_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;
using tftest::VideoType;

// Exercises the simulated graphics stack from the device manager up to a transform that renders
// into a texture, and checks both the calls' answers and the counts of open handles and live
// textures. Rig gives a test a manager that already has a device; ResetDevice comes last in it
// because it needs the manager's token and the device from the two calls before. A test that
// changes the device settings does so through a scoped object, made before the device it then
// looks at.
struct Rig {
    Rig() {
        EXPECT_EQ(MFCreateDXGIDeviceManager(&token, &manager), S_OK);
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
    }
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    ComPtr<ID3D11Device> device;
};

TEST(D3dSim, ManagerCountsHandlesAndFollowsTheDevice) {
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> m;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, &m), S_OK);
    HANDLE h = nullptr;
    // No device has been set yet, so there is nothing to open; the failed call adds no handle to
    // the count checked below.
    EXPECT_EQ(m->OpenDeviceHandle(&h), MF_E_DXGI_DEVICE_NOT_INITIALIZED);
    ComPtr<ID3D11Device> device;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              S_OK);
    // The manager takes a device only together with the token it handed out at creation; one that
    // is off by 1 is refused.
    EXPECT_EQ(m->ResetDevice(device.Get(), token + 1), E_INVALIDARG);
    ASSERT_EQ(m->ResetDevice(device.Get(), token), S_OK);
    HANDLE a = nullptr, b = nullptr;
    ASSERT_EQ(m->OpenDeviceHandle(&a), S_OK);
    ASSERT_EQ(m->OpenDeviceHandle(&b), S_OK);
    EXPECT_EQ(plat::d3d::OpenDeviceHandleCount(m.Get()), 2);
    ComPtr<ID3D11Device> service;
    EXPECT_EQ(m->GetVideoService(a, IID_PPV_ARGS(&service)), S_OK);
    EXPECT_EQ(service.Get(), device.Get());
    // The lock belongs to one handle at a time.
    ComPtr<ID3D11Device> locked, other;
    // FALSE means do not wait: a blocked LockDevice returns an error at once, where waiting would
    // hang this single thread.
    ASSERT_EQ(m->LockDevice(a, IID_PPV_ARGS(&locked), FALSE), S_OK);
    EXPECT_EQ(m->LockDevice(b, IID_PPV_ARGS(&other), FALSE), MF_E_DXGI_VIDEO_DEVICE_LOCKED);
    EXPECT_EQ(m->UnlockDevice(b, FALSE), E_INVALIDARG);
    ASSERT_EQ(m->UnlockDevice(a, FALSE), S_OK);
    EXPECT_EQ(m->LockDevice(b, IID_PPV_ARGS(&other), FALSE), S_OK);
    m->UnlockDevice(b, FALSE);
    // A new device makes the old handles stale.
    ComPtr<ID3D11Device> second;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &second, nullptr,
                      nullptr);
    ASSERT_EQ(m->ResetDevice(second.Get(), token), S_OK);
    // Handle a was opened for the first device. It is stale but still counts as open, so it has to
    // be closed like any other.
    EXPECT_EQ(m->TestDevice(a), MF_E_DXGI_NEW_VIDEO_DEVICE);
    EXPECT_EQ(m->CloseDeviceHandle(a), S_OK);
    EXPECT_EQ(m->CloseDeviceHandle(a), E_HANDLE);
    EXPECT_EQ(m->CloseDeviceHandle(b), S_OK);
    EXPECT_EQ(plat::d3d::OpenDeviceHandleCount(m.Get()), 0);
    ComPtr<IMFAttributes> notAManager;
    MFCreateAttributes(&notAManager, 1);
    ComPtr<IMFDXGIDeviceManager> asManager;
    EXPECT_EQ(notAManager.As(&asManager), E_NOINTERFACE);
}

TEST(D3dSim, DeviceAnswersFromItsSettings) {
    Rig rig;
    ComPtr<IDXGIDevice> dxgi;
    ASSERT_EQ(rig.device.As(&dxgi), S_OK);
    ComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
    DXGI_ADAPTER_DESC desc{};
    ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.AdapterLuid.LowPart, plat::mft::SimulatedAdapterLuid().LowPart);
    UINT support = 0;
    EXPECT_EQ(rig.device->CheckFormatSupport(DXGI_FORMAT_NV12, &support), S_OK);
    EXPECT_NE(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET, 0u);
    EXPECT_EQ(rig.device->CheckFormatSupport(DXGI_FORMAT_P010, &support), E_FAIL);
    // Held the NV12 flags from the call before, so 0 means that the failed query cleared it.
    EXPECT_EQ(support, 0u);

    plat::d3d::DeviceSettings s;
    s.featureLevel = D3D_FEATURE_LEVEL_9_3;
    s.extendedNV12SharedTexture = FALSE;
    // The list replaces the default support as a whole: NV12, supported a few lines up, fails on
    // the new device because only YUY2 is named.
    s.formatSupport = {{DXGI_FORMAT_YUY2, D3D11_FORMAT_SUPPORT_TEXTURE2D}};
    plat::d3d::ScopedDeviceSettings scoped(s);
    ComPtr<ID3D11Device> old;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &old, nullptr,
                      nullptr);
    EXPECT_EQ(old->GetFeatureLevel(), D3D_FEATURE_LEVEL_9_3);
    // Set to TRUE beforehand so that FALSE must have been written by the query.
    D3D11_FEATURE_DATA_D3D11_OPTIONS4 o4{TRUE};
    ASSERT_EQ(old->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS4, &o4, sizeof(o4)), S_OK);
    EXPECT_FALSE(o4.ExtendedNV12SharedTextureSupported);
    // The size must match the struct, which holds one BOOL of 4 bytes, so 8 is refused.
    EXPECT_EQ(old->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS4, &o4, 8), E_INVALIDARG);
    EXPECT_EQ(old->CheckFormatSupport(DXGI_FORMAT_NV12, &support), E_FAIL);
    // The simulated device offers 9_3 at this point, so a list that asks for 11_0 alone cannot be
    // met.
    const D3D_FEATURE_LEVEL wanted[] = {D3D_FEATURE_LEVEL_11_0};
    ComPtr<ID3D11Device> refused;
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, wanted, 1, D3D11_SDK_VERSION, &refused,
                                nullptr, nullptr),
              E_INVALIDARG);
}

}  // namespace

namespace {

TEST(D3dSim, TexturesKeepTheirPitchThroughTheirBuffers) {
    plat::d3d::DeviceSettings s;
    // A packed YUY2 row of 1280 pixels is 2560 bytes; 2816 leaves 256 bytes of padding per row,
    // which makes a mix-up of packed and pitched offsets visible.
    s.pitchOverrides[{DXGI_FORMAT_YUY2, 1280}] = 2816;
    plat::d3d::ScopedDeviceSettings scoped(s);
    Rig rig;
    const int64_t before = plat::d3d::LiveTextureCount();
    D3D11_TEXTURE2D_DESC d{};
    d.Width = 1280;
    d.Height = 720;
    d.MipLevels = d.ArraySize = d.SampleDesc.Count = 1;
    d.Format = DXGI_FORMAT_YUY2;
    d.BindFlags = D3D11_BIND_RENDER_TARGET;
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(rig.device->CreateTexture2D(&d, nullptr, &texture), S_OK);
    ComPtr<ID3D11DeviceContext> context;
    rig.device->GetImmediateContext(&context);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context->Map(texture.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(mapped.RowPitch, 2816u);
    context->Unmap(texture.Get(), 0);

    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 0, FALSE, &buffer), S_OK);
    ComPtr<IMF2DBuffer2> b2;
    ASSERT_EQ(buffer.As(&b2), S_OK);
    DWORD contiguous = 0;
    b2->GetContiguousLength(&contiguous);
    EXPECT_EQ(contiguous, 1280u * 2 * 720);
    // Written packed through Lock, the rows land at the texture's pitch.
    BYTE* p = nullptr;
    DWORD max = 0;
    ASSERT_EQ(buffer->Lock(&p, &max, nullptr), S_OK);
    EXPECT_EQ(max, contiguous);
    // Offset 2560 * 3 + 5 = 7685 in the packed view; the same byte is at 2816 * 3 + 5 = 8453 in
    // the pitched view below.
    p[1280 * 2 * 3 + 5] = 0xAB;  // row 3, byte 5
    buffer->Unlock();
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    BYTE* start = nullptr;
    DWORD length = 0;
    ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &length), S_OK);
    EXPECT_EQ(pitch, 2816);
    // The pitched length covers the padding: 2816 * 720, not the 2560 * 720 of the contiguous
    // length.
    EXPECT_EQ(length, 2816u * 720);
    EXPECT_EQ(scan0[2816 * 3 + 5], 0xAB);
    b2->Unlock2D();
    ComPtr<IMFDXGIBuffer> dxgi;
    ASSERT_EQ(buffer.As(&dxgi), S_OK);
    ComPtr<ID3D11Texture2D> back;
    ASSERT_EQ(dxgi->GetResource(IID_PPV_ARGS(&back)), S_OK);
    EXPECT_EQ(back.Get(), texture.Get());
    // Drops the test's other references, so that what keeps the texture alive can only be the
    // buffer.
    texture.Reset();
    back.Reset();
    dxgi.Reset();
    b2.Reset();
    EXPECT_EQ(plat::d3d::LiveTextureCount(), before + 1);  // the buffer keeps its texture
    buffer.Reset();
    EXPECT_EQ(plat::d3d::LiveTextureCount(), before);
}

TEST(D3dSim, AllocatorOnTheDeviceHandsOutTextures) {
    Rig rig;
    ComPtr<IMFVideoSampleAllocatorEx> a;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&a)), S_OK);
    ASSERT_EQ(a->SetDirectXManager(rig.manager.Get()), S_OK);
    ComPtr<IMFAttributes> attrs;
    MFCreateAttributes(&attrs, 2);
    attrs->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    // 2 samples at first and 4 at most; the bind flags travel in the attributes and must show up
    // in the texture's description.
    ASSERT_EQ(a->InitializeSampleAllocatorEx(2, 4, attrs.Get(), VideoType(MFVideoFormat_NV12, 640, 480).Get()), S_OK);
    // The allocator leaves no device handle open after it has been set up.
    EXPECT_EQ(plat::d3d::OpenDeviceHandleCount(rig.manager.Get()), 0);
    ComPtr<IMFSample> s;
    ASSERT_EQ(a->AllocateSample(&s), S_OK);
    ComPtr<IMFMediaBuffer> b;
    s->GetBufferByIndex(0, &b);
    ComPtr<IMFDXGIBuffer> dxgi;
    ASSERT_EQ(b.As(&dxgi), S_OK);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(dxgi->GetResource(IID_PPV_ARGS(&texture)), S_OK);
    D3D11_TEXTURE2D_DESC d{};
    texture->GetDesc(&d);
    EXPECT_EQ(d.Format, DXGI_FORMAT_NV12);
    EXPECT_EQ(d.BindFlags, UINT(D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE));
    // Formats without a texture format are refused on the device.
    EXPECT_EQ(a->InitializeSampleAllocatorEx(1, 1, nullptr, VideoType(MFVideoFormat_I420, 640, 480).Get()),
              MF_E_INVALIDMEDIATYPE);
}

TEST(D3dSim, TheVideoProcessorWritesIntoATexture) {
    Rig rig;
    ComPtr<IMFTransform> t;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&t)), S_OK);
    // The message carries the manager as an integer, so it is cast to IUnknown first: the receiver
    // turns the number back into an IUnknown pointer.
    ASSERT_EQ(t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(static_cast<IUnknown*>(rig.manager.Get()))),
              S_OK);
    ASSERT_EQ(t->SetInputType(0, VideoType(MFVideoFormat_YUY2, 64, 32).Get(), 0), S_OK);
    ASSERT_EQ(t->SetOutputType(0, VideoType(MFVideoFormat_NV12, 64, 32).Get(), 0), S_OK);
    auto in = tftest::FrameSample(MFVideoFormat_YUY2, 64, 32);
    tftest::WithPlanes(in.Get(), MFVideoFormat_YUY2, 32, [](const tftest::Planes& p) {
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) {
                // Luma rises by 1 per pixel and per row, from 16 to 16 + 63 + 31 = 110, so it
                // never wraps and a picture shifted by a pixel or a row shows; 128 is neutral
                // chroma.
                p.p[0][y * p.pitch[0] + 2 * x] = uint8_t(16 + x + y);
                p.p[0][y * p.pitch[0] + 2 * x + 1] = 128;
            }
    });
    ComPtr<IMFVideoSampleAllocatorEx> a;
    MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(&a));
    a->SetDirectXManager(rig.manager.Get());
    ASSERT_EQ(a->InitializeSampleAllocatorEx(1, 1, nullptr, VideoType(MFVideoFormat_NV12, 64, 32).Get()), S_OK);
    ComPtr<IMFSample> out;
    ASSERT_EQ(a->AllocateSample(&out), S_OK);
    ASSERT_EQ(tftest::RunOnce(t.Get(), in.Get(), out.Get()), S_OK);
    ComPtr<IMFMediaBuffer> b;
    out->GetBufferByIndex(0, &b);
    ComPtr<IMF2DBuffer> b2;
    b.As(&b2);
    BYTE* scan0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(b2->Lock2D(&scan0, &pitch), S_OK);
    EXPECT_EQ(pitch, 256);  // the device's row alignment
    // Row 5, pixel 7: the source luma 16 + 7 + 5 = 28 comes through unchanged, as nothing is
    // scaled.
    EXPECT_EQ(scan0[5 * pitch + 7], 16 + 7 + 5);
    b2->Unlock2D();
    DWORD length = 0;
    b->GetCurrentLength(&length);
    // The packed NV12 size, 3072 bytes, without the row padding: at a pitch of 256 the 48 rows of
    // both planes take 12288.
    EXPECT_EQ(length, 64u * 32 * 3 / 2);
}

}  // namespace
