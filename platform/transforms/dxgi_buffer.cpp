// Media buffers over the simulated device's textures (MFCreateDXGISurfaceBuffer): the texture's
// rows at its pitch through the 2-D faces, a packed copy through IMFMediaBuffer.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "d3d_internal.h"
#include "mf_attributes_impl.h"
#include "mfapi.h"
#include "mferror.h"
#include "wrl/client.h"

using Microsoft::WRL::ComPtr;

namespace plat::d3d {
namespace {

// Bytes of one row of the image in a texture row, and the image's rows (all planes).
uint32_t ImageRowBytes(const D3D11_TEXTURE2D_DESC& d) {
    // YUY2 stores two pixels in 4 bytes, so an odd width rounds up to a whole pair: width 5 gives
    // (5 + 1) / 2 * 4 = 12.
    switch (d.Format) {
    case DXGI_FORMAT_YUY2: return (d.Width + 1) / 2 * 4;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM: return d.Width * 4;
    // NV12 ends here. A luma row has one byte per pixel, and a chroma row, with U and V
    // interleaved at half width, has as many, so one figure serves the rows of both planes.
    default: return d.Width;
    }
}

// Two views of one texture, kept apart by two counters: Lock works on the packed copy in m_packed,
// Lock2DSize hands out the texture's own bytes, and each refuses while locks of the other kind are
// open. Otherwise the write-back at the last Unlock would overwrite what a 2-D user wrote
// meanwhile. m_mu is held only within a call, so the counters, not the mutex, stand for a lock the
// caller holds.
class TextureBuffer final : public IMFMediaBuffer, public IMF2DBuffer2, public IMFDXGIBuffer {
public:
    TextureBuffer(ComPtr<ID3D11Texture2D> texture, TextureMemory* memory)
        : m_texture(std::move(texture)), m_memory(memory) {
        m_rowBytes = ImageRowBytes(m_memory->desc);
        // For NV12 at 640x480 this is 640 bytes times 720 rows (480 luma, 240 chroma), or 460800;
        // the texture's pitch plays no part.
        m_contiguous = m_rowBytes * m_memory->rows;
        // A constructor cannot return a failure: m_extra then stays null, and GetUnknown and
        // SetUnknown answer E_OUTOFMEMORY.
        MFCreateAttributes(&m_extra, 1);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Each of the three bases brings its own IUnknown. COM compares objects by that pointer,
        // so IUnknown must be answered through the same base every time.
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer)
            *ppv = static_cast<IMFMediaBuffer*>(this);
        else if (riid == IID_IMF2DBuffer || riid == IID_IMF2DBuffer2)
            *ppv = static_cast<IMF2DBuffer2*>(this);
        else if (riid == IID_IMFDXGIBuffer)
            *ppv = static_cast<IMFDXGIBuffer*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const ULONG n = ULONG(--m_refs);
        if (n == 0) delete this;
        return n;
    }

    // IMFMediaBuffer: a packed copy, written back when the last Lock ends.
    HRESULT Lock(BYTE** data, DWORD* max, DWORD* current) override {
        if (!data) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (m_locks2D) return MF_E_INVALIDREQUEST;
        // Only the first of nested locks fills the copy; filling it again would discard what an
        // earlier holder has already written there.
        if (m_locks++ == 0) {
            m_packed.resize(m_contiguous);
            CopyOut(m_packed.data());
        }
        *data = m_packed.data();
        if (max) *max = m_contiguous;
        if (current) *current = m_current;
        return S_OK;
    }
    HRESULT Unlock() override {
        std::lock_guard lock(m_mu);
        if (m_locks == 0) return S_OK;
        // The copy goes back even if the caller only read, since Lock is not told which it will
        // be.
        if (--m_locks == 0) CopyIn(m_packed.data());
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* length) override {
        if (!length) return E_POINTER;
        std::lock_guard lock(m_mu);
        *length = m_current;
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD length) override {
        std::lock_guard lock(m_mu);
        if (length > m_contiguous) return E_INVALIDARG;
        m_current = length;
        return S_OK;
    }
    // Needs no m_mu: m_contiguous is set in the constructor and does not change afterwards.
    HRESULT GetMaxLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = m_contiguous;
        return S_OK;
    }

    // IMF2DBuffer / IMF2DBuffer2: the texture's own rows.
    HRESULT Lock2D(BYTE** scan0, LONG* pitch) override {
        return Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, scan0, pitch, nullptr, nullptr);
    }
    HRESULT Unlock2D() override {
        std::lock_guard lock(m_mu);
        if (m_locks2D == 0) return S_OK;
        --m_locks2D;
        return S_OK;
    }
    HRESULT GetScanline0AndPitch(BYTE** scan0, LONG* pitch) override {
        if (!scan0 || !pitch) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (!m_locks2D) return MF_E_INVALIDREQUEST;
        *scan0 = m_memory->bytes.data();
        *pitch = LONG(m_memory->pitch);
        return S_OK;
    }
    HRESULT IsContiguousFormat(BOOL* contiguous) override {
        if (!contiguous) return E_POINTER;
        *contiguous = m_memory->pitch == m_rowBytes;
        return S_OK;
    }
    HRESULT GetContiguousLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = m_contiguous;
        return S_OK;
    }
    HRESULT ContiguousCopyTo(BYTE* dst, DWORD size) override {
        if (!dst) return E_POINTER;
        if (size < m_contiguous) return MF_E_BUFFERTOOSMALL;
        std::lock_guard lock(m_mu);
        CopyOut(dst);
        return S_OK;
    }
    HRESULT ContiguousCopyFrom(const BYTE* src, DWORD size) override {
        if (!src) return E_POINTER;
        // The size must match exactly here, while ContiguousCopyTo takes a larger destination and
        // leaves its tail untouched.
        if (size != m_contiguous) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        CopyIn(src);
        return S_OK;
    }
    HRESULT Lock2DSize(MF2DBuffer_LockFlags, BYTE** scan0, LONG* pitch, BYTE** start, DWORD* length) override {
        if (!scan0 || !pitch) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (m_locks) return MF_E_INVALIDREQUEST;
        ++m_locks2D;
        *scan0 = m_memory->bytes.data();
        *pitch = LONG(m_memory->pitch);
        if (start) *start = m_memory->bytes.data();
        // The length covers the whole allocation, row padding included, so that a caller such as
        // FrameLock::Lock can check its rows against it.
        if (length) *length = DWORD(m_memory->bytes.size());
        return S_OK;
    }
    HRESULT Copy2DTo(IMF2DBuffer2* dest) override {
        if (!dest) return E_POINTER;
        // The detour through a temporary lets m_mu go before the other buffer is called. Two
        // buffers copying into each other cannot deadlock, and a copy onto itself does not take
        // m_mu twice.
        std::vector<BYTE> packed(m_contiguous);
        {
            std::lock_guard lock(m_mu);
            CopyOut(packed.data());
        }
        return dest->ContiguousCopyFrom(packed.data(), m_contiguous);
    }

    // IMFDXGIBuffer.
    HRESULT GetResource(REFIID riid, LPVOID* ppv) override { return m_texture->QueryInterface(riid, ppv); }
    HRESULT GetSubresourceIndex(UINT* index) override {
        if (!index) return E_POINTER;
        *index = 0;
        return S_OK;
    }
    HRESULT GetUnknown(REFIID guid, REFIID riid, LPVOID* ppv) override {
        if (!m_extra) return E_OUTOFMEMORY;
        return m_extra->GetUnknown(guid, riid, ppv);
    }
    HRESULT SetUnknown(REFIID guid, IUnknown* data) override {
        if (!m_extra) return E_OUTOFMEMORY;
        // A null object removes the entry instead of storing a null.
        return data ? m_extra->SetUnknown(guid, data) : m_extra->DeleteItem(guid);
    }

private:
    ~TextureBuffer() override = default;

    // With m_mu held: the rows between the texture and a packed image.
    void CopyOut(BYTE* dst) const {
        // With 100 image bytes at a pitch of 128, row 2 is read at offset 256 and written at 200;
        // the 28 padding bytes are left out.
        for (uint32_t r = 0; r < m_memory->rows; ++r)
            std::memcpy(dst + size_t(r) * m_rowBytes, &m_memory->bytes[size_t(r) * m_memory->pitch], m_rowBytes);
    }
    void CopyIn(const BYTE* src) {
        for (uint32_t r = 0; r < m_memory->rows; ++r)
            std::memcpy(&m_memory->bytes[size_t(r) * m_memory->pitch], src + size_t(r) * m_rowBytes, m_rowBytes);
    }

    // The first reference belongs to the creator, so MFCreateDXGISurfaceBuffer passes the object
    // on without an AddRef.
    std::atomic<int32_t> m_refs{1};
    const ComPtr<ID3D11Texture2D> m_texture;
    TextureMemory* const m_memory;  // owned by m_texture
    uint32_t m_rowBytes = 0;
    DWORD m_contiguous = 0;
    std::mutex m_mu;  // guards the fields below and the texture's bytes through this buffer
    // Starts at 0, so FrameLock::Lock refuses to read a newly wrapped texture until
    // SetCurrentLength has been called.
    DWORD m_current = 0;
    int m_locks = 0, m_locks2D = 0;
    std::vector<BYTE> m_packed;
    ComPtr<IMFAttributes> m_extra;
};

}  // namespace
}  // namespace plat::d3d

HRESULT MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* punkSurface, UINT uSubresourceIndex, BOOL /*bottomUp*/,
                                  IMFMediaBuffer** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    // Subresource 0 is the only one taken, which is why GetSubresourceIndex can answer a constant.
    if (!punkSurface || riid != IID_ID3D11Texture2D || uSubresourceIndex != 0) return E_INVALIDARG;
    ComPtr<ID3D11Texture2D> texture;
    if (FAILED(punkSurface->QueryInterface(IID_PPV_ARGS(&texture)))) return E_INVALIDARG;
    plat::d3d::TextureMemory* memory = plat::d3d::MemoryOf(texture.Get());
    if (!memory) return E_INVALIDARG;
    *ppBuffer = new (std::nothrow) plat::d3d::TextureBuffer(std::move(texture), memory);
    return *ppBuffer ? S_OK : E_OUTOFMEMORY;
}
