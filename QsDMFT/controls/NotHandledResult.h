// The private result of the camera controls that sends a KS request on to the driver.
#pragma once
#include <windows.h>

// Returned by a controller or a property object that does not serve a KS request; the transform
// then forwards the request unchanged to the driver's IKsControl. It has the failure bit set, so
// callers compare for equality before any FAILED() test.
inline constexpr HRESULT NotHandledResult = _HRESULT_TYPEDEF_(0x8FFFFFFF);
