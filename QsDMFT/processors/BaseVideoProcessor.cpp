#include "processors/BaseVideoProcessor.h"

#include <mferror.h>

#include <new>
#include <stdexcept>

#include "common/TraceLog.h"

HRESULT HResultFromCaughtException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::out_of_range&) {
        return MF_E_INVALIDINDEX;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

CBaseVideoProcessor::CBaseVideoProcessor(const GUID& propertySet, ULONG propertyId)
    : m_propertySet(propertySet), m_propertyId(propertyId) {}

CBaseVideoProcessor::~CBaseVideoProcessor() = default;

void CBaseVideoProcessor::SetCrashDetected() {
    // A sequentially consistent store is the full barrier the flag needs (a stand-alone fence is
    // not understood by ThreadSanitizer).
    m_bCrashDetected.store(1, std::memory_order_seq_cst);
}

BOOL CBaseVideoProcessor::CrashDisablesProcess() {
    if (!IsCrashDetected()) return FALSE;
    DMFT_LOG_FUNC("Crash Detected, disable VP\n");
    return TRUE;
}

// The crash guards. The transform's crash detection never switches itself on, so until the
// structured-exception emulation and the crash-health record are in place the guarded forms run
// the plain operation as they do while detection is off. A C++ exception is an error of the
// processor, not a crash: it becomes an HRESULT here and is not recorded.
HRESULT CBaseVideoProcessor::ChangeMediaTypeSEH(IMFMediaType* type, const std::string& moduleName,
                                                CrashDataManager* crashData) {
    (void)moduleName;
    (void)crashData;
    try {
        return ChangeMediaType(type);
    } catch (...) {
        const HRESULT hr = HResultFromCaughtException();
        DMFT_LOG_FAILED(hr);
        return hr;
    }
}

HRESULT CBaseVideoProcessor::ProcessSEH(CSampleManager* manager, const std::string& moduleName,
                                        CrashDataManager* crashData) {
    (void)moduleName;
    (void)crashData;
    try {
        return Process(manager);
    } catch (...) {
        const HRESULT hr = HResultFromCaughtException();
        DMFT_LOG_FAILED(hr);
        return hr;
    }
}

std::vector<RECT> CBaseVideoProcessor::GetProcessedROIs() { return m_processedROIs; }

BOOL CBaseVideoProcessor::HasProcessedROI() { return m_bHasProcessedROI != 0 ? TRUE : FALSE; }

BOOL CBaseVideoProcessor::NeedRecreateSample() { return m_bNeedRecreateSample.load(std::memory_order_relaxed) != 0; }

BOOL CBaseVideoProcessor::NeedProcessTouchROI() { return FALSE; }

BOOL CBaseVideoProcessor::ProcessTouchROI(UINT32, UINT32, const RECT*, RECT*) { return FALSE; }

BOOL CBaseVideoProcessor::ProcessROIControl(UINT32, UINT32, const RECT*, RECT*) { return FALSE; }
