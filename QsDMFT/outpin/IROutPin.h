// CIROutPin: the output pin of an IR (face-authentication) camera's stream. Its per-frame hook
// reads the camera's LED tag and records the frame illumination; everything else is COutPin's.
#pragma once
#include "outpin/OutPin.h"

class CQvsIRCam;

class CIROutPin : public COutPin {
public:
    // The command object is the transform's (not owned); it lives as long as the transform.
    CIROutPin(DWORD dwStreamId, CQsDMFT* pOwner, IKsControl* pKsControl, CQvsIRCam* pIRCam);

    CQvsIRCam* GetIRCam() const { return m_pIRCam; }
    // The IR information word last read from the camera; 0 until one was read.
    UINT16 GetIRInfo() const { return m_wIRInfo.load(std::memory_order_relaxed); }

protected:
    ~CIROutPin() override;

    CQvsIRCam* m_pIRCam;
    std::atomic<UINT16> m_wIRInfo{0};
};
