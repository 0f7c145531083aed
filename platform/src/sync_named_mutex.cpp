// Named mutexes: one object per user and name for every process, kept in POSIX shared memory.
//
// The shared block holds a robust, recursive, process-shared pthread mutex: the kernel thread that
// owns it and its recursion count live in the block, and a thread or process that dies owning it
// leaves it "owner died", which the next owner turns into WAIT_ABANDONED. The block is created
// owner-only (0600) under a name made only of safe characters, and is set up, joined and left
// under an flock on the shared-memory file, which the kernel drops if a process dies holding it.
// The block lists the processes that have it open; the last one to close it (dead processes are
// skipped) removes it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <map>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "errhandlingapi.h"
#include "processthreadsapi.h"
#include "sync_internal.h"

namespace {

constexpr uint32_t kBlockMagic = 0x314D5351;  // "QSM1": this layout, fully set up
constexpr size_t kMaxUsers = 128;              // processes that can have one name open at once
constexpr size_t kMaxNameChars = MAX_PATH;
constexpr size_t kMaxShmName = 255;            // NAME_MAX of the shared-memory folder

// The shared block; its layout is shared by every process of every build that uses the name.
struct NamedMutexBlock {
    uint32_t magic;       // kBlockMagic once set up (written last, under the file lock)
    uint32_t layoutSize;  // sizeof(NamedMutexBlock)
    uint32_t removed;     // set under the file lock just before the storage is unlinked
    uint32_t nameLength;  // characters in name
    pthread_mutex_t mutex;
    int32_t users[kMaxUsers];   // pids of the processes that have it open; 0 = free slot
    uint32_t name[kMaxNameChars];  // the full name (UTF-32), checked by every opener
};
static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(offsetof(NamedMutexBlock, mutex) == 16 && offsetof(NamedMutexBlock, users) == 56);
static_assert(offsetof(NamedMutexBlock, name) == 56 + 4 * kMaxUsers);
static_assert(sizeof(NamedMutexBlock) == 56 + 4 * kMaxUsers + 4 * kMaxNameChars);

bool ValidName(const std::wstring& name) { return !name.empty() && name.size() <= kMaxNameChars; }

// "/qsdmft-<uid>-mtx-" then the name with every character but [A-Za-z0-9._-] written as %XXXXXXXX,
// so no '/' or other path syntax reaches shm_open and distinct names give distinct objects. A
// name too long for that form is hashed ("#" + 16 hex digits); the stored name tells collisions.
std::string StorageName(const std::wstring& name) {
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "/qsdmft-%u-mtx-", unsigned(geteuid()));
    std::string out = prefix;
    for (wchar_t wc : name) {
        const auto c = uint32_t(wc);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-') {
            out.push_back(char(c));
        } else {
            char esc[10];
            std::snprintf(esc, sizeof esc, "%%%08X", unsigned(c));
            out += esc;
        }
    }
    if (out.size() <= kMaxShmName) return out;
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the UTF-32 code units
    for (wchar_t wc : name) {
        for (int i = 0; i < 4; ++i) {
            h ^= (uint32_t(wc) >> (8 * i)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    }
    char hashed[24];
    std::snprintf(hashed, sizeof hashed, "#%016llX", static_cast<unsigned long long>(h));
    return prefix + std::string(hashed);
}

// GCC 12's ThreadSanitizer does not intercept pthread_mutex_clocklock, so a timed wait announces
// the lock itself; the sanitizer then sees the owner and what the mutex orders as with the other
// lock calls. Nothing in other builds.
void TimedLockBegin(pthread_mutex_t* mutex) {
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock | __tsan_mutex_write_reentrant);
#else
    (void)mutex;
#endif
}
void TimedLockEnd(pthread_mutex_t* mutex, int rc) {
#if defined(__SANITIZE_THREAD__)
    const bool locked = rc == 0 || rc == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
#else
    (void)mutex;
    (void)rc;
#endif
}

bool ProcessAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH); }

// Holds the flock of the shared-memory file for one scope.
class FileLock {
public:
    explicit FileLock(int fd) : m_fd(fd) {
        while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() { flock(m_fd, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

class NamedMutex final : public plat::detail::MutexObject {
public:
    NamedMutex(std::wstring name, std::string storage, int fd, NamedMutexBlock* block)
        : m_name(std::move(name)), m_storage(std::move(storage)), m_fd(fd), m_block(block), m_pid(getpid()) {}

    ~NamedMutex() override {
        // A thread of this process still owning the mutex keeps it on its robust list: the
        // mapping must stay, and so does this process's entry, until that thread lets go or dies.
        if (m_holds.load() > 0) return;
        if (m_pid == getpid()) {
            FileLock lock(m_fd);
            bool inUse = false;
            bool left = false;
            for (int32_t& user : m_block->users) {
                if (!left && user == m_pid) {
                    user = 0;
                    left = true;
                } else if (user != 0 && !ProcessAlive(user)) {
                    user = 0;
                }
                inUse |= user != 0;
            }
            if (!inUse) {
                m_block->removed = 1;
                shm_unlink(m_storage.c_str());
            }
        }
        munmap(m_block, sizeof(NamedMutexBlock));
        close(m_fd);
    }

    const std::wstring& Name() const { return m_name; }
    pid_t Pid() const { return m_pid; }

    bool IsReady(DWORD) const override { return false; }
    bool IsCrossProcess() const override { return true; }

    Take TryTake(DWORD tid) override { return Result(pthread_mutex_trylock(&m_block->mutex), tid); }
    void Untake(DWORD tid) override {  // dispatcher lock held
        if (Unlock(tid)) WakeWaiters();
    }

    DWORD WaitAlone(DWORD ms) override {
        int rc;
        if (ms == INFINITE) {
            rc = pthread_mutex_lock(&m_block->mutex);
        } else if (ms == 0) {
            rc = pthread_mutex_trylock(&m_block->mutex);
        } else {
            timespec end{};
            clock_gettime(CLOCK_MONOTONIC, &end);
            const timespec add = plat::detail::MsToTimespec(ms);
            end.tv_sec += add.tv_sec;
            end.tv_nsec += add.tv_nsec;
            if (end.tv_nsec >= 1000000000L) {
                end.tv_sec += 1;
                end.tv_nsec -= 1000000000L;
            }
            TimedLockBegin(&m_block->mutex);
            rc = pthread_mutex_clocklock(&m_block->mutex, CLOCK_MONOTONIC, &end);
            TimedLockEnd(&m_block->mutex, rc);
        }
        switch (Result(rc, GetCurrentThreadId())) {
            case Take::kYes: return WAIT_OBJECT_0;
            case Take::kAbandoned: return WAIT_ABANDONED_0;
            case Take::kNo: break;
        }
        if (rc == EBUSY || rc == ETIMEDOUT) return WAIT_TIMEOUT;
        SetLastError(ERROR_GEN_FAILURE);
        return WAIT_FAILED;
    }

    bool Release(DWORD tid) override {
        if (!Unlock(tid)) return false;
        auto lock = plat::LockDispatcher();  // threads of this process in a mixed wait look again
        WakeWaiters();
        return true;
    }

private:
    // A thread that does not own the mutex (another thread or process does, or nobody) gets false
    // and the mutex is not touched: unlocking a mutex one does not own is not left to the mutex.
    bool Unlock(DWORD tid) {
        if (m_owner.load(std::memory_order_relaxed) != tid) return false;
        const bool last = --m_ownerEntries == 0;
        if (last) m_owner.store(0, std::memory_order_relaxed);  // before another thread can take it
        if (pthread_mutex_unlock(&m_block->mutex) != 0) {
            if (last) m_owner.store(tid, std::memory_order_relaxed);
            ++m_ownerEntries;
            return false;
        }
        m_holds.fetch_sub(1);
        return true;
    }

    // The outcome of a lock call made by thread tid.
    Take Result(int rc, DWORD tid) {
        if (rc == EOWNERDEAD) {
            pthread_mutex_consistent(&m_block->mutex);
            m_holds.fetch_add(1);
            Own(tid, true);
            return Take::kAbandoned;
        }
        if (rc != 0) return Take::kNo;  // EBUSY, ETIMEDOUT, EAGAIN (recursion limit), ENOTRECOVERABLE
        m_holds.fetch_add(1);
        Own(tid, false);
        return Take::kYes;
    }

    // Records one more entry of tid, the owner now; a dead owner's entries are void.
    void Own(DWORD tid, bool abandoned) {
        if (!abandoned && m_owner.load(std::memory_order_relaxed) == tid) {
            ++m_ownerEntries;
            return;
        }
        m_ownerEntries = 1;
        m_owner.store(tid, std::memory_order_relaxed);
    }

    const std::wstring m_name;
    const std::string m_storage;
    const int m_fd;
    NamedMutexBlock* const m_block;
    const pid_t m_pid;               // the process that opened it (a forked child only inherits it)
    std::atomic<int64_t> m_holds{0};  // entries held by threads of this process
    // The thread of this process that owns the mutex (0: none here) and its entries. Only the
    // owner changes them while it owns the mutex, so a thread that finds its own id owns it.
    std::atomic<DWORD> m_owner{0};
    uint32_t m_ownerEntries = 0;
};

// Dead-process entries are dropped, then pid takes a free slot; false when none is free.
bool Join(NamedMutexBlock* block, int32_t pid) {
    int32_t* slot = nullptr;
    for (int32_t& user : block->users) {
        if (user != 0 && !ProcessAlive(user)) user = 0;
        if (user == 0 && !slot) slot = &user;
    }
    if (!slot) return false;
    *slot = pid;
    return true;
}

bool SameName(const NamedMutexBlock* block, const std::wstring& name) {
    if (block->nameLength != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (block->name[i] != uint32_t(name[i])) return false;
    }
    return true;
}

void SetUp(NamedMutexBlock* block, const std::wstring& name) {
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&block->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    block->layoutSize = sizeof *block;
    block->nameLength = uint32_t(name.size());
    for (size_t i = 0; i < name.size(); ++i) block->name[i] = uint32_t(name[i]);
    std::atomic_ref<uint32_t>(block->magic).store(kBlockMagic, std::memory_order_release);
}

enum class Opened { kFailed, kRetry, kDone };

// One attempt; kRetry when the storage was being removed while we joined it.
Opened TryOpen(const std::wstring& name, const std::string& storage, bool create, bool initialOwner,
               std::shared_ptr<NamedMutex>* out, bool* existed, DWORD* error) {
    const int fd = shm_open(storage.c_str(), O_RDWR | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        *error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
        return Opened::kFailed;
    }
    NamedMutexBlock* block = nullptr;
    Opened result = Opened::kFailed;
    {
        FileLock lock(fd);
        struct stat st{};
        if (fstat(fd, &st) != 0) {
            *error = ERROR_GEN_FAILURE;
        } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
            *error = ERROR_ACCESS_DENIED;  // not ours, or open to others: never trusted
        } else if (st.st_size != 0 && st.st_size != off_t(sizeof(NamedMutexBlock))) {
            *error = ERROR_INVALID_HANDLE;  // some other object under this name
        } else if (st.st_size == 0 && !create) {
            *error = ERROR_FILE_NOT_FOUND;  // its creator has not set it up yet
        } else if (st.st_size == 0 && ftruncate(fd, sizeof(NamedMutexBlock)) != 0) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            void* p = mmap(nullptr, sizeof(NamedMutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            block = p == MAP_FAILED ? nullptr : static_cast<NamedMutexBlock*>(p);
            if (!block) *error = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (block) {
            // Set-up runs under this lock, so a block without its magic was left by a creator that
            // died half-way: nobody can be using it, and a creator sets it up again.
            const bool ready = std::atomic_ref<uint32_t>(block->magic).load(std::memory_order_acquire) == kBlockMagic;
            if (ready && block->removed) {
                result = Opened::kRetry;
            } else if (ready && (block->layoutSize != sizeof *block || !SameName(block, name))) {
                *error = ERROR_INVALID_HANDLE;
            } else if (!ready && !create) {
                *error = ERROR_FILE_NOT_FOUND;
            } else {
                if (!ready) SetUp(block, name);
                if (!Join(block, int32_t(getpid()))) {
                    *error = ERROR_NOT_ENOUGH_MEMORY;
                } else {
                    *existed = ready;
                    *out = std::make_shared<NamedMutex>(name, storage, fd, block);
                    if (!ready && initialOwner) (*out)->TryTake(GetCurrentThreadId());
                    return Opened::kDone;  // the object now owns fd and the mapping
                }
            }
        }
    }
    if (block) munmap(block, sizeof(NamedMutexBlock));
    close(fd);
    return result;
}

// The named mutexes this process has open, so that every handle of a name shares one object.
struct Cache {
    std::mutex lock;
    std::map<std::wstring, std::weak_ptr<NamedMutex>> byName;
};
Cache& OpenMutexes() {
    static Cache* cache = new Cache;  // never destroyed: handles may close during exit
    return *cache;
}

}  // namespace

namespace plat::detail {

DWORD OpenNamedMutex(const std::wstring& name, bool create, bool initialOwner, std::shared_ptr<MutexObject>* out,
                     bool* existed) {
    if (!ValidName(name)) return ERROR_INVALID_NAME;
    Cache& cache = OpenMutexes();
    std::lock_guard guard(cache.lock);
    std::erase_if(cache.byName, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = cache.byName.find(name); it != cache.byName.end()) {
        auto mutex = it->second.lock();
        if (mutex && mutex->Pid() == getpid()) {
            *existed = true;
            *out = std::move(mutex);
            return ERROR_SUCCESS;
        }
    }
    const std::string storage = StorageName(name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::shared_ptr<NamedMutex> mutex;
        DWORD error = ERROR_GEN_FAILURE;
        switch (TryOpen(name, storage, create, initialOwner, &mutex, existed, &error)) {
            case Opened::kFailed: return error;
            case Opened::kRetry: continue;
            case Opened::kDone:
                cache.byName[name] = mutex;
                *out = std::move(mutex);
                return ERROR_SUCCESS;
        }
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace plat::detail

namespace plat {

std::string NamedMutexStorageName(LPCWSTR name) {
    if (!name) return {};
    const std::wstring n(name);
    return ValidName(n) ? StorageName(n) : std::string();
}

bool NamedMutexStorageExists(LPCWSTR name) {
    const std::string storage = NamedMutexStorageName(name);
    if (storage.empty()) return false;
    const int fd = shm_open(storage.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool RemoveNamedMutexStorage(LPCWSTR name) {
    const std::string storage = NamedMutexStorageName(name);
    return !storage.empty() && shm_unlink(storage.c_str()) == 0;
}

}  // namespace plat
