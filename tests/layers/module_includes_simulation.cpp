// Compiled with the module's include path, this must fail: the simulated camera is not on it.
#include <windows.h>

#include "SimSource.h"
