// The IR camera's command object and the IR output pin's per-frame hook: the LED tag decoding, the
// module's LED workaround, the IR information exchange and the frame illumination metadata.
#include <gtest/gtest.h>
#include <mfapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "outpin/IROutPin.h"
#include "pins/basepin.h"
#include "pins/pin_test_support.h"
#include "vendor/QvsIRCam.h"
#include "vendor/vendor_rig.h"

namespace {

using Microsoft::WRL::ComPtr;
using namespace vendortest;

// A command object on the rig's camera, with the rig's units and command mutex, as the transform
// sets one up.
std::unique_ptr<CQvsIRCam> NewIRCam(VendorRig& rig, UINT32 lumaTag = 0, UINT32 workaround = 0) {
    CQsDMFT* dmft = rig.Dmft();
    auto cam = std::make_unique<CQvsIRCam>(reinterpret_cast<IUnknown**>(dmft->m_spIkscontrol.GetAddressOf()),
                                           &dmft->m_bDeviceRemoved);
    CloseHandle(cam->m_hCmdMutex);
    cam->m_hCmdMutex = CreateMutexW(nullptr, FALSE, rig.MutexName().c_str());
    cam->m_pVendorCmdUnit = dmft->m_pVendorCmdUnit;
    cam->m_pExtendedUnit = dmft->m_pExtendedUnit;
    cam->m_bYTagSupport = lumaTag;
    cam->m_bIRPreviewWorkaround = workaround;
    return cam;
}

// First bytes of a frame, zero-padded to `size`.
std::vector<BYTE> Frame(std::vector<BYTE> head, size_t size = 64) {
    head.resize(size, 0);
    return head;
}

// An L8 frame whose first 16 bytes have the tag's bits as their least significant bits (bit 15
// first) over a mid-gray luma; a YUY2 frame carries them in its luma bytes 0, 2, .. 30.
std::vector<BYTE> LumaTagged(UINT16 tag, UINT32 stride, size_t size = 64) {
    std::vector<BYTE> f(std::max<size_t>(size, 15 * stride + 1), 0x80);
    for (UINT32 k = 0; k < 16; ++k) f[k * stride] = BYTE(0x80 | ((tag >> (15 - k)) & 1));
    f.resize(size);  // a short frame keeps only its first bytes
    return f;
}

TEST(IRCamTags, DecodesTheTagOfTheFirstPixels) {
    VendorRig rig;
    struct Case {
        const char* name;
        UINT32 lumaTag;
        UINT32 tagMode;
        std::vector<BYTE> pixels;
        UINT32 format;
        UINT16 flag;
    };
    const std::vector<BYTE> l8Alternating = Frame({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0});
    const Case cases[] = {
        {"chroma 128 x4", 0, 0, Frame({0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80}), kIRFormatTagYUY2, 0x8000},
        {"chroma 64 x4", 0, 0, Frame({0x10, 0x40, 0x10, 0x40, 0x10, 0x40, 0x10, 0x40}), kIRFormatTagYUY2, 0x4000},
        {"chroma mixed", 0, 0, Frame({0x10, 0x80, 0x10, 0x40, 0x10, 0x80, 0x10, 0x80}), kIRFormatTagYUY2, 0},
        {"chroma 15 bytes", 0, 0, Frame({0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80}, 15), kIRFormatTagYUY2, 0},
        {"mode 2 on", 0, 2, Frame({0, 120, 0, 130, 0, 140, 0, 144}), kIRFormatTagYUY2, 0x8000},
        {"mode 2 one at 145", 0, 2, Frame({0, 120, 0, 130, 0, 145, 0, 144}), kIRFormatTagYUY2, 0},
        {"mode 2 off", 0, 2, Frame({0, 111, 0, 0, 0, 50, 0, 100}), kIRFormatTagYUY2, 0x4000},
        {"luma L8 alternating", 1, 0, l8Alternating, kIRFormatTagL8, 0xAAAA},
        {"luma L8 15 bytes", 1, 0, Frame({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 15), kIRFormatTagL8, 0},
        {"luma YUY2", 1, 0, LumaTagged(0x8001, 2), kIRFormatTagYUY2, 0x8001},
        // The stride-2 path reads byte 30: 30 bytes are too few, 31 are enough.
        {"luma YUY2 30 bytes", 1, 0, LumaTagged(0xFFFF, 2, 30), kIRFormatTagYUY2, 0},
        {"luma YUY2 31 bytes", 1, 0, LumaTagged(0xFFFF, 2, 31), kIRFormatTagYUY2, 0xFFFF},
        // A chroma mode other than 0 keeps the chroma tag even with the luma tag in use.
        {"luma with mode 2", 1, 2, Frame({0, 120, 0, 130, 0, 140, 0, 144}), kIRFormatTagYUY2, 0x8000},
    };
    std::unique_ptr<CQvsIRCam> cam = NewIRCam(rig);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cam->m_bYTagSupport = c.lumaTag;
        cam->m_dwTagMode = c.tagMode;
        EXPECT_EQ(cam->GetIRLEDFlag_UVtag(c.pixels.data(), UINT32(c.pixels.size()), c.format), c.flag);
    }
    // The luma decoding on its own checks the length too.
    EXPECT_EQ(cam->GetIRLEDFlag_Ytag(l8Alternating.data(), 16, kIRFormatTagL8), 0xAAAA);
    EXPECT_EQ(cam->GetIRLEDFlag_Ytag(l8Alternating.data(), 16, kIRFormatTagYUY2), 0);
    EXPECT_EQ(cam->GetIRLEDFlag_Ytag(nullptr, 64, kIRFormatTagL8), 0);
    EXPECT_TRUE(rig.Chip().Transfers().empty());
}

// The workaround: its start writes the four registers; the fifth frame ends it once; the end of
// preview and the object's end write the register again only while it applies.
TEST(IRCamWorkaround, StartsEndsAfterFiveFramesAndAtDestruction) {
    VendorRig rig;
    moduletest::TraceCapture trace;
    std::unique_ptr<CQvsIRCam> cam = NewIRCam(rig, 0, 1);
    rig.Chip().WatchMutex(rig.MutexName());
    cam->StartIRPreviewWorkaround();
    const std::vector<sim::ChipMemoryWrite> started = rig.Chip().MemoryWrites();
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(rig.Chip().MemoryByte(0x20001230), 0);
    EXPECT_EQ(rig.Chip().MemoryByte(0x2000125D), 0);
    EXPECT_EQ(rig.Chip().MemoryByte(0x2000125C), 3);
    EXPECT_EQ(rig.Chip().MemoryByte(0x20003F10), 1);
    EXPECT_EQ(cam->m_dwWorkaroundFrameCount, 1u);
    EXPECT_EQ(trace.Count("<DMFT> Start 6B1F/BC7F work worund, 20003F10 -> 1\n"), 1u);

    for (int frame = 1; frame <= 3; ++frame) cam->CountWorkaroundFrame();
    EXPECT_EQ(rig.Chip().MemoryByte(0x20003F10), 1);
    EXPECT_EQ(rig.Chip().MemoryWrites().size(), 4u);
    cam->CountWorkaroundFrame();  // the counter reaches 5
    EXPECT_EQ(rig.Chip().MemoryByte(0x20003F10), 0);
    for (int frame = 0; frame < 20; ++frame) cam->CountWorkaroundFrame();
    EXPECT_EQ(cam->m_dwWorkaroundFrameCount, 8u);
    EXPECT_EQ(rig.Chip().MemoryWrites().size(), 5u);
    EXPECT_EQ(trace.Count("<DMFT> End 6B1F/BC7F work worund, 20003F10 -> 0\n"), 1u);

    rig.Chip().SetMemoryByte(0x20003F10, 1);
    cam.reset();
    EXPECT_EQ(rig.Chip().MemoryByte(0x20003F10), 0);
    EXPECT_EQ(rig.Chip().MemoryWrites().size(), 6u);
    EXPECT_EQ(trace.Count("<DMFT> StopIRPreview End 6B1F/BC7F work worund, 20003F10 -> 0\n"), 1u);
    for (const sim::ChipTransfer& t : rig.Chip().Transfers()) EXPECT_EQ(t.mutex, sim::ChipTransfer::Mutex::Held);

    // Without the workaround the frames and the end write nothing.
    cam = NewIRCam(rig, 0, 0);
    for (int frame = 0; frame < 6; ++frame) cam->CountWorkaroundFrame();
    EXPECT_EQ(cam->StopIRPreview(), S_OK);
    cam.reset();
    EXPECT_EQ(rig.Chip().MemoryWrites().size(), 6u);
}

TEST(IRCamInfo, ReadsTheWordAndKeepsItOnAFailure) {
    VendorRig rig;
    moduletest::TraceCapture trace;
    std::unique_ptr<CQvsIRCam> cam = NewIRCam(rig);
    rig.Chip().SetIrInformation(0x2345);
    USHORT info = 0;
    EXPECT_EQ(cam->GetIRInfo(&info), S_OK);
    EXPECT_EQ(info, 0x2345);
    const std::vector<Transfer> expected{Packet({0x00, 0xFA, 0, 0, 0x02, 0, 0, 0}),
                                         DataIn({0x45, 0x23, 0, 0, 0, 0, 0, 0})};
    EXPECT_EQ(Seen(rig.Chip().Transfers()), expected) << Hex(Seen(rig.Chip().Transfers()));
    EXPECT_EQ(trace.Count("<DMFT> CQvsIRCam::GetIRInfo 0x2345\n"), 1u);

    for (sim::ChipStep step : {sim::ChipStep::Packet, sim::ChipStep::Data}) {
        rig.Chip().ClearJournals();
        rig.Chip().ClearFaults();
        rig.Chip().FailStep(step, sim::kChipStall);
        info = 0x1111;
        EXPECT_EQ(cam->GetIRInfo(&info), sim::kChipStall);
        EXPECT_EQ(info, 0x1111);
        const std::vector<Transfer> seen = Seen(rig.Chip().Transfers());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), Packet(kAbortPacket)) << Hex(seen);
    }
    EXPECT_EQ(trace.Count("<DMFT> GetIRInfo SetCmd fail, hr=0x8007001F\n"), 1u);
    EXPECT_EQ(trace.Count("<DMFT> GetIRInfo GetData fail, hr=0x8007001F\n"), 1u);
    EXPECT_EQ(cam->GetIRInfo(nullptr), E_POINTER);
}

TEST(IRCamInfo, MissingUnitsSendNothing) {
    VendorRig rig(RigOptions{}.Vendor(UnitKind::Absent).Extended(UnitKind::Absent));
    std::unique_ptr<CQvsIRCam> cam = NewIRCam(rig, 0, 1);
    EXPECT_FALSE(cam->HasOwnUnit());
    USHORT info = 7;
    EXPECT_EQ(cam->GetIRInfo(&info), E_FAIL);
    EXPECT_EQ(info, 7);
    EXPECT_EQ(cam->cmdXMemWrite(0x3F10, 0), E_NOTIMPL);
    cam->StartIRPreviewWorkaround();
    EXPECT_EQ(cam->StopIRPreview(), S_OK);
    cam.reset();
    EXPECT_TRUE(rig.Chip().Transfers().empty());
}

// ---- The IR output pin's per-frame hook.

// The pin with its discontinuity flag settable, as the stream's media-type change sets it.
class TestIRPin final : public CIROutPin {
public:
    using CIROutPin::CIROutPin;
    void SetDiscontinuity(bool set) { m_bSetDiscontinuity.store(set ? 1 : 0); }
};

class IRPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_cam = NewIRCam(m_rig);
        m_pin = pintest::Adopt(new TestIRPin(0, m_rig.Dmft(), nullptr, m_cam.get()));
    }
    void TearDown() override {
        m_pin.Reset();
        m_cam.reset();
    }

    static ComPtr<IMFSample> Sample(const std::vector<BYTE>& bytes) {
        ComPtr<IMFMediaBuffer> buffer;
        EXPECT_EQ(MFCreateMemoryBuffer(DWORD(bytes.size()), &buffer), S_OK);
        BYTE* data = nullptr;
        EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
        if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
        buffer->Unlock();
        buffer->SetCurrentLength(DWORD(bytes.size()));
        ComPtr<IMFSample> sample;
        EXPECT_EQ(MFCreateSample(&sample), S_OK);
        sample->AddBuffer(buffer.Get());
        return sample;
    }
    ComPtr<CInPin> InPin(const GUID& subtype) {
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(MFCreateMediaType(&type), S_OK);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, subtype);
        ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(MFCreateAttributes(&attributes, 1), S_OK);
        ComPtr<CInPin> pin = pintest::Adopt(new CInPin(attributes.Get(), 0, m_rig.Dmft()));
        pin->SetMediaType(type.Get());
        return pin;
    }
    // The illumination in the sample's capture metadata; -1 when it has none.
    static int Illumination(IMFSample* sample) {
        ComPtr<IMFAttributes> store;
        if (FAILED(sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_PPV_ARGS(&store)))) return -1;
        UINT32 value = 0;
        if (FAILED(store->GetUINT32(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, &value))) return -1;
        return int(value);
    }

    VendorRig m_rig;
    std::unique_ptr<CQvsIRCam> m_cam;
    ComPtr<TestIRPin> m_pin;
};

TEST_F(IRPinTest, RecordsTheIlluminationOfTheTag) {
    m_cam->m_bYTagSupport = 1;
    ComPtr<CInPin> l8 = InPin(MFVideoFormat_L8);
    ComPtr<CInPin> yuy2 = InPin(MFVideoFormat_YUY2);
    struct Case {
        const char* name;
        UINT16 infoWord;
        std::vector<BYTE> pixels;
        CInPin* inPin;
        HRESULT result;
        int illumination;
    };
    const Case cases[] = {
        {"YUY2 on", 0, LumaTagged(0x8000, 2), yuy2.Get(), S_OK, 1},
        {"L8 on", 0, LumaTagged(0x8000, 1), l8.Get(), S_OK, 1},
        {"L8 off", 0, LumaTagged(0x0001, 1), l8.Get(), S_OK, 0},
        {"drop", 0, LumaTagged(0x7F00, 1), l8.Get(), E_FAIL, -1},
        {"LED bit 13 with the info bit", 0x2000, LumaTagged(0x2000, 1), l8.Get(), S_OK, 1},
        {"LED bit 13 without it", 0, LumaTagged(0x2000, 1), l8.Get(), S_OK, 0},
        {"12 bytes", 0, std::vector<BYTE>(12, 0xFF), l8.Get(), S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_rig.Chip().SetIrInformation(c.infoWord);
        m_pin->SetDiscontinuity(true);
        ComPtr<IMFSample> sample = Sample(c.pixels);
        EXPECT_EQ(m_pin->ProcessSample(sample.Get(), c.inPin), c.result);
        EXPECT_EQ(m_pin->GetIRInfo(), c.infoWord);
        EXPECT_EQ(Illumination(sample.Get()), c.illumination);
    }
}

// The information word is read only while the discontinuity flag is set, and a failed read keeps
// the last word.
TEST_F(IRPinTest, ReadsTheInformationWordOnlyAtADiscontinuity) {
    moduletest::TraceCapture trace;
    m_rig.Chip().SetIrInformation(0x1234);
    m_pin->SetDiscontinuity(true);
    ComPtr<IMFSample> sample = Sample(Frame({0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80}));
    EXPECT_EQ(m_pin->ProcessSample(sample.Get(), nullptr), S_OK);
    EXPECT_EQ(m_pin->ProcessSample(sample.Get(), nullptr), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(m_pin->GetIRInfo(), 0x1234);
    EXPECT_EQ(trace.Count("<DMFT_orvik> GetIRInfo = 0x1234\n"), 2u);

    m_rig.Chip().ClearJournals();
    m_pin->SetDiscontinuity(false);
    m_rig.Chip().SetIrInformation(0);
    EXPECT_EQ(Illumination(sample.Get()), 1);
    (void)m_pin->ProcessSample(sample.Get(), nullptr);
    EXPECT_TRUE(m_rig.Chip().Transfers().empty());
    EXPECT_EQ(m_pin->GetIRInfo(), 0x1234);

    m_pin->SetDiscontinuity(true);
    m_rig.Chip().FailStep(sim::ChipStep::Data, sim::kChipStall);
    (void)m_pin->ProcessSample(sample.Get(), nullptr);
    EXPECT_EQ(m_pin->GetIRInfo(), 0x1234);
}

// A sample without capture metadata gets a store holding only the illumination; a sample with one
// gets the illumination added, and the result says whether face regions are there.
TEST_F(IRPinTest, AddsTheIlluminationToTheSamplesMetadata) {
    const std::vector<BYTE> on = Frame({0x10, 0x80, 0x10, 0x80, 0x10, 0x80, 0x10, 0x80});
    ComPtr<IMFSample> bare = Sample(on);
    EXPECT_EQ(m_pin->ProcessSample(bare.Get(), nullptr), S_OK);
    ComPtr<IMFAttributes> store;
    ASSERT_EQ(bare->GetUnknown(MFSampleExtension_CaptureMetadata, IID_PPV_ARGS(&store)), S_OK);
    UINT32 count = 0;
    store->GetCount(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Illumination(bare.Get()), 1);

    ComPtr<IMFSample> withStore = Sample(Frame({0x10, 0x40, 0x10, 0x40, 0x10, 0x40, 0x10, 0x40}));
    ComPtr<IMFAttributes> own;
    ASSERT_EQ(MFCreateAttributes(&own, 2), S_OK);
    withStore->SetUnknown(MFSampleExtension_CaptureMetadata, own.Get());
    EXPECT_EQ(m_pin->ProcessSample(withStore.Get(), nullptr), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(Illumination(withStore.Get()), 0);
    const BYTE faces[8] = {};
    own->SetBlob(MF_CAPTURE_METADATA_FACEROIS, faces, sizeof(faces));
    EXPECT_EQ(m_pin->ProcessSample(withStore.Get(), nullptr), S_OK);

    // An empty buffer: S_FALSE and no metadata.
    ComPtr<IMFSample> empty = Sample({});
    EXPECT_EQ(m_pin->ProcessSample(empty.Get(), nullptr), S_FALSE);
    EXPECT_EQ(Illumination(empty.Get()), -1);
}

}  // namespace
