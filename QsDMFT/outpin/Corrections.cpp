// Customer and chip corrections of the merge step.
//
// This build applies no correction: every frame is kept. The full processing road is taken while
// a processor is enabled (or privacy is wanted, so that its frames are dropped rather than shown).
#include "outpin/OutPin.h"

#include "QsDMFT.h"
#include "common/RegistryHelpers.h"
#include "processors/BaseVideoProcessor.h"

BOOL COutPin::VendorCustomizedInAddSampleInternal(UINT32, UINT32, UINT32, UINT32) { return TRUE; }

BOOL COutPin::NeedFullProcess() {
    CQsDMFT* owner = GetOwner();
    if (owner && owner->m_hPropertyKey) {
        DWORD faceAE = 0;
        // Written only on a change: the sample threads read the field without a lock.
        if (ReadRegistryWord(owner->m_hPropertyKey, L"EnableFaceAE", &faceAE) &&
            owner->m_deviceConfig.EnableFaceAE != faceAE)
            owner->m_deviceConfig.EnableFaceAE = faceAE;
    }
    BOOL any = FALSE;
    for (const std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors) {
        if (p->GetEnableProcess()) any = TRUE;
    }
    // Privacy fails closed: a privacy processor that cannot run still takes the frame to the
    // stage runner, which drops it.
    return any || IsPrivacyWanted();
}

BOOL COutPin::NeedProcess() { return FALSE; }
