// Linux-only hooks of the Media Foundation runtime, for tests and the simulated camera: live
// object counts, 2-D buffers with a chosen pitch, and what the work queues record.
#pragma once
#include <cstdint>
#include <string>

#include <unknwn.h>

struct IMFMediaBuffer;

namespace plat {

// Objects alive now in the whole process (made by the MF runtime and not yet destroyed).
int64_t LiveMediaBufferCount();
int64_t LiveSampleCount();
int64_t LiveMediaEventCount();
int64_t LiveAsyncResultCount();

// A 2-D buffer as MFCreate2DMediaBuffer makes it, but with rows `pitch` bytes apart (at least the
// row's bytes; even for the three-plane formats, whose chroma pitch is half of it). E_INVALIDARG
// for a pitch that does not fit.
HRESULT Create2DMediaBufferWithPitch(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp, DWORD pitch,
                                     IMFMediaBuffer** buffer);

// True on a thread of the work-queue pool.
bool IsWorkQueueThread();
// Number of MFStartup calls not yet matched by MFShutdown.
int32_t MFStartupCount();
// Worker threads of the running pool (0 when the platform is not started).
uint32_t WorkQueueThreadCount();

// What the runtime records about one work queue. A serial queue reports the MMCSS class and task
// of the queue it runs on.
struct WorkQueueRecord {
    bool exists = false;
    bool serial = false;
    bool platformQueue = false;   // one of the standard ids: never ends
    int32_t lockCount = 0;        // locks held on a private queue
    DWORD baseQueue = 0;          // the queue a serial queue runs on (0 otherwise)
    std::wstring mmcssClass;      // "" when the queue has no class
    DWORD mmcssTaskId = 0;
};
WorkQueueRecord GetWorkQueueRecord(DWORD queueId);

}  // namespace plat
