// IMFAttributes: the key/value store behind media types, samples, events and transform and stream
// attributes, with its creation function and the inline helpers for packed 64-bit values.
#pragma once
#include "../propidl.h"
#include "../mferror.h"
#include "forward.h"

typedef enum _MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
} MF_ATTRIBUTE_TYPE;

typedef enum _MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,     // every item of this store is in the other, equal
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,   // every item of the other store is in this one, equal
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,     // the same keys and values on both sides
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,  // the keys both hold have equal values
    MF_ATTRIBUTES_MATCH_SMALLER = 4,       // the items of the store with fewer items are in the other
} MF_ATTRIBUTES_MATCH_TYPE;

// Errors: MF_E_ATTRIBUTENOTFOUND for a missing key, MF_E_INVALIDTYPE for a key of another type,
// E_NOT_SUFFICIENT_BUFFER for a short caller buffer, E_POINTER for a null out pointer.
// Strings count WCHARs without the terminating zero; blobs count bytes.
MIDL_INTERFACE("2CD2D921-C447-44A7-A13C-4ADABFC247E3")
IMFAttributes : public IUnknown {
    virtual HRESULT GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;  // pValue may be null
    virtual HRESULT GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
    virtual HRESULT CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) = 0;
    virtual HRESULT Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) = 0;
    virtual HRESULT GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
    virtual HRESULT GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
    virtual HRESULT GetDouble(REFGUID guidKey, double* pfValue) = 0;
    virtual HRESULT GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
    virtual HRESULT GetStringLength(REFGUID guidKey, UINT32* pcchLength) = 0;
    // cchBufSize counts the terminating zero; pcchLength (optional) receives the length without it,
    // also when the buffer is too short (E_NOT_SUFFICIENT_BUFFER, buffer untouched).
    virtual HRESULT GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) = 0;
    // The copy is CoTaskMemAlloc'd; the caller frees it with CoTaskMemFree. Both pointers are
    // required (E_POINTER), as for GetAllocatedBlob.
    virtual HRESULT GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) = 0;
    virtual HRESULT GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
    virtual HRESULT GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) = 0;
    // Both pointers are required (E_POINTER).
    virtual HRESULT GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) = 0;
    // MF_E_INVALIDTYPE for an item that holds a null object.
    virtual HRESULT GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
    // Accepts the seven MF_ATTRIBUTE_TYPE kinds only (MF_E_INVALIDTYPE otherwise).
    virtual HRESULT SetItem(REFGUID guidKey, REFPROPVARIANT Value) = 0;
    virtual HRESULT DeleteItem(REFGUID guidKey) = 0;  // S_OK also for a missing key
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
    virtual HRESULT SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
    virtual HRESULT SetDouble(REFGUID guidKey, double fValue) = 0;
    virtual HRESULT SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
    virtual HRESULT SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;
    virtual HRESULT SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) = 0;
    virtual HRESULT SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
    // Blocks other threads from the store until UnlockStore; the locking thread may keep calling.
    virtual HRESULT LockStore() = 0;
    virtual HRESULT UnlockStore() = 0;
    virtual HRESULT GetCount(UINT32* pcItems) = 0;
    // E_INVALIDARG for an index at or past the count.
    virtual HRESULT GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) = 0;
    // Replaces every item of pDest with a copy of this store's items.
    virtual HRESULT CopyAllItems(IMFAttributes* pDest) = 0;
};
PLAT_DECLARE_UUID(IMFAttributes, "2CD2D921-C447-44A7-A13C-4ADABFC247E3");
inline constexpr IID IID_IMFAttributes = __uuidof(IMFAttributes);

// An empty store, thread-safe; cInitialSize is a capacity hint.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);

// Packed pairs: the high 32 bits hold the first value (width, numerator), the low the second.
inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow) { return (UINT64(unHigh) << 32) | unLow; }
inline void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32* punHigh, UINT32* punLow) {
    *punHigh = UINT32(unPacked >> 32);
    *punLow = UINT32(unPacked);
}
inline UINT64 PackSize(UINT32 unWidth, UINT32 unHeight) { return Pack2UINT32AsUINT64(unWidth, unHeight); }
inline void UnpackSize(UINT64 unPacked, UINT32* punWidth, UINT32* punHeight) {
    Unpack2UINT32AsUINT64(unPacked, punWidth, punHeight);
}
inline UINT64 PackRatio(INT32 nNumerator, UINT32 unDenominator) {
    return Pack2UINT32AsUINT64(UINT32(nNumerator), unDenominator);
}
inline void UnpackRatio(UINT64 unPacked, INT32* pnNumerator, UINT32* punDenominator) {
    UINT32 n = 0;
    Unpack2UINT32AsUINT64(unPacked, &n, punDenominator);
    *pnNumerator = INT32(n);
}

inline UINT32 MFGetAttributeUINT32(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unDefault) {
    UINT32 v = 0;
    return SUCCEEDED(pAttributes->GetUINT32(guidKey, &v)) ? v : unDefault;
}
inline UINT64 MFGetAttributeUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT64 unDefault) {
    UINT64 v = 0;
    return SUCCEEDED(pAttributes->GetUINT64(guidKey, &v)) ? v : unDefault;
}
inline double MFGetAttributeDouble(IMFAttributes* pAttributes, REFGUID guidKey, double fDefault) {
    double v = 0;
    return SUCCEEDED(pAttributes->GetDouble(guidKey, &v)) ? v : fDefault;
}
// The outputs are written only on success.
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punHigh32,
                                            UINT32* punLow32) {
    UINT64 v = 0;
    HRESULT hr = pAttributes->GetUINT64(guidKey, &v);
    if (SUCCEEDED(hr)) Unpack2UINT32AsUINT64(v, punHigh32, punLow32);
    return hr;
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unHigh32,
                                            UINT32 unLow32) {
    return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unHigh32, unLow32));
}
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth,
                                  UINT32* punHeight) {
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punWidth, punHeight);
}
inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth, UINT32 unHeight) {
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unWidth, unHeight);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punNumerator,
                                   UINT32* punDenominator) {
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punNumerator, punDenominator);
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator) {
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unNumerator, unDenominator);
}
