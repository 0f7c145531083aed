// PROPVARIANT copy and clear for the value kinds the platform carries.
#include "propidl.h"

#include <cstring>
#include <cwchar>

HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (!pvar) return S_OK;
    switch (pvar->vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
    case VT_HRESULT: case VT_DATE: case VT_CY: case VT_FILETIME:
        break;
    case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
    case VT_LPSTR: CoTaskMemFree(pvar->pszVal); break;
    case VT_CLSID: CoTaskMemFree(pvar->puuid); break;
    case VT_BLOB: CoTaskMemFree(pvar->blob.pBlobData); break;
    case VT_VECTOR | VT_UI1: CoTaskMemFree(pvar->caub.pElems); break;
    case VT_UNKNOWN:
        if (pvar->punkVal) pvar->punkVal->Release();
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    PropVariantInit(pvar);
    return S_OK;
}

namespace {
void* Duplicate(const void* src, size_t bytes) {
    void* p = CoTaskMemAlloc(bytes);
    if (p && bytes) memcpy(p, src, bytes);
    return p;
}
HRESULT Fail(PROPVARIANT* dest, HRESULT hr) {
    PropVariantInit(dest);
    return hr;
}
}  // namespace

HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    PROPVARIANT out = *src;  // scalar kinds are complete copies; owned kinds are replaced below
    switch (src->vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
    case VT_HRESULT: case VT_DATE: case VT_CY: case VT_FILETIME:
        break;
    case VT_LPWSTR:
        if (src->pwszVal) {
            out.pwszVal = static_cast<LPWSTR>(Duplicate(src->pwszVal, (wcslen(src->pwszVal) + 1) * sizeof(WCHAR)));
            if (!out.pwszVal) return Fail(dest, E_OUTOFMEMORY);
        }
        break;
    case VT_LPSTR:
        if (src->pszVal) {
            out.pszVal = static_cast<LPSTR>(Duplicate(src->pszVal, strlen(src->pszVal) + 1));
            if (!out.pszVal) return Fail(dest, E_OUTOFMEMORY);
        }
        break;
    case VT_CLSID:
        if (src->puuid) {
            out.puuid = static_cast<CLSID*>(Duplicate(src->puuid, sizeof(CLSID)));
            if (!out.puuid) return Fail(dest, E_OUTOFMEMORY);
        }
        break;
    case VT_BLOB:
        if (src->blob.pBlobData) {
            out.blob.pBlobData = static_cast<BYTE*>(Duplicate(src->blob.pBlobData, src->blob.cbSize));
            if (!out.blob.pBlobData) return Fail(dest, E_OUTOFMEMORY);
        }
        break;
    case VT_VECTOR | VT_UI1:
        if (src->caub.pElems) {
            out.caub.pElems = static_cast<UCHAR*>(Duplicate(src->caub.pElems, src->caub.cElems));
            if (!out.caub.pElems) return Fail(dest, E_OUTOFMEMORY);
        }
        break;
    case VT_UNKNOWN:
        if (src->punkVal) src->punkVal->AddRef();
        break;
    default:
        return Fail(dest, DISP_E_BADVARTYPE);
    }
    *dest = out;
    return S_OK;
}
