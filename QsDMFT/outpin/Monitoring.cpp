// The privacy and shutter monitoring started from the merge step.
//
// This build starts no monitoring thread and no frame-stop watchdog.
#include "outpin/OutPin.h"

void COutPin::DoGLUProcess() {}

// Waits for the frame-stop watchdog and the three switches that ask for it.
void COutPin::StartFrameStopDetectThread() {}
