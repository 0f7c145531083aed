// Small COM objects for the runtime tests: a callback running a function, and a counted state.
#pragma once
#include <mf/async.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace mftest {

template <class I>
class Unknown : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(I)) {
            *ppv = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const ULONG n = ULONG(--m_refs);
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<int> m_refs{1};
};

// Runs a function on Invoke. queue 0: GetParameters answers E_NOTIMPL (the platform's defaults).
class Callback final : public Unknown<IMFAsyncCallback> {
public:
    using Fn = std::function<void(IMFAsyncResult*)>;
    static Microsoft::WRL::ComPtr<Callback> Make(Fn fn, DWORD queue = 0) {
        Microsoft::WRL::ComPtr<Callback> c;
        c.Attach(new Callback(std::move(fn), queue));
        return c;
    }
    HRESULT GetParameters(DWORD* flags, DWORD* queue) override {
        if (m_queue == 0) return E_NOTIMPL;
        *flags = 0;
        *queue = m_queue;
        return S_OK;
    }
    HRESULT Invoke(IMFAsyncResult* result) override {
        m_fn(result);
        return S_OK;
    }

private:
    Callback(Fn fn, DWORD queue) : m_fn(std::move(fn)), m_queue(queue) {}
    Fn m_fn;
    DWORD m_queue;
};

// A state object carrying a number; Live() counts those alive.
class State final : public Unknown<IUnknown> {
public:
    static Microsoft::WRL::ComPtr<State> Make(int value) {
        Microsoft::WRL::ComPtr<State> s;
        s.Attach(new State(value));
        return s;
    }
    static int ValueOf(IUnknown* state) { return static_cast<State*>(state)->m_value; }
    static int Live() { return s_live.load(); }
    ~State() override { --s_live; }

private:
    explicit State(int value) : m_value(value) { ++s_live; }
    int m_value;
    static inline std::atomic<int> s_live{0};
};

// Counts events and lets a test wait for a number of them (the bound only stops a hung test).
class Counter {
public:
    void Add() {
        std::lock_guard lock(m_mu);
        ++m_count;
        m_cv.notify_all();
    }
    bool WaitFor(int n) {
        std::unique_lock lock(m_mu);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= n; });
    }
    int Count() {
        std::lock_guard lock(m_mu);
        return m_count;
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    int m_count = 0;
};

}  // namespace mftest
