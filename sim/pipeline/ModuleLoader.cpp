// Loading the device-transform module with dlopen.
#include "ModuleLoader.h"

#include <dlfcn.h>
#include <wrl/client.h>

namespace sim {
namespace {

// A name the module does not export comes back as null, so the caller has to test each pointer.
// The cast is unchecked: Fn must match the export's real signature.
template <class Fn>
Fn Resolve(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

ModuleLoader::~ModuleLoader() {
    // The test is for exactly S_OK: S_FALSE is a success code too, and SUCCEEDED would let a
    // module with live objects through.
    if (IsLoaded() && CanUnloadNow() == S_OK) (void)Unload();
}

// Forgets the module without closing it, so dlclose has to run first or the handle is lost.
// m_error is kept, so a failed Load can still be explained.
void ModuleLoader::Reset() {
    m_handle = nullptr;
    m_module = nullptr;
    m_dllMain = nullptr;
    m_getClassObject = nullptr;
    m_canUnloadNow = nullptr;
    m_registerServer = nullptr;
    m_unregisterServer = nullptr;
}

HRESULT ModuleLoader::Load(const std::string& path) {
    m_error.clear();
    if (IsLoaded()) {
        m_error = "a module is loaded already";
        return E_NOT_VALID_STATE;
    }
    // Unloading unmaps the module (and the libraries only it uses), as the platform's loader does:
    // DllCanUnloadNow must mean that no thread runs its code any more.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        m_error = why ? why : "dlopen failed";
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    // From here IsLoaded() is true, so each failure below must both close the handle and call
    // Reset, or the next Load would be turned away.
    m_handle = handle;
    m_dllMain = Resolve<DllMainFn>(handle, "DllMain");
    m_getClassObject = Resolve<GetClassObjectFn>(handle, "DllGetClassObject");
    m_canUnloadNow = Resolve<NoArgFn>(handle, "DllCanUnloadNow");
    m_registerServer = Resolve<NoArgFn>(handle, "DllRegisterServer");
    m_unregisterServer = Resolve<NoArgFn>(handle, "DllUnregisterServer");
    // Names the first gap in this order: a module lacking both DllCanUnloadNow and
    // DllRegisterServer is reported for DllCanUnloadNow only.
    const char* missing = !m_dllMain            ? "DllMain"
                          : !m_getClassObject   ? "DllGetClassObject"
                          : !m_canUnloadNow     ? "DllCanUnloadNow"
                          : !m_registerServer   ? "DllRegisterServer"
                          : !m_unregisterServer ? "DllUnregisterServer"
                                                : nullptr;
    if (missing) {
        m_error = std::string("the module does not export ") + missing;
        dlclose(handle);
        Reset();
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    // The handle the module's own calls (GetModuleFileNameW) recognise: the base of the object.
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the module, not a name, hence the
    // cast. UNCHANGED_REFCOUNT takes no reference, so one dlclose still balances the dlopen.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(m_getClassObject), &module)) {
        m_error = "the module's base address is unknown";
        dlclose(handle);
        Reset();
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    m_module = module;
    if (!m_dllMain(m_module, DLL_PROCESS_ATTACH, nullptr)) {
        m_error = "DllMain refused DLL_PROCESS_ATTACH";
        dlclose(handle);
        Reset();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ModuleLoader::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsLoaded()) return E_UNEXPECTED;
    return m_getClassObject(clsid, riid, ppv);
}

HRESULT ModuleLoader::CreateInstance(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    HRESULT hr = GetClassObject(clsid, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    // Guards the call below against a module that reports success but hands back no factory.
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(nullptr, riid, ppv);
}

HRESULT ModuleLoader::CanUnloadNow() const { return IsLoaded() ? m_canUnloadNow() : E_UNEXPECTED; }

HRESULT ModuleLoader::RegisterServer() const { return IsLoaded() ? m_registerServer() : E_UNEXPECTED; }

HRESULT ModuleLoader::UnregisterServer() const { return IsLoaded() ? m_unregisterServer() : E_UNEXPECTED; }

HRESULT ModuleLoader::Unload() {
    if (!IsLoaded()) return S_OK;
    const HRESULT hr = m_canUnloadNow();
    // S_FALSE and failure codes alike end here as S_FALSE, with the module still mapped.
    if (hr != S_OK) return S_FALSE;
    // Detach runs code inside the module and needs m_module, so it comes before dlclose and Reset.
    m_dllMain(m_module, DLL_PROCESS_DETACH, nullptr);
    dlclose(m_handle);
    Reset();
    return S_OK;
}

}  // namespace sim
