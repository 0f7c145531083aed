// MftVideoProcess: one instance of the system video processor transform, set up for one frame size
// and one pair of subtypes, that runs a frame through and writes the result back into the frame's
// own sample. The geometry processors ("VP_PTZ", "VP_Rotate") each own one by value: zoom sets a
// crop as the source rectangle and scales it back to the whole frame; rotation puts a quarter-turn
// count on the input type, and the system processor fits the turned picture into the frame.
//
// Threads: a processor's frames may arrive on several task threads at once. The processor holds
// FrameLock() over its whole per-frame sequence (set-up check, SetZoom or SetVideoRotation,
// ProcessSample), so the input and output of one frame never interleave with another's. m_lock
// keeps set-up and tear-down exclusive against use, as the transform calls expect.
#pragma once
#include <windows.h>
#include <mfobjects.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "common/AutoLock.h"

// The frame a geometry processor is given: size and subtype of its media type (YUY2 when the
// type has no subtype) and the subtype's format code.
struct GeometryFrame {
    UINT32 width = 0;
    UINT32 height = 0;
    GUID subtype{};
    UINT32 format = 0;
};
// E_INVALIDARG for a null type or one without a frame size (nothing could be set up for it).
HRESULT ReadGeometryFrame(IMFMediaType* type, GeometryFrame* frame);
// TRUE, with a log line, for an MJPEG frame: the system video processor takes no compressed
// frames, so a geometry processor passes it on unchanged (still labelled as what it is) with S_OK.
BOOL PassesOnUnchanged(const GeometryFrame& frame);

// A mapped coordinate saturated into a LONG: rectangles come from outside (KS requests, device
// metadata) and may hold any value.
inline LONG SaturateToLong(double v) {
    return LONG(std::clamp(v, double(std::numeric_limits<LONG>::min()), double(std::numeric_limits<LONG>::max())));
}
inline LONG SaturateToLong(LONGLONG v) {
    return LONG(std::clamp<LONGLONG>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

class CQsDMFT;
// The format code of an output type's subtype (GUID_NULL's code without one), logged, and in
// *keepsOff whether it keeps a geometry processor off: MJPEG on a device of customer class 1.
UINT32 GeometryOutputFormat(IMFMediaType* type, const CQsDMFT* owner, bool* keepsOff);

// One crop size of the zoom list; aspectError is |width / height - frame width / frame height|.
struct ZoomResolution {
    INT32 width;
    INT32 height;
    double aspectError;
};

class MftVideoProcess {
public:
    MftVideoProcess();
    ~MftVideoProcess();  // MftShutdown
    MftVideoProcess(const MftVideoProcess&) = delete;
    MftVideoProcess& operator=(const MftVideoProcess&) = delete;

    // Creates and configures the transform for width x height, input and output subtypes as given.
    // S_OK without any change when already set up (whatever the arguments). On failure nothing
    // stays set up.
    HRESULT MftInit(const GUID& inputSubtype, const GUID& outputSubtype, UINT32 width, UINT32 height);
    // Sets the transform up for the frame unless it is set up for exactly that size and subtype
    // (then S_OK at once); a set-up for another frame is shut down first. Under FrameLock().
    HRESULT SetUpForFrame(const GeometryFrame& frame);
    // After a failed step of a frame: shuts down, so that the next frame sets up again; returns hr.
    HRESULT ShutdownAfterFailure(HRESULT hr);
    // Releases the transform, its control, both types and the output sample; always S_OK.
    HRESULT MftShutdown();
    // Runs the sample through the transform and overwrites the sample's data with the result.
    // E_POINTER when not set up.
    HRESULT ProcessSample(IMFSample* sample);
    // Crop for the zoom factor `multiple` (>= 1) and the pan and tilt position, set as the source
    // rectangle with the whole frame as destination; the crop's top-left corner goes to *origin
    // and its size to *cropSize (optional). E_INVALIDARG below 1, E_FAIL without crop sizes,
    // E_POINTER when not set up. The crop always lies inside the frame.
    HRESULT SetZoom(INT32 pan, INT32 tilt, INT32 panMax, INT32 tiltMax, POINT* origin, float multiple,
                    SIZE* cropSize = nullptr);
    // Sets MF_MT_VIDEO_ROTATION (degrees clockwise) on the input type and sets that type again.
    // E_POINTER when not set up.
    HRESULT SetVideoRotation(UINT32 degrees);

    // The crop sizes SetZoom chooses from, largest first, each of the frame's aspect within 0.001.
    static std::vector<ZoomResolution> BuildZoomResolutions(UINT32 width, UINT32 height);

    // Held by the owning processor over one frame's whole sequence of calls.
    CCriticalSection* FrameLock() { return &m_frameLock; }
    BOOL IsSetUp();
    UINT32 FrameWidth() const { return m_frameWidth; }
    UINT32 FrameHeight() const { return m_frameHeight; }

private:
    // Steps of MftInit, under the exclusive lock.
    HRESULT CreateTransform();
    HRESULT ChooseType(bool input, const GUID& subtype, UINT32 width, UINT32 height);
    HRESULT ReadStreamSizes();
    void ReleaseAll();  // under the exclusive lock

    SRWLOCK m_lock;                                 // exclusive: set-up, tear-down; shared: use
    CCriticalSection m_frameLock;                   // one frame's sequence (see above)
    Microsoft::WRL::ComPtr<IMFTransform> m_pVPMFT;  // under m_lock
    Microsoft::WRL::ComPtr<IMFVideoProcessorControl> m_pVPControl;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pInputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pOutputType;
    Microsoft::WRL::ComPtr<IMFSample> m_pOutSample;       // reused for every frame of this set-up
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_pOutBuffer;  // its one buffer of m_cbOutBufsize bytes
    UINT32 m_cbInBufSize = 0;
    UINT32 m_cbOutBufsize = 0;
    UINT32 m_frameWidth = 0;
    UINT32 m_frameHeight = 0;
    GUID m_frameSubtype{};  // the input subtype of the set-up
};
