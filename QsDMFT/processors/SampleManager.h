// CSampleManager: holds one frame while the video processors of an output pin work on it, and lends
// it either as the sample (which a processor may replace) or as the sample's data locked in one
// contiguous buffer (which a processor reads or overwrites in place). It converts between the two
// shapes on demand: one lock and one unlock at most per change of shape.
//
// A manager lives for one frame on the stack of the thread that processes it; it has no lock.
#pragma once
#include <windows.h>
#include <mfobjects.h>
#include <wrl/client.h>

// A sample without the per-sample timing record cannot be lent as a buffer.
#include "common/PipeTiming.h"

class CSampleManager {
public:
    enum HoldType : UINT32 {
        HOLD_SAMPLE = 0,    // the sample and its buffers are not locked
        HOLD_BUFFER = 1,    // the contiguous buffer is locked and its data lent out
        HOLD_RELEASED = 3,  // no frame any more
    };

    // Takes a reference on both; the frame size comes from the type's MF_MT_FRAME_SIZE (0 x 0
    // without one).
    CSampleManager(IMFSample* sample, IMFMediaType* type);
    // A buffer still lent out is unlocked, given back its length and released, as ExportSample
    // would do; then the sample and the type are released.
    ~CSampleManager();
    CSampleManager(const CSampleManager&) = delete;
    CSampleManager& operator=(const CSampleManager&) = delete;

    // Hands out the frame as a sample, first unlocking a lent buffer and restoring the buffer's
    // current length to what it was when it was lent. The pointers carry no added reference: they
    // stay valid while the manager lives. `type` may be null. E_FAIL when released or without a
    // sample, E_POINTER for a null `sample`.
    HRESULT ExportSample(IMFSample** sample, IMFMediaType** type);
    // Puts a (possibly new) frame back; called while the frame is held as a sample. The held
    // sample itself changes nothing. A new type without a frame size keeps the old size.
    HRESULT ImportSample(IMFSample* sample, IMFMediaType* type);
    // Hands out the frame as locked contiguous memory: data, frame size, the buffer's current
    // length and (optional) its maximum length, which bounds what a processor may write. A second
    // call without ExportSample in between gives the same values without locking again. E_FAIL
    // when released, without a sample, without the timing record, or when the buffer cannot be
    // made contiguous, measured or locked (one retry after 5 ms).
    HRESULT ExportSampleBuffer(BYTE** data, UINT32* width, UINT32* height, UINT32* length, UINT32* maxLength = nullptr);

    HoldType GetHoldType() const { return m_holdType; }

private:
    // Hold type 1 -> 0: unlock when locked, restore the current length, release the buffer.
    void ReturnBuffer();

    HoldType m_holdType = HOLD_SAMPLE;
    Microsoft::WRL::ComPtr<IMFSample> m_pSample;
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_pMediaBuffer;  // while the hold type is 1
    Microsoft::WRL::ComPtr<IMFMediaType> m_pMediaType;
    BYTE* m_pLockedData = nullptr;                          // while the hold type is 1 and locked
    UINT32 m_width = 0;
    UINT32 m_height = 0;
    UINT32 m_MediaBufferSize = 0;     // current length when the buffer was lent
    UINT32 m_MediaBufferMaxSize = 0;  // maximum length of the lent buffer
};
