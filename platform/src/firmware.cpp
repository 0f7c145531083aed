// System firmware tables, answered from the simulated machine (plat/machine.h).
#include <cstring>
#include <vector>

#include "errhandlingapi.h"
#include "plat/machine.h"
#include "sysinfoapi.h"

namespace {

constexpr DWORD kProviderRsmb = 0x52534D42u;  // 'RSMB': raw SMBIOS

// Copies data into the caller's buffer when it fits; the firmware-table size convention.
UINT CopyOut(const void* data, size_t bytes, PVOID buffer, DWORD bufferSize) {
    if (bytes > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    if (!buffer || bufferSize < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return UINT(bytes);
    }
    std::memcpy(buffer, data, bytes);
    return UINT(bytes);
}

}  // namespace

UINT GetSystemFirmwareTable(DWORD provider, DWORD tableId, PVOID buffer, DWORD bufferSize) {
    (void)tableId;  // raw SMBIOS has one table whatever the id
    if (provider != kProviderRsmb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::vector<uint8_t> raw = plat::MachineSmbios();
    if (raw.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    return CopyOut(raw.data(), raw.size(), buffer, bufferSize);
}

UINT EnumSystemFirmwareTables(DWORD provider, PVOID buffer, DWORD bufferSize) {
    if (provider != kProviderRsmb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (plat::MachineSmbios().empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    const DWORD id = 0;
    return CopyOut(&id, sizeof(id), buffer, bufferSize);
}
