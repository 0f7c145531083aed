#include "processors/PrivacyImages.h"

namespace {

// Each family's fallback picture size (pixels), used when the family has no picture of the
// frame's size.
struct FamilyFallback {
    UINT32 family;
    UINT32 width;
    UINT32 height;
};
constexpr FamilyFallback kFallbacks[] = {
    {0, 640, 480}, {1, 1280, 720}, {3, 640, 480},   {4, 640, 480},   {5, 1280, 720},
    {6, 1920, 1080}, {7, 1920, 1080}, {8, 640, 480}, {9, 1920, 1080},
};

constexpr bool HasKey(UINT32 family, UINT32 variant, UINT32 width, UINT32 height) {
    for (const PrivacyImageKey& k : kPrivacyImageKeys)
        if (k.family == family && k.variant == variant && k.width == width && k.height == height) return true;
    return false;
}

// The catalogue's own promises, checked when the module is compiled.
constexpr bool KeysAreUniqueAndWellFormed() {
    for (size_t i = 0; i < kPrivacyImageCount; ++i) {
        const PrivacyImageKey& a = kPrivacyImageKeys[i];
        if (a.width == 0 || a.height == 0 || a.restartInterval == 0 || a.family == 2 || a.family > 9) return false;
        if (a.variant > (a.family == 0 ? 1u : 0u)) return false;
        for (size_t j = i + 1; j < kPrivacyImageCount; ++j) {
            const PrivacyImageKey& b = kPrivacyImageKeys[j];
            if (a.family == b.family && a.variant == b.variant && a.width == b.width && a.height == b.height)
                return false;
        }
    }
    return true;
}
constexpr bool EveryFallbackIsPresent() {
    for (const FamilyFallback& f : kFallbacks) {
        if (!HasKey(f.family, 0, f.width, f.height)) return false;
        if (f.family == 0 && !HasKey(0, 1, f.width, f.height)) return false;
    }
    return true;
}
static_assert(KeysAreUniqueAndWellFormed(), "one picture per family, variant and size");
static_assert(EveryFallbackIsPresent(), "every family's fallback picture is in the catalogue");

}  // namespace

const PrivacyImageEntry* FindPrivacyImage(UINT32 family, UINT32 variant, UINT32 width, UINT32 height) {
    const UINT32 v = family == 0 ? variant : 0;
    for (const PrivacyImageEntry& e : g_privacyImages)
        if (e.family == family && e.variant == v && e.width == width && e.height == height) return &e;
    return nullptr;
}

BOOL SelectPrivacyJpeg(UINT32 family, UINT32 variant, UINT32 width, UINT32 height, const BYTE** jpeg, UINT32* size) {
    if (jpeg != nullptr) *jpeg = nullptr;
    if (size != nullptr) *size = 0;
    if (jpeg == nullptr || size == nullptr) return FALSE;
    const PrivacyImageEntry* e = FindPrivacyImage(family, variant, width, height);
    if (e == nullptr) return FALSE;
    *jpeg = e->jpeg;
    *size = e->size;
    return TRUE;
}

BOOL GetPrivacyFallbackSize(UINT32 family, UINT32* width, UINT32* height) {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    if (width == nullptr || height == nullptr) return FALSE;
    for (const FamilyFallback& f : kFallbacks) {
        if (f.family == family) {
            *width = f.width;
            *height = f.height;
            return TRUE;
        }
    }
    return FALSE;
}
