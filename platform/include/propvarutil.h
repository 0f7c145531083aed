// Small PROPVARIANT initialisers (the value is overwritten, not cleared first).
#pragma once
#include "propidl.h"

// Each helper zeroes the whole PROPVARIANT, then sets the tag and its matching union member. A
// destination that already owns memory or a reference must go through PropVariantClear first, or
// that resource leaks.
inline HRESULT InitPropVariantFromUInt32(ULONG v, PROPVARIANT* p) {
    PropVariantInit(p);
    p->vt = VT_UI4;
    p->ulVal = v;
    return S_OK;
}
inline HRESULT InitPropVariantFromUInt64(ULONGLONG v, PROPVARIANT* p) {
    PropVariantInit(p);
    p->vt = VT_UI8;
    p->uhVal.QuadPart = v;
    return S_OK;
}
inline HRESULT InitPropVariantFromInt32(LONG v, PROPVARIANT* p) {
    PropVariantInit(p);
    p->vt = VT_I4;
    p->lVal = v;
    return S_OK;
}
inline HRESULT InitPropVariantFromDouble(DOUBLE v, PROPVARIANT* p) {
    PropVariantInit(p);
    p->vt = VT_R8;
    p->dblVal = v;
    return S_OK;
}
// VT_CLSID with a CoTaskMemAlloc'd copy of the GUID.
inline HRESULT InitPropVariantFromCLSID(REFCLSID g, PROPVARIANT* p) {
    PropVariantInit(p);
    auto* copy = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    // The value is already VT_EMPTY here, so clearing it after this failure frees nothing.
    if (!copy) return E_OUTOFMEMORY;
    *copy = g;
    p->vt = VT_CLSID;
    p->puuid = copy;
    return S_OK;
}
