#include "processors/BaseVideoProcessor.h"

#include <mferror.h>

#include <new>
#include <stdexcept>

#include "common/ExceptionHandler.h"
#include "common/TraceLog.h"
#include "processors/SampleManager.h"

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

HRESULT CBaseVideoProcessor::ProcessBorrowedSample(CSampleManager* manager) {
    if (!manager) return S_FALSE;
    IMFSample* sample = nullptr;
    IMFMediaType* type = nullptr;
    HRESULT hr = manager->ExportSample(&sample, &type);
    if (FAILED(hr)) return hr;
    hr = Process(&sample, type);
    if (FAILED(hr)) return hr;
    return manager->ImportSample(sample, type);
}

BOOL CBaseVideoProcessor::CrashDisablesProcess() {
    if (!IsCrashDetected()) return FALSE;
    DMFT_LOG_FUNC("Crash Detected, disable VP\n");
    return TRUE;
}

// The crash guards. A C++ exception is an error of the processor, not a crash: it becomes an
// HRESULT inside the guard and is not recorded. A hardware exception goes to the crash-health
// filter; when the filter handles it, the processor is off for the rest of its life and the call
// fails with E_UNEXPECTED. When the filter passes it on, the process ends by the fault.
namespace {

template <class Call>
bool CallInsideGuard(Call&& call, const std::string& moduleName, CrashDataManager* crashData, HRESULT* result) {
    return SehTry(
        [&] {
            try {
                *result = call();
            } catch (...) {
                *result = HResultFromCaughtException();
                DMFT_LOG_FAILED(*result);
            }
        },
        [&](EXCEPTION_POINTERS* info) { return ExceptionHandler::ModuleFilter(info, moduleName, crashData); });
}

}  // namespace

HRESULT CBaseVideoProcessor::ChangeMediaTypeSEH(IMFMediaType* type, const std::string& moduleName,
                                                CrashDataManager* crashData) {
    HRESULT hr = S_OK;
    if (CallInsideGuard([&] { return ChangeMediaType(type); }, moduleName, crashData, &hr)) return hr;
    DMFT_LOG_FUNC("Crash detected in %s\n", moduleName.c_str());
    SetCrashDetected();
    SetEnableProcess(FALSE);
    return E_UNEXPECTED;
}

HRESULT CBaseVideoProcessor::ProcessSEH(CSampleManager* manager, const std::string& moduleName,
                                        CrashDataManager* crashData) {
    HRESULT hr = S_OK;
    if (CallInsideGuard([&] { return Process(manager); }, moduleName, crashData, &hr)) return hr;
    DMFT_LOG_FUNC("Crash detected in %s\n", moduleName.c_str());
    SetCrashDetected();
    SetEnableProcess(FALSE);
    return E_UNEXPECTED;
}

std::vector<RECT> CBaseVideoProcessor::GetProcessedROIs() { return m_processedROIs; }

BOOL CBaseVideoProcessor::HasProcessedROI() { return m_bHasProcessedROI != 0 ? TRUE : FALSE; }

BOOL CBaseVideoProcessor::NeedRecreateSample() { return m_bNeedRecreateSample.load(std::memory_order_relaxed) != 0; }

BOOL CBaseVideoProcessor::NeedProcessTouchROI() { return FALSE; }

BOOL CBaseVideoProcessor::ProcessTouchROI(UINT32, UINT32, const RECT*, RECT*) { return FALSE; }

BOOL CBaseVideoProcessor::ProcessROIControl(UINT32, UINT32, const RECT*, RECT*) { return FALSE; }
