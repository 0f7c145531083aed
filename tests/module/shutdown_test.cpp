// Shutdown: the transform leaves the frame road in order and refuses a second time.
#include <gtest/gtest.h>

#include "module/road_rig.h"

using roadtest::RoadRig;
using Microsoft::WRL::ComPtr;

namespace {

TEST(Shutdown, RightAfterConstructionThenAgain) {
    ComPtr<IMFDeviceTransform> transform = moduletest::NewTransform();
    ComPtr<IMFShutdown> shutdown;
    ASSERT_EQ(transform.As(&shutdown), S_OK);
    EXPECT_EQ(shutdown->Shutdown(), S_OK);
    EXPECT_EQ(shutdown->Shutdown(), MF_E_SHUTDOWN);
}

TEST(Shutdown, ReleasesEveryPinAndLeavesThemWithoutTheTransformsFace) {
    moduletest::TraceCapture trace;
    RoadRig rig;
    rig.StartStreaming();
    CQsDMFT* dmft = rig.Dmft();
    dmft->m_bWaitZrhCustomize = 1;  // a colour camera waits for the (never started) ZRH task
    ComPtr<COutPin> outPin = rig.OutPin();
    // As for a stream with a plug-in: the pin carries the transform's KS face.
    ComPtr<IKsControl> ks;
    ASSERT_EQ(rig.Transform()->QueryInterface(IID_PPV_ARGS(&ks)), S_OK);
    ASSERT_EQ(outPin->SetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, ks.Get()), S_OK);
    ks.Reset();
    ComPtr<IUnknown> face;

    EXPECT_EQ(dmft->Shutdown(), S_OK);
    EXPECT_EQ(trace.Count("wait future exception: std::future_error: No associated state\n"), 1u);
    EXPECT_TRUE(dmft->m_InputPins.empty());
    EXPECT_TRUE(dmft->m_OutputPins.empty());
    EXPECT_EQ(outPin->GetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, IID_PPV_ARGS(&face)),
              MF_E_ATTRIBUTENOTFOUND);
    DWORD inputs = 0, outputs = 0;
    EXPECT_EQ(rig.Transform()->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(outputs, 1u);  // the counts stay

    // No pins: samples are refused and still released; a second shutdown is refused.
    ComPtr<IMFSample> sample;
    sample.Attach(roadtest::NewSample());
    sample->AddRef();
    EXPECT_EQ(rig.Transform()->ProcessInput(0, sample.Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(sample->AddRef(), 2u);
    sample->Release();
    EXPECT_EQ(rig.Transform()->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), E_INVALIDARG);
    EXPECT_EQ(dmft->Shutdown(), MF_E_SHUTDOWN);
}

}  // namespace
