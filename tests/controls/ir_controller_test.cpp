// IRController: the face-authentication mode read at construction (1, written to both settings
// keys, on a first start) and reset in both keys when the controller goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control_test_support.h"
#include "controls/IRController.h"

namespace {

using namespace controls_test;

class IRControllerTest : public ::testing::Test {
protected:
    IRControllerTest() {
        std::wstring path(kDevicePath);
        EXPECT_TRUE(InitSoftwareKey(path.data(), &key, &key2));
    }
    ~IRControllerTest() override {
        if (key) RegCloseKey(key);
        if (key2) RegCloseKey(key2);
    }
    static std::unique_ptr<IRController> NewController() {
        return std::make_unique<IRController>(nullptr, kDevicePath, nullptr, nullptr, nullptr);
    }
    static bool Stored(HKEY k, ULONGLONG* value) {
        *value = 0;
        return ReadRegistryQWord(k, L"EXT_FACEAUTHMODE", value) != FALSE;
    }

    plat::registry::ScopedMemoryStore store;
    HKEY key = nullptr;
    HKEY key2 = nullptr;
};

TEST_F(IRControllerTest, AFirstStartWritesDisabledToBothKeys) {
    ULONGLONG v = 0;
    ASSERT_FALSE(Stored(key, &v));
    std::unique_ptr<IRController> controller = NewController();
    EXPECT_EQ(controller->GetFaceAuthMode(), 1u);
    EXPECT_FALSE(controller->HasLedControl());
    ASSERT_TRUE(Stored(key, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(Stored(key2, &v));
    EXPECT_EQ(v, 1u);
}

// A persisted mode is taken over; the mode set in memory is not persisted, and the controller's
// end resets both keys to 1.
TEST_F(IRControllerTest, ReadsThePersistedModeAndResetsItAtTheEnd) {
    WriterRegistryQWord(key, L"EXT_FACEAUTHMODE", 2);
    WriterRegistryQWord(key2, L"EXT_FACEAUTHMODE", 2);
    std::unique_ptr<IRController> controller = NewController();
    EXPECT_EQ(controller->GetFaceAuthMode(), 2u);
    controller->SetFaceAuthMode(3);
    EXPECT_EQ(controller->GetFaceAuthMode(), 3u);
    ULONGLONG v = 0;
    ASSERT_TRUE(Stored(key, &v));
    EXPECT_EQ(v, 2u);
    controller.reset();
    for (HKEY k : {key, key2}) {
        ASSERT_TRUE(Stored(k, &v));
        EXPECT_EQ(v, 1u);
    }
}

}  // namespace
