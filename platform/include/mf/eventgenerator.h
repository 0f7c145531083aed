// IMFMediaEventGenerator and IMFShutdown. The event and async-callback interfaces they name are
// only forward-declared here (their declarations come with the events and async headers).
#pragma once
#include "../propidl.h"
#include "forward.h"

#define MF_EVENT_FLAG_NO_WAIT 0x00000001

MIDL_INTERFACE("2CD0BD52-BCD5-4B89-B62C-EADC0C031E7D")
IMFMediaEventGenerator : public IUnknown {
    // Blocks until an event is queued unless dwFlags has MF_EVENT_FLAG_NO_WAIT
    // (MF_E_NO_EVENTS_AVAILABLE then); MF_E_SHUTDOWN after shutdown.
    virtual HRESULT GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
    // One request at a time (MF_E_MULTIPLE_BEGIN otherwise); the callback runs on a work queue.
    virtual HRESULT BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
    virtual HRESULT EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
    virtual HRESULT QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                               const PROPVARIANT* pvValue) = 0;
};
PLAT_DECLARE_UUID(IMFMediaEventGenerator, "2CD0BD52-BCD5-4B89-B62C-EADC0C031E7D");
inline constexpr IID IID_IMFMediaEventGenerator = __uuidof(IMFMediaEventGenerator);

typedef enum _MFSHUTDOWN_STATUS {
    MFSHUTDOWN_INITIATED = 0,
    MFSHUTDOWN_COMPLETED = 1,
} MFSHUTDOWN_STATUS;

MIDL_INTERFACE("97EC2EA4-0E42-4937-97AC-9D6D328824E1")
IMFShutdown : public IUnknown {
    virtual HRESULT Shutdown() = 0;
    // MF_E_INVALIDREQUEST before Shutdown was called.
    virtual HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) = 0;
};
PLAT_DECLARE_UUID(IMFShutdown, "97EC2EA4-0E42-4937-97AC-9D6D328824E1");
inline constexpr IID IID_IMFShutdown = __uuidof(IMFShutdown);
