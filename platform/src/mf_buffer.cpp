// System-memory media buffers: the plain buffer and the 2-D buffer with its contiguous view.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "mf/buffer.h"
#include "mf_image.h"
#include "mf_internal.h"
#include "plat/mf_test.h"

namespace plat::mfrt {
namespace {

constexpr size_t kDefaultAlignment = 16;
// A 2-D buffer's first row starts on this boundary (its rows are aligned as the format says).
constexpr size_t kScanline0Alignment = 64;

struct FreeDeleter {
    void operator()(BYTE* p) const noexcept { std::free(p); }
};
using Memory = std::unique_ptr<BYTE, FreeDeleter>;

// Zeroed memory, so that no stale bytes of earlier frames can leave through a buffer. calloc
// (already aligned for max_align_t) lets large frames take fresh zero pages instead of a memset.
Memory AllocateZeroed(uint64_t bytes, size_t alignment) {
    if (bytes > std::numeric_limits<size_t>::max() - alignment) return nullptr;
    const size_t size = bytes ? size_t(bytes) : 1;
    if (alignment <= alignof(std::max_align_t)) return Memory(static_cast<BYTE*>(std::calloc(1, size)));
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size) != 0) return nullptr;
    std::memset(p, 0, size);
    return Memory(static_cast<BYTE*>(p));
}

// Decrements a lock count that must be positive.
bool DropLock(std::atomic<int32_t>& locks) {
    int32_t n = locks.load(std::memory_order_relaxed);
    while (n > 0)
        if (locks.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return true;
    return false;
}

class MemoryBuffer final : public SingleInterfaceObject<IMFMediaBuffer> {
public:
    MemoryBuffer(Memory data, DWORD maxLength) : m_data(std::move(data)), m_max(maxLength) {}


    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (!ppbBuffer) return E_POINTER;
        m_locks.fetch_add(1, std::memory_order_acq_rel);
        *ppbBuffer = m_data.get();
        if (pcbMaxLength) *pcbMaxLength = m_max;
        if (pcbCurrentLength) *pcbCurrentLength = m_current.load(std::memory_order_acquire);
        return S_OK;
    }
    // An Unlock without a Lock is harmless, and succeeds as the platform's does.
    HRESULT Unlock() override {
        DropLock(m_locks);
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = m_current.load(std::memory_order_acquire);
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD cb) override {
        if (cb > m_max) return E_INVALIDARG;
        m_current.store(cb, std::memory_order_release);
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = m_max;
        return S_OK;
    }

private:
    ~MemoryBuffer() override = default;

    LiveToken<Live::Buffer> m_live;
    Memory m_data;
    const DWORD m_max;
    std::atomic<DWORD> m_current{0};
    std::atomic<int32_t> m_locks{0};
};

// A 2-D buffer. Its IMFMediaBuffer face is the contiguous form of the image; a padded image is
// reached through a packed copy made by the first Lock and written back by the last Unlock. The
// maximum length is the padded allocation; the current length starts at 0, as the platform's.
class Buffer2D final : public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    Buffer2D(const FormatInfo& format, DWORD width, DWORD height, bool bottomUp, const Layout& layout,
             const Layout& packed, Memory data)
        : m_format(format), m_width(width), m_height(height), m_bottomUp(bottomUp), m_layout(layout),
          m_packed(packed), m_data(std::move(data)), m_maxLength(DWORD(layout.totalBytes)),
          m_contiguousLength(DWORD(packed.totalBytes)), m_packedInMemory(IsPacked(layout)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IMFMediaBuffer)) {
            *ppv = static_cast<IMFMediaBuffer*>(this);
        } else if (riid == __uuidof(IMF2DBuffer)) {
            *ppv = static_cast<IMF2DBuffer*>(this);
        } else if (riid == __uuidof(IMF2DBuffer2)) {
            *ppv = static_cast<IMF2DBuffer2*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refs.Add(); }
    ULONG Release() override {
        const ULONG n = m_refs.Drop();
        if (n == 0) delete this;
        return n;
    }

    // IMFMediaBuffer: the contiguous view.
    HRESULT Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (!ppbBuffer) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (m_locks2D > 0) return MF_E_INVALIDREQUEST;
        if (m_locks1D == 0 && !m_packedInMemory) {
            m_copy = AllocateZeroed(m_contiguousLength, kDefaultAlignment);
            if (!m_copy) return E_OUTOFMEMORY;
            CopyPlanes(m_copy.get(), m_packed, m_data.get(), m_layout);
        }
        ++m_locks1D;
        *ppbBuffer = m_copy ? m_copy.get() : m_data.get();
        // The locked bytes are the contiguous form: nothing past it may be read or written.
        if (pcbMaxLength) *pcbMaxLength = m_contiguousLength;
        if (pcbCurrentLength) *pcbCurrentLength = m_current < m_contiguousLength ? m_current : m_contiguousLength;
        return S_OK;
    }
    HRESULT Unlock() override {
        std::lock_guard lock(m_mu);
        if (m_locks1D == 0) return S_OK;  // as a memory buffer's extra Unlock
        if (--m_locks1D == 0 && m_copy) {
            CopyPlanes(m_data.get(), m_layout, m_copy.get(), m_packed);
            m_copy.reset();
        }
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        std::lock_guard lock(m_mu);
        *pcb = m_current;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD cb) override {
        if (cb > m_maxLength) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        m_current = cb;
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = m_maxLength;
        return S_OK;
    }

    // IMF2DBuffer
    HRESULT Lock2D(BYTE** ppbScanline0, LONG* plPitch) override {
        if (!ppbScanline0 || !plPitch) return E_POINTER;
        return LockRows(ppbScanline0, plPitch, nullptr, nullptr);
    }
    HRESULT Unlock2D() override {
        std::lock_guard lock(m_mu);
        if (m_locks2D == 0) return kNotLocked;
        --m_locks2D;
        return S_OK;
    }
    HRESULT GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) override {
        if (!pbScanline0 || !plPitch) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (m_locks2D == 0) return kNotLocked;
        Scanline0(pbScanline0, plPitch);
        return S_OK;
    }
    // FALSE even when the pitch happens to equal the row's bytes, as the platform answers for
    // every system-memory 2-D buffer: callers go through the contiguous copy or the pitch.
    HRESULT IsContiguousFormat(BOOL* pf) override {
        if (!pf) return E_POINTER;
        *pf = FALSE;
        return S_OK;
    }
    HRESULT GetContiguousLength(DWORD* pcb) override {
        if (!pcb) return E_POINTER;
        *pcb = m_contiguousLength;
        return S_OK;
    }
    HRESULT ContiguousCopyTo(BYTE* dst, DWORD cb) override {
        if (!dst) return E_POINTER;
        if (cb < m_contiguousLength) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        if (m_copy)
            std::memcpy(dst, m_copy.get(), m_contiguousLength);
        else
            CopyPlanes(dst, m_packed, m_data.get(), m_layout);
        return S_OK;
    }
    HRESULT ContiguousCopyFrom(const BYTE* src, DWORD cb) override {
        if (!src) return E_POINTER;
        // A longer source gives its first contiguous-length bytes.
        if (cb < m_contiguousLength) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        if (m_copy)
            std::memcpy(m_copy.get(), src, m_contiguousLength);
        else
            CopyPlanes(m_data.get(), m_layout, src, m_packed);
        m_current = m_contiguousLength;
        return S_OK;
    }

    // IMF2DBuffer2
    HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** ppbScanline0, LONG* plPitch, BYTE** ppbBufferStart,
                       DWORD* pcbBufferLength) override {
        if (flags != MF2DBuffer_LockFlags_Read && flags != MF2DBuffer_LockFlags_Write &&
            flags != MF2DBuffer_LockFlags_ReadWrite)
            return E_INVALIDARG;
        if (!ppbScanline0 || !plPitch || !ppbBufferStart || !pcbBufferLength) return E_POINTER;
        return LockRows(ppbScanline0, plPitch, ppbBufferStart, pcbBufferLength);
    }
    HRESULT Copy2DTo(IMF2DBuffer2* pDest) override {
        if (!pDest) return E_POINTER;
        auto* dest = dynamic_cast<Buffer2D*>(pDest);
        if (dest == this) return S_OK;
        if (!dest) {
            // Another kind of 2-D buffer: go through the contiguous form both sides agree on.
            DWORD theirs = 0;
            HRESULT hr = pDest->GetContiguousLength(&theirs);
            if (FAILED(hr)) return hr;
            if (theirs != m_contiguousLength) return E_INVALIDARG;
            std::vector<BYTE> packed(m_contiguousLength);
            hr = ContiguousCopyTo(packed.data(), m_contiguousLength);
            return SUCCEEDED(hr) ? pDest->ContiguousCopyFrom(packed.data(), m_contiguousLength) : hr;
        }
        if (dest->m_format.code != m_format.code || dest->m_width != m_width || dest->m_height != m_height)
            return E_INVALIDARG;
        std::scoped_lock both(m_mu, dest->m_mu);
        if (m_locks1D > 0 || dest->m_locks1D > 0) return MF_E_UNEXPECTED;
        if (m_bottomUp == dest->m_bottomUp) {
            CopyPlanes(dest->m_data.get(), dest->m_layout, m_data.get(), m_layout);
        } else {
            // Only single-plane images are bottom-up: copy by image row.
            BYTE* srcRow = nullptr;
            BYTE* dstRow = nullptr;
            LONG srcPitch = 0, dstPitch = 0;
            Scanline0(&srcRow, &srcPitch);
            dest->Scanline0(&dstRow, &dstPitch);
            MFCopyImage(dstRow, dstPitch, srcRow, srcPitch, DWORD(m_layout.planes[0].rowBytes), m_height);
        }
        dest->m_current = dest->m_contiguousLength;
        return S_OK;
    }

private:
    ~Buffer2D() override = default;

    HRESULT LockRows(BYTE** scan0, LONG* pitch, BYTE** start, DWORD* length) {
        std::lock_guard lock(m_mu);
        if (m_locks1D > 0) return MF_E_UNEXPECTED;
        ++m_locks2D;
        Scanline0(scan0, pitch);
        if (start) *start = m_data.get();
        if (length) *length = m_maxLength;
        return S_OK;
    }
    static bool IsPacked(const Layout& l) {
        for (uint32_t i = 0; i < l.planeCount; ++i)
            if (l.planes[i].pitch != l.planes[i].rowBytes) return false;
        return true;
    }
    void Scanline0(BYTE** scan0, LONG* pitch) const {
        const Plane& p = m_layout.planes[0];
        if (m_bottomUp) {
            *scan0 = m_data.get() + p.pitch * (p.rows ? p.rows - 1 : 0);
            *pitch = -LONG(p.pitch);
        } else {
            *scan0 = m_data.get();
            *pitch = LONG(p.pitch);
        }
    }

    RefCount m_refs;
    LiveToken<Live::Buffer> m_live;
    const FormatInfo m_format;
    const DWORD m_width;
    const DWORD m_height;
    const bool m_bottomUp;
    const Layout m_layout;  // the padded image in m_data
    const Layout m_packed;  // the contiguous form
    const Memory m_data;
    const DWORD m_maxLength;         // the padded allocation
    const DWORD m_contiguousLength;
    const bool m_packedInMemory;     // no row padding: the contiguous form is the memory itself

    std::mutex m_mu;          // guards everything below
    DWORD m_current = 0;
    int32_t m_locks1D = 0;
    int32_t m_locks2D = 0;
    Memory m_copy;            // the packed copy while a padded buffer is locked with Lock
};

HRESULT Create2D(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp, uint64_t pitch, IMFMediaBuffer** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (width == 0 || height == 0) return E_INVALIDARG;
    const FormatInfo* format = FindFormat(fourcc);
    if (!format) return MF_E_INVALIDMEDIATYPE;
    if (bottomUp && format->shape != Shape::Packed) return MF_E_INVALIDMEDIATYPE;
    if (pitch == 0) pitch = DefaultPitch(*format, width);
    Layout layout, packed;
    if (!MakeLayout(*format, width, height, pitch, &layout) || !MakeLayout(*format, width, height, 0, &packed))
        return E_INVALIDARG;
    // Every length must fit the interfaces' 32-bit sizes and pitches.
    if (layout.totalBytes > std::numeric_limits<DWORD>::max() ||
        pitch > uint64_t(std::numeric_limits<LONG>::max()))
        return E_INVALIDARG;
    Memory data = AllocateZeroed(layout.totalBytes, kScanline0Alignment);
    if (!data) return E_OUTOFMEMORY;
    auto* buffer = new (std::nothrow) Buffer2D(*format, width, height, bottomUp != FALSE, layout, packed, std::move(data));
    if (!buffer) return E_OUTOFMEMORY;
    *out = static_cast<IMFMediaBuffer*>(buffer);
    return S_OK;
}

}  // namespace
}  // namespace plat::mfrt

using namespace plat::mfrt;

HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD fAlignmentFlags, IMFMediaBuffer** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    const uint64_t alignment = uint64_t(fAlignmentFlags) + 1;
    if ((alignment & (alignment - 1)) != 0 || alignment > MF_8192_BYTE_ALIGNMENT + 1) return E_INVALIDARG;
    Memory data = AllocateZeroed(cbMaxLength, size_t(alignment));
    if (!data) return E_OUTOFMEMORY;
    auto* buffer = new (std::nothrow) MemoryBuffer(std::move(data), cbMaxLength);
    if (!buffer) return E_OUTOFMEMORY;
    *ppBuffer = buffer;
    return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    return MFCreateAlignedMemoryBuffer(cbMaxLength, MF_16_BYTE_ALIGNMENT, ppBuffer);
}

HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer) {
    return Create2D(dwWidth, dwHeight, dwFourCC, fBottomUp, 0, ppBuffer);
}

HRESULT plat::Create2DMediaBufferWithPitch(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp, DWORD pitch,
                                           IMFMediaBuffer** buffer) {
    if (pitch == 0) return E_INVALIDARG;
    return Create2D(width, height, fourcc, bottomUp, pitch, buffer);
}
