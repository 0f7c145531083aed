// GetSystemInfo: the real machine's processors and pages, or a simulated processor count.
#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "plat/machine.h"
#include "sysinfoapi.h"

namespace {
std::atomic<DWORD> g_processorCount{0};
}

void plat::SetMachineProcessorCount(uint32_t count) { g_processorCount.store(count, std::memory_order_relaxed); }

void GetSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    std::memset(info, 0, sizeof(*info));
#if defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#endif
    const long page = ::sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? DWORD(page) : 4096u;
    info->dwAllocationGranularity = 65536;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t(0x7FFFFFFEFFFFull));
    DWORD count = g_processorCount.load(std::memory_order_relaxed);
    if (count == 0) {
        const unsigned hw = std::thread::hardware_concurrency();
        count = hw ? DWORD(hw) : 1u;
    }
    info->dwNumberOfProcessors = count;
    info->dwActiveProcessorMask = count >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << count) - 1);
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) { GetSystemInfo(info); }
