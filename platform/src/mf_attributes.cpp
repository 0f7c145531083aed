// The attribute store (AttributeStore, AttributesImpl) and MFCreateAttributes.
#include <algorithm>
#include <atomic>
#include <cwchar>
#include <new>

#include "mf_attributes_impl.h"

namespace plat {

// ---- AttributeList ----

void AttributeList::Clear() {
    for (auto& item : m_items) PropVariantClear(&item.value);
    m_items.clear();
}

void AttributeList::Add(REFGUID key, PROPVARIANT* value) {
    m_items.push_back(AttributeItem{key, *value});
    PropVariantInit(value);
}

AttributeList& AttributeList::operator=(AttributeList&& other) noexcept {
    if (this != &other) {
        Clear();
        m_items = std::move(other.m_items);
        other.m_items.clear();
    }
    return *this;
}

const AttributeItem* AttributeList::Find(REFGUID key) const {
    for (const auto& item : m_items)
        if (item.key == key) return &item;
    return nullptr;
}

AttributeItem* AttributeList::Find(REFGUID key) {
    for (auto& item : m_items)
        if (item.key == key) return &item;
    return nullptr;
}

bool AttributeList::Take(REFGUID key, PROPVARIANT* out) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->key == key) {
            *out = it->value;
            m_items.erase(it);
            return true;
        }
    }
    return false;
}

HRESULT SnapshotAttributes(IMFAttributes* source, AttributeList* out) {
    if (!source || !out) return E_POINTER;
    out->Clear();
    HRESULT hr = source->LockStore();
    if (FAILED(hr)) return hr;
    UINT32 count = 0;
    hr = source->GetCount(&count);
    for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
        GUID key{};
        PROPVARIANT value;
        PropVariantInit(&value);
        hr = source->GetItemByIndex(i, &key, &value);
        if (SUCCEEDED(hr)) out->Add(key, &value);
    }
    source->UnlockStore();
    if (FAILED(hr)) out->Clear();
    return hr;
}

bool AttributeValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b) {
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_UI4: return a.ulVal == b.ulVal;
    case VT_UI8: return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_R8: return a.dblVal == b.dblVal;
    case VT_CLSID: return a.puuid && b.puuid && *a.puuid == *b.puuid;
    case VT_LPWSTR: return a.pwszVal && b.pwszVal && wcscmp(a.pwszVal, b.pwszVal) == 0;
    case VT_VECTOR | VT_UI1:
        return a.caub.cElems == b.caub.cElems &&
               (a.caub.cElems == 0 || memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN: return a.punkVal == b.punkVal;
    default: return false;
    }
}

namespace {

bool IsAttributeType(VARTYPE vt) {
    switch (vt) {
    case MF_ATTRIBUTE_UINT32: case MF_ATTRIBUTE_UINT64: case MF_ATTRIBUTE_DOUBLE: case MF_ATTRIBUTE_GUID:
    case MF_ATTRIBUTE_STRING: case MF_ATTRIBUTE_BLOB: case MF_ATTRIBUTE_IUNKNOWN:
        return true;
    default:
        return false;
    }
}

// Every item of `small` is in `large` with an equal value.
bool IsSubset(const AttributeList& small, const AttributeList& large) {
    for (const auto& item : small.Items()) {
        const AttributeItem* other = large.Find(item.key);
        if (!other || !AttributeValuesEqual(item.value, other->value)) return false;
    }
    return true;
}

}  // namespace

// ---- AttributeStore ----

AttributeStore::AttributeStore(UINT32 initialSize) { m_items.Reserve(std::min<UINT32>(initialSize, 64)); }
AttributeStore::~AttributeStore() = default;

const PROPVARIANT* AttributeStore::FindLocked(REFGUID key) const {
    const AttributeItem* item = m_items.Find(key);
    return item ? &item->value : nullptr;
}

void AttributeStore::Put(REFGUID key, PROPVARIANT* owned) {
    PROPVARIANT replaced;
    PropVariantInit(&replaced);
    {
        std::lock_guard lock(m_mutex);
        if (AttributeItem* item = m_items.Find(key)) {
            replaced = item->value;
            item->value = *owned;
            PropVariantInit(owned);
        } else {
            m_items.Add(key, owned);
        }
    }
    PropVariantClear(&replaced);
}

template <class Fn>
HRESULT AttributeStore::ReadTyped(REFGUID key, VARTYPE vt, Fn&& read) const {
    std::lock_guard lock(m_mutex);
    const PROPVARIANT* v = FindLocked(key);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    if (v->vt != vt) return MF_E_INVALIDTYPE;
    return read(*v);
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) const {
    std::lock_guard lock(m_mutex);
    const PROPVARIANT* v = FindLocked(key);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    return value ? PropVariantCopy(value, v) : S_OK;
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const {
    if (!type) return E_POINTER;
    std::lock_guard lock(m_mutex);
    const PROPVARIANT* v = FindLocked(key);
    if (!v) return MF_E_ATTRIBUTENOTFOUND;
    *type = MF_ATTRIBUTE_TYPE(v->vt);
    return S_OK;
}

HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const {
    if (!result) return E_POINTER;
    std::lock_guard lock(m_mutex);
    const PROPVARIANT* v = FindLocked(key);
    *result = v && AttributeValuesEqual(*v, value);
    return S_OK;
}

HRESULT AttributeStore::Compare(IMFAttributes* self, IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type,
                                BOOL* result) const {
    if (!result) return E_POINTER;
    if (!theirs) return E_INVALIDARG;
    if (type < MF_ATTRIBUTES_MATCH_OUR_ITEMS || type > MF_ATTRIBUTES_MATCH_SMALLER) return E_INVALIDARG;
    *result = FALSE;
    if (theirs == self) {
        *result = TRUE;
        return S_OK;
    }
    // Their items first, under their lock only; then ours. No two store locks are held at once.
    AttributeList other;
    HRESULT hr = SnapshotAttributes(theirs, &other);
    if (FAILED(hr)) return hr;
    AttributeList mine = Snapshot();
    switch (type) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS: *result = IsSubset(mine, other); break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS: *result = IsSubset(other, mine); break;
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS: *result = mine.Size() == other.Size() && IsSubset(mine, other); break;
    case MF_ATTRIBUTES_MATCH_INTERSECTION: {
        bool equal = true;
        for (const auto& item : mine.Items()) {
            const AttributeItem* o = other.Find(item.key);
            if (o && !AttributeValuesEqual(item.value, o->value)) equal = false;
        }
        *result = equal;
        break;
    }
    case MF_ATTRIBUTES_MATCH_SMALLER:
        *result = mine.Size() <= other.Size() ? IsSubset(mine, other) : IsSubset(other, mine);
        break;
    }
    return S_OK;
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) const {
    if (!value) return E_POINTER;
    return ReadTyped(key, VT_UI4, [&](const PROPVARIANT& v) { *value = v.ulVal; return S_OK; });
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) const {
    if (!value) return E_POINTER;
    return ReadTyped(key, VT_UI8, [&](const PROPVARIANT& v) { *value = v.uhVal.QuadPart; return S_OK; });
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) const {
    if (!value) return E_POINTER;
    return ReadTyped(key, VT_R8, [&](const PROPVARIANT& v) { *value = v.dblVal; return S_OK; });
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) const {
    if (!value) return E_POINTER;
    return ReadTyped(key, VT_CLSID, [&](const PROPVARIANT& v) { *value = *v.puuid; return S_OK; });
}

HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) const {
    if (!length) return E_POINTER;
    return ReadTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
        *length = UINT32(wcslen(v.pwszVal));
        return S_OK;
    });
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR buffer, UINT32 cchBuffer, UINT32* length) const {
    if (!buffer) return E_POINTER;
    return ReadTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
        const size_t n = wcslen(v.pwszVal);
        // A short buffer is left alone; the length says what it must hold (without the null).
        if (length) *length = UINT32(n);
        if (size_t(cchBuffer) < n + 1) return E_NOT_SUFFICIENT_BUFFER;
        wmemcpy(buffer, v.pwszVal, n + 1);
        return S_OK;
    });
}

HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const {
    if (!value || !length) return E_POINTER;
    *value = nullptr;
    return ReadTyped(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
        size_t n = wcslen(v.pwszVal);
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
        if (!copy) return E_OUTOFMEMORY;
        wmemcpy(copy, v.pwszVal, n + 1);
        *value = copy;
        *length = UINT32(n);
        return S_OK;
    });
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) const {
    if (!size) return E_POINTER;
    return ReadTyped(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) { *size = v.caub.cElems; return S_OK; });
}

HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 cbBuffer, UINT32* size) const {
    return ReadTyped(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) {
        if (cbBuffer < v.caub.cElems) return E_NOT_SUFFICIENT_BUFFER;
        if (v.caub.cElems) {
            if (!buffer) return E_POINTER;
            memcpy(buffer, v.caub.pElems, v.caub.cElems);
        }
        if (size) *size = v.caub.cElems;
        return S_OK;
    });
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const {
    if (!buffer || !size) return E_POINTER;
    *buffer = nullptr;
    *size = 0;
    return ReadTyped(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) {
        auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(v.caub.cElems));
        if (!copy) return E_OUTOFMEMORY;
        if (v.caub.cElems) memcpy(copy, v.caub.pElems, v.caub.cElems);
        *buffer = copy;
        *size = v.caub.cElems;
        return S_OK;
    });
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) const {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* unknown = nullptr;
    HRESULT hr = ReadTyped(key, VT_UNKNOWN, [&](const PROPVARIANT& v) {
        unknown = v.punkVal;
        if (unknown) unknown->AddRef();
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    if (!unknown) return MF_E_INVALIDTYPE;  // an item that holds no object
    // Outside the store lock: the object's QueryInterface may take locks of its own.
    hr = unknown->QueryInterface(riid, ppv);
    unknown->Release();
    return hr;
}

HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value) {
    if (!IsAttributeType(value.vt)) return MF_E_INVALIDTYPE;
    if ((value.vt == VT_LPWSTR && !value.pwszVal) || (value.vt == VT_CLSID && !value.puuid) ||
        (value.vt == (VT_VECTOR | VT_UI1) && value.caub.cElems && !value.caub.pElems))
        return E_INVALIDARG;
    PROPVARIANT copy;
    HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    Put(key, &copy);
    return S_OK;
}

HRESULT AttributeStore::DeleteItem(REFGUID key) {
    PROPVARIANT removed;
    PropVariantInit(&removed);
    {
        std::lock_guard lock(m_mutex);
        m_items.Take(key, &removed);
    }
    // An interface value is released outside the lock (its destructor may reach this store).
    PropVariantClear(&removed);
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
    AttributeList old;
    {
        std::lock_guard lock(m_mutex);
        old = std::move(m_items);
    }
    return S_OK;  // `old` clears the values outside the lock
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    Put(key, &v);
    return S_OK;
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    Put(key, &v);
    return S_OK;
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    Put(key, &v);
    return S_OK;
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    v.puuid = const_cast<CLSID*>(&value);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) {
    if (!value) return E_INVALIDARG;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(value);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    if (!buffer && size) return E_INVALIDARG;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(buffer);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return SetItem(key, v);
}

HRESULT AttributeStore::GetCount(UINT32* count) const {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *count = UINT32(m_items.Size());
    return S_OK;
}

HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const {
    if (!key) return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (index >= m_items.Size()) return E_INVALIDARG;
    const AttributeItem& item = m_items.Items()[index];
    if (value) {
        HRESULT hr = PropVariantCopy(value, &item.value);
        if (FAILED(hr)) return hr;
    }
    *key = item.key;
    return S_OK;
}

HRESULT AttributeStore::CopyAllItems(IMFAttributes* dest) const {
    if (!dest) return E_POINTER;
    AttributeList items = Snapshot();  // ours first, then theirs: never both locks at once
    HRESULT hr = dest->LockStore();
    if (FAILED(hr)) return hr;
    hr = dest->DeleteAllItems();
    for (const auto& item : items.Items()) {
        if (FAILED(hr)) break;
        hr = dest->SetItem(item.key, item.value);
    }
    dest->UnlockStore();
    return hr;
}

AttributeList AttributeStore::Snapshot() const {
    AttributeList out;
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_items.Items()) {
        PROPVARIANT v;
        if (SUCCEEDED(PropVariantCopy(&v, &item.value))) out.Add(item.key, &v);
    }
    return out;
}

}  // namespace plat

// ---- MFCreateAttributes ----

namespace {

class Attributes final : public plat::AttributesImpl<IMFAttributes> {
public:
    explicit Attributes(UINT32 initialSize) : AttributesImpl(initialSize) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes)) {
            *ppv = static_cast<IMFAttributes*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

private:
    ~Attributes() override = default;
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize) {
    if (!ppMFAttributes) return E_POINTER;
    *ppMFAttributes = new (std::nothrow) Attributes(cInitialSize);
    return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
