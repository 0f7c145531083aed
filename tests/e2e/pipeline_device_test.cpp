// The module over the simulated camera's device side, end to end through the simulated pipeline:
// the camera's devnode is in the tree (the module registers for its removal), its units are bound
// as real units, and a colour change the module writes to the chip shows in the frames.
#include <gtest/gtest.h>

#include <plat/cm.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "QsDMFT.h"
#include "SimPipeline.h"
#include "module/module_test_util.h"
#include "vendor/ExtUnitBase.h"

using Microsoft::WRL::ComPtr;

namespace {

sim::CameraProfile Profile(std::string_view name) {
    sim::CameraProfile p;
    std::string error;
    EXPECT_EQ(sim::LoadNamedCameraProfile(name, &p, &error), S_OK) << error;
    return p;
}

std::string Errors(const sim::PipelineReport& report) {
    std::string all;
    for (const std::string& e : report.errors) all += e + "\n";
    return all;
}

// The session registers the camera's devnode, so InitializeTransform finds it and registers for
// its removal; the profile's units are bound as the real units, not the dummies.
TEST(PipelineDevice, TheModuleFindsTheDevnodeAndBindsTheProfilesUnits) {
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    CQsDMFT* dmft = moduletest::AsDMFT(transform);
    sim::PipelineOptions o;
    o.transform = transform;
    o.profile = Profile(sim::kProfileRgbThreeStream);
    o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 640, 480}};
    o.frameCount = 6;
    static std::atomic<size_t> registrations;
    static std::atomic<bool> realUnits;
    registrations = 0;
    realUnits = false;
    static CQsDMFT* seen;
    seen = dmft;
    o.onFrame = [](const sim::FrameReport&, IMFSample*) {
        registrations = plat::cm::RegistrationCount();
        realUnits = seen->m_pVendorCmdUnit && !dynamic_cast<ExtUnitDummy*>(seen->m_pVendorCmdUnit) &&
                    seen->m_pExtendedUnit && !dynamic_cast<ExtUnitDummy*>(seen->m_pExtendedUnit);
    };
    const sim::PipelineReport r = sim::RunPipeline(o);
    EXPECT_TRUE(r.Clean()) << Errors(r);
    EXPECT_GE(registrations.load(), 1u);
    EXPECT_TRUE(realUnits.load());
    // The chip's identity came through the bound vendor unit.
    EXPECT_EQ(dmft->m_dwICVid, o.profile.chipVid);
    EXPECT_EQ(dmft->m_dwICPid, o.profile.chipPid);
    // The session took its devnode out again.
    std::wstring id = L"USB\\VID_2C7E&PID_4A13&MI_00\\6&1A2B3C4D&0&0000";
    DEVINST devInst = 0;
    EXPECT_NE(CM_Locate_DevNodeW(&devInst, id.data(), CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
}

// SetGrayMode writes the chip's colour register (through the vendor unit: the one-stream camera has
// no extended unit), and the frames the camera sends from then on are gray, until colour is back.
TEST(PipelineDevice, SetGrayModeTurnsTheCamerasFramesGrayAndBack) {
    moduletest::MachineScope machine;
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    static CQsDMFT* dmft;
    dmft = moduletest::AsDMFT(transform);
    static std::mutex mu;
    static std::vector<std::pair<uint32_t, bool>> frames;
    static std::vector<HRESULT> results;
    frames.clear();
    results.clear();
    sim::PipelineOptions o;
    o.transform = transform;
    o.profile = Profile(sim::kProfileRgbOneStream);
    o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 640, 480}};
    o.frameCount = 18;
    // The serial pace pushes the next frame once this one came out; the callback runs on the
    // event thread meanwhile, so a switch at frame n shows from frame n + 1 or n + 2 on.
    o.onFrame = [](const sim::FrameReport& f, IMFSample*) {
        std::lock_guard lock(mu);
        if (!f.frameNumber || !f.gray) return;
        frames.emplace_back(*f.frameNumber, *f.gray);
        if (*f.frameNumber == 5) results.push_back(dmft->SetGrayMode(0));
        if (*f.frameNumber == 11) results.push_back(dmft->SetGrayMode(1));
    };
    const sim::PipelineReport r = sim::RunPipeline(o);
    EXPECT_TRUE(r.Clean()) << Errors(r);
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK}));
    ASSERT_FALSE(frames.empty());
    for (const auto& [n, gray] : frames) {
        if (n == 6 || n == 12) continue;  // the frame pushed while the switch was under way
        EXPECT_EQ(gray, n > 6 && n < 12) << "frame " << n;
    }
    EXPECT_GT(r.streams.at(0).grayFrames, 0u);
}

}  // namespace
