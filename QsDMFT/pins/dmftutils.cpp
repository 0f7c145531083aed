// Media helpers of the pins.
#include "pins/dmftutils.h"

#include <objbase.h>

std::string GuidToString(const GUID& guid) {
    LPWSTR wide = nullptr;
    if (FAILED(StringFromCLSID(guid, &wide)) || !wide) return std::string();
    // The registry form is ASCII, so the narrow text keeps every character; anything else would
    // become the unmappable character of an ANSI conversion.
    std::string text;
    for (const wchar_t* c = wide; *c; ++c) text.push_back((*c >= 0 && *c < 0x80) ? char(*c) : '?');
    CoTaskMemFree(wide);
    return text;
}
