// InitializeTransform: binding the device and building everything that depends on it.
#include "QsDMFT.h"

#include "common/TraceLog.h"

HRESULT CQsDMFT::InitializeTransform(IMFAttributes* pAttributes) {
    UNREFERENCED_PARAMETER(pAttributes);
    return E_NOTIMPL;
}
