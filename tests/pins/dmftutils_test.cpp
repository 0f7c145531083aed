// The pins' media, device and attribute helpers.
#include <gtest/gtest.h>

#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include "ModuleGlobals.h"
#include "pins/dmftutils.h"
#include "plat/d3d.h"
#include "plat/transforms.h"
#include "support/DxgiDevice.h"

namespace {

using Microsoft::WRL::ComPtr;

// Checks the helpers that print GUIDs, map video subtypes to DXGI formats, query the device behind
// a manager and merge attribute stores. Most tests run a table of inputs, or start the outputs at
// marker values to see whether a call wrote them. The device test also looks for leaks, by
// comparing reference counts around a call and by asking the simulation for the device handles
// still open. RefCount reads a count by adding a reference and returning what Release reports, so
// the number holds only while no other thread touches the object.
ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

TEST(GuidToString, GivesTheRegistryFormInUpperCase) {
    struct Case {
        GUID guid;
        const char* text;
    };
    // The first three fields print as numbers and the last eight bytes in array order. The byte
    // 0x0B in the third row shows that a leading zero is kept.
    const Case cases[] = {
        {MFVideoFormat_NV12, "{3231564E-0000-0010-8000-00AA00389B71}"},
        {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
        {{0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59}},
         "{F1CAFC1D-D7D6-400F-A7FD-96715E0BD959}"},
    };
    for (const Case& c : cases) EXPECT_EQ(GuidToString(c.guid), c.text);
}

TEST(GetDMFTClsidString, IsTheTransformsClassIdInRegistryForm) {
    EXPECT_EQ(GetDMFTClsidString(), L"{9DF42396-2789-44F7-803B-10299788AF04}");
}

TEST(GetDXGIFormatOfSubtype, FindsTheTableRowOrNone) {
    struct Case {
        GUID subtype;
        HRESULT hr;
        DXGI_FORMAT format;
    };
    const Case cases[] = {
        {MFVideoFormat_NV12, S_OK, DXGI_FORMAT_NV12},          {MFVideoFormat_YUY2, S_OK, DXGI_FORMAT(107)},
        {MFVideoFormat_RGB32, S_OK, DXGI_FORMAT(88)},          {MFVideoFormat_ARGB32, S_OK, DXGI_FORMAT(87)},
        {MFVideoFormat_Y416, S_OK, DXGI_FORMAT(102)},          {MFVideoFormat_MJPG, E_NOTIMPL, DXGI_FORMAT_UNKNOWN},
        {MFVideoFormat_RGB24, E_NOTIMPL, DXGI_FORMAT_UNKNOWN},
    };
    for (const Case& c : cases) {
        // No row expects this starting value, so a failed lookup has to write DXGI_FORMAT_UNKNOWN
        // itself to pass.
        DXGI_FORMAT format = DXGI_FORMAT(1);
        EXPECT_EQ(GetDXGIFormatOfSubtype(c.subtype, &format), c.hr);
        EXPECT_EQ(format, c.format);
    }
}

TEST(DeviceHelpers, AnswerForADxgiManagerOnlyAndCloseTheirHandles) {
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    {
        // The inner block ends before MFShutdown, so the device, its manager and the other
        // references are released while Media Foundation is still started.
        qstest::DxgiDevice dx;
        // No manager, and a manager of another kind, count as none; the outputs are untouched.
        ComPtr<IMFAttributes> notAManager;
        ASSERT_EQ(MFCreateAttributes(&notAManager, 1), S_OK);
        for (IUnknown* manager : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(notAManager.Get())}) {
            LUID luid = {7, 7};
            EXPECT_EQ(GetAdapterLuid(manager, &luid), E_INVALIDARG);
            EXPECT_EQ(luid.LowPart, 7u);
            UINT support = 9;
            // A marker address that is compared and must not be used. A call that cleared the
            // output before checking the manager would fail the comparison below.
            ID3D11Device* device = reinterpret_cast<ID3D11Device*>(0x1);
            EXPECT_EQ(IsDXFormatSupported(manager, MFVideoFormat_NV12, &device, &support), E_INVALIDARG);
            EXPECT_EQ(support, 9u);
            EXPECT_EQ(device, reinterpret_cast<ID3D11Device*>(0x1));
        }

        LUID luid = {};
        ASSERT_EQ(GetAdapterLuid(dx.manager.Get(), &luid), S_OK);
        EXPECT_EQ(luid.LowPart, plat::mft::SimulatedAdapterLuid().LowPart);
        EXPECT_EQ(luid.HighPart, plat::mft::SimulatedAdapterLuid().HighPart);
        // Reading the LUID means opening a device handle on the manager, and each one opened has
        // to be closed again. The count is therefore checked for 0 after the calls, failed ones
        // included.
        EXPECT_EQ(plat::d3d::OpenDeviceHandleCount(dx.manager.Get()), 0);

        // A subtype outside the table: E_NOTIMPL, and the handle it opened is closed.
        EXPECT_EQ(IsDXFormatSupported(dx.manager.Get(), MFVideoFormat_MJPG, nullptr, nullptr), E_NOTIMPL);
        EXPECT_EQ(plat::d3d::OpenDeviceHandleCount(dx.manager.Get()), 0);

        // Without outputs it answers as with them, and keeps no reference to the device.
        const ULONG deviceRefs = RefCount(dx.device.Get());
        EXPECT_EQ(IsDXFormatSupported(dx.manager.Get(), MFVideoFormat_NV12, nullptr, nullptr), S_OK);
        EXPECT_EQ(RefCount(dx.device.Get()), deviceRefs);
        ComPtr<ID3D11Device> device;
        UINT support = 0;
        EXPECT_EQ(IsDXFormatSupported(dx.manager.Get(), MFVideoFormat_NV12, &device, &support), S_OK);
        EXPECT_EQ(device.Get(), dx.device.Get());
        EXPECT_NE(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET, 0u);
        EXPECT_EQ(plat::d3d::OpenDeviceHandleCount(dx.manager.Get()), 0);
    }
    MFShutdown();
}

TEST(CopyMissingAttributes, AddsOnlyWhatTheDestinationLacks) {
    const GUID keyA = {0xA0000001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    const GUID keyB = {0xB0000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
    ComPtr<IMFAttributes> source, destination, empty;
    ASSERT_EQ(MFCreateAttributes(&source, 2), S_OK);
    ASSERT_EQ(MFCreateAttributes(&destination, 2), S_OK);
    ASSERT_EQ(MFCreateAttributes(&empty, 0), S_OK);
    source->SetUINT32(keyA, 1);
    source->SetUINT32(keyB, 2);
    // Only keyB is in both stores. The copy must add keyA with 1 and leave keyB at 5 instead of
    // replacing it with 2.
    destination->SetUINT32(keyB, 5);
    EXPECT_EQ(CopyMissingAttributes(source.Get(), destination.Get()), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(destination.Get(), keyA, 0), 1u);
    EXPECT_EQ(MFGetAttributeUINT32(destination.Get(), keyB, 0), 5u);

    // An empty source is a success that changes nothing, so the destination still has its two
    // items. A null store on either side is refused.
    EXPECT_EQ(CopyMissingAttributes(empty.Get(), destination.Get()), S_OK);
    UINT32 count = 0;
    destination->GetCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CopyMissingAttributes(nullptr, destination.Get()), E_INVALIDARG);
    EXPECT_EQ(CopyMissingAttributes(source.Get(), nullptr), E_INVALIDARG);
}

}  // namespace
