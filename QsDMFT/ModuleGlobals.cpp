// Module-wide counts, the class factory and the create function of the transform.
#include "ModuleGlobals.h"

#include <mutex>
#include <new>

#include "QsDMFT.h"
#include "common/TraceLog.h"
#include "outpin/FormatConverters.h"

HMODULE g_hModule = nullptr;
std::atomic<LONG> g_serverLockCount{0};
std::atomic<LONG> g_moduleObjectCount{0};

const ClassObjectEntry g_ClassObjects[1] = {
    {&CLSID_QsDMFT, CreateDMFTInstance},
};

CClassFactory::CClassFactory(PFN_CREATE_INSTANCE pfnCreate) : m_pfnCreate(pfnCreate) {
    g_serverLockCount.fetch_add(1);
}

CClassFactory::~CClassFactory() { g_serverLockCount.fetch_sub(1); }

HRESULT CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return ULONG(m_nRefCount.fetch_add(1) + 1); }

ULONG CClassFactory::Release() {
    const LONG count = m_nRefCount.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return ULONG(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (pUnkOuter) {
        if (ppv) *ppv = nullptr;
        return CLASS_E_NOAGGREGATION;
    }
    return m_pfnCreate(riid, ppv);
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        g_serverLockCount.fetch_add(1);
    else
        g_serverLockCount.fetch_sub(1);
    return S_OK;
}

HRESULT CreateDMFTInstance(REFIID riid, void** ppv) {
    if (!ppv) {
        DMFT_LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *ppv = nullptr;
    // The frame converters, once the module makes its first transform (a transform built directly
    // with new, as unit tests do, finds the table as they leave it).
    static std::once_flag convertersRegistered;
    std::call_once(convertersRegistered, [] { RegisterFrameConverters(GetFormatConverterTable()); });

    CQsDMFT* pTransform = nullptr;
    try {
        pTransform = new CQsDMFT();
    } catch (const std::bad_alloc&) {
        // A construction that fails part-way has given its memory back already.
        DMFT_LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    } catch (...) {
        DMFT_LOG_FAILED(E_UNEXPECTED);
        return E_UNEXPECTED;
    }

    // The new object's count is 0: the QueryInterface takes the first reference. The temporary
    // reference around it destroys the object when QueryInterface fails.
    pTransform->AddRef();
    const HRESULT hr = pTransform->QueryInterface(riid, ppv);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    pTransform->Release();
    return hr;
}
