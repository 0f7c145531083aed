// COM memory and GUID text helpers.
#pragma once
#include "unknwn.h"

void* CoTaskMemAlloc(SIZE_T cb);
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
void CoTaskMemFree(void* pv);
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters and the zero); returns the count
// written with the zero, or 0 when cchMax is below 39.
int StringFromGUID2(REFGUID rguid, LPWSTR lpsz, int cchMax);
// The same text in a CoTaskMemAlloc'd string the caller frees with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPWSTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPWSTR* lplpsz);
// Accepts the braced form only; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCWSTR lpsz, LPIID lpiid);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
