// CBasePin, the common base of every pin of the transform, and CInPin, the pin that stands for one
// output stream of the driver's source transform.
//
// A pin is a reference-counted COM object with two faces: IMFAttributes, forwarded to the pin's
// attribute store, and IKsControl, whose property requests go to the pin's own KS control. It
// carries a stream id, a stream state (Run is the only state in which samples move), the media
// types it offers, its current type, the Direct3D device manager, a lock and a counted reference
// to the transform that owns it.
//
// Locks: the pin lock (GetLock, recursive) guards the type list, the device manager and the input
// pin's link and handshake; the output pin uses it for its own members and its pin queue. It comes
// after the transform's main lock. The current type has a small innermost lock of its own, so that
// sample threads may read it while the pin lock is held elsewhere.
#pragma once
#include <windows.h>
#include <ksproxy.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "common/AutoLock.h"

class CQsDMFT;
class COutPin;

class CBasePin : public IMFAttributes, public IKsControl {
public:
    // Stream state Stop, no types, no current type; the owner (may be null for a pin that stands
    // in for a missing one) is referenced until destruction. The reference count starts at 0: the
    // creator takes the first reference.
    CBasePin(DWORD dwStreamId, CQsDMFT* pOwner);
    CBasePin(const CBasePin&) = delete;
    CBasePin& operator=(const CBasePin&) = delete;

    // ---- IUnknown of both faces. IID_IUnknown and IID_IMFAttributes give the main face,
    // IID_IKsControl the KS face.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ---- IMFAttributes: each call goes unchanged to the attribute store (E_UNEXPECTED while the
    // pin has none).
    HRESULT GetItem(REFGUID guidKey, PROPVARIANT* pValue) override;
    HRESULT GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override;
    HRESULT CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override;
    HRESULT Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) override;
    HRESULT GetUINT32(REFGUID guidKey, UINT32* punValue) override;
    HRESULT GetUINT64(REFGUID guidKey, UINT64* punValue) override;
    HRESULT GetDouble(REFGUID guidKey, double* pfValue) override;
    HRESULT GetGUID(REFGUID guidKey, GUID* pguidValue) override;
    HRESULT GetStringLength(REFGUID guidKey, UINT32* pcchLength) override;
    HRESULT GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) override;
    HRESULT GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) override;
    HRESULT GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override;
    HRESULT GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) override;
    HRESULT GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override;
    HRESULT GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override;
    HRESULT SetItem(REFGUID guidKey, REFPROPVARIANT Value) override;
    HRESULT DeleteItem(REFGUID guidKey) override;
    HRESULT DeleteAllItems() override;
    HRESULT SetUINT32(REFGUID guidKey, UINT32 unValue) override;
    HRESULT SetUINT64(REFGUID guidKey, UINT64 unValue) override;
    HRESULT SetDouble(REFGUID guidKey, double fValue) override;
    HRESULT SetGUID(REFGUID guidKey, REFGUID guidValue) override;
    HRESULT SetString(REFGUID guidKey, LPCWSTR wszValue) override;
    HRESULT SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override;
    HRESULT SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override;
    HRESULT LockStore() override;
    HRESULT UnlockStore() override;
    HRESULT GetCount(UINT32* pcItems) override;
    HRESULT GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override;
    HRESULT CopyAllItems(IMFAttributes* pDest) override;

    // ---- IKsControl. KsProperty passes its arguments unchanged to the pin's KS control
    // (E_NOTIMPL when it has none; the control checks the caller's lengths); KsMethod and KsEvent
    // do nothing and return S_OK. No lock.
    HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                       ULONG* BytesReturned) override;
    HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                     ULONG* BytesReturned) override;
    HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                    ULONG* BytesReturned) override;

    // ---- Stream state. Any thread, no lock (atomic).
    virtual DeviceStreamState GetStreamState();
    // Returns the previous state. A value outside Stop..Disabled is refused (logged) and the
    // state stays.
    virtual DeviceStreamState SetStreamState(DeviceStreamState state);

    // ---- Hooks the output pin fills; nothing to do on other pins.
    virtual void ReleaseBuffer() {}
    virtual void StopFrameStopDetectThread() {}
    virtual void StopPrivacyThread() {}
    virtual void StopFaceDetectThread() {}
    virtual void StopLCThread() {}
    // S_OK: a pin without a queue has nothing to flush.
    virtual HRESULT FlushQueue();

    // The main face with a reference added; E_INVALIDARG for a null out pointer.
    virtual HRESULT QueryAttributes(IMFAttributes** ppAttributes);

    // ---- Media types.
    // The current type with a reference added; E_INVALIDARG for a null out pointer,
    // MF_E_TRANSFORM_TYPE_NOT_SET (out cleared) when there is none. Any thread.
    HRESULT GetMediaType(IMFMediaType** ppType);
    // Replaces the current type (null clears it). Any thread.
    void SetMediaType(IMFMediaType* pType);
    // Appends the type (its own reference) under the pin lock; *pIndex (optional) gets its index.
    // E_INVALIDARG for a null type.
    HRESULT AddAvailableType(IMFMediaType* pType, DWORD* pIndex = nullptr);
    // The append of AddAvailableType inside an exception boundary (allocation failure
    // E_OUTOFMEMORY, ...). The caller holds the pin lock.
    HRESULT AddAvailableTypeGuarded(IMFMediaType* pType, DWORD* pIndex = nullptr);
    // A new copy of the listed type at the index (the caller owns it; the listed type itself is
    // never handed out). E_INVALIDARG for a null out pointer; MF_E_NO_MORE_TYPES past the end.
    // Takes the pin lock.
    HRESULT GetAvailableTypeAt(DWORD dwIndex, IMFMediaType** ppType);
    // Number of listed types. Takes the pin lock.
    DWORD GetAvailableTypeCount();
    // TRUE when a listed type equals the given one in major type, subtype and format data (user
    // data not looked at). *ppListed (optional) then gets the matching listed object itself, with a
    // reference added, so that "the same type" compares as the same object; it is cleared first.
    // Takes the pin lock.
    BOOL IsMediaTypeSupported(IMFMediaType* pType, IMFMediaType** ppListed = nullptr);

    // Replaces the Direct3D device manager (null clears it). Takes the pin lock.
    void SetDeviceManager(IUnknown* pDeviceManager);

    DWORD GetStreamId() const { return m_dwStreamId; }
    CQsDMFT* GetOwner() const { return m_pOwner; }
    // The pin lock, for callers that must hold it across several calls (ProcessOutput, bridging).
    CRITICAL_SECTION* GetLock() { return m_lock.Get(); }

protected:
    // Reached through the last Release.
    ~CBasePin() override;
    // Called by the last Release before any destructor runs, while the object is whole: work that
    // may still call into it (the output pin's tasks) ends here. Nothing to do on other pins.
    virtual void BeforeDestroy() {}

    // The attribute store without a reference; null when it could not be made.
    IMFAttributes* Store() const { return m_spAttributes.Get(); }

    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_listOfMediaTypes;  // under m_lock
    Microsoft::WRL::ComPtr<IMFAttributes> m_spAttributes;
    Microsoft::WRL::ComPtr<IKsControl> m_spIkscontrol;
    std::atomic<LONG> m_streamState{DeviceStreamState_Stop};
    Microsoft::WRL::ComPtr<IUnknown> m_spDxgiManager;  // under m_lock
    const DWORD m_dwStreamId;
    CCriticalSection m_lock;

private:
    std::mutex m_currentTypeLock;  // innermost: guards m_spCurrentMediaType only
    Microsoft::WRL::ComPtr<IMFMediaType> m_spCurrentMediaType;
    CQsDMFT* m_pOwner;  // counted: AddRef at construction, Release at destruction
    std::atomic<ULONG> m_nRefCount{0};
};

class CInPin : public CBasePin {
public:
    // The pin uses the source stream's own attribute object as its store (a reference added).
    CInPin(IMFAttributes* pStreamAttributes, DWORD dwStreamId, CQsDMFT* pOwner);

    // Binds the source, reads the stream category, takes the stream's KS control, creates the
    // media-change event and collects the source's types for this stream. E_INVALIDARG for a null
    // source. On failure the pin has no source, event or category (types appended so far stay).
    // Pipeline thread, during initialisation.
    virtual HRESULT InitFromSource(IMFDeviceTransform* pSource);
    // Links the output pin that receives this pin's samples (null is ignored). Takes the pin lock.
    virtual void AttachOutputPin(COutPin* pOutPin);
    // Passes the sample to the linked output pin while the pin is in Run; S_OK and nothing done in
    // any other state, for a null sample and without a link. The caller keeps its reference. Called
    // under the transform's main lock (which also orders it with linking and unlinking).
    virtual HRESULT ForwardSample(IMFSample* pSample);
    // Drops the source and the link, and wakes a media-change wait with MF_E_SHUTDOWN (this and
    // every later wait). Called when the transform shuts down.
    virtual void ReleaseLinks();

    // Waits without a time limit for the pipeline's SetInputStreamState. S_OK when it came,
    // MF_E_SHUTDOWN once the links were released, HRESULT_FROM_WIN32 of the error of a failed
    // wait. The pin stays alive for the wait. Call without the transform's main lock.
    HRESULT WaitForSetInputPinMediaChange();
    // The preferred state and type (each out pointer optional; the type with a reference added,
    // or null). Takes the pin lock. S_OK.
    HRESULT GetInputStreamPreferredState(DeviceStreamState* pState, IMFMediaType** ppType);
    // The pipeline's answer to an input-change request: current type (null allowed) and state are
    // set, the preferred type cleared and the waiting transform woken. Takes the pin lock. S_OK.
    HRESULT SetInputStreamState(IMFMediaType* pType, DeviceStreamState state);
    // Written by the transform while it requests an input change. Any thread.
    void SetPreferredStreamState(DeviceStreamState state);
    void SetPreferredMediaType(IMFMediaType* pType);  // takes the pin lock

    // MF_DEVICESTREAM_STREAM_CATEGORY read by InitFromSource; GUID_NULL before and after a failure.
    GUID GetStreamCategory() const { return m_streamCategory; }
    // The linked output pin, no reference added (null when unlinked). Takes the pin lock.
    COutPin* GetLinkedOutputPin();

protected:
    ~CInPin() override;

private:
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_spSourceTransform;
    GUID m_streamCategory = GUID_NULL;
    COutPin* m_pOutPin = nullptr;  // counted; under m_lock
    std::atomic<LONG> m_preferredState{DeviceStreamState_Stop};
    Microsoft::WRL::ComPtr<IMFMediaType> m_spPreferredMediaType;  // under m_lock
    HANDLE m_hMediaChangeEvent = nullptr;  // auto-reset
    std::atomic<bool> m_bLinksReleased{false};
};

// A pixel rectangle as Q31 fractions of the frame (left and right of the width, top and bottom of
// the height), each v * 2^31 / d rounded half away from zero in 64-bit arithmetic and clamped to
// the signed 32-bit range. A frame without area (a zero dimension) gives the empty rectangle.
RECT NormalizeRectQ31(const RECT& rectangle, const SIZE& frameSize);
