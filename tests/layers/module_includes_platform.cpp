// Compiled with the module's include path: the Windows-named platform headers and the module's own
// headers are all it needs. This check must compile, so the failures of its neighbours are about
// the one include each adds.
#include <windows.h>
#include <mfapi.h>
#include <mftransform.h>

#include "QsDMFT.h"
#include "controls/ControlSets.h"
