// Text forms of security identifiers.
#pragma once
#include "securitybaseapi.h"
#include "winbase.h"

// "S-R-A-S1-S2..." of a SID into a string allocated with LocalAlloc (free it with LocalFree).
BOOL ConvertSidToStringSidA(PSID sid, LPSTR* stringSid);
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* stringSid);
