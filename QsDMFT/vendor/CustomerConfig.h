// The customer configuration: the customer table's lookups, the resolution map and the
// process-wide noise-reduction level. CQsDMFT::StartCustomize, CQsDMFT::LookupMainSubscriber,
// CQsDMFT::SetRotateValue, CQsDMFT::SetMirrorFlipValue, CQsDMFT::PelkarKDVInitFix and
// CQsDMFT::ClearStalePrivacyState are declared with the transform (QsDMFT.h). The data is in
// CustomerTables.h.
#pragma once
#include <windows.h>

#include <atomic>

#include "vendor/CustomerTables.h"
#include "vendor/DeviceConfig.h"

// The customer word of the first row with this VID and PID: option bits in bits 0-31, class in
// bits 32-39; 1 when no row matches. Any thread.
ULONGLONG LookupCustomerFlags(USHORT vid, USHORT pid);

// The resolution map of the SUB_PkResMap option: *count = 8 and entries 0-7 get their format
// code, width and height; the other bytes of the entries stay as they are.
void InitPkResolutionMap(ResMapEntry* entries, UINT32* count);

// Noise-reduction level the output pin reads on its sample threads; written during
// initialisation (the last initialised transform wins).
extern std::atomic<UINT32> g_TNRLevel;
