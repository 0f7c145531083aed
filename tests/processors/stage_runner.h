// The output pin's stage runner as the processors see it, for tests until the output pin's own
// runner lands: one CSampleManager per frame; stages 0 to 3 and, within a stage, the processors in
// list order, each only when GetEnableProcess is TRUE and its stage matches; any failure drops the
// frame with E_DROPFRAME; a stage-0 success ends the chain unless the processor is
// "VP_SwShutter"; the frame is taken back from the manager in every case; the result is the last
// processor's, S_OK when none ran. A C++ exception from a processor counts as its failure.
#pragma once
#include <windows.h>
#include <mfobjects.h>

#include <vector>

#include "common/TraceLog.h"
#include "processors/BaseVideoProcessor.h"
#include "processors/SampleManager.h"

namespace qs_test {

// Runs the processors on *sample (the caller's reference). When a processor put another sample
// in the manager, *sample is replaced by it, the reference passing with it. With crashGuards the
// guarded forms are called, as the output pin does while crash detection is on.
inline HRESULT RunProcessorStages(const std::vector<CBaseVideoProcessor*>& processors, IMFSample** sample,
                                  IMFMediaType* type, bool crashGuards = false, CrashDataManager* crashData = nullptr) {
    CSampleManager manager(*sample, type);
    HRESULT result = S_OK;
    bool endOfChain = false;
    for (UINT32 stage = VP_STAGE_0; stage < VP_STAGE_COUNT && !endOfChain; ++stage) {
        for (CBaseVideoProcessor* p : processors) {
            if (!p->GetEnableProcess() || p->GetPriority() != stage) continue;
            const std::string name = p->GetName();
            DMFT_LOG_FUNC("Sample Process, name: %s\n\n", name.c_str());
            const DWORD startMs = GetTickCount();
            HRESULT hr;
            try {
                hr = crashGuards ? p->ProcessSEH(&manager, name, crashData) : p->Process(&manager);
            } catch (...) {
                hr = HResultFromCaughtException();
            }
            DMFT_LOG_FUNC("Sample Process consumes %d ms\n", int(GetTickCount() - startMs));
            if (FAILED(hr)) {
                DMFT_LOG_FUNC("Sample Process Fail:0x%08X, Drop Frame\n\n", unsigned(hr));
                result = E_DROPFRAME;
                endOfChain = true;
                break;
            }
            result = hr;
            if (stage == VP_STAGE_0 && name != kSwShutterProcessorName) {
                DMFT_LOG_FUNC("PRIORITY_0 Process enable, exit process\n\n");
                endOfChain = true;
                break;
            }
        }
    }
    IMFSample* out = nullptr;
    if (SUCCEEDED(manager.ExportSample(&out, nullptr)) && out != *sample) {
        out->AddRef();
        (*sample)->Release();
        *sample = out;
    }
    DMFT_LOG_FUNC("ProcessSample exit %#x\n\n", unsigned(result));
    return result;
}

}  // namespace qs_test
