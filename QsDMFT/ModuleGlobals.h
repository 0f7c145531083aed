// Module lifetime of the in-process COM server: the module handle, the two counts that decide
// whether the module may unload, the class-object table with its class factory, and the create
// function of the one class. Any thread may call these.
#pragma once
#include <windows.h>

#include <atomic>

// The class id of the device transform CQsDMFT.
DEFINE_GUID(CLSID_QsDMFT, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

// The module handle, kept by the entry callback at process attach; registration finds the module's
// own path through it.
extern HMODULE g_hModule;
// Live class factories plus LockServer(TRUE) calls not yet undone.
extern std::atomic<LONG> g_serverLockCount;
// Live transform objects.
extern std::atomic<LONG> g_moduleObjectCount;

// Empty base of the transform that counts live transforms: its constructor raises
// g_moduleObjectCount, its destructor (the last step of the transform's destruction) lowers it.
class CDMFTModuleLifeTimeManager {
protected:
    CDMFTModuleLifeTimeManager() { g_moduleObjectCount.fetch_add(1); }
    ~CDMFTModuleLifeTimeManager() { g_moduleObjectCount.fetch_sub(1); }
    CDMFTModuleLifeTimeManager(const CDMFTModuleLifeTimeManager&) = delete;
    CDMFTModuleLifeTimeManager& operator=(const CDMFTModuleLifeTimeManager&) = delete;
};

typedef HRESULT (*PFN_CREATE_INSTANCE)(REFIID riid, void** ppv);

struct ClassObjectEntry {
    const CLSID* pClsid;
    PFN_CREATE_INSTANCE pfnCreate;
};
// One row: the transform's class id and CreateDMFTInstance.
extern const ClassObjectEntry g_ClassObjects[1];

// The class object handed out by DllGetClassObject. Its reference count starts at 1; each live
// factory holds one server lock.
class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(PFN_CREATE_INSTANCE pfnCreate);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // CLASS_E_NOAGGREGATION for an outer object; else the create function's result.
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    ~CClassFactory() override;

    std::atomic<LONG> m_nRefCount{1};
    PFN_CREATE_INSTANCE m_pfnCreate;
};

// Creates one CQsDMFT and hands out the interface asked for, which holds the only reference. The
// first call registers the module's frame converters (outpin/FormatConverters.h).
// E_POINTER for a null out pointer, E_OUTOFMEMORY when the object cannot be built, the
// QueryInterface failure (E_NOINTERFACE) otherwise, with no object left alive.
HRESULT CreateDMFTInstance(REFIID riid, void** ppv);
