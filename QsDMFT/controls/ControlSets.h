// The module's own KS property sets: the maker's custom set and the customer capability set. The
// platform's standard sets (video proc amp, camera control, extended camera control) are in
// <ksmedia.h>.
#pragma once
#include <guiddef.h>

// The maker's custom property set.
DEFINE_GUID(QUORVEX_CUSTOM_PROP, 0xF1CAFC1D, 0xD7D6, 0x400F, 0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59);

typedef enum {
    KSPROPERTY_QUORVEX_CUSTOM_PROP_ROTATION = 21,   // rotation step 1..4 (the "VP_PTZ" rotation property)
    KSPROPERTY_QUORVEX_CUSTOM_PROP_FACEROI = 22,    // watched by the face-region drawing processor
    KSPROPERTY_QUORVEX_CUSTOM_PROP_FrameRate = 39,  // extended-unit selector 17
    KSPROPERTY_QUORVEX_CUSTOM_PROP_DarkFrame = 40,  // extended-unit selector 15
} KSPROPERTY_QUORVEX_CUSTOM;

// The customer capability set; its one property (id 0) answers a 16-byte capability record.
DEFINE_GUID(PelkarCapability, 0xF6ECBC12, 0xBDB9, 0x4A40, 0xAA, 0x73, 0x57, 0xEA, 0xA9, 0xDA, 0x71, 0xC7);
inline constexpr ULONG KSPROPERTY_PELKAR_CAPABILITY = 0;
