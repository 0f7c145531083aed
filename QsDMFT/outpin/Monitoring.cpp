// The privacy and shutter monitoring started from the merge step.
//
// This build starts no monitoring thread.
#include "outpin/OutPin.h"

void COutPin::DoGLUProcess() {}
