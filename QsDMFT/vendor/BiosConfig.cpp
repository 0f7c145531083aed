// BIOS groups and the BIOS feature configuration (see BiosConfig.h).
#include "vendor/BiosConfig.h"

#include <cstring>

#include "QsDMFT.h"
#include "common/TraceLog.h"

static_assert(sizeof(CQsDMFT::m_biosCustomFlags) == kBiosCustomFlagCount);

const char* const kBiosCustomFlagNames[kBiosCustomFlagCount] = {
    "supportBIOSBlack",      "supportBIOSBlack2",    "supportAIOBIOSAI",  "bypassZRH",
    "fix848_480",            "disable848_480_Update2DBuffer", "supportHWDecoderBlack", "supportAIBlack",
    "supportTNRBlack",       "rotate90Mode1",        "rotate180Mode1",    "supportAIOPrivacy",
    "disableTouchAE",        "supportDouble",        "supportSerialProcess", "supportQvxWorkQueue",
    "supportHLKFix",
};

const BiosGroup* FindBiosGroup(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    UNREFERENCED_PARAMETER(biosVendor);
    UNREFERENCED_PARAMETER(biosVersion);
    return nullptr;  // no groups
}

void CQsDMFT::InitBiosCustomization(const BiosGroup* group) {
    if (!group) return;
    std::memcpy(m_biosCustomFlags, group->flags, kBiosCustomFlagCount);
}

void CQsDMFT::DumpBiosCustomFlags() {
    FunctionTraceScope trace("CQsDMFT::DumpBiosCustomFlags");
    for (size_t i = 0; i < kBiosCustomFlagCount; ++i)
        if (m_biosCustomFlags[i]) LogInfo("%s=true\n", kBiosCustomFlagNames[i]);
}

void CQsDMFT::InitBiosFeatureConfig(const wchar_t* biosVendor, wchar_t* biosVersion) {
    UNREFERENCED_PARAMETER(biosVendor);
    UNREFERENCED_PARAMETER(biosVersion);
}

void CQsDMFT::InitTNRControlList(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    UNREFERENCED_PARAMETER(biosVendor);
    UNREFERENCED_PARAMETER(biosVersion);
}

void CQsDMFT::InitRGBBlurControlList(const wchar_t* biosVendor, const wchar_t* biosVersion) {
    FunctionTraceScope trace("CQsDMFT::InitRGBBlurControlList");
    UNREFERENCED_PARAMETER(biosVendor);
    UNREFERENCED_PARAMETER(biosVersion);
}
