#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "notify_internal.h"
#include "utf8.h"

namespace plat::notify {
namespace {

class Dispatcher {
public:
    uint64_t OpenChannel() {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t id = ++m_lastChannel;
        m_open.insert(id);
        return id;
    }

    void Post(uint64_t channel, std::function<void()> job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open.count(channel)) return;
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        ++m_posted;
        m_queue.push_back(Job{channel, std::move(job)});
        m_wake.notify_all();
    }

    void Close(uint64_t channel) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_open.erase(channel);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->channel == channel) {
                it = m_queue.erase(it);
                ++m_done;
            } else {
                ++it;
            }
        }
        m_idle.notify_all();
        if (std::this_thread::get_id() == m_threadId) return;
        m_idle.wait(lock, [&] { return m_running != channel; });
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_threadId) return;
        const uint64_t target = m_posted;
        m_idle.wait(lock, [&] { return m_done >= target; });
    }

private:
    struct Job {
        uint64_t channel;
        std::function<void()> run;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_threadId = std::this_thread::get_id();
        for (;;) {
            m_wake.wait(lock, [&] { return !m_queue.empty(); });
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = job.channel;
            lock.unlock();
            try {
                job.run();
            } catch (...) {
                // A callback that throws must not end the thread; the event is simply delivered.
            }
            job.run = nullptr;  // captured state goes before the job counts as done
            lock.lock();
            m_running = 0;
            ++m_done;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    std::unordered_set<uint64_t> m_open;
    uint64_t m_lastChannel = 0;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
    uint64_t m_running = 0;
    std::thread m_thread;  // runs for the life of the process
    std::thread::id m_threadId;
};

std::atomic<Dispatcher*> g_dispatcher{nullptr};
std::atomic<pid_t> g_dispatcherPid{0};
std::mutex g_createMutex;

// The dispatcher is never destroyed: its thread may still be waiting when the process exits, and
// callbacks must not race static destructors. A forked child has no dispatcher thread, so it makes a
// new dispatcher and leaves the parent's copy untouched.
Dispatcher& Instance() {
    const pid_t pid = getpid();
    Dispatcher* d = g_dispatcher.load(std::memory_order_acquire);
    if (d && g_dispatcherPid.load(std::memory_order_acquire) == pid) return *d;
    std::lock_guard<std::mutex> lock(g_createMutex);
    d = g_dispatcher.load(std::memory_order_acquire);
    if (!d || g_dispatcherPid.load(std::memory_order_acquire) != pid) {
        d = new Dispatcher();
        g_dispatcherPid.store(pid, std::memory_order_release);
        g_dispatcher.store(d, std::memory_order_release);
    }
    return *d;
}

}  // namespace

uint64_t OpenChannel() { return Instance().OpenChannel(); }
void Post(uint64_t channel, std::function<void()> job) { Instance().Post(channel, std::move(job)); }
void Close(uint64_t channel) { Instance().Close(channel); }
void WaitIdle() { Instance().WaitIdle(); }

std::wstring FoldCase(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    return out;
}

bool WideFromUtf8Strict(std::string_view text, std::wstring& out) {
    out.clear();
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        uint32_t cp;
        size_t n;
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const uint8_t c = uint8_t(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(wchar_t(cp));
        i += n;
    }
    return true;
}

bool Utf8FromWideStrict(std::wstring_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const uint32_t cp = uint32_t(wc);
        if (!plat::text::IsScalarValue(cp)) return false;
        plat::text::AppendUtf8(out, cp);
    }
    return true;
}

}  // namespace plat::notify
