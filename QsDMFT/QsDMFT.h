// CQsDMFT: the camera device transform, the module's one COM class.
//
// The camera pipeline drives it through IMFDeviceTransform and its sister faces; the transform's
// own parts (pins, controllers, extension units, video processors) read and write its state
// directly, which is why that state is public. Which lock guards what:
//   - m_csMain (recursive) serialises every interface method of the frame road and the stream
//     topology, InitializeTransform and Shutdown; a pin's lock is taken only after it.
//   - The process-wide EventListLock is taken by KS property and event requests and by the
//     destructor around the controller and the extension units; never inside the sample road.
//   - Fields written on one thread and read on another without a common lock are atomics.
// Sources, by role: QsDMFT.cpp (object, faces, construction), QsDMFT_Topology.cpp (streams and
// pins), QsDMFT_Streams.cpp (stream states), QsDMFT_Process.cpp (samples, messages, work queue,
// allocators), QsDMFT_Init.cpp (initialisation), QsDMFT_Shutdown.cpp, QsDMFT_Ks.cpp (KS
// requests), QsDMFT_Notify.cpp (power and device-instance notifications).
#pragma once
#include <windows.h>
#include <cfgmgr32.h>
#include <ks.h>
#include <ksproxy.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <powersetting.h>
#include <strmif.h>
#include <wrl/client.h>

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ModuleGlobals.h"
#include "common/AutoLock.h"
#include "common/CrashDataManager.h"
#include "mftpeventgenerator.h"
#include "processors/VP_Privacy.h"
#include "vendor/DeviceConfig.h"

class BaseController;
class CExtendedProperty;
class ExtUnitBase;
class CQvsIRCam;
class CInPin;
struct BiosGroup;
struct BiosIdList;
class COutPin;
class CQsDMFT;

// Lifecycle stage kept in CQsDMFT::m_dmftState.
enum DmftState : UINT32 {
    DmftState_Constructed = 0,
    DmftState_Initialized = 1,
    DmftState_Previewing = 2,
    DmftState_ChangingResolution = 3,
};

// What the transform shares with its video processors; the processors own the meaning of the rest.
struct AlgSharedData {
    USHORT usVid;                 // USB vendor id, copied in by InitializeTransform
    USHORT usPid;                 // USB product id
    ExtUnitBase* pExtendedUnit;   // the extended extension unit (not owned)
    UINT32 bRoiValid;             // the face-region list holds a region (guarded by MetadataLock)
};

// Power and device-instance notification callbacks (system threads; they take no lock).
VOID WINAPI OnEffectivePowerModeChanged(EFFECTIVE_POWER_MODE mode, VOID* context);
ULONG CALLBACK OnConsoleDisplayState(PVOID context, ULONG type, PVOID setting);
ULONG CALLBACK OnEnergySaverStatus(PVOID context, ULONG type, PVOID setting);
DWORD CALLBACK DeviceNotificationCallback(HCMNOTIFICATION notify, PVOID context, CM_NOTIFY_ACTION action,
                                          PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize);
// Registers the removal notification of the transform's device instance (m_wszDeviceInstanceId);
// an earlier registration is ended first. FALSE, without a registration, when the instance is
// unknown, its id does not fit the filter or the registration fails. Called by InitializeTransform.
BOOL RegisterDeviceNotification(CQsDMFT* pTransform);
// Ends the registration when there is one; waits for a callback of it in flight.
void UnregisterDeviceNotification(CQsDMFT* pTransform);

class CQsDMFT final : public IMFDeviceTransform,
                      public IMFShutdown,
                      public CMediaEventGenerator,
                      public IMFRealTimeClientEx,
                      public IKsControl,
                      public IMFSampleAllocatorControl,
                      public CDMFTModuleLifeTimeManager {
public:
    // Only CreateDMFTInstance builds one; the count starts at 0 and its QueryInterface takes the
    // first reference. Nothing device-related happens here (InitializeTransform binds the device).
    CQsDMFT();
    CQsDMFT(const CQsDMFT&) = delete;
    CQsDMFT& operator=(const CQsDMFT&) = delete;

    // ---- IUnknown, shared by every face.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ---- IMFDeviceTransform (the primary face).
    HRESULT InitializeTransform(IMFAttributes* pAttributes) override;
    HRESULT GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppMediaType) override;
    HRESULT GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppMediaType) override;
    HRESULT GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** ppAttributes) override;
    HRESULT GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** ppMediaType) override;
    HRESULT GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppMediaType) override;
    HRESULT GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** ppAttributes) override;
    HRESULT GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override;
    HRESULT GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputStreamIds, DWORD dwOutputIDArraySize,
                         DWORD* pdwOutputStreamIds) override;
    HRESULT ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) override;
    // Takes over the caller's reference to the sample: one reference is released on every return.
    HRESULT ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) override;
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override;
    HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                          DWORD* pdwStatus) override;
    HRESULT SetInputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                DWORD dwFlags) override;
    HRESULT GetInputStreamState(DWORD dwStreamID, DeviceStreamState* value) override;
    HRESULT SetOutputStreamState(DWORD dwStreamID, IMFMediaType* pMediaType, DeviceStreamState value,
                                 DWORD dwFlags) override;
    HRESULT GetOutputStreamState(DWORD dwStreamID, DeviceStreamState* value) override;
    HRESULT GetInputStreamPreferredState(DWORD dwStreamID, DeviceStreamState* value,
                                         IMFMediaType** ppMediaType) override;
    HRESULT FlushInputStream(DWORD dwStreamIndex, DWORD dwFlags) override;
    HRESULT FlushOutputStream(DWORD dwStreamIndex, DWORD dwFlags) override;
    // Kept in the primary face's table after the interface's own methods; nothing calls them.
    virtual HRESULT ForwardGetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** ppAttributes);
    virtual HRESULT ForwardGetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** ppAttributes);

    // ---- IMFShutdown.
    HRESULT Shutdown() override;
    // The published contract: MF_E_INVALIDREQUEST before Shutdown, then S_OK with
    // MFSHUTDOWN_COMPLETED (the event queue is shut exactly by Shutdown).
    HRESULT GetShutdownStatus(MFSHUTDOWN_STATUS* pStatus) override;

    // ---- IMFRealTimeClientEx.
    HRESULT RegisterThreadsEx(DWORD* pdwTaskIndex, LPCWSTR wszClassName, LONG lBasePriority) override;
    HRESULT UnregisterThreads() override;
    HRESULT SetWorkQueueEx(DWORD dwMultithreadedWorkQueueId, LONG lWorkItemBasePriority) override;

    // ---- IKsControl. KsProperty and KsEvent hold EventListLock; KsMethod takes no lock.
    HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                       ULONG* BytesReturned) override;
    HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                     ULONG* BytesReturned) override;
    HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                    ULONG* BytesReturned) override;

    // Steps of KsProperty (QsDMFT_Ks.cpp), under EventListLock; `header` is the request's copy.
    // Photo sequence and profile; the touch region of interest (may rewrite the request's data);
    // the firmware privacy mode; the GET value replacement of a driver-answered GET; the result
    // rules, which may replace the result.
    void TrackPhotoSequence(const KSPROPERTY& header, const void* data, ULONG dataLength);
    void PreprocessTouchRoi(const KSPROPERTY& header, void* data, ULONG dataLength);
    void RecordKdvPrivacy(const KSPROPERTY& header, const void* data, ULONG dataLength);
    void ReplaceWithPersistedValue(const KSPROPERTY& header, void* data, ULONG dataLength);
    HRESULT ApplyResultRules(const KSPROPERTY& header, const void* data, ULONG dataLength, HRESULT hr);
    // The customer hides camera-control privacy (its GET and its event answer 0x80070490).
    BOOL IsPrivacyControlHidden() const;

    // ---- IMFSampleAllocatorControl.
    HRESULT SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) override;
    HRESULT GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                              MFSampleAllocatorUsage* peUsage) override;

    // ---- Methods other parts call on the transform.
    // The attribute store with a reference added; E_INVALIDARG for a null out pointer.
    HRESULT GetAttributes(IMFAttributes** ppAttributes);
    // TRUE between the begin-streaming and end-streaming messages. Any thread.
    BOOL IsStreaming();
    // Forwarders to the extended extension unit; E_POINTER while there is none. Any thread.
    HRESULT ExtendedGetControlLength(LONG selector, ULONG* length);
    HRESULT ExtendedGetRangeValue(LONG selector, LONGLONG* minimum, LONGLONG* maximum, LONGLONG* step,
                                  LONGLONG* defaultValue);
    HRESULT ExtendedGetBuffer(LONG selector, void* buffer, ULONG bufferSize);
    HRESULT ExtendedGetValue(LONG selector, LONGLONG* value);
    HRESULT ExtendedSetValue(LONG selector, LONGLONG value);

    // Stream topology (QsDMFT_Topology.cpp). Callers hold m_csMain where the pin lists may change.
    HRESULT InitPins(DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount, CQsDMFT* pOwner);
    HRESULT InitIRPins(DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount, CQsDMFT* pOwner);
    HRESULT FinishPinCreation(HRESULT hr, DWORD* pdwInputPinCount, DWORD* pdwOutputPinCount);
    HRESULT BridgeInputPinOutputPin(CInPin* pInPin, COutPin* pOutPin);
    // The first output pin with that stream id, or null; no reference added.
    COutPin* FindOutputPinById(DWORD dwStreamId);
    // The output pin of stream 0, else the process-wide null pin; never null, no reference added.
    COutPin* GetOutPinOrNullPin();
    // The same with a reference added, taken under m_pinListLock, so a KS request thread can use
    // the pin while Shutdown releases the pins. Any thread; the caller holds no pin lock.
    Microsoft::WRL::ComPtr<COutPin> ReferenceOutPinOrNullPin();

    // Stream states (QsDMFT_Streams.cpp). Under m_csMain.
    HRESULT ChangeMediaTypeEx(DWORD dwOutputStreamID, IMFMediaType* pNewMediaType, DeviceStreamState reqState);
    HRESULT SendStreamEvent(MediaEventType met, REFGUID guidExtendedType, DWORD dwStreamId);

    // The Direct3D device manager the pipeline gave, with a reference added (null when none).
    // Any thread, no lock of the caller's needed (QsDMFT_Process.cpp).
    HRESULT GetD3DDeviceManager(IUnknown** ppDeviceManager);

    // Stops the monitoring workers of every output pin (QsDMFT_Notify.cpp). Under m_csMain.
    void StopCoverModeThread();

    // Environment probes and debug options of initialisation (QsDMFT_Init.cpp). Under m_csMain.
    // Set m_bHLKRunning when a certification job folder holds an entry; never clear it.
    void CheckHLKRunning();
    void CheckARMHLKRunning();
    // The machine-wide debug options (none for a customer-class-1 device).
    void InitDMFTDebugOptions();
    // BIOS vendor and version texts into buffers of MAX_PATH characters (zero-filled first; a text
    // that cannot be read or does not fit leaves its buffer empty).
    void ReadBiosIdentity(wchar_t (&vendor)[MAX_PATH], wchar_t (&version)[MAX_PATH]);
    // Logs which controls of the extended unit exist; changes nothing.
    void DumpExtendedUnitControls();
    // Sends the built-in display panel's product code to extended control 26.
    void SetDisplayPanelType();
    // Device configuration defaults and the persisted extended modes of the settings key.
    void InitDeviceConfig();
    // Crash detection stays off unless something turned it on (nothing in this system does).
    void StartCrashDetect();
    // Test seam: turns crash detection on for the next InitializeTransform; no configuration of the
    // system does this.
    void SetCrashDetectEnabledForTesting() { m_bCrashDetectEnabled = 1; }

    // Customer and BIOS configuration of the vendor layer (vendor/CustomerConfig.cpp,
    // vendor/BiosConfig.cpp), and the first-initialisation reset (vendor/ChipFixes.cpp). Under
    // m_csMain, during InitializeTransform.
    void StartCustomize(USHORT vid, USHORT pid);
    BYTE LookupMainSubscriber(USHORT vid, USHORT pid);
    // Also from the media-type change (with the output pin); ClearStalePrivacyState only from here.
    void PelkarKDVInitFix(COutPin* pOutPin, USHORT vid, USHORT pid);
    void ClearStalePrivacyState(COutPin* pOutPin);
    // Steps of StartCustomize: the class steps, the module rules and the closing step.
    void CustomizeJxTenvira(USHORT vid, USHORT pid, UINT32 opt);
    void CustomizePelkarJapan(USHORT vid, USHORT pid, UINT32 opt);
    void CustomizePelkarShanghai(USHORT vid, USHORT pid, UINT32 opt);
    void CustomizeGeneral(UINT32 opt);
    void ApplyModuleRules(USHORT vid, USHORT pid, UINT32 opt);
    void CloseCustomize(USHORT vid, USHORT pid);
    void ReadDecoderRoadSettings();
    // Rotation step and mirror/flip value of the property handlers (under the KS lock) and of the
    // restore; SetRotateValue returns the effective rotation 0..3.
    UINT32 SetRotateValue(UINT32 value);
    void SetMirrorFlipValue(UINT32 value);
    void InitBiosCustomization(const BiosGroup* group);
    void DumpBiosCustomFlags();
    void InitBiosFeatureConfig(const wchar_t* biosVendor, wchar_t* biosVersion);
    void InitTNRControlList(const wchar_t* biosVendor, const wchar_t* biosVersion);
    void InitRGBBlurControlList(const wchar_t* biosVendor, const wchar_t* biosVersion);
    // The two BIOS-id checks that InitializeTransform runs after the feature configuration.
    void CheckTNROffBiosId(const wchar_t* biosVendor, const wchar_t* biosVersion);
    void CheckHueSaturationBiosId(const wchar_t* biosVendor, const wchar_t* biosVersion);
    void WalkBiosIdLists(const wchar_t* biosVendor, const wchar_t* biosVersion);
    void ApplyBiosIdList(const BiosIdList& list, const wchar_t* biosVersion);
    void ReadPrivacyShutterKey(const wchar_t* keyPath, USHORT firstRecord, bool replace);
    HRESULT ResetBasicSettings();
    void PersistDefaultZoom();
    HRESULT ResetProcAmpDefault(UINT32 procAmpId, const wchar_t* name, LONG* defaultValue);
    HRESULT ResetEVCompensation();
    // The restore of persisted controls at the end of the controller's customisation, and of the
    // customer unit's controls (output pin's per-sample customer step).
    void RestoreControl();
    void RestoreZUNOControl();
    // A video-proc-amp SET through the controller's KsProperty (flags 0).
    HRESULT SendProcAmpSet(ULONG id, LONG value);
    // Chip fixes and restores of the stream's life (vendor/ChipFixes.cpp). Stream changes run
    // them under m_csMain, BT709Fix runs under the output pin's lock; each device exchange takes
    // the command mutex by itself.
    void QVS7E42HotFix();
    // The first frame's colour-matrix fix, for the decoder's output format (0x107 NV12, 0x100 YUY2).
    void BT709Fix(UINT32 decoderOutputFormat);
    void HardwareFixBeforePreview();
    void RestoreIRPrivacyControl();
    void UpdateStreamStateForRegistry(UINT32 state, UINT32 firstSample);

    // ======================================================================================
    // The vendor command senders and the feature controls built on them, with their state.
    // Definitions: QsDMFT_VendorCmd.cpp (the senders) and vendor/FeatureControls.cpp (the controls).
    //
    // The protocol: vendor/VendorCommands.h. Every sender holds the command mutex
    // m_hExtUnitCmdMutex for all of its exchanges (the abort packet of a failed step included) and
    // never retries; without a vendor command unit it returns E_NOTIMPL without touching the mutex.
    // The mutex is recursive: a caller that already holds it may call any sender. Any thread.

    // ---- Vendor command senders (QsDMFT_VendorCmd.cpp).
    // One byte of chip memory at a 16-bit address, or at the 32-bit address high:low. The answer is
    // stored only on success; E_POINTER for a null value.
    HRESULT cmdXMemRead(USHORT address, BYTE* value);
    HRESULT cmdXMemRead(USHORT addressHigh, USHORT addressLow, BYTE* value);
    // A little-endian 16-bit word at a 16-bit address (the hardware-version word at 0xFE21).
    HRESULT cmdXMemRead(USHORT address, USHORT* value);
    HRESULT cmdXMemWrite(USHORT address, BYTE value);
    HRESULT cmdXMemWrite(USHORT addressHigh, USHORT addressLow, BYTE value);
    // The two block writes of the BT.709 fix, each bound to its address and length: 10 bytes at 16-bit
    // address 0x8450 and 13 bytes at 32-bit address 0x41001600 (8-byte pieces on the data selector).
    HRESULT cmdXMemWrite(const BYTE (&block0x8450)[10]);
    HRESULT cmdXMemWrite(const BYTE (&block0x41001600)[13]);
    // 16-bit sensor registers.
    HRESULT VendorCmd_WriteI2CReg16(USHORT sensorRegister, USHORT value);
    HRESULT VendorCmd_ReadI2CReg8(USHORT sensorRegister, USHORT* value);
    // Reads the chip's vendor and product id and the two firmware revisions into m_dwICVid, m_dwICPid,
    // m_dwFWRev and m_dwFWRev2, once per transform (S_OK without an exchange while m_dwICVid is set).
    // A failure leaves the four members as they were.
    HRESULT GetFWInfo_VendorCmd();
    // Switches the firmware KDV privacy function on; failures are logged only.
    void EnableFWKDV();
    // The firmware's background segmentation (blur) state.
    HRESULT GetBGSeg(BYTE* state);
    HRESULT SetBGSeg(BYTE state);

    // ---- Feature controls (vendor/FeatureControls.cpp). Probes run once, in the RGB controller's
    // customisation; the controls on KS request threads and the sample road.
    void CheckExposureControl();
    BOOL HasROIControl();
    // request UVC_GET_MAX, UVC_GET_CUR or UVC_SET_CUR (vendor/FeatureControls.h) on the five words of
    // rect (top, left, bottom, right, auto controls) and the lock word; E_POINTER for a null rect or
    // lock. GET_MAX answers at any time and returns S_FALSE; the others only while streaming.
    HRESULT ROIControl(BYTE request, USHORT rect[5], UINT32* lock);
    // out = in scaled from the frame size (fromWidth x fromHeight) to (toWidth x toHeight); a zero size
    // leaves its pair of words unchanged, results are clamped to 0..65535. out may be in.
    static void ConvertRegion(USHORT out[5], UINT32 fromWidth, UINT32 fromHeight, UINT32 toWidth, UINT32 toHeight,
                              const USHORT in[5], USHORT vid, USHORT pid);
    // out = in mapped from the output frame to the source frame (m_dwOutputWidth/Height to
    // m_dwInputWidth/Height, the source size of the last stream start).
    void ConvertRegionToInput(USHORT out[5], const USHORT in[5]);
    BOOL CheckColorEnableControl();
    // colorEnable nonzero: colour, 0: gray. Through extended selector 12 when the unit offers it, else
    // through the vendor commands under one hold of the command mutex.
    HRESULT SetGrayMode(UINT32 colorEnable);
    BOOL CheckPrivacyEnableControl();
    void SetPrivacyEnableCtrl(LONG value);
    // The 3A lock switches: value points at the one-byte lock state.
    void AELockCB(const BYTE* value);
    void AFLockCB(const BYTE* value);
    void AWBLockCB(const BYTE* value);
    BOOL IsSupportBlurControl();
    void SetPelkarKDVMode();
    // GetDisplayOrientation() of vendor/FeatureControls.h.
    static UINT32 GetDisplayOrientation();
    // TRUE when the customer's "CameraStatus" value is 0.
    static BOOL ReadZorviPrivacyStatus();

    // ---- State written by the feature controls.
    UINT32 m_bSupportExposureControl = 0;  // the driver answers the exposure camera control
    UINT32 m_ROIControlType = 0;           // ROI_CONTROL_NONE, _UVC15 or _EXTENDED
    USHORT m_ROIMaxRect[5] = {};           // the last maximum region read by ROIControl (GET_MAX); under m_roiMaxRectLock
    std::mutex m_roiMaxRectLock;           // innermost; guards m_ROIMaxRect only
    std::atomic<UINT32> m_bROILocked{0};   // the lock read with it (KS request threads)
    UINT32 m_bVendorColorEnable = 0;       // colour enable goes through the vendor commands

    // ======================================================================================
    // State of the transform. Grouped by use; everything not given a start value starts at zero,
    // null or empty.

    // -- COM reference count; the first QueryInterface after creation takes the first reference.
    std::atomic<LONG> m_nRefCount{0};

    // -- Driver and pipeline objects.
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_spSourceTransform;  // the driver's source transform
    Microsoft::WRL::ComPtr<IAMVideoProcAmp> m_spVideoProcAmp;         // may stay null
    Microsoft::WRL::ComPtr<IAMCameraControl> m_spCameraControl;       // may stay null
    DWORD m_dwInputPinCount = 0;   // pin counts reported to the pipeline
    DWORD m_dwOutputPinCount = 0;
    DWORD m_dwWorkQueueId = MFASYNC_CALLBACK_QUEUE_MULTITHREADED;  // given by SetWorkQueueEx
    LONG m_lWorkQueuePriority = 0;
    std::atomic<DWORD> m_dwStreamingState{0};  // 2 between begin- and end-streaming, else 0
    std::atomic<UINT32> m_dmftState{DmftState_Constructed};

    // -- Frame road and input pacing (written by the input thread, the output pin's workers and
    //    the output thread without a common lock).
    std::atomic<BYTE> m_bSampleDone{1};       // the output side finished the last handed-over sample
    std::atomic<BYTE> m_bSkipNextSample{0};   // ProcessInput drops the next sample once
    std::atomic<BYTE> m_bOutputTaken{0};      // ProcessOutput succeeded since the last hand-over
    std::atomic<UINT32> m_nDropCount{0};      // samples dropped in a row
    BYTE m_bOSBuild19041OrLater = 0;          // Windows 10.0 build 19041 or later
    UINT32 m_dwInputFrameCount = 0;           // frame numbering of the per-sample timing record
    UINT32 m_dwLastOutputFrame = 0;
    LONGLONG m_llFirstInputTime = 0;          // input rate measurement, 100 ns
    LONGLONG m_llLastInputTime = 0;
    std::atomic<UINT32> m_bPreivew{0};        // a stream was started and not stopped; KS threads read it
    UINT32 m_bNeedRestoreZoom = 1;            // restore zoom on the first previewed sample
    UINT32 m_bHwMjpegDecoderAvailable = 1;    // a hardware MJPEG decoder may be used
    std::atomic<UINT32> m_bUsePipe{0};        // the output pin decodes through its decoder pipe (read by sample tasks)
    std::atomic<UINT32> m_bRunSyncProcess{0}; // serial processing (set by a pin without an executor)
    std::atomic<UINT32> m_bThreadPoolOverload{0};  // worker shortage (set by the output pin's tasks)
    UINT32 m_dwLastFrameIllumination = 0;     // last IR illumination state seen by ProcessInput
    std::atomic<UINT32> m_bStreamRestarted{0};  // set at stream start; cleared by the output pin
    UINT32 m_dwOutputWidth = 0;               // frame sizes chosen by the last stream start
    UINT32 m_dwOutputHeight = 0;
    UINT32 m_dwInputWidth = 0;
    UINT32 m_dwInputHeight = 0;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pOutMediaType;  // the output pin's type of its last change
    // The format code of m_pOutMediaType's subtype (0xFFFFFFFF before one), written with it; what
    // KS requests read on their own threads instead of the type object.
    std::atomic<UINT32> m_dwOutFormatCode{0xFFFFFFFF};
    // Set by each media-type change. The stream pause retakes its picture and clears its own flag;
    // the region-of-interest handlers read the maximum rectangle again and clear theirs, so one
    // never hides the change from the other.
    std::atomic<UINT32> m_bStreamPauseResize{0};
    std::atomic<UINT32> m_bRoiMaxResize{0};
    std::atomic<UINT32> m_bDXGIManager{0};    // a DXGI device manager was given (read by sample tasks)
    std::atomic<UINT32> m_bPipeRegisterFixPending{0};  // set by the customisation; the first decoded frame clears it

    // -- Device and client kind, device identity, options.
    UINT32 m_bIsIRCamera = 0;
    UINT32 m_bIsDShowApp = 0;
    UINT32 m_bZoomSetByApp = 0;               // an application set camera-control zoom
    std::atomic<BYTE> m_bDeviceRemoved{0};    // set by the device-instance removal notification
    USHORT m_dwVID = 0;                       // USB vendor and product id
    USHORT m_dwPID = 0;
    USHORT m_dwFWRev = 0;                     // firmware revisions
    USHORT m_dwFWRev2 = 0;
    USHORT m_dwICVid = 0;                     // the chip's vendor and product id
    USHORT m_dwICPid = 0;
    DeviceConfig m_deviceConfig;              // device configuration block
    ULONGLONG m_SubscriberSubclass = 0;       // customer option bits (low 32), class (bits 32-39)
    BYTE m_MainSubscriber = 0;                // customer class
    BYTE m_biosCustomFlags[17] = {};          // flags of the matched BIOS group
    UINT32 m_bWaitZrhCustomize = 0;           // wait for the ZRH customisation task
    UINT32 m_dwZunoPowerLineCtrl = 3;         // customer power-line control value
    std::atomic<BYTE> m_bFirstZorviEvent{1};  // send the customer event once after a stream start
    std::atomic<UINT32> m_bAutoAE{1};         // automatic exposure (KS routing; read by the output pin)
    std::atomic<UINT32> m_bAutoShutterSpeed{1};
    UINT32 m_ExtendedZoomValue = 4096;
    ULONGLONG m_dwFocusMode = 0;              // persisted extended modes (loaded at initialisation)
    ULONGLONG m_dwExposureMode = 0;
    ULONGLONG m_dwWBMode = 0;

    // -- Extended camera controls (controls/Extended*.cpp, controls/RoiIsp*.cpp). Written by
    //    their handlers under EventListLock unless a comment says otherwise; 0 at construction.
    ULONGLONG m_dwFlashFlags = 0;  // last SET flash flags; GET adds the device's bits
    UINT32 m_dwFlashPower = 0;     // last SET flash power 0..100
    UINT32 m_dwFlashStep = 0;      // the device's flash power step
    ULONGLONG m_dwTorchFlags = 0;
    UINT32 m_dwTorchValue = 0;  // last SET torch value as requested
    UINT32 m_dwTorchPower = 0;  // torch power sent or read back
    UINT32 m_dwTorchStep = 0;
    ULONGLONG m_dwSceneFlags = 0;
    ULONGLONG m_dwIsoFlags = 0;
    UINT32 m_dwFocusValue = 0;
    UINT32 m_focusMin = 0;  // IAMCameraControl focus range
    UINT32 m_focusMax = 0;
    UINT32 m_focusStep = 0;
    UINT32 m_wbMin = 0;  // IAMVideoProcAmp white-balance range, kelvin
    UINT32 m_wbMax = 0;
    UINT32 m_wbStep = 0;
    double m_dExposureValue = 100.0;  // exposure time, 100 ns units
    UINT32 m_exMin = 0;               // exposure range, 100 ns units
    UINT32 m_exMax = 0;
    UINT32 m_exStep = 0;
    UINT32 m_b3APending = 0;    // an automatic 3A adjustment has not been seen converged
    UINT32 m_n3APollCount = 0;  // 3A status reads since the last reset
    // A region-of-interest focus request waits for focus; also read by the 3A polling thread.
    std::atomic<UINT32> m_bNeedWaitFocusReady{0};
    UINT32 m_dwRoiAutoControls = 0;              // 0x200 exposure, 0x400 white balance, 0x100 focus
    USHORT m_lastRoiRect[5] = {};                // top, left, bottom, right, bitmap (stable-region rule)
    USHORT m_fwRoiRect[5] = {};                  // the device's current region (DrawRoiFromFW)
    ULONGLONG m_lastFaceTime = 0;                // MFGetSystemTime of the last face request carried out
    std::atomic<UINT32> m_bExternalRoiExist{0};  // a region request carried regions (read at shutdown)
    LONGLONG m_lastZoomValue = 0;                // zoom before a SET that lowered it (transform core reads it)
    // The 3A polling of region-of-interest requests (controls/Poll3AStatus.cpp): at most one
    // polling thread per transform; requests that arrive while it runs wait in the queue. Guarded
    // by m_poll3ALock (innermost).
    struct Poll3ARequest {
        CExtendedProperty* property;  // of id 22; lives in the controller as long as the transform
        INT32 exposureCount;
        INT32 whiteBalanceCount;
        INT32 focusCount;
    };
    std::mutex m_poll3ALock;
    std::deque<Poll3ARequest> m_poll3AQueue;
    bool m_bPoll3AThreadRunning = false;
    // Power-line state of the legacy power-line cases.
    UINT32 m_bPowerLineOff = 0;            // the application's last power-line SET chose 0
    UINT32 m_bSwAutoDeflickerStarted = 0;  // latch of the auto-deflicker log line
    UINT32 m_dwPowerLineDefault = 0;       // SUB_VGA: reported for device values other than 1, 2
    UINT32 m_bPowerLineAutoDefault = 0;    // a GET without a persisted value reports auto

    // -- Customer and BIOS options, set by the vendor layer's configuration during
    //    InitializeTransform (vendor/CustomerConfig.cpp, vendor/BiosConfig.cpp) and read-only
    //    afterwards unless a comment says otherwise. 0 at construction.
    UINT32 m_bFrameLimiter = 0;
    UINT32 m_bBgBlurSupport = 0;              // background blur through the vendor commands
    UINT32 m_bBgBlurProperty_Ctrl = 0;        // its property state ("OpenBlurForProperty")
    UINT32 m_bDisableCustomMetadata = 0;
    std::atomic<UINT32> m_bSupportHWMjpegDecode{0};  // the output pin clears it when its decoder fails
    UINT32 m_bMjpegDecodeFallback = 0;
    UINT32 m_bHwDecodePipeMode = 0;
    UINT32 m_bRoiFullFrameSize = 0;
    UINT32 m_bRoiStableWorkaround = 0;
    UINT32 m_bSkipExternalRoi = 0;
    UINT32 m_bSkipPolling3A = 0;
    UINT32 m_bFaceAuthModeCheck = 0;
    UINT32 m_bFrameStopDetect = 0;            // start the output pin's frame-stop watchdog
    UINT32 m_bSensorIQ = 0;
    UINT32 m_bLightCorrectSupport = 0;        // the light-correct control is offered
    UINT32 m_bFrameRateControl = 0;
    UINT32 m_bDarkFrameControl = 0;
    UINT32 m_bRemove424x240 = 0;              // the output format map drops the 424x240 outputs
    UINT32 m_bRGBBlurControl = 0;             // the RGB blur control is present
    UINT32 m_bTNR40ByBiosId = 0;              // BIOS id with noise-reduction level 40
    UINT32 m_dwPelkarCapability = 0;          // bits of the customer capability property
    UINT32 m_dwPhotoTriggerTime = 0;
    UINT32 m_bMEPCheckOff = 0;                // suppresses the platform-effects message
    UINT32 m_bPrivacyStatusSupport = 0;
    UINT32 m_bZunoDevice = 0;
    UINT32 m_bZorviDevice = 0;
    UINT32 m_bMEPSupport = 0;
    UINT32 m_bBD2AWorkAround = 0;
    UINT32 m_DisableTouchAE = 0;
    UINT32 m_bYelkDevice = 0;
    UINT32 m_bHideGainControl = 0;
    UINT32 m_bHideEvCompensation = 0;
    UINT32 m_dwPrivacyImage = 0;              // privacy image set 0 to 9
    UINT32 m_dwZunoStreamPauseCtrl = 0;       // stream-pause control; nonzero = on
    UINT32 m_dwZunoEnforcePrivacyCtrl = 0;    // customer controls restored from the settings key
    UINT32 m_dwZunoBackLightCtrl = 0;
    UINT32 m_dwYelkPrivacyShutter = 0;        // privacy-shutter value 1 or 2 for the YELK unit
    UINT32 m_bEnableFaceTracking = 0;
    UINT32 m_bKDVMode = 0;
    UINT32 m_dwPrivacyType = 0;               // privacy hardware type 0 to 6
    UINT32 m_bPrivacyShutter = 0;             // the notebook has a privacy shutter
    UINT32 m_bRemoveSmallYuvFormats = 0;
    UINT32 m_bPowerLineDirect = 0;            // the device takes the power-line values 0 and 3 as they are
    UINT32 m_bKDVShutter = 0;                 // privacy status of the KDV shutter kind
    UINT32 m_bBiosPrivacyShutter = 0;         // the notebook's own privacy shutter: no privacy control
    UINT32 m_bNoPrivacyInHLK = 0;             // no privacy processor during a certification run
    UINT32 m_bTNROffByBiosId = 0;             // BIOS id without noise reduction (TNR-off check)
    UINT32 m_bHueSaturationControl = 0;       // hue and saturation controls (hue/saturation check)
    // Rotation and mirror/flip (written at initialisation and by the property handlers under
    // the KS lock).
    UINT32 m_dwRotateValue = 0;               // effective rotation 0..3
    UINT32 m_dwUserRotateValue = 0;           // the user's rotation step
    UINT32 m_dwMirrorFlipValue = 0;           // effective mirror/flip bits
    // Restore of persisted controls (vendor/ChipFixes.cpp).
    UINT32 m_bCameraPrivacyOn = 0;            // "CAMERA_PRIVACY" was 1 at the restore
    std::atomic<UINT32> m_dwLastShutterOnMode{0};  // runtime shutter-on mode (privacy threads)
    // Electronic privacy: the privacy status is on and the privacy hardware type is 4 or 6 (the
    // output pin sets it on every frame; the software shutter detector reads it).
    std::atomic<UINT32> m_bEPrivacyOn{0};
    LONG m_lDefaultSaturation = 0;            // proc-amp defaults of the first-run reset
    LONG m_lDefaultContrast = 0;
    LONG m_lDefaultSharpness = 0;
    LONG m_lDefaultBrightness = 0;
    // No camera-privacy property of the controller's own: the driver's privacy value is not
    // replaced by a persisted one. The controller's customisation clears it when it registers one.
    UINT32 m_bNoPrivacyProperty = 1;

    // -- KS routing (QsDMFT_Ks.cpp; written under EventListLock, read by the output pin).
    std::atomic<UINT32> m_bIsPhotoMode{0};    // the camera application's photo sequence is running
    LONGLONG m_dwPhotoThumbnailTime = 0;      // monotonic ms of the last PHOTOTHUMBNAIL; 0 none
    UINT32 m_bProfileSet = 0;                 // a PROFILE was set; the next media-type change restores zoom
    std::atomic<UINT32> m_bTouchRoi{0};       // the last ISP region request carried a touch region
    std::atomic<UINT32> m_bPersistedPrivacyOn{0};  // the user switched camera privacy on (KDV mode)
    UINT32 m_bFaceAuthModeSet = 0;            // an IR camera reported face-authentication capability 2
    std::atomic<UINT32> m_bModuleManualExposure{0};
    std::atomic<UINT32> m_bReadPrivacyStatus{0};   // last privacy state reported to the application
    std::atomic<UINT32> m_bLightCorrect{0};   // light correction on: the output pin copies frames
    // The processors' view of the transform (privacy type copy, face regions from the metadata,
    // JPEG restart state); m_privacyState.faceRoiFromMetadata is the transform's
    // m_bFaceRoiFromMetadata.
    PrivacyTransformState m_privacyState;

    // -- Debug options (machine-wide, read once by InitializeTransform; absent values leave them off).
    UINT32 m_bSaveInputSample = 0;
    UINT32 m_bSaveOutputSample = 0;
    UINT32 m_bDelayPreview = 0;
    UINT32 m_dwDelayPreviewMs = 0;
    UINT32 m_bDrawRoiFromFW = 0;              // draw the face region the firmware reports
    // The region of interest the device reports (top, left, bottom, right, 16 bits each as read),
    // written by the capture-metadata step and read by the output pin's overlay without a lock.
    struct FirmwareRoi {
        std::atomic<UINT16> top{0}, left{0}, bottom{0}, right{0};
    } m_fwRoi;
    UINT32 m_bDisableQvxHealth = 0;           // keep crash detection off
    UINT32 m_bCheckRoiType = 0;               // reset "RoiTypeValue" at initialisation
    UINT32 m_bReplaceHwid = 0;                // the USB ids were overridden by "VID" and "PID"

    // -- Initialisation: surroundings, BIOS identity, persisted modes, crash detection.
    UINT32 m_bInitializeDone = 0;             // InitializeTransform bound the source once; later calls are refused
    UINT32 m_bHLKRunning = 0;                 // a hardware-certification job is running
    // White-balance mode (piece two's m_wbSettingMode: 1 temperature, 2 preset) and values; a fresh
    // device answers mode 1 with 2800 K.
    UINT32 m_wbValueType = 1;
    UINT32 m_wbTemperature = 2800;  // kelvin
    UINT32 m_wbPreset = 0;
    UINT32 m_dwLastShutterOnModeSaved = 0;    // "LastShutterOnMode" at start
    UINT32 m_lastROICoordinate[4] = {};
    UINT32 m_roiRequestDefaults[6] = {};      // blur frame-rate report values of the output pin
    UINT32 m_bCrashDetectEnabled = 0;         // 0 from construction; only SetCrashDetectEnabledForTesting turns it on
    UINT32 m_bCrashDataLoaded = 0;

    // -- Owned objects of the other parts, held as raw pointers; each is
    // freed by the destructor (~CQsDMFT, under EventListLock) unless its comment says otherwise.
    BaseController* m_pController = nullptr;  // owned (RGBController or IRController); deleted by ~CQsDMFT
    ExtUnitBase* m_pVendorCmdUnit = nullptr;  // owned; deleted by ~CQsDMFT (lent to m_pIRCam)
    ExtUnitBase* m_pExtendedUnit = nullptr;   // owned; deleted by ~CQsDMFT (lent to m_pIRCam, the controller)
    ExtUnitBase* m_pZunoExtUnit = nullptr;    // owned; deleted by ~CQsDMFT
    ExtUnitBase* m_pYelkExtUnit = nullptr;    // owned; deleted by ~CQsDMFT
    CQvsIRCam* m_pIRCam = nullptr;            // owned, IR cameras only; deleted by ~CQsDMFT
    HANDLE m_hExtUnitCmdMutex = nullptr;      // "QsDMFT_Sync_ExtUnitCmd", any process; closed by ~CQsDMFT
    wchar_t* m_pwszDevicePath = nullptr;      // new wchar_t[MAX_PATH] by InitializeTransform; delete[] by ~CQsDMFT
    std::unique_ptr<BYTE[]> m_pRoiIspPayload; // the region-of-interest handler's last accepted request
    DWORD m_cbRoiIspPayload = 0;              // its capacity in bytes
    // Stream-pause frames, new BYTE[]: replaced by the stream pause, delete[] by ~CQsDMFT.
    BYTE* m_pStreamPauseBuffer = nullptr;
    UINT32 m_dwStreamPauseBufferWidth = 0;
    UINT32 m_dwStreamPauseBufferHeight = 0;
    BYTE* m_pStreamPauseImage = nullptr;
    UINT32 m_dwStreamPauseImageWidth = 0;
    UINT32 m_dwStreamPauseImageHeight = 0;
    UINT32 m_dwStreamPauseBufferBytes = 0;  // bytes held by each of the two
    UINT32 m_dwStreamPauseImageBytes = 0;

    // -- Registry keys and the device instance.
    HKEY m_hPropertyKey = nullptr;            // per-device settings key
    HKEY m_hPropertyKey2 = nullptr;           // the sibling interface's settings key
    HKEY m_hHealthKey = nullptr;              // crash-health key
    wchar_t m_wszDeviceInstanceId[MAX_PATH] = {};
    UINT32 m_bPlatformDMFTExist = 0;
    UINT32 m_dwDMFTChainType = 3;
    DWORD m_dwOSBuild = 0;                    // Windows build number

    // -- Shared with the video processors.
    AlgSharedData m_algSharedData = {};

    // -- Capture metadata, privacy monitoring and sample corrections of the output pin
    //    (outpin/Metadata.cpp, Monitoring.cpp, Corrections.cpp): written by its sample tasks and
    //    monitoring threads, read without a lock.
    std::atomic<UINT32> m_dwVendorStatusSize{0};  // Size of the last vendor-status item
    BYTE m_vendorStatus[32] = {};                 // the last frame's vendor-status record; under m_vendorStatusLock
    std::mutex m_vendorStatusLock;                // innermost; guards m_vendorStatus only
    std::atomic<UINT32> m_bCoverModeSupport{0};   // the extended unit offers the cover-mode control
    std::atomic<UINT32> m_dwPrivacyModeApplied{0};  // 1 palm, 2 shutter: the mode the last poll acted on
    // Periodic register adjustment of a few modules in the frame-stop watchdog; set by the RGB
    // controller's customisation for its modules.
    UINT32 m_bPrivacyGarbageWorkAround = 0;

    // -- Power and device-instance notifications (QsDMFT_Notify.cpp).
    HMODULE m_hPowrprof = nullptr;            // "Powrprof.dll", loaded only on the builds that use it
    VOID* m_hEffectivePowerModeNotify = nullptr;
    DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS m_displayStateSubscription = {};
    DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS m_energySaverSubscription = {};
    HPOWERNOTIFY m_hDisplayStateNotify = nullptr;
    HPOWERNOTIFY m_hEnergySaverNotify = nullptr;
    std::atomic<UINT32> m_bDisplayTurnedOn{0};  // set by the display-on event; cleared by the privacy thread
    HCMNOTIFICATION m_hDeviceNotify = nullptr;

    // -- Members that end in reverse order after the destructor body (see ~CQsDMFT).
    Microsoft::WRL::ComPtr<IKsControl> m_spIkscontrol;  // the driver's IKsControl
    std::vector<RECT> m_vFaceRoi;                       // face regions (guarded by MetadataLock)
    std::future<void> m_zrhCustomizeTask;               // background initialisation task slots;
    std::future<void> m_depthInitTask;                  // nothing in this system starts one
    std::future<void> m_ainrInitTask;
    CrashDataManager m_crashDataManager;
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocator> m_spDefaultAllocator;
    std::vector<COutPin*> m_OutputPins;                 // each holds a reference
    std::mutex m_pinListLock;                           // innermost; guards changes of m_OutputPins
    std::vector<CInPin*> m_InputPins;                   // each holds a reference
    CCriticalSection m_csMain;                          // the main lock
    Microsoft::WRL::ComPtr<IUnknown> m_spDeviceManager; // Direct3D device manager from the pipeline
    Microsoft::WRL::ComPtr<IMFAttributes> m_spAttributes;
    std::map<DWORD, DWORD> m_outputToInputStreamMap;    // output stream id -> input stream id

    // ======================================================================================
    // Frame road: stream states, samples in and out, messages, shutdown (QsDMFT_Streams.cpp,
    // QsDMFT_Process.cpp, QsDMFT_Shutdown.cpp).
    // Waits for the background task slots: the ZRH slot when m_bWaitZrhCustomize is set on a colour
    // camera, then the depth and AINR slots when they hold a task. A failed wait (an empty ZRH
    // slot fails at once) is logged and skipped. `functionLines` selects the function-prefixed log
    // form of the state change. Under m_csMain.
    void WaitForInitTasks(BOOL functionLines);
    // Leaves m_csMain completely (the caller holds it), waits for the input pin's answer to a
    // change request, and enters m_csMain again as deep as before. The pin is held by the caller.
    HRESULT WaitForInputPinAnswer(CInPin* pInPin);
    // Steps of ProcessInput, in their order (QsDMFT_Process.cpp). Under m_csMain.
    bool DropsForIlluminationChange(IMFSample* pSample);
    HRESULT ForwardOnIrRoad(CInPin* pInPin, IMFSample* pSample);
    void StampInputTiming(CInPin* pInPin, IMFSample* pSample);
    HRESULT ForwardOnDecoderRoad(CInPin* pInPin, IMFSample* pSample);
    HRESULT ForwardOnPacedRoad(CInPin* pInPin, IMFSample* pSample, bool hasTime);
    // Steps of ProcessMessage (QsDMFT_Process.cpp). Under m_csMain.
    void FlushOutputPins();
    HRESULT SetD3DManager(IUnknown* pManager);
    void BeginStreaming();
    void EndStreaming();
    // Serves one buffer of ProcessOutput from the pin; *pServed tells whether it counts as served.
    // Takes the pin lock; the caller holds m_csMain.
    HRESULT ServeOutputBuffer(COutPin* pPin, MFT_OUTPUT_DATA_BUFFER* pBuffer, BOOL* pServed);
    // The start road's device preparation of ChangeMediaTypeEx (fixes before preview); failures
    // are logged and do not stop the start. Under m_csMain.
    void PrepareDeviceForPreview(COutPin* pOutPin);
    // The stop road's chip fix of ChangeMediaTypeEx. Under m_csMain.
    void HardwareFixBeforeStop();
    // Steps of ChangeMediaTypeEx, in their order, over the values of one change
    // (QsDMFT_Streams.cpp). Under m_csMain.
    struct StreamChange;
    HRESULT FindStreamPins(StreamChange& c, IMFMediaType* pNewMediaType);
    void DisableStreamPins(StreamChange& c);
    void LeaveRunState(StreamChange& c);
    bool KeepsCurrentType(StreamChange& c);
    HRESULT LookUpInputType(StreamChange& c);
    void PrepareStopRoad(StreamChange& c);
    HRESULT PrepareStartRoad(StreamChange& c);
    HRESULT PrepareOtherChange(StreamChange& c);
    HRESULT AskInputPinAndWait(StreamChange& c);
    HRESULT CompleteStreamChange(StreamChange& c);
    // Clears the preview counters and stops the cover-mode workers of a stream leaving Run.
    void StopPreview();
    // Customer steps of a stop and a start (QsDMFT_Streams.cpp).
    void WriteFaceDetectionStateOnStop();
    void SwitchOffBackgroundSegmentation();
    void RestoreBlurOnStart();
    void WriteCustomerModuleStartFixes();
    void SetYelkIRCertificationControl();
    // The window-size registers of two customer modules.
    void WriteModuleWindowSize(UINT32 width, UINT32 height);
    // The output pin's face-detection frame buffer for the output size and format. Takes the pin lock.
    void ReplaceFaceDetectBuffer(COutPin* pOutPin, UINT32 width, UINT32 height, DWORD outFormat);
    // Steps of InitializeTransform, in their order, over the values of one call (QsDMFT_Init.cpp).
    // Under m_csMain. A step that returns a failure ends the call.
    struct InitContext;
    HRESULT BindSourceTransform(InitContext& c);
    void BindDeviceUnits(InitContext& c);
    HRESULT BindSourceFaces(InitContext& c);
    HRESULT ReadDevicePath(InitContext& c);
    void InitDeviceIdentity(InitContext& c);
    void InitDeviceKeys(InitContext& c);
    void InitFirmwareAndBios();
    void CreateController(InitContext& c);
    HRESULT InitConfigurationAndPins();
    // Guards m_spDeviceManager against its replacement while GetD3DDeviceManager hands it out
    // (innermost; nothing else is taken under it).
    std::mutex m_deviceManagerLock;
    // Output delay of the debug option "DelayPreview", bounded so that a large value cannot hold
    // frames (and their buffers) without limit.
    static constexpr UINT32 kMaxDelayPreviewMs = 2000;
    static constexpr size_t kMaxDelayedSamples = 64;
    // ======================================================================================

private:
    // Reached only through the last Release.
    ~CQsDMFT() override;

    // Power notifications of the constructor and their end in the destructor (QsDMFT_Notify.cpp).
    void RegisterPowerNotifications();
    void UnregisterPowerNotifications();
    // Releases every pin and empties both lists (QsDMFT_Topology.cpp). Under m_csMain.
    void ReleasePins();

    // The IMFTransform face. It shares method signatures with IMFDeviceTransform but answers several
    // of them differently (E_NOTIMPL where the primary face works), so it is a face object of its
    // own; its IUnknown is the transform's.
    class CTransformFace final : public IMFTransform {
    public:
        explicit CTransformFace(CQsDMFT* pOwner) : m_pOwner(pOwner) {}
        ~CTransformFace() override = default;
        CTransformFace(const CTransformFace&) = delete;
        CTransformFace& operator=(const CTransformFace&) = delete;

        HRESULT QueryInterface(REFIID riid, void** ppv) override { return m_pOwner->QueryInterface(riid, ppv); }
        ULONG AddRef() override { return m_pOwner->AddRef(); }
        ULONG Release() override { return m_pOwner->Release(); }

        HRESULT GetStreamLimits(DWORD* pdwInputMinimum, DWORD* pdwInputMaximum, DWORD* pdwOutputMinimum,
                                DWORD* pdwOutputMaximum) override;
        HRESULT GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override;
        HRESULT GetStreamIDs(DWORD dwInputIDArraySize, DWORD* pdwInputIDs, DWORD dwOutputIDArraySize,
                             DWORD* pdwOutputIDs) override;
        HRESULT GetInputStreamInfo(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO* pStreamInfo) override;
        HRESULT GetOutputStreamInfo(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO* pStreamInfo) override;
        HRESULT GetAttributes(IMFAttributes** pAttributes) override;
        HRESULT GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes** pAttributes) override;
        HRESULT GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes** pAttributes) override;
        HRESULT DeleteInputStream(DWORD dwStreamID) override;
        HRESULT AddInputStreams(DWORD cStreams, DWORD* adwStreamIDs) override;
        HRESULT GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) override;
        HRESULT GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType** ppType) override;
        HRESULT SetInputType(DWORD dwInputStreamID, IMFMediaType* pType, DWORD dwFlags) override;
        HRESULT SetOutputType(DWORD dwOutputStreamID, IMFMediaType* pType, DWORD dwFlags) override;
        HRESULT GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType** ppType) override;
        HRESULT GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType** ppType) override;
        HRESULT GetInputStatus(DWORD dwInputStreamID, DWORD* pdwFlags) override;
        HRESULT GetOutputStatus(DWORD* pdwFlags) override;
        HRESULT SetOutputBounds(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) override;
        HRESULT ProcessEvent(DWORD dwInputStreamID, IMFMediaEvent* pEvent) override;
        HRESULT ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override;
        HRESULT ProcessInput(DWORD dwInputStreamID, IMFSample* pSample, DWORD dwFlags) override;
        HRESULT ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER* pOutputSamples,
                              DWORD* pdwStatus) override;

    private:
        CQsDMFT* m_pOwner;
    };
    CTransformFace m_transformFace{this};
};
