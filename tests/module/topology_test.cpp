// Stream topology: the pins made from the driver's streams, their bridging, and the pipeline's
// topology queries.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "controls/BaseController.h"
#include "module/init_rig.h"
#include "outpin/IROutPin.h"
#include "outpin/NullOutPin.h"
#include "outpin/OutPin.h"
#include "pins/basepin.h"
#include "vendor/QvsIRCam.h"

using inittest::InitRig;
using inittest::RigOptions;
using Microsoft::WRL::ComPtr;

namespace {

std::vector<DWORD> OutputIds(CQsDMFT* dmft) {
    std::vector<DWORD> ids;
    for (COutPin* pin : dmft->m_OutputPins) ids.push_back(pin->GetStreamId());
    return ids;
}

GUID OutputCategory(IMFDeviceTransform* transform, DWORD id) {
    ComPtr<IMFAttributes> attributes;
    GUID category = GUID_NULL;
    if (SUCCEEDED(transform->GetOutputStreamAttributes(id, &attributes)))
        (void)attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category);
    return category;
}

TEST(Topology, ThreeStreamColourCameraMirrorsEveryStream) {
    InitRig rig(inittest::LoadProfile(sim::kProfileRgbThreeStream));
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    IMFDeviceTransform* transform = rig.Transform();

    DWORD inputs = 0, outputs = 0;
    ASSERT_EQ(transform->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(inputs, 3u);
    EXPECT_EQ(outputs, 3u);
    EXPECT_EQ(OutputIds(dmft), (std::vector<DWORD>{0, 1, 2}));
    EXPECT_EQ(dmft->m_outputToInputStreamMap, (std::map<DWORD, DWORD>{{0, 0}, {1, 1}, {2, 2}}));

    for (const sim::StreamProfile& stream : rig.Profile().streams) {
        SCOPED_TRACE(stream.id);
        EXPECT_EQ(OutputCategory(transform, stream.id), stream.category);
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(transform->GetOutputStreamAttributes(stream.id, &attributes), S_OK);
        EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_DEVICESTREAM_STREAM_ID, 99), stream.id);

        COutPin* out = dmft->FindOutputPinById(stream.id);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out->GetPinQueue(), nullptr);
        EXPECT_EQ(dmft->m_InputPins[stream.id]->GetLinkedOutputPin(), out);
        // Every source type is offered (first, in the source's order) and mapped to itself.
        ASSERT_GE(out->GetAvailableTypeCount(), stream.formats.size());
        for (DWORD i = 0; i < stream.formats.size(); ++i) {
            ComPtr<IMFMediaType> offered;
            ASSERT_EQ(transform->GetOutputAvailableType(stream.id, i, &offered), S_OK);
            sim::VideoFormat format;
            ASSERT_EQ(sim::VideoFormatFromMediaType(offered.Get(), &format), S_OK);
            EXPECT_EQ(format, stream.formats[i]) << i;
            ComPtr<IMFMediaType> input;
            EXPECT_EQ(out->GetInputTypeFromFormatMap(offered.Get(), &input), S_OK) << i;
        }
    }
    // The driver's faces and the controller were bound on the way.
    EXPECT_NE(dmft->m_spVideoProcAmp, nullptr);
    EXPECT_NE(dmft->m_pController, nullptr);
    EXPECT_EQ(dmft->m_bIsIRCamera, 0u);
}

TEST(Topology, StillStreamLosesItsOutputPinWhenSuppressed) {
    struct Case {
        const char* name;
        bool disableStillPin;  // m_deviceConfig.DisableStillPin
        USHORT vid, pid;
        std::vector<DWORD> outputs;
    } cases[] = {
        {"offered", false, 0x2C7E, 0x4A13, {0, 1, 2}},
        {"configuration", true, 0x2C7E, 0x4A13, {0, 2}},
        {"listed module", false, 0x3A9C, 0x0F12, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRig rig(inittest::MakeProfile(sim::CameraKind::Rgb, c.vid, c.pid,
                                          {PIN_CATEGORY_CAPTURE, PINNAME_VIDEO_STILL, PIN_CATEGORY_PREVIEW}));
        CQsDMFT* dmft = rig.Dmft();
        // Pin creation alone, after the source is bound as InitializeTransform binds it.
        dmft->m_spSourceTransform = &rig.Source();
        dmft->m_dwVID = c.vid;
        dmft->m_dwPID = c.pid;
        dmft->m_deviceConfig.DisableStillPin = c.disableStillPin ? 1 : 0;
        DWORD inputs = 0, outputs = 0;
        {
            CAutoLock lock(&dmft->m_csMain);
            ASSERT_EQ(dmft->InitPins(&inputs, &outputs, dmft), S_OK);
        }
        EXPECT_EQ(inputs, 3u);
        EXPECT_EQ(outputs, c.outputs.size());
        EXPECT_EQ(OutputIds(dmft), c.outputs);
        EXPECT_EQ(dmft->m_outputToInputStreamMap.count(1), c.outputs.size() == 3 ? 1u : 0u);
        EXPECT_EQ(dmft->m_InputPins.size(), 3u);  // the still stream keeps its input pin
        dmft->Shutdown();
    }
}

// A controller that records the pin its customisation is given.
class RecordingController final : public BaseController {
public:
    RecordingController() : BaseController(nullptr, nullptr, nullptr, nullptr) {}
    void InitCustomize(COutPin* outPin, CQsDMFT*) override {
        ++calls;
        given = outPin;
    }
    int calls = 0;
    COutPin* given = nullptr;
};

// The customisation gets the transform's own pin of stream 0, or none (a suppressed still stream):
// never the null pin that every transform of the process shares.
TEST(Topology, CustomisationGetsTheOwnPinOfStreamZeroOrNone) {
    struct Case {
        const char* name;
        std::initializer_list<GUID> streams;
        bool pinZero;
    } cases[] = {
        {"capture stream 0", {PIN_CATEGORY_CAPTURE, PINNAME_VIDEO_STILL}, true},
        {"suppressed still stream 0", {PINNAME_VIDEO_STILL, PIN_CATEGORY_CAPTURE}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitRig rig(inittest::MakeProfile(sim::CameraKind::Rgb, 0x3A9C, 0x0F12, c.streams));
        auto* controller = new RecordingController();
        rig.Dmft()->m_pController = controller;  // taken instead of making one
        ASSERT_EQ(rig.Initialize(), S_OK);
        EXPECT_EQ(controller->calls, 1);
        EXPECT_EQ(controller->given, rig.Dmft()->FindOutputPinById(0));
        EXPECT_EQ(controller->given != nullptr, c.pinZero);
        EXPECT_NE(controller->given, static_cast<COutPin*>(CNullOutPin::GetInstance()));
    }
}

TEST(Topology, IrCameraGetsOneIrOutputPinForStreamZero) {
    InitRig rig(inittest::MakeProfile(sim::CameraKind::Ir, 0x2C7E, 0x4A36, {PIN_CATEGORY_CAPTURE, PIN_CATEGORY_PREVIEW}));
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    EXPECT_EQ(dmft->m_bIsIRCamera, 1u);
    ASSERT_NE(dmft->m_pIRCam, nullptr);
    EXPECT_EQ(dmft->m_InputPins.size(), 2u);
    ASSERT_EQ(OutputIds(dmft), std::vector<DWORD>{0});
    auto* irPin = dynamic_cast<CIROutPin*>(dmft->m_OutputPins[0]);
    ASSERT_NE(irPin, nullptr);
    EXPECT_EQ(irPin->GetIRCam(), dmft->m_pIRCam);

    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(rig.Transform()->GetOutputStreamAttributes(0, &attributes), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0), 2u);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_DEVICESTREAM_STREAM_ID, 99), 0u);
    EXPECT_EQ(dmft->GetOutPinOrNullPin(), irPin);
    // Without the listed module and revision the IR preview workaround is off.
    EXPECT_EQ(dmft->m_pIRCam->m_bIRPreviewWorkaround, 0u);
}

TEST(Topology, IrPreviewWorkaroundOnlyForListedModuleAndFirmware) {
    struct Case {
        USHORT pid;
        USHORT firmware;
        UINT32 workaround;
    } cases[] = {{0xBC7F, 0x0107, 1}, {0xBC83, 0x0107, 1}, {0xBC7F, 0x0108, 0}, {0xBC99, 0x0107, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pid << " fw " << c.firmware);
        RigOptions options;
        options.vendorUnit = true;
        options.chip.firmwareRevision = c.firmware;
        InitRig rig(inittest::MakeProfile(sim::CameraKind::Ir, 0x6B1F, c.pid, {PIN_CATEGORY_CAPTURE}), options);
        moduletest::TraceCapture trace;
        ASSERT_EQ(rig.Initialize(), S_OK);
        ASSERT_NE(rig.Dmft()->m_pIRCam, nullptr);
        EXPECT_EQ(rig.Dmft()->m_pIRCam->m_bIRPreviewWorkaround, c.workaround);
        EXPECT_EQ(trace.Logged("<DMFT> Need to apply 6B1F/BC7F workaround\n"), c.workaround == 1);
    }
}

TEST(Topology, GetStreamIdsRefusesEitherShortArray) {
    InitRig rig(inittest::LoadProfile(sim::kProfileRgbThreeStream));
    ASSERT_EQ(rig.Initialize(), S_OK);
    IMFDeviceTransform* transform = rig.Transform();

    struct Case {
        DWORD inputSize, outputSize;
        bool nullInput;
        HRESULT expected;
        std::vector<DWORD> inputs, outputs;  // expected contents on success
    } cases[] = {
        {3, 3, false, S_OK, {0, 1, 2}, {0, 1, 2}},
        {5, 5, false, S_OK, {0, 1, 2, 77, 77}, {0, 1, 2, 77, 77}},
        {1, 5, false, MF_E_BUFFERTOOSMALL, {}, {}},
        {5, 1, false, MF_E_BUFFERTOOSMALL, {}, {}},
        {1, 1, false, MF_E_BUFFERTOOSMALL, {}, {}},
        {3, 3, true, E_POINTER, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputSize << "x" << c.outputSize << (c.nullInput ? " null" : ""));
        std::vector<DWORD> in(c.inputSize, 77), out(c.outputSize, 77);
        EXPECT_EQ(transform->GetStreamIDs(c.inputSize, c.nullInput ? nullptr : in.data(), c.outputSize, out.data()),
                  c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(in, c.inputs);
            EXPECT_EQ(out, c.outputs);
        }
    }

    // After Shutdown the counts stay, the pins are gone: nothing is read past the emptied lists.
    ASSERT_EQ(rig.Dmft()->Shutdown(), S_OK);
    std::vector<DWORD> in(3, 77), out(3, 77);
    EXPECT_EQ(transform->GetStreamIDs(3, in.data(), 3, out.data()), S_OK);
    EXPECT_EQ(in, (std::vector<DWORD>{77, 77, 77}));
}

TEST(Topology, TypeAndAttributeQueriesAnswerByStreamId) {
    InitRig rig(inittest::LoadProfile(sim::kProfileRgbThreeStream));
    ASSERT_EQ(rig.Initialize(), S_OK);
    IMFDeviceTransform* transform = rig.Transform();
    ComPtr<IMFMediaType> type;
    ComPtr<IMFAttributes> attributes;

    EXPECT_EQ(transform->GetInputAvailableType(9, 0, &type), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(transform->GetInputAvailableType(0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(transform->GetInputAvailableType(1, 2, &type), MF_E_NO_MORE_TYPES);  // the still stream has two
    EXPECT_EQ(transform->GetInputAvailableType(1, 1, &type), S_OK);
    EXPECT_EQ(transform->GetOutputAvailableType(9, 0, &type), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(transform->GetOutputAvailableType(0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(transform->GetOutputAvailableType(0, 1000, &type), MF_E_NO_MORE_TYPES);

    // The offered type is a copy: changing it leaves the pin's list alone.
    ComPtr<IMFMediaType> first, again;
    ASSERT_EQ(transform->GetOutputAvailableType(2, 0, &first), S_OK);
    ASSERT_EQ(first->SetUINT32(MF_MT_INTERLACE_MODE, 7), S_OK);
    ASSERT_EQ(transform->GetOutputAvailableType(2, 0, &again), S_OK);
    EXPECT_NE(MFGetAttributeUINT32(again.Get(), MF_MT_INTERLACE_MODE, 0), 7u);

    IMFMediaType* current = reinterpret_cast<IMFMediaType*>(0x1);  // must be cleared
    EXPECT_EQ(transform->GetOutputCurrentType(0, &current), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(transform->GetOutputCurrentType(9, &current), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(transform->GetOutputCurrentType(0, nullptr), E_INVALIDARG);
    current = reinterpret_cast<IMFMediaType*>(0x1);
    EXPECT_EQ(transform->GetInputCurrentType(0, &current), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(transform->GetInputCurrentType(9, &current), MF_E_INVALIDSTREAMNUMBER);

    EXPECT_EQ(transform->GetInputStreamAttributes(9, &attributes), E_INVALIDARG);
    EXPECT_EQ(transform->GetOutputStreamAttributes(9, &attributes), E_INVALIDARG);
    EXPECT_EQ(transform->GetInputStreamAttributes(0, nullptr), E_INVALIDARG);
    {
        moduletest::TraceCapture trace;
        ASSERT_EQ(transform->GetInputStreamAttributes(1, &attributes), S_OK);
        GUID category = GUID_NULL;
        ASSERT_EQ(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
        EXPECT_EQ(category, PINNAME_VIDEO_STILL);
        UINT32 count = 0;
        ASSERT_EQ(attributes->GetCount(&count), S_OK);
        EXPECT_TRUE(trace.Logged("<DMFT> count=" + std::to_string(count) + "\n"));
    }
    {
        // Every key is listed on a line of its own, by name or, without one, by its GUID.
        static const GUID kUnnamed = {0x1d2c3b4a, 0x5e6f, 0x4a7b, {0x8c, 0x9d, 0xae, 0xbf, 0xc0, 0xd1, 0xe2, 0xf3}};
        ASSERT_EQ(attributes->SetUINT32(kUnnamed, 7), S_OK);
        UINT32 count = 0;
        ASSERT_EQ(attributes->GetCount(&count), S_OK);
        moduletest::TraceCapture trace;
        ASSERT_EQ(transform->GetInputStreamAttributes(1, &attributes), S_OK);
        EXPECT_TRUE(trace.Logged("<DMFT> count=" + std::to_string(count) + "\n"));
        std::vector<std::string> listed;
        for (const std::string& line : trace.Lines())
            if (line.rfind("<DMFT> Attribute_", 0) == 0) listed.push_back(line);
        EXPECT_EQ(listed.size(), count);
        for (const std::string& line : listed) EXPECT_EQ(line.find("Name= "), std::string::npos) << line;
        EXPECT_TRUE(trace.Logged("<DMFT> Attribute_guid={1D2C3B4A-5E6F-4A7B-8C9D-AEBFC0D1E2F3} type=UINT32 value=7 \n"));
        EXPECT_TRUE(trace.Logged("<DMFT> Attribute_Name=MF_DEVICESTREAM_STREAM_CATEGORY type=GUID value=PIN_CATEGORY_STILL \n"));
        EXPECT_TRUE(trace.Logged("<DMFT> Attribute_Name=MF_DEVICESTREAM_STREAM_ID type=UINT32 value=1 \n"));
    }
}

TEST(Topology, StreamWithoutTypesFailsInitialisationAndLeavesNoPins) {
    RigOptions options;
    options.typelessStream = 1;
    InitRig rig(inittest::LoadProfile(sim::kProfileRgbThreeStream), options);
    moduletest::TraceCapture trace;
    EXPECT_TRUE(FAILED(rig.Initialize()));
    CQsDMFT* dmft = rig.Dmft();
    EXPECT_TRUE(dmft->m_InputPins.empty());
    EXPECT_TRUE(dmft->m_OutputPins.empty());
    EXPECT_TRUE(dmft->m_outputToInputStreamMap.empty());
    EXPECT_EQ(dmft->m_spSourceTransform, nullptr);
    EXPECT_EQ(dmft->m_spIkscontrol, nullptr);
    DWORD inputs = 9, outputs = 9;
    ASSERT_EQ(rig.Transform()->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(inputs + outputs, 0u);
    EXPECT_TRUE(trace.Logged("<DMFT>Something inportan is NULL so return S_UNEXPECTED\n"));
}

TEST(Topology, ShutdownUnlinksThePinsSoTheTransformCanGo) {
    InitRig rig(inittest::LoadProfile(sim::kProfileRgbThreeStream));
    CQsDMFT* dmft = rig.Dmft();
    const LONG before = dmft->m_nRefCount.load();
    ASSERT_EQ(rig.Initialize(), S_OK);
    EXPECT_GT(dmft->m_nRefCount.load(), before);  // each pin holds the transform
    ASSERT_EQ(dmft->Shutdown(), S_OK);
    EXPECT_TRUE(dmft->m_InputPins.empty());
    EXPECT_TRUE(dmft->m_OutputPins.empty());
    EXPECT_EQ(dmft->m_nRefCount.load(), before);  // input and output pins no longer hold each other
}

// The pipeline may ask for the offered types while another thread shuts the transform down: each
// answer is a type or MF_E_INVALIDSTREAMNUMBER, never a pin that Shutdown has freed.
TEST(Topology, AvailableTypesWhileShuttingDown) {
    for (int round = 0; round < 20; ++round) {
        InitRig rig(inittest::LoadProfile(sim::kProfileRgbThreeStream));
        ASSERT_EQ(rig.Initialize(), S_OK);
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::thread asker([&] {
            while (!stop.load()) {
                ComPtr<IMFMediaType> type;
                const HRESULT hr = rig.Transform()->GetOutputAvailableType(0, 0, &type);
                EXPECT_TRUE(hr == S_OK || hr == MF_E_INVALIDSTREAMNUMBER) << std::hex << hr;
                EXPECT_EQ(type != nullptr, hr == S_OK);
                ++answered;
            }
        });
        while (answered.load() < 5) std::this_thread::yield();
        EXPECT_EQ(rig.Dmft()->Shutdown(), S_OK);
        stop = true;
        asker.join();
        ComPtr<IMFMediaType> type;
        EXPECT_EQ(rig.Transform()->GetOutputAvailableType(0, 0, &type), MF_E_INVALIDSTREAMNUMBER);
    }
}

// A stream with a plug-in gets it on its output pin, with the transform's IKsControl as the
// connection point; Shutdown removes that reference, so the transform can go.
TEST(Topology, PluginStreamGetsTheConnectionPointUntilShutdown) {
    static const GUID kPlugin = {0x5a6b7c8d, 0x1e2f, 0x4031, {0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8, 0x09}};
    InitRig rig(inittest::LoadProfile(sim::kProfileRgbThreeStream));
    ComPtr<IMFAttributes> sourceStream;
    ASSERT_EQ(rig.Source().GetOutputStreamAttributes(0, &sourceStream), S_OK);
    ASSERT_EQ(sourceStream->SetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, kPlugin), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    const LONG before = dmft->m_nRefCount.load();
    ASSERT_EQ(rig.Initialize(), S_OK);

    const struct {
        DWORD stream;
        bool plugin;
    } cases[] = {{0, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(rig.Transform()->GetOutputStreamAttributes(c.stream, &attributes), S_OK);
        GUID clsid = GUID_NULL;
        EXPECT_EQ(SUCCEEDED(attributes->GetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, &clsid)), c.plugin);
        ComPtr<IKsControl> point;
        EXPECT_EQ(SUCCEEDED(attributes->GetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT,
                                                   IID_PPV_ARGS(&point))),
                  c.plugin);
        if (c.plugin) {
            EXPECT_EQ(clsid, kPlugin);
            EXPECT_EQ(point.Get(), static_cast<IKsControl*>(dmft));
        }
    }
    ComPtr<IMFAttributes> pinZero = dmft->FindOutputPinById(0);
    ASSERT_EQ(dmft->Shutdown(), S_OK);
    ComPtr<IUnknown> point;
    EXPECT_EQ(pinZero->GetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, IID_PPV_ARGS(&point)),
              MF_E_ATTRIBUTENOTFOUND);
    pinZero.Reset();
    EXPECT_EQ(dmft->m_nRefCount.load(), before);
}

TEST(Topology, NullPinStandsInForAMissingStreamZero) {
    InitRig rig(inittest::LoadProfile(sim::kProfileRgbOneStream));
    ASSERT_EQ(rig.Initialize(), S_OK);
    CQsDMFT* dmft = rig.Dmft();
    COutPin* pin0 = dmft->GetOutPinOrNullPin();
    EXPECT_EQ(pin0, dmft->FindOutputPinById(0));
    ASSERT_EQ(dmft->Shutdown(), S_OK);

    COutPin* nullPin = dmft->GetOutPinOrNullPin();
    EXPECT_EQ(nullPin, CNullOutPin::GetInstance());
    EXPECT_EQ(dmft->GetOutPinOrNullPin(), nullPin);
    EXPECT_EQ(nullPin->GetStreamId(), 0u);
    EXPECT_EQ(nullPin->GetVideoProcessor("VP_Privacy"), nullptr);
    EXPECT_EQ(dmft->FindOutputPinById(0), nullptr);
}

}  // namespace
