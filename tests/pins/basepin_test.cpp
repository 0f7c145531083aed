// The pin base and the input pin: the types a stream offers, type matching, the two faces, the
// stream state and which samples move, the input-change handshake, and the Q31 rectangles.
#include <gtest/gtest.h>
#include <windows.h>
#include <ksmedia.h>
#include <mfapi.h>

#include <chrono>
#include <future>
#include <thread>

#include "SimSource.h"
#include "outpin/OutPin.h"
#include "pins/basepin.h"
#include "pin_test_support.h"

using namespace pintest;

namespace {

// A source that lists given types for every stream and may fail at one index.
class TypeListSource final : public IMFDeviceTransform {
public:
    // By default failAt is DWORD(-1), that is 0xFFFFFFFF, an index no list here reaches, so the
    // walk runs to the end of m_types and stops there with MF_E_NO_MORE_TYPES. The failure code
    // matters only when failAt is a real index.
    TypeListSource(std::vector<ComPtr<IMFMediaType>> types, DWORD failAt = DWORD(-1), HRESULT failure = E_FAIL)
        : m_types(std::move(types)), m_failAt(failAt), m_failure(failure) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IMFDeviceTransform) return E_NOINTERFACE;
        *ppv = static_cast<IMFDeviceTransform*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The new count goes into a local because m_refs can't be read once the object has deleted
        // itself.
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** type) override {
        // Tested before the range check, so the failure wins at its index. With failAt 1 and two
        // types, index 0 is served, index 1 returns m_failure, and the second type never reaches
        // the caller.
        if (index == m_failAt) return m_failure;
        if (index >= m_types.size()) return MF_E_NO_MORE_TYPES;
        // CopyTo adds a reference and hands out the stored object itself, not a clone, so a caller
        // that changed the type would change this source's list too.
        return m_types[index].CopyTo(type);
    }
    // From here on each method answers E_NOTIMPL. InitFromSource still returns S_OK against this
    // source in the cases below, so those results rest on GetOutputAvailableType alone.
    HRESULT InitializeTransform(IMFAttributes*) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT ProcessInput(DWORD, IMFSample*, DWORD) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return E_NOTIMPL; }
    HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetInputStreamState(DWORD, IMFMediaType*, DeviceStreamState, DWORD) override { return E_NOTIMPL; }
    HRESULT GetInputStreamState(DWORD, DeviceStreamState*) override { return E_NOTIMPL; }
    HRESULT SetOutputStreamState(DWORD, IMFMediaType*, DeviceStreamState, DWORD) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamState(DWORD, DeviceStreamState*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamPreferredState(DWORD, DeviceStreamState*, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT FlushInputStream(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT FlushOutputStream(DWORD, DWORD) override { return E_NOTIMPL; }

private:
    // Private, so code outside the class can't put the object on the stack or delete it; the last
    // Release is the one way it ends.
    ~TypeListSource() = default;
    std::vector<ComPtr<IMFMediaType>> m_types;
    DWORD m_failAt;
    HRESULT m_failure;
    // Starts at zero: a new object belongs to nobody until the first AddRef. A Release before that
    // would wrap the unsigned count instead of reaching zero, and the object would never be
    // deleted.
    std::atomic<ULONG> m_refs{0};
};

// Fixture around a simulated camera with three RGB streams. It keeps the profile beside the source
// built from it, so tests can compare what a pin reports with what the profile declares, and it
// holds stream 0's attribute object for the pins it makes.
class InputPin : public PinTest {
protected:
    void SetUp() override {
        PinTest::SetUp();
        sim::CameraProfile profile;
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_source
        // and m_streamAttributes without checking them again.
        ASSERT_EQ(sim::LoadNamedCameraProfile(sim::kProfileRgbThreeStream, &profile, &error), S_OK) << error;
        sim::SimSource* source = nullptr;
        ASSERT_EQ(sim::SimSource::Create(profile, &source), S_OK);
        // Attach takes over the raw pointer's reference without adding one; assigning the pointer
        // would add a second that nobody releases.
        m_source.Attach(source);
        ASSERT_EQ(m_source->GetOutputStreamAttributes(0, &m_streamAttributes), S_OK);
        m_profile = profile;
    }
    ComPtr<CInPin> NewInPin(DWORD streamId = 0) {
        // The attribute object is stream 0's whatever streamId says. A test for another stream has
        // to supply that stream's attributes as well, or the pin's id and its
        // MF_DEVICESTREAM_STREAM_ID would disagree.
        return Adopt(new CInPin(m_streamAttributes.Get(), streamId, m_owner.Get()));
    }
    // An output pin linked to `in`, running with a chain that serves `type` unchanged.
    ComPtr<COutPin> RunningOutPin(CInPin* in, IMFMediaType* type) {
        // The output pin takes its stream id from `in`, and its queue is created under the same
        // id, so the two pins and the queue agree on the stream.
        ComPtr<COutPin> out = Adopt(new COutPin(in->GetStreamId(), m_owner.Get(), nullptr));
        out->CreatePinQueue(in->GetStreamId());
        // The same type goes in as source and target, which leaves the chain nothing to convert.
        // EXPECT is used because the ASSERT macros return without a value, which doesn't compile
        // in a function that returns a pin.
        EXPECT_EQ(out->ChangeMediaTypeFromInpin(in, type, type, DeviceStreamState_Run), S_OK);
        // Linked last, once the output pin has its queue and is in the run state, so a sample
        // forwarded through `in` finds a pin that can take it.
        in->AttachOutputPin(out.Get());
        return out;
    }

    sim::CameraProfile m_profile;
    ComPtr<sim::SimSource> m_source;
    ComPtr<IMFAttributes> m_streamAttributes;
};

TEST_F(InputPin, TakesTheStreamsTypesCategoryAndKsControlFromTheSource) {
    ComPtr<CInPin> pin = NewInPin(0);
    ASSERT_EQ(pin->InitFromSource(m_source.Get()), S_OK);

    const sim::StreamProfile* stream = m_profile.FindStream(0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(pin->GetStreamCategory(), stream->category);
    // ASSERT rather than EXPECT: the loop below indexes both lists by the same i, so a differing
    // count has to end the test here.
    ASSERT_EQ(pin->GetAvailableTypeCount(), stream->formats.size());
    for (DWORD i = 0; i < stream->formats.size(); ++i) {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(pin->GetAvailableTypeAt(i, &type), S_OK);
        sim::VideoFormat format;
        ASSERT_EQ(sim::VideoFormatFromMediaType(type.Get(), &format), S_OK);
        EXPECT_EQ(format, stream->formats[i]) << "type " << i;
    }
    // The attribute face is the stream's own attribute object.
    UINT32 id = 99;
    // id starts at 99 and the expected stream id is 0, so a call that reported success without
    // writing the value would fail the next check.
    EXPECT_EQ(pin->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &id), S_OK);
    EXPECT_EQ(id, 0u);
    // The KS face now reaches the stream's KS control, which answers as that control does.
    ComPtr<IKsControl> streamKs;
    ASSERT_EQ(m_streamAttributes->QueryInterface(IID_PPV_ARGS(&streamKs)), S_OK);
    // Two separate zeroed requests, because each serves as both the property and the data buffer
    // and is overwritten by its answer. Sharing one would compare the second answer with itself.
    KSPROPERTY_CAMERACONTROL_S direct = {}, viaPin = {};
    direct.Property = {PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET};
    viaPin.Property = direct.Property;
    ULONG directBytes = 0, pinBytes = 0;
    const HRESULT directHr = streamKs->KsProperty(&direct.Property, sizeof(direct), &direct, sizeof(direct), &directBytes);
    EXPECT_EQ(pin->KsProperty(&viaPin.Property, sizeof(viaPin), &viaPin, sizeof(viaPin), &pinBytes), directHr);
    // A pin without a KS control also answers E_NOTIMPL, as FacesAndKsForwarding shows. Without
    // this check the equality above could hold although nothing was forwarded.
    EXPECT_NE(directHr, E_NOTIMPL);
    EXPECT_EQ(pinBytes, directBytes);
    EXPECT_EQ(viaPin.Value, direct.Value);
}

// Runs the type walk to its different ends. MF_E_NO_MORE_TYPES is the normal end and becomes S_OK,
// even for an empty list; any other code that isn't S_OK stops the walk and is returned as it is,
// with the types gathered so far kept.
TEST_F(InputPin, InitFromSourceResults) {
    const ComPtr<IMFMediaType> nv12 = VideoType(MFVideoFormat_NV12, 640, 480);
    const ComPtr<IMFMediaType> yuy2 = VideoType(MFVideoFormat_YUY2, 640, 480);
    struct Case {
        const char* name;
        std::vector<ComPtr<IMFMediaType>> types;
        DWORD failAt;
        HRESULT failure;
        HRESULT expected;
        DWORD typesAfter;  // a failure keeps what was appended before it
    } cases[] = {
        {"no types at all", {}, DWORD(-1), S_OK, S_OK, 0},
        {"two types", {nv12, yuy2}, DWORD(-1), S_OK, S_OK, 2},
        {"failure at the second type", {nv12, yuy2}, 1, E_FAIL, E_FAIL, 1},
        {"another success code ends the walk", {nv12, yuy2}, 1, S_FALSE, S_FALSE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<CInPin> pin = NewInPin();
        ComPtr<IMFDeviceTransform> source = Adopt<IMFDeviceTransform>(new TypeListSource(c.types, c.failAt, c.failure));
        EXPECT_EQ(pin->InitFromSource(source.Get()), c.expected);
        EXPECT_EQ(pin->GetAvailableTypeCount(), c.typesAfter);
        // Both sides are booleans: the category stays GUID_NULL exactly when the call failed.
        // S_FALSE isn't a failure, so in the last case the pin must have a category although its
        // walk stopped after one type.
        EXPECT_EQ(pin->GetStreamCategory() == GUID_NULL, FAILED(c.expected));
    }
    ComPtr<CInPin> pin = NewInPin();
    // A null source is refused before anything is set, so the category is still GUID_NULL
    // afterwards.
    EXPECT_EQ(pin->InitFromSource(nullptr), E_INVALIDARG);
    EXPECT_EQ(pin->GetStreamCategory(), GUID_NULL);
}

TEST_F(InputPin, MatchesTypesByMajorTypeSubtypeAndFormatData) {
    ComPtr<CInPin> pin = NewInPin();
    ComPtr<IMFMediaType> probe = VideoType(MFVideoFormat_NV12, 1280, 720);
    // A junk value that is never dereferenced. It shows that a failed match writes null to the out
    // parameter instead of leaving the caller's old pointer in place; other tests here use the
    // same trick.
    IMFMediaType* listed = reinterpret_cast<IMFMediaType*>(0x1);
    EXPECT_FALSE(pin->IsMediaTypeSupported(probe.Get(), &listed)) << "empty list";
    EXPECT_EQ(listed, nullptr);

    ComPtr<IMFMediaType> nv12 = VideoType(MFVideoFormat_NV12, 1280, 720);
    ComPtr<IMFMediaType> yuy2 = VideoType(MFVideoFormat_YUY2, 1280, 720);
    DWORD index = 9;
    // YUY2 goes in first, so NV12 sits at index 1 and each successful match below has to walk past
    // an entry that doesn't fit.
    ASSERT_EQ(pin->AddAvailableType(yuy2.Get(), &index), S_OK);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(pin->AddAvailableType(nv12.Get(), &index), S_OK);
    EXPECT_EQ(index, 1u);
    // The index argument is optional, and a null type is refused, so the list never holds a null
    // entry from this call.
    EXPECT_EQ(pin->AddAvailableType(nullptr), E_INVALIDARG);

    const UINT8 userData[] = {1, 2, 3};
    ComPtr<IMFMediaType> withUserData = VideoType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(withUserData->SetBlob(MF_MT_USER_DATA, userData, sizeof(userData)), S_OK);
    ComPtr<IMFMediaType> subset;  // fewer items than the listed type: still the same format data
    ASSERT_EQ(MFCreateMediaType(&subset), S_OK);
    subset->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    subset->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    // The frame size is one of just three items in this type. Items it lacks don't count against a
    // match, while an item both types have with different values does, as the 640 by 480 case
    // shows.
    MFSetAttributeSize(subset.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    const ComPtr<IMFMediaType> otherSize = VideoType(MFVideoFormat_NV12, 640, 480);
    const ComPtr<IMFMediaType> otherSubtype = VideoType(MFVideoFormat_L8, 1280, 720);

    struct Case {
        const char* name;
        IMFMediaType* type;
        IMFMediaType* expectedListed;  // null: no match
    } cases[] = {
        {"equal type", probe.Get(), nv12.Get()},
        {"user data only differs", withUserData.Get(), nv12.Get()},
        {"subset of the listed items", subset.Get(), nv12.Get()},
        {"other size", otherSize.Get(), nullptr},
        {"other subtype", otherSubtype.Get(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFMediaType> found;
        // The flag and the pointer have to agree: TRUE comes with the listed object, FALSE with
        // null. ReleaseAndGetAddressOf hands over an empty slot for the reference.
        EXPECT_EQ(pin->IsMediaTypeSupported(c.type, found.ReleaseAndGetAddressOf()), c.expectedListed ? TRUE : FALSE);
        // A match hands out the pin's own listed object, so "the same type" compares by identity.
        EXPECT_EQ(found.Get(), c.expectedListed);
    }
    // Null matches nothing, and the out parameter may be left out when the caller needs just the
    // yes or no.
    EXPECT_FALSE(pin->IsMediaTypeSupported(nullptr));
}

// GetAvailableTypeAt and IsMediaTypeSupported differ in what they hand out. The first gives a
// clone the caller may edit; the second gives the pin's own object, where an edit would change
// what the pin offers.
TEST_F(InputPin, AvailableTypesAreHandedOutAsCopies) {
    ComPtr<CInPin> pin = NewInPin();
    ComPtr<IMFMediaType> listed = VideoType(MFVideoFormat_YUY2, 640, 480);
    ASSERT_EQ(pin->AddAvailableType(listed.Get()), S_OK);

    ComPtr<IMFMediaType> copy;
    ASSERT_EQ(pin->GetAvailableTypeAt(0, &copy), S_OK);
    EXPECT_NE(copy.Get(), listed.Get());
    // Resizing the copy and then reading the listed type shows that the two share no attribute
    // store: the listed width is still 640, not 320.
    ASSERT_EQ(MFSetAttributeSize(copy.Get(), MF_MT_FRAME_SIZE, 320, 240), S_OK);
    UINT32 w = 0, h = 0;
    ASSERT_EQ(MFGetAttributeSize(listed.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
    EXPECT_EQ(w, 640u);

    IMFMediaType* past = reinterpret_cast<IMFMediaType*>(0x1);
    // With one type listed, index 1 is the first past the end. MF_E_NO_MORE_TYPES lets a caller
    // walk the list without asking for the count first.
    EXPECT_EQ(pin->GetAvailableTypeAt(1, &past), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(past, nullptr);
    EXPECT_EQ(pin->GetAvailableTypeAt(0, nullptr), E_INVALIDARG);
}

TEST_F(InputPin, CurrentTypeAndStreamState) {
    ComPtr<CInPin> pin = NewInPin();
    IMFMediaType* current = reinterpret_cast<IMFMediaType*>(0x1);
    EXPECT_EQ(pin->GetMediaType(&current), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(pin->GetMediaType(nullptr), E_INVALIDARG);

    EXPECT_EQ(pin->GetStreamState(), DeviceStreamState_Stop);
    // SetStreamState returns the state it replaced, not the new one. The calls chain: setting Run
    // returns the initial Stop, then setting Pause returns Run.
    EXPECT_EQ(pin->SetStreamState(DeviceStreamState_Run), DeviceStreamState_Stop);
    EXPECT_EQ(pin->SetStreamState(DeviceStreamState_Pause), DeviceStreamState_Run);
    // A value outside the four states is refused and the state stays.
    EXPECT_EQ(pin->SetStreamState(DeviceStreamState(7)), DeviceStreamState_Pause);
    // The return value alone can't tell a refusal from a change, since an accepted call would also
    // have returned Pause. Reading the state back settles it.
    EXPECT_EQ(pin->GetStreamState(), DeviceStreamState_Pause);
}

TEST_F(InputPin, FacesAndKsForwarding) {
    ComPtr<CInPin> pin = NewInPin();  // no KS control until InitFromSource
    ComPtr<IKsControl> ks;
    ASSERT_EQ(pin->QueryInterface(IID_PPV_ARGS(&ks)), S_OK);
    // The pin has several base interfaces, and a cast to one may shift the pointer. Both sides are
    // therefore cast to the same face before they are compared as raw addresses.
    EXPECT_EQ(static_cast<void*>(ks.Get()), static_cast<void*>(static_cast<IKsControl*>(pin.Get())));
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(pin->QueryAttributes(&attributes), S_OK);
    EXPECT_EQ(static_cast<void*>(attributes.Get()), static_cast<void*>(static_cast<IMFAttributes*>(pin.Get())));
    EXPECT_EQ(pin->QueryAttributes(nullptr), E_INVALIDARG);
    // The two queries refuse a null out pointer with different codes: E_POINTER from
    // QueryInterface, E_INVALIDARG from QueryAttributes.
    EXPECT_EQ(pin->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(pin->QueryInterface(IID_IMFMediaType, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    KSPROPERTY request = {PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET};
    ULONG bytes = 0;
    // Without a KS control a property request is E_NOTIMPL, but methods and events return S_OK
    // even with null arguments. Their success therefore says nothing about whether a control is
    // present.
    EXPECT_EQ(ks->KsProperty(&request, sizeof(request), nullptr, 0, &bytes), E_NOTIMPL);
    EXPECT_EQ(ks->KsMethod(nullptr, 0, nullptr, 0, &bytes), S_OK);
    EXPECT_EQ(ks->KsEvent(nullptr, 0, nullptr, 0, &bytes), S_OK);
}

TEST_F(InputPin, PassesSamplesOnOnlyWhileRunning) {
    ComPtr<CInPin> in = NewInPin();
    ASSERT_EQ(in->InitFromSource(m_source.Get()), S_OK);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(in->GetAvailableTypeAt(0, &type), S_OK);
    ComPtr<COutPin> out = RunningOutPin(in.Get(), type.Get());
    // Linking and starting the output pin may have raised events already; they are drained so the
    // counts in the loop cover samples alone.
    DrainEvents(m_owner.Get());

    struct Case {
        // Run comes last, which leaves the pin running for the null-sample and unlinked checks
        // after the loop.
        DeviceStreamState state;
        size_t queued;
    } cases[] = {
        {DeviceStreamState_Stop, 0},
        {DeviceStreamState_Pause, 0},
        {DeviceStreamState_Disabled, 0},
        {DeviceStreamState_Run, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        in->SetStreamState(c.state);
        ComPtr<IMFSample> sample = WholeFrameSample(type.Get());
        const ULONG before = RefCount(sample.Get());
        // S_OK comes back whether the sample is queued or dropped, so the result can't show which
        // happened. The queue length, the event count and the reference count do.
        EXPECT_EQ(in->ForwardSample(sample.Get()), S_OK);
        if (out->GetExecutor()) out->GetExecutor()->WaitForAll();  // the task road queues asynchronously
        EXPECT_EQ(out->GetPinQueue()->GetSampleCount(), c.queued);
        // One METransformHaveOutput goes out for each queued sample and none for a dropped one.
        // The drain also empties the event queue for the next round.
        EXPECT_EQ(CountEvents(DrainEvents(m_owner.Get()), METransformHaveOutput), c.queued);
        // The caller keeps its reference; a queued sample carries the list's and the consumer's.
        EXPECT_EQ(RefCount(sample.Get()), before + 2 * c.queued);
        // Takes this round's sample out of the queue, so that each state is counted from an empty
        // one.
        out->FlushQueue();
    }
    EXPECT_EQ(in->ForwardSample(nullptr), S_OK);
    // Cuts the link but leaves the stream state at Run, so the last call tests the missing output
    // pin and not the state check: the sample is dropped and the result is still S_OK.
    in->ReleaseLinks();
    EXPECT_EQ(in->GetLinkedOutputPin(), nullptr);
    EXPECT_EQ(in->ForwardSample(NewSample().Get()), S_OK) << "running without a link";
}

TEST_F(InputPin, InputChangeHandshake) {
    ComPtr<CInPin> pin = NewInPin();
    ASSERT_EQ(pin->InitFromSource(m_source.Get()), S_OK);
    ComPtr<IMFMediaType> preferred = VideoType(MFVideoFormat_NV12, 640, 480);
    // State and type together form the request that the pipeline reads back through
    // GetInputStreamPreferredState. The type comes back as the same object, not a copy, and either
    // out pointer may be null.
    pin->SetPreferredStreamState(DeviceStreamState_Run);
    pin->SetPreferredMediaType(preferred.Get());

    DeviceStreamState state = DeviceStreamState_Stop;
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(pin->GetInputStreamPreferredState(&state, &type), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Run);
    EXPECT_EQ(type.Get(), preferred.Get());
    EXPECT_EQ(pin->GetInputStreamPreferredState(nullptr, nullptr), S_OK);

    // The pipeline answers on its own thread; a null type is allowed.
    std::future<HRESULT> wait = std::async(std::launch::async, [&] { return pin->WaitForSetInputPinMediaChange(); });
    // This may run before the waiting thread has reached its wait. The test passes in both orders
    // because the answer stays set until a wait takes it.
    ASSERT_EQ(pin->SetInputStreamState(nullptr, DeviceStreamState_Run), S_OK);
    EXPECT_EQ(wait.get(), S_OK);
    EXPECT_EQ(pin->GetStreamState(), DeviceStreamState_Run);
    ComPtr<IMFMediaType> current;
    // An answer with a null type sets the state but no current type, and it also ends the request:
    // the preferred type read next is null.
    EXPECT_EQ(pin->GetMediaType(&current), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(pin->GetInputStreamPreferredState(&state, &type), S_OK);
    EXPECT_EQ(type, nullptr);

    // An answer the pipeline gives unasked does not stand in for the next request's answer.
    ASSERT_EQ(pin->SetInputStreamState(nullptr, DeviceStreamState_Run), S_OK);
    // Posting a new request discards the unasked answer given just before. Without that the wait
    // below would return at once with an answer that belongs to no request.
    pin->SetPreferredStreamState(DeviceStreamState_Stop);
    wait = std::async(std::launch::async, [&] { return pin->WaitForSetInputPinMediaChange(); });
    // A timeout is the wanted result: the waiter is still blocked after 50 ms because nobody has
    // answered the new request yet.
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(pin->SetInputStreamState(nullptr, DeviceStreamState_Stop), S_OK);
    EXPECT_EQ(wait.get(), S_OK);

    // Shutdown's unlinking wakes a waiter, and every later wait, with MF_E_SHUTDOWN.
    wait = std::async(std::launch::async, [&] { return pin->WaitForSetInputPinMediaChange(); });
    // The previous wait used up its answer, so this waiter can end only through ReleaseLinks. The
    // shutdown mark is permanent, so the result is the same if the thread starts waiting after
    // this call.
    pin->ReleaseLinks();
    EXPECT_EQ(wait.get(), MF_E_SHUTDOWN);
    EXPECT_EQ(pin->WaitForSetInputPinMediaChange(), MF_E_SHUTDOWN);
}

// Each edge becomes edge / frame size * 2^31, horizontal edges by width and vertical ones by
// height. For 480 of 1920 that is a quarter, 0x20000000; for 1 of 3 it is 715827882.67, which
// rounds to 0x2AAAAAAB, and -1 of 3 rounds to -715827883, away from zero.
TEST(NormalizeRectQ31, RoundsHalfAwayFromZeroAndStaysInRange) {
    struct Case {
        RECT in;
        SIZE frame;
        // The range isn't symmetric: +1.0 would be 2^31 and is clamped to 0x7FFFFFFF, while -1.0
        // is exactly 0x80000000 and fits. One zero dimension clears all four edges, so a 1920 by 0
        // frame gives left 0 although 10 / 1920 could be computed.
        RECT expected;
    } cases[] = {
        {{480, 270, 1440, 810}, {1920, 1080}, {0x20000000, 0x20000000, 0x60000000, 0x60000000}},
        {{1, 0, 2, 0}, {3, 3}, {0x2AAAAAAB, 0, 0x55555555, 0}},
        {{-1, 0, 0, 0}, {3, 3}, {-715827883, 0, 0, 0}},
        // The frame edge is 2^31, one past the largest value: clamped.
        {{0, 0, 1920, 1080}, {1920, 1080}, {0, 0, 0x7FFFFFFF, 0x7FFFFFFF}},
        {{-1920, 0, 0, 0}, {1920, 1080}, {LONG(0x80000000), 0, 0, 0}},
        // A frame without area has no fractions.
        {{10, 10, 20, 20}, {0, 1080}, {0, 0, 0, 0}},
        {{10, 10, 20, 20}, {1920, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const RECT r = NormalizeRectQ31(c.in, c.frame);
        // RECT has no equality operator, so the edges are compared one at a time, which also makes
        // a failure name the edge.
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

}  // namespace
