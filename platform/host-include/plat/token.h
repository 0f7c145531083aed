// The process token's identity and its test controls.
#pragma once
#include <windef.h>

#include <string>

namespace plat {

// The user SID the process runs as: the test override, else the setting QSDMFT_PROCESS_SID, else
// "S-1-5-19" (LocalService). A token takes it when it is opened.
std::string ProcessSid();
// Overrides the SID for this process (an empty text removes the override).
void SetProcessSid(const std::string& sid);

// Steps of reading the token that a test can make fail with a given system error code.
enum class TokenStep {
    kOpen,       // OpenProcessToken
    kSizeQuery,  // GetTokenInformation with no or a too small buffer
    kQuery,      // GetTokenInformation with a large enough buffer
    kConvert,    // ConvertSidToStringSidA/W
};
// error 0 makes the step work again.
void FailTokenStep(TokenStep step, DWORD error);
// Removes the SID override and every failure.
void ResetTokenHooks();

}  // namespace plat
