// qscam: the camera engineer's command for the simulated camera and the transform module.
// Until the streaming session lands it runs the platform self-check.
#include <cstdio>
#include <windows.h>

#include "plat/config.h"

int main() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    WCHAR text[39];
    const GUID probe = {0x27CA4CEF, 0x517B, 0x430B, {0x94, 0xA5, 0x6E, 0xB2, 0x10, 0xAB, 0x2D, 0x81}};
    const bool guidOk = StringFromGUID2(probe, text, 39) == 39;
    std::printf("qscam self-check: %04u-%02u-%02u %02u:%02u:%02u, state folder %s, GUID text %s\n", st.wYear,
                st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, plat::StateDir().c_str(), guidOk ? "ok" : "FAILED");
    return guidOk ? 0 : 1;
}
