// Chip fixes and the restore of persisted controls.
#include "QsDMFT.h"

// The first-initialisation reset of the basic settings; nothing is reset yet.
HRESULT CQsDMFT::ResetBasicSettings() { return E_NOTIMPL; }

// The chip fixes below wait for the maker's chip-id sets and the customer modules they name; until
// then no chip is corrected and nothing is written.

// The hot-fix after a media-type change that carries a type.
void CQsDMFT::QVS7E42HotFix() {}

// The first-frame colour-matrix fix.
void CQsDMFT::BT709Fix() {}

// The register fixes before preview.
void CQsDMFT::HardwareFixBeforePreview() {}

// The IR privacy control of an IR camera, restored from the settings key; waits for the persisted
// privacy value and the privacy-enable control it goes to.
void CQsDMFT::RestoreIRPrivacyControl() {}

// The stream state in the settings key (1 when a stream starts delivering, 0 when it stops) and
// the chip writes of two customer modules; waits for the settings the stream state is kept in.
void CQsDMFT::UpdateStreamStateForRegistry(UINT32 state, UINT32 firstSample) {
    UNREFERENCED_PARAMETER(state);
    UNREFERENCED_PARAMETER(firstSample);
}
