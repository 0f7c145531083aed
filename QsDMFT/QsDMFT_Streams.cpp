// Stream states and the media-type change of a stream.
//
// A change of an output stream (SetOutputStreamState) is a handshake with the pipeline: both pins
// of the stream are disabled, the input type and state the change needs are set as the input
// pin's preferred ones, METransformInputStreamStateChanged asks the pipeline to apply them, and
// the transform waits, without its main lock, until the pipeline's SetInputStreamState answers.
// Then the output pin rebuilds its side for the new pair of types.
#include "QsDMFT.h"

#include <mferror.h>

#include <new>

#include "common/MediaTypeDump.h"
#include "common/RegistryHelpers.h"
#include "common/SystemInfo.h"
#include "common/TraceLog.h"
#include "controls/BaseController.h"
#include "outpin/OutPin.h"
#include "pins/basepin.h"
#include "vendor/ExtUnitBase.h"

using Microsoft::WRL::ComPtr;

namespace {

// Input-pin state to request, by (old output-pin state, requested state): the requested state,
// except from Disabled, which stays Disabled. Indices are DeviceStreamState values 0..3.
constexpr DeviceStreamState StreamStateTransition[4][4] = {
    {DeviceStreamState_Stop, DeviceStreamState_Pause, DeviceStreamState_Run, DeviceStreamState_Disabled},
    {DeviceStreamState_Stop, DeviceStreamState_Pause, DeviceStreamState_Run, DeviceStreamState_Disabled},
    {DeviceStreamState_Stop, DeviceStreamState_Pause, DeviceStreamState_Run, DeviceStreamState_Disabled},
    {DeviceStreamState_Disabled, DeviceStreamState_Disabled, DeviceStreamState_Disabled, DeviceStreamState_Disabled},
};

bool IsValidState(DeviceStreamState state) { return unsigned(state) <= unsigned(DeviceStreamState_Disabled); }

// Window-size registers of two customer modules (16-bit chip addresses of the low and high bytes
// of height - 1, then of width - 1).
struct WindowSizeRegisters {
    USHORT vid;
    USHORT pid;
    USHORT heightLow, heightHigh, widthLow, widthHigh;
};
constexpr WindowSizeRegisters kWindowSizeModules[] = {
    {0xE6C3, 0x7C9B, 0xC6BE, 0xC6BD, 0xC6C0, 0xC6BF},
    {0x6B1F, 0xB9D1, 0xC76D, 0xC76C, 0xC76F, 0xC76E},
};

constexpr USHORT kMakerChipVid = 0x7A4D;
// The customer class whose stream state is kept in the settings key, and whose IR cameras get
// their privacy control back at a start.
constexpr BYTE kStreamStateCustomerClass = 3;
constexpr USHORT kStopFixChipPid = 0x7E41;

const char* DumpText(CMediaTypeDump& dump) {
    const char* text = dump.DumpMediaType();
    return text ? text : "";
}

}  // namespace

// ---- Input-stream methods.

HRESULT CQsDMFT::SetInputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                     DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwFlags);
    FunctionTraceScope trace("CQsDMFT::SetInputStreamState");
    CAutoLock lock(&m_csMain);
    DMFT_LOG_FUNC("SetInputStreamState to %d\n\n", int(value));
    if (!IsValidState(value)) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CInPin* pin = nullptr;
    for (CInPin* candidate : m_InputPins)
        if (candidate && candidate->GetStreamId() == dwStreamID) pin = candidate;
    if (!pin) {
        DMFT_LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    const HRESULT hr = pin->SetInputStreamState(pMediaType, value);
    DMFT_LOG_FUNC("SetInputStreamState hr=0x%08X\n\n", unsigned(hr));
    return hr;
}

HRESULT CQsDMFT::GetInputStreamState(DWORD dwStreamID, DeviceStreamState* value) {
    FunctionTraceScope trace("CQsDMFT::GetInputStreamState");
    CAutoLock lock(&m_csMain);
    for (CInPin* pin : m_InputPins) {
        if (pin && pin->GetStreamId() == dwStreamID) {
            if (!value) return E_INVALIDARG;
            *value = pin->GetStreamState();
            return S_OK;
        }
    }
    return MF_E_INVALIDSTREAMNUMBER;
}

HRESULT CQsDMFT::GetInputStreamPreferredState(DWORD dwStreamID, DeviceStreamState* value, IMFMediaType** ppMediaType) {
    FunctionTraceScope trace("CQsDMFT::GetInputStreamPreferredState");
    CAutoLock lock(&m_csMain);
    if (!ppMediaType) return E_INVALIDARG;
    for (CInPin* pin : m_InputPins)
        if (pin && pin->GetStreamId() == dwStreamID) return pin->GetInputStreamPreferredState(value, ppMediaType);
    return MF_E_INVALIDSTREAMNUMBER;
}

HRESULT CQsDMFT::FlushInputStream(DWORD dwStreamIndex, DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwStreamIndex);
    UNREFERENCED_PARAMETER(dwFlags);
    return S_OK;
}

// ---- Output-stream methods.

HRESULT CQsDMFT::SetOutputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                      DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwFlags);
    FunctionTraceScope trace("CQsDMFT::SetOutputStreamState");
    CAutoLock lock(&m_csMain);
    LogInfo("<DMFT> SetOutputStreamState to %d, stream=%u\n", int(value), dwStreamID);
    const HRESULT hr = ChangeMediaTypeEx(dwStreamID, pMediaType, value);
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

HRESULT CQsDMFT::GetOutputStreamState(DWORD dwStreamID, DeviceStreamState* value) {
    FunctionTraceScope trace("CQsDMFT::GetOutputStreamState");
    CAutoLock lock(&m_csMain);
    if (!value) return E_INVALIDARG;
    COutPin* pin = FindOutputPinById(dwStreamID);
    if (!pin) return MF_E_INVALIDSTREAMNUMBER;
    *value = pin->GetStreamState();
    return S_OK;
}

HRESULT CQsDMFT::FlushOutputStream(DWORD dwStreamIndex, DWORD dwFlags) {
    UNREFERENCED_PARAMETER(dwFlags);
    FunctionTraceScope trace("CQsDMFT::FlushOutputStream");
    CAutoLock lock(&m_csMain);
    ComPtr<COutPin> pin = FindOutputPinById(dwStreamIndex);
    if (!pin) return E_INVALIDARG;
    const DeviceStreamState old = pin->SetStreamState(DeviceStreamState_Disabled);
    const HRESULT hr = pin->FlushQueue();
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;  // the pin stays Disabled
    }
    pin->SetStreamState(old);
    return S_OK;
}

// ---- The change of a stream.

void CQsDMFT::WaitForInitTasks(BOOL functionLines) {
    auto waitSlot = [&](std::future<void>& slot, const char* doneText) {
        try {
            if (!slot.valid()) throw std::future_error(std::future_errc::no_state);
            slot.get();
            if (functionLines)
                DMFT_LOG_FUNC("%s\n", doneText);
            else
                LogInfo("%s", doneText);
        } catch (const std::exception& e) {
            if (functionLines)
                DMFT_LOG_FUNC("wait future exception: %s\n\n", e.what());
            else
                LogInfo("wait future exception: %s\n", e.what());
        }
    };
    if (m_bWaitZrhCustomize && !m_bIsIRCamera) waitSlot(m_zrhCustomizeTask, "Wait Init ZRH Customize Complete\n");
    if (m_depthInitTask.valid()) waitSlot(m_depthInitTask, "Wait Init Depth Complete\n");
    if (m_ainrInitTask.valid()) waitSlot(m_ainrInitTask, "Wait Init AINR Complete\n");
}

HRESULT CQsDMFT::WaitForInputPinAnswer(CInPin* pInPin) {
    // The caller of SetOutputStreamState holds the main lock once, ChangeMediaTypeEx's own callers
    // perhaps more: leave it completely so the pipeline's SetInputStreamState can run, and come
    // back as deep as before.
    CRITICAL_SECTION* main = m_csMain.Get();
    const LONG depth = main->RecursionCount;
    for (LONG i = 0; i < depth; ++i) LeaveCriticalSection(main);
    const HRESULT hr = pInPin->WaitForSetInputPinMediaChange();
    for (LONG i = 0; i < depth; ++i) EnterCriticalSection(main);
    return hr;
}

void CQsDMFT::HardwareFixBeforeStop() {
    if (m_dwICVid != kMakerChipVid) {
        LogInfo("<DMFT>It is not Quorvex chip, skipp HardwareFixBeforeStop, m_dwICVid = %04x  !!!\n",
                unsigned(m_dwICVid));
        return;
    }
    if (m_dwICPid != kStopFixChipPid) return;
    BYTE value = 0;
    if (FAILED(cmdXMemRead(0x4010, 0x0030, &value)) || !(value & 0x01)) return;
    if (FAILED(cmdXMemRead(0x401E, 0x00C8, &value))) return;
    (void)cmdXMemWrite(0x401E, 0x00C8, BYTE(value & 0xCF));
}

void CQsDMFT::PrepareDeviceForPreview(COutPin* pOutPin) {
    (void)GetFWInfo_VendorCmd();
    HardwareFixBeforePreview();
    WriteCustomerModuleStartFixes();
    if (m_bBD2AWorkAround) {
        LogInfo("<DMFT> m_b6b1fBD2A_Workaround read/write register\n");
        struct Pair {
            USHORT first, second;
        };
        static constexpr Pair kPairs[] = {{0xD197, 0xD198}, {0xD199, 0xD19A}};
        for (const Pair& pair : kPairs) {
            BYTE a = 0xFF, b = 0xFF;
            const HRESULT hrA = cmdXMemRead(pair.first, &a);
            const HRESULT hrB = cmdXMemRead(pair.second, &b);
            if (pair.first == 0xD197)
                LogInfo("<DMFT> 0xd197 = %x, 0xd198 = %x\n", unsigned(a), unsigned(b));
            else
                LogInfo("<DMFT> 0xd199 = %x, 0xd19A = %x\n", unsigned(a), unsigned(b));
            if (SUCCEEDED(hrA) && SUCCEEDED(hrB) && a == 0 && b == 0) (void)cmdXMemWrite(pair.first, BYTE(1));
        }
    }
    if (!m_bIsIRCamera) SetPelkarKDVMode();
    if (m_bIsIRCamera && m_MainSubscriber == kStreamStateCustomerClass) RestoreIRPrivacyControl();
    if (m_bIsIRCamera && m_bHLKRunning) SetYelkIRCertificationControl();
    if (!m_bIsIRCamera) PelkarKDVInitFix(pOutPin, m_dwVID, m_dwPID);
}

HRESULT CQsDMFT::SendStreamEvent(MediaEventType met, REFGUID guidExtendedType, DWORD dwStreamId) {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = MFCreateMediaEvent(met, guidExtendedType, S_OK, nullptr, &event);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    hr = event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, dwStreamId);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    hr = QueueEventObject(event.Get());
    if (FAILED(hr)) DMFT_LOG_FAILED(hr);
    return hr;
}

// Working values of one change of a stream, shared by the steps of ChangeMediaTypeEx. Both pins
// are held for the whole change: Shutdown may release the transform's references during the wait.
struct CQsDMFT::StreamChange {
    DWORD outputStreamId = 0;
    DWORD inputStreamId = 0;
    DeviceStreamState reqState = DeviceStreamState_Stop;
    ComPtr<COutPin> outPin;
    ComPtr<CInPin> inPin;
    ComPtr<IMFMediaType> newType;           // the output pin's own listed type, or null
    ComPtr<IMFMediaType> inputCurrentType;  // the input pin's type before the change
    ComPtr<IMFMediaType> inputType;         // the input type the format map pairs with newType
    DeviceStreamState oldInState = DeviceStreamState_Stop;
    DeviceStreamState oldOutState = DeviceStreamState_Stop;  // Stop once a running stream restarts
    DeviceStreamState savedOutState = DeviceStreamState_Stop;
    DeviceStreamState newInState = DeviceStreamState_Stop;

    bool Stopping() const { return oldOutState == DeviceStreamState_Run && reqState == DeviceStreamState_Stop; }
    bool Starting() const { return oldOutState == DeviceStreamState_Stop && reqState == DeviceStreamState_Run; }
    // A failed change gives both pins their states back, so that the stream can be changed again.
    HRESULT Restore(HRESULT hr) {
        inPin->SetStreamState(oldInState);
        outPin->SetStreamState(savedOutState);
        return hr;
    }
};

HRESULT CQsDMFT::ChangeMediaTypeEx(DWORD dwOutputStreamID, IMFMediaType* pNewMediaType, DeviceStreamState reqState) {
    FunctionTraceScope trace("CQsDMFT::ChangeMediaTypeEx");
    CAutoLock lock(&m_csMain);
    StreamChange c;
    c.outputStreamId = dwOutputStreamID;
    c.reqState = reqState;
    HRESULT hr = FindStreamPins(c, pNewMediaType);
    if (FAILED(hr)) return hr;
    DisableStreamPins(c);
    if (c.oldOutState == DeviceStreamState_Run) LeaveRunState(c);
    if (KeepsCurrentType(c)) {
        LogInfo("<DMFT> Keep old mediatype on input pin %u \n", c.inputStreamId);
        return c.Restore(S_OK);
    }
    // A state the stream already has, without a type: nothing to ask the pipeline for.
    if (!c.newType && reqState == c.savedOutState) return c.Restore(S_OK);

    LogInfo("<DMFT> Changing Mediatype on input pin %u\n", c.inputStreamId);
    LogInfo("<DMFT> Checking new mediatype for input pin %u\n", c.inputStreamId);
    if (c.Stopping())
        PrepareStopRoad(c);
    else if (c.Starting())
        hr = PrepareStartRoad(c);
    else
        hr = PrepareOtherChange(c);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return c.Restore(hr);
    }
    hr = AskInputPinAndWait(c);
    if (FAILED(hr)) return hr;
    return CompleteStreamChange(c);
}

// Steps 1-4: nothing changes until both pins and the type are known.
HRESULT CQsDMFT::FindStreamPins(StreamChange& c, IMFMediaType* pNewMediaType) {
    if (!IsValidState(c.reqState)) {
        DMFT_LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    c.outPin = FindOutputPinById(c.outputStreamId);
    if (!c.outPin) return E_INVALIDARG;
    {
        ComPtr<IMFMediaType> current;
        (void)c.outPin->GetMediaType(&current);
        CMediaTypeDump oldDump(current.Get());
        LogInfo(" Pin:%u old MT:[%s] St:%d", c.outputStreamId, DumpText(oldDump), int(c.outPin->GetStreamState()));
        CMediaTypeDump newDump(pNewMediaType);
        LogInfo(" Pin:%u new MT:[%s] St:%d", c.outputStreamId, DumpText(newDump), int(c.reqState));
    }
    // The pin's own listed object stands for the new type from here on.
    if (pNewMediaType && !c.outPin->IsMediaTypeSupported(pNewMediaType, &c.newType)) return MF_E_INVALIDMEDIATYPE;
    auto mapped = m_outputToInputStreamMap.find(c.outputStreamId);
    if (mapped == m_outputToInputStreamMap.end()) return MF_E_INVALIDSTREAMNUMBER;
    for (CInPin* pin : m_InputPins)
        if (pin && pin->GetStreamId() == mapped->second) c.inPin = pin;
    if (!c.inPin) return MF_E_INVALIDSTREAMNUMBER;
    c.inputStreamId = c.inPin->GetStreamId();
    return S_OK;
}

// Steps 5-8: stop both pins, empty their queues, and work out the input state to ask for.
void CQsDMFT::DisableStreamPins(StreamChange& c) {
    c.outPin->m_bStartWorkQueueFlush.store(c.reqState != DeviceStreamState_Run ? 1 : 0, std::memory_order_relaxed);
    (void)c.inPin->GetMediaType(&c.inputCurrentType);
    c.oldInState = c.inPin->SetStreamState(DeviceStreamState_Disabled);
    c.oldOutState = c.outPin->SetStreamState(DeviceStreamState_Disabled);
    c.savedOutState = c.oldOutState;
    (void)c.outPin->FlushQueue();
    (void)c.inPin->FlushQueue();
    c.newInState = StreamStateTransition[c.oldOutState][c.reqState];
    LogInfo("<DMFT> oldOutPinState=%d, oldInputPinState=%d, reqState=%d, newRequestedInPinState=%d\n",
            int(c.oldOutState), int(c.oldInState), int(c.reqState), int(c.newInState));
}

void CQsDMFT::StopPreview() {
    LogInfo("stop preview  and the stop GLU thread !\n");
    StopCoverModeThread();
    m_bPreivew.store(0, std::memory_order_relaxed);
    m_dwInputFrameCount = 0;
    m_dwLastOutputFrame = 0;
    m_llFirstInputTime = 0;
    m_llLastInputTime = 0;
}

// Step 9: a running stream stops, or restarts for another type.
void CQsDMFT::LeaveRunState(StreamChange& c) {
    if (c.reqState == DeviceStreamState_Stop) {
        WaitForInitTasks(TRUE);
        StopPreview();
        m_bNeedRestoreZoom = 1;
        m_dmftState = DmftState_ChangingResolution;
        LogInfo("<DMFT State> stop stream -> change resolution\n");
        return;
    }
    if (c.reqState != DeviceStreamState_Run) return;
    LogInfo("m_pOutMediaType:%p", static_cast<void*>(m_pOutMediaType.Get()));
    if (m_bWaitZrhCustomize && !m_bIsIRCamera) {
        try {
            if (!m_zrhCustomizeTask.valid()) throw std::future_error(std::future_errc::no_state);
            m_zrhCustomizeTask.get();
            DMFT_LOG_FUNC("Wait Init ZRH Customize Complete\n\n");
        } catch (const std::exception& e) {
            DMFT_LOG_FUNC("wait future exception: %s\n\n", e.what());
        }
    }
    if (c.newType && m_pOutMediaType.Get() != c.newType.Get()) {
        // Another type on a running stream: restart it.
        StopPreview();
        c.inPin->SetStreamState(c.oldInState);
        c.oldOutState = DeviceStreamState_Stop;
    }
}

// Step 10: true when the change asks for nothing the input pin lacks.
bool CQsDMFT::KeepsCurrentType(StreamChange& c) {
    if (c.newInState != c.oldOutState || !c.newType || !c.inputCurrentType) return false;
    DWORD flags = 0;
    const bool differs = c.newType->IsEqual(c.inputCurrentType.Get(), &flags) != S_OK;
    ComPtr<IMFMediaType> preferred;
    (void)c.inPin->GetInputStreamPreferredState(nullptr, &preferred);
    return !(differs && preferred && preferred.Get() == c.inputCurrentType.Get());
}

// The input type the format map pairs with the new type; no pair is an unsupported type.
HRESULT CQsDMFT::LookUpInputType(StreamChange& c) {
    if (!c.newType) return E_INVALIDARG;
    const HRESULT hr = c.outPin->GetInputTypeFromFormatMap(c.newType.Get(), &c.inputType);
    if (hr == S_FALSE || (SUCCEEDED(hr) && !c.inputType)) return MF_E_INVALIDMEDIATYPE;
    return hr;
}

// Step 11, the stop of a running stream.
void CQsDMFT::PrepareStopRoad(StreamChange& c) {
    LogInfo("<DMFT> Changing state on input pin %u to %d \n", c.inputStreamId, int(c.newInState));
    c.inPin->SetPreferredStreamState(c.newInState);
    if (m_bZorviDevice) SendZorviEvent(ZORVI_EVENT_CAMERA_STOP);
    HardwareFixBeforeStop();
    WriteFaceDetectionStateOnStop();
    if (m_MainSubscriber == kStreamStateCustomerClass) UpdateStreamStateForRegistry(0, 0);
    SwitchOffBackgroundSegmentation();
}

// The face-detection state of chip register 0x20003F04 after a stop. Waits for the customer option
// of that register; no device has it yet.
void CQsDMFT::WriteFaceDetectionStateOnStop() {}

// Background segmentation off at a stop. Waits for the customer's background-segmentation option.
void CQsDMFT::SwitchOffBackgroundSegmentation() {}

// The blur persisted as "OpenBlurForProperty" re-applied to register 0x20003F04 at a start. Waits
// for the customer option of that register.
void CQsDMFT::RestoreBlurOnStart() {}

// The fixed chip writes of two customer modules at a start. Waits for the modules' identities.
void CQsDMFT::WriteCustomerModuleStartFixes() {}

// Extended control 17 on during a certification run of an IR camera with the customer's IR
// option. Waits for that option.
void CQsDMFT::SetYelkIRCertificationControl() {}

// Step 11, the start of a stream. Without a type only the state is asked for (the stream keeps
// its types), so that the pipeline's answer runs the input pin.
HRESULT CQsDMFT::PrepareStartRoad(StreamChange& c) {
    if (!c.newType) {
        LogInfo("<DMFT> Changing state on input pin %u to %d \n", c.inputStreamId, int(c.newInState));
        c.inPin->SetPreferredStreamState(c.newInState);
        return S_OK;
    }
    // a. Stage.
    const UINT32 stage = m_dmftState;
    if (stage == DmftState_Initialized) {
        LogInfo("<DMFT State> init -> change resolution\n");
        if (!m_bZoomSetByApp && !m_bIsDShowApp && m_hPropertyKey)
            WriterRegistryQWord(m_hPropertyKey, L"CAMERA_ZOOM", 0x200000064ull);  // value 100, flags 2
    } else if (stage == DmftState_Previewing) {
        LogInfo("<DMFT State> preview -> change resolution\n");
    } else {
        LogInfo("<DMFT State> change resolution -> change resolution\n");
    }
    m_dmftState = DmftState_ChangingResolution;
    // b. The persisted blur.
    RestoreBlurOnStart();
    // c. Device fixes before preview.
    PrepareDeviceForPreview(c.outPin.Get());
    // d. The input type.
    HRESULT hr = LookUpInputType(c);
    if (FAILED(hr)) return hr;
    // e. Frame sizes.
    UINT32 rateNum = 0, rateDen = 0;
    (void)MFGetAttributeSize(c.newType.Get(), MF_MT_FRAME_SIZE, &m_dwOutputWidth, &m_dwOutputHeight);
    (void)MFGetAttributeSize(c.inputType.Get(), MF_MT_FRAME_SIZE, &m_dwInputWidth, &m_dwInputHeight);
    (void)MFGetAttributeRatio(c.inputType.Get(), MF_MT_FRAME_RATE, &rateNum, &rateDen);
    LogInfo("<DMFT>  pFromMediaType frame rate % d %d \n", int(rateNum), int(rateDen));
    LogInfo("<DMFT>  pFromMediaType % d %d \n", int(m_dwInputWidth), int(m_dwInputHeight));
    LogInfo("<DMFT>  pToMediaType % d %d \n", int(m_dwOutputWidth), int(m_dwOutputHeight));
    m_bStreamPauseResize = 1;
    m_bRoiMaxResize = 1;
    // f. Window size of two customer modules.
    WriteModuleWindowSize(m_dwOutputWidth, m_dwOutputHeight);
    // g. The preferred type and state.
    LogInfo("<DMFT> Changing mediatype on input pin %u\n", c.inputStreamId);
    c.inPin->SetPreferredMediaType(c.inputType.Get());
    LogInfo("<DMFT> Changing state on input pin %u to %d \n", c.inputStreamId, int(c.newInState));
    c.inPin->SetPreferredStreamState(c.newInState);
    // h.
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    (void)c.inputType->GetGUID(MF_MT_SUBTYPE, &inSubtype);
    (void)c.newType->GetGUID(MF_MT_SUBTYPE, &outSubtype);
    const DWORD outFormat = SubtypeToFormatCode(outSubtype);
    LogInfo("Convert from format 0x%X to format 0x%X.\n", unsigned(SubtypeToFormatCode(inSubtype)),
            unsigned(outFormat));
    // i.
    ReplaceFaceDetectBuffer(c.outPin.Get(), m_dwOutputWidth, m_dwOutputHeight, outFormat);
    return S_OK;
}

void CQsDMFT::WriteModuleWindowSize(UINT32 width, UINT32 height) {
    for (const WindowSizeRegisters& module : kWindowSizeModules) {
        if (module.vid != m_dwVID || module.pid != m_dwPID || width == 0 || height == 0) continue;
        if (module.vid == 0xE6C3)
            LogInfo("VID/PID = E6C3_7C9B  Width=%d, Height = %d\n", int(width), int(height));
        else
            LogInfo("VID/PID = 6B1F_B9D1  Width=%d, Height = %d\n", int(width), int(height));
        (void)cmdXMemWrite(module.heightLow, BYTE((height - 1) & 0xFF));
        (void)cmdXMemWrite(module.heightHigh, BYTE(((height - 1) >> 8) & 0xFF));
        (void)cmdXMemWrite(module.widthLow, BYTE((width - 1) & 0xFF));
        (void)cmdXMemWrite(module.widthHigh, BYTE(((width - 1) >> 8) & 0xFF));
    }
}

// The face-detection frame buffer of the output size (size computed in 64 bits).
void CQsDMFT::ReplaceFaceDetectBuffer(COutPin* pOutPin, UINT32 width, UINT32 height, DWORD outFormat) {
    CAutoLock pinLock(pOutPin->GetLock());
    // Every write of the buffer holds the face-detection lock, which a frame's copy try-locks.
    std::lock_guard<std::mutex> faceLock(COutPin::m_faceDetectLock);
    delete[] pOutPin->m_pFaceDetectBuffer;
    pOutPin->m_pFaceDetectBuffer = nullptr;
    pOutPin->m_nFaceDetectBufferSize = 0;
    const ULONGLONG pixels = ULONGLONG(width) * height;
    const ULONGLONG bytes = outFormat == 0x107 ? pixels * 3 / 2 : pixels * 2;
    if (bytes > 0 && bytes <= 0xFFFFFFFFull) {
        pOutPin->m_pFaceDetectBuffer = new (std::nothrow) BYTE[size_t(bytes)];
        if (pOutPin->m_pFaceDetectBuffer) pOutPin->m_nFaceDetectBufferSize = UINT32(bytes);
    }
    LogInfo("Allocate m_pFaceDetectBuffer:%p, Length:%u\n", static_cast<void*>(pOutPin->m_pFaceDetectBuffer),
            pOutPin->m_nFaceDetectBufferSize);
}

// Step 11, any other change: the paired input type and the state. A stop needs no type (a paused
// stream is stopped as a running one is, with the state alone); the input pin keeps its type.
HRESULT CQsDMFT::PrepareOtherChange(StreamChange& c) {
    if (!c.newType && c.reqState == DeviceStreamState_Stop) {
        c.inPin->SetPreferredStreamState(c.newInState);
        return S_OK;
    }
    const HRESULT hr = LookUpInputType(c);
    if (FAILED(hr)) return hr;
    c.inPin->SetPreferredMediaType(c.inputType.Get());
    c.inPin->SetPreferredStreamState(c.newInState);
    return S_OK;
}

// Step 12: ask the pipeline and wait for its answer. A failure restores the pins, except after a
// shutdown, which has taken the pins from the transform.
HRESULT CQsDMFT::AskInputPinAndWait(StreamChange& c) {
    HRESULT hr = SendStreamEvent(METransformInputStreamStateChanged, GUID_NULL, c.inputStreamId);
    if (FAILED(hr)) return c.Restore(hr);
    hr = WaitForInputPinAnswer(c.inPin.Get());
    if (hr == MF_E_SHUTDOWN) {
        LogInfo("<DMFT> the transform shut down during the change of stream %u\n", c.outputStreamId);
        return hr;
    }
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return c.Restore(hr);
    }
    return S_OK;
}

// Steps 13-15: the output side follows the input pin, and the pipeline learns of the new stream.
HRESULT CQsDMFT::CompleteStreamChange(StreamChange& c) {
    if (c.newType) {
        LogInfo("<DMFT> ChangeMediaTypeFromInpin for output pin %u\n", c.outputStreamId);
        QVS7E42HotFix();
        if (m_bIsIRCamera && m_MainSubscriber == kStreamStateCustomerClass) RestoreIRPrivacyControl();
        c.outPin->m_FirstRead = 1;
        m_bFirstZorviEvent = 1;
        LogInfo("Set m_bFirstZorviEvent TREU again\r\n");
        LogInfo("Set m_FirstRead TREU again\r\n");
    }
    const bool starting = c.Starting();
    if (starting) {
        m_bStreamRestarted.store(1, std::memory_order_relaxed);
        m_bPreivew.store(1, std::memory_order_relaxed);
        m_bSampleDone.store(1, std::memory_order_relaxed);
        WaitForInitTasks(TRUE);
    }
    HRESULT hr = c.outPin->ChangeMediaTypeFromInpin(c.inPin.Get(), c.inputType.Get(), c.newType.Get(), c.reqState);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        if (starting) m_bPreivew.store(0, std::memory_order_relaxed);
        return c.Restore(hr);
    }
    hr = SendStreamEvent(MEUnknown, MEDeviceStreamCreated, c.outputStreamId);
    if (FAILED(hr)) {
        DMFT_LOG_FAILED(hr);
        return hr;
    }
    c.outPin->m_bSetDiscontinuity.store(1, std::memory_order_relaxed);
    LogInfo("[TEST] m_bPreivew : %u\n", m_bPreivew.load(std::memory_order_relaxed));
    return S_OK;
}
