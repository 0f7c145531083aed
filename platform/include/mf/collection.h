// IMFCollection: an ordered list of interface pointers (declaration only).
#pragma once
#include "forward.h"

// Elements are held as plain IUnknown pointers, so a reader asks each one for the interface it
// needs; the order of the pure virtual methods fixes the vtable layout that callers and
// implementers share.
MIDL_INTERFACE("5BC8A76B-869A-46A3-9B03-FA218A66AEBE")
IMFCollection : public IUnknown {
    virtual HRESULT GetElementCount(DWORD* pcElements) = 0;
    virtual HRESULT GetElement(DWORD dwElementIndex, IUnknown** ppUnkElement) = 0;
    virtual HRESULT AddElement(IUnknown* pUnkElement) = 0;
    virtual HRESULT RemoveElement(DWORD dwElementIndex, IUnknown** ppUnkElement) = 0;
    virtual HRESULT InsertElementAt(DWORD dwIndex, IUnknown* pUnknown) = 0;
    virtual HRESULT RemoveAllElements() = 0;
};
PLAT_DECLARE_UUID(IMFCollection, "5BC8A76B-869A-46A3-9B03-FA218A66AEBE");
