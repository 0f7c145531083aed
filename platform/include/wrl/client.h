// Microsoft::WRL::ComPtr: a counted COM interface pointer.
#pragma once
#include <utility>

#include "../unknwn.h"

namespace Microsoft::WRL {

template <class T>
class ComPtr;

namespace Details {
// What &ptr yields: converts to ComPtr<T>* (for As) and, releasing first, to T** or void**.
template <class T>
class ComPtrRef {
public:
    explicit ComPtrRef(ComPtr<T>* p) noexcept : m_p(p) {}
    operator ComPtr<T>*() const noexcept { return m_p; }
    operator T**() const noexcept { return m_p->ReleaseAndGetAddressOf(); }
    operator void**() const noexcept { return reinterpret_cast<void**>(m_p->ReleaseAndGetAddressOf()); }
    T* operator*() const noexcept { return m_p->Get(); }

private:
    ComPtr<T>* m_p;
};
}  // namespace Details

template <class T>
class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* p) noexcept : m_ptr(p) { AddRefIfSet(); }
    ComPtr(const ComPtr& o) noexcept : m_ptr(o.m_ptr) { AddRefIfSet(); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& o) noexcept : m_ptr(o.Get()) { AddRefIfSet(); }
    ComPtr(ComPtr&& o) noexcept : m_ptr(std::exchange(o.m_ptr, nullptr)) {}
    ~ComPtr() { InternalRelease(); }

    ComPtr& operator=(std::nullptr_t) noexcept { InternalRelease(); return *this; }
    ComPtr& operator=(T* p) noexcept { ComPtr(p).Swap(*this); return *this; }
    ComPtr& operator=(const ComPtr& o) noexcept { ComPtr(o).Swap(*this); return *this; }
    ComPtr& operator=(ComPtr&& o) noexcept { ComPtr(std::move(o)).Swap(*this); return *this; }

    void Swap(ComPtr& o) noexcept { std::swap(m_ptr, o.m_ptr); }
    void swap(ComPtr& o) noexcept { Swap(o); }

    T* Get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    T& operator*() const noexcept { return *m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    T* const* GetAddressOf() const noexcept { return &m_ptr; }
    T** GetAddressOf() noexcept { return &m_ptr; }
    T** ReleaseAndGetAddressOf() noexcept { InternalRelease(); return &m_ptr; }
    Details::ComPtrRef<T> operator&() noexcept { return Details::ComPtrRef<T>(this); }

    void Attach(T* p) noexcept { InternalRelease(); m_ptr = p; }
    T* Detach() noexcept { return std::exchange(m_ptr, nullptr); }
    ULONG Reset() noexcept { return InternalRelease(); }

    HRESULT CopyTo(T** pp) const noexcept {
        if (!pp) return E_POINTER;
        AddRefIfSet();
        *pp = m_ptr;
        return S_OK;
    }
    template <class U>
    HRESULT CopyTo(U** pp) const noexcept {
        if (!pp) return E_POINTER;
        if (!m_ptr) { *pp = nullptr; return E_NOINTERFACE; }
        return m_ptr->QueryInterface(__uuidof(U), reinterpret_cast<void**>(pp));
    }
    HRESULT CopyTo(REFIID riid, void** pp) const noexcept {
        if (!pp) return E_POINTER;
        if (!m_ptr) { *pp = nullptr; return E_NOINTERFACE; }
        return m_ptr->QueryInterface(riid, pp);
    }
    template <class U>
    HRESULT As(ComPtr<U>* out) const noexcept {
        if (!out) return E_POINTER;
        if (!m_ptr) { out->Reset(); return E_NOINTERFACE; }
        return m_ptr->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }
    template <class U>
    HRESULT As(Details::ComPtrRef<U> ref) const noexcept { return As(static_cast<ComPtr<U>*>(ref)); }
    HRESULT AsIID(REFIID riid, ComPtr<IUnknown>* out) const noexcept {
        if (!out) return E_POINTER;
        if (!m_ptr) { out->Reset(); return E_NOINTERFACE; }
        return m_ptr->QueryInterface(riid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

private:
    void AddRefIfSet() const noexcept { if (m_ptr) m_ptr->AddRef(); }
    ULONG InternalRelease() noexcept {
        ULONG n = 0;
        if (T* p = std::exchange(m_ptr, nullptr)) n = p->Release();
        return n;
    }

    T* m_ptr = nullptr;
};

template <class T, class U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
    return static_cast<IUnknown*>(a.Get()) == static_cast<IUnknown*>(b.Get());
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept { return a.Get() == nullptr; }

}  // namespace Microsoft::WRL

namespace plat {
// IID_PPV_ARGS(&spComPtr): &ComPtr yields a ComPtrRef.
template <class T>
constexpr const GUID& IidOfPointer(Microsoft::WRL::Details::ComPtrRef<T>) {
    return UuidOf<std::remove_cv_t<T>>::value;
}
template <class T>
void** IidPpvArgsHelper(Microsoft::WRL::Details::ComPtrRef<T> ref) {
    static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs a COM interface");
    return static_cast<void**>(ref);
}
}  // namespace plat
