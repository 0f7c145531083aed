// The output pin's stage runner (COutPin::ProcessSample) as the processor tests drive it: a pin
// that is lent the test's processors for one run and gives them back unowned.
#pragma once
#include <windows.h>
#include <mfobjects.h>

#include <memory>
#include <optional>
#include <vector>

#include "QsDMFT.h"
#include "module/module_test_util.h"
#include "outpin/OutPin.h"
#include "processors/BaseVideoProcessor.h"

namespace qs_test {

// An output pin that holds processors it does not own (the test's); they go back on destruction.
class LentProcessorsPin final : public COutPin {
public:
    LentProcessorsPin(CQsDMFT* owner, const std::vector<CBaseVideoProcessor*>& processors) : COutPin(0, owner, nullptr) {
        for (CBaseVideoProcessor* p : processors) EXPECT_EQ(AddVideoProcessor(p), S_OK);
    }

protected:
    ~LentProcessorsPin() override {
        for (std::unique_ptr<CBaseVideoProcessor>& p : m_VideoProcessors) (void)p.release();
        m_VideoProcessors.clear();
    }
};

// Runs the product's stage runner over *sample (the caller's reference; replaced, with its
// reference, when a processor put another sample in the manager). With crashGuards the pin's
// transform has crash detection on and loaded, so the guarded forms are called.
inline HRESULT RunProcessorStages(const std::vector<CBaseVideoProcessor*>& processors, IMFSample** sample,
                                  IMFMediaType* type, bool crashGuards = false) {
    std::optional<moduletest::MachineScope> machine;
    Microsoft::WRL::ComPtr<CQsDMFT> owner;
    if (crashGuards) {
        machine.emplace();
        owner = Microsoft::WRL::ComPtr<CQsDMFT>(new CQsDMFT());
        owner->m_bCrashDetectEnabled = 1;
        owner->m_bCrashDataLoaded = 1;
    }
    Microsoft::WRL::ComPtr<LentProcessorsPin> pin(new LentProcessorsPin(owner.Get(), processors));
    return pin->ProcessSample(*sample, type);
}

}  // namespace qs_test
