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

// The class table: in-process classes of the platform's own transforms and those registered with
// CoRegisterClassObject. Built with the platform transforms (link qsmft).
typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
} CLSCTX;
typedef enum tagREGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
} REGCLS;

// REGDB_E_CLASSNOTREG for a class not in the table or a context without CLSCTX_INPROC_SERVER;
// CLASS_E_NOAGGREGATION for an outer object.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
// A class object registered here is found before the platform's own class of the same id.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
