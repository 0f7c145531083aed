// Camera-module lists of the output pin: which (USB vendor id, USB product id) pairs get one of
// its per-module behaviours. The values are this system's own; simulated camera profiles use them
// to reach each rule. Constant data; any thread.
#pragma once
#include <windows.h>

#include "common/ModuleList.h"

// Format map: modules of vendor E6C3 whose YUY2 1920x1080 type is withdrawn.
extern const UsbModuleId kNoYuy2FullHdModules[2];
// Format map: modules whose 424x240 MJPG, YUY2 and NV12 types are withdrawn (five vendors).
extern const UsbModuleId kNoSmall424x240Modules[5];
