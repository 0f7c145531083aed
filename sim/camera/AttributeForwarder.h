// AttributeForwarder<Base>: the thirty IMFAttributes methods of an object that keeps its items in
// an inner store made by MFCreateAttributes, for simulated objects that are attribute stores and
// answer other interfaces too (a stream's attributes that also answer IKsControl).
//
// Derive from it, implement IUnknown (and the extra faces), and fill m_store in the constructor
// (a failure there leaves every method returning E_UNEXPECTED). Thread safety is the inner store's.
#pragma once
#include <mfapi.h>
#include <wrl/client.h>

#include <type_traits>

namespace sim {

// Passes an attribute call on to the store in m_store with its arguments unchanged and hands back
// the store's own HRESULT, so type checks, absent keys and short buffers are judged there. S()
// supplies the raw pointer, and a null one is the single case answered here. The methods take no
// lock and read m_store twice, once to test it and once to call it, so a derived class has to set
// it before other threads can reach the object and not replace it while calls may be running.
template <class Base>
class AttributeForwarder : public Base {
    // Holds when Base is IMFAttributes itself or an interface derived from it at any depth.
    static_assert(std::is_base_of_v<IMFAttributes, Base>, "AttributeForwarder needs an IMFAttributes interface");

public:
    HRESULT GetItem(REFGUID k, PROPVARIANT* v) override { return S() ? S()->GetItem(k, v) : E_UNEXPECTED; }
    HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override {
        return S() ? S()->GetItemType(k, t) : E_UNEXPECTED;
    }
    HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override {
        return S() ? S()->CompareItem(k, v, r) : E_UNEXPECTED;
    }
    // The inner store is the left side of the comparison, so a match type that speaks of "our"
    // items means those in m_store.
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE t, BOOL* r) override {
        return S() ? S()->Compare(theirs, t, r) : E_UNEXPECTED;
    }
    HRESULT GetUINT32(REFGUID k, UINT32* v) override { return S() ? S()->GetUINT32(k, v) : E_UNEXPECTED; }
    HRESULT GetUINT64(REFGUID k, UINT64* v) override { return S() ? S()->GetUINT64(k, v) : E_UNEXPECTED; }
    HRESULT GetDouble(REFGUID k, double* v) override { return S() ? S()->GetDouble(k, v) : E_UNEXPECTED; }
    HRESULT GetGUID(REFGUID k, GUID* v) override { return S() ? S()->GetGUID(k, v) : E_UNEXPECTED; }
    HRESULT GetStringLength(REFGUID k, UINT32* n) override {
        return S() ? S()->GetStringLength(k, n) : E_UNEXPECTED;
    }
    HRESULT GetString(REFGUID k, LPWSTR s, UINT32 cch, UINT32* n) override {
        return S() ? S()->GetString(k, s, cch, n) : E_UNEXPECTED;
    }
    HRESULT GetAllocatedString(REFGUID k, LPWSTR* s, UINT32* n) override {
        return S() ? S()->GetAllocatedString(k, s, n) : E_UNEXPECTED;
    }
    HRESULT GetBlobSize(REFGUID k, UINT32* n) override { return S() ? S()->GetBlobSize(k, n) : E_UNEXPECTED; }
    HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 cb, UINT32* n) override {
        return S() ? S()->GetBlob(k, b, cb, n) : E_UNEXPECTED;
    }
    HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override {
        return S() ? S()->GetAllocatedBlob(k, b, n) : E_UNEXPECTED;
    }
    // riid is asked of the object stored under k, not of this forwarder.
    HRESULT GetUnknown(REFGUID k, REFIID riid, LPVOID* ppv) override {
        return S() ? S()->GetUnknown(k, riid, ppv) : E_UNEXPECTED;
    }
    HRESULT SetItem(REFGUID k, REFPROPVARIANT v) override { return S() ? S()->SetItem(k, v) : E_UNEXPECTED; }
    HRESULT DeleteItem(REFGUID k) override { return S() ? S()->DeleteItem(k) : E_UNEXPECTED; }
    HRESULT DeleteAllItems() override { return S() ? S()->DeleteAllItems() : E_UNEXPECTED; }
    HRESULT SetUINT32(REFGUID k, UINT32 v) override { return S() ? S()->SetUINT32(k, v) : E_UNEXPECTED; }
    HRESULT SetUINT64(REFGUID k, UINT64 v) override { return S() ? S()->SetUINT64(k, v) : E_UNEXPECTED; }
    HRESULT SetDouble(REFGUID k, double v) override { return S() ? S()->SetDouble(k, v) : E_UNEXPECTED; }
    HRESULT SetGUID(REFGUID k, REFGUID v) override { return S() ? S()->SetGUID(k, v) : E_UNEXPECTED; }
    HRESULT SetString(REFGUID k, LPCWSTR v) override { return S() ? S()->SetString(k, v) : E_UNEXPECTED; }
    HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 cb) override {
        return S() ? S()->SetBlob(k, b, cb) : E_UNEXPECTED;
    }
    HRESULT SetUnknown(REFGUID k, IUnknown* u) override { return S() ? S()->SetUnknown(k, u) : E_UNEXPECTED; }
    // Locks the inner store, so a derived class that uses m_store directly meets the same lock.
    // Pair it with UnlockStore.
    HRESULT LockStore() override { return S() ? S()->LockStore() : E_UNEXPECTED; }
    HRESULT UnlockStore() override { return S() ? S()->UnlockStore() : E_UNEXPECTED; }
    HRESULT GetCount(UINT32* n) override { return S() ? S()->GetCount(n) : E_UNEXPECTED; }
    HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override {
        return S() ? S()->GetItemByIndex(i, k, v) : E_UNEXPECTED;
    }
    // The copy runs inside the inner store, so a getter overridden in a derived class has no
    // effect on what dest receives.
    HRESULT CopyAllItems(IMFAttributes* dest) override { return S() ? S()->CopyAllItems(dest) : E_UNEXPECTED; }

protected:
    AttributeForwarder() = default;
    // The override needs a virtual destructor in Base. Being protected, it keeps outside code from
    // deleting through this type.
    ~AttributeForwarder() override = default;

    // Holds one reference, released with the object. Null until the derived class fills it.
    Microsoft::WRL::ComPtr<IMFAttributes> m_store;

private:
    // A borrowed pointer without AddRef, valid while m_store keeps its reference.
    IMFAttributes* S() const { return m_store.Get(); }
};

}  // namespace sim
