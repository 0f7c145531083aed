// The process token: its user SID from the setting or the test override, the size query, the
// text form and the injected failures.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "plat/token.h"

namespace {

// The user SID comes from the override if one is set, then from QSDMFT_PROCESS_SID, then from the
// default S-1-5-19. The override and the variable are both process-wide, so both are cleared
// before and after each test.
class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetTokenHooks();
        ::unsetenv("QSDMFT_PROCESS_SID");
    }
    void TearDown() override {
        plat::ResetTokenHooks();
        ::unsetenv("QSDMFT_PROCESS_SID");
    }

    // The token's user SID as text, or the error of the first failed step.
    static std::string UserSid(DWORD* error = nullptr) {
        HANDLE token = nullptr;
        // Holds the code of the failing step until the end, because the clean-up calls that follow
        // could replace the thread's last error.
        DWORD e = 0;
        std::string text;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            e = GetLastError();
        } else {
            DWORD length = 0;
            // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER and to store the
            // size needed in length.
            if (GetTokenInformation(token, TokenUser, nullptr, 0, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                e = GetLastError();
            } else {
                // An array of ULONG_PTR is aligned for the pointer inside TOKEN_USER, which a byte
                // array need not be. The division rounds down, so one element is added: 28 bytes
                // give 28 / 8 + 1 = 4 elements, or 32 bytes.
                auto buffer = std::make_unique<ULONG_PTR[]>(length / sizeof(ULONG_PTR) + 1);
                LPSTR sid = nullptr;
                // The conversion runs only if the query filled the buffer.
                if (!GetTokenInformation(token, TokenUser, buffer.get(), length, &length) ||
                    !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
                    e = GetLastError();
                } else {
                    // Copied before the release, as the converted text belongs to the caller and
                    // must go back through LocalFree.
                    text = sid;
                    LocalFree(sid);
                }
            }
            EXPECT_TRUE(CloseHandle(token));
        }
        if (error) *error = e;
        return text;
    }
};

TEST_F(TokenTest, UserSidComesFromTheSettingOrTheOverride) {
    EXPECT_EQ(UserSid(), "S-1-5-19");
    ::setenv("QSDMFT_PROCESS_SID", "S-1-5-18", 1);
    EXPECT_EQ(UserSid(), "S-1-5-18");
    // The variable is still set to S-1-5-18 here, so this shows that the override wins.
    plat::SetProcessSid("S-1-5-21-3623811015-3361044348-30300820-1013");
    EXPECT_EQ(UserSid(), "S-1-5-21-3623811015-3361044348-30300820-1013");
    plat::SetProcessSid("S-1-0x112233445566-7");  // a 48-bit authority is written in hexadecimal
    EXPECT_EQ(UserSid(), "S-1-0x112233445566-7");

    // Too few parts, a wrong revision, an empty part at the end or in the middle, a wrong prefix,
    // a number one above the 32-bit maximum, and a sign. A bad SID gives an error and does not
    // fall back to the default.
    for (const char* bad : {"S-1", "S-2-5-18", "S-1-5-", "S-1--5", "X-1-5-18", "S-1-5-4294967296", "S-1-5-+1"}) {
        plat::SetProcessSid(bad);
        DWORD error = 0;
        EXPECT_EQ(UserSid(&error), "") << bad;
        EXPECT_EQ(error, DWORD(ERROR_INVALID_PARAMETER)) << bad;
    }
}

TEST_F(TokenTest, SizeQueryAndWideForm) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD length = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &length));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // A SID is 8 bytes (revision, count and a 6-byte authority) plus 4 for each sub-authority, so
    // this one takes 8 + 4 = 12 and is placed in the same buffer as the TOKEN_USER.
    EXPECT_EQ(length, sizeof(TOKEN_USER) + 12);  // S-1-5-19 has one sub-authority
    auto buffer = std::make_unique<ULONG_PTR[]>(length / sizeof(ULONG_PTR) + 1);
    DWORD shortLength = length - 1;
    // The same variable goes in as the size offered and comes back as the size needed, one more
    // than was passed.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer.get(), shortLength, &shortLength));
    EXPECT_EQ(shortLength, length);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.get(), length, &length));
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    EXPECT_EQ(GetLengthSid(sid), 12u);
    LPWSTR wide = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(sid, &wide));
    EXPECT_STREQ(wide, L"S-1-5-19");
    LocalFree(wide);
    EXPECT_FALSE(GetTokenInformation(token, TokenGroups, buffer.get(), length, &length));
    ASSERT_TRUE(CloseHandle(token));
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer.get(), length, &length));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(token));

    // A token opened without TOKEN_QUERY cannot be read.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token));
    // Passes no buffer, yet gets ERROR_ACCESS_DENIED and not the size answer: access is checked
    // first.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &length));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(token);
}

// Lists the steps in the order UserSid runs them. Each gets its own code, 101 to 104, so a code
// left over from an earlier round can't pass for the current one.
TEST_F(TokenTest, EachStepCanBeMadeToFail) {
    const plat::TokenStep steps[] = {plat::TokenStep::kOpen, plat::TokenStep::kSizeQuery, plat::TokenStep::kQuery,
                                     plat::TokenStep::kConvert};
    DWORD error = 100;
    for (plat::TokenStep step : steps) {
        plat::FailTokenStep(step, ++error);
        DWORD got = 0;
        EXPECT_EQ(UserSid(&got), "");
        EXPECT_EQ(got, error);
        // Zero removes the failure; the next call then has to get through the whole chain again.
        plat::FailTokenStep(step, 0);
        EXPECT_EQ(UserSid(), "S-1-5-19");
    }
}

}  // namespace
