// The simulated source transform: the stream queries a device transform makes, stream states,
// per-stream attribute objects with their IKsControl face, the IAM faces, bad input and references.
#include <gtest/gtest.h>

#include <ksmedia.h>
#include <wrl/client.h>

#include <string>

#include "SimSource.h"

using Microsoft::WRL::ComPtr;

namespace {

// Checks the simulated source from the outside, through the COM interfaces it hands out, against
// the camera profile it was created from. Load reads a named profile; the fixture creates a source
// from one and keeps a second hold on its filter, whose log and fault settings let the tests see
// what reached the device side. Load reports a failure with EXPECT because it returns a value, and
// gtest's ASSERT works only in functions returning void. The later tests run without the fixture
// and build a source per profile, so they check the final reference counts themselves.
sim::CameraProfile Load(std::string_view name) {
    sim::CameraProfile p;
    std::string error;
    EXPECT_EQ(sim::LoadNamedCameraProfile(name, &p, &error), S_OK) << error;
    return p;
}

class SimSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_profile = Load(sim::kProfileRgbThreeStream);
        ASSERT_EQ(sim::SimSource::Create(m_profile, &m_source), S_OK);
        m_filter = m_source->Filter();
    }
    // Runs after the test body, when the test's own ComPtrs have gone out of scope, so a count
    // above 1 means that some object of the source was leaked and still holds the filter.
    void TearDown() override {
        // Every object the test took is released: the source was the last owner of the filter
        // besides the fixture.
        m_source.Reset();
        EXPECT_EQ(m_filter.use_count(), 1);
    }

    sim::CameraProfile m_profile;
    ComPtr<sim::SimSource> m_source;
    std::shared_ptr<sim::SimKsFilter> m_filter;
};

TEST_F(SimSourceTest, StreamsAttributesAndTypesFollowTheProfile) {
    // 9 is a value the source must overwrite: it has no input streams.
    DWORD in = 9, out = 0;
    ASSERT_EQ(m_source->GetStreamCount(&in, &out), S_OK);
    EXPECT_EQ(in, 0u);
    ASSERT_EQ(out, 3u);
    DWORD ids[3] = {};
    ASSERT_EQ(m_source->GetStreamIDs(0, nullptr, 3, ids), S_OK);
    const GUID categories[] = {PIN_CATEGORY_CAPTURE, PIN_CATEGORY_STILL, PIN_CATEGORY_PREVIEW};
    for (DWORD i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i], i);
        ComPtr<IMFAttributes> a;
        ASSERT_EQ(m_source->GetOutputStreamAttributes(ids[i], &a), S_OK);
        GUID category = GUID_NULL;
        EXPECT_EQ(a->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
        EXPECT_EQ(category, categories[i]);
        // The default 99 is no stream's id, so a missing attribute cannot pass as a match for
        // stream 0.
        EXPECT_EQ(MFGetAttributeUINT32(a.Get(), MF_DEVICESTREAM_STREAM_ID, 99), i);
        // The attribute is absent here, not present with 0; a reader that passes a default of 0
        // sees no difference.
        EXPECT_EQ(a->GetItem(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, nullptr), MF_E_ATTRIBUTENOTFOUND);
        // A wrong type is refused, not reinterpreted.
        EXPECT_EQ(a->GetGUID(MF_DEVICESTREAM_STREAM_ID, &category), MF_E_INVALIDTYPE);

        // The types enumerate in profile order up to MF_E_NO_MORE_TYPES.
        const auto& formats = m_profile.streams[i].formats;
        DWORD n = 0;
        // No upper limit on n: the source has to end the enumeration itself, and ASSERT_LT stops
        // the test before formats[n] would be read past its end.
        for (;; ++n) {
            ComPtr<IMFMediaType> t;
            const HRESULT hr = m_source->GetOutputAvailableType(ids[i], n, &t);
            if (hr == MF_E_NO_MORE_TYPES) {
                EXPECT_EQ(t, nullptr);
                break;
            }
            ASSERT_EQ(hr, S_OK);
            ASSERT_LT(n, formats.size());
            sim::VideoFormat f;
            ASSERT_EQ(sim::VideoFormatFromMediaType(t.Get(), &f), S_OK);
            EXPECT_EQ(f, formats[n]);
        }
        // Catches a list that ends early, which the loop alone would accept.
        EXPECT_EQ(n, formats.size());
    }
    // The same attribute object every time: the pin keeps using the source stream's store.
    ComPtr<IMFAttributes> a1, a2;
    ASSERT_EQ(m_source->GetOutputStreamAttributes(2, &a1), S_OK);
    ASSERT_EQ(m_source->GetOutputStreamAttributes(2, &a2), S_OK);
    EXPECT_EQ(a1.Get(), a2.Get());

    // The source's own attributes carry the symbolic link as its hardware URL.
    ComPtr<IMFTransform> transform;
    ASSERT_EQ(m_source.As(&transform), S_OK);
    ComPtr<IMFAttributes> own;
    ASSERT_EQ(transform->GetAttributes(&own), S_OK);
    wchar_t url[260] = {};
    ASSERT_EQ(own->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, 260, nullptr), S_OK);
    EXPECT_EQ(std::wstring(url), m_profile.symbolicLink);
}

TEST_F(SimSourceTest, BadArgumentsGetTheDocumentedErrors) {
    DWORD n = 0;
    EXPECT_EQ(m_source->GetStreamCount(nullptr, &n), E_POINTER);
    // The 7s show whether a refused call wrote any ids: room for 2 is too little for 3 streams.
    DWORD ids[3] = {7, 7, 7};
    EXPECT_EQ(m_source->GetStreamIDs(0, nullptr, 2, ids), MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(ids[0], 7u);  // nothing written
    EXPECT_EQ(m_source->GetStreamIDs(0, nullptr, 3, nullptr), E_POINTER);

    ComPtr<IMFAttributes> a;
    EXPECT_EQ(m_source->GetOutputStreamAttributes(3, &a), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(m_source->GetOutputStreamAttributes(0, nullptr), E_POINTER);
    ComPtr<IMFMediaType> t;
    EXPECT_EQ(m_source->GetOutputAvailableType(7, 0, &t), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(m_source->GetOutputAvailableType(0, 0, nullptr), E_POINTER);
    // Stream 0 exists but no SetOutputStreamState has given it a type yet, which is a different
    // error from an unknown stream.
    EXPECT_EQ(m_source->GetOutputCurrentType(0, &t), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(m_source->GetOutputCurrentType(9, &t), MF_E_INVALIDSTREAMNUMBER);
    DeviceStreamState state{};
    EXPECT_EQ(m_source->GetOutputStreamState(9, &state), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(m_source->GetOutputStreamState(0, nullptr), E_POINTER);
    EXPECT_EQ(m_source->GetInputStreamPreferredState(0, &state, nullptr), E_POINTER);
    EXPECT_EQ(m_source->ProcessInput(0, nullptr, 0), E_NOTIMPL);

    // A profile that breaks the rules makes no source.
    sim::CameraProfile bad = m_profile;
    // Streams 0 and 1 now share id 0; ids must be unique, because the stream calls name their
    // stream by id.
    bad.streams[1].id = 0;
    ComPtr<sim::SimSource> s;
    EXPECT_EQ(sim::SimSource::Create(bad, &s), E_INVALIDARG);
    EXPECT_EQ(sim::SimSource::Create(m_profile, nullptr), E_POINTER);
}

TEST_F(SimSourceTest, OutputStreamStates) {
    ComPtr<IMFMediaType> listed, other;
    ASSERT_EQ(m_source->GetOutputAvailableType(0, 2, &listed), S_OK);  // YUY2 1280x720
    // A type the stream does not list is refused and changes nothing.
    ASSERT_EQ(sim::CreateVideoMediaType({sim::PixelFormat::YUY2, 320, 240, 30, 1}, &other), S_OK);
    EXPECT_EQ(m_source->SetOutputStreamState(0, other.Get(), DeviceStreamState_Run, 0), MF_E_INVALIDMEDIATYPE);
    // No type is passed and none was set before, so there is nothing to run with.
    EXPECT_EQ(m_source->SetOutputStreamState(0, nullptr, DeviceStreamState_Run, 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    // The type is a listed one, so the refusal is down to the state value alone.
    EXPECT_EQ(m_source->SetOutputStreamState(0, listed.Get(), DeviceStreamState(7), 0), E_INVALIDARG);
    // Starts as Run so that Stop can come only from the call, which proves that the three refusals
    // left the stream stopped.
    DeviceStreamState state = DeviceStreamState_Run;
    ASSERT_EQ(m_source->GetOutputStreamState(0, &state), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Stop);

    // Equal in format data counts, whatever user data it carries.
    const UINT8 user[] = {1, 2, 3};
    ASSERT_EQ(listed->SetBlob(MF_MT_USER_DATA, user, sizeof user), S_OK);
    ASSERT_EQ(m_source->SetOutputStreamState(0, listed.Get(), DeviceStreamState_Run, 0), S_OK);
    ASSERT_EQ(m_source->GetOutputStreamState(0, &state), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Run);
    ComPtr<IMFMediaType> current, preferred;
    ASSERT_EQ(m_source->GetOutputCurrentType(0, &current), S_OK);
    sim::VideoFormat f;
    ASSERT_EQ(sim::VideoFormatFromMediaType(current.Get(), &f), S_OK);
    EXPECT_EQ(f, m_profile.streams[0].formats[2]);
    // The preferred input state mirrors the output stream's state and type: Run with a type here,
    // Stop with none for stream 2 below.
    ASSERT_EQ(m_source->GetInputStreamPreferredState(0, &state, &preferred), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Run);
    ASSERT_NE(preferred, nullptr);
    EXPECT_NE(preferred.Get(), current.Get());  // copies, never the source's own object

    // Stop without a type keeps the current type; other streams are untouched.
    ASSERT_EQ(m_source->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    ASSERT_EQ(m_source->GetOutputCurrentType(0, &current), S_OK);
    ASSERT_EQ(m_source->GetInputStreamPreferredState(2, &state, &preferred), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Stop);
    EXPECT_EQ(preferred, nullptr);
}

TEST_F(SimSourceTest, StreamAttributesAnswerIksControlWithTheirPin) {
    ComPtr<IMFAttributes> a;
    ASSERT_EQ(m_source->GetOutputStreamAttributes(1, &a), S_OK);
    ComPtr<IKsControl> ks;
    ASSERT_EQ(a.As(&ks), S_OK);
    ComPtr<IMFAttributes> back;
    ASSERT_EQ(ks.As(&back), S_OK);
    EXPECT_EQ(back.Get(), a.Get());  // one object, two faces
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(a->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
    ComPtr<IMFMediaType> notAType;
    EXPECT_EQ(a.As(&notAType), E_NOINTERFACE);

    // One struct serves as request and as reply buffer, so the same s can be sent again below
    // through the filter's face.
    KSPROPERTY_CAMERACONTROL_S s{};
    s.Property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
    s.Property.Id = KSPROPERTY_CAMERACONTROL_ZOOM;
    s.Property.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    ASSERT_EQ(ks->KsProperty(&s.Property, sizeof s, &s, sizeof s, &returned), S_OK);
    EXPECT_EQ(s.Value, 3);
    // The source's own face speaks for the filter.
    ComPtr<IKsControl> filterFace;
    ASSERT_EQ(m_source.As(&filterFace), S_OK);
    ASSERT_EQ(filterFace->KsProperty(&s.Property, sizeof s, &s, sizeof s, &returned), S_OK);

    const auto log = m_filter->Log();
    ASSERT_EQ(log.size(), 2u);
    // The log keeps arrival order: the request through stream 1's attributes carries pin 1, and
    // the same one through the source carries kFilterPin.
    EXPECT_EQ(log[0].pinId, 1u);
    EXPECT_EQ(log[1].pinId, sim::kFilterPin);
}

TEST_F(SimSourceTest, ControlInterfacesSendKsRequests) {
    ComPtr<IAMVideoProcAmp> procAmp;
    ComPtr<IAMCameraControl> cameraControl;
    ASSERT_EQ(m_source.As(&procAmp), S_OK);
    ASSERT_EQ(m_source.As(&cameraControl), S_OK);
    ComPtr<IMFDeviceTransform> back;
    ASSERT_EQ(procAmp.As(&back), S_OK);  // the faces share the source's identity
    ComPtr<IUnknown> u1, u2;
    // COM identity: a query for IUnknown must give the same pointer, whichever face is asked.
    ASSERT_EQ(cameraControl.As(&u1), S_OK);
    ASSERT_EQ(back.As(&u2), S_OK);
    EXPECT_EQ(u1.Get(), u2.Get());
    EXPECT_EQ(u1.Get(), m_source->AsUnknown());

    LONG minimum = 0, maximum = 0, step = 0, def = 0, caps = 0;
    // The expected numbers are the profile's, so a change to that profile's controls has to be
    // made here as well.
    ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Contrast, &minimum, &maximum, &step, &def, &caps), S_OK);
    EXPECT_EQ(minimum, 980);
    EXPECT_EQ(maximum, 1020);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(def, 1001);
    EXPECT_EQ(caps, LONG(VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual));
    ASSERT_EQ(cameraControl->GetRange(CameraControl_Exposure, &minimum, &maximum, &step, &def, &caps), S_OK);
    EXPECT_EQ(minimum, -50);
    EXPECT_EQ(def, 4);

    ASSERT_EQ(cameraControl->Set(CameraControl_Exposure, -7, CameraControl_Flags_Manual), S_OK);
    LONG value = 0, flags = 0;
    ASSERT_EQ(cameraControl->Get(CameraControl_Exposure, &value, &flags), S_OK);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(flags, LONG(CameraControl_Flags_Manual));
    EXPECT_EQ(cameraControl->Set(CameraControl_Exposure, 51, CameraControl_Flags_Manual), E_INVALIDARG);
    EXPECT_EQ(cameraControl->Get(CameraControl_Iris + 2 /* 7: not served */, &value, &flags), sim::kNotFound);
    EXPECT_EQ(procAmp->Get(VideoProcAmp_Gain, nullptr, &flags), E_POINTER);
    // Both Set calls count, the accepted -7 and the refused 51: the request goes out to the
    // filter, and the range refusal comes after that.
    EXPECT_EQ(m_filter->CountRequests(PROPSETID_VIDCAP_CAMERACONTROL, CameraControl_Exposure, KSPROPERTY_TYPE_SET), 2u);

    // A cut reply is an error, not a half-read value.
    m_filter->AnswerShort(PROPSETID_VIDCAP_CAMERACONTROL, CameraControl_Exposure, 24);
    EXPECT_EQ(cameraControl->Get(CameraControl_Exposure, &value, &flags), E_FAIL);
    m_filter->SetRemoved(true);
    // After removal the Set fails with the filter's own error, passed through unchanged.
    EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 1000, VideoProcAmp_Flags_Manual), sim::kDeviceGone);
}

TEST(SimSourceProfiles, EveryProfileMakesASource) {
    for (const auto& name : sim::ListCameraProfiles()) {
        SCOPED_TRACE(name);
        const sim::CameraProfile p = Load(name);
        ComPtr<sim::SimSource> source;
        ASSERT_EQ(sim::SimSource::Create(p, &source), S_OK);
        DWORD in = 0, out = 0;
        ASSERT_EQ(source->GetStreamCount(&in, &out), S_OK);
        EXPECT_EQ(out, p.streams.size());
        for (const auto& s : p.streams) {
            ComPtr<IMFAttributes> a;
            ASSERT_EQ(source->GetOutputStreamAttributes(s.id, &a), S_OK);
            const UINT32 types = MFGetAttributeUINT32(a.Get(), MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0);
            // value_or(0) matches the default passed above: a stream without frame source types
            // has no such attribute, and both sides read 0.
            EXPECT_EQ(types, s.frameSourceTypes.value_or(0));
        }
        // The IAM faces are there exactly when the profile says so.
        ComPtr<IAMVideoProcAmp> procAmp;
        ComPtr<IAMCameraControl> cameraControl;
        EXPECT_EQ(source.As(&procAmp), p.videoProcAmpInterface ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(source.As(&cameraControl), p.cameraControlInterface ? S_OK : E_NOINTERFACE);
        // Each face holds a reference on the source, so both must go before the count below can
        // reach 0.
        procAmp.Reset();
        cameraControl.Reset();
        // Detach hands the last reference over without releasing it, so this Release is the only
        // one, and its result shows whether anything leaked.
        EXPECT_EQ(source.Detach()->Release(), 0u);
    }
}

TEST(SimSourceProfiles, InfraredStreamCarriesItsFrameSourceType) {
    const sim::CameraProfile p = Load(sim::kProfileIr);
    ComPtr<sim::SimSource> source;
    ASSERT_EQ(sim::SimSource::Create(p, &source), S_OK);
    ComPtr<IMFAttributes> a;
    ASSERT_EQ(source->GetOutputStreamAttributes(0, &a), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(a.Get(), MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0), sim::kFrameSourceInfrared);
    ComPtr<IMFMediaType> t;
    ASSERT_EQ(source->GetOutputAvailableType(0, 0, &t), S_OK);
    GUID subtype = GUID_NULL;
    ASSERT_EQ(t->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, MFVideoFormat_L8);
    // The stream's IKsControl face outlives the source, and holds the filter until it goes.
    ComPtr<IKsControl> ks;
    ASSERT_EQ(a.As(&ks), S_OK);
    // A weak_ptr watches the filter without owning it; a shared_ptr here would keep it alive and
    // hide the result.
    std::weak_ptr<sim::SimKsFilter> filter = source->Filter();
    // Source first, then the attribute face, so that ks alone is left to keep the stream object
    // and, through it, the filter.
    source.Reset();
    a.Reset();
    EXPECT_FALSE(filter.expired());
    // Returns 0 because ks and a were two faces of one object, and this was its last reference.
    EXPECT_EQ(ks.Detach()->Release(), 0u);
    EXPECT_TRUE(filter.expired());
}

}  // namespace
