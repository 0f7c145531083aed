// VP_SwShutter: the software shutter detector, a stage-0 processor that only reads pixels. For the
// first 31 frames after it is armed it compares each frame's mean luma with a black threshold:
// a dark frame while automatic exposure and automatic shutter speed are on counts as a closed
// shutter and switches the privacy processor to its shutter-on picture; a bright one switches it
// off again (unless the camera's privacy control is on). Then it switches itself off until the
// output pin re-arms it.
//
// Threads: Process on the pin's sample threads (several frames may be in flight); Rearm on the
// thread that stops the privacy monitor; the monitor and the merge step read the shutter flag.
// It takes no lock of its own: every field is a single word, the count an atomic add.
#pragma once
#include <windows.h>

#include <atomic>
#include <span>

#include "common/ModuleList.h"

#include "controls/TransformState.h"
#include "processors/BaseVideoProcessor.h"

class CQsDMFT;

// A list of camera modules that get one black threshold (mean luma 0..255).
struct ShutterThresholdList {
    UINT32 threshold;
    std::span<const UsbModuleId> modules;
};

class VP_SwShutter final : public CBaseVideoProcessor {
public:
    // Frames evaluated per arming.
    static constexpr UINT32 kEvaluatedFrames = 31;
    static constexpr UINT32 kDefaultBlackThreshold = 45;
    // The black threshold of the detector for a camera module: 45, or the value of the last of
    // the threshold lists (35, 25, 20, 13, 8, in that order) that holds the module.
    static UINT32 BlackThresholdFor(USHORT vid, USHORT pid);
    // The same walk over any lists: the last list holding the module wins.
    static UINT32 BlackThresholdIn(std::span<const ShutterThresholdList> lists, USHORT vid, USHORT pid);
    // Modules that get no detector.
    static bool IsShutterExempt(USHORT vid, USHORT pid);

    // Watches camera-control id 8 (privacy) without observing it; stage 0, name "VP_SwShutter",
    // armed. Holds a reference on the owner (may be null) for its life.
    explicit VP_SwShutter(CQsDMFT* owner);
    ~VP_SwShutter() override = default;

    void OnPropertyChange(BaseProperty* property) override;
    // Notes the output format, which selects the luma layout.
    HRESULT ChangeMediaType(IMFMediaType* type) override;
    // E_DROPFRAME when no buffer is lent.
    HRESULT Process(CSampleManager* manager) override;
    HRESULT Process(IMFSample** sample, IMFMediaType* type) override;
    // The detection over one packed frame; E_INVALIDARG for a null, empty or zero-sized frame.
    // A compressed or RGB24 frame, or one shorter than its layout, is skipped without a read.
    HRESULT Process(BYTE* buffer, UINT32 width, UINT32 height, UINT32* length) override;
    HRESULT Process() override { return E_NOTIMPL; }
    BOOL GetEnableProcess() override;

    // Mean luma of packed 4:2:2 (the even bytes below 2 w h) and of NV12 (the first w h bytes);
    // 0xFFFFFFFF for null data. The caller guarantees the bytes.
    static UINT32 CalYMeanFromYUY2(const BYTE* data, UINT32 width, UINT32 height);
    static UINT32 CalYMeanFromNV12(const BYTE* data, UINT32 width, UINT32 height);

    // Set by the customisation right after construction.
    void SetBlackThreshold(UINT32 threshold) { m_iBlackThreshold.store(threshold, std::memory_order_relaxed); }
    // The output pin's re-arming when its privacy monitor stops: count 0, enabled.
    void Rearm();
    // The last evaluated frame counted as a closed shutter. Any thread.
    BOOL IsShutterOn() const { return m_bShutterOn.load(std::memory_order_relaxed) != 0; }
    UINT32 SampleCount() const { return m_nSampleNum.load(std::memory_order_relaxed); }

private:
    // Whether the frame holds its whole layout; FALSE (logged) for formats that carry no luma
    // plane to read.
    bool HasLumaLayout(UINT32 width, UINT32 height, UINT32 length) const;
    // The result of one evaluated frame, on the shutter state, the transform and the privacy
    // processor of the same pin.
    void ApplyResult(UINT32 count, UINT32 mean);

    std::atomic<UINT32> m_nSampleNum{0};     // frames evaluated since the last arming
    std::atomic<UINT32> m_dstFormat{0x100};  // format code of the pin's output type (YUY2 first)
    std::atomic<BYTE> m_bShutterOn{0};
    std::atomic<UINT32> m_iBlackThreshold{0};
    CQsDMFT* m_pDMFT;  // referenced by m_ownerRef for the processor's life
    TransformRef m_ownerRef;
};
