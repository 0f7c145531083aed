// Chip fixes and the restore of persisted controls.
#include "QsDMFT.h"

// The first-initialisation reset of the basic settings; nothing is reset yet.
HRESULT CQsDMFT::ResetBasicSettings() { return E_NOTIMPL; }
