// The platform's attribute store, for every platform object whose interface derives from
// IMFAttributes (attribute objects, media types, samples, media events, activation objects).
//
// Use: derive the object from plat::AttributesImpl<IYourInterface> and implement only IUnknown and
// the interface's own methods; every IMFAttributes method is provided and thread-safe:
//
//     class Sample final : public plat::AttributesImpl<IMFSample> {
//         // QueryInterface (answer IMFAttributes too), AddRef, Release, the IMFSample methods
//     };
//
// The object's own code reaches the store as m_attributes (an AttributeStore) and may take its
// lock with m_attributes.Lock() / Unlock(), the same lock that LockStore takes (recursive).
// Lock order: the store lock is innermost; while holding it a store calls no other object
// (it only adds references to interface values it copies out).
#pragma once
#include <mutex>
#include <type_traits>
#include <vector>

#include "mfobjects.h"

namespace plat {

// One attribute: the key and an owned value (one of the seven MF_ATTRIBUTE_TYPE kinds).
struct AttributeItem {
    GUID key;
    PROPVARIANT value;
};

// Owned copies of a store's items, in its index order; clears the values on destruction.
class AttributeList {
public:
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    AttributeList(AttributeList&& other) noexcept : m_items(std::move(other.m_items)) { other.m_items.clear(); }
    AttributeList& operator=(AttributeList&& other) noexcept;
    ~AttributeList() { Clear(); }

    void Clear();
    void Reserve(size_t n) { m_items.reserve(n); }
    // Takes ownership of value (left VT_EMPTY in the caller's variable).
    void Add(REFGUID key, PROPVARIANT* value);
    // The item of key, or null.
    const AttributeItem* Find(REFGUID key) const;
    AttributeItem* Find(REFGUID key);
    // Moves the value of key out into *out (which must hold nothing); false when absent.
    bool Take(REFGUID key, PROPVARIANT* out);
    const std::vector<AttributeItem>& Items() const { return m_items; }
    size_t Size() const { return m_items.size(); }

private:
    std::vector<AttributeItem> m_items;
};

// Reads every item of any IMFAttributes under its LockStore (so the copy is consistent).
HRESULT SnapshotAttributes(IMFAttributes* source, AttributeList* out);

// True when both values have the same type and equal contents (interfaces: the same pointer).
bool AttributeValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b);

// The engine behind AttributesImpl: a thread-safe key/value list in insertion order.
// Every method may be called from any thread; each takes the store lock itself.
class AttributeStore {
public:
    explicit AttributeStore(UINT32 initialSize = 0);
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;
    ~AttributeStore();

    void Lock() const { m_mutex.lock(); }
    void Unlock() const { m_mutex.unlock(); }

    HRESULT GetItem(REFGUID key, PROPVARIANT* value) const;
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const;
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const;
    // self is the object that owns this store (so that comparing with itself works).
    HRESULT Compare(IMFAttributes* self, IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) const;
    HRESULT GetUINT32(REFGUID key, UINT32* value) const;
    HRESULT GetUINT64(REFGUID key, UINT64* value) const;
    HRESULT GetDouble(REFGUID key, double* value) const;
    HRESULT GetGUID(REFGUID key, GUID* value) const;
    HRESULT GetStringLength(REFGUID key, UINT32* length) const;
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 cchBuffer, UINT32* length) const;
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const;
    HRESULT GetBlobSize(REFGUID key, UINT32* size) const;
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 cbBuffer, UINT32* size) const;
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const;
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) const;
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* value);
    HRESULT LockStore() { Lock(); return S_OK; }
    HRESULT UnlockStore() { Unlock(); return S_OK; }
    HRESULT GetCount(UINT32* count) const;
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const;
    HRESULT CopyAllItems(IMFAttributes* dest) const;

    // Copies of all items, taken under the lock.
    AttributeList Snapshot() const;

private:
    // Call with the lock held.
    const PROPVARIANT* FindLocked(REFGUID key) const;
    // Stores an owned value (taking it over) under the lock; a replaced value is cleared after
    // the lock is released, so that releasing an interface never runs under it.
    void Put(REFGUID key, PROPVARIANT* owned);
    template <class Fn>
    HRESULT ReadTyped(REFGUID key, VARTYPE vt, Fn&& read) const;

    mutable std::recursive_mutex m_mutex;
    AttributeList m_items;
};

// Implements every IMFAttributes method of Base over an AttributeStore.
template <class Base>
class AttributesImpl : public Base {
    static_assert(std::is_base_of_v<IMFAttributes, Base>, "AttributesImpl needs an IMFAttributes interface");

public:
    HRESULT GetItem(REFGUID k, PROPVARIANT* v) override { return m_attributes.GetItem(k, v); }
    HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return m_attributes.GetItemType(k, t); }
    HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override { return m_attributes.CompareItem(k, v, r); }
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE t, BOOL* r) override {
        return m_attributes.Compare(this, theirs, t, r);
    }
    HRESULT GetUINT32(REFGUID k, UINT32* v) override { return m_attributes.GetUINT32(k, v); }
    HRESULT GetUINT64(REFGUID k, UINT64* v) override { return m_attributes.GetUINT64(k, v); }
    HRESULT GetDouble(REFGUID k, double* v) override { return m_attributes.GetDouble(k, v); }
    HRESULT GetGUID(REFGUID k, GUID* v) override { return m_attributes.GetGUID(k, v); }
    HRESULT GetStringLength(REFGUID k, UINT32* n) override { return m_attributes.GetStringLength(k, n); }
    HRESULT GetString(REFGUID k, LPWSTR s, UINT32 cch, UINT32* n) override {
        return m_attributes.GetString(k, s, cch, n);
    }
    HRESULT GetAllocatedString(REFGUID k, LPWSTR* s, UINT32* n) override {
        return m_attributes.GetAllocatedString(k, s, n);
    }
    HRESULT GetBlobSize(REFGUID k, UINT32* n) override { return m_attributes.GetBlobSize(k, n); }
    HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 cb, UINT32* n) override { return m_attributes.GetBlob(k, b, cb, n); }
    HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override {
        return m_attributes.GetAllocatedBlob(k, b, n);
    }
    HRESULT GetUnknown(REFGUID k, REFIID riid, LPVOID* ppv) override { return m_attributes.GetUnknown(k, riid, ppv); }
    HRESULT SetItem(REFGUID k, REFPROPVARIANT v) override { return m_attributes.SetItem(k, v); }
    HRESULT DeleteItem(REFGUID k) override { return m_attributes.DeleteItem(k); }
    HRESULT DeleteAllItems() override { return m_attributes.DeleteAllItems(); }
    HRESULT SetUINT32(REFGUID k, UINT32 v) override { return m_attributes.SetUINT32(k, v); }
    HRESULT SetUINT64(REFGUID k, UINT64 v) override { return m_attributes.SetUINT64(k, v); }
    HRESULT SetDouble(REFGUID k, double v) override { return m_attributes.SetDouble(k, v); }
    HRESULT SetGUID(REFGUID k, REFGUID v) override { return m_attributes.SetGUID(k, v); }
    HRESULT SetString(REFGUID k, LPCWSTR v) override { return m_attributes.SetString(k, v); }
    HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 cb) override { return m_attributes.SetBlob(k, b, cb); }
    HRESULT SetUnknown(REFGUID k, IUnknown* u) override { return m_attributes.SetUnknown(k, u); }
    HRESULT LockStore() override { return m_attributes.LockStore(); }
    HRESULT UnlockStore() override { return m_attributes.UnlockStore(); }
    HRESULT GetCount(UINT32* n) override { return m_attributes.GetCount(n); }
    HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override { return m_attributes.GetItemByIndex(i, k, v); }
    HRESULT CopyAllItems(IMFAttributes* dest) override { return m_attributes.CopyAllItems(dest); }

protected:
    explicit AttributesImpl(UINT32 initialSize = 0) : m_attributes(initialSize) {}
    ~AttributesImpl() override = default;

    AttributeStore m_attributes;
};

}  // namespace plat
