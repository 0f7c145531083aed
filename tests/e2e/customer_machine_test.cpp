// Customer classes and BIOS groups end to end: the transform initialised by the simulated
// pipeline on two notebooks (machine fixtures) and three cameras (profiles) takes the class, the
// BIOS group and the device and privacy configuration the tables say, applies the chip fixes of
// its chip while streaming, and streams.
#include <gtest/gtest.h>

#include <plat/machine.h>

#include <atomic>
#include <string>

#include "QsDMFT.h"
#include "SimPipeline.h"
#include "module/module_test_util.h"
#include "vendor/BiosConfig.h"
#include "vendor/CustomerConfig.h"

using Microsoft::WRL::ComPtr;

namespace {

struct Expected {
    BYTE customerClass;
    UINT32 photoPin, resMapCount, autoFlicker, decodedRgb, mjpegFallback;
};

struct Machine {
    const char* folder;
    const char* flags;  // m_biosCustomFlags as digits
    UINT32 privacyType, privacyImage, privacyShutter, yelkShutter;
    bool bt709;         // the build takes the first frame's BT.709 fix
};

struct Camera {
    const char* profile;
    Expected expected;
    uint32_t address;     // chip byte that a fix of this chip changes while streaming
    uint8_t before;       // its value at power-up
    uint8_t afterFix;     // its value once the fix ran (when the build takes it)
    bool fixNeedsBt709;
};

}  // namespace

TEST(CustomerMachines, ClassesGroupsAndConfigurationAcrossNotebooksAndCameras) {
    const Machine machines[] = {
        {"pelkar-g0a-22631", "11000000000000000", 4, 2, 1, 1, false},
        {"pelkar-k2ab-26100", "00000000000000000", 5, 9, 0, 0, true},
    };
    const Camera cameras[] = {
        {"rgb_privacy", {6, 0, 0, 0, 0, 0}, 0, 0, 0, false},
        {"rgb_japan_decode", {3, 0, 0, 0, 1, 0}, 0x401E00D3, 0x03, 0x01, false},  // the hot-fix
        {"rgb_tamrel", {10, 0, 8, 1, 0, 0}, 0x4100000C, 0x00, 0x02, true},        // BT.709, YUY2
    };
    for (const Machine& m : machines) {
        for (const Camera& c : cameras) {
            SCOPED_TRACE(std::string(m.folder) + " / " + c.profile);
            moduletest::MachineScope scope;
            std::string error;
            ASSERT_TRUE(plat::LoadMachineFixture(std::string(QS_TEST_DATA_DIR) + "/machines/" + m.folder, &error))
                << error;
            ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
            static CQsDMFT* dmft;
            dmft = moduletest::AsDMFT(transform);
            sim::PipelineOptions o;
            o.transform = transform;
            ASSERT_EQ(sim::LoadNamedCameraProfile(c.profile, &o.profile, &error), S_OK) << error;
            o.streams = {sim::PipelineStream{0, MFVideoFormat_YUY2, 640, 480}};
            o.frameCount = 6;
            static std::atomic<uint32_t> address;
            static std::atomic<int> lastByte;
            address = c.address;
            lastByte = -1;
            o.onFrame = [](const sim::FrameReport& f, IMFSample*) {
                BYTE value = 0;
                if (address && f.sequence >= 2 &&
                    SUCCEEDED(dmft->cmdXMemRead(USHORT(address >> 16), USHORT(address & 0xFFFF), &value)))
                    lastByte = value;
            };
            const sim::PipelineReport r = sim::RunPipeline(o);
            EXPECT_TRUE(r.Clean()) << (r.errors.empty() ? "" : r.errors.front());
            ASSERT_EQ(r.streams.size(), 1u);
            EXPECT_GE(r.streams[0].framesOut, 4u);

            // Customer class and device configuration.
            EXPECT_EQ(dmft->m_MainSubscriber, c.expected.customerClass);
            EXPECT_EQ(dmft->m_deviceConfig.PhotoPin, c.expected.photoPin);
            EXPECT_EQ(dmft->m_deviceConfig.ResMapCount, c.expected.resMapCount);
            EXPECT_EQ(dmft->m_deviceConfig.AutoFlicker, c.expected.autoFlicker);
            EXPECT_EQ(dmft->m_deviceConfig.DecodedRGB, c.expected.decodedRgb);
            EXPECT_EQ(dmft->m_bMjpegDecodeFallback, c.expected.mjpegFallback);
            EXPECT_EQ(dmft->m_deviceConfig.OutputYUVOnly, 1u);
            // BIOS group and privacy configuration of the notebook.
            std::string flags;
            for (BYTE b : dmft->m_biosCustomFlags) flags += char('0' + b);
            EXPECT_EQ(flags, m.flags);
            EXPECT_EQ(dmft->m_dwPrivacyType, m.privacyType);
            EXPECT_EQ(dmft->m_dwPrivacyImage, m.privacyImage);
            EXPECT_EQ(dmft->m_bPrivacyShutter, m.privacyShutter);
            EXPECT_EQ(dmft->m_dwYelkPrivacyShutter, m.yelkShutter);
            // The chip fix of the camera's chip, as the chip holds it while streaming.
            if (c.address) {
                const bool fixed = !c.fixNeedsBt709 || m.bt709;
                EXPECT_EQ(lastByte.load(), int(fixed ? c.afterFix : c.before));
            }
        }
    }
}
