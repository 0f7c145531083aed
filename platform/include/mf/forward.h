// Forward declarations of the Media Foundation interfaces, so that a header can name an interface
// whose full declaration lives in another split header (samples, buffers and events come from
// sample.h, buffer.h, events.h and async.h; include mfobjects.h or mfidl.h to get them all).
#pragma once
#include "../unknwn.h"

struct IMFAttributes;
struct IMFMediaType;
struct IMFMediaBuffer;
struct IMF2DBuffer;
struct IMF2DBuffer2;
struct IMFSample;
struct IMFMediaEvent;
struct IMFMediaEventQueue;
struct IMFMediaEventGenerator;
struct IMFAsyncCallback;
struct IMFAsyncResult;
struct IMFCollection;
struct IMFActivate;
struct IMFTransform;
struct IMFDeviceTransform;
struct IMFShutdown;
struct IMFGetService;
struct IMFDXGIDeviceManager;
struct IMFVideoSampleAllocator;

// Event type numbers (the MediaEventType values are declared with the events).
typedef DWORD MediaEventType;
