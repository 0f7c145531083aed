// User-mode access to a Kernel Streaming filter: IKsControl sends property, method and event
// requests. Each takes the request identifier and its length, then the caller's data buffer and
// its length, and reports the bytes written (or, for a size query, the bytes needed).
#pragma once
#include "ks.h"
#include "unknwn.h"

MIDL_INTERFACE("28F54685-06FD-11D2-B27A-00A0C9223196")
IKsControl : public IUnknown {
    virtual HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                               ULONG* BytesReturned) = 0;
    virtual HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                             ULONG* BytesReturned) = 0;
    // Event may be null: a disable of the enable that used the same EventData.
    virtual HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                            ULONG* BytesReturned) = 0;
};
PLAT_DECLARE_UUID(IKsControl, "28F54685-06FD-11D2-B27A-00A0C9223196");
inline constexpr IID IID_IKsControl = __uuidof(IKsControl);
