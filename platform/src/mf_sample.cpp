// Media samples.
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "mf/async.h"
#include "mf/sample.h"
#include "mf_attributes_impl.h"
#include "mf_internal.h"
#include "wrl/client.h"

namespace plat::mfrt {
namespace {

using Microsoft::WRL::ComPtr;
using BufferList = std::vector<ComPtr<IMFMediaBuffer>>;

// Sum of the buffers' current lengths; E_INVALIDARG when it does not fit 32 bits.
HRESULT TotalLength(const BufferList& buffers, DWORD* total) {
    // The sum is kept in 64 bits so that it cannot wrap before the range check: two buffers of
    // 0x80000000 bytes add up to 0x100000000, above 0xFFFFFFFF, and are refused. No buffers give
    // 0. On failure *total is left unwritten.
    uint64_t sum = 0;
    for (const auto& b : buffers) {
        DWORD len = 0;
        HRESULT hr = b->GetCurrentLength(&len);
        if (FAILED(hr)) return hr;
        sum += len;
    }
    if (sum > std::numeric_limits<DWORD>::max()) return E_INVALIDARG;
    *total = DWORD(sum);
    return S_OK;
}

// Copies the valid data of every buffer, in order, to dst (which holds at least their total).
HRESULT CopyBuffers(const BufferList& buffers, BYTE* dst) {
    for (const auto& b : buffers) {
        BYTE* src = nullptr;
        DWORD len = 0;
        // Each buffer is unlocked before the next is locked, so a buffer that was added twice is
        // simply copied twice. A failure leaves the earlier buffers' data in dst, which the caller
        // has to discard.
        HRESULT hr = b->Lock(&src, nullptr, &len);
        if (FAILED(hr)) return hr;
        if (len) std::memcpy(dst, src, len);
        dst += len;
        b->Unlock();
    }
    return S_OK;
}

// One class serves both factories; m_tracked decides only whether QueryInterface offers
// IMFTrackedSample. SetAllocator belongs to that interface, so a plain sample keeps a null
// m_allocator and its last Release deletes it.
class Sample final : public AttributesImpl<IMFSample>, public IMFTrackedSample {
public:
    explicit Sample(bool tracked) : m_tracked(tracked) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown is answered with the IMFSample side, also when asked through IMFTrackedSample,
        // because COM identifies an object by its IUnknown pointer and the two bases are separate
        // subobjects.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFAttributes) || riid == __uuidof(IMFSample)) {
            *ppv = static_cast<IMFSample*>(this);
            AddRef();
            return S_OK;
        }
        if (m_tracked && riid == __uuidof(IMFTrackedSample)) {
            *ppv = static_cast<IMFTrackedSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override {
        // The count is kept in a local because ReleasedLast may delete the object; no member may
        // be touched after it.
        const ULONG n = m_refs.Drop();
        if (n == 0) ReleasedLast();
        return n;
    }

    // A registration serves one return: ReleasedLast takes both pointers out, so the allocator has
    // to be set again before the sample can come back a second time.
    HRESULT SetAllocator(IMFAsyncCallback* allocator, IUnknown* state) override {
        if (!allocator) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        m_allocator = allocator;
        m_allocatorState = state;
        return S_OK;
    }

    HRESULT GetSampleFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        std::lock_guard lock(m_mu);
        *flags = m_flags;
        return S_OK;
    }
    HRESULT SetSampleFlags(DWORD flags) override {
        std::lock_guard lock(m_mu);
        m_flags = flags;
        return S_OK;
    }
    HRESULT GetSampleTime(LONGLONG* time) override {
        if (!time) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (!m_time) return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = *m_time;
        return S_OK;
    }
    HRESULT SetSampleTime(LONGLONG time) override {
        std::lock_guard lock(m_mu);
        m_time = time;
        return S_OK;
    }
    HRESULT GetSampleDuration(LONGLONG* duration) override {
        if (!duration) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (!m_duration) return MF_E_NO_SAMPLE_DURATION;
        *duration = *m_duration;
        return S_OK;
    }
    HRESULT SetSampleDuration(LONGLONG duration) override {
        std::lock_guard lock(m_mu);
        m_duration = duration;
        return S_OK;
    }

    HRESULT GetBufferCount(DWORD* count) override {
        if (!count) return E_POINTER;
        std::lock_guard lock(m_mu);
        *count = DWORD(m_buffers.size());
        return S_OK;
    }
    HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        std::lock_guard lock(m_mu);
        if (index >= m_buffers.size()) return E_INVALIDARG;
        // CopyTo adds the caller's reference while the lock is held, so a removal on another
        // thread cannot release the buffer first.
        return m_buffers[index].CopyTo(buffer);
    }
    // out may be null: the buffers are still joined in place.
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** out) override {
        if (out) *out = nullptr;
        BufferList replaced;  // released after the lock
        std::lock_guard lock(m_mu);
        if (m_buffers.empty()) return E_UNEXPECTED;
        // A single buffer is already contiguous and is handed out without a copy, so the caller
        // shares it with the sample.
        if (m_buffers.size() > 1) {
            DWORD total = 0;
            HRESULT hr = TotalLength(m_buffers, &total);
            if (FAILED(hr)) return hr;
            ComPtr<IMFMediaBuffer> joined;
            hr = MFCreateMemoryBuffer(total, &joined);
            if (FAILED(hr)) return hr;
            BYTE* dst = nullptr;
            hr = joined->Lock(&dst, nullptr, nullptr);
            if (FAILED(hr)) return hr;
            hr = CopyBuffers(m_buffers, dst);
            joined->Unlock();
            if (FAILED(hr)) return hr;
            // The list is changed only after the copy has succeeded, so each earlier return leaves
            // the sample as it was. Buffers of 100 and 50 bytes become one buffer of length 150 at
            // index 0.
            joined->SetCurrentLength(total);
            replaced.swap(m_buffers);
            m_buffers.push_back(std::move(joined));
        }
        return out ? m_buffers.front().CopyTo(out) : S_OK;
    }
    HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
        if (!buffer) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        m_buffers.emplace_back(buffer);
        return S_OK;
    }
    HRESULT RemoveBufferByIndex(DWORD index) override {
        // Declared before the lock and so destroyed after it: the release may run the buffer's own
        // code, which must not happen under m_mu. Later buffers move down, so once index 0 is
        // removed the former index 1 takes its place.
        ComPtr<IMFMediaBuffer> removed;
        std::lock_guard lock(m_mu);
        if (index >= m_buffers.size()) return E_INVALIDARG;
        removed = std::move(m_buffers[index]);
        m_buffers.erase(m_buffers.begin() + index);
        return S_OK;
    }
    HRESULT RemoveAllBuffers() override {
        BufferList removed;
        std::lock_guard lock(m_mu);
        removed.swap(m_buffers);
        return S_OK;
    }
    HRESULT GetTotalLength(DWORD* total) override {
        if (!total) return E_POINTER;
        std::lock_guard lock(m_mu);
        return TotalLength(m_buffers, total);
    }
    HRESULT CopyToBuffer(IMFMediaBuffer* dest) override {
        if (!dest) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        for (const auto& b : m_buffers)
            if (b.Get() == dest) return E_INVALIDARG;  // the sample's own buffer cannot take the copy
        DWORD total = 0;
        HRESULT hr = TotalLength(m_buffers, &total);
        if (FAILED(hr)) return hr;
        BYTE* dst = nullptr;
        DWORD max = 0;
        hr = dest->Lock(&dst, &max, nullptr);
        if (FAILED(hr)) return hr;
        // The capacity counts here, not the destination's current length: 300 bytes for a buffer
        // with a maximum of 256 copy nothing and give MF_E_BUFFERTOOSMALL. Unlock follows on
        // either result.
        hr = max < total ? MF_E_BUFFERTOOSMALL : CopyBuffers(m_buffers, dst);
        dest->Unlock();
        // A destination that could not take the copy holds nothing valid any more.
        if (FAILED(hr)) {
            dest->SetCurrentLength(0);
            return hr;
        }
        return dest->SetCurrentLength(total);
    }

private:
    ~Sample() override = default;

    // The last reference went: a tracked sample with an allocator goes back to it (alive again,
    // held by the result the allocator gets); any other sample is destroyed.
    void ReleasedLast() {
        ComPtr<IMFAsyncCallback> allocator;
        ComPtr<IUnknown> state;
        {
            // Swapping into locals empties the members, so that the Release further down cannot
            // find the allocator again and loop. The lock ends before the delete, since a locked
            // mutex must not be destroyed.
            std::lock_guard lock(m_mu);
            allocator.Swap(m_allocator);
            state.Swap(m_allocatorState);
        }
        if (!allocator) {
            delete this;
            return;
        }
        // The count is 0 here; one reference is put back to keep the sample alive while the result
        // is made.
        m_refs.Add();
        ComPtr<IMFAsyncResult> result;
        const HRESULT hr = MFCreateAsyncResult(static_cast<IMFSample*>(this), allocator.Get(), state.Get(), &result);
        // When no result was made, this Release is the last one again: it enters ReleasedLast with
        // a null allocator and deletes the sample. From here on only locals may be used.
        Release();  // the result holds the sample now (or, when it could not be made, nothing does)
        if (SUCCEEDED(hr)) allocator->Invoke(result.Get());
    }

    const bool m_tracked;
    RefCount m_refs;
    LiveToken<Live::Sample> m_live;
    std::mutex m_mu;  // guards the fields below; taken before any buffer's own lock
    DWORD m_flags = 0;
    // Empty until first set, so a time of 0 is a real value and differs from having none. The
    // duration works the same way.
    std::optional<LONGLONG> m_time;
    std::optional<LONGLONG> m_duration;
    BufferList m_buffers;
    ComPtr<IMFAsyncCallback> m_allocator;  // tracked samples: where the last Release sends the sample
    ComPtr<IUnknown> m_allocatorState;
};

}  // namespace
}  // namespace plat::mfrt

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    if (!ppIMFSample) return E_POINTER;
    *ppIMFSample = new (std::nothrow) plat::mfrt::Sample(false);
    return *ppIMFSample ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateTrackedSample(IMFTrackedSample** ppMFSample) {
    if (!ppMFSample) return E_POINTER;
    auto* sample = new (std::nothrow) plat::mfrt::Sample(true);
    *ppMFSample = sample;
    return sample ? S_OK : E_OUTOFMEMORY;
}
