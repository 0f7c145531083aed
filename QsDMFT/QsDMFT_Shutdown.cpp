// Shutdown: the transform leaves the frame road; the object lives on until its last Release.
#include "QsDMFT.h"

#include "common/TraceLog.h"

HRESULT CQsDMFT::Shutdown() {
    FunctionTraceScope trace("CQsDMFT::Shutdown");
    CAutoLock lock(&m_csMain);

    ReleasePins();
    m_spVideoProcAmp.Reset();
    m_spCameraControl.Reset();

    // S_OK the first time, MF_E_SHUTDOWN for every later call.
    return ShutdownEventQueue();
}
