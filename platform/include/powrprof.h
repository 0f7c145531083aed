// The power-profile library "powrprof.dll". Its entry points can also be reached at run time with
// LoadLibraryW(L"Powrprof.dll") and GetProcAddress.
#pragma once
#include "powerbase.h"
#include "powersetting.h"
