// CBaseVideoProcessor: the abstract base of the per-frame video processors of an output pin.
//
// A processor watches one KS property as an observer, is told the output media type of its pin,
// and works on every frame of that pin at one stage, 0 to 3, through the frame's CSampleManager.
// The output pin owns its processors (in the order it was given them), sets m_pOwnerPin each time
// it hands them a media type, and runs them stage by stage on every frame; its stage runner ends
// a frame's chain after a successful stage-0 processor unless that one is "VP_SwShutter", and
// drops the frame with E_DROPFRAME after any failure.
//
// Threads: OnPropertyChange runs on the KS request thread (under EventListLock) or inside the
// transform's initialisation (under its main lock); Process runs on the pin's sample threads,
// possibly for several frames at once; ChangeMediaType on the pipeline's thread. Each processor
// keeps the values it copies from its properties under m_lock.
#pragma once
#include <windows.h>
#include <mfobjects.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/AutoLock.h"
#include "controls/INotifyPropertyChange.h"

class BaseProperty;
class COutPin;
class CrashDataManager;
class CSampleManager;

// The private result that drops the current frame without treating it as an error. The stage
// runner returns it for any processor failure; a processor may return it itself.
inline constexpr HRESULT E_DROPFRAME = _HRESULT_TYPEDEF_(0x8FFFFFFE);

// The HRESULT of the C++ exception being handled; call only inside a catch block. A failed
// allocation becomes E_OUTOFMEMORY, an out-of-range index MF_E_INVALIDINDEX, anything else
// E_UNEXPECTED.
HRESULT HResultFromCaughtException() noexcept;

// Stage names of the processor chain.
enum VideoProcessorStage : UINT32 {
    VP_STAGE_0 = 0,  // picture replacement and shutter detection: "VP_Privacy", "VP_SwShutter"
    VP_STAGE_1 = 1,
    VP_STAGE_2 = 2,  // drawing: "VP_FaceROI"
    VP_STAGE_3 = 3,  // geometry: "VP_PTZ", "VP_Rotate"
    VP_STAGE_COUNT = 4,
};

// The one name the stage runner lets a successful stage-0 processor continue the chain with.
inline constexpr char kSwShutterProcessorName[] = "VP_SwShutter";
// The names the output pin finds processors by.
inline constexpr char kPrivacyProcessorName[] = "VP_Privacy";
inline constexpr char kFaceRoiProcessorName[] = "VP_FaceROI";

class CBaseVideoProcessor : public INotifyPropertyChange {
public:
    // Slot 1: compares the property's set and id with the ones the processor handles and copies
    // the values it needs under m_lock; ignores any other property.
    void OnPropertyChange(BaseProperty* property) override = 0;
    // Slot 2.
    virtual ~CBaseVideoProcessor();

    CBaseVideoProcessor(const CBaseVideoProcessor&) = delete;
    CBaseVideoProcessor& operator=(const CBaseVideoProcessor&) = delete;

    // Slot 3: the output media type of the owner pin (pipeline thread). Its callers ignore the result.
    virtual HRESULT ChangeMediaType(IMFMediaType* type) = 0;
    // Slot 4: ChangeMediaType behind the crash guard, used while the transform's crash detection is
    // on and its record loaded. A C++ exception becomes its HRESULT here and is not a crash. A
    // hardware exception that the crash filter handles marks the processor crashed, clears its
    // enable flag and gives E_UNEXPECTED; one that the filter passes on ends the process.
    virtual HRESULT ChangeMediaTypeSEH(IMFMediaType* type, const std::string& moduleName,
                                       CrashDataManager* crashData);
    // Slot 5: the frame's work as the stage runner calls it; a null manager gives S_FALSE.
    virtual HRESULT Process(CSampleManager* manager) = 0;
    // Slot 6: the sample form (the sample may be replaced).
    virtual HRESULT Process(IMFSample** sample, IMFMediaType* type) = 0;
    // Slot 7: the buffer form, over packed pixels; *length is the frame's bytes in and out.
    virtual HRESULT Process(BYTE* buffer, UINT32 width, UINT32 height, UINT32* length) = 0;
    // Slot 8: kept for the table's shape; every processor answers E_NOTIMPL and nothing calls it.
    virtual HRESULT Process() = 0;
    // Slot 9: Process(manager) behind the crash guard, as slot 4 (E_UNEXPECTED after a handled crash).
    virtual HRESULT ProcessSEH(CSampleManager* manager, const std::string& moduleName, CrashDataManager* crashData);
    // Slot 10: a copy of the processed face regions. Caller holds MetadataLock.
    virtual std::vector<RECT> GetProcessedROIs();
    // Slot 11: TRUE when the processed regions are the current frame's. Caller holds MetadataLock.
    virtual BOOL HasProcessedROI();
    // Slot 12.
    virtual BOOL NeedRecreateSample();
    // Slots 13 to 15: touch and region-of-interest mapping; the base answers FALSE and leaves `out`.
    virtual BOOL NeedProcessTouchROI();
    virtual BOOL ProcessTouchROI(UINT32 width, UINT32 height, const RECT* in, RECT* out);
    virtual BOOL ProcessROIControl(UINT32 width, UINT32 height, const RECT* in, RECT* out);
    // Slot 16: whether the stage runner calls the processor on this frame. FALSE (with the log
    // line) once a crash was detected. Any thread, no lock.
    virtual BOOL GetEnableProcess() = 0;

    // Sets the enable flag to (enable != 0). Any thread, no lock.
    void SetEnableProcess(BOOL enable) { m_bEnableProcess.store(enable != 0 ? 1 : 0, std::memory_order_relaxed); }
    // Marks the processor crashed for the rest of its life (release store and a full barrier).
    // Called by the crash guard and by the output pin for a name the crash-health record disables.
    void SetCrashDetected();
    BOOL IsCrashDetected() const { return m_bCrashDetected.load(std::memory_order_acquire) != 0; }
    std::string GetName() const { return m_name; }
    UINT32 GetPriority() const { return m_priority; }
    const GUID& GetPropertySet() const { return m_propertySet; }
    ULONG GetPropertyId() const { return m_propertyId; }
    // The pin that last gave this processor a media type (not owned, no reference).
    void SetOwnerPin(COutPin* pin) { m_pOwnerPin.store(pin, std::memory_order_relaxed); }
    COutPin* GetOwnerPin() const { return m_pOwnerPin.load(std::memory_order_relaxed); }

protected:
    // The watched property; the stage starts at 0, the flags at 0 and the name empty.
    CBaseVideoProcessor(const GUID& propertySet, ULONG propertyId);

    // The first step of every GetEnableProcess: TRUE, after the log line, when a crash was detected.
    BOOL CrashDisablesProcess();
    // The manager form of the processors that work on the whole sample: borrows the sample and
    // its type, runs the sample form and puts the (possibly new) sample back. S_FALSE for a null
    // manager; the first failure is returned as it is.
    HRESULT ProcessBorrowedSample(CSampleManager* manager);

    GUID m_propertySet;
    ULONG m_propertyId;
    std::vector<RECT> m_processedROIs;  // this processor's output-frame regions; under MetadataLock
    UINT32 m_bHasProcessedROI = 0;      // under MetadataLock
    std::atomic<BYTE> m_bCrashDetected{0};
    std::atomic<BYTE> m_bEnableProcess{0};
    UINT32 m_priority = VP_STAGE_0;     // set once by each processor's constructor
    std::string m_name;                 // set once by each processor's constructor
    CCriticalSection m_lock;            // guards the control values copied from the properties
    std::atomic<UINT32> m_bNeedRecreateSample{0};
    std::atomic<COutPin*> m_pOwnerPin{nullptr};
};
