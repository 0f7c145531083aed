// The pin base and the input pin.
#include "pins/basepin.h"

#include <mfapi.h>

#include <limits>

#include "QsDMFT.h"
#include "common/TraceLog.h"
#include "outpin/OutPin.h"
#include "processors/BaseVideoProcessor.h"

using Microsoft::WRL::ComPtr;

// ============================================================================================
// CBasePin

CBasePin::CBasePin(DWORD dwStreamId, CQsDMFT* pOwner) : m_dwStreamId(dwStreamId), m_pOwner(pOwner) {
    // Balanced by the Release at the end of the destructor; a null owner is skipped in both
    // places.
    if (m_pOwner) m_pOwner->AddRef();
}

CBasePin::~CBasePin() {
    {
        CAutoLock lock(&m_lock);
        m_listOfMediaTypes.clear();
        m_spDxgiManager.Reset();
    }
    m_spAttributes.Reset();
    m_spIkscontrol.Reset();
    // Goes through the setter, because the current type has its own lock and is not covered by
    // m_lock.
    SetMediaType(nullptr);
    // The owner is released last, since this may be the final reference to it and the pin must not
    // need it afterwards.
    if (m_pOwner) m_pOwner->Release();
    m_pOwner = nullptr;
}

HRESULT CBasePin::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        DMFT_LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *ppv = nullptr;
    // Both faces derive from IUnknown, so a direct cast to it would be ambiguous. Answering
    // IID_IUnknown through the IMFAttributes face on each call keeps the pointer the same, which
    // COM uses to compare object identity.
    if (riid == IID_IUnknown || riid == IID_IMFAttributes) {
        *ppv = static_cast<IMFAttributes*>(this);
    } else if (riid == IID_IKsControl) {
        *ppv = static_cast<IKsControl*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// fetch_add returns the value before the addition, so the creator's first AddRef turns 0 into 1
// and returns 1.
ULONG CBasePin::AddRef() { return m_nRefCount.fetch_add(1) + 1; }

ULONG CBasePin::Release() {
    const ULONG count = m_nRefCount.fetch_sub(1) - 1;
    // The decrement is atomic, so just one thread sees zero. BeforeDestroy must be called here and
    // not in the destructor, where a virtual call would no longer reach the derived pin's
    // override.
    if (count == 0) {
        BeforeDestroy();
        delete this;
    }
    // The count comes from the local, because the members are gone after the delete.
    return count;
}

// ---- IMFAttributes forwarding.
#define QS_FORWARD_TO_STORE(call)                   \
    do {                                            \
        IMFAttributes* store = Store();             \
        return store ? store->call : E_UNEXPECTED;  \
    } while (0)

// The macro supplies the return statement of this and the following forwarders. It reads the store
// pointer once, so the null check and the call use the same object. The pin lock is not taken.
HRESULT CBasePin::GetItem(REFGUID guidKey, PROPVARIANT* pValue) { QS_FORWARD_TO_STORE(GetItem(guidKey, pValue)); }
HRESULT CBasePin::GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) {
    QS_FORWARD_TO_STORE(GetItemType(guidKey, pType));
}
HRESULT CBasePin::CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) {
    QS_FORWARD_TO_STORE(CompareItem(guidKey, Value, pbResult));
}
HRESULT CBasePin::Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) {
    QS_FORWARD_TO_STORE(Compare(pTheirs, MatchType, pbResult));
}
HRESULT CBasePin::GetUINT32(REFGUID guidKey, UINT32* punValue) { QS_FORWARD_TO_STORE(GetUINT32(guidKey, punValue)); }
HRESULT CBasePin::GetUINT64(REFGUID guidKey, UINT64* punValue) { QS_FORWARD_TO_STORE(GetUINT64(guidKey, punValue)); }
HRESULT CBasePin::GetDouble(REFGUID guidKey, double* pfValue) { QS_FORWARD_TO_STORE(GetDouble(guidKey, pfValue)); }
HRESULT CBasePin::GetGUID(REFGUID guidKey, GUID* pguidValue) { QS_FORWARD_TO_STORE(GetGUID(guidKey, pguidValue)); }
HRESULT CBasePin::GetStringLength(REFGUID guidKey, UINT32* pcchLength) {
    QS_FORWARD_TO_STORE(GetStringLength(guidKey, pcchLength));
}
HRESULT CBasePin::GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) {
    QS_FORWARD_TO_STORE(GetString(guidKey, pwszValue, cchBufSize, pcchLength));
}
HRESULT CBasePin::GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) {
    QS_FORWARD_TO_STORE(GetAllocatedString(guidKey, ppwszValue, pcchLength));
}
HRESULT CBasePin::GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) {
    QS_FORWARD_TO_STORE(GetBlobSize(guidKey, pcbBlobSize));
}
HRESULT CBasePin::GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) {
    QS_FORWARD_TO_STORE(GetBlob(guidKey, pBuf, cbBufSize, pcbBlobSize));
}
HRESULT CBasePin::GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) {
    QS_FORWARD_TO_STORE(GetAllocatedBlob(guidKey, ppBuf, pcbSize));
}
HRESULT CBasePin::GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) {
    QS_FORWARD_TO_STORE(GetUnknown(guidKey, riid, ppv));
}
HRESULT CBasePin::SetItem(REFGUID guidKey, REFPROPVARIANT Value) { QS_FORWARD_TO_STORE(SetItem(guidKey, Value)); }
HRESULT CBasePin::DeleteItem(REFGUID guidKey) { QS_FORWARD_TO_STORE(DeleteItem(guidKey)); }
HRESULT CBasePin::DeleteAllItems() { QS_FORWARD_TO_STORE(DeleteAllItems()); }
HRESULT CBasePin::SetUINT32(REFGUID guidKey, UINT32 unValue) { QS_FORWARD_TO_STORE(SetUINT32(guidKey, unValue)); }
HRESULT CBasePin::SetUINT64(REFGUID guidKey, UINT64 unValue) { QS_FORWARD_TO_STORE(SetUINT64(guidKey, unValue)); }
HRESULT CBasePin::SetDouble(REFGUID guidKey, double fValue) { QS_FORWARD_TO_STORE(SetDouble(guidKey, fValue)); }
HRESULT CBasePin::SetGUID(REFGUID guidKey, REFGUID guidValue) { QS_FORWARD_TO_STORE(SetGUID(guidKey, guidValue)); }
HRESULT CBasePin::SetString(REFGUID guidKey, LPCWSTR wszValue) { QS_FORWARD_TO_STORE(SetString(guidKey, wszValue)); }
HRESULT CBasePin::SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) {
    QS_FORWARD_TO_STORE(SetBlob(guidKey, pBuf, cbBufSize));
}
HRESULT CBasePin::SetUnknown(REFGUID guidKey, IUnknown* pUnknown) {
    QS_FORWARD_TO_STORE(SetUnknown(guidKey, pUnknown));
}
// Passes to the store's own lock, which is separate from the pin lock. A successful call must be
// paired with UnlockStore; with E_UNEXPECTED nothing was locked.
HRESULT CBasePin::LockStore() { QS_FORWARD_TO_STORE(LockStore()); }
HRESULT CBasePin::UnlockStore() { QS_FORWARD_TO_STORE(UnlockStore()); }
HRESULT CBasePin::GetCount(UINT32* pcItems) { QS_FORWARD_TO_STORE(GetCount(pcItems)); }
HRESULT CBasePin::GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) {
    QS_FORWARD_TO_STORE(GetItemByIndex(unIndex, pguidKey, pValue));
}
HRESULT CBasePin::CopyAllItems(IMFAttributes* pDest) { QS_FORWARD_TO_STORE(CopyAllItems(pDest)); }

#undef QS_FORWARD_TO_STORE

// ---- IKsControl.
HRESULT CBasePin::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                             ULONG* BytesReturned) {
    if (!m_spIkscontrol) return E_NOTIMPL;
    return m_spIkscontrol->KsProperty(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
}

HRESULT CBasePin::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) { return S_OK; }

HRESULT CBasePin::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) { return S_OK; }

// ---- Stream state.
DeviceStreamState CBasePin::GetStreamState() {
    // The acquire load pairs with the exchange in SetStreamState, so a thread that sees the new
    // state also sees what was written before it.
    return DeviceStreamState(m_streamState.load(std::memory_order_acquire));
}

DeviceStreamState CBasePin::SetStreamState(DeviceStreamState state) {
    // The unsigned comparison catches negative values as well: -1 becomes 4294967295 and is
    // refused.
    if (UINT32(state) > UINT32(DeviceStreamState_Disabled)) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return GetStreamState();
    }
    // A single exchange stores the new state and yields the old one, so no other thread's change
    // can slip in between the two.
    return DeviceStreamState(m_streamState.exchange(state, std::memory_order_acq_rel));
}

HRESULT CBasePin::FlushQueue() { return S_OK; }

HRESULT CBasePin::QueryAttributes(IMFAttributes** ppAttributes) {
    if (!ppAttributes) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // IID_PPV_ARGS takes the interface id from the pointer type, so this asks for
    // IID_IMFAttributes and QueryInterface adds the caller's reference.
    HRESULT hr = QueryInterface(IID_PPV_ARGS(ppAttributes));
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// ---- Media types.
HRESULT CBasePin::GetMediaType(IMFMediaType** ppType) {
    if (!ppType) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_currentTypeLock);
    *ppType = nullptr;
    if (!m_spCurrentMediaType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The reference is added while the lock is held; otherwise another thread could replace and
    // free the type first. The caller gets the pin's own object, not a copy as from
    // GetAvailableTypeAt.
    return m_spCurrentMediaType.CopyTo(ppType);
}

void CBasePin::SetMediaType(IMFMediaType* pType) {
    // Declared outside the block so that it outlives the guard. A final Release may run foreign
    // code, and if that came back for the current type it would block on this non-recursive mutex.
    ComPtr<IMFMediaType> previous;
    {
        std::lock_guard<std::mutex> guard(m_currentTypeLock);
        previous = std::move(m_spCurrentMediaType);
        m_spCurrentMediaType = pType;
    }
    // The old type is released outside the innermost lock.
}

HRESULT CBasePin::AddAvailableType(IMFMediaType* pType, DWORD* pIndex) {
    if (!pType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CAutoLock lock(&m_lock);
    HRESULT hr = AddAvailableTypeGuarded(pType, pIndex);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT CBasePin::AddAvailableTypeGuarded(IMFMediaType* pType, DWORD* pIndex) {
    if (!pType) return E_INVALIDARG;
    try {
        // Constructing the ComPtr from the raw pointer adds the list's reference. Growing the
        // vector can throw, and the exception must not leave through an HRESULT method.
        m_listOfMediaTypes.emplace_back(pType);
    } catch (...) {
        return HResultFromCaughtException();
    }
    // The new entry is the last one, so the third type appended gets index 2.
    if (pIndex) *pIndex = DWORD(m_listOfMediaTypes.size() - 1);
    return S_OK;
}

HRESULT CBasePin::GetAvailableTypeAt(DWORD dwIndex, IMFMediaType** ppType) {
    if (!ppType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppType = nullptr;
    CAutoLock lock(&m_lock);
    // With three listed types, indexes 0 to 2 are valid and 3 gives MF_E_NO_MORE_TYPES, which a
    // caller counting upwards takes as the end of the list.
    if (dwIndex >= m_listOfMediaTypes.size()) {
        DMFT_LOG_FAILED(MF_E_NO_MORE_TYPES);
        return MF_E_NO_MORE_TYPES;
    }
    ComPtr<IMFMediaType> copy;
    HRESULT hr = MFCreateMediaType(&copy);
    // A caller may change the copy freely without altering the entry that IsMediaTypeSupported
    // compares against.
    if (SUCCEEDED(hr)) hr = m_listOfMediaTypes[dwIndex]->CopyAllItems(copy.Get());
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    *ppType = copy.Detach();
    return S_OK;
}

DWORD CBasePin::GetAvailableTypeCount() {
    CAutoLock lock(&m_lock);
    return DWORD(m_listOfMediaTypes.size());
}

BOOL CBasePin::IsMediaTypeSupported(IMFMediaType* pType, IMFMediaType** ppListed) {
    FunctionTraceScope trace("CBasePin::IsMediaTypeSupported");
    CAutoLock lock(&m_lock);
    if (!pType) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return FALSE;
    }
    if (ppListed) *ppListed = nullptr;

    // IsEqual returns S_FALSE for types that differ in part and reports the equal parts as flags.
    // These three bits make 7: a type that differs only in user data still has all of them and
    // matches, while one with another frame size lacks the format-data bit, leaves 3 and does not.
    constexpr DWORD kNeeded =
        MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    for (const ComPtr<IMFMediaType>& listed : m_listOfMediaTypes) {
        DWORD flags = 0;
        const HRESULT hr = listed->IsEqual(pType, &flags);
        // A comparison that fails ends the whole search with FALSE; the entries after it are not
        // looked at.
        if (FAILED(hr)) {
            DMFT_LOG_FAILED(hr);
            return FALSE;
        }
        if (hr == S_OK || (flags & kNeeded) == kNeeded) {
            // The first match in list order wins, so of two equal entries the earlier one is
            // handed out.
            if (ppListed) listed.CopyTo(ppListed);
            return TRUE;
        }
    }
    return FALSE;
}

void CBasePin::SetDeviceManager(IUnknown* pDeviceManager) {
    CAutoLock lock(&m_lock);
    // The assignment references the new manager and releases the old one, both under the pin lock.
    m_spDxgiManager = pDeviceManager;
}

// ============================================================================================
// CInPin

CInPin::CInPin(IMFAttributes* pStreamAttributes, DWORD dwStreamId, CQsDMFT* pOwner) : CBasePin(dwStreamId, pOwner) {
    // Set in the body because the member belongs to the base class. Since the object is shared
    // with the source stream, whatever is written through the pin's IMFAttributes face lands in
    // that stream's attributes.
    m_spAttributes = pStreamAttributes;
}

CInPin::~CInPin() {
    m_spSourceTransform.Reset();
    if (m_hMediaChangeEvent) CloseHandle(m_hMediaChangeEvent);
    m_hMediaChangeEvent = nullptr;
    m_spPreferredMediaType.Reset();
    // This runs before the base destructor releases the owner, so the output pin is let go while
    // the transform is still referenced. After ReleaseLinks the pointer is already null.
    if (m_pOutPin) m_pOutPin->Release();
    m_pOutPin = nullptr;
}

HRESULT CInPin::InitFromSource(IMFDeviceTransform* pSource) {
    if (!pSource) {
        DMFT_LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    m_spSourceTransform = pSource;

    HRESULT hr = S_OK;
    // The loop runs once; each break leads to the shared cleanup below.
    do {
        IMFAttributes* store = Store();
        if (!store) {
            hr = E_UNEXPECTED;
            break;
        }
        hr = store->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &m_streamCategory);
        if (FAILED(hr)) break;

        m_spIkscontrol.Reset();
        // The KS control is asked of the attribute store itself, so a stream whose attribute
        // object does not offer IKsControl fails initialisation.
        hr = store->QueryInterface(IID_PPV_ARGS(&m_spIkscontrol));
        if (FAILED(hr)) break;

        // A repeated initialisation closes the earlier event first, so the handle does not leak.
        if (m_hMediaChangeEvent) CloseHandle(m_hMediaChangeEvent);
        // Auto-reset and initially not signalled: each signal lets one wait through and is then
        // used up.
        m_hMediaChangeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_hMediaChangeEvent) {
            hr = E_OUTOFMEMORY;
            break;
        }

        // The loop has no bound of its own and relies on the source to end it. With two types,
        // indexes 0 and 1 are appended and index 2 returns MF_E_NO_MORE_TYPES.
        for (DWORD index = 0;; ++index) {
            ComPtr<IMFMediaType> type;
            hr = pSource->GetOutputAvailableType(m_dwStreamId, index, &type);
            if (hr != S_OK) break;
            hr = AddAvailableType(type.Get());
            if (FAILED(hr)) break;
        }
        // Only the regular end of the list counts as success; another error from the source, or a
        // failed append, goes on to the cleanup.
        if (hr == MF_E_NO_MORE_TYPES) hr = S_OK;
    } while (false);

    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        m_spSourceTransform.Reset();
        if (m_hMediaChangeEvent) CloseHandle(m_hMediaChangeEvent);
        m_hMediaChangeEvent = nullptr;
        m_streamCategory = GUID_NULL;
    }
    return hr;
}

void CInPin::AttachOutputPin(COutPin* pOutPin) {
    if (!pOutPin) return;
    CAutoLock lock(&m_lock);
    // The new reference is taken before the old one is dropped, so linking the same pin again is
    // harmless. With a count of 1 it goes to 2 and back to 1, while the reverse order would reach
    // 0 and destroy the pin.
    pOutPin->AddRef();
    if (m_pOutPin) m_pOutPin->Release();
    m_pOutPin = pOutPin;
}

COutPin* CInPin::GetLinkedOutputPin() {
    CAutoLock lock(&m_lock);
    // The lock covers only the reading of the pointer. The caller must make sure that the link
    // stays in place while it uses the pin.
    return m_pOutPin;
}

HRESULT CInPin::ForwardSample(IMFSample* pSample) {
    if (!pSample) {
        DMFT_LOG_NULLPTR(0);
        return S_OK;
    }
    if (GetStreamState() != DeviceStreamState_Run) return S_OK;
    // Linking and unlinking run under the transform's main lock, as this call does.
    COutPin* pOutPin = m_pOutPin;
    if (!pOutPin) return S_OK;
    // This pin's own lock is not held across the call, so the output pin can take its lock without
    // nesting the two.
    HRESULT hr = pOutPin->AddSample(pSample, this);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

void CInPin::ReleaseLinks() {
    m_spSourceTransform.Reset();
    // The link is moved to a local under the lock and released after it, because a last Release
    // runs the output pin's whole teardown, which should not happen while this pin's lock is held.
    COutPin* pOutPin = nullptr;
    {
        CAutoLock lock(&m_lock);
        pOutPin = m_pOutPin;
        m_pOutPin = nullptr;
        // Set before the event is signalled, so that the woken thread finds the flag. The event
        // wakes just one wait; later ones return at the flag check without needing it.
        m_bLinksReleased.store(true, std::memory_order_release);
        if (m_hMediaChangeEvent) SetEvent(m_hMediaChangeEvent);
    }
    if (pOutPin) pOutPin->Release();
}

HRESULT CInPin::WaitForSetInputPinMediaChange() {
    FunctionTraceScope trace("CInPin::WaitForSetInputPinMediaChange");
    // The transform's Shutdown may release its pins while this thread waits.
    ComPtr<CInPin> self(this);
    // Checked before waiting, since the signal from ReleaseLinks may already have been used up and
    // the wait has no time limit.
    if (m_bLinksReleased.load(std::memory_order_acquire)) return MF_E_SHUTDOWN;
    // There is no event before InitFromSource or after it failed.
    if (!m_hMediaChangeEvent) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (WaitForSingleObject(m_hMediaChangeEvent, INFINITE) != WAIT_OBJECT_0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // SetInputStreamState and ReleaseLinks signal the same event, so the flag is read again to
    // tell an answer from a shutdown.
    return m_bLinksReleased.load(std::memory_order_acquire) ? MF_E_SHUTDOWN : S_OK;
}

HRESULT CInPin::GetInputStreamPreferredState(DeviceStreamState* pState, IMFMediaType** ppType) {
    FunctionTraceScope trace("CInPin::GetInputStreamPreferredState");
    CAutoLock lock(&m_lock);
    if (pState) *pState = DeviceStreamState(m_preferredState.load(std::memory_order_acquire));
    if (ppType) {
        *ppType = nullptr;
        // Without a preferred type the out pointer stays null, and the call still succeeds.
        m_spPreferredMediaType.CopyTo(ppType);
    }
    return S_OK;
}

HRESULT CInPin::SetInputStreamState(IMFMediaType* pType, DeviceStreamState state) {
    FunctionTraceScope trace("CInPin::SetInputStreamState");
    CAutoLock lock(&m_lock);
    // Type and state are written before the event is set, so the woken transform finds both in
    // place. SetMediaType takes the current-type lock inside the pin lock, which is the permitted
    // order.
    SetMediaType(pType);
    SetStreamState(state);
    m_spPreferredMediaType.Reset();
    // The event stays signalled when nobody is waiting, so an answer that comes before the wait
    // begins is not lost.
    if (m_hMediaChangeEvent) SetEvent(m_hMediaChangeEvent);
    return S_OK;
}

void CInPin::SetPreferredStreamState(DeviceStreamState state) {
    CAutoLock lock(&m_lock);
    // Call this before the pipeline is told of the request. The reset below also erases an answer
    // that has already come, and the wait would then go on until the next signal.
    m_preferredState.store(state, std::memory_order_release);
    // A new request: an answer the pipeline gave unasked must not stand in for this one.
    if (m_hMediaChangeEvent) ResetEvent(m_hMediaChangeEvent);
}

void CInPin::SetPreferredMediaType(IMFMediaType* pType) {
    CAutoLock lock(&m_lock);
    // SetInputStreamState clears this type again, so it has to be set for each request that needs
    // one.
    m_spPreferredMediaType = pType;
}

// ============================================================================================

RECT NormalizeRectQ31(const RECT& rectangle, const SIZE& frameSize) {
    RECT out = {0, 0, 0, 0};
    // Also keeps the divisions below from dividing by zero.
    if (frameSize.cx == 0 || frameSize.cy == 0) return out;
    auto toQ31 = [](LONG v, LONG d) -> LONG {
        // The product is at most 2^62 in magnitude, so it fits into 64 bits with room for the
        // rounding term.
        LONGLONG n = LONGLONG(v) * (LONGLONG(1) << 31);
        const LONGLONG h = LONGLONG(d) / 2;
        // Integer division cuts towards zero, so half the divisor is first added away from zero.
        // For v = 1 and d = 3, n is 2147483648 and h is 1, and 2147483649 / 3 gives 715827883; for
        // v = -1 the result is -715827883.
        n = ((n >= 0) == (d >= 0)) ? n + h : n - h;
        const LONGLONG q = n / LONGLONG(d);
        constexpr LONGLONG lo = std::numeric_limits<LONG>::min();
        constexpr LONGLONG hi = std::numeric_limits<LONG>::max();
        // The clamp matters in ordinary use: an edge at the full width gives exactly 2^31, one
        // more than a LONG can hold, and becomes 2147483647.
        return LONG(q < lo ? lo : (q > hi ? hi : q));
    };
    // For a frame 1920 wide, a left edge of 960 gives 1073741824, which is one half, and a right
    // edge of 1920 gives the clamped 2147483647.
    out.left = toQ31(rectangle.left, frameSize.cx);
    out.right = toQ31(rectangle.right, frameSize.cx);
    out.top = toQ31(rectangle.top, frameSize.cy);
    out.bottom = toQ31(rectangle.bottom, frameSize.cy);
    return out;
}
