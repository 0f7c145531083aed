// The built module as COM sees it: loaded with dlopen, entered through DllMain, its class object,
// the unload counts and its registration.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <windows.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "module_test_util.h"
#include "plat/loader.h"

using Microsoft::WRL::ComPtr;

namespace {

// These tests drive the built library only through its exported entry points. One shared Module
// loads and attaches it for the whole program, and each test calls its function pointers through
// the ComServer fixture. Because that module's unload count and attach state outlive a single
// test, a test releases its COM objects, undoes its registration and re-attaches the real handle
// before it ends. Registry effects are judged by comparing text dumps taken before and after.
constexpr char kModulePath[] = QS_BUILD_DIR_PATH "/QsDMFT/libQsDMFTNB.so";
constexpr wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{9DF42396-2789-44F7-803B-10299788AF04}";

// dlsym returns untyped addresses, so the compiler cannot check these signatures against the
// exports; they must be kept equal by hand.
typedef BOOL(WINAPI* PFN_DllMain)(HINSTANCE, DWORD, LPVOID);
typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*PFN_Dll)();

// The module, loaded once for the program and attached as the host does it.
class Module {
public:
    // The static local is built on the first call and destroyed at program exit, so attach and
    // detach run once around all the tests.
    static Module& Get() {
        static Module module;
        return module;
    }
    // False when dlopen failed or when one of these four exports was not found.
    bool Loaded() const { return m_handle && m_getClassObject && m_canUnloadNow && m_register && m_unregister; }

    PFN_DllMain m_dllMain = nullptr;
    PFN_DllGetClassObject m_getClassObject = nullptr;
    PFN_Dll m_canUnloadNow = nullptr;
    PFN_Dll m_register = nullptr;
    PFN_Dll m_unregister = nullptr;
    // The handle given to DllMain. A test that attaches another handle must attach this one again
    // before it ends.
    HMODULE m_hModule = nullptr;

private:
    Module() {
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL
        // keeps the module's symbols out of the program's global lookup.
        m_handle = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) return;
        m_dllMain = reinterpret_cast<PFN_DllMain>(dlsym(m_handle, "DllMain"));
        m_getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(m_handle, "DllGetClassObject"));
        m_canUnloadNow = reinterpret_cast<PFN_Dll>(dlsym(m_handle, "DllCanUnloadNow"));
        m_register = reinterpret_cast<PFN_Dll>(dlsym(m_handle, "DllRegisterServer"));
        m_unregister = reinterpret_cast<PFN_Dll>(dlsym(m_handle, "DllUnregisterServer"));
        if (!m_dllMain) return;
        // Finds the module handle from an address inside it. The reference count is left
        // unchanged, so no FreeLibrary is owed for this handle.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(m_dllMain)), &m_hModule);
        // dlopen does not call DllMain, so the attach is made by hand.
        m_dllMain(m_hModule, DLL_PROCESS_ATTACH, nullptr);
    }
    // Detach comes first because its code must still be mapped; dlclose may unmap it.
    ~Module() {
        if (m_dllMain) m_dllMain(m_hModule, DLL_PROCESS_DETACH, nullptr);
        if (m_handle) dlclose(m_handle);
    }
    void* m_handle = nullptr;
};

class ComServer : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can call the
    // function pointers without checking them.
    void SetUp() override { ASSERT_TRUE(Module::Get().Loaded()) << dlerror(); }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) { return m.m_getClassObject(clsid, iid, out); }
    // On failure this records the error and returns an empty pointer, so callers assert on the
    // result before using it. While the returned factory lives, CanUnloadNow gives S_FALSE.
    ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(GetClassObject(CLSID_QsDMFT, IID_PPV_ARGS(&factory)), S_OK);
        return factory;
    }
    HRESULT CanUnloadNow() { return m.m_canUnloadNow(); }

    // Declared before m_machine, so the module is loaded and attached before the first test's
    // MachineScope is built.
    Module& m = Module::Get();
    moduletest::MachineScope m_machine;
};

TEST_F(ComServer, ExportsOnlyTheComEntryPoints) {
    // RTLD_NOLOAD succeeds only if the module is already loaded, and it takes a further reference
    // that the dlclose below gives back.
    void* handle = dlopen(kModulePath, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // The module's own functions stay inside (CreateDMFTInstance, RegisterTraceProvider).
    EXPECT_EQ(dlsym(handle, "_Z18CreateDMFTInstanceRK5_GUIDPPv"), nullptr);
    // The mangled name encodes the length of the name (21) and the parameter list (v for none), so
    // a renamed function or changed signature needs a new string here.
    EXPECT_EQ(dlsym(handle, "_Z21RegisterTraceProviderv"), nullptr);
    // A name that is found shows that lookups through this handle work, so the null results above
    // mean hidden symbols.
    EXPECT_NE(dlsym(handle, "DllCanUnloadNow"), nullptr);
    dlclose(handle);
}

TEST_F(ComServer, ClassObjectOnlyForItsOwnClass) {
    // Starting from a non-null value proves that the failing call itself cleared the pointer.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(GetClassObject(IID_IMFTransform, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CanUnloadNow(), S_OK);  // no factory was left behind

    // An interface the factory does not have: the factory destroys itself at once.
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(GetClassObject(CLSID_QsDMFT, IID_IMFTransform, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CanUnloadNow(), S_OK);

    EXPECT_EQ(GetClassObject(CLSID_QsDMFT, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ComServer, FactoryHoldsTheServerWhileAlive) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->AddRef(), 2u);  // handed out with a count of 1
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    ComPtr<IUnknown> unknown;
    EXPECT_EQ(factory->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
    // COM identity: asking for IUnknown must give the same pointer whichever interface is asked.
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(factory.Get()));
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(IID_IMFDeviceTransform, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    unknown.Reset();
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ComServer, UnloadFollowsLocksAndObjects) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);  // the lock alone keeps the module
    // The lock was taken through a factory that is gone, and a new one releases it, so the lock
    // count belongs to the module and not to a factory.
    factory = Factory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);

    ComPtr<IMFDeviceTransform> transform;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&transform)), S_OK);
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);  // the transform alone keeps the module

    ComPtr<IMFShutdown> shutdown;
    ASSERT_EQ(transform.As(&shutdown), S_OK);
    transform.Reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);  // any face keeps the object
    shutdown.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ComServer, CreateInstanceRefusesAggregationAndUnknownInterfaces) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);

    // Any non-null outer object asks for aggregation; a second factory is simply one at hand.
    ComPtr<IClassFactory> outer = Factory();
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IMFDeviceTransform, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IMFDeviceTransform, nullptr), E_POINTER);

    // Both factories count as live objects, so they must go before the count can show whether a
    // refused call left something behind.
    outer.Reset();
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);  // nothing was created, or it is gone again
}

// Registry contents below a key as "path|value|type|bytes" lines, in enumeration order.
void DumpKey(HKEY key, const std::wstring& path, std::vector<std::wstring>* out) {
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Both sizes are in-out: the call overwrites them with the actual lengths, so they are set
        // afresh on each turn.
        DWORD nameChars = ARRAYSIZE(name);
        BYTE data[1024];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameChars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        std::wstring line = path + L"|" + name + L"|" + std::to_wstring(type) + L"|";
        // Data is written as decimal bytes, so 0x41 becomes "65," and values of any type can be
        // compared as text.
        for (DWORD b = 0; b < size; ++b) line += std::to_wstring(data[b]) + L",";
        out->push_back(line);
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameChars = ARRAYSIZE(name);
        if (RegEnumKeyExW(key, i, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out->push_back(path + L"\\" + name);
        HKEY sub = nullptr;
        // ASSERT_EQ returns from the enclosing function and needs it to be void, which is why the
        // lines come back through out.
        ASSERT_EQ(RegOpenKeyExW(key, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
        DumpKey(sub, path + L"\\" + name, out);
        RegCloseKey(sub);
    }
}

// A snapshot for comparison by value; it is empty when the Software key does not exist.
std::vector<std::wstring> DumpSoftware() {
    std::vector<std::wstring> lines;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key) != ERROR_SUCCESS) return lines;
    DumpKey(key, L"Software", &lines);
    RegCloseKey(key);
    return lines;
}

// A null name reads the key's default value. Failures come back as bracketed markers, so a test
// can expect a missing key with the same comparison it uses for text.
std::wstring ReadString(const wchar_t* keyPath, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
    wchar_t text[1024] = {};
    // One zeroed character is held back, so the text stays terminated even if the stored data has
    // no terminator.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return L"<no value>";
    if (type != REG_SZ) return L"<not REG_SZ>";
    return text;
}

TEST_F(ComServer, RegistrationWritesTheClassAndUnregistrationRemovesIt) {
    // Another class already registered: it, and the parents, must stay exactly as they are.
    HKEY other = nullptr;
    // This also creates the parent keys, so they are in the first dump: they do not count as added
    // later, and unregistration must leave them in place.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{00000000-1111-2222-3333-444444444444}",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    const wchar_t otherName[] = L"Other";
    // sizeof includes the terminating null, which REG_SZ data is meant to carry.
    ASSERT_EQ(RegSetValueExW(other, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(otherName), sizeof(otherName)),
              ERROR_SUCCESS);
    RegCloseKey(other);
    const std::vector<std::wstring> before = DumpSoftware();

    ASSERT_EQ(m.m_register(), S_OK);
    EXPECT_EQ(ReadString(kClassKey, nullptr), L"QsDMFT");
    const std::wstring serverKey = std::wstring(kClassKey) + L"\\InProcServer32";
    const std::wstring expectedPath = std::filesystem::canonical(kModulePath).wstring();
    EXPECT_EQ(ReadString(serverKey.c_str(), nullptr), expectedPath);
    EXPECT_EQ(ReadString(serverKey.c_str(), L"ThreadingModel"), L"Both");

    // Exactly that: the class key, its default value, the one subkey and its two values.
    std::vector<std::wstring> added;
    for (const std::wstring& line : DumpSoftware())
        if (std::find(before.begin(), before.end(), line) == before.end()) added.push_back(line);
    // Each key and each value gives one line: 2 keys and 3 values make 5. Value lines begin with
    // their key's path, so they carry the class id too.
    EXPECT_EQ(added.size(), 5u);
    for (const std::wstring& line : added) EXPECT_NE(line.find(L"{9DF42396"), std::wstring::npos);

    ASSERT_EQ(m.m_register(), S_OK);  // registering again changes nothing
    EXPECT_EQ(ReadString(serverKey.c_str(), L"ThreadingModel"), L"Both");

    EXPECT_EQ(m.m_unregister(), S_OK);
    EXPECT_EQ(DumpSoftware(), before);
    EXPECT_EQ(m.m_unregister(), S_OK);  // no class key: still S_OK
    EXPECT_EQ(DumpSoftware(), before);
}

TEST_F(ComServer, RegistrationReportsARefusedKey) {
    plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, L"Software\\Classes", plat::registry::kDenyCreate);
    EXPECT_EQ(m.m_register(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // A denial holds until cleared, and the next step needs the class key to be created.
    plat::registry::ClearDenials();

    // Fails after the class key exists: the value write of InProcServer32 is refused.
    plat::registry::DenyAccess(HKEY_LOCAL_MACHINE, std::wstring(kClassKey) + L"\\InProcServer32",
                               plat::registry::kDenyWrite);
    EXPECT_EQ(m.m_register(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    plat::registry::ClearDenials();
    // Unregistering must also clear up after a registration that failed halfway.
    EXPECT_EQ(m.m_unregister(), S_OK);
    EXPECT_EQ(ReadString(kClassKey, nullptr), L"<no key>");
}

// A module path that does not fit MAX_PATH would register a server that does not exist: the
// registration refuses it and writes no server key. A path that just fits is registered whole.
TEST_F(ComServer, RegistrationRefusesATruncatedModulePath) {
    plat::loader::ScopedModuleTable modules;
    // MAX_PATH counts the terminating null, so MAX_PATH - 1 characters is the longest path that
    // fits.
    const struct {
        size_t chars;  // of the whole path
        HRESULT result;
    } cases[] = {{MAX_PATH - 1, S_OK},
                 {MAX_PATH, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
                 {400, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chars);
        const std::wstring tail = L"\\QsDMFT" + std::to_wstring(c.chars) + L".dll";
        // The filler brings the path to the exact length: for 400, the tail has 14 characters and
        // the drive part 3, so 383 letters are added.
        const std::wstring path = L"C:\\" + std::wstring(c.chars - 3 - tail.size(), L'd') + tail;
        ASSERT_EQ(path.size(), c.chars);
        ASSERT_TRUE(plat::loader::RegisterModule(path, {}));
        HMODULE fake = LoadLibraryW(path.c_str());
        ASSERT_NE(fake, nullptr);
        // Registration writes the path of the handle last attached, so the real one is detached
        // and the fake one attached in its place.
        ASSERT_EQ(m.m_dllMain(m.m_hModule, DLL_PROCESS_DETACH, nullptr), TRUE);
        ASSERT_EQ(m.m_dllMain(fake, DLL_PROCESS_ATTACH, nullptr), TRUE);
        const HRESULT hr = m.m_register();
        ASSERT_EQ(m.m_dllMain(fake, DLL_PROCESS_DETACH, nullptr), TRUE);
        ASSERT_EQ(m.m_dllMain(m.m_hModule, DLL_PROCESS_ATTACH, nullptr), TRUE);
        // Checked only now, when the shared module has its real handle back.
        EXPECT_EQ(hr, c.result);
        const std::wstring serverKey = std::wstring(kClassKey) + L"\\InProcServer32";
        EXPECT_EQ(ReadString(serverKey.c_str(), nullptr), c.result == S_OK ? path : L"<no key>");
        EXPECT_EQ(m.m_unregister(), S_OK);
        FreeLibrary(fake);
    }
}

TEST_F(ComServer, EntryCallbackRegistersTheTraceProvider) {
    // The program's attach registered the module's provider; a detach and attach pair shows it.
    const size_t attached = plat::TraceProviderCount(QsTraceControlGuid);
    EXPECT_GE(attached, 1u);
    EXPECT_EQ(m.m_dllMain(m.m_hModule, DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(plat::TraceProviderCount(QsTraceControlGuid), attached - 1);
    EXPECT_EQ(m.m_dllMain(m.m_hModule, DLL_THREAD_ATTACH, nullptr), TRUE);  // other reasons do nothing
    EXPECT_EQ(plat::TraceProviderCount(QsTraceControlGuid), attached - 1);
    // Restores the attached state that later tests and Module's destructor rely on.
    EXPECT_EQ(m.m_dllMain(m.m_hModule, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(plat::TraceProviderCount(QsTraceControlGuid), attached);
}

}  // namespace
