// Media events and the event queue: IMFMediaEvent, the MediaEventType values in use,
// IMFMediaEventQueue, MFCreateMediaEvent and MFCreateEventQueue. The event attribute keys
// (MF_EVENT_MFT_INPUT_STREAM_ID, MF_EVENT_MFT_CONTEXT) and MEDeviceStreamCreated are in guids.h.
#pragma once
#include "async.h"
#include "attributes.h"
#include "eventgenerator.h"
#include "forward.h"
#include "guids.h"

// Event types (MediaEventType values) of the generic and transform ranges.
enum : MediaEventType {
    MEUnknown = 0,
    MEError = 1,
    MEExtendedType = 2,
    MENonFatalError = 3,
    MEGenericV1Anchor = MENonFatalError,
    METransformUnknown = 600,
    METransformNeedInput = 601,
    METransformHaveOutput = 602,
    METransformDrainComplete = 603,
    METransformMarker = 604,
    METransformInputStreamStateChanged = 605,
};

MIDL_INTERFACE("DF598932-F10C-4E39-BBA2-C308F101DAA3")
IMFMediaEvent : public IMFAttributes {
    virtual HRESULT GetType(MediaEventType* pmet) = 0;
    virtual HRESULT GetExtendedType(GUID* pguidExtendedType) = 0;
    virtual HRESULT GetStatus(HRESULT* phrStatus) = 0;
    // A copy the caller clears with PropVariantClear (VT_EMPTY when the event has no value).
    virtual HRESULT GetValue(PROPVARIANT* pvValue) = 0;
};
PLAT_DECLARE_UUID(IMFMediaEvent, "DF598932-F10C-4E39-BBA2-C308F101DAA3");
inline constexpr IID IID_IMFMediaEvent = __uuidof(IMFMediaEvent);

// A first-in first-out queue of events with one reader at a time. Any thread may call every
// method; a queue that was shut down answers every call with MF_E_SHUTDOWN.
MIDL_INTERFACE("36F846FC-2256-48B6-B58E-E2B638316581")
IMFMediaEventQueue : public IUnknown {
    // Blocks until an event arrives unless dwFlags has MF_EVENT_FLAG_NO_WAIT
    // (MF_E_NO_EVENTS_AVAILABLE then). MF_E_MULTIPLE_SUBSCRIBERS while another request is pending.
    virtual HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
    // One request at a time: a second gives MF_E_MULTIPLE_BEGIN. The callback runs on the work
    // queue its GetParameters names (the standard queue by default), never inside this call or
    // inside the QueueEvent that completes it; it calls EndGetEvent with the result it is given.
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
    // The event of a completed request, or the failure it completed with (MF_E_SHUTDOWN).
    virtual HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT QueueEvent(IMFMediaEvent* pEvent) = 0;
    virtual HRESULT QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                       const PROPVARIANT* pvValue) = 0;
    virtual HRESULT QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                       IUnknown* pUnk) = 0;
    // Drops queued events, wakes a blocked GetEvent and completes a pending request, both with
    // MF_E_SHUTDOWN.
    virtual HRESULT Shutdown() = 0;
};
PLAT_DECLARE_UUID(IMFMediaEventQueue, "36F846FC-2256-48B6-B58E-E2B638316581");
inline constexpr IID IID_IMFMediaEventQueue = __uuidof(IMFMediaEventQueue);

// pvValue may be null (no value); the value is copied.
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT* pvValue,
                           IMFMediaEvent** ppEvent);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);
