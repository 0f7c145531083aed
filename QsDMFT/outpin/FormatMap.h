// The output format map: for every type an output pin offers, the input type that feeds it.
// COutPin::BuildFormatMap builds the offer and the map once per input-output bridge; the
// media-type change looks the input type up with COutPin::GetInputTypeFromFormatMap. This header
// holds what needs no pin.
#pragma once
#include <windows.h>

#include "vendor/DeviceConfig.h"

// From this Windows build on, the platform serves YUY2 itself from an MJPG stream, so native
// YUY2 types stay offered next to a translated MJPG stream.
inline constexpr DWORD kFormatMapNativeYuy2Build = 25300;

// Most resolution-map pairs one filter takes.
inline constexpr UINT32 kMaxResolutionMapPairs = 15;

// Copies to `out` the (source, target) pairs of `map` (`count` entries, read in pairs 2k, 2k+1)
// whose source entry has format code `code` and whose two entries differ in width, height or the
// 64-bit frame-rate field, at most kMaxResolutionMapPairs pairs. Returns the number of entries
// copied (always even); 0 when count is below 2. Any thread.
UINT32 FilterResolutionMap(const ResMapEntry* map, UINT32 count, ResMapEntry (&out)[2 * kMaxResolutionMapPairs],
                           UINT32 code);
