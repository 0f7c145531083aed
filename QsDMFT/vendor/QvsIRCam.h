// The IR camera's command object. The transform creates one for an IR camera during
// InitializeTransform, lends it its vendor command unit and extended unit, sets its state words
// when it creates the IR pins, and deletes it in its destructor, before the units it lent.
//
// It holds the IR module's memory write, the IR LED workaround of one camera module, the IR
// information word and the decoding of the LED tag the firmware stamps into the first pixels of
// each IR frame. The IR output pin decides when the per-frame parts run.
#pragma once
#include <windows.h>

#include <atomic>
#include <memory>

class ExtUnitBase;

// Frame formats of the tag decoding: YUY2 (luma every second byte) and 8-bit luma.
constexpr UINT32 kIRFormatTagYUY2 = 0x32595559;
constexpr UINT32 kIRFormatTagL8 = 0x384C0000;

// The IR LED flag word: LED on, LED off (chroma tag) and the bits that mark a frame to drop.
constexpr UINT16 kIRLedOn = 0x8000;
constexpr UINT16 kIRLedOff = 0x4000;
constexpr UINT16 kIRLedDropMask = 0x7F00;

class CQvsIRCam final {
public:
    // source: the address of the driver's interface pointer, deviceRemovedFlag the transform's
    // flag (both as for ExtUnitBase). Opens the command mutex and binds the IR unit (none when the
    // camera has no such unit). Pipeline thread, under the transform's main lock.
    CQvsIRCam(IUnknown** source, const std::atomic<BYTE>* deviceRemovedFlag);
    // Ends the workaround (StopIRPreview), deletes the IR unit and closes the mutex handle; the
    // borrowed units are not touched, so the owner deletes this object before them.
    ~CQvsIRCam();
    CQvsIRCam(const CQvsIRCam&) = delete;
    CQvsIRCam& operator=(const CQvsIRCam&) = delete;

    bool HasOwnUnit() const { return m_pIRUnit != nullptr; }

    // One byte at chip address 0x2000:addressLow (the IR module's space) through the borrowed
    // vendor command unit, under the command mutex. E_NOTIMPL without the unit; refused without the
    // mutex. Any thread.
    HRESULT cmdXMemWrite(USHORT addressLow, BYTE value);
    // The IR information word (bytes 0-1 of the 8-byte answer to the IR-info command). E_FAIL
    // without the vendor command unit, E_POINTER for a null out; *info is left as it was when the
    // exchange fails. Any thread.
    HRESULT GetIRInfo(USHORT* info);

    // The 16-bit luma tag: bit 15 - k is the least significant bit of byte k * stride (stride 1 for
    // kIRFormatTagL8, else 2). 0 when the buffer is shorter than the 16 samples it reads.
    UINT16 GetIRLEDFlag_Ytag(const BYTE* pixels, UINT32 size, UINT32 formatTag) const;
    // The IR LED flag word of one frame: the luma tag when it is in use and the chroma tag mode is
    // 0, else the chroma tag of bytes 1, 3, 5 and 7 (mode 2: all below 112 LED off, all in 112..144
    // LED on; other modes: all 128 LED on, all below 128 LED off; else 0). 0 for a buffer shorter
    // than 16 bytes (31 on the YUY2 luma path). Sample road.
    UINT16 GetIRLEDFlag_UVtag(const BYTE* pixels, UINT32 size, UINT32 formatTag) const;

    // Starts the module's IR LED workaround (0x20001230 := 0, 0x2000125D := 0, 0x2000125C := 3,
    // 0x20003F10 := 1) and sets the frame counter to 1. KS request thread.
    void StartIRPreviewWorkaround();
    // One IR frame of the workaround: while the counter is 1 to 7 it grows; at 5 the workaround's
    // register goes back to 0. Sample road.
    void CountWorkaroundFrame();
    // Ends the module's IR LED workaround (0x20003F10 := 0) when it applies. S_OK.
    HRESULT StopIRPreview();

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
