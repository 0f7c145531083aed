// IMFActivate: an attribute store that creates the object it describes (declaration only).
#pragma once
#include "attributes.h"

MIDL_INTERFACE("7FEE9E9A-4A89-47A6-899C-B6A53A70FB67")
IMFActivate : public IMFAttributes {
    virtual HRESULT ActivateObject(REFIID riid, void** ppv) = 0;
    virtual HRESULT ShutdownObject() = 0;
    virtual HRESULT DetachObject() = 0;
};
PLAT_DECLARE_UUID(IMFActivate, "7FEE9E9A-4A89-47A6-899C-B6A53A70FB67");
