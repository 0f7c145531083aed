// CNullOutPin: the one process-wide output pin with stream id 0 that stands in for a missing
// output pin of stream 0 (an IR camera, a transform after Shutdown), so code that looks for the
// processors of stream 0 runs unchanged. It answers no processor for any name and takes none; its
// other operations are COutPin's. It has no owner transform: holding one would keep the first
// transform that asked alive until the process ends.
#pragma once
#include "outpin/OutPin.h"

class CNullOutPin final : public COutPin {
public:
    // The pin, built on first use (concurrent first calls are safe) and destroyed at process exit.
    // No reference is added; the pin lives until then. Any thread.
    static CNullOutPin* GetInstance();

    CBaseVideoProcessor* GetVideoProcessor(const std::string& name) override;
    // Refused (E_ACCESSDENIED): a processor on the pin every transform shares would process, and
    // keep, another transform's frames and settings.
    HRESULT AddVideoProcessor(CBaseVideoProcessor* pProcessor) override;

private:
    CNullOutPin();
    ~CNullOutPin() override;
    friend struct NullOutPinHolder;
};
