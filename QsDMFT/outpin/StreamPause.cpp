// The stream-pause frame of the merge step.
//
// While the pause is on, the first frame goes out live and is kept twice: as the first frame of
// the pause and as the frozen picture. Later frames get the frozen picture, but only when it was
// taken from a frame of the same size and byte count; after a media-type change (the resize flag)
// or on a frame of another size or byte count the picture is retaken from the current frame, which
// goes out live. Both buffers belong to the transform (new BYTE[]); all of it runs under the pin
// lock.
#include "outpin/OutPin.h"

#include <mfapi.h>

#include <cstring>
#include <new>

#include "QsDMFT.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "processors/SampleManager.h"

namespace {

// A copy of `size` bytes, or null when memory is short.
BYTE* CopyOf(const BYTE* data, UINT32 size) {
    BYTE* copy = new (std::nothrow) BYTE[size];
    if (copy) std::memcpy(copy, data, size);
    return copy;
}

}  // namespace

HRESULT COutPin::ZUNOStreamPauseProcess(IMFSample*& pSample, IMFMediaType* pType) {
    FunctionTraceScope trace("COutPin::ZUNOStreamPauseProcess");
    CQsDMFT* owner = GetOwner();
    if (!pSample || !pType || !owner) return E_POINTER;
    CAutoLock lock(GetLock());
    if (m_hFaceDetectThread.load()) StopFaceDetectThread();
    if (m_hFrameStopDetectThread) StopFrameStopDetectThread();
    GUID subtype = GUID_NULL;
    (void)pType->GetGUID(MF_MT_SUBTYPE, &subtype);
    const FormatCode code = SubtypeToFormatCode(subtype);

    CSampleManager manager(pSample, pType);
    BYTE* data = nullptr;
    UINT32 width = 0, height = 0, size = 0;
    const HRESULT r = manager.ExportSampleBuffer(&data, &width, &height, &size);
    LogInfo("format:%#x, width:%d, height:%d, bufferSize:%d\n", unsigned(code), int(width), int(height), int(size));
    if (SUCCEEDED(r) && data && size && owner->m_dwZunoStreamPauseCtrl != 0) {
        if (!owner->m_pStreamPauseBuffer) {
            LogInfo("Allocate Stream Pause Buffer\n");
            StoreStreamPauseFrame(data, width, height, size);
        } else if (owner->m_bStreamPauseResize.exchange(0) || owner->m_dwStreamPauseImageBytes != size ||
                   owner->m_dwStreamPauseImageWidth != width || owner->m_dwStreamPauseImageHeight != height) {
            // A picture of another frame size is never copied: the current frame becomes the new
            // picture and goes out live.
            LogInfo("Stream Pause Resolution Changed, Resize Image\n");
            RetakeStreamPauseImage(data, width, height, size);
        } else {
            LogInfo("Use Stream Pause Buffer\n");
            std::memcpy(data, owner->m_pStreamPauseImage, size);
        }
    }
    IMFSample* exported = nullptr;
    if (SUCCEEDED(manager.ExportSample(&exported, nullptr)) && exported && exported != pSample) {
        exported->AddRef();
        pSample->Release();
        pSample = exported;
    }
    return r;
}

// The first frame of a pause, kept as that frame and as the frozen picture. Call under the pin lock.
void COutPin::StoreStreamPauseFrame(const BYTE* data, UINT32 width, UINT32 height, UINT32 size) {
    CQsDMFT* owner = GetOwner();
    BYTE* first = CopyOf(data, size);
    BYTE* image = CopyOf(data, size);
    if (!first || !image) {
        delete[] first;
        delete[] image;
        LogError("<DMFT> stream pause: no memory for a %u-byte frame\n", unsigned(size));
        return;
    }
    owner->m_pStreamPauseBuffer = first;
    owner->m_pStreamPauseImage = image;
    owner->m_dwStreamPauseBufferWidth = owner->m_dwStreamPauseImageWidth = width;
    owner->m_dwStreamPauseBufferHeight = owner->m_dwStreamPauseImageHeight = height;
    owner->m_dwStreamPauseBufferBytes = owner->m_dwStreamPauseImageBytes = size;
    owner->m_bStreamPauseResize.store(0);
}

// A new frozen picture from the current frame; the stored first frame stays. Call under the pin
// lock. On a memory shortage the old picture stays but is not served (its size no longer matches).
void COutPin::RetakeStreamPauseImage(const BYTE* data, UINT32 width, UINT32 height, UINT32 size) {
    FunctionTraceScope trace("ResizeStreamPauseImage");
    CQsDMFT* owner = GetOwner();
    BYTE* image = CopyOf(data, size);
    if (!image) {
        LogInfo("Stream Pause Resize image fail\n");
        return;
    }
    delete[] owner->m_pStreamPauseImage;
    owner->m_pStreamPauseImage = image;
    owner->m_dwStreamPauseImageWidth = width;
    owner->m_dwStreamPauseImageHeight = height;
    owner->m_dwStreamPauseImageBytes = size;
}

void COutPin::ReleaseStreamPauseBuffers() {
    CQsDMFT* owner = GetOwner();
    if (!owner) return;
    CAutoLock lock(GetLock());
    if (owner->m_pStreamPauseBuffer) {
        LogInfo("Release ZUNO Stream Pause Buffer\n");
        delete[] owner->m_pStreamPauseBuffer;
        owner->m_pStreamPauseBuffer = nullptr;
        owner->m_dwStreamPauseBufferWidth = owner->m_dwStreamPauseBufferHeight = 0;
        owner->m_dwStreamPauseBufferBytes = 0;
    }
    if (owner->m_pStreamPauseImage) {
        LogInfo("Release ZUNO Stream Pause Process Buffer\n");
        delete[] owner->m_pStreamPauseImage;
        owner->m_pStreamPauseImage = nullptr;
        owner->m_dwStreamPauseImageWidth = owner->m_dwStreamPauseImageHeight = 0;
        owner->m_dwStreamPauseImageBytes = 0;
    }
}
