// Access to one USB Video Class extension unit of the camera through the driver's IKsControl.
//
// The UVC driver publishes each extension unit as a topology node of its KS filter; the unit's
// controls are KS properties of that node whose property set is the unit's GUID and whose property
// id is the control selector. ExtUnitBase binds one unit at construction (finds its node, reads the
// unit descriptor, records every advertised control's access and length) and then offers typed
// reads and writes, ranges, defaults and 8-byte chunked transfers. ExtUnitDummy stands in for a
// unit the camera does not have: every operation fails with E_NOTIMPL.
//
// The objects have no lock of their own and may be called from any thread; callers that need a
// pair of transfers not to interleave serialise them with the vendor command mutex. Records never
// change after construction.
#pragma once
#include <windows.h>
#include <ksproxy.h>
#include <wrl/client.h>

#include <atomic>

// GUIDs (property sets) of the extension units the system binds.
DEFINE_GUID(GUID_QVX_VENDOR_CMD_UNIT, 0x1229A78C, 0x47B4, 0x4094, 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38);
DEFINE_GUID(GUID_QVX_EXTENDED_UNIT, 0x26B8105A, 0x0713, 0x4870, 0x97, 0x9D, 0xDA, 0x79, 0x44, 0x4B, 0xB6, 0x8E);
DEFINE_GUID(GUID_ZUNO_EXT_UNIT, 0x547F20B9, 0x1CFB, 0x4FB6, 0xA3, 0x7B, 0x05, 0x1B, 0xAA, 0x5F, 0x4D, 0x50);
DEFINE_GUID(GUID_YELK_EXT_UNIT, 0x1E1D94DF, 0x4E33, 0x48BD, 0x8D, 0x83, 0x27, 0xE2, 0x14, 0xE5, 0x19, 0xB3);
DEFINE_GUID(GUID_QVX_IR_UNIT, 0x45B5DA73, 0x23C1, 0x4A3D, 0xA3, 0x68, 0x61, 0x0F, 0x07, 0x8C, 0x43, 0x97);

// Control selectors of the extended unit (GUID_QVX_EXTENDED_UNIT).
enum QvxExtendedControl : LONG {
    QVX_EXT_ISP_SPECIAL_EFFECT_CTL = 1,
    QVX_EXT_EVCOM_CTL = 2,
    QVX_EXT_CTE_CTL = 3,
    QVX_EXT_AE_LOCK_CTL = 4,
    QVX_EXT_AWB_LOCK_CTL = 5,
    QVX_EXT_AF_LOCK_CTL = 6,
    QVX_EXT_LED_TORCH_CTL = 7,
    QVX_EXT_LED_FLASH_CTL = 8,
    QVX_EXT_ISO_CTL = 9,
    QVX_EXT_PHOTO_SCENEMODE_CTL = 10,
    QVX_EXT_MANUAL_FLASH_CAPTURE = 11,
    QVX_EXT_COLOR_ENABLE_CTL = 12,
    QVX_EXT_COVER_MODE_CTL = 13,
    QVX_EXT_QUELMODANE_IR_LED_CTL = 14,
    QVX_EXT_not_used_0x0F = 15,  // dark-frame control
    QVX_EXT_not_used_0x10 = 16,  // privacy enable
    QVX_EXT_not_used_0x11 = 17,  // frame-rate control
    QVX_EXT_not_used_0x12 = 18,
    QVX_EXT_ROI_MODE_CTL = 19,  // region-of-interest lock (1 = locked)
    QVX_EXT_ROI_CTL = 20,       // region of interest, 10 bytes
    QVX_EXT_3ASTS_CTL = 21,     // 3A status, 4 bytes
    QVX_EXT_BURSTMODE_CTL = 22,
    QVX_EXT_STILLMODE_CTL = 23,
    QVX_EXT_STILLSETTING_CTL = 24,
    QVX_EXT_NIMBLOT_SENSITIVITY_CTL = 25,  // KDV mode
    QVX_EXT_NIMBLOT_STATUS_CTL = 26,       // display panel type
    QVX_EXT_NIMBLOT_MODE_CTL = 27,
    QVX_EXT_CTL_SEL_SLAVE_SENSOR_PREVIEW = 28,
    QVX_EXT_IQ_MODE_CTL = 29,
    QVX_EXT_IQ_PARAMETER_CTL = 30,
};

// Names of the extended unit's controls for log lines, indexed by selector. Entry 0
// ("Unk_QvzExt_PropId") also stands for selectors of 32 or more; entry 31 is empty.
extern const wchar_t* const ExtendedXuControlNames[32];
// The table's name of a selector; entry 0 for a selector outside 0..31.
const wchar_t* ExtendedXuControlName(LONG selector);

// What the unit descriptor and the per-control queries of construction told about one control.
struct ExtUnitControlRecord {
    ULONG AccessFlags = 0;  // BASICSUPPORT answer: KSPROPERTY_TYPE_GET (0x1), _SET (0x2); 0 = not usable
    ULONG Length = 0;       // control size in bytes; 0 until known
};

class ExtUnitBase {
public:
    static constexpr LONG kMaxSelector = 32;         // records are indexed by selector 0..32
    static constexpr ULONG kProbedNodeCount = 12;    // node ids 0..11 are probed for the unit
    static constexpr ULONG kUnitInfoBytes = 64;      // buffer of the unit-information GET
    static constexpr ULONG kMaxControlLength = 0xFFFF;  // a UVC control length is 16 bits
    static constexpr ULONG kChunkBytes = 8;          // piece of a chunked transfer

    // Binds the unit `unitGuid` through the IKsControl of *source (the driver's interface pointer;
    // read, not changed). *result: S_OK when bound; E_FAIL when the source is missing or no probed
    // node carries the GUID; the failure of the QueryInterface or the descriptor read otherwise. A
    // descriptor that cannot be used leaves a bound unit without controls and a success result.
    // `deviceRemovedFlag` (may be null) is the owner's device-removed byte; it must outlive the
    // object. Never throws. Any thread, no lock. From a ComPtr<IKsControl> member pass
    // reinterpret_cast<IUnknown**>(member.GetAddressOf()), not &member (that would release it).
    ExtUnitBase(IUnknown** source, const GUID* unitGuid, HRESULT* result, const std::atomic<BYTE>* deviceRemovedFlag);
    virtual ~ExtUnitBase();
    ExtUnitBase(const ExtUnitBase&) = delete;
    ExtUnitBase& operator=(const ExtUnitBase&) = delete;

    // S_OK and the recorded length when the control is advertised; S_FALSE and *length untouched
    // otherwise (test `== S_OK`, not SUCCEEDED); E_FAIL for a null length. No device request.
    virtual HRESULT GetControlLength(LONG selector, ULONG* length);
    // Range (step, minimum, maximum) and default of a control of any length, each copied as raw
    // bytes of the control's length into buffers of bufferSize bytes (at least the length).
    virtual HRESULT GetRangeBuffer(LONG selector, void* minimum, void* maximum, void* step, void* defaultValue,
                                   ULONG bufferSize);
    // The same, sign-extended; outputs stay untouched for a length other than 1, 2, 4 or 8.
    virtual HRESULT GetRangeValue(LONG selector, LONGLONG* minimum, LONGLONG* maximum, LONGLONG* step,
                                  LONGLONG* defaultValue);
    // GET of the control into buffer; exactly the control's length is requested and must come back.
    virtual HRESULT GetBuffer(LONG selector, void* buffer, ULONG bufferSize);
    // GET of a control of 1, 2, 4 or 8 bytes, sign-extended to 64 bits.
    virtual HRESULT GetValue(LONG selector, LONGLONG* value);
    // SET of the control from buffer; exactly the control's length is sent.
    virtual HRESULT SetBuffer(LONG selector, const void* buffer, ULONG bufferSize);
    // SET of a control of 1, 2, 4 or 8 bytes with the low bytes of value, little-endian.
    virtual HRESULT SetValue(LONG selector, LONGLONG value);
    // size bytes in 8-byte pieces (the last one zero-padded on a set, cut on a get). The control
    // must be exactly 8 bytes long; size 0 makes no request and returns S_OK.
    virtual HRESULT SetBufferChunked(LONG selector, const BYTE* data, ULONG size);
    virtual HRESULT GetBufferChunked(LONG selector, BYTE* data, ULONG size);

    // Copy the items of a range answer (step, minimum, maximum, each of the control's length, at
    // `items`) or of a default answer (one item). The caller guarantees that many bytes at `items`
    // and at each output. Nothing happens for a control that is not advertised; the value forms
    // also do nothing for a length other than 1, 2, 4 or 8.
    virtual void ParseRangeBuffer(LONG selector, const BYTE* items, void* minimum, void* maximum, void* step);
    virtual void ParseRangeValue(LONG selector, const BYTE* items, LONGLONG* minimum, LONGLONG* maximum,
                                 LONGLONG* step);
    virtual void ParseDefaultBuffer(LONG selector, const BYTE* item, void* defaultValue);
    virtual void ParseDefaultValue(LONG selector, const BYTE* item, LONGLONG* defaultValue);

    // The topology node the unit was found on (0 when unbound) and its GUID.
    ULONG NodeId() const { return m_nodeId; }
    const GUID& UnitGuid() const { return m_unitGuid; }

protected:
    // An unbound unit: keeps the GUID and the flag, holds no IKsControl, sends no request.
    ExtUnitBase(const GUID* unitGuid, const std::atomic<BYTE>* deviceRemovedFlag);

    // The record of an advertised control (nonzero access flags), else null.
    const ExtUnitControlRecord* FindControl(LONG selector) const;

private:
    HRESULT Bind(IUnknown** source);
    // Fills the records from the unit descriptor; false when the descriptor cannot be used.
    bool EnumerateControls(const BYTE* info, ULONG infoBytes);
    HRESULT SendRequest(LONG selector, ULONG requestType, void* data, ULONG dataLength, ULONG* bytesReturned) const;
    // Common gate of every transfer: IKsControl held, device present, control advertised with the
    // access bits `neededAccess` (0: any).
    HRESULT CheckTransfer(LONG selector, ULONG neededAccess, const ExtUnitControlRecord** record) const;
    bool IsDeviceRemoved() const;
    template <class ParseRange, class ParseDefault>
    HRESULT ReadRangeAndDefault(LONG selector, ULONG length, ParseRange&& parseRange, ParseDefault&& parseDefault);
    template <class Transfer>
    HRESULT TransferChunked(LONG selector, ULONG size, ULONG neededAccess, Transfer&& transfer);

    Microsoft::WRL::ComPtr<IKsControl> m_spKsControl;
    ULONG m_nodeId = 0;
    ExtUnitControlRecord m_controls[kMaxSelector + 1]{};  // record 0 is never filled
    GUID m_unitGuid{};
    const std::atomic<BYTE>* m_pDeviceRemoved = nullptr;
};

// Stand-in for a unit the camera does not have. Every operation from GetControlLength to
// GetBufferChunked returns E_NOTIMPL and touches no argument; the parse operations do nothing.
class ExtUnitDummy final : public ExtUnitBase {
public:
    // Logs "<GUID> use a dummy implement of ExtUnit."; sends no request.
    ExtUnitDummy(const GUID* unitGuid, const std::atomic<BYTE>* deviceRemovedFlag);
    ~ExtUnitDummy() override = default;

    HRESULT GetControlLength(LONG selector, ULONG* length) override;
    HRESULT GetRangeBuffer(LONG selector, void* minimum, void* maximum, void* step, void* defaultValue,
                           ULONG bufferSize) override;
    HRESULT GetRangeValue(LONG selector, LONGLONG* minimum, LONGLONG* maximum, LONGLONG* step,
                          LONGLONG* defaultValue) override;
    HRESULT GetBuffer(LONG selector, void* buffer, ULONG bufferSize) override;
    HRESULT GetValue(LONG selector, LONGLONG* value) override;
    HRESULT SetBuffer(LONG selector, const void* buffer, ULONG bufferSize) override;
    HRESULT SetValue(LONG selector, LONGLONG value) override;
    HRESULT SetBufferChunked(LONG selector, const BYTE* data, ULONG size) override;
    HRESULT GetBufferChunked(LONG selector, BYTE* data, ULONG size) override;
    void ParseRangeBuffer(LONG selector, const BYTE* items, void* minimum, void* maximum, void* step) override;
    void ParseRangeValue(LONG selector, const BYTE* items, LONGLONG* minimum, LONGLONG* maximum,
                         LONGLONG* step) override;
    void ParseDefaultBuffer(LONG selector, const BYTE* item, void* defaultValue) override;
    void ParseDefaultValue(LONG selector, const BYTE* item, LONGLONG* defaultValue) override;
};
