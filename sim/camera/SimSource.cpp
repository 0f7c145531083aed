// The simulated source transform and its per-stream attribute objects.
#include "SimSource.h"

#include <cstring>
#include <new>

#include "AttributeForwarder.h"

using Microsoft::WRL::ComPtr;

namespace sim {
namespace {

// A stream's attribute object: an attribute store that also answers IKsControl, sending to the
// filter with the stream's id as pin id.
class StreamAttributes final : public AttributeForwarder<IMFAttributes>, public IKsControl {
public:
    static HRESULT Create(std::shared_ptr<SimKsFilter> filter, const StreamProfile& stream, IMFAttributes** out) {
        ComPtr<StreamAttributes> a;
        a.Attach(new (std::nothrow) StreamAttributes(std::move(filter), stream.id));
        if (!a) return E_OUTOFMEMORY;
        HRESULT hr = MFCreateAttributes(&a->m_store, 3);
        if (SUCCEEDED(hr)) hr = a->m_store->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, stream.category);
        if (SUCCEEDED(hr)) hr = a->m_store->SetUINT32(MF_DEVICESTREAM_STREAM_ID, stream.id);
        if (SUCCEEDED(hr) && stream.frameSourceTypes)
            hr = a->m_store->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, *stream.frameSourceTypes);
        if (FAILED(hr)) return hr;
        *out = static_cast<IMFAttributes*>(a.Detach());
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAttributes) {
            *ppv = static_cast<IMFAttributes*>(this);
        } else if (riid == IID_IKsControl) {
            *ppv = static_cast<IKsControl*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG n = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }

    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG* bytesReturned) override {
        return m_filter->KsProperty(m_pinId, property, propertyLength, data, dataLength, bytesReturned);
    }
    HRESULT KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                     ULONG* bytesReturned) override {
        return m_filter->KsMethod(m_pinId, method, methodLength, data, dataLength, bytesReturned);
    }
    HRESULT KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                    ULONG* bytesReturned) override {
        return m_filter->KsEvent(m_pinId, event, eventLength, data, dataLength, bytesReturned);
    }

private:
    StreamAttributes(std::shared_ptr<SimKsFilter> filter, ULONG pinId) : m_filter(std::move(filter)), m_pinId(pinId) {}
    ~StreamAttributes() override = default;

    std::atomic<ULONG> m_refs{1};
    const std::shared_ptr<SimKsFilter> m_filter;
    const ULONG m_pinId;
};

HRESULT CopyMediaType(IMFMediaType* source, IMFMediaType** copy) {
    ComPtr<IMFMediaType> t;
    HRESULT hr = MFCreateMediaType(&t);
    if (SUCCEEDED(hr)) hr = source->CopyAllItems(t.Get());
    if (SUCCEEDED(hr)) *copy = t.Detach();
    return hr;
}

// The listed type that `type` stands for: equal major type, subtype and format data (user data
// and frame-rate range are not compared), as a pin's type check does.
IMFMediaType* FindListed(const std::vector<ComPtr<IMFMediaType>>& types, IMFMediaType* type) {
    constexpr DWORD kNeeded =
        MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    for (const auto& listed : types) {
        DWORD flags = 0;
        const HRESULT hr = listed->IsEqual(type, &flags);
        if (hr == S_OK || (SUCCEEDED(hr) && (flags & kNeeded) == kNeeded)) return listed.Get();
    }
    return nullptr;
}

// Reads back a control request's reply, which a short answer may have cut.
HRESULT SendControl(SimKsFilter& filter, const GUID& set, LONG property, ULONG type, void* data, ULONG size,
                    ULONG needed) {
    KSPROPERTY request{};
    request.Set = set;
    request.Id = ULONG(property);
    request.Flags = type;
    ULONG returned = 0;
    const HRESULT hr = filter.KsProperty(kFilterPin, &request, sizeof request, data, size, &returned);
    if (FAILED(hr)) return hr;
    return returned < needed ? E_FAIL : S_OK;
}

}  // namespace

SimSource::SimSource(const CameraProfile& profile, std::shared_ptr<SimKsFilter> filter)
    : m_profile(profile), m_filter(std::move(filter)), m_procAmp(*this, PROPSETID_VIDCAP_VIDEOPROCAMP),
      m_cameraControl(*this, PROPSETID_VIDCAP_CAMERACONTROL) {}

HRESULT SimSource::Create(const CameraProfile& profile, SimSource** source) {
    if (!source) return E_POINTER;
    *source = nullptr;
    if (FAILED(ValidateCameraProfile(profile, nullptr))) return E_INVALIDARG;
    auto filter = std::make_shared<SimKsFilter>(profile);
    return Create(profile, std::move(filter), source);
}

HRESULT SimSource::Create(const CameraProfile& profile, std::shared_ptr<SimKsFilter> filter, SimSource** source) {
    if (!source) return E_POINTER;
    *source = nullptr;
    if (!filter || FAILED(ValidateCameraProfile(profile, nullptr))) return E_INVALIDARG;
    ComPtr<SimSource> s;
    s.Attach(new (std::nothrow) SimSource(profile, std::move(filter)));
    if (!s) return E_OUTOFMEMORY;
    const HRESULT hr = s->Initialize();
    if (FAILED(hr)) return hr;
    *source = s.Detach();
    return S_OK;
}

HRESULT SimSource::Initialize() {
    try {
        if (m_profile.vendorUnitNode) {
            m_chip = std::make_shared<SimChip>(ChipConfigFromProfile(m_profile));
            m_vendorUnit = AddVendorUnit(*m_filter, *m_profile.vendorUnitNode, m_chip);
        }
        if (m_profile.extendedUnitNode) m_extendedUnit = AddExtendedUnit(*m_filter, *m_profile.extendedUnitNode);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = MFCreateAttributes(&m_attributes, 2);
    if (SUCCEEDED(hr)) hr = m_attributes->SetString(MFT_ENUM_HARDWARE_URL_Attribute, m_profile.symbolicLink.c_str());
    if (SUCCEEDED(hr) && !m_profile.description.empty()) {
        const std::wstring name(m_profile.description.begin(), m_profile.description.end());
        hr = m_attributes->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name.c_str());
    }
    m_streams.reserve(m_profile.streams.size());
    for (const auto& sp : m_profile.streams) {
        if (FAILED(hr)) break;
        Stream& s = m_streams.emplace_back();
        s.profile = sp;
        hr = StreamAttributes::Create(m_filter, sp, &s.attributes);
        for (const auto& f : sp.formats) {
            if (FAILED(hr)) break;
            ComPtr<IMFMediaType> t;
            hr = CreateVideoMediaType(f, &t);
            if (SUCCEEDED(hr)) s.types.push_back(t);
        }
    }
    return hr;
}

SimSource::Stream* SimSource::FindStream(DWORD id) {
    for (auto& s : m_streams)
        if (s.profile.id == id) return &s;
    return nullptr;
}

HRESULT SimSource::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFDeviceTransform) {
        *ppv = static_cast<IMFDeviceTransform*>(this);
    } else if (riid == IID_IMFTransform) {
        *ppv = static_cast<IMFTransform*>(this);
    } else if (riid == IID_IKsControl) {
        *ppv = static_cast<IKsControl*>(this);
    } else if (riid == IID_IAMVideoProcAmp && m_profile.videoProcAmpInterface) {
        *ppv = static_cast<IAMVideoProcAmp*>(&m_procAmp);
    } else if (riid == IID_IAMCameraControl && m_profile.cameraControlInterface) {
        *ppv = static_cast<IAMCameraControl*>(&m_cameraControl);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG SimSource::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG SimSource::Release() {
    const ULONG n = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
}

HRESULT SimSource::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
    if (!inputStreams || !outputStreams) return E_POINTER;
    *inputStreams = 0;
    *outputStreams = DWORD(m_streams.size());
    return S_OK;
}

HRESULT SimSource::GetStreamIDs(DWORD /*inputSize*/, DWORD* /*inputIds*/, DWORD outputSize, DWORD* outputIds) {
    // No input streams: the input array is never written.
    const DWORD count = DWORD(m_streams.size());
    if (outputSize < count) return MF_E_BUFFERTOOSMALL;
    if (count > 0 && !outputIds) return E_POINTER;
    for (DWORD i = 0; i < count; ++i) outputIds[i] = m_streams[i].profile.id;
    return S_OK;
}

HRESULT SimSource::GetOutputStreamAttributes(DWORD streamId, IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    Stream* s = FindStream(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    *attributes = ComPtr<IMFAttributes>(s->attributes).Detach();
    return S_OK;
}

HRESULT SimSource::GetOutputAvailableType(DWORD streamId, DWORD typeIndex, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    Stream* s = FindStream(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    if (typeIndex >= s->types.size()) return MF_E_NO_MORE_TYPES;
    return CopyMediaType(s->types[typeIndex].Get(), type);
}

HRESULT SimSource::GetOutputCurrentType(DWORD streamId, IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    Stream* s = FindStream(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    ComPtr<IMFMediaType> current;
    {
        std::lock_guard lock(m_mutex);
        current = s->current;
    }
    if (!current) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyMediaType(current.Get(), type);
}

HRESULT SimSource::SetOutputStreamState(DWORD streamId, IMFMediaType* type, DeviceStreamState state,
                                        DWORD /*flags*/) {
    Stream* s = FindStream(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    if (state < DeviceStreamState_Stop || state > DeviceStreamState_Disabled) return E_INVALIDARG;
    IMFMediaType* listed = nullptr;
    if (type) {
        listed = FindListed(s->types, type);
        if (!listed) return MF_E_INVALIDMEDIATYPE;
    }
    std::lock_guard lock(m_mutex);
    if (const HRESULT refusal = s->refusal[state]; FAILED(refusal)) {
        s->refusal[state] = S_OK;
        return refusal;
    }
    if (!listed && !s->current && state == DeviceStreamState_Run) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (listed) s->current = listed;
    s->state = state;
    return S_OK;
}

bool SimSource::PictureIsGray() const {
    if (m_chip && m_chip->GrayMode()) return true;
    return m_extendedUnit && m_extendedUnit->Value(kXuColorEnable) == std::optional<int64_t>(0);
}

bool SimSource::PictureIsBlack() const {
    LONG value = 0;
    ULONG flags = 0;
    return m_filter->ControlValue(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, &value, &flags) &&
           value != 0;
}

void SimSource::RefuseState(DWORD streamId, DeviceStreamState state, HRESULT hr) {
    Stream* s = FindStream(streamId);
    if (!s || state < DeviceStreamState_Stop || state > DeviceStreamState_Disabled) return;
    std::lock_guard lock(m_mutex);
    s->refusal[state] = hr;
}

HRESULT SimSource::GetOutputStreamState(DWORD streamId, DeviceStreamState* state) {
    if (!state) return E_POINTER;
    Stream* s = FindStream(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(m_mutex);
    *state = s->state;
    return S_OK;
}

HRESULT SimSource::GetInputStreamPreferredState(DWORD streamId, DeviceStreamState* state, IMFMediaType** type) {
    if (!state || !type) return E_POINTER;
    *type = nullptr;
    Stream* s = FindStream(streamId);
    if (!s) return MF_E_INVALIDSTREAMNUMBER;
    ComPtr<IMFMediaType> current;
    {
        std::lock_guard lock(m_mutex);
        *state = s->state;
        current = s->current;
    }
    return current ? CopyMediaType(current.Get(), type) : S_OK;
}

HRESULT SimSource::GetAttributes(IMFAttributes** attributes) {
    if (!attributes) return E_POINTER;
    *attributes = ComPtr<IMFAttributes>(m_attributes).Detach();
    return S_OK;
}

HRESULT SimSource::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                              ULONG* bytesReturned) {
    return m_filter->KsProperty(kFilterPin, property, propertyLength, data, dataLength, bytesReturned);
}

HRESULT SimSource::KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                            ULONG* bytesReturned) {
    return m_filter->KsMethod(kFilterPin, method, methodLength, data, dataLength, bytesReturned);
}

HRESULT SimSource::KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG* bytesReturned) {
    return m_filter->KsEvent(kFilterPin, event, eventLength, data, dataLength, bytesReturned);
}

// The IAM faces send what the platform's proxy sends: BASICSUPPORT and DEFAULTVALUES for a range,
// GET and SET of the value structure. A reply shorter than its structure gives E_FAIL.
HRESULT SimSource::ControlGetRange(const GUID& set, LONG property, LONG* minimum, LONG* maximum, LONG* step,
                                   LONG* defaultValue, LONG* capsFlags) {
    if (!minimum || !maximum || !step || !defaultValue || !capsFlags) return E_POINTER;
    uint8_t range[kBasicSupportSize] = {};
    HRESULT hr = SendControl(*m_filter, set, property, KSPROPERTY_TYPE_BASICSUPPORT, range, sizeof range,
                             kBasicSupportSize);
    if (FAILED(hr)) return hr;
    uint8_t defaults[kDefaultValuesSize] = {};
    hr = SendControl(*m_filter, set, property, KSPROPERTY_TYPE_DEFAULTVALUES, defaults, sizeof defaults,
                     kDefaultValuesSize);
    if (FAILED(hr)) return hr;
    KSPROPERTY_STEPPING_LONG stepping{};
    std::memcpy(&stepping, range + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER), sizeof stepping);
    LONG def = 0;
    std::memcpy(&def, defaults + sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER), sizeof def);
    // The capabilities come with a GET of the value structure.
    KSPROPERTY_CAMERACONTROL_S value{};
    hr = SendControl(*m_filter, set, property, KSPROPERTY_TYPE_GET, &value, sizeof value, sizeof value);
    if (FAILED(hr)) return hr;
    *minimum = stepping.Bounds.SignedMinimum;
    *maximum = stepping.Bounds.SignedMaximum;
    *step = LONG(stepping.SteppingDelta);
    *defaultValue = def;
    *capsFlags = LONG(value.Capabilities);
    return S_OK;
}

HRESULT SimSource::ControlSet(const GUID& set, LONG property, LONG value, LONG flags) {
    KSPROPERTY_CAMERACONTROL_S s{};
    s.Property.Set = set;
    s.Property.Id = ULONG(property);
    s.Property.Flags = KSPROPERTY_TYPE_SET;
    s.Value = value;
    s.Flags = ULONG(flags);
    ULONG returned = 0;
    return m_filter->KsProperty(kFilterPin, &s.Property, sizeof s, &s, sizeof s, &returned);
}

HRESULT SimSource::ControlGet(const GUID& set, LONG property, LONG* value, LONG* flags) {
    if (!value || !flags) return E_POINTER;
    KSPROPERTY_CAMERACONTROL_S s{};
    const HRESULT hr = SendControl(*m_filter, set, property, KSPROPERTY_TYPE_GET, &s, sizeof s, sizeof s);
    if (FAILED(hr)) return hr;
    *value = s.Value;
    *flags = LONG(s.Flags);
    return S_OK;
}

}  // namespace sim
