// Linux-only hooks of the platform transforms, for tests and the simulated camera: transform
// records with the fields local registration cannot give (merit, adapter), and the simulated
// graphics adapter's identity.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include <mf/mftenum.h>
#include <windef.h>

namespace plat::mft {

// One machine-wide record, as if installed on the machine: enumerated without
// MFT_ENUM_FLAG_LOCALMFT. A null factory creates the transform through the class table.
struct TransformRecord {
    CLSID clsid = GUID_NULL;
    std::wstring name;
    GUID category = GUID_NULL;
    UINT32 flags = MFT_ENUM_FLAG_SYNCMFT;
    std::vector<MFT_REGISTER_TYPE_INFO> inputs;
    std::vector<MFT_REGISTER_TYPE_INFO> outputs;
    UINT32 merit = 0;
    std::optional<LUID> adapter;       // hardware transforms: the adapter they run on
    IClassFactory* factory = nullptr;  // referenced while registered
};

// Adds a record after the platform's own (0 when the record has no category); RemoveRecord takes
// it away again (false for an unknown cookie).
DWORD AddRecord(const TransformRecord& record);
bool RemoveRecord(DWORD cookie);
// Whether the platform's own transforms are enumerated (true at start; tests of an empty machine
// turn it off). The class table keeps them either way.
void SetPlatformRecordsEnabled(bool enabled);

// An attribute of the hardware MJPEG decoder (UINT32): nonzero makes a frame that cannot be
// decoded raise MEError (MF_E_INVALID_FORMAT) instead of being dropped quietly.
DEFINE_GUID(kRaiseFrameErrors, 0x54F87E9D, 0xFC29, 0x4435, 0xB3, 0xA5, 0x05, 0xB5, 0x8C, 0x7B, 0x10, 0x9D);

// The LUID of the simulated graphics adapter (the adapter of the hardware decoder's record).
LUID SimulatedAdapterLuid();
void SetSimulatedAdapterLuid(LUID luid);

// Adds a record for the scope of a test.
class ScopedRecord {
public:
    explicit ScopedRecord(const TransformRecord& record) : m_cookie(AddRecord(record)) {}
    ~ScopedRecord() { RemoveRecord(m_cookie); }
    ScopedRecord(const ScopedRecord&) = delete;
    ScopedRecord& operator=(const ScopedRecord&) = delete;
    DWORD Cookie() const { return m_cookie; }

private:
    DWORD m_cookie;
};

}  // namespace plat::mft
