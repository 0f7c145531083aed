// Internals shared by the Media Foundation runtime sources (buffers, samples, events, async
// results, work queues). Not a public header.
#pragma once
#include <atomic>
#include <cstdint>

#include "unknwn.h"
#include "winerror.h"

#include "mferror.h"

struct IMFAsyncCallback;
struct IMFAsyncResult;

namespace plat::mfrt {

// "The segment is already unlocked" (ERROR_NOT_LOCKED as an HRESULT): a 2-D buffer's answer to
// Unlock2D or GetScanline0AndPitch without Lock2D.
inline constexpr HRESULT kNotLocked = _HRESULT_TYPEDEF_(0x8007009E);

// Live object counters behind plat/mf_test.h.
enum class Live { Buffer, Sample, Event, AsyncResult, Count };
std::atomic<int64_t>& LiveCounter(Live kind);

// Counts one object of a kind for its lifetime; a member of each runtime object.
template <Live K>
struct LiveToken {
    LiveToken() noexcept { LiveCounter(K).fetch_add(1, std::memory_order_relaxed); }
    LiveToken(const LiveToken&) noexcept : LiveToken() {}
    LiveToken& operator=(const LiveToken&) noexcept { return *this; }
    ~LiveToken() { LiveCounter(K).fetch_sub(1, std::memory_order_relaxed); }
};

// A thread-safe COM reference count for the runtime's objects; the object deletes itself at 0.
class RefCount {
public:
    ULONG Add() noexcept { return ULONG(m_refs.fetch_add(1, std::memory_order_relaxed) + 1); }
    ULONG Drop() noexcept { return ULONG(m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1); }

private:
    std::atomic<int32_t> m_refs{1};
};

// IUnknown of a platform object that offers one interface I besides IUnknown: the reference count
// (starting at 1) and QueryInterface. The object is deleted by its last Release.
template <class I>
class SingleInterfaceObject : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(I)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override {
        const ULONG n = m_refs.Drop();
        if (n == 0) delete this;  // virtual: IUnknown's destructor is
        return n;
    }

private:
    RefCount m_refs;
};

// The callback of a result made by MFCreateAsyncResult (not counted), or null for another result.
IMFAsyncCallback* CallbackOfResult(IMFAsyncResult* result);

}  // namespace plat::mfrt
