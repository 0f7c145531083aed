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

    // The per-frame IR hook of the merge step: counts a workaround frame, reads the IR information
    // word while the discontinuity flag is set, decodes the frame's LED tag (the input pin's
    // subtype gives the format) and sets MF_CAPTURE_METADATA_FRAME_ILLUMINATION (1 LED on, 0 off)
    // in the sample's capture metadata, creating the store when the sample has none. S_FALSE
    // without metadata when the buffer cannot be read, E_FAIL without metadata for a frame the tag
    // marks as one to drop; else S_OK when the store holds face regions, the lookup's error when
    // not, or the result of attaching a new store. E_POINTER for a null sample or command object.
    // Sample road of this pin.
    HRESULT ProcessSample(IMFSample* pSample, CInPin* pInPin) override;
    using COutPin::ProcessSample;

protected:
    ~CIROutPin() override;

    CQvsIRCam* m_pIRCam;
    std::atomic<UINT16> m_wIRInfo{0};
};
