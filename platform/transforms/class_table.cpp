// The class table behind CoCreateInstance: the platform's own transforms, and the class objects
// that callers register in this process.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "combaseapi.h"
#include "mf_internal.h"
#include "mfapi.h"
#include "transforms_internal.h"
#include "wrl/client.h"

using Microsoft::WRL::ComPtr;

namespace plat::mft {
namespace {

// The platform's classes: class id and creator (creation order is irrelevant).
struct PlatformClass {
    // Held by address, so the table stays a compile-time constant; FindPlatformClass compares the
    // ids behind the pointers, not the addresses.
    const CLSID* clsid;
    Creator create;
};
constexpr PlatformClass kPlatformClasses[] = {
    {&CLSID_VideoProcessorMFT, &CreateVideoProcessor},
    {&CLSID_MjpegDecoderMFT, &CreateMjpegDecoder},
    {&CLSID_MjpegDecoderHwMFT, &CreateMjpegDecoderHw},
    {&CLSID_H264DecoderMFT, &CreateH264Decoder},
};

// A class factory over a creator.
class PlatformFactory final : public mfrt::SingleInterfaceObject<IClassFactory> {
public:
    explicit PlatformFactory(Creator create) : m_create(create) {}
    // Clears the result before refusing aggregation, so each failure decided here leaves the
    // caller a null pointer. The interface lookup is left to the creator, which gets riid
    // unchanged.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return m_create(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~PlatformFactory() override = default;
    Creator m_create;
};

// One registration. The ComPtr holds a reference, so the object stays alive until its cookie is
// revoked, even if the registering caller lets go of it.
struct Registered {
    DWORD cookie;
    CLSID clsid;
    ComPtr<IUnknown> object;
};
std::mutex g_mu;  // guards g_registered and g_nextCookie
std::vector<Registered> g_registered;
// Starts at 1, so a zero cookie is not handed out unless the counter wraps.
DWORD g_nextCookie = 1;

}  // namespace

// Looks only at the built-in table and takes no lock, as that table is constant. Returns null for
// an id it does not hold.
Creator FindPlatformClass(REFCLSID clsid) {
    for (const auto& c : kPlatformClasses)
        if (*c.clsid == clsid) return c.create;
    return nullptr;
}

}  // namespace plat::mft

// Registered objects are searched first, so a registration overrides a platform class with the
// same id. Among duplicates the earliest one still registered wins.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* /*pvReserved*/, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    ComPtr<IUnknown> registered;
    {
        std::lock_guard lock(plat::mft::g_mu);
        for (const auto& r : plat::mft::g_registered)
            if (r.clsid == rclsid) {
                // Takes a reference under the lock and calls the object only after it. The
                // object's QueryInterface may then register or revoke classes without deadlocking
                // on g_mu, and a concurrent revoke cannot destroy it midway.
                registered = r.object;
                break;
            }
    }
    if (registered) return registered->QueryInterface(riid, ppv);
    const plat::mft::Creator create = plat::mft::FindPlatformClass(rclsid);
    if (!create) return REGDB_E_CLASSNOTREG;
    ComPtr<IClassFactory> factory;
    // Attach takes over the first reference without adding one. QueryInterface below gives the
    // caller its own, so a refused riid destroys the factory on return.
    factory.Attach(new (std::nothrow) plat::mft::PlatformFactory(create));
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    ComPtr<IClassFactory> factory;
    // Going through the class object lets registered factories serve this call too.
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, riid, ppv);
}

// The same class id may be registered repeatedly; each call adds an entry with its own cookie.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD /*flags*/,
                              LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return E_INVALIDARG;
    std::lock_guard lock(plat::mft::g_mu);
    const DWORD cookie = plat::mft::g_nextCookie++;
    plat::mft::g_registered.push_back({cookie, rclsid, ComPtr<IUnknown>(pUnk)});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    ComPtr<IUnknown> released;  // released after the lock
    std::lock_guard lock(plat::mft::g_mu);
    for (auto it = plat::mft::g_registered.begin(); it != plat::mft::g_registered.end(); ++it)
        if (it->cookie == dwRegister) {
            // Moved out before the erase, which would otherwise drop the reference while g_mu is
            // held; a destructor calling back into this table would then deadlock.
            released = std::move(it->object);
            plat::mft::g_registered.erase(it);
            return S_OK;
        }
    // Reached for an unknown cookie, including one already revoked.
    return E_INVALIDARG;
}
