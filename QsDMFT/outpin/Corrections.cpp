// Customer and chip corrections of the merge step.
//
// This build applies none: every frame is kept, and no frame needs processing.
#include "outpin/OutPin.h"

BOOL COutPin::VendorCustomizedInAddSampleInternal(UINT32, UINT32, UINT32, UINT32) { return TRUE; }

BOOL COutPin::NeedFullProcess() { return FALSE; }

BOOL COutPin::NeedProcess() { return FALSE; }
