// Media helpers of the pins, shared by the transform's rooms.
//
// Sources, by role: dmftutils.cpp (the helpers). Pure functions; any thread.
#pragma once
#include <windows.h>

#include <string>

// The GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, upper-case
// hexadecimal, as StringFromCLSID gives it), in the narrow text of the log; empty when the text
// cannot be had. The one routine that prints a GUID's value in the module.
std::string GuidToString(const GUID& guid);
