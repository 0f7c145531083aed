// Field access inside a caller's KS data buffer, shared by the legacy and the extended control
// roads. Every caller checks the buffer's length before it reads or writes a field; the buffer
// need not be aligned. Pure; any thread.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstring>

namespace kspayload {

template <class T>
T Read(const void* data, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const BYTE*>(data) + offset, sizeof(T));
    return v;
}
template <class T>
void Write(void* data, size_t offset, T v) {
    std::memcpy(static_cast<BYTE*>(data) + offset, &v, sizeof(T));
}

// The reply length, where the caller gave somewhere to put it.
inline void SetBytesReturned(ULONG* bytesReturned, ULONG count) {
    if (bytesReturned) *bytesReturned = count;
}

}  // namespace kspayload

// A buffer too short for the reply: the needed size goes back with it.
inline constexpr HRESULT kHrMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);  // 0x800700EA
