// The module's entry callback and its four COM server exports.
//
// The host loads the module and calls DllMain with DLL_PROCESS_ATTACH before anything else, and
// with DLL_PROCESS_DETACH before unloading it; the handle it passes is the module's own (on this
// platform GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS and one of the exports
// gives it). Every export may be called from any thread.
#include <windows.h>

#include <cwchar>
#include <new>

#include "ModuleGlobals.h"
#include "common/TraceLog.h"
#include "outpin/OutPinExecutor.h"

// The exports named in the module definition (QsDMFTNB.map) must be visible to the linker.
#define QSDMFT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr wchar_t kClassKeyFormat[] = L"Software\\Classes\\CLSID\\%ls";
constexpr wchar_t kFriendlyName[] = L"QsDMFT";
constexpr wchar_t kInProcServer32[] = L"InProcServer32";
constexpr wchar_t kThreadingModelName[] = L"ThreadingModel";
constexpr wchar_t kThreadingModel[] = L"Both";

// An open registry key, closed on every way out.
class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() { Close(); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY* Put() {
        Close();
        return &m_key;
    }
    HKEY Get() const { return m_key; }
    void Close() {
        if (m_key) RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
};

// "Software\Classes\CLSID\{...}" of the transform's class, below HKEY_LOCAL_MACHINE.
bool BuildClassKeyPath(wchar_t (&path)[MAX_PATH]) {
    wchar_t clsid[39];
    if (StringFromGUID2(CLSID_QsDMFT, clsid, int(ARRAYSIZE(clsid))) == 0) return false;
    const int n = swprintf(path, ARRAYSIZE(path), kClassKeyFormat, clsid);
    return n > 0 && size_t(n) < ARRAYSIZE(path);
}

LSTATUS SetStringValue(HKEY key, const wchar_t* name, const wchar_t* text) {
    const DWORD bytes = DWORD((wcslen(text) + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

}  // namespace

QSDMFT_EXPORT BOOL WINAPI DllMain(HINSTANCE hModule, DWORD reason, LPVOID reserved) {
    UNREFERENCED_PARAMETER(reserved);
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        g_hModule = hModule;
        DisableThreadLibraryCalls(hModule);
        RegisterTraceProvider();
        LogInfo("<DMFT> DllMain DLL_PROCESS_ATTACH\n");
        break;
    case DLL_PROCESS_DETACH:
        LogInfo("<DMFT> DllMain DLL_PROCESS_DETACH\n");
        UnregisterTraceProvider();
        break;
    default:
        break;
    }
    return TRUE;
}

QSDMFT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassObjectEntry& entry : g_ClassObjects) {
        if (*entry.pClsid != rclsid) continue;
        CClassFactory* pFactory = new (std::nothrow) CClassFactory(entry.pfnCreate);
        if (!pFactory) return E_OUTOFMEMORY;
        // A factory nobody took destroys itself with the creation reference.
        const HRESULT hr = pFactory->QueryInterface(riid, ppv);
        pFactory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

QSDMFT_EXPORT HRESULT DllCanUnloadNow() {
    const LONG locks = g_serverLockCount.load();
    const LONG objects = g_moduleObjectCount.load();
    HRESULT hr = (locks != 0 || objects != 0) ? S_FALSE : S_OK;
    // With no transform left, the output pins' executors are gone, but their worker threads may still
    // be on their way out of the module's code: they are ended (and waited for) before an S_OK.
    if (hr == S_OK && !FinishExecutorThreads()) {
        LogInfo("<DMFT> DllCanUnloadNow: the executor threads could not be ended yet\n");
        hr = S_FALSE;
    }
    LogInfo("<DMFT> DllCanUnloadNow: server locks %d, objects %d, hr = 0x%08X\n", int(locks), int(objects),
            unsigned(hr));
    return hr;
}

QSDMFT_EXPORT HRESULT DllRegisterServer() {
    wchar_t keyPath[MAX_PATH];
    if (!BuildClassKeyPath(keyPath)) return E_UNEXPECTED;

    ScopedKey classKey;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, classKey.Put(), nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
    rc = SetStringValue(classKey.Get(), nullptr, kFriendlyName);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));

    wchar_t modulePath[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_hModule, modulePath, ARRAYSIZE(modulePath));
    if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
    // A cut path would register a server that does not exist.
    if (length >= ARRAYSIZE(modulePath)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    ScopedKey serverKey;
    rc = RegCreateKeyExW(classKey.Get(), kInProcServer32, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, serverKey.Put(), nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
    rc = SetStringValue(serverKey.Get(), nullptr, modulePath);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
    serverKey.Close();

    rc = RegOpenKeyExW(classKey.Get(), kInProcServer32, 0, KEY_ALL_ACCESS, serverKey.Put());
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
    rc = SetStringValue(serverKey.Get(), kThreadingModelName, kThreadingModel);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(rc));
    return S_OK;
}

QSDMFT_EXPORT HRESULT DllUnregisterServer() {
    wchar_t keyPath[MAX_PATH];
    if (BuildClassKeyPath(keyPath)) (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath);
    return S_OK;
}
