// The process-wide handle table: HANDLE values to kernel objects.
#include <shared_mutex>
#include <unordered_map>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "plat/sync.h"
#include "processthreadsapi.h"

namespace {

class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<plat::KernelObject> object) {
        std::unique_lock lock(m_lock);
        m_next += kStep;
        m_objects.emplace(m_next, std::move(object));
        return reinterpret_cast<HANDLE>(m_next);
    }
    std::shared_ptr<plat::KernelObject> Find(HANDLE h) const {
        std::shared_lock lock(m_lock);
        auto it = m_objects.find(reinterpret_cast<uintptr_t>(h));
        return it == m_objects.end() ? nullptr : it->second;
    }
    // The object leaves the table; the caller drops it outside the lock (its destructor may block).
    std::shared_ptr<plat::KernelObject> Remove(HANDLE h) {
        std::unique_lock lock(m_lock);
        auto it = m_objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == m_objects.end()) return nullptr;
        auto object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }
    size_t Size() const {
        std::shared_lock lock(m_lock);
        return m_objects.size();
    }

private:
    // Multiples of 4 from 0x1000, as kernel handles look; never 0 nor the pseudo-handles -1 and -2.
    static constexpr uintptr_t kStep = 4;
    mutable std::shared_mutex m_lock;
    uintptr_t m_next = 0x1000 - kStep;
    std::unordered_map<uintptr_t, std::shared_ptr<plat::KernelObject>> m_objects;
};

// Never destroyed: detached threads may still close handles while the process exits.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

namespace plat {

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return Table().Insert(std::move(object));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    auto object = Table().Find(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

size_t OpenHandleCount() { return Table().Size(); }

}  // namespace plat

BOOL CloseHandle(HANDLE handle) {
    if (handle == GetCurrentProcess()) return TRUE;
    if (auto object = Table().Remove(handle)) return TRUE;  // dropped here, outside the table lock
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
    const bool closeSource = (options & DUPLICATE_CLOSE_SOURCE) != 0;
    BOOL ok = FALSE;
    if (target) *target = nullptr;
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
    } else if (!target) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (auto object = plat::LookupHandle(source)) {
        *target = plat::InsertHandle(std::move(object));
        ok = *target != nullptr;
    }
    if (closeSource && sourceProcess == GetCurrentProcess()) {
        const DWORD error = GetLastError();
        CloseHandle(source);
        SetLastError(error);
    }
    return ok;
}
