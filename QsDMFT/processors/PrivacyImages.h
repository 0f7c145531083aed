// The privacy image catalogue: 126 JPEG pictures built into the module, in nine image families
// (0, 1, 3 to 9; family 0 has a shutter-off variant 0 and a shutter-on variant 1). Every picture
// is a baseline 4:2:2 JFIF file whose frame header gives exactly its entry's size, with the
// entry's restart interval. The pictures are drawn and checked at build time by privacygen.
// Everything here is constant data: any thread may call these without a lock.
#pragma once
#include <windows.h>

#include "resources/privacy/PrivacyCatalogue.h"

struct PrivacyImageEntry {
    UINT32 family;
    UINT32 variant;          // 0, or 1 for family 0's shutter-on picture
    UINT32 width;            // pixels
    UINT32 height;           // pixels
    UINT32 restartInterval;  // MCUs, as in the picture's DRI segment
    const BYTE* jpeg;        // the whole file, SOI to EOI
    UINT32 size;             // bytes
};

// The catalogue, one entry per row of kPrivacyImageKeys in the same order. Defined by the
// source that privacygen generates into the build tree.
extern const PrivacyImageEntry g_privacyImages[kPrivacyImageCount];

// The entry of exactly width x height in the family (and, for family 0 only, the variant), or
// nullptr. There is no nearest-size search.
const PrivacyImageEntry* FindPrivacyImage(UINT32 family, UINT32 variant, UINT32 width, UINT32 height);

// Sets *jpeg and *size to null and 0, then to the picture of exactly width x height of the
// family (and, for family 0, the variant) and returns TRUE; FALSE when there is none or an out
// pointer is null. The variant is ignored by the families that have only one.
BOOL SelectPrivacyJpeg(UINT32 family, UINT32 variant, UINT32 width, UINT32 height, const BYTE** jpeg, UINT32* size);

// The size of the picture the privacy processor shows, fitted, when its family has none of the
// frame's size: 640x480 for families 0 (both variants), 3, 4 and 8; 1280x720 for 1 and 5;
// 1920x1080 for 6, 7 and 9. FALSE (and 0 x 0) for a family the catalogue does not have.
BOOL GetPrivacyFallbackSize(UINT32 family, UINT32* width, UINT32* height);
