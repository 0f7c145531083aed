// Service interfaces a transform offers or uses: real-time (work queue and thread class)
// registration, service lookup, photo confirmation and video-processor control.
#pragma once
#include "forward.h"
#include "mediatype.h"

// These abstract COM interfaces let a host and a media component reach each other's optional
// abilities: thread and work-queue assignment, service lookup, photo confirmation and
// video-processor settings. An object offers whichever it supports, and a client finds them at run
// time through QueryInterface. Each identifier is written twice, at the declaration and in
// PLAT_DECLARE_UUID, and both copies have to match. Method order fixes the vtable, so inserting or
// reordering methods breaks existing binary callers.
MIDL_INTERFACE("2347D60B-3FB5-480C-8803-8DF3ADCD3EF0")
IMFRealTimeClient : public IUnknown {
    virtual HRESULT RegisterThreads(DWORD dwTaskIndex, LPCWSTR wszClass) = 0;
    virtual HRESULT UnregisterThreads() = 0;
    virtual HRESULT SetWorkQueue(DWORD dwWorkQueueId) = 0;
};
PLAT_DECLARE_UUID(IMFRealTimeClient, "2347D60B-3FB5-480C-8803-8DF3ADCD3EF0");

// Derives from IUnknown, not from IMFRealTimeClient, so an object that supports both must answer
// for each IID. The task index is passed by pointer here, which lets the callee hand a value back.
MIDL_INTERFACE("03910848-AB16-4611-B100-17B88AE2F248")
IMFRealTimeClientEx : public IUnknown {
    virtual HRESULT RegisterThreadsEx(DWORD* pdwTaskIndex, LPCWSTR wszClassName, LONG lBasePriority) = 0;
    virtual HRESULT UnregisterThreads() = 0;
    virtual HRESULT SetWorkQueueEx(DWORD dwMultithreadedWorkQueueId, LONG lWorkItemBasePriority) = 0;
};
PLAT_DECLARE_UUID(IMFRealTimeClientEx, "03910848-AB16-4611-B100-17B88AE2F248");
inline constexpr IID IID_IMFRealTimeClientEx = __uuidof(IMFRealTimeClientEx);

// Unlike QueryInterface, the returned interface may belong to another object, so COM identity with
// this one cannot be assumed.
MIDL_INTERFACE("FA993888-4383-415A-A930-DD472A8CF6F7")
IMFGetService : public IUnknown {
    virtual HRESULT GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) = 0;
};
PLAT_DECLARE_UUID(IMFGetService, "FA993888-4383-415A-A930-DD472A8CF6F7");
inline constexpr IID IID_IMFGetService = __uuidof(IMFGetService);

MIDL_INTERFACE("19F68549-CA8A-4706-A4EF-481DBC95E12C")
IMFCapturePhotoConfirmation : public IUnknown {
    virtual HRESULT SetPhotoConfirmationCallback(IMFAsyncCallback* pNotificationCallback) = 0;
    virtual HRESULT SetPixelFormat(GUID subtype) = 0;
    virtual HRESULT GetPixelFormat(GUID* subtype) = 0;
};
PLAT_DECLARE_UUID(IMFCapturePhotoConfirmation, "19F68549-CA8A-4706-A4EF-481DBC95E12C");
inline constexpr IID IID_IMFCapturePhotoConfirmation = __uuidof(IMFCapturePhotoConfirmation);

// The values are alternatives, not flags: 1 | 2 gives 3, which names no mirror mode.
typedef enum _MF_VIDEO_PROCESSOR_MIRROR {
    MIRROR_NONE = 0,
    MIRROR_HORIZONTAL = 1,
    MIRROR_VERTICAL = 2,
} MF_VIDEO_PROCESSOR_MIRROR;

typedef enum _MF_VIDEO_PROCESSOR_ROTATION {
    ROTATION_NONE = 0,
    ROTATION_NORMAL = 1,
} MF_VIDEO_PROCESSOR_ROTATION;

// There are setters only, so a caller that needs the current settings later must keep its own
// copy.
MIDL_INTERFACE("A3F675D5-6119-4F7F-A100-1D8B280F0EFB")
IMFVideoProcessorControl : public IUnknown {
    virtual HRESULT SetBorderColor(MFARGB* pBorderColor) = 0;
    virtual HRESULT SetSourceRectangle(RECT* pSrcRect) = 0;
    virtual HRESULT SetDestinationRectangle(RECT* pDstRect) = 0;
    virtual HRESULT SetMirror(MF_VIDEO_PROCESSOR_MIRROR eMirror) = 0;
    virtual HRESULT SetRotation(MF_VIDEO_PROCESSOR_ROTATION eRotation) = 0;
    virtual HRESULT SetConstrictionSize(SIZE* pConstrictionSize) = 0;
};
PLAT_DECLARE_UUID(IMFVideoProcessorControl, "A3F675D5-6119-4F7F-A100-1D8B280F0EFB");
