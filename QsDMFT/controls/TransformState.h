// What the camera controls' request handling reads of the transform, in one place. Any thread;
// the caller holds the lock the member's writer uses (the KS lock or the main lock).
#pragma once
#include <windows.h>

class CQsDMFT;

// A COM reference on the transform for the duration of one request (null is allowed: nothing).
class TransformRef {
public:
    explicit TransformRef(CQsDMFT* transform);
    ~TransformRef();
    TransformRef(const TransformRef&) = delete;
    TransformRef& operator=(const TransformRef&) = delete;

private:
    CQsDMFT* m_pTransform;
};

// m_bPowerLineDirect: non-zero when the device takes the power-line values 0 and 3 as they are.
// 0 for a null transform.
UINT32 TransformPowerLineDirect(const CQsDMFT* transform);
// m_dwPrivacyType: the privacy hardware type 0..6. 0 for a null transform.
UINT32 TransformPrivacyType(const CQsDMFT* transform);
