// Compiled with the module's include path, this must fail: the host-side platform headers are not
// on it.
#include <windows.h>

#include <plat/registry.h>
