// The device-transform module as the camera pipeline loads it: the shared object mapped with
// dlopen, its entry callback called on attach and detach, the transform created through the class
// factory of DllGetClassObject, and DllCanUnloadNow asked before the module is closed.
//
// Threads: one object is used by one thread at a time; the module's exports may be called from
// any thread, so objects created through it may be used elsewhere.
#pragma once
#include <windows.h>

#include <string>

namespace sim {

// The class id under which the module serves its device transform (its registration names it).
inline constexpr CLSID kDeviceTransformClsid = {
    0x9DF42396, 0x2789, 0x44F7, {0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04}};

class ModuleLoader {
public:
    ModuleLoader() = default;
    // Unloads when the module allows it (DllCanUnloadNow S_OK); a module that still has live
    // objects stays mapped, since their code lives in it.
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Maps the module, resolves its exports and calls DllMain(DLL_PROCESS_ATTACH).
    // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it cannot be mapped, ERROR_PROC_NOT_FOUND when an
    // export is missing, E_FAIL when the entry callback refuses, E_NOT_VALID_STATE when a module
    // is loaded already. On failure nothing stays mapped and LastError() says why.
    HRESULT Load(const std::string& path);
    bool IsLoaded() const { return m_handle != nullptr; }
    const std::string& LastError() const { return m_error; }

    // DllGetClassObject for IClassFactory, then CreateInstance without an outer object; the factory
    // is released before returning. E_UNEXPECTED when nothing is loaded.
    HRESULT CreateInstance(REFCLSID clsid, REFIID riid, void** ppv);
    // DllGetClassObject as the module answers it.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // DllCanUnloadNow; E_UNEXPECTED when nothing is loaded.
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

    // Asks DllCanUnloadNow; on S_OK calls DllMain(DLL_PROCESS_DETACH) and closes the module, which
    // unmaps it unless something else holds it. S_FALSE leaves it loaded. S_OK when nothing is loaded.
    HRESULT Unload();

private:
    using DllMainFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    using NoArgFn = HRESULT (*)();

    void Reset();

    void* m_handle = nullptr;  // from dlopen
    HMODULE m_module = nullptr;
    DllMainFn m_dllMain = nullptr;
    GetClassObjectFn m_getClassObject = nullptr;
    NoArgFn m_canUnloadNow = nullptr;
    NoArgFn m_registerServer = nullptr;
    NoArgFn m_unregisterServer = nullptr;
    std::string m_error;
};

}  // namespace sim
