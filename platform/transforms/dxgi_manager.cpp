// The DXGI device manager over the simulated graphics device: one device at a time, counted
// device handles, and the lock that serialises the device's users.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>

#include "d3d11.h"
#include "mfapi.h"
#include "mf_internal.h"
#include "mferror.h"
#include "plat/d3d.h"
#include "wrl/client.h"

using Microsoft::WRL::ComPtr;

namespace plat::d3d {
namespace {

// Hands one graphics device to several users through numbered handles. ResetDevice installs a
// device and starts a new generation, OpenDeviceHandle ties a handle to the current one, and the
// calls that give out the device first compare the two. LockDevice then makes one handle the
// holder until UnlockDevice or CloseDeviceHandle lets go. This state is shared under one mutex,
// which is not held between calls.
std::atomic<UINT> g_nextToken{0x5EED};

class Manager final : public mfrt::SingleInterfaceObject<IMFDXGIDeviceManager> {
public:
    explicit Manager(UINT token) : m_token(token) {}

    HRESULT ResetDevice(IUnknown* device, UINT token) override {
        // Only a caller that has the token given out with this manager may change the device.
        if (!device || token != m_token) return E_INVALIDARG;
        ComPtr<ID3D11Device> d3d;
        // Queried before any state changes, so an object that is no D3D11 device leaves the old
        // device and its handles in force.
        HRESULT hr = device->QueryInterface(IID_PPV_ARGS(&d3d));
        if (FAILED(hr)) return E_INVALIDARG;
        std::lock_guard lock(m_mu);
        m_device = std::move(d3d);
        ++m_generation;  // handles opened before now answer MF_E_DXGI_NEW_VIDEO_DEVICE
        return S_OK;
    }
    HRESULT OpenDeviceHandle(HANDLE* handle) override {
        if (!handle) return E_POINTER;
        std::lock_guard lock(m_mu);
        if (!m_device) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
        const uintptr_t id = m_nextHandle++;
        m_handles[id] = m_generation;
        *handle = reinterpret_cast<HANDLE>(id);
        return S_OK;
    }
    HRESULT CloseDeviceHandle(HANDLE handle) override {
        std::lock_guard lock(m_mu);
        // Handles from an older generation stay in the map too, and must still be closed.
        if (!m_handles.erase(reinterpret_cast<uintptr_t>(handle))) return E_HANDLE;
        if (m_locker == reinterpret_cast<uintptr_t>(handle)) {
            m_locker = 0;
            m_cv.notify_all();
        }
        return S_OK;
    }
    HRESULT TestDevice(HANDLE handle) override {
        std::lock_guard lock(m_mu);
        return Check(handle);
    }
    HRESULT GetVideoService(HANDLE handle, REFIID riid, void** service) override {
        if (!service) return E_POINTER;
        *service = nullptr;
        std::lock_guard lock(m_mu);
        HRESULT hr = Check(handle);
        if (FAILED(hr)) return hr;
        // m_device cannot be null once Check succeeds: a handle is opened only when a device is
        // set, and ResetDevice takes no null.
        return m_device->QueryInterface(riid, service);
    }
    HRESULT LockDevice(HANDLE handle, REFIID riid, void** device, BOOL block) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        std::unique_lock lock(m_mu);
        HRESULT hr = Check(handle);
        if (FAILED(hr)) return hr;
        const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
        // Ownership goes by handle, not by thread: the holding handle passes straight through and
        // only gets deeper.
        if (m_locker && m_locker != id) {
            if (!block) return MF_E_DXGI_VIDEO_DEVICE_LOCKED;
            m_cv.wait(lock, [&] { return m_locker == 0; });
            // The wait released m_mu, so the handle may have been closed or the device replaced.
            // If handle 2 waits while ResetDevice runs, it ends here with
            // MF_E_DXGI_NEW_VIDEO_DEVICE.
            hr = Check(handle);
            if (FAILED(hr)) return hr;
        }
        hr = m_device->QueryInterface(riid, device);
        // The lock is taken only once the interface is in hand, so a failed call leaves nothing to
        // unlock.
        if (SUCCEEDED(hr)) {
            m_locker = id;
            ++m_lockDepth;
        }
        return hr;
    }
    HRESULT UnlockDevice(HANDLE handle, BOOL) override {
        std::lock_guard lock(m_mu);
        // Check is not used here: a handle whose device was replaced while it held the lock must
        // still be able to give it up.
        if (m_locker != reinterpret_cast<uintptr_t>(handle)) return E_INVALIDARG;
        if (--m_lockDepth == 0) {
            m_locker = 0;
            // All waiters are woken because one may fail its Check and leave without taking the
            // lock; waking just that one would strand the others.
            m_cv.notify_all();
        }
        return S_OK;
    }

    int OpenHandles() {
        std::lock_guard lock(m_mu);
        return int(m_handles.size());
    }

private:
    ~Manager() override = default;

    // With m_mu held.
    HRESULT Check(HANDLE handle) const {
        const auto it = m_handles.find(reinterpret_cast<uintptr_t>(handle));
        if (it == m_handles.end()) return E_HANDLE;
        if (it->second != m_generation) return MF_E_DXGI_NEW_VIDEO_DEVICE;
        return S_OK;
    }

    const UINT m_token;
    std::mutex m_mu;  // guards the fields below
    std::condition_variable m_cv;
    ComPtr<ID3D11Device> m_device;
    uint64_t m_generation = 0;
    std::map<uintptr_t, uint64_t> m_handles;  // open handle -> the device generation it was opened on
    // Starts at 1, as 0 in m_locker means that nobody holds the lock.
    uintptr_t m_nextHandle = 1;
    uintptr_t m_locker = 0;  // the handle holding the device lock
    int m_lockDepth = 0;
};

}  // namespace

int OpenDeviceHandleCount(IMFDXGIDeviceManager* manager) {
    // The cast also yields null for a null manager, so that gives -1 as well.
    auto* ours = dynamic_cast<Manager*>(manager);
    return ours ? ours->OpenHandles() : -1;
}

}  // namespace plat::d3d

HRESULT MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager) {
    if (!resetToken || !ppDeviceManager) return E_POINTER;
    const UINT token = plat::d3d::g_nextToken++;
    *ppDeviceManager = new (std::nothrow) plat::d3d::Manager(token);
    if (!*ppDeviceManager) return E_OUTOFMEMORY;
    *resetToken = token;
    return S_OK;
}
