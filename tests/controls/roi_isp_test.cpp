// The region-of-interest ISP control and its completion by the 3A polling thread, on a simulated
// camera streaming 1280x720: the device rectangle, the face-region list, the throttle, the stored
// request, the checks of malformed requests, and the polls.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <chrono>
#include <thread>

#include "controls/Poll3AStatus.h"
#include "extended_rig.h"
#include "plat/clock.h"

namespace {

using namespace exttest;

constexpr ULONG kIsp = KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL;
constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
constexpr ULONG kQ31 = 0x80000000u;
constexpr ULONG kExposure = 12, kFocus = 13, kWhiteBalance = 11;
constexpr INT32 kFace = 1, kTouch = 0;

struct RegionSpec {
    double left, top, right, bottom;
    INT32 type;
};
struct ControlSpec {
    ULONG id;
    std::vector<RegionSpec> regions;
};

ULONG Q31(double f) { return ULONG(f * double(kQ31)); }

// An ISP request as an application lays it out; `statedSize` replaces the Size field when given.
TailBuffer IspRequest(const std::vector<ControlSpec>& controls, std::optional<ULONG> statedSize = {},
                      size_t extra = 0) {
    size_t size = 16;
    for (const ControlSpec& c : controls) size += 16 + 40 * c.regions.size();
    TailBuffer b(32 + size + extra, 0);
    b.Write<ULONG>(0, 1);
    b.Write<ULONG>(8, ULONG(32 + size));
    b.Write<ULONGLONG>(16, 0);
    b.Write<ULONG>(32, statedSize.value_or(ULONG(size)));
    b.Write<ULONG>(36, ULONG(controls.size()));
    size_t offset = 48;
    for (const ControlSpec& c : controls) {
        b.Write<ULONG>(offset, c.id);
        b.Write<ULONG>(offset + 4, ULONG(c.regions.size()));
        offset += 16;
        for (const RegionSpec& r : c.regions) {
            b.Write<ULONG>(offset, Q31(r.left));
            b.Write<ULONG>(offset + 4, Q31(r.top));
            b.Write<ULONG>(offset + 8, Q31(r.right));
            b.Write<ULONG>(offset + 12, Q31(r.bottom));
            b.Write<INT32>(offset + 28, r.type);
            offset += 40;
        }
    }
    return b;
}

// A streaming 1280x720 camera whose regions steer exposure, white balance and focus.
class RoiRig : public ExtRig {
public:
    explicit RoiRig(const exttest::Setup& setup = {}) : ExtRig(setup) {
        CQsDMFT* t = Dmft();
        t->m_dwStreamingState = 2;
        t->m_dwOutputWidth = t->m_dwInputWidth = 1280;
        t->m_dwOutputHeight = t->m_dwInputHeight = 720;
        TailBuffer caps(96, 0);
        EXPECT_EQ(Get(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, caps), S_OK);
        EXPECT_EQ(t->m_dwRoiAutoControls, 0x700u);
    }
    ~RoiRig() { EXPECT_TRUE(WaitForPoll3AThreads(10000)); }
    sim::RoiWords Roi() { return *Unit().Roi(); }
};

const sim::RoiWords kUntouchedRoi{0, 0, 1080, 1920, 0x0D};  // the simulated maximum, as it starts

TEST(RoiIsp, NoControlMeansTheFullFrame) {
    RoiRig rig;
    {
        CAutoLock lock(&MetadataLock);
        rig.Dmft()->m_vFaceRoi.push_back({1, 2, 3, 4});
    }
    HANDLE event = rig.Enable(kIsp);
    moduletest::TraceCapture trace;
    TailBuffer request = IspRequest({});
    EXPECT_EQ(rig.Set(kIsp, request), S_OK);
    EXPECT_EQ(rig.Roi(), (sim::RoiWords{0, 0, 719, 1279, 0x0D}));
    EXPECT_EQ(rig.Unit().Value(sim::kXuRoiLock), std::optional<int64_t>(0));
    EXPECT_TRUE(rig.Dmft()->m_vFaceRoi.empty());
    EXPECT_TRUE(trace.Logged("No AE/AF/AWB Exist\n"));
    EXPECT_TRUE(Signalled(event));
}

// A face at (0.25, 0.25)-(0.75, 0.75) of 1280x720: the face list in output pixels, the device
// rectangle, and the completion by the poll (the status converges at the first read).
TEST(RoiIsp, FaceRegionGivesTheListTheRectangleAndThePoll) {
    RoiRig rig;
    rig.Dmft()->m_bSkipExternalRoi = 0;  // the customisation's closing step sets it for every device
    HANDLE event = rig.Enable(kIsp);
    const size_t reads = rig.Unit().StatusReads();
    TailBuffer request = IspRequest({{kExposure, {{0.25, 0.25, 0.75, 0.75, kFace}}}});
    EXPECT_EQ(rig.Set(kIsp, request), S_OK);
    {
        CAutoLock lock(&MetadataLock);
        ASSERT_EQ(rig.Dmft()->m_vFaceRoi.size(), 1u);
        const RECT r = rig.Dmft()->m_vFaceRoi[0];
        EXPECT_EQ(r.left, 320);
        EXPECT_EQ(r.top, 180);
        EXPECT_EQ(r.right, 960);
        EXPECT_EQ(r.bottom, 540);
    }
    EXPECT_EQ(rig.Roi()[0], 180);
    EXPECT_EQ(rig.Roi()[1], 320);
    EXPECT_EQ(rig.Roi()[2], 540);
    EXPECT_EQ(rig.Roi()[3], 960);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitForPoll3AThreads(5000));
    EXPECT_EQ(rig.Unit().StatusReads() - reads, 1u);  // met at the first read, no sleep
    // Without face tracking a second request replaces the list.
    rig.Dmft()->m_lastFaceTime = 0;
    TailBuffer second = IspRequest({{kExposure, {{0.0, 0.0, 0.5, 0.5, kFace}, {0.5, 0.5, 1.0, 1.0, kFace}}}});
    EXPECT_EQ(rig.Set(kIsp, second), S_OK);
    CAutoLock lock(&MetadataLock);
    EXPECT_EQ(rig.Dmft()->m_vFaceRoi.size(), 2u);
}

TEST(RoiIsp, FaceRequestsAreThrottled) {
    plat::ManualClock clock;
    plat::ScopedClock scope(clock);
    RoiRig rig;
    HANDLE event = rig.Enable(kIsp);
    TailBuffer first = IspRequest({{kExposure, {{0.25, 0.25, 0.75, 0.75, kFace}}}});
    EXPECT_EQ(rig.Set(kIsp, first), S_OK);
    EXPECT_TRUE(WaitForPoll3AThreads(5000));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    const sim::RoiWords after = rig.Roi();
    clock.AdvanceMs(300);
    moduletest::TraceCapture trace;
    TailBuffer second = IspRequest({{kExposure, {{0.0, 0.0, 0.5, 0.5, kFace}}}});
    EXPECT_EQ(rig.Set(kIsp, second), S_OK);
    bool skipped = false;
    for (const std::string& line : trace.Lines()) skipped |= line.rfind("Skip face ROI control", 0) == 0;
    EXPECT_TRUE(skipped);
    EXPECT_TRUE(Signalled(event));
    EXPECT_EQ(rig.Roi(), after);
    clock.AdvanceMs(300);
    EXPECT_EQ(rig.Set(kIsp, second), S_OK);
    EXPECT_NE(rig.Roi(), after);
}

TEST(RoiIsp, DisabledTouchExposureSkipsOnlyTheRectangle) {
    RoiRig rig;
    rig.Dmft()->m_DisableTouchAE = 1;
    HANDLE event = rig.Enable(kIsp);
    const sim::RoiWords before = rig.Roi();
    const size_t reads = rig.Unit().StatusReads();
    moduletest::TraceCapture trace;
    TailBuffer request = IspRequest({{kExposure, {{0.1, 0.1, 0.2, 0.2, kTouch}}}});
    EXPECT_EQ(rig.Set(kIsp, request), S_OK);
    EXPECT_TRUE(trace.Logged("<DMFT>  Skip ROI\n"));
    EXPECT_EQ(rig.Roi(), before);
    EXPECT_EQ(rig.Dmft()->m_bTouchRoi.load(), 1u);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);  // the polling still ran
    EXPECT_TRUE(WaitForPoll3AThreads(5000));
    EXPECT_GT(rig.Unit().StatusReads(), reads);
}

TEST(RoiIsp, AnEmptyRectangleSendsTheFullFrame) {
    RoiRig rig;
    TailBuffer request = IspRequest({{kFocus, {{0.5, 0.2, 0.5, 0.6, kTouch}}}});
    EXPECT_EQ(rig.Set(kIsp, request), S_OK);
    EXPECT_EQ(rig.Roi()[2], 719);
    EXPECT_EQ(rig.Roi()[3], 1279);
    EXPECT_EQ(rig.Dmft()->m_bNeedWaitFocusReady.load(), 1u);
}

// A GET returns the stored request byte for byte; before any SET an empty one.
TEST(RoiIsp, GetReturnsTheStoredRequest) {
    RoiRig rig;
    TailBuffer empty(48, 0xAB);
    EXPECT_EQ(rig.Get(kIsp, empty), S_OK);
    EXPECT_EQ(empty.Read<ULONG>(8), 48u);
    EXPECT_EQ(empty.Read<ULONG>(32), 16u);
    EXPECT_EQ(empty.Read<ULONG>(36), 0u);
    TailBuffer request = IspRequest({{kWhiteBalance, {{0.1, 0.2, 0.3, 0.4, kTouch}}}, {kFocus, {}}});
    EXPECT_EQ(rig.Set(kIsp, request), S_OK);
    const ULONG size = request.Read<ULONG>(32);
    ULONG returned = 0;
    EXPECT_EQ(rig.Send(kIsp, KSPROPERTY_TYPE_GET, nullptr, &returned), kMoreData);
    EXPECT_EQ(returned, 32 + size);
    TailBuffer shortRead(32 + size - 1);
    EXPECT_EQ(rig.Send(kIsp, KSPROPERTY_TYPE_GET, &shortRead, &returned), kMoreData);
    TailBuffer read(32 + size, 0);
    EXPECT_EQ(rig.Get(kIsp, read), S_OK);
    const std::vector<BYTE> sent = request.bytes(), got = read.bytes();
    EXPECT_EQ(std::vector<BYTE>(got.begin() + 32, got.end()), std::vector<BYTE>(sent.begin() + 32, sent.end()));
    EXPECT_EQ(read.Read<ULONG>(8), 48u);
    EXPECT_EQ(read.Read<ULONGLONG>(24), 0xC000000000000000ull);
    EXPECT_EQ(read.Read<ULONG>(4), 0xFFFFFFFFu);
}

// Malformed requests are refused before anything is read past the caller's data or the stated
// size: nothing stored, no device write, no event.
TEST(RoiIsp, MalformedRequestsAreRefusedWithoutOverRead) {
    RoiRig rig;
    HANDLE event = rig.Enable(kIsp);
    const sim::RoiWords before = rig.Roi();
    struct Case {
        const char* what;
        TailBuffer request;
    };
    std::vector<Case> cases;
    cases.push_back({"stated size below 16", IspRequest({}, 15)});
    cases.push_back({"stated size past the data", IspRequest({{kExposure, {{0, 0, 1, 1, 0}}}}, 16 + 16 + 40 + 1)});
    cases.push_back({"regions past the stated size", IspRequest({{kExposure, {{0, 0, 1, 1, 0}}}}, 16 + 16 + 39)});
    {
        TailBuffer b = IspRequest({{kExposure, {}}});
        b.Write<ULONG>(36, 2);  // a second control that is not there
        cases.push_back({"count past the controls", std::move(b)});
    }
    {
        TailBuffer b = IspRequest({{kExposure, {}}});
        b.Write<ULONG>(52, 0xFFFFFFFFu);  // a region count whose bytes wrap 32 bits
        cases.push_back({"region count that wraps", std::move(b)});
    }
    {
        TailBuffer b = IspRequest({});
        b.Write<ULONG>(36, 0xFFFFFFFFu);
        cases.push_back({"count 0xFFFFFFFF", std::move(b)});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rig.Set(kIsp, c.request), kMoreData);
        EXPECT_EQ(rig.Roi(), before);
        EXPECT_FALSE(Signalled(event));
    }
    TailBuffer read(48, 0);
    EXPECT_EQ(rig.Get(kIsp, read), S_OK);
    EXPECT_EQ(read.Read<ULONG>(32), 16u);  // nothing was stored
    for (ULONG length = 1; length < 48; ++length) {
        TailBuffer shortSet(length);
        ULONG returned = 0;
        EXPECT_EQ(rig.Send(kIsp, KSPROPERTY_TYPE_SET, &shortSet, &returned), kMoreData);
        EXPECT_EQ(returned, 48u);
    }
}

// The poll: the counts met from the start, focus settled at 1 or 4 while it is waited for, the
// time-out after twenty reads with the event, and the transform held until the thread ends.
TEST(Poll3A, ReadsUntilSettledOrTwenty) {
    struct Case {
        const char* what;
        std::vector<sim::Status3A> script;
        CQsDMFT::Poll3ARequest counts;
        UINT32 waitFocus;
        size_t reads;
    } cases[] = {
        {"AE met at once", {{1, 0, 0, 0}}, {nullptr, 1, 0, 0}, 0, 1},
        {"AF without waiting", {{0, 2, 0, 0}}, {nullptr, 0, 0, 1}, 0, 1},
        {"AF 4 settles", {{0, 2, 0, 0}, {0, 4, 0, 0}}, {nullptr, 0, 0, 1}, 1, 2},
        {"AF 1 settles", {{0, 3, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}}, {nullptr, 0, 0, 1}, 1, 3},
        {"AWB after AE", {{1, 0, 0, 0}, {1, 0, 1, 0}}, {nullptr, 1, 1, 0}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoiRig rig;
        CExtendedProperty* isp = AddExtendedProperty(rig.Controller(), kIsp, nullptr, rig.Dmft());
        rig.Unit().Script3AStatus(c.script);
        rig.Dmft()->m_bNeedWaitFocusReady = c.waitFocus;
        HANDLE event = rig.Enable(kIsp);
        const size_t before = rig.Unit().StatusReads();
        CQsDMFT::Poll3ARequest request = c.counts;
        request.property = isp;
        Poll3AStatus(rig.Dmft(), request);
        EXPECT_EQ(rig.Unit().StatusReads() - before, c.reads);
        EXPECT_TRUE(Signalled(event));
    }
}

TEST(Poll3A, TimesOutAfterTwentyReadsHoldingTheTransform) {
    RoiRig rig;
    rig.Unit().Script3AStatus({{1, 2, 1, 0}});  // focus never settles
    HANDLE event = rig.Enable(kIsp);
    moduletest::TraceCapture trace;
    const size_t before = rig.Unit().StatusReads();
    TailBuffer request = IspRequest({{kFocus, {{0.4, 0.4, 0.6, 0.6, kTouch}}}});
    EXPECT_EQ(rig.Set(kIsp, request), S_OK);
    EXPECT_EQ(rig.Dmft()->m_bNeedWaitFocusReady.load(), 1u);
    EXPECT_FALSE(Signalled(event));  // the thread raises it
    // The thread's reference: one more than once it has ended.
    IMFDeviceTransform* transform = rig.Rig().Transform();
    transform->AddRef();
    const ULONG whilePolling = transform->Release();
    // A second request meanwhile waits for the running thread.
    TailBuffer again = IspRequest({{kWhiteBalance, {{0.4, 0.4, 0.6, 0.6, kTouch}}}});
    EXPECT_EQ(rig.Set(kIsp, again), S_OK);
    EXPECT_TRUE(WaitForPoll3AThreads(10000));
    transform->AddRef();
    EXPECT_EQ(transform->Release(), whilePolling - 1);
    EXPECT_TRUE(Signalled(event));
    EXPECT_TRUE(trace.Logged("<Polling> timeout\n"));
    EXPECT_EQ(rig.Unit().StatusReads() - before, 20u + 1u);  // the second request settles at once
}

}  // namespace
