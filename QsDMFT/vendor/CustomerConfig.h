// The customer configuration: the customer table, its lookups and the process-wide noise-reduction
// level. CQsDMFT::StartCustomize, CQsDMFT::LookupMainSubscriber and CQsDMFT::PelkarKDVInitFix are
// declared with the transform (QsDMFT.h).
//
// The table holds one placeholder row (the simulated class-6 privacy camera); every other device
// is "not in the table" (customer word 1, class 0), so StartCustomize leaves the defaults of
// InitDeviceConfig in place.
#pragma once
#include <windows.h>

#include <atomic>

// Customer class 1.
inline constexpr BYTE JX_TENVIRA_CLASS = 1;

// The customer word of the device's row: option bits in bits 0-31, class in bits 32-39; 1 when
// the device has no row. Any thread.
ULONGLONG LookupCustomerFlags(USHORT vid, USHORT pid);

// Copy of m_deviceConfig.TNRLevel that the output pin reads on its sample threads; written during
// initialisation (the last initialised transform wins).
extern std::atomic<UINT32> g_TNRLevel;
