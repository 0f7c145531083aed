// The property object of the video-proc-amp, camera-control, maker-custom and customer-capability
// controls: a stepped range, the BASICSUPPORT and DEFAULTVALUES replies, the buffer checks, and the
// general GET and SET road that persists accepted values in the per-device settings key.
//
// Threads and locks as for BaseProperty: requests under the KS lock, registration and restore
// under the transform's main lock.
#pragma once
#include "controls/BaseProperty.h"

// Get or set function of a control: the five request arguments and the transform.
using LegacyPropertyHandler = HRESULT (*)(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                          ULONG* bytesReturned, CQsDMFT* transform);
// The pair given to controls without functions of their own: no effect, S_OK.
HRESULT DefaultLegacyHandler(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                             ULONG* bytesReturned, CQsDMFT* transform);
// The set function of the customer capability: E_NOTIMPL (the capability is read-only).
HRESULT RejectCapabilitySet(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                            ULONG* bytesReturned, CQsDMFT* transform);

// A range record: minimum, maximum, default, step (signed 64-bit each, in this order).
struct PropertyRange {
    LONGLONG minimum;
    LONGLONG maximum;
    LONGLONG defaultValue;
    LONGLONG step;
};
static_assert(sizeof(PropertyRange) == 32);

// Sizes of the fixed replies.
inline constexpr ULONG kLegacyValueSize = 40;          // KSPROPERTY_CAMERACONTROL_S / _VIDEOPROCAMP_S
inline constexpr ULONG kAccessFlagsReplySize = 4;      // AccessFlags only
inline constexpr ULONG kDescriptionReplySize = 40;     // KSPROPERTY_DESCRIPTION only
inline constexpr ULONG kBasicSupportReplySize = 72;    // description, members header, stepping
inline constexpr ULONG kDefaultValuesReplySize = 60;   // description, members header, default value

// Short data buffer of a legacy value (ValidateBuffer): HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW).
inline constexpr HRESULT kHrLegacyBufferTooShort = HRESULT_FROM_WIN32(111);
// No data buffer (ValidateBuffer, and the size queries of the support replies):
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER).
inline constexpr HRESULT kHrLegacyNoBuffer = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
static_assert(kHrLegacyBufferTooShort == HRESULT(0x8007006F) && kHrLegacyNoBuffer == HRESULT(0x8007007A));

class CLegacyProperty : public BaseProperty {
public:
    // Current value 50, range 0..100 step 1 with default 50, no context, no observers. A null get
    // or set function gives both the default pair. `settingsKey` is the controller's handle on the
    // per-device settings key "QvxSaveProperty" (not owned; may be null: nothing is persisted).
    CLegacyProperty(const GUID& set, ULONG id, IKsControl* driverControl, HKEY settingsKey,
                    LegacyPropertyHandler getFunction, LegacyPropertyHandler setFunction);
    ~CLegacyProperty() override;

    HRESULT PropertyGet(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                        ULONG* bytesReturned) override;
    HRESULT PropertySet(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                        ULONG* bytesReturned) override;
    HRESULT PropertyBasicSupport(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                 ULONG* bytesReturned) override;
    HRESULT PropertyDefaultValues(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                  ULONG* bytesReturned) override;
    // Video-proc-amp and camera-control sets only (S_OK for every other set): header shorter than
    // 24 bytes E_INVALIDARG; no data (null or length 0) 0x8007007A with 40 in bytes returned; data
    // shorter than 40 bytes 0x8007006F.
    HRESULT ValidateBuffer(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                           ULONG* bytesReturned) override;

    // Copies the range when one is given; in every case the current value becomes the default,
    // the transform becomes the context and the observers are told. S_OK.
    virtual HRESULT SetRange(const PropertyRange* range, CQsDMFT* transform);

    // KSPROPERTY_TYPE_GET when the object has a get function, KSPROPERTY_TYPE_SET when it has a
    // set function (always 3 for registered objects).
    ULONG AccessFlags() const;

    // Get and set functions of particular controls (LegacyPropertyHandlers.cpp), attached by the
    // customisation. Power line (video-proc-amp 13): the driver's value mapped between the
    // application's values (0 off, 1 50 Hz, 2 60 Hz, 3 auto) and the device's. Frame rate and
    // dark frame (custom 39 and 40, at least 32 bytes: u32 at 24 on GET, byte at 24 on SET) through
    // extended selectors 17 and 15 and their feature values. The customer capability (16 bytes:
    // 0, 1, bits, 0). The customer's stream pause (u32 at 24, at least 28 bytes) into
    // m_dwZunoStreamPauseCtrl and its feature value. Null data with a length that suffices:
    // E_INVALIDARG; a short buffer: 0x800700EA with the needed size.
    static HRESULT GetPowerLinePassThrough(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                           ULONG* bytesReturned, CQsDMFT* transform);
    static HRESULT SetPowerLinePassThrough(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                           ULONG* bytesReturned, CQsDMFT* transform);
    static HRESULT GetFrameRateControl(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                       ULONG* bytesReturned, CQsDMFT* transform);
    static HRESULT SetFrameRateControl(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                       ULONG* bytesReturned, CQsDMFT* transform);
    static HRESULT GetDarkFrameControl(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                       ULONG* bytesReturned, CQsDMFT* transform);
    static HRESULT SetDarkFrameControl(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                       ULONG* bytesReturned, CQsDMFT* transform);
    static HRESULT GetPelkarCapabilityControl(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                              ULONG* bytesReturned, CQsDMFT* transform);
    static HRESULT SetZUNOStreamPauseControl(KSPROPERTY* property, ULONG propertyLength, void* data, ULONG dataLength,
                                             ULONG* bytesReturned, CQsDMFT* transform);

    // The arguments of one request, as the special cases see them. `transform` may be null.
    struct Request {
        KSPROPERTY* property;
        ULONG propertyLength;
        void* data;
        ULONG dataLength;
        ULONG* bytesReturned;
        CQsDMFT* transform;
    };

private:
    // Special cases of particular controls, run at fixed points of the road (their bodies are in
    // LegacyPropertyExceptions.cpp). The ordinary road takes none of them: each then returns
    // false (the road goes on) and leaves everything as it was.
    // GET, before the value is written: a case that answers the request itself (power line of the
    // customer form, hue and saturation, colour enable). True ends the GET with *result.
    bool GetSpecialCaseAnswer(const Request& request, HRESULT* result);
    // GET, after the camera-control value was written: the privacy read-back (camera control 8)
    // and the rotation reply (custom set, rotation id).
    void GetSpecialCaseAfterValue(const Request& request);
    // GET of pan, tilt, roll and zoom before the get function: the output-format gate. True ends
    // the GET with *result.
    bool GetFormatGate(const Request& request, HRESULT* result);
    // SET of zoom: may replace the request value (and the data's value) by the old zoom.
    void SetZoomSpecialCase(const Request& request, LONGLONG oldValue, LONGLONG* value);
    // SET, before the value is taken: power line of the customer form, hue and saturation, colour
    // enable, rotation. True ends the SET with *result; otherwise *value may have been replaced.
    bool SetSpecialCase(const Request& request, LONGLONG* value, HRESULT* result);
    // SET of privacy, after the current value was set: may restore the old value.
    void SetPrivacySpecialCase(const Request& request, LONGLONG oldValue, ULONG flags);

    // The value name under which the road persists this control, or null: camera-control ids by
    // the table, video-proc-amp ids other than the power line by the table, the power line only
    // when the transform takes its values directly.
    const WCHAR* RoadPersistName() const;

    LegacyPropertyHandler m_pfnGet;
    LegacyPropertyHandler m_pfnSet;
    HKEY m_hSettingsKey;  // the controller's settings key; not owned
};
