// The IR camera's command object. The transform creates one for an IR camera during
// InitializeTransform, lends it its vendor command unit and extended unit, sets its state words
// when it creates the IR pins, and deletes it in its destructor.
//
// This holds the object's state, its construction (command mutex, own IR unit), its memory write
// and the end of the LED workaround; the other IR commands (the IR information word, the LED tag
// decoding) come with the IR command set.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

class ExtUnitBase;

class CQvsIRCam final {
public:
    // source: the address of the driver's interface pointer, deviceRemovedFlag the transform's
    // flag (both as for ExtUnitBase). Opens the command mutex and binds the IR unit (none when the
    // camera has no such unit). Pipeline thread, under the transform's main lock.
    CQvsIRCam(IUnknown** source, const std::atomic<BYTE>* deviceRemovedFlag);
    // Deletes the IR unit and closes the mutex handle; the borrowed units are not touched.
    ~CQvsIRCam();
    CQvsIRCam(const CQvsIRCam&) = delete;
    CQvsIRCam& operator=(const CQvsIRCam&) = delete;

    bool HasOwnUnit() const { return m_pIRUnit != nullptr; }

    // One byte at chip address 0x2000:addressLow (the IR module's space) through the borrowed
    // vendor command unit, under the command mutex. E_NOTIMPL without the unit; refused without the
    // mutex. Any thread.
    HRESULT cmdXMemWrite(USHORT addressLow, BYTE value);
    // Ends the module's IR LED workaround (0x20003F10 := 0) when it applies. The transform calls it
    // before the units it lends are deleted.
    void StopIRPreviewWorkaround();

    // State words, in the order of the object's description. Written before streaming starts
    // (the IR pin set-up) and by the one controller request that starts the workaround.
    UINT32 m_bIRPreviewWorkaround = 0;   // the IR LED workaround of the module applies
    UINT32 m_dwWorkaroundFrameCount = 0; // frames since the workaround started (1 to 8)
    UINT32 m_bYTagSupport = 0;           // the luma tag is in use (the IR unit is present)
    UINT32 m_dwTagMode = 0;              // chroma tag mode; 0 in this system
    HANDLE m_hCmdMutex = nullptr;        // own handle of the command mutex; closed by the destructor
    ExtUnitBase* m_pExtendedUnit = nullptr;   // borrowed from the transform
    ExtUnitBase* m_pVendorCmdUnit = nullptr;  // borrowed from the transform

private:
    std::unique_ptr<ExtUnitBase> m_pIRUnit;  // null when the camera has no IR unit
};
