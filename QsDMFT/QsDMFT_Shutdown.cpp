// Shutdown: the transform leaves the frame road; the object lives on until its last Release.
#include "QsDMFT.h"

#include "common/TraceLog.h"
#include "outpin/OutPin.h"
#include "pins/basepin.h"

HRESULT CQsDMFT::Shutdown() {
    FunctionTraceScope trace("CQsDMFT::Shutdown");
    CAutoLock lock(&m_csMain);

    WaitForInitTasks(FALSE);
    // Unlinking also wakes a stream-state change waiting for the pipeline (MF_E_SHUTDOWN); that
    // change holds its own references to the pins.
    for (CInPin* pin : m_InputPins)
        if (pin) pin->ReleaseLinks();
    // No pin may keep the transform's IKsControl face.
    for (COutPin* pin : m_OutputPins)
        if (pin) (void)pin->DeleteItem(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT);
    ReleasePins();  // the pin counts reported to the pipeline stay
    m_spVideoProcAmp.Reset();
    m_spCameraControl.Reset();

    // S_OK the first time, MF_E_SHUTDOWN for every later call.
    return ShutdownEventQueue();
}
