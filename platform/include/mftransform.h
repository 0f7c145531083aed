// Media Foundation transforms: IMFTransform and IMFDeviceTransform.
#pragma once
#include "mfobjects.h"
#include "mf/transform.h"
