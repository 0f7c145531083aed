// The simulated driver's source transform: the object the camera pipeline hands to a device
// transform under MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL.
//
// Faces: IMFDeviceTransform and IMFTransform (the stream queries, stream states and attributes;
// every other method E_NOTIMPL), IKsControl (the KS filter, pin kFilterPin), and, when the profile
// says so, IAMVideoProcAmp and IAMCameraControl, which send KS requests to the same filter as the
// platform's proxy would.
//
// Streams are the profile's output streams (no input streams). Each stream's attribute object
// (GetOutputStreamAttributes; the same object every time) holds MF_DEVICESTREAM_STREAM_CATEGORY,
// MF_DEVICESTREAM_STREAM_ID and, when the profile gives it, MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES,
// and answers QueryInterface(IKsControl) with a face that sends to the filter with the stream's id
// as pin id. The source's own attributes (GetAttributes) hold MFT_ENUM_HARDWARE_URL_Attribute (the
// symbolic link) and MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME (the profile's description).
//
// Units: the profile's vendor command unit (over a chip made from the profile's identity and chip
// memory) and extended unit are plugged into the filter at their nodes when the source is made.
//
// Errors: null out pointers E_POINTER; unknown stream ids MF_E_INVALIDSTREAMNUMBER; an index past the
// last type MF_E_NO_MORE_TYPES; an array shorter than the stream count MF_E_BUFFERTOOSMALL.
//
// Threads: every method may be called from any thread; the stream states and current types are
// guarded by one internal lock (innermost: nothing is called under it but media-type comparisons).
#pragma once
#include <mftransform.h>
#include <ksproxy.h>
#include <strmif.h>
#include <wrl/client.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "SimChip.h"
#include "SimExtendedUnit.h"
#include "SimKsFilter.h"
#include "SimProfile.h"

namespace sim {

class SimSource final : public IMFDeviceTransform, public IMFTransform, public IKsControl {
public:
    // A source for a checked profile (E_INVALIDARG otherwise) over a new filter, or over the filter
    // given. *source holds one reference.
    static HRESULT Create(const CameraProfile& profile, SimSource** source);
    static HRESULT Create(const CameraProfile& profile, std::shared_ptr<SimKsFilter> filter, SimSource** source);

    // The object's IUnknown (the identity QueryInterface(IID_IUnknown) gives).
    IUnknown* AsUnknown() { return static_cast<IMFDeviceTransform*>(this); }
    const CameraProfile& Profile() const { return m_profile; }
    const std::shared_ptr<SimKsFilter>& Filter() const { return m_filter; }
    // The units the profile plugs in (null without their node) and the vendor unit's chip.
    const std::shared_ptr<SimChip>& Chip() const { return m_chip; }
    const std::shared_ptr<SimVendorUnit>& VendorUnit() const { return m_vendorUnit; }
    const std::shared_ptr<SimExtendedUnit>& ExtendedUnit() const { return m_extendedUnit; }
    // Whether the sensor's picture is gray now: the chip's registers say so, or the extended unit's
    // colour-enable control is 0.
    bool PictureIsGray() const;
    // Whether the sensor's picture is black now: the camera's privacy control (camera control 8)
    // is on, as a camera with a privacy control sends while it is.
    bool PictureIsBlack() const;
    // The next SetOutputStreamState of `streamId` to `state` fails with hr and changes nothing, as
    // a driver that cannot (say, a busy sensor) refuses it. One rule per stream and state; a rule
    // is spent by the call it fails.
    void RefuseState(DWORD streamId, DeviceStreamState state, HRESULT hr);

    // ---- The notebook's privacy switches and the sensor's per-frame report (SimCameraState.cpp).
    // Any thread.
    // A closed privacy shutter sets bit 1 of the extended unit's cover-mode control (13), clears
    // bit 4 of chip byte 0xFF9C and reports privacy 1 in the frames' capture metadata; open, the
    // bit is cleared and bit 4 set again.
    void SetPrivacyShutter(bool closed);
    bool PrivacyShutterClosed() const { return m_shutterClosed.load(); }
    // A palm held over the camera: bit 0 of the cover-mode control.
    void SetPalm(bool raised);
    bool PalmRaised() const { return m_palmRaised.load(); }
    // The sensor stops sending frames while the stream keeps running (as after an electrostatic
    // upset); the serial pipeline pushes no frame while it is set.
    void SetFramesStopped(bool stopped) { m_framesStopped.store(stopped); }
    bool FramesStopped() const { return m_framesStopped.load(); }
    // Per-frame capture metadata. While on, every frame carries the driver's raw metadata buffer
    // (items: frame illumination 6, ISO gains 0x80000001, white-balance gains 0x80000002, 24
    // vendor-status bytes 0x80000003, privacy status 0x80000004) and, when faces are set, the
    // face-rectangle blob with their Q31 regions. Values are derived from the frame number so a
    // frame's metadata can be told from another's: ISO gains {1 + (n % 4) / 4, 1}, white-balance
    // gains {1.5, 1, 1.25}, vendor byte i = (n + i) mod 256.
    void SetCaptureMetadata(bool enabled) { m_captureMetadata.store(enabled); }
    bool CaptureMetadataEnabled() const { return m_captureMetadata.load(); }
    void SetFrameIllumination(uint32_t value) { m_illumination.store(value); }
    void SetFaces(std::vector<RECT> q31Regions);
    // Attaches frame n's capture metadata to the sample (nothing while it is off).
    HRESULT AttachCaptureMetadata(IMFSample* sample, uint32_t frameNumber) const;

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // The stream queries, shared by IMFDeviceTransform and IMFTransform.
    HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override;
    HRESULT GetStreamIDs(DWORD inputSize, DWORD* inputIds, DWORD outputSize, DWORD* outputIds) override;
    HRESULT GetOutputStreamAttributes(DWORD streamId, IMFAttributes** attributes) override;
    // A copy of the listed type (changing it leaves the source's list alone).
    HRESULT GetOutputAvailableType(DWORD streamId, DWORD typeIndex, IMFMediaType** type) override;
    // A copy of the current type; MF_E_TRANSFORM_TYPE_NOT_SET before one was set.
    HRESULT GetOutputCurrentType(DWORD streamId, IMFMediaType** type) override;
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT ProcessInput(DWORD, IMFSample*, DWORD) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) override { return E_NOTIMPL; }

    // IMFDeviceTransform
    HRESULT InitializeTransform(IMFAttributes*) override { return E_NOTIMPL; }
    HRESULT SetInputStreamState(DWORD, IMFMediaType*, DeviceStreamState, DWORD) override { return E_NOTIMPL; }
    HRESULT GetInputStreamState(DWORD, DeviceStreamState*) override { return E_NOTIMPL; }
    // Sets a stream's state and, with a type, its current type: a type must equal a listed one in
    // major type, subtype and format data (MF_E_INVALIDMEDIATYPE otherwise); without a type the
    // current type stays; Run without any current type gives MF_E_TRANSFORM_TYPE_NOT_SET; a state
    // beyond Disabled E_INVALIDARG. A failure changes nothing.
    HRESULT SetOutputStreamState(DWORD streamId, IMFMediaType* type, DeviceStreamState state, DWORD flags) override;
    HRESULT GetOutputStreamState(DWORD streamId, DeviceStreamState* state) override;
    // The source has no input streams: it answers for its output stream of that id, as it sees it
    // (the stream's state and a copy of its current type, or null).
    HRESULT GetInputStreamPreferredState(DWORD streamId, DeviceStreamState* state, IMFMediaType** type) override;
    HRESULT FlushInputStream(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT FlushOutputStream(DWORD, DWORD) override { return E_NOTIMPL; }

    // IMFTransform
    HRESULT GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetAttributes(IMFAttributes** attributes) override;
    HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetInputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    HRESULT SetOutputType(DWORD, IMFMediaType*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }

    // IKsControl: the filter, pin kFilterPin.
    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG* bytesReturned) override;
    HRESULT KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                     ULONG* bytesReturned) override;
    HRESULT KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG* bytesReturned) override;

private:
    // IAMVideoProcAmp and IAMCameraControl share method names and signatures, so each is a face of
    // its own that lives inside the source and counts on the source's references.
    template <class Interface>
    class ControlFace final : public Interface {
    public:
        ControlFace(SimSource& outer, const GUID& set) : m_outer(outer), m_set(set) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_outer.QueryInterface(riid, ppv); }
        ULONG AddRef() override { return m_outer.AddRef(); }
        ULONG Release() override { return m_outer.Release(); }
        HRESULT GetRange(LONG property, LONG* minimum, LONG* maximum, LONG* step, LONG* defaultValue,
                         LONG* capsFlags) override {
            return m_outer.ControlGetRange(m_set, property, minimum, maximum, step, defaultValue, capsFlags);
        }
        HRESULT Set(LONG property, LONG value, LONG flags) override {
            return m_outer.ControlSet(m_set, property, value, flags);
        }
        HRESULT Get(LONG property, LONG* value, LONG* flags) override {
            return m_outer.ControlGet(m_set, property, value, flags);
        }

    private:
        SimSource& m_outer;
        const GUID m_set;
    };

    struct Stream {
        StreamProfile profile;
        Microsoft::WRL::ComPtr<IMFAttributes> attributes;
        std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> types;
        Microsoft::WRL::ComPtr<IMFMediaType> current;  // guarded by m_mutex
        DeviceStreamState state = DeviceStreamState_Stop;  // guarded by m_mutex
        HRESULT refusal[DeviceStreamState_Disabled + 1] = {};  // guarded by m_mutex; S_OK: none
    };

    SimSource(const CameraProfile& profile, std::shared_ptr<SimKsFilter> filter);
    ~SimSource() override = default;
    HRESULT Initialize();
    Stream* FindStream(DWORD id);

    HRESULT ControlGetRange(const GUID& set, LONG property, LONG* minimum, LONG* maximum, LONG* step,
                         LONG* defaultValue, LONG* capsFlags);
    HRESULT ControlSet(const GUID& set, LONG property, LONG value, LONG flags);
    HRESULT ControlGet(const GUID& set, LONG property, LONG* value, LONG* flags);

    std::atomic<ULONG> m_refs{1};
    const CameraProfile m_profile;
    const std::shared_ptr<SimKsFilter> m_filter;
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;
    std::shared_ptr<SimChip> m_chip;
    std::shared_ptr<SimVendorUnit> m_vendorUnit;
    std::shared_ptr<SimExtendedUnit> m_extendedUnit;
    std::vector<Stream> m_streams;  // the list is fixed after Initialize
    std::mutex m_mutex;
    ControlFace<IAMVideoProcAmp> m_procAmp;
    ControlFace<IAMCameraControl> m_cameraControl;

    // Sets or clears one bit of the extended unit's cover-mode control (none without the unit).
    void SetCoverBit(uint32_t bit, bool set);
    std::atomic<bool> m_shutterClosed{false};
    std::atomic<bool> m_palmRaised{false};
    std::atomic<bool> m_framesStopped{false};
    std::atomic<bool> m_captureMetadata{false};
    std::atomic<uint32_t> m_illumination{0};
    mutable std::mutex m_faceMutex;  // innermost; guards m_faces
    std::vector<RECT> m_faces;       // Q31 regions
};

}  // namespace sim
