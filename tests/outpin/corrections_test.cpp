// Customer and chip corrections of each sample: the privacy decision by platform and status
// source, the metadata debounce of type 5, the first-sample chip and sensor fixes, the chip cover
// bit, the customer's privacy switch with its events, and the face-exposure predicate.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "outpin/OutPinModuleLists.h"
#include "outpin/monitor_rig.h"
#include "plat/eventlog.h"

using namespace monitortest;

namespace {

// A sample whose raw metadata carries the privacy status `privacy` (none: no such item).
ComPtr<IMFSample> SampleWithPrivacy(std::optional<UINT32> privacy) {
    std::vector<BYTE> raw;
    AppendItem(&raw, 0x21, 8, {});
    if (privacy) AppendItem(&raw, MetadataId_PrivacyStatus, 12, BytesOf(*privacy));
    ComPtr<IMFSample> sample = NewSample();
    AttachMetadata(sample.Get(), &raw);
    return sample;
}

void RunSample(MonitorRig& rig, IMFSample* sample, UINT32 width = 1280, UINT32 height = 720, UINT32 rate = 30) {
    EXPECT_TRUE(rig.Pin()->VendorCustomizedInAddSampleInternal(sample, width, height, rate, 1));
}

struct DecisionCase {
    const char* name;
    UINT32 type;
    UINT32 kdvShutter;
    DWORD build;
    std::optional<UINT32> metadata;
    UINT32 readStatus;
    LONG driver;
    bool autoExposure;
    bool zuno;
    UINT32 zunoEnforce;
    USHORT chipPid;
    // Expected.
    bool shown;
    UINT32 ePrivacy;
    UINT32 lastShutterOn;
    UINT32 shutterOn;
    LONGLONG privacyState;  // -1: not written
};

TEST(PrivacyDecision, TheStatusSourceFollowsThePlatform) {
    const DecisionCase cases[] = {
        {"type 4, metadata on", 4, 0, 22631, 1, 0, 0, true, false, 0, 0x7E41, true, 1, 0, 0, 1},
        {"type 3, metadata off beats the thread", 3, 0, 22631, 0, 1, 0, true, false, 0, 0x7E41, false, 0, 0, 0, 0},
        {"type 3, no metadata, Windows 11: the thread",
         3,
         0,
         22631,
         {},
         1,
         0,
         true,
         false,
         0,
         0x7E41,
         true,
         0,
         1,
         1,
         1},
        {"type 4, no metadata, Windows 10: the driver",
         4,
         0,
         19045,
         {},
         0,
         1,
         true,
         false,
         0,
         0x7E41,
         true,
         1,
         0,
         0,
         1},
        {"type 5, Windows 10, 7E34: the thread", 5, 0, 19045, {}, 1, 0, true, false, 0, 0x7E34, true, 0, 1, 1, 1},
        {"shutter feature ignores the metadata", 0, 1, 19045, 1, 0, 1, true, false, 0, 0x7E41, false, 0, 0, 0, 0},
        {"shutter feature, the thread says closed", 0, 1, 19045, {}, 1, 0, true, false, 0, 0x7E41, true, 0, 1, 1, 1},
        {"type 4 without automatic exposure", 4, 0, 22631, 1, 0, 0, false, false, 0, 0x7E41, false, 1, 0, 0, 0},
        {"type 4, Zuno, without automatic exposure", 4, 0, 22631, 1, 0, 0, false, true, 0, 0x7E41, true, 1, 0, 0, 1},
        {"type 3, Zuno enforces privacy", 3, 0, 22631, 0, 0, 0, true, true, 1, 0x7E41, true, 0, 1, 1, 1},
        {"type 0: no decision", 0, 0, 22631, 1, 1, 1, true, false, 0, 0x7E41, false, 0, 0, 0, -1},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        CQsDMFT* dmft = rig.Dmft();
        dmft->m_dwPrivacyType = c.type;
        dmft->m_bKDVShutter = c.kdvShutter;
        dmft->m_dwOSBuild = c.build;
        dmft->m_dwICPid = c.chipPid;
        dmft->m_bReadPrivacyStatus = c.readStatus;
        dmft->m_bAutoAE = c.autoExposure ? 1 : 0;
        dmft->m_bZunoDevice = c.zuno ? 1 : 0;
        // The first sample restores the Zuno controls from the settings key.
        rig.SetWord(L"ZUNOEnforcePrivacyControlForProperty", c.zunoEnforce);
        SetDriverPrivacy(rig, c.driver);
        rig.Pin()->m_FirstRead = 1;
        RunSample(rig, SampleWithPrivacy(c.metadata).Get());
        EXPECT_EQ(rig.Privacy()->GetEnableProcess() != FALSE, c.shown);
        EXPECT_EQ(dmft->m_bEPrivacyOn.load(), c.ePrivacy);
        EXPECT_EQ(dmft->m_dwLastShutterOnMode.load(), c.lastShutterOn);
        EXPECT_EQ(rig.Privacy()->m_EnableShutterOn.load(), c.shutterOn);
        EXPECT_EQ(rig.Word(L"PrivacyState"), c.privacyState);
        EXPECT_EQ(rig.Pin()->m_FirstRead.load(), 0u);
    }
}

// An application's privacy SET is not taken back by a status source that says privacy is off.
TEST(PrivacyDecision, TheApplicationsPrivacyStaysOn) {
    MonitorRig rig;
    rig.Dmft()->m_dwPrivacyType = 4;
    rig.Dmft()->m_dwOSBuild = 22631;
    KSPROPERTY_CAMERACONTROL_S data = moduletest::ControlRequest(
        PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET, 1);
    ULONG returned = 0;
    ASSERT_EQ(rig.Dmft()->m_pController->KsProperty(&data.Property, sizeof(data), &data, sizeof(data), &returned),
              S_OK);
    for (int i = 0; i < 3; ++i) RunSample(rig, SampleWithPrivacy(0).Get());
    EXPECT_TRUE(rig.Privacy()->GetEnableProcess());
}

TEST(PrivacyDecision, Type5WithPlatformEffectsWaitsForSevenSamples) {
    MonitorRig rig;
    rig.Dmft()->m_dwPrivacyType = 5;
    rig.Dmft()->m_bMEPSupport = 1;
    rig.Dmft()->m_dwOSBuild = 22631;
    g_nMetadataPrivacyCount = 0;
    for (int sample = 1; sample <= 9; ++sample) {
        RunSample(rig, SampleWithPrivacy(1).Get());
        EXPECT_EQ(rig.Privacy()->GetEnableProcess() != FALSE, sample >= 7) << "sample " << sample;
    }
    EXPECT_EQ(g_nMetadataPrivacyCount.load(), 7);
    RunSample(rig, SampleWithPrivacy(0).Get());
    EXPECT_FALSE(rig.Privacy()->GetEnableProcess());
    EXPECT_EQ(g_nMetadataPrivacyCount.load(), 0);
    RunSample(rig, SampleWithPrivacy(1).Get());
    EXPECT_FALSE(rig.Privacy()->GetEnableProcess()) << "the count starts again";
}

TEST(FirstSampleFixes, ChipAndSensorAreFixedOnTheFirstSampleOnly) {
    struct Case {
        const char* name;
        USHORT vid, pid;
        USHORT firmware2;
        uint16_t sensorVersion;
        std::vector<sim::ChipMemoryWrite> chipWrites;
        std::vector<sim::SensorRegisterWrite> sensorWrites;
    } cases[] = {
        {"chip byte module", kChipByte052CModule.vid, kChipByte052CModule.pid, 0, 0, {{0x410E052C, 0x55}}, {}},
        {"sensor fix", 0xE6C3, 0x9D1C, kSensorE6C3Fixes[0].firmware, 0x1234, {}, {{0x37FC, 0x50}, {0x37FD, 0x2C}}},
        {"sensor fix, version 0", 0xE6C3, 0x9D1C, kSensorE6C3Fixes[0].firmware, 0, {}, {}},
        {"sensor module, other firmware", 0xE6C3, 0x9D1C, 0x0022, 0x1234, {}, {}},
        {"another module", 0x3E71, 0x5A02, 0, 0x1234, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig(vendortest::RigOptions().Usb(c.vid, c.pid));
        rig.Dmft()->m_dwFWRev2 = c.firmware2;
        rig.Chip().SetSensorRegister(0x8010, c.sensorVersion);
        rig.Pin()->m_FirstRead = 1;
        for (int i = 0; i < 3; ++i) RunSample(rig, NewSample().Get());
        EXPECT_EQ(rig.Chip().MemoryWrites(), c.chipWrites);
        EXPECT_EQ(rig.Chip().SensorWrites(), c.sensorWrites);
        EXPECT_EQ(rig.Word(L"Stream"), 1);
    }
}

TEST(FirstSampleFixes, ThePrivacyRegisterFixOfThreeModules) {
    const ModuleFirmwareId& module = kPrivacyRegisterFixModules[0];
    for (const bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "other firmware");
        MonitorRig rig(vendortest::RigOptions().Usb(module.module.vid, module.module.pid));
        CQsDMFT* dmft = rig.Dmft();
        dmft->m_dwFWRev = listed ? module.firmware : USHORT(module.firmware + 1);
        dmft->m_dwPrivacyType = 3;
        dmft->m_dwOSBuild = 22631;
        dmft->m_bReadPrivacyStatus = 1;
        sim::SimChip& chip = rig.Chip();
        chip.SetMemoryByte(0x4101E000, 1);
        chip.SetMemoryByte(0x20003523, 5);
        chip.SetMemoryByte(0x401E00DC, 0xFF);
        chip.SetMemoryByte(0x2000113C, 7);
        rig.Pin()->m_FirstRead = 1;
        RunSample(rig, NewSample().Get());
        EXPECT_EQ(chip.MemoryByte(0x20003523), listed ? 0 : 5);
        EXPECT_EQ(chip.MemoryByte(0x401E00DC), listed ? 0xFC : 0xFF);
        EXPECT_EQ(chip.MemoryByte(0x2000113C), listed ? 0 : 7);
    }
}

TEST(FirstSampleFixes, AnIrCameraAtFaceAuthenticationSizeSetsItsModeOnce) {
    MonitorRig rig;
    rig.Dmft()->m_bIsIRCamera = 1;
    rig.Pin()->m_FirstRead = 1;
    RunSample(rig, NewSample().Get(), 640, 360, 15);
    RunSample(rig, NewSample().Get(), 640, 360, 15);
    EXPECT_EQ(rig.Camera().Filter().CountRequests(KSPROPERTYSETID_ExtendedCameraControl,
                                                  KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, KSPROPERTY_TYPE_SET),
              1u);
}

TEST(FirstSampleFixes, TheChipPollerModuleReadsTheCoverBitOnTheFirstSample) {
    MonitorRig rig(vendortest::RigOptions().Usb(kChipPrivacyPollModule.vid, kChipPrivacyPollModule.pid));
    rig.Chip().SetMemoryByte(0xFF9C, 0x00);
    rig.Pin()->m_FirstRead = 1;
    RunSample(rig, NewSample().Get());
    EXPECT_EQ(rig.Dmft()->m_bReadPrivacyStatus.load(), 1u);
    EXPECT_TRUE(rig.Privacy()->GetEnableProcess());
    rig.Chip().SetMemoryByte(0xFF9C, 0x10);
    RunSample(rig, NewSample().Get());  // later samples only follow the status
    EXPECT_TRUE(rig.Privacy()->GetEnableProcess());
    rig.Dmft()->m_bReadPrivacyStatus = 0;
    RunSample(rig, NewSample().Get());
    EXPECT_FALSE(rig.Privacy()->GetEnableProcess());
}

TEST(ZorviPrivacy, TheCustomersSwitchShowsPrivacyAndItsEventsGoOutOnce) {
    MonitorRig rig;
    rig.Dmft()->m_bZorviDevice = 1;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZORVI\\KorbuDMFT\\Settings", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    WriterRegistryWord(key, L"CameraStatus", 0);
    plat::ClearRecordedEvents();
    rig.Pin()->m_FirstRead = 1;
    RunSample(rig, NewSample().Get());
    RunSample(rig, NewSample().Get());
    std::vector<DWORD> ids;
    for (const plat::EventLogRecord& e : plat::RecordedEvents()) ids.push_back(e.eventId & 0xFFFF);
    EXPECT_EQ(ids, (std::vector<DWORD>{1001, 1006}));
    EXPECT_TRUE(rig.Privacy()->GetEnableProcess());
    WriterRegistryWord(key, L"CameraStatus", 1);
    RunSample(rig, NewSample().Get());
    EXPECT_FALSE(rig.Privacy()->GetEnableProcess());
    RegCloseKey(key);
}

TEST(NeedProcess, FaceExposureAsksForProcessingExceptOnAnIrCamera) {
    MonitorRig rig;
    rig.SetWord(L"EnableFaceAE", 1);
    EXPECT_TRUE(rig.Pin()->NeedProcess());
    EXPECT_EQ(rig.Dmft()->m_deviceConfig.EnableFaceAE, 1u);
    rig.Dmft()->m_bIsIRCamera = 1;
    EXPECT_FALSE(rig.Pin()->NeedProcess());
    rig.Dmft()->m_bIsIRCamera = 0;
    rig.SetWord(L"EnableFaceAE", 0);
    EXPECT_FALSE(rig.Pin()->NeedProcess());
}

}  // namespace
