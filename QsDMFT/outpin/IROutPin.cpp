// The IR output pin.
#include "outpin/IROutPin.h"

CIROutPin::CIROutPin(DWORD dwStreamId, CQsDMFT* pOwner, IKsControl* pKsControl, CQvsIRCam* pIRCam)
    : COutPin(dwStreamId, pOwner, pKsControl), m_pIRCam(pIRCam) {}

CIROutPin::~CIROutPin() = default;
