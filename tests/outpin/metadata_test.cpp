// Capture metadata: the raw-item walks of the two directions (their ends and steps), the gains and
// vendor status byte for byte, face regions from the blob and back, a hostile face count, and the
// full-frame region reset.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "outpin/monitor_rig.h"

using namespace monitortest;

namespace {

// One raw buffer and what both walks make of it: the read by GetCustomMetedatas and the write by
// SetCustomMetedatas. The two step differently over undersized items, so their results are listed
// apart.
struct WalkCase {
    const char* name;
    std::vector<BYTE> raw;
    HRESULT getResult;
    // The Size less its 8-byte header: 14 gives 6 bytes and 40 gives 32, which fills the caller's
    // buffer. Size 13 copies nothing, yet is still reported in statusSize.
    size_t statusBytes;  // vendor bytes copied (from 1 upwards)
    UINT32 statusSize;   // m_dwVendorStatusSize afterwards
    bool isoGains;       // SetCustomMetedatas took the ISO gains
};

std::vector<BYTE> Raw(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> raw;
    for (const std::vector<BYTE>& p : parts) raw.insert(raw.end(), p.begin(), p.end());
    return raw;
}
// `size` is written as given and not derived from the payload, so a case can declare more than it
// holds: Size 40 with 22 payload bytes has only 30 bytes behind it.
std::vector<BYTE> Item(UINT32 id, UINT32 size, const std::vector<BYTE>& payload) {
    std::vector<BYTE> raw;
    AppendItem(&raw, id, size, payload);
    return raw;
}
// 8 header bytes and two floats make the 16 bytes an ISO gains item needs. Placed last in most
// cases, it shows whether the write walk got that far.
const std::vector<BYTE> kIso = Item(MetadataId_IsoGains, 16, BytesOf(std::array<float, 2>{1.5f, 2.25f}));

std::vector<WalkCase> WalkCases() {
    // An item of Size 4: the next item starts 4 bytes later, inside this one's header, so its id is
    // the 4 of the Size field and its Size the next word (8 here).
    std::vector<BYTE> size4 = Item(0x11, 4, {});
    // The read steps from offset 0 to 4, takes id 4 and Size 8 there, and so lands on offset 12.
    // That is 8 header bytes plus this 4-byte tail, exactly where the vendor status begins. The
    // write walk stops at the Size of 4 and never reaches the gains.
    const UINT32 eight = 8;
    size4.resize(8);
    std::vector<BYTE> tail(4);
    memcpy(tail.data(), &eight, 4);
    return {
        {"raw buffer of 6 bytes", std::vector<BYTE>(6, 0xEE), E_UNEXPECTED, 0, 0, false},
        {"vendor status of Size 14", Raw({Item(MetadataId_VendorStatus, 14, Bytes(6)), kIso}), S_OK, 6, 14, true},
        {"vendor status of Size 40", Raw({Item(MetadataId_VendorStatus, 40, Bytes(32)), kIso}), S_OK, 32, 40, true},
        {"vendor status of Size 13", Raw({Item(MetadataId_VendorStatus, 13, Bytes(5)), kIso}), S_OK, 0, 13, true},
        {"Size 4 steps the read and ends the write",
         Raw({size4, tail, Item(MetadataId_VendorStatus, 14, Bytes(6)), kIso}), S_OK, 6, 14, false},
        {"Size 0 ends both", Raw({Item(0x21, 0, {}), Item(MetadataId_VendorStatus, 14, Bytes(6)), kIso}), S_OK, 0, 0,
         false},
        {"Size beyond the remainder is not read", Raw({kIso, Item(MetadataId_VendorStatus, 40, Bytes(22))}), S_OK, 0, 0,
         true},
        {"exactly 8 bytes", Item(0x21, 8, {}), S_OK, 0, 0, false},
    };
}

TEST(CaptureMetadata, TheWalksEndAndStepAsTheirItemsSay) {
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        ComPtr<IMFSample> sample = NewSample();
        ComPtr<IMFAttributes> store = AttachMetadata(sample.Get(), &c.raw);
        // The initialiser sets the first byte to 0xFF and the other 31 to 0. A copy overwrites
        // that first byte, so its survival shows that nothing was copied.
        BYTE status[32] = {0xFF};
        rig.Dmft()->m_dwVendorStatusSize = 0;
        EXPECT_EQ(rig.Pin()->GetCustomMetedatas(sample.Get(), status, sizeof(status)), c.getResult);
        std::vector<BYTE> expected(32, 0);
        expected[0] = 0xFF;
        for (size_t i = 0; i < c.statusBytes; ++i) expected[i] = BYTE(1 + i);
        EXPECT_EQ(std::vector<BYTE>(status, status + 32), expected);
        EXPECT_EQ(rig.Dmft()->m_dwVendorStatusSize.load(), c.statusSize);

        // The same sample now takes the write walk; `store` is its metadata store, where the
        // written blobs turn up.
        EXPECT_EQ(rig.Pin()->SetCustomMetedatas(sample.Get(), 1280, 720), c.getResult);
        UINT32 size = 0;
        EXPECT_EQ(SUCCEEDED(store->GetBlobSize(MF_CAPTURE_METADATA_ISO_GAINS, &size)), c.isoGains);
        // The short buffer writes nothing, not even the face blob.
        EXPECT_EQ(SUCCEEDED(store->GetBlobSize(MF_CAPTURE_METADATA_FACEROIS, &size)), c.getResult == S_OK);
    }
}

TEST(CaptureMetadata, GainsAreCopiedByteForByteAndShortItemsAreNot) {
    MonitorRig rig;
    const std::array<float, 2> iso{1.5f, 2.25f};
    const std::array<float, 3> wb{0.75f, 1.0f, 1.875f};
    // The Sizes are the exact minimums: 8 + 2 * 4 = 16 for ISO and 8 + 3 * 4 = 20 for white
    // balance. The third item carries the illumination value read back below.
    const std::vector<BYTE> raw = Raw({Item(MetadataId_IsoGains, 16, BytesOf(iso)),
                                       Item(MetadataId_WhiteBalanceGains, 20, BytesOf(wb)), Item(6, 12, BytesOf(2u))});
    ComPtr<IMFSample> sample = NewSample();
    ComPtr<IMFAttributes> store = AttachMetadata(sample.Get(), &raw);
    ASSERT_EQ(rig.Pin()->SetCustomMetedatas(sample.Get(), 1280, 720), S_OK);
    std::array<float, 2> isoOut{};
    std::array<float, 3> wbOut{};
    UINT32 size = 0;
    ASSERT_EQ(store->GetBlob(MF_CAPTURE_METADATA_ISO_GAINS, reinterpret_cast<UINT8*>(isoOut.data()), 8, &size), S_OK);
    EXPECT_EQ(size, 8u);
    // The floats are compared exactly, which is right because the bytes are copied without
    // arithmetic.
    EXPECT_EQ(isoOut, iso);
    ASSERT_EQ(store->GetBlob(MF_CAPTURE_METADATA_WHITEBALANCE_GAINS, reinterpret_cast<UINT8*>(wbOut.data()), 12, &size),
              S_OK);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(wbOut, wb);
    EXPECT_EQ(rig.Pin()->GetFrameIlluminationFromMetadata(sample.Get()), 2u);

    // Below their minimum sizes (16 and 20) the gains are stepped over.
    const std::vector<BYTE> shortRaw =
        Raw({Item(MetadataId_IsoGains, 15, Bytes(7)), Item(MetadataId_WhiteBalanceGains, 19, Bytes(11))});
    ComPtr<IMFSample> other = NewSample();
    ComPtr<IMFAttributes> otherStore = AttachMetadata(other.Get(), &shortRaw);
    // Items of 15 and 19 bytes, one short of their minimums, do not make the call fail; the blobs
    // are simply not written.
    ASSERT_EQ(rig.Pin()->SetCustomMetedatas(other.Get(), 1280, 720), S_OK);
    EXPECT_TRUE(FAILED(otherStore->GetBlobSize(MF_CAPTURE_METADATA_ISO_GAINS, &size)));
    EXPECT_TRUE(FAILED(otherStore->GetBlobSize(MF_CAPTURE_METADATA_WHITEBALANCE_GAINS, &size)));
}

TEST(CaptureMetadata, IlluminationAndPrivacyStopAtTheirItem) {
    struct Case {
        const char* name;
        std::vector<BYTE> raw;
        UINT32 illumination;
        BOOL privacyFound;
        LONG privacy;
    } cases[] = {
        {"both",
         Raw({Item(0x30, 12, Bytes(4)), Item(6, 12, BytesOf(1u)), Item(MetadataId_PrivacyStatus, 12, BytesOf(1u))}), 1,
         TRUE, 1},
        {"none", Raw({Item(0x30, 12, Bytes(4))}), 0, FALSE, 0},
        {"Size 0 first", Raw({Item(0x30, 0, Bytes(4)), Item(6, 12, BytesOf(1u))}), 0, FALSE, 0},
        {"payload past the buffer", Item(6, 12, {}), 0, FALSE, 0},
    };
    MonitorRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFSample> sample = NewSample();
        AttachMetadata(sample.Get(), &c.raw);
        EXPECT_EQ(rig.Pin()->GetFrameIlluminationFromMetadata(sample.Get()), c.illumination);
        // The -1 shows that the reader writes its output even when it finds no item: those cases
        // expect 0.
        LONG status = -1;
        EXPECT_EQ(GetPrivacyStatusFromMetadata(sample.Get(), &status), c.privacyFound);
        EXPECT_EQ(status, c.privacy);
    }
    // A sample without a metadata store: 0, and the store's error.
    UINT32 illumination = 7;
    // The 7 must be replaced although the call fails, so a caller that ignores the error reads 0.
    EXPECT_TRUE(FAILED(GetFrameIlluminationFromMetadata(NewSample().Get(), &illumination)));
    EXPECT_EQ(illumination, 0u);
}

// The header follows `count` while the bytes follow `faces`, so the two can disagree. The Size is
// 32-bit arithmetic and wraps: a count of 0xFFFFFFFF gives 8 - 20, which is 0xFFFFFFF4.
std::vector<BYTE> FaceBlob(UINT32 count, const std::vector<FaceRectInfo>& faces) {
    std::vector<BYTE> blob(8 + faces.size() * sizeof(FaceRectInfo));
    const FaceRectInfoBlobHeader header{ULONG(8 + 20 * count), count};
    memcpy(blob.data(), &header, 8);
    if (!faces.empty()) memcpy(blob.data() + 8, faces.data(), faces.size() * sizeof(FaceRectInfo));
    return blob;
}

// Works out the number of faces from the blob's length, (48 - 8) / 20 = 2, and not from the
// header. The caller checks header->Count against it, and header->Size has to match the length
// here.
std::vector<FaceRectInfo> ReadFaces(IMFAttributes* store, FaceRectInfoBlobHeader* header) {
    UINT32 size = 0;
    EXPECT_EQ(store->GetBlobSize(MF_CAPTURE_METADATA_FACEROIS, &size), S_OK);
    std::vector<BYTE> blob(size);
    EXPECT_EQ(store->GetBlob(MF_CAPTURE_METADATA_FACEROIS, blob.data(), size, &size), S_OK);
    EXPECT_GE(size, 8u);
    memcpy(header, blob.data(), 8);
    EXPECT_EQ(header->Size, size);
    std::vector<FaceRectInfo> faces((size - 8) / 20);
    if (!faces.empty()) memcpy(faces.data(), blob.data() + 8, faces.size() * 20);
    return faces;
}

TEST(CaptureMetadata, FaceRegionsGoToPixelsAndBackToQ31) {
    MonitorRig rig;
    CQsDMFT* dmft = rig.Dmft();
    dmft->m_dwOutputWidth = 1280;
    dmft->m_dwOutputHeight = 720;
    // Coordinates are fractions of the frame in Q31, where 0x80000000 would be 1. So left
    // 0x20000000 is 0.25 * 1280 = 320, top 0x10000000 is 0.125 * 720 = 90, and 0x40000000 is one
    // half.
    const std::vector<FaceRectInfo> faces = {{{0x20000000, 0x10000000, 0x40000000, 0x40000000}, 90},
                                             {{0x40000000, 0x40000000, 0x60000000, 0x70000000}, 80}};
    // An item that is only a header: enough for the raw walk to return S_OK, and it adds nothing
    // to the faces.
    const std::vector<BYTE> raw = Item(0x21, 8, {});
    ComPtr<IMFSample> sample = NewSample();
    ComPtr<IMFAttributes> store = AttachMetadata(sample.Get(), &raw);
    const std::vector<BYTE> blob = FaceBlob(2, faces);
    ASSERT_EQ(store->SetBlob(MF_CAPTURE_METADATA_FACEROIS, blob.data(), UINT32(blob.size())), S_OK);
    BYTE status[32] = {0xFF};
    ASSERT_EQ(rig.Pin()->GetCustomMetedatas(sample.Get(), status, 32), S_OK);
    EXPECT_EQ(dmft->m_privacyState.faceRoiFromMetadata.load(), 1u);
    ASSERT_EQ(dmft->m_vFaceRoi.size(), 2u);
    const RECT first = dmft->m_vFaceRoi[0];
    EXPECT_EQ(first.left, 320);
    EXPECT_EQ(first.top, 90);
    EXPECT_EQ(first.right, 640);   // one half of 1280
    EXPECT_EQ(first.bottom, 360);  // one half of 720
    // The order is top, left, bottom, right, unlike a RECT. Only the first face goes into these
    // arrays; the second is kept in m_vFaceRoi.
    const UINT32 expectedCur[4] = {90, 320, 360, 640};
    EXPECT_EQ(0, memcmp(rig.Pin()->m_curROICoordinate, expectedCur, sizeof(expectedCur)));
    EXPECT_EQ(0, memcmp(dmft->m_lastROICoordinate, expectedCur, sizeof(expectedCur)));
    EXPECT_EQ(dmft->m_algSharedData.bRoiValid, 1u);

    // Back into the blob: Q31 of the pixel regions, confidence 100.
    ComPtr<IMFSample> out = NewSample();
    // This sample has no face blob of its own. What is written comes from the regions the read
    // above left in the transform, which is how faces pass from one sample to another.
    ComPtr<IMFAttributes> outStore = AttachMetadata(out.Get(), &raw);
    ASSERT_EQ(rig.Pin()->SetCustomMetedatas(out.Get(), 1280, 720), S_OK);
    FaceRectInfoBlobHeader header{};
    const std::vector<FaceRectInfo> written = ReadFaces(outStore.Get(), &header);
    ASSERT_EQ(header.Count, 2u);
    ASSERT_EQ(written.size(), 2u);
    // 640 of 1280 is one half, so the value read in comes back unchanged.
    EXPECT_EQ(written[0].Region.right, 0x40000000);
    EXPECT_EQ(written[0].Region.bottom, 0x40000000);
    EXPECT_EQ(written[1].Region.left, 0x40000000);
    // The second face came in with confidence 80; the pixel regions do not carry it, so a fixed
    // 100 goes out.
    EXPECT_EQ(written[1].confidenceLevel, 100);

    // A zero frame size has no place for a region.
    ComPtr<IMFSample> empty = NewSample();
    ComPtr<IMFAttributes> emptyStore = AttachMetadata(empty.Get(), &raw);
    // A region has to be divided by the frame size, so a width of 0 yields an empty blob with
    // count 0 and still S_OK.
    ASSERT_EQ(rig.Pin()->SetCustomMetedatas(empty.Get(), 0, 720), S_OK);
    EXPECT_TRUE(ReadFaces(emptyStore.Get(), &header).empty());
    EXPECT_EQ(header.Count, 0u);

    // Count 0, or any blob while the privacy picture is shown, clears the regions.
    for (const bool privacyShown : {false, true}) {
        SCOPED_TRACE(privacyShown ? "privacy shown" : "count 0");
        // Puts a region in place first, so that the clearing below has something to remove.
        ASSERT_TRUE(rig.Pin()->UpdateROICoordinateByMetadata({RECT{1, 2, 3, 4}}));
        rig.Pin()->m_PrivacyEnable = privacyShown ? 1 : 0;
        ComPtr<IMFSample> next = NewSample();
        ComPtr<IMFAttributes> nextStore = AttachMetadata(next.Get(), &raw);
        // With the privacy picture shown the blob still holds two valid faces, so it is the
        // privacy flag and not the count that clears the regions.
        const std::vector<BYTE> nextBlob = privacyShown ? blob : FaceBlob(0, {});
        ASSERT_EQ(nextStore->SetBlob(MF_CAPTURE_METADATA_FACEROIS, nextBlob.data(), UINT32(nextBlob.size())), S_OK);
        ASSERT_EQ(rig.Pin()->GetCustomMetedatas(next.Get(), status, 32), S_OK);
        EXPECT_TRUE(dmft->m_vFaceRoi.empty());
        EXPECT_EQ(dmft->m_algSharedData.bRoiValid, 0u);
        const UINT32 zero[4] = {};
        EXPECT_EQ(0, memcmp(rig.Pin()->m_curROICoordinate, zero, sizeof(zero)));
        EXPECT_EQ(0, memcmp(dmft->m_lastROICoordinate, zero, sizeof(zero)));
    }
    rig.Pin()->m_PrivacyEnable = 0;

    // No regions: an 8-byte blob of count 0, except with a platform transform in the chain.
    ComPtr<IMFSample> none = NewSample();
    ComPtr<IMFAttributes> noneStore = AttachMetadata(none.Get(), &raw);
    ASSERT_EQ(rig.Pin()->SetCustomMetedatas(none.Get(), 1280, 720), S_OK);
    EXPECT_TRUE(ReadFaces(noneStore.Get(), &header).empty());
    EXPECT_EQ(header.Size, 8u);
    // With this flag set and no regions, no face blob is written, not even the empty one.
    dmft->m_bPlatformDMFTExist = 1;
    ComPtr<IMFSample> platform = NewSample();
    ComPtr<IMFAttributes> platformStore = AttachMetadata(platform.Get(), &raw);
    ASSERT_EQ(rig.Pin()->SetCustomMetedatas(platform.Get(), 1280, 720), S_OK);
    UINT32 size = 0;
    EXPECT_TRUE(FAILED(platformStore->GetBlobSize(MF_CAPTURE_METADATA_FACEROIS, &size)));
}

// The count of a face blob is outside input: only the entries the blob holds are read.
TEST(CaptureMetadata, AHostileFaceCountReadsOnlyTheEntriesPresent) {
    MonitorRig rig;
    rig.Dmft()->m_dwOutputWidth = 1280;
    rig.Dmft()->m_dwOutputHeight = 720;
    // One entry is present, so the blob is 28 bytes while its header claims 48, 20008 or a wrapped
    // 0xFFFFFFF4. Neither header field can bound the read; the real length gives (28 - 8) / 20 =
    // 1.
    for (const UINT32 count : {2u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        const std::vector<BYTE> raw = Item(0x21, 8, {});
        ComPtr<IMFSample> sample = NewSample();
        ComPtr<IMFAttributes> store = AttachMetadata(sample.Get(), &raw);
        const std::vector<BYTE> blob = FaceBlob(count, {{{0, 0, 0x40000000, 0x40000000}, 50}});
        ASSERT_EQ(store->SetBlob(MF_CAPTURE_METADATA_FACEROIS, blob.data(), UINT32(blob.size())), S_OK);
        BYTE status[32] = {};
        ASSERT_EQ(rig.Pin()->GetCustomMetedatas(sample.Get(), status, 32), S_OK);
        // The rig is shared by the rounds, so a size of 1 also shows that a read replaces the old
        // regions and does not add to them.
        ASSERT_EQ(rig.Dmft()->m_vFaceRoi.size(), 1u);
        EXPECT_EQ(rig.Dmft()->m_vFaceRoi[0].right, 640);
    }
}

TEST(CaptureMetadata, TheFullFrameRegionEndsOneShortOfTheFrameUnlessTheCustomerSaysSo) {
    struct Case {
        const char* name;
        UINT32 width, height;
        // The ids count only together with this option: the 960x540 module ends at 544 and 960
        // with it, but at 539 and 959 without it.
        UINT32 fullFrameOption;
        USHORT vid, pid;
        USHORT bottom, right;
    } cases[] = {
        {"1920x1080", 1920, 1080, 0, 0x3E71, 0x5A02, 1079, 1919},
        {"full-frame option", 1920, 1080, 1, 0x3E71, 0x5A02, 1080, 1920},
        {"listed module, 540 lines", 960, 540, 1, 0x6A8C, 0x7C10, 544, 960},
        {"listed module, 180 lines", 320, 180, 1, 0xE6C3, 0x4A80, 184, 320},
        {"listed module without the option", 960, 540, 0, 0x6A8C, 0x7C10, 539, 959},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The USB ids are fixed when the rig is built, so each case needs its own.
        MonitorRig rig(vendortest::RigOptions().Usb(c.vid, c.pid));
        CQsDMFT* dmft = rig.Dmft();
        dmft->m_ROIControlType = ROI_CONTROL_EXTENDED;
        dmft->m_dwStreamingState = 2;
        dmft->m_bRoiFullFrameSize = c.fullFrameOption;
        // The full-frame region is worked out from the pin's media type, which is where the case's
        // width and height go in.
        rig.Pin()->SetMediaType(Yuy2Type(c.width, c.height).Get());
        // A face region is set first, so the cleared coordinates and valid flag checked below are
        // the work of SetROIMax.
        ASSERT_TRUE(rig.Pin()->UpdateROICoordinateByMetadata({RECT{10, 20, 30, 40}}));
        rig.Pin()->SetROIMax();
        // The words run top, left, bottom, right, so bottom comes before right: 1920x1080 gives 0,
        // 0, 1079, 1919.
        const sim::RoiWords expected{0, 0, c.bottom, c.right, 1};
        EXPECT_EQ(rig.Camera().Extended().Roi(), expected);
        EXPECT_EQ(dmft->m_algSharedData.bRoiValid, 0u);
        const UINT32 zero[4] = {};
        EXPECT_EQ(0, memcmp(rig.Pin()->m_curROICoordinate, zero, sizeof(zero)));
    }
}

// The face-detection worker's stop puts the device's region back to the full frame.
TEST(CaptureMetadata, StoppingTheFaceDetectionWorkerResetsTheRegion) {
    MonitorRig rig;
    rig.Dmft()->m_ROIControlType = ROI_CONTROL_EXTENDED;
    rig.Dmft()->m_dwStreamingState = 2;
    rig.Pin()->SetMediaType(Yuy2Type(1920, 1080).Get());
    // Written straight to the simulated camera and not through the pin, so a later change of these
    // words comes from the stop.
    ASSERT_TRUE(rig.Camera().Extended().SetRoi({100, 200, 300, 400, 1}));
    rig.Pin()->StopFaceDetectThread();  // no worker: nothing changes
    EXPECT_EQ(rig.Camera().Extended().Roi(), (sim::RoiWords{100, 200, 300, 400, 1}));
    rig.Pin()->StartFaceDetectThreadOnce();
    // The stop follows the start at once, so the reset does not depend on the worker having
    // handled a frame.
    rig.Pin()->StopFaceDetectThread();
    EXPECT_EQ(rig.Camera().Extended().Roi(), (sim::RoiWords{0, 0, 1079, 1919, 1}));
}

}  // namespace
