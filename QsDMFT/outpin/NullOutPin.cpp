// The process-wide null output pin.
#include "outpin/NullOutPin.h"

// Owns the pin's one reference for the life of the process.
struct NullOutPinHolder {
    NullOutPinHolder() : pin(new CNullOutPin()) { pin->AddRef(); }
    ~NullOutPinHolder() { pin->Release(); }
    NullOutPinHolder(const NullOutPinHolder&) = delete;
    NullOutPinHolder& operator=(const NullOutPinHolder&) = delete;
    CNullOutPin* pin;
};

CNullOutPin::CNullOutPin() : COutPin(0, nullptr, nullptr) {}

CNullOutPin::~CNullOutPin() = default;

CNullOutPin* CNullOutPin::GetInstance() {
    static NullOutPinHolder holder;
    return holder.pin;
}

CBaseVideoProcessor* CNullOutPin::GetVideoProcessor(const std::string&) { return nullptr; }

HRESULT CNullOutPin::AddVideoProcessor(CBaseVideoProcessor*) { return E_ACCESSDENIED; }
