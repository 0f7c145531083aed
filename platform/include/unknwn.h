// IUnknown and the COM declaration macros.
#pragma once
#include "guiddef.h"
#include "winerror.h"

// Lets COM interfaces be written as plain C++ structs of pure virtual methods: the declaration
// macros reduce to ordinary C++, and PLAT_DECLARE_UUID attaches the GUID separately. The typed
// QueryInterface and IID_PPV_ARGS then derive the IID from the pointer's type, so an interface
// needs its PLAT_DECLARE_UUID before either is used with it.
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type
#define PURE = 0
#define THIS_
#define THIS void
#define DECLSPEC_NOVTABLE
#define DECLSPEC_UUID(x)
#define interface struct

// MIDL_INTERFACE("...") struct I : base { ... }; then PLAT_DECLARE_UUID(I, "...") after it.
#define MIDL_INTERFACE(x) struct

MIDL_INTERFACE("00000000-0000-0000-C000-000000000046")
IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    template <class Q>
    HRESULT QueryInterface(Q** pp) { return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp)); }

protected:
    // Protected, so delete through an interface pointer does not compile and lifetime stays with
    // Release. Declared after the three methods, it leaves them the first vtable slots.
    virtual ~IUnknown() = default;
};
PLAT_DECLARE_UUID(IUnknown, "00000000-0000-0000-C000-000000000046");
typedef IUnknown* LPUNKNOWN;
inline constexpr IID IID_IUnknown = __uuidof(IUnknown);

MIDL_INTERFACE("00000001-0000-0000-C000-000000000046")
IClassFactory : public IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() override = default;
};
PLAT_DECLARE_UUID(IClassFactory, "00000001-0000-0000-C000-000000000046");
inline constexpr IID IID_IClassFactory = __uuidof(IClassFactory);

namespace plat {
template <class T>
void** IidPpvArgsHelper(T** pp) {
    static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs a COM interface");
    return reinterpret_cast<void**>(pp);
}
template <class T>
constexpr const GUID& IidOfPointer(T**) { return UuidOf<std::remove_cv_t<T>>::value; }
}  // namespace plat
// Expands to two arguments, the IID and the void** of one pointer, so they cannot disagree; pp is
// evaluated twice.
#define IID_PPV_ARGS(pp) ::plat::IidOfPointer(pp), ::plat::IidPpvArgsHelper(pp)
