// Codec properties set as attributes on a decoder or encoder transform.
#pragma once
#include "guiddef.h"

// UINT32: nonzero asks the codec for the lowest delay it can give (no frame reordering delay
// where the stream allows, one frame in, one frame out).
DEFINE_GUID(CODECAPI_AVLowLatencyMode, 0x9C27891A, 0xED7A, 0x40E1, 0x88, 0xE8, 0xB2, 0x27, 0x27, 0xA0, 0x24, 0xEE);
