// The pins' media helpers.
#include <gtest/gtest.h>

#include <mfapi.h>

#include "pins/dmftutils.h"

namespace {

TEST(GuidToString, GivesTheRegistryFormInUpperCase) {
    struct Case {
        GUID guid;
        const char* text;
    };
    const Case cases[] = {
        {MFVideoFormat_NV12, "{3231564E-0000-0010-8000-00AA00389B71}"},
        {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
        {{0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59}},
         "{F1CAFC1D-D7D6-400F-A7FD-96715E0BD959}"},
    };
    for (const Case& c : cases) EXPECT_EQ(GuidToString(c.guid), c.text);
}

}  // namespace
