// The transform's feature controls against the simulated camera: the region of interest (before
// and while streaming), extended-versus-standard precedence, the region conversions, gray mode on
// both roads with the chip memory it leaves, the capability probes and lock switches, the KDV mode
// mapping, and the display orientation and customer status read from registry fixtures.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "plat/registry.h"
#include "vendor/FeatureControls.h"
#include "vendor_rig.h"

using namespace vendortest;
using Roi = std::array<USHORT, 5>;

namespace {

// Equals 0x8007001F, since ERROR_GEN_FAILURE is 31 (0x1F). The gray mode failure test looks for
// that same number in the trace text.
constexpr HRESULT kFault = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);

// Counts at the filter, for one selector of the extended unit. Tests compare the count before and
// after a call, so whatever the rig's construction asked for drops out of the result.
size_t ExtendedRequests(VendorRig& rig, ULONG selector) {
    return rig.Filter().CountRequests(GUID_QVX_EXTENDED_UNIT, selector);
}

// Keeps the order and any repeats of the unit's write log but drops the data, so comparing the
// result with a list checks which selectors were written, how often and in what sequence.
std::vector<ULONG> WrittenSelectors(const sim::SimExtensionUnit& unit) {
    std::vector<ULONG> selectors;
    for (const sim::XuWrite& w : unit.Writes()) selectors.push_back(w.selector);
    return selectors;
}

}  // namespace

// ---- Region of interest.

TEST(RoiControl, OnlyTheMaximumIsAnsweredBeforeStreaming) {
    // The streaming state is left as the rig sets it up. The control type is already extended, so
    // a refusal of the current-value requests cannot be put down to a missing control type.
    VendorRig rig;
    CQsDMFT* t = rig.Dmft();
    t->m_ROIControlType = ROI_CONTROL_EXTENDED;
    rig.Extended().SetValue(sim::kXuRoiLock, 1);

    // S_FALSE must mean that nothing happened here: no request for the region or its lock reaches
    // the unit, and the caller's five words keep their values.
    for (BYTE request : {UVC_GET_CUR, UVC_SET_CUR}) {
        SCOPED_TRACE(int(request));
        Roi rect{1, 2, 3, 4, 5};
        UINT32 lock = 0;
        const size_t before = ExtendedRequests(rig, sim::kXuRoi) + ExtendedRequests(rig, sim::kXuRoiLock);
        EXPECT_EQ(t->ROIControl(request, rect.data(), &lock), S_FALSE);
        EXPECT_EQ(ExtendedRequests(rig, sim::kXuRoi) + ExtendedRequests(rig, sim::kXuRoiLock), before);
        EXPECT_EQ(rect, (Roi{1, 2, 3, 4, 5}));
    }

    // The maximum request also returns S_FALSE before streaming, so the return code alone does not
    // tell an answered request from an ignored one; only the filled rectangle does. The words run
    // top, left, bottom, right and then a fifth word, which is why 1080 comes before 1920.
    Roi rect{};
    UINT32 lock = 0;
    EXPECT_EQ(t->ROIControl(UVC_GET_MAX, rect.data(), &lock), S_FALSE);
    EXPECT_EQ(rect, (Roi{0, 0, 1080, 1920, 0x000D}));
    EXPECT_EQ(lock, 1u);
    // The answer is also kept in the transform: the maximum rectangle word by word, and the lock
    // value 1 that was placed in the unit above.
    EXPECT_EQ((Roi{t->m_ROIMaxRect[0], t->m_ROIMaxRect[1], t->m_ROIMaxRect[2], t->m_ROIMaxRect[3],
                   t->m_ROIMaxRect[4]}),
              rect);
    EXPECT_EQ(t->m_bROILocked, 1u);
}

TEST(RoiControl, StreamingRequestsReachTheExtendedUnit) {
    // The writes column is an ordered list. When the lock changes, its selector must be written
    // before the region; when it does not, only the region is written. A standard control type
    // gives S_FALSE even while streaming, a missing unit gives E_POINTER, and request 0x82 gives
    // E_INVALIDARG, each without a write.
    struct Case {
        const char* name;
        UINT32 type;
        bool extendedUnit;
        BYTE request;
        UINT32 lockIn;
        HRESULT result;
        std::vector<ULONG> writes;
    } cases[] = {
        {"get current", ROI_CONTROL_EXTENDED, true, UVC_GET_CUR, 0, S_OK, {}},
        {"set, same lock", ROI_CONTROL_EXTENDED, true, UVC_SET_CUR, 0, S_OK, {sim::kXuRoi}},
        {"set, new lock", ROI_CONTROL_EXTENDED, true, UVC_SET_CUR, 1, S_OK, {sim::kXuRoiLock, sim::kXuRoi}},
        {"standard type", ROI_CONTROL_UVC15, true, UVC_GET_CUR, 0, S_FALSE, {}},
        {"no unit", ROI_CONTROL_EXTENDED, false, UVC_GET_CUR, 0, E_POINTER, {}},
        {"unknown request", ROI_CONTROL_EXTENDED, true, 0x82, 0, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VendorRig rig(RigOptions().Extended(c.extendedUnit ? UnitKind::Simulated : UnitKind::Absent));
        CQsDMFT* t = rig.Dmft();
        t->m_ROIControlType = c.type;
        // This state is what lets the current-value requests through. The test above leaves it
        // alone and gets S_FALSE for the same two requests.
        t->m_dwStreamingState = 2;
        rig.Extended().SetRoi({10, 20, 110, 220, 1});
        // The unit holds lock 1 in every case, yet setting lock 0 writes no lock while setting
        // lock 1 does. The decision to write the lock therefore does not come from comparing it
        // with the unit's present value.
        rig.Extended().SetValue(sim::kXuRoiLock, 1);

        // The nines are a marker for requests that should fill the rectangle: they differ from
        // both the unit's region and zero, so an overwritten buffer can be told from an untouched
        // one.
        Roi rect = c.request == UVC_SET_CUR ? Roi{30, 40, 130, 240, 4} : Roi{9, 9, 9, 9, 9};
        UINT32 lock = c.lockIn;
        EXPECT_EQ(t->ROIControl(c.request, rect.data(), &lock), c.result);
        EXPECT_EQ(WrittenSelectors(rig.Extended()), c.writes);
        if (c.request == UVC_GET_CUR && c.result == S_OK) {
            EXPECT_EQ(rect, (Roi{10, 20, 110, 220, 1}));
            EXPECT_EQ(lock, 1u);
        }
        // The rectangle is cleared before the missing unit is reported, so the nines become zeros
        // although the call fails. The name is compared through std::string because comparing two
        // char pointers would compare addresses, not text.
        if (c.name == std::string("no unit")) {
            EXPECT_EQ(rect, (Roi{0, 0, 0, 0, 0}));
        }
        // The five words arrive at the unit in the caller's order and without scaling.
        if (c.request == UVC_SET_CUR) {
            EXPECT_EQ(*rig.Extended().Roi(), (sim::RoiWords{30, 40, 130, 240, 4}));
        }
    }
}

// HasROIControl both returns whether a region control exists and stores which kind to use. Face
// exposure matters only when both kinds are present: it then turns the choice from extended to
// standard. With the extended control alone, the flag changes nothing. One listed module is
// reported as having no control even though both are offered.
TEST(RoiControl, ExtendedControlWinsWithoutFaceExposure) {
    struct Case {
        const char* name;
        bool standard;
        bool extendedRoi;
        UINT32 faceAE;
        USHORT vid, pid;
        BOOL result;
        UINT32 type;
    } cases[] = {
        {"both, no face AE", true, true, 0, 0x3E71, 0x5A02, TRUE, ROI_CONTROL_EXTENDED},
        {"both, face AE", true, true, 1, 0x3E71, 0x5A02, TRUE, ROI_CONTROL_UVC15},
        {"standard only", true, false, 0, 0x3E71, 0x5A02, TRUE, ROI_CONTROL_UVC15},
        {"extended only, face AE", false, true, 1, 0x3E71, 0x5A02, TRUE, ROI_CONTROL_EXTENDED},
        {"neither", false, false, 0, 0x3E71, 0x5A02, FALSE, ROI_CONTROL_NONE},
        {"maker's module without ROI", true, true, 0, 0x7A4D, 0x7A90, FALSE, ROI_CONTROL_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options = RigOptions().StandardRoi(c.standard).Usb(c.vid, c.pid);
        options.extended.roi = c.extendedRoi;
        VendorRig rig(options);
        rig.Dmft()->m_deviceConfig.EnableFaceAE = c.faceAE;
        EXPECT_EQ(rig.Dmft()->HasROIControl(), c.result);
        EXPECT_EQ(rig.Dmft()->m_ROIControlType, c.type);
        // The driver is asked exactly once for ordinary modules, even when the extended control
        // ends up chosen or the driver has no standard control. For the excluded module the answer
        // is given without asking the driver at all.
        EXPECT_EQ(rig.Driver().RoiRequests(), c.vid == 0x7A4D ? 0 : 1);
    }
}

TEST(FeatureProbes, ExposureControlFollowsTheDriver) {
    for (bool exposure : {true, false}) {
        SCOPED_TRACE(exposure);
        RigOptions options;
        // Camera control id 4 is the one that decides; a driver that offers only id 3 counts as
        // having no exposure control.
        options.cameraControlIds = exposure ? std::vector<uint32_t>{3, 4} : std::vector<uint32_t>{3};
        VendorRig rig(options);
        // Starting from 7, a value that is neither answer, proves that the check stores a result
        // in both cases instead of leaving an old one behind.
        rig.Dmft()->m_bSupportExposureControl = 7;
        rig.Dmft()->CheckExposureControl();
        EXPECT_EQ(rig.Dmft()->m_bSupportExposureControl, exposure ? 1u : 0u);
    }
}

// ---- Region conversions.

TEST(RegionConversion, ScalesClampsAndNeverDividesByZero) {
    // Top and bottom scale by the heights, left and right by the widths, and the fifth word passes
    // through. Results are truncated: 101 * 720 / 1080 is 67.3 and gives 67. An axis with a zero
    // source or target size is left unscaled while the other still scales, so a zero source width
    // leaves 20 and 40 alone but doubles 10 and 30.
    struct Case {
        const char* name;
        UINT32 fromW, fromH, toW, toH;
        Roi in;
        USHORT vid, pid;
        Roi out;
    } cases[] = {
        {"double", 1280, 720, 2560, 1440, {0, 0, 720, 1280, 7}, 0x3E71, 0x5A02, {0, 0, 1440, 2560, 7}},
        {"same size", 1280, 720, 1280, 720, {11, 22, 33, 44, 1}, 0x3E71, 0x5A02, {11, 22, 33, 44, 1}},
        {"truncated", 1920, 1080, 1280, 720, {101, 101, 1079, 1919, 0}, 0x3E71, 0x5A02, {67, 67, 719, 1279, 0}},
        {"zero source width", 0, 720, 1280, 1440, {10, 20, 30, 40, 0}, 0x3E71, 0x5A02, {20, 20, 60, 40, 0}},
        {"zero target height", 640, 480, 1280, 0, {10, 20, 30, 40, 0}, 0x3E71, 0x5A02, {10, 40, 30, 80, 0}},
        {"all zero", 0, 0, 0, 1, {10, 20, 30, 40, 0}, 0x3E71, 0x5A02, {10, 20, 30, 40, 0}},
        {"clamped", 100, 100, 400000, 400000, {0, 0, 50, 60000, 0}, 0x3E71, 0x5A02, {0, 0, 65535, 65535, 0}},
        {"top margin module", 640, 480, 640, 480, {10, 0, 500, 600, 0}, 0x6A8C, 0x8E2F, {46, 0, 500, 600, 0}},
        {"top margin, whole frame", 640, 480, 640, 480, {0, 0, 480, 640, 0}, 0xE6C3, 0x8E1D, {0, 0, 480, 640, 0}},
        {"top margin, enough", 640, 480, 640, 480, {50, 0, 500, 600, 0}, 0xE6C3, 0x8E1D, {50, 0, 500, 600, 0}},
    };
    // Clamping is to the USHORT range, not to the target frame: 50 * 4000 becomes 65535, but a
    // bottom of 500 survives in a 480-line frame. For the top margin modules a top of 10 becomes
    // 46, a top of 50 stays, and a region covering the whole frame keeps its top of 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Roi out{};
        CQsDMFT::ConvertRegion(out.data(), c.fromW, c.fromH, c.toW, c.toH, c.in.data(), c.vid, c.pid);
        EXPECT_EQ(out, c.out);
        Roi inPlace = c.in;  // the output may be the input
        CQsDMFT::ConvertRegion(inPlace.data(), c.fromW, c.fromH, c.toW, c.toH, inPlace.data(), c.vid, c.pid);
        EXPECT_EQ(inPlace, c.out);
    }
}

// The member form converts from output size to input size, here by 1.5, so {10, 20, 100, 200}
// becomes {15, 30, 150, 300}. The listed module gets its region back unscaled even though the
// sizes differ, and so does a stream whose input size is still zero.
TEST(RegionConversion, ToInputUsesTheStreamSizes) {
    struct Case {
        const char* name;
        USHORT vid, pid;
        UINT32 outW, outH, inW, inH;
        Roi out;
    } cases[] = {
        {"scaled", 0x3E71, 0x5A02, 1280, 720, 1920, 1080, {15, 30, 150, 300, 1}},
        {"listed module", 0x6B1F, 0x3B27, 1280, 720, 1920, 1080, {10, 20, 100, 200, 1}},
        {"no source size", 0x3E71, 0x5A02, 1280, 720, 0, 0, {10, 20, 100, 200, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VendorRig rig(RigOptions().Usb(c.vid, c.pid));
        CQsDMFT* t = rig.Dmft();
        t->m_dwOutputWidth = c.outW;
        t->m_dwOutputHeight = c.outH;
        t->m_dwInputWidth = c.inW;
        t->m_dwInputHeight = c.inH;
        const Roi in{10, 20, 100, 200, 1};
        Roi out{};
        t->ConvertRegionToInput(out.data(), in.data());
        EXPECT_EQ(out, c.out);
    }
}

// ---- Gray mode.

TEST(GrayMode, ExtendedColorEnableComesFirst) {
    // The argument means colour enabled, so 0 asks for gray and 1 for colour. When the extended
    // unit has the colour control, the value goes there as it is and the chip sees no transfer at
    // all.
    VendorRig rig;
    EXPECT_EQ(rig.Dmft()->SetGrayMode(0), S_OK);
    EXPECT_EQ(rig.Extended().Value(sim::kXuColorEnable), 0);
    EXPECT_EQ(rig.Dmft()->SetGrayMode(1), S_OK);
    EXPECT_EQ(rig.Extended().Value(sim::kXuColorEnable), 1);
    EXPECT_TRUE(rig.Chip().Transfers().empty());
}

TEST(GrayMode, VendorRoadLeavesTheChipMemory) {
    // The road depends on the hardware version or the product id. 0x4105 masks to 0x4000 and takes
    // the 0xFD01 road; 0x5312 masks to 0x5010 and does not, unless the product is 0x7E03. Gray
    // sets the bit, as in 0x22 to 0x32, and colour clears it. The colour rows start with the bit
    // already clear, and the write is still made.
    struct Case {
        const char* name;
        USHORT hardwareVersion;
        USHORT pid;
        UINT32 colorEnable;
        std::vector<sim::ChipMemoryWrite> writes;
    } cases[] = {
        // (version & 0xF0F0) == 0x4000: bit 2 of 0xFD01.
        {"0x4105 gray", 0x4105, 0x5A02, 0, {{0xFD01, 0x05}}},
        {"0x4105 colour", 0x4105, 0x5A02, 1, {{0xFD01, 0x01}}},
        {"product 7E03 gray", 0x5312, 0x7E03, 0, {{0xFD01, 0x05}}},
        // Elsewhere bit 4 of 0x8002, with 0xFE96 written back as it was.
        {"0x5312 gray", 0x5312, 0x5A02, 0, {{0x8002, 0x32}, {0xFE96, 0x3C}}},
        {"0x5312 colour", 0x5312, 0x5A02, 1, {{0x8002, 0x22}, {0xFE96, 0x3C}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options = RigOptions().Usb(0x3E71, c.pid);
        // Without the extended colour control, SetGrayMode has to fall back to the vendor unit and
        // the chip.
        options.extended.colorEnable = false;
        // The version is stored low byte first, so 0x4105 lies at 0xFE21 as 0x05, 0x41. The other
        // bytes are the starting values that the expected writes are derived from.
        options.chip.memory = {{0xFE21, {BYTE(c.hardwareVersion & 0xFF), BYTE(c.hardwareVersion >> 8)}},
                               {0xFD01, {0x01}},
                               {0x8002, {0x22}},
                               {0xFE96, {0x3C}}};
        VendorRig rig(options);
        // Must come before SetGrayMode, because the mutex state is recorded with each transfer as
        // it happens and is checked for all of them below.
        rig.Chip().WatchMutex(rig.MutexName());

        EXPECT_EQ(rig.Dmft()->SetGrayMode(c.colorEnable), S_OK);
        EXPECT_EQ(rig.Chip().SensorEffect(), c.colorEnable ? 0x00 : 0x81);
        EXPECT_EQ(rig.Chip().MemoryWrites(), c.writes);
        const std::vector<sim::ChipTransfer> transfers = rig.Chip().Transfers();
        EXPECT_EQ(Seen(transfers).front(), Packet({0x01, 0x8F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
        // Each step takes two transfers, a command and then its data, so index 2 is the command of
        // the second step, the version read. It carries the address 0xFE21 low byte first,
        // followed by the length of 2.
        EXPECT_EQ(Seen(transfers)[2], Packet({0x00, 0xC2, 0x21, 0xFE, 0x02, 0x00, 0x00, 0x00}));
        for (const sim::ChipTransfer& t : transfers) EXPECT_EQ(t.mutex, sim::ChipTransfer::Mutex::Held);
        EXPECT_FALSE(rig.Chip().Flagged());
    }
}

TEST(GrayMode, FailedStepEndsTheSequenceWithOneAbort) {
    RigOptions options;
    options.extended.colorEnable = false;
    // Version 0x5312 selects the 0x8002 road, which has two reads to get through before its first
    // write.
    options.chip.memory = {{0xFE21, {0x12, 0x53}}, {0x8002, {0x22}}, {0xFE96, {0x3C}}};
    VendorRig rig(options);
    moduletest::TraceCapture trace;
    // Data steps: effect, version, FE96 read, then the 0x8002 read fails.
    rig.Chip().FailStep(sim::ChipStep::Data, kFault, 3);
    EXPECT_EQ(rig.Dmft()->SetGrayMode(0), kFault);
    const std::vector<sim::ChipTransfer> transfers = rig.Chip().Transfers();
    // Four steps of two transfers each, the failed one included, plus the closing abort make nine.
    // A retry, or a further step after the failure, would change the count.
    ASSERT_EQ(transfers.size(), 9u);
    EXPECT_EQ(transfers.back().bytes, kAbortPacket);
    // Both memory reads come before either write, so a failed read leaves the chip memory as it
    // was.
    EXPECT_TRUE(rig.Chip().MemoryWrites().empty());
    EXPECT_EQ(trace.Count("<DMFT> 4 cmdXMemRead get fail, hr=0x8007001F\n"), 1u);
}

TEST(GrayMode, WithoutUnitsItIsNotImplemented) {
    // Three ways to have no road: no units at all, an extended unit without colour control and no
    // vendor unit beside it, and dummy units in both places. The caller sees the same E_NOTIMPL
    // for each.
    VendorRig none(RigOptions().Vendor(UnitKind::Absent).Extended(UnitKind::Absent));
    EXPECT_EQ(none.Dmft()->SetGrayMode(0), E_NOTIMPL);

    RigOptions noColor = RigOptions().Vendor(UnitKind::Absent);
    noColor.extended.colorEnable = false;
    VendorRig extendedOnly(noColor);
    EXPECT_EQ(extendedOnly.Dmft()->SetGrayMode(0), E_NOTIMPL);

    VendorRig dummy(RigOptions().Vendor(UnitKind::Dummy).Extended(UnitKind::Dummy));
    EXPECT_EQ(dummy.Dmft()->SetGrayMode(0), E_NOTIMPL);
}

// ---- Probes, switches and the KDV mode.

TEST(FeatureProbes, ColorAndPrivacyEnableAndBlur) {
    // The extended control is looked at first: the first row passes with class 4, which fails on
    // its own in the last row, and leaves the vendor flag at 0. Without that control, classes 1
    // and 2 qualify through the vendor road and set the flag.
    struct Case {
        const char* name;
        bool colorControl;
        ULONGLONG subscriber;  // option bits low, class byte at 32
        BOOL result;
        UINT32 vendorColor;
    } cases[] = {
        {"extended control", true, 4ull << 32, TRUE, 0},
        {"class 1", false, 1ull << 32, TRUE, 1},
        {"class 2", false, 2ull << 32, TRUE, 1},
        {"class 3, narrow PTZ", false, (3ull << 32) | 0x800000, FALSE, 0},
        {"class 4", false, 4ull << 32, FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions options;
        options.extended.colorEnable = c.colorControl;
        VendorRig rig(options);
        rig.Dmft()->m_SubscriberSubclass = c.subscriber;
        EXPECT_EQ(rig.Dmft()->CheckColorEnableControl(), c.result);
        EXPECT_EQ(rig.Dmft()->m_bVendorColorEnable, c.vendorColor);
    }

    for (bool privacy : {true, false}) {
        RigOptions options;
        options.extended.privacyEnable = privacy;
        VendorRig rig(options);
        EXPECT_EQ(rig.Dmft()->CheckPrivacyEnableControl(), privacy ? TRUE : FALSE);
        // The setter is called whether or not the probe succeeded. It must write its one selector
        // when the control exists and send nothing when it does not.
        rig.Dmft()->SetPrivacyEnableCtrl(1);
        EXPECT_EQ(WrittenSelectors(rig.Extended()), privacy ? std::vector<ULONG>{sim::kXuPrivacyEnable}
                                                            : std::vector<ULONG>{});
    }
    VendorRig noUnit(RigOptions().Extended(UnitKind::Absent));
    EXPECT_FALSE(noUnit.Dmft()->CheckPrivacyEnableControl());
    // There is no result to check; the call only has to return when the extended unit is absent.
    noUnit.Dmft()->SetPrivacyEnableCtrl(1);

    for (bool segmentation : {true, false}) {
        RigOptions options;
        options.chip.backgroundSegmentation = segmentation;
        VendorRig rig(options);
        EXPECT_EQ(rig.Dmft()->IsSupportBlurControl(), segmentation ? TRUE : FALSE);
    }
}

TEST(FeatureProbes, LockCallbacksSetTheirSelectors) {
    VendorRig rig;
    moduletest::TraceCapture trace;
    // The callbacks take a pointer to the lock byte. Switching off is a write of 0 and not a
    // skipped write, so the AF selector still appears in the list below.
    const BYTE on = 1, off = 0;
    rig.Dmft()->AELockCB(&on);
    rig.Dmft()->AFLockCB(&off);
    rig.Dmft()->AWBLockCB(&on);
    EXPECT_EQ(WrittenSelectors(rig.Extended()), (std::vector<ULONG>{sim::kXuAeLock, sim::kXuAfLock, sim::kXuAwbLock}));
    EXPECT_EQ(rig.Extended().Value(sim::kXuAeLock), 1);
    EXPECT_EQ(rig.Extended().Value(sim::kXuAfLock), 0);
    EXPECT_EQ(rig.Extended().Value(sim::kXuAwbLock), 1);

    // The trace capture spans both rigs, so the AE callback is expected to have logged twice: once
    // with success from the first rig, and once with E_POINTER (0x80004003) from this one without
    // a unit.
    VendorRig noUnit(RigOptions().Extended(UnitKind::Absent));
    noUnit.Dmft()->AELockCB(&on);
    EXPECT_EQ(trace.Count("<DMFT> AELockCB hr = 0x00000000\n"), 1u);
    EXPECT_EQ(trace.Count("<DMFT> AELockCB hr = 0x80004003\n"), 1u);
}

TEST(KdvMode, PrivacyTypeMapsToTheFirmwareMode) {
    // Types 1, 3 and 4 are sent as they are, while 5 is sent as 3 and 6 as 4. Type 0 sends nothing
    // at all, which is different from sending a mode of 0.
    struct Case {
        UINT32 privacyType;
        std::optional<int64_t> mode;  // empty: nothing sent
    } cases[] = {{0, std::nullopt}, {1, 1}, {3, 3}, {4, 4}, {5, 3}, {6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.privacyType);
        VendorRig rig;
        rig.Dmft()->m_dwPrivacyType = c.privacyType;
        rig.Dmft()->SetPelkarKDVMode();
        if (c.mode) {
            EXPECT_EQ(WrittenSelectors(rig.Extended()), std::vector<ULONG>{sim::kXuKdvMode});
            EXPECT_EQ(rig.Extended().Value(sim::kXuKdvMode), *c.mode);
        } else {
            EXPECT_TRUE(rig.Extended().Writes().empty());
        }
    }

    // A YELK unit takes the stored shutter setting instead.
    VendorRig yelk(RigOptions().Yelk());
    // Type 6 would send mode 4 to the extended unit on an ordinary rig. Here that unit must stay
    // untouched, and the shutter value 2 goes out as four bytes, low byte first.
    yelk.Dmft()->m_dwPrivacyType = 6;
    yelk.Dmft()->m_dwYelkPrivacyShutter = 2;
    yelk.Dmft()->SetPelkarKDVMode();
    EXPECT_TRUE(yelk.Extended().Writes().empty());
    ASSERT_EQ(yelk.Yelk().Writes().size(), 1u);
    EXPECT_EQ(yelk.Yelk().Writes()[0].selector, kYelkShutterSelector);
    EXPECT_EQ(yelk.Yelk().Writes()[0].data, (std::vector<uint8_t>{2, 0, 0, 0}));
}

// ---- Registry reads.

namespace {

constexpr wchar_t kVideoMap[] = L"HARDWARE\\DEVICEMAP\\VIDEO";
constexpr char kAdapterGuid[] = "{5B45201D-F2F2-4F3B-85BB-30FF1F953599}";

// Writes under HKEY_LOCAL_MACHINE, so a ScopedMemoryStore should be in scope before the call. The
// size is in bytes and includes the terminating null, as REG_SZ data requires. The function
// returns void because the ASSERT macros need that.
void SetString(const wchar_t* path, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace

TEST(DisplayOrientation, ReadFromTheFirstAttachedAdapter) {
    // Each backslash is escaped twice, once for C++ and once for the .reg text, so four in the
    // source make one in the stored path. Two entries name instances of the same adapter GUID and
    // the third names a services path.
    const std::string adapters = std::string("[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\VIDEO]\n") +
                                 "\"\\\\Device\\\\Video0\"=\"\\\\Registry\\\\Machine\\\\System\\\\CurrentControlSet\\\\"
                                 "Control\\\\Video\\\\" +
                                 kAdapterGuid + "\\\\0000\"\n" +
                                 "\"\\\\Device\\\\Video1\"=\"\\\\Registry\\\\Machine\\\\System\\\\CurrentControlSet\\\\"
                                 "Control\\\\Video\\\\" +
                                 kAdapterGuid + "\\\\0001\"\n" +
                                 "\"\\\\Device\\\\Video2\"=\"\\\\Registry\\\\Machine\\\\System\\\\CurrentControlSet\\\\"
                                 "Services\\\\BasicDisplay\\\\Device0\"\n";
    // The settings key is the part of the mapped path after CurrentControlSet, placed under
    // Control\\UnitedVideo; the difference in case does not matter because registry key names
    // ignore it. A .reg dword is read as hexadecimal while to_string writes decimal, so the
    // numbers passed in must stay below 10.
    auto adapterKey = [](const char* instance, int attached, int orientation) {
        return std::string("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\UnitedVideo\\CONTROL\\VIDEO\\") +
               kAdapterGuid + "\\" + instance + "]\n\"Attach.ToDesktop\"=dword:" + std::to_string(attached) +
               "\n\"DefaultSettings.Orientation\"=dword:" + std::to_string(orientation) + "\n";
    };
    // The first attached adapter in map order wins: with both attached the answer is 2, and with
    // only the second attached it is 3. An orientation stored for a detached adapter is ignored,
    // and 0 is the answer when nothing qualifies.
    struct Case {
        const char* name;
        std::string fixture;
        UINT32 orientation;
    } cases[] = {
        {"no video map", "", 0},
        {"no adapter attached", adapters + adapterKey("0000", 0, 1) + adapterKey("0001", 0, 2), 0},
        {"first adapter", adapters + adapterKey("0000", 1, 2) + adapterKey("0001", 1, 3), 2},
        {"second adapter", adapters + adapterKey("0000", 0, 2) + adapterKey("0001", 1, 3), 3},
        {"adapter key missing", adapters, 0},
        {"services path of the first adapter",
         "[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\VIDEO]\n"
         "\"\\\\Device\\\\Video0\"=\"\\\\Registry\\\\Machine\\\\System\\\\CurrentControlSet\\\\Services\\\\"
         "BasicDisplay\\\\Device0\"\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\UnitedVideo\\Services\\BasicDisplay\\Device0]\n"
         "\"Attach.ToDesktop\"=dword:1\n\"DefaultSettings.Orientation\"=dword:1\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps the keys of one fixture from being seen by the next.
        plat::registry::ScopedMemoryStore registry;
        std::string error;
        ASSERT_TRUE(plat::registry::ImportRegText("Windows Registry Editor Version 5.00\n\n" + c.fixture, &error))
            << error;
        // The free function and the static member of the same name must give the same answer.
        EXPECT_EQ(GetDisplayOrientation(), c.orientation);
        EXPECT_EQ(CQsDMFT::GetDisplayOrientation(), c.orientation);
    }
}

TEST(DisplayOrientation, OverLongRegistryPathsAreRefused) {
    const std::wstring guid = L"\\{5b45201d-f2f2-4f3b-85bb-30ff1f953599}";
    // The first path has 24 + 300 + 39 + 5 = 368 characters. The second has 9 + 39 + 1 + 209 =
    // 258, which fits with its null, but the GUID and the tail alone are 249 characters, and the
    // 58 of the root bring them to 307.
    struct Case {
        const char* name;
        std::wstring devicePath;
    } cases[] = {
        // Longer than the 260-character buffer it is read into.
        {"value too long", L"\\Registry\\Machine\\System" + std::wstring(300, L'x') + guid + L"\\0000"},
        // Fits the buffer, but the key path built from it (under a 58-character root) would not.
        {"key path too long", L"\\Registry" + guid + L"\\" + std::wstring(259 - 10 - guid.size() - 1, L'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::registry::ScopedMemoryStore registry;
        SetString(kVideoMap, L"\\Device\\Video0", c.devicePath);
        // A refused path counts as no adapter, so the result is the same 0 as for an empty
        // registry.
        EXPECT_EQ(GetDisplayOrientation(), 0u);
    }
}

TEST(CustomerPrivacyStatus, ZeroMeansOpen) {
    // Open needs a stored value of 0. A missing key or a missing value must not be taken for zero:
    // both read as not open, just like a status of 1.
    struct Case {
        const char* name;
        const char* fixture;
        BOOL open;
    } cases[] = {
        {"no key", "", FALSE},
        {"no value", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZORVI\\KorbuDMFT\\Settings]\n", FALSE},
        {"status 0", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZORVI\\KorbuDMFT\\Settings]\n\"CameraStatus\"=dword:0\n", TRUE},
        {"status 1", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ZORVI\\KorbuDMFT\\Settings]\n\"CameraStatus\"=dword:1\n", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::registry::ScopedMemoryStore registry;
        ASSERT_TRUE(plat::registry::ImportRegText(std::string("Windows Registry Editor Version 5.00\n\n") + c.fixture));
        EXPECT_EQ(CQsDMFT::ReadZorviPrivacyStatus(), c.open);
    }
}
