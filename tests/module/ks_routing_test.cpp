// KS request routing of the transform's IKsControl face: the checks, the driver road for what the
// controller does not serve (once, unchanged, persisted only when the driver accepts), the photo
// sequence on the monotonic clock, the GET value replacement, HDR forced off, the touch region
// neutralised, malformed region requests passed on untouched, hidden controls, and the method
// and event roads.
#include <gtest/gtest.h>
#include <ksmedia.h>

#include <cstring>
#include <vector>

#include "common/RegistryHelpers.h"
#include "controls/PersistedValues.h"
#include "module/init_rig.h"
#include "plat/clock.h"

namespace {

using inittest::InitRig;
using Microsoft::WRL::ComPtr;

// Requests go in through the transform's IKsControl, and the results are looked for in the
// filter's log, which shows what reached the driver, in the registry, and in the transform's state
// members. KsRoutingTest initialises a one-stream camera for every test, and tests then set
// members directly to choose a route. A GET overwrites the request it was sent with, so requests
// are built anew before they are reused. The value below is the HRESULT form of Win32's
// ERROR_NOT_FOUND.
constexpr HRESULT kHidden = HRESULT(0x80070490);

using moduletest::ControlRequest;

// Builds only the 24-byte header; the payload of an extended property travels in a separate
// buffer, whose first 32 bytes are a KSCAMERA_EXTENDEDPROP_HEADER with its flags at offset 16.
KSPROPERTY Extended(ULONG id, ULONG flags) {
    KSPROPERTY p{};
    p.Set = KSPROPERTYSETID_ExtendedCameraControl;
    p.Id = id;
    p.Flags = flags;
    return p;
}

// SetUp has to initialise before it asks for requests to be served, and it clears the log last so
// that the traffic of initialisation is not counted. m_ks is declared after m_rig and is therefore
// released before the rig goes.
class KsRoutingTest : public ::testing::Test {
protected:
    KsRoutingTest() : m_rig(inittest::LoadProfile("rgb_one_stream")) {}
    void SetUp() override {
        ASSERT_EQ(m_rig.Initialize(), S_OK);
        ASSERT_EQ(m_rig.Transform()->QueryInterface(IID_PPV_ARGS(&m_ks)), S_OK);
        m_rig.Filter().ClearLog();
    }
    // Passes the same structure twice: its leading KSPROPERTY as the request and the whole of it
    // as data, which is how a GET's answer lands in the caller's Value and Flags.
    HRESULT Send(KSPROPERTY_CAMERACONTROL_S* r) {
        ULONG returned = 0;
        return m_ks->KsProperty(&r->Property, sizeof(r->Property), r, sizeof(*r), &returned);
    }
    HRESULT Send(KSPROPERTY* p, std::vector<BYTE>* data) {
        ULONG returned = 0;
        return m_ks->KsProperty(p, sizeof(*p), data->data(), ULONG(data->size()), &returned);
    }
    CQsDMFT* Dmft() { return m_rig.Dmft(); }

    InitRig m_rig;
    ComPtr<IKsControl> m_ks;
};

// The state is checked before the contents: even an empty event or method, which names no set,
// gets the shutdown answer. This holds only before initialisation; after a real Shutdown, requests
// still go on to the driver, as a later test shows.
TEST(KsRoutingBeforeInit, AnUninitialisedTransformAnswersShutdown) {
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    ComPtr<IKsControl> ks;
    ASSERT_EQ(transform.As(&ks), S_OK);
    KSPROPERTY_CAMERACONTROL_S r = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM,
                                           KSPROPERTY_TYPE_GET);
    ULONG returned = 0;
    EXPECT_EQ(ks->KsProperty(&r.Property, sizeof(r.Property), &r, sizeof(r), &returned), MF_E_SHUTDOWN);
    KSEVENT event{};
    EXPECT_EQ(ks->KsEvent(&event, sizeof(event), nullptr, 0, &returned), MF_E_SHUTDOWN);
    KSMETHOD method{};
    EXPECT_EQ(ks->KsMethod(&method, sizeof(method), nullptr, 0, &returned), MF_E_SHUTDOWN);
}

// A KSPROPERTY or KSMETHOD header is 24 bytes, so 23 is the longest length that must be refused. A
// null header and a null place for the returned size are refused as well.
TEST_F(KsRoutingTest, MalformedHeadersAreRefusedBeforeAnyRoute) {
    KSPROPERTY_CAMERACONTROL_S r = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM,
                                           KSPROPERTY_TYPE_GET);
    ULONG returned = 0;
    EXPECT_EQ(m_ks->KsProperty(nullptr, 24, &r, sizeof(r), &returned), E_INVALIDARG);
    EXPECT_EQ(m_ks->KsProperty(&r.Property, sizeof(r.Property), &r, sizeof(r), nullptr), E_INVALIDARG);
    EXPECT_EQ(m_ks->KsProperty(&r.Property, 23, &r, sizeof(r), &returned), E_INVALIDARG);
    KSMETHOD method{};
    EXPECT_EQ(m_ks->KsMethod(&method, sizeof(method), nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_ks->KsMethod(nullptr, sizeof(method), nullptr, 0, &returned), E_INVALIDARG);
    EXPECT_EQ(m_ks->KsMethod(&method, 23, nullptr, 0, &returned), E_INVALIDARG);
    // Shows that the refusals came from the transform and not from the driver.
    EXPECT_TRUE(m_rig.Filter().Log().empty());
}

// The second pass sends 7 where the first sent 5, so the value found at the end can't be left over
// from before the shutdown.
TEST_F(KsRoutingTest, AnUnservedRequestReachesTheDriverOnceUnchangedAlsoAfterShutdown) {
    for (bool afterShutdown : {false, true}) {
        SCOPED_TRACE(afterShutdown);
        if (afterShutdown) {
            ASSERT_EQ(Dmft()->Shutdown(), S_OK);
        }
        // Cleared after Shutdown, so that anything Shutdown itself sends is not counted.
        m_rig.Filter().ClearLog();
        KSPROPERTY_CAMERACONTROL_S set = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM,
                                                 KSPROPERTY_TYPE_SET, afterShutdown ? 7 : 5);
        EXPECT_EQ(Send(&set), S_OK);
        const std::vector<sim::KsRequestRecord> log = m_rig.Filter().Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].id, ULONG(KSPROPERTY_CAMERACONTROL_ZOOM));
        EXPECT_EQ(log[0].flags, ULONG(KSPROPERTY_TYPE_SET));
        // The lengths are checked besides the ids, because a request rebuilt on the way could keep
        // its meaning and still change size.
        EXPECT_EQ(log[0].requestLength, sizeof(KSPROPERTY));
        EXPECT_EQ(log[0].dataLength, sizeof(KSPROPERTY_CAMERACONTROL_S));
        LONG value = 0;
        ULONG flags = 0;
        ASSERT_TRUE(m_rig.Filter().ControlValue(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, &value,
                                                &flags));
        EXPECT_EQ(value, afterShutdown ? 7 : 5);
    }
}

// The refused request carries 0 while 1 is already stored; had it been saved regardless, the last
// check would read 0.
TEST_F(KsRoutingTest, ADriverAcceptedSetIsPersistedAndARefusedOneIsNot) {
    // The handle belongs to the transform, so it is used here but not closed.
    const HKEY key = Dmft()->m_hPropertyKey;
    ASSERT_NE(key, nullptr);
    KSPROPERTY_CAMERACONTROL_S ok = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                            KSPROPERTY_TYPE_SET, 1);
    EXPECT_EQ(Send(&ok), S_OK);
    ULONGLONG stored = 0;
    ASSERT_TRUE(ReadRegistryQWord(key, L"CAMERA_PRIVACY", &stored));
    EXPECT_EQ(UnpackControlValue(stored).value, 1);

    // From here on the driver refuses this one control, and its error must come back to the caller
    // unchanged.
    m_rig.Filter().FailRequests(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, E_ACCESSDENIED);
    KSPROPERTY_CAMERACONTROL_S refused = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                                 KSPROPERTY_TYPE_SET, 0);
    EXPECT_EQ(Send(&refused), E_ACCESSDENIED);
    ASSERT_TRUE(ReadRegistryQWord(key, L"CAMERA_PRIVACY", &stored));
    EXPECT_EQ(UnpackControlValue(stored).value, 1);
}

// A thumbnail SET turns photo mode on at once; a warm-start SET then keeps it if it comes soon
// enough and clears it if not. The steps place the limit after 799 ms and no later than 900 ms.
TEST_F(KsRoutingTest, PhotoModeFollowsTheThumbnailWindowOnTheMonotonicClock) {
    plat::ManualClock clock;
    // Declared after the clock it installs, so it is destroyed first and the manual clock is never
    // in use once it is gone.
    plat::ScopedClock scoped(clock);
    std::vector<BYTE> data(40);
    KSPROPERTY thumbnail = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTHUMBNAIL, KSPROPERTY_TYPE_SET);
    KSPROPERTY warmStart = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART, KSPROPERTY_TYPE_SET);

    (void)Send(&warmStart, &data);  // no thumbnail before it
    EXPECT_EQ(Dmft()->m_bIsPhotoMode.load(), 0u);
    struct Step {
        uint64_t afterMs;
        UINT32 photo;
    };
    // Each step sends a new thumbnail, which starts the window again, so the times do not add up:
    // 799 ms still counts although 500 ms went by in the step before.
    for (const Step s : {Step{500, 1}, Step{799, 1}, Step{900, 0}}) {
        SCOPED_TRACE(s.afterMs);
        (void)Send(&thumbnail, &data);
        EXPECT_EQ(Dmft()->m_bIsPhotoMode.load(), 1u);
        clock.AdvanceMs(s.afterMs);
        (void)Send(&warmStart, &data);
        EXPECT_EQ(Dmft()->m_bIsPhotoMode.load(), s.photo);
    }
}

// The driver is still asked, exactly once, and its answer is then overwritten with the persisted
// value and flags. Writing the registry after initialisation works because the value is read at
// the time of the request.
TEST_F(KsRoutingTest, ADriverAnsweredGetCarriesThePersistedValue) {
    WriterRegistryQWord(Dmft()->m_hPropertyKey, L"PROC_BRIGHTNESS", PackControlValue(-3, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO));
    KSPROPERTY_CAMERACONTROL_S get = ControlRequest(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                             KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&get), S_OK);
    EXPECT_EQ(get.Value, -3);
    EXPECT_EQ(get.Flags, ULONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO));
    EXPECT_EQ(m_rig.Filter().CountRequests(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS), 1u);

    // Camera-control values are replaced only with a privacy property of the controller's own.
    WriterRegistryQWord(Dmft()->m_hPropertyKey, L"CAMERA_EXPOSURE", PackControlValue(2, 2));
    KSPROPERTY_CAMERACONTROL_S exposure = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                                                  KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&exposure), S_OK);
    EXPECT_NE(exposure.Value, 2);  // the driver's own: no privacy property here
    Dmft()->m_bNoPrivacyProperty = 0;
    // Built again because the first GET put the driver's answer into it.
    exposure = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&exposure), S_OK);
    EXPECT_EQ(exposure.Value, 2);

    // A buffer too short for Value and Flags is not written.
    KSPROPERTY header = get.Property;
    // Value and Flags lie at offsets 24 and 28 and end at 32, so 31 bytes is one too few. The 0xAB
    // filling makes a write to any of them visible.
    std::vector<BYTE> shortData(31, 0xAB);
    (void)Send(&header, &shortData);
    EXPECT_EQ(shortData, std::vector<BYTE>(31, 0xAB));
}

TEST_F(KsRoutingTest, HdrIsForcedOffWhenNotPersisted) {
    KSPROPERTY get = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, KSPROPERTY_TYPE_GET);
    // Filled with ones, so the zero found in the flags must have been written during the request.
    std::vector<BYTE> data(40, 0xFF);
    (void)Send(&get, &data);
    ULONGLONG flags = 1;
    // Offset 16 is the Flags field of the extended property header.
    std::memcpy(&flags, data.data() + 16, 8);
    EXPECT_EQ(flags, 0u);
    // A SET the controller does not serve persists its flags before the driver sees it.
    KSPROPERTY set = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, KSPROPERTY_TYPE_SET);
    std::vector<BYTE> on(40, 0);
    on[16] = 1;
    (void)Send(&set, &on);
    DWORD hdr = 0;
    ASSERT_TRUE(ReadRegistryWord(Dmft()->m_hPropertyKey, L"EXT_HDR", &hdr));
    EXPECT_EQ(hdr, 1u);
}

// The answer depends on the control: privacy and EV compensation report not found, whereas gain
// reports E_NOTIMPL. The event for privacy has to be hidden along with the property.
TEST_F(KsRoutingTest, HiddenControlsAnswerAsHidden) {
    Dmft()->m_bBiosPrivacyShutter = 1;
    Dmft()->m_bHideGainControl = 1;
    Dmft()->m_bHideEvCompensation = 1;
    KSPROPERTY_CAMERACONTROL_S privacy = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                                 KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&privacy), kHidden);
    KSPROPERTY_CAMERACONTROL_S gain = ControlRequest(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN,
                                              KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&gain), E_NOTIMPL);
    KSPROPERTY ev = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION, KSPROPERTY_TYPE_GET);
    std::vector<BYTE> data(64);
    EXPECT_EQ(Send(&ev, &data), kHidden);

    KSEVENT event{};
    event.Set = PROPSETID_VIDCAP_CAMERACONTROL;
    event.Id = KSPROPERTY_CAMERACONTROL_PRIVACY;
    event.Flags = KSEVENT_TYPE_ENABLE;
    KSEVENTDATA eventData{};
    ULONG returned = 0;
    // Clears the earlier requests, so that the empty log proves the event stopped before the
    // driver.
    m_rig.Filter().ClearLog();
    EXPECT_EQ(m_ks->KsEvent(&event, sizeof(event), &eventData, sizeof(eventData), &returned), kHidden);
    EXPECT_TRUE(m_rig.Filter().Log().empty());

    // Without the hiding flags both go their ordinary way.
    Dmft()->m_bBiosPrivacyShutter = 0;
    privacy = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&privacy), S_OK);
    // Only the hidden answer is ruled out; what the driver says to the event does not matter here.
    EXPECT_NE(m_ks->KsEvent(&event, sizeof(event), &eventData, sizeof(eventData), &returned), kHidden);
    // A Yelk device without its privacy shutter hides the control too.
    Dmft()->m_bYelkDevice = 1;
    privacy = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&privacy), kHidden);
}

// An ISP region-of-interest SET: `controls` of (control id, region count, first region type), the
// buffer as long as the walk needs plus `extra` bytes, the stated payload size that long too
// unless `statedSize` is given.
std::vector<BYTE> RoiRequest(const std::vector<std::tuple<UINT32, UINT32, INT32>>& controls, long long extra = 0,
                             std::optional<UINT32> count = std::nullopt, std::optional<UINT32> statedSize = std::nullopt) {
    // The walk starts at 48, after the 32-byte header and 16 bytes that hold the payload size and
    // the control count. One control with one region takes 16 + 40 more, so {12, 1, 0} gives 104
    // bytes with a stated size of 72.
    size_t length = 48;
    for (const auto& [id, regions, type] : controls) length += 16 + 40 * size_t(regions);
    // The sum is signed because extra may be negative: 1000 regions need 40064 bytes, and taking
    // off 999 * 40 leaves a buffer of 104 that still claims 1000.
    std::vector<BYTE> data(size_t(ptrdiff_t(length) + extra), 0);
    const UINT32 size = statedSize.value_or(UINT32(length - 32));
    const UINT32 n = count.value_or(UINT32(controls.size()));
    std::memcpy(data.data() + 32, &size, 4);
    std::memcpy(data.data() + 36, &n, 4);
    size_t at = 48;
    for (const auto& [id, regions, type] : controls) {
        // The buffer may have been cut short on purpose, so both this check and the loop below
        // write only what fits.
        if (at + 16 > data.size()) break;
        std::memcpy(data.data() + at, &id, 4);
        std::memcpy(data.data() + at + 4, &regions, 4);
        at += 16;
        for (UINT32 r = 0; r < regions && at + 40 <= data.size(); ++r, at += 40) {
            // Nonzero throughout, so that a test can see when the rectangle has been cleared.
            const INT32 rect[4] = {0x20000000, 0x20000000, 0x40000000, 0x40000000};
            std::memcpy(data.data() + at, rect, sizeof(rect));
            std::memcpy(data.data() + at + 28, &type, 4);
        }
    }
    return data;
}

// Neutralising edits the caller's buffer in place: the control count at 36 becomes 0 and the
// rectangle is wiped, while the request itself still goes on. The kind of region is recorded as
// well, so a face request afterwards sets m_bTouchRoi back to 0.
TEST_F(KsRoutingTest, ATouchRegionIsNeutralisedWhenTouchExposureIsOff) {
    Dmft()->m_dwDMFTChainType = 1;
    Dmft()->m_DisableTouchAE = 1;
    KSPROPERTY set = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, KSPROPERTY_TYPE_SET);
    std::vector<BYTE> touch = RoiRequest({{12, 1, 0}});
    (void)Send(&set, &touch);
    EXPECT_EQ(Dmft()->m_bTouchRoi.load(), 1u);
    UINT32 count = 9;
    std::memcpy(&count, touch.data() + 36, 4);
    EXPECT_EQ(count, 0u);
    // The first region starts at 48 + 16 = 64, and its rectangle takes 16 bytes.
    EXPECT_EQ(std::vector<BYTE>(touch.begin() + 64, touch.begin() + 80), std::vector<BYTE>(16, 0));

    // A face request is left as it is, and so is any request during a certification run.
    std::vector<BYTE> face = RoiRequest({{13, 1, 1}});
    const std::vector<BYTE> faceBefore = face;
    (void)Send(&set, &face);
    EXPECT_EQ(face, faceBefore);
    EXPECT_EQ(Dmft()->m_bTouchRoi.load(), 0u);
    Dmft()->m_bHLKRunning = 1;
    std::vector<BYTE> hlk = RoiRequest({{12, 1, 0}});
    const std::vector<BYTE> hlkBefore = hlk;
    (void)Send(&set, &hlk);
    EXPECT_EQ(hlk, hlkBefore);
}

// A request is either walked to the end and neutralised, or left exactly as it was; it must never
// be half edited.
TEST_F(KsRoutingTest, MalformedRegionRequestsPassOnUntouched) {
    Dmft()->m_dwDMFTChainType = 1;
    Dmft()->m_DisableTouchAE = 1;  // a request that is walked gets its count zeroed
    KSPROPERTY set = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, KSPROPERTY_TYPE_SET);
    struct Case {
        const char* what;
        std::vector<BYTE> data;
        bool walked;
    };
    // In the wrapping row, 0x06666667 regions of 40 bytes make 2^32 + 24, which in 32 bits is 24.
    // The stated size also wraps, to 56, and 16 + 16 + 24 fits it exactly, so only wider
    // arithmetic notices that the regions are not there. A stated size larger than the buffer does
    // not by itself prevent the walk, as the last row shows; controls and regions that run past
    // the buffer do.
    const Case cases[] = {
        {"exact fit", RoiRequest({{12, 1, 0}}), true},
        {"two controls, exact fit", RoiRequest({{11, 2, 0}, {12, 1, 0}}), true},
        {"one byte short of the last region", RoiRequest({{12, 1, 0}}, -1, std::nullopt, 72), false},
        {"stated size one byte short", RoiRequest({{12, 1, 0}}, 0, std::nullopt, 71), false},
        {"count beyond the controls", RoiRequest({{12, 1, 0}}, 0, 5u), false},
        {"huge count", RoiRequest({{12, 1, 0}}, 0, 0xFFFFFFFFu), false},
        {"regions beyond the buffer", RoiRequest({{12, 1000, 0}}, -(999 * 40)), false},
        {"region count that wraps 32 bits", RoiRequest({{12, 0x06666667u, 0}}, -(0x06666666ll * 40)), false},
        {"stated size beyond the buffer", RoiRequest({{12, 1, 0}}, 0, std::nullopt, 0x7FFFFFFFu), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the request's bytes, so that a read or write past them shows under ASan.
        std::vector<BYTE> data = c.data;
        data.shrink_to_fit();
        const std::vector<BYTE> before = data;
        m_rig.Filter().ClearLog();
        (void)Send(&set, &data);
        // Holds for every row: a malformed request is not refused here but left for the driver to
        // judge.
        EXPECT_EQ(m_rig.Filter().CountRequests(KSPROPERTYSETID_ExtendedCameraControl,
                                               KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL),
                  1u);
        if (c.walked) {
            UINT32 count = 9;
            std::memcpy(&count, data.data() + 36, 4);
            EXPECT_EQ(count, 0u);
        } else {
            EXPECT_EQ(data, before);
        }
    }
}

// Requests also update state that the transform keeps for itself, whatever the call returns, which
// is why most results are ignored here.
TEST_F(KsRoutingTest, ExposureAndPrivacyStatesFollowTheRequests) {
    KSPROPERTY_CAMERACONTROL_S autoExposure = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                                                      KSPROPERTY_TYPE_SET, 0);
    autoExposure.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    (void)Send(&autoExposure);
    EXPECT_EQ(Dmft()->m_bAutoAE.load(), 0u);
    autoExposure.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_AUTO;
    (void)Send(&autoExposure);
    EXPECT_EQ(Dmft()->m_bAutoAE.load(), 1u);

    KSPROPERTY mode = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, KSPROPERTY_TYPE_SET);
    std::vector<BYTE> manual(64, 0);
    // The low byte of the header's flags: 2 selects manual exposure and 1, further down,
    // automatic.
    manual[16] = 2;
    (void)Send(&mode, &manual);
    EXPECT_EQ(Dmft()->m_bAutoShutterSpeed.load(), 0u);
    std::vector<BYTE> autoMode(64, 0);
    autoMode[16] = 1;
    (void)Send(&mode, &autoMode);
    EXPECT_EQ(Dmft()->m_bAutoShutterSpeed.load(), 1u);

    // In firmware privacy mode a privacy SET of 1 is recorded and persisted.
    Dmft()->m_bKDVMode = 1;
    KSPROPERTY_CAMERACONTROL_S on = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                            KSPROPERTY_TYPE_SET, 1);
    (void)Send(&on);
    EXPECT_EQ(Dmft()->m_bPersistedPrivacyOn.load(), 1u);
    DWORD mode3 = 0, state = 0;
    // The values are read back from the registry because the member alone would not show that the
    // state outlasts this run.
    EXPECT_TRUE(ReadRegistryWord(Dmft()->m_hPropertyKey, L"PrivacyMode", &mode3));
    EXPECT_TRUE(ReadRegistryWord(Dmft()->m_hPropertyKey, L"PrivacyState", &state));
    EXPECT_EQ(mode3, 3u);
    EXPECT_EQ(state, 1u);

    // With privacy type 3..6 a privacy GET records what the application was told.
    Dmft()->m_dwPrivacyType = 4;
    KSPROPERTY_CAMERACONTROL_S get = ControlRequest(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY,
                                             KSPROPERTY_TYPE_GET);
    EXPECT_EQ(Send(&get), S_OK);
    // Compares with whatever the GET returned, reduced to 0 or 1, so the test does not depend on
    // the simulated driver's current value.
    EXPECT_EQ(Dmft()->m_bReadPrivacyStatus.load(), get.Value != 0 ? 1u : 0u);
}

}  // namespace
