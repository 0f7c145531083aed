// Scoped locks over critical sections and mutexes, and the module's process-wide locks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/AutoLock.h"
#include "plat/sync.h"

namespace {

// Checks that a scope guard takes a critical section or a named mutex and gives it back however
// the scope ends, and that two process-wide sections exist from module load to unload. Ownership
// is judged from a second thread that tries the lock without waiting, because both kinds of lock
// are re-entrant and the holding thread would get in again. Guarded holds the lock while a check
// runs, and RunLeavingBy absorbs the exception of the throwing way out, so one loop can cover the
// three exits.
bool OtherThreadCanEnter(CRITICAL_SECTION* cs) {
    bool entered = false;
    std::thread([&] {
        entered = TryEnterCriticalSection(cs);
        if (entered) LeaveCriticalSection(cs);
    }).join();
    return entered;
}

// Polls with a zero timeout. An abandoned wait also hands over ownership, so it is released too,
// yet it returns false: only WAIT_OBJECT_0 counts as free.
bool OtherThreadCanTake(HANDLE mutex) {
    DWORD wait = WAIT_FAILED;
    std::thread([&] {
        wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
    }).join();
    return wait == WAIT_OBJECT_0;
}

enum class Exit { kEnd, kEarlyReturn, kThrow };

// A guarded body that leaves its scope the given way; `check` runs while the lock is held.
template <class Lockable, class Check>
void Guarded(Lockable lockable, Exit how, Check check) {
    // The guard's destructor runs at the closing brace, at the early return and during unwinding.
    // Lockable is taken by value, so a section is passed by address while a mutex handle is simply
    // copied.
    CAutoLock lock(lockable);
    check();
    if (how == Exit::kEarlyReturn) return;
    if (how == Exit::kThrow) throw std::runtime_error("leaving by exception");
}

// The exception needs a handler here, since unwinding is not guaranteed for one that nobody
// catches. One that arrives on another way out fails the expectation.
void RunLeavingBy(Exit how, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::runtime_error&) {
        EXPECT_EQ(how, Exit::kThrow);
    }
}

// For "scope" in process 42 this gives QsDMFT_Test_42_scope, so test processes running side by
// side do not share a mutex.
std::wstring UniqueMutexName(const char* what) {
    std::wstring name = L"QsDMFT_Test_" + std::to_wstring(getpid()) + L"_";
    for (const char* c = what; *c; ++c) name.push_back(wchar_t(*c));
    return name;
}

constexpr Exit kExits[] = {Exit::kEnd, Exit::kEarlyReturn, Exit::kThrow};

TEST(CAutoLock, LeavesTheSectionOnEveryWayOut) {
    CCriticalSection section;
    for (Exit how : kExits) {
        SCOPED_TRACE(int(how));
        // Starts false, so a check that never ran also fails the test.
        bool heldInside = false;
        RunLeavingBy(how, [&] {
            Guarded(&section, how, [&] {
                CAutoLock nested(section);  // re-entrant; the outer scope still holds it afterwards
                heldInside = !OtherThreadCanEnter(section);
            });
        });
        EXPECT_TRUE(heldInside);
        EXPECT_TRUE(OtherThreadCanEnter(section));
    }
}

TEST(CAutoLock, ReleasesTheMutexOnEveryWayOut) {
    const std::wstring name = UniqueMutexName("scope");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    for (Exit how : kExits) {
        SCOPED_TRACE(int(how));
        bool heldInside = false;
        RunLeavingBy(how, [&] {
            Guarded(mutex, how, [&] {
                { CAutoLock nested(mutex); }
                // The nested scope has already ended here. Its release only undid its own take, so
                // the mutex must still be closed to the other thread.
                heldInside = !OtherThreadCanTake(mutex);
            });
        });
        EXPECT_TRUE(heldInside);
        EXPECT_TRUE(OtherThreadCanTake(mutex));
    }
    CloseHandle(mutex);
    EXPECT_FALSE(plat::NamedMutexStorageExists(name.c_str()));
}

// A wait that fails (a null or closed handle) leaves the scope without the mutex: it says so, and
// its end releases nothing, so an outer scope that holds the mutex keeps it.
TEST(CAutoLock, AFailedWaitOwnsNothingAndReleasesNothing) {
    const std::wstring name = UniqueMutexName("failed");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    // A real handle that is closed before use, so the wait fails on a value that once was valid.
    HANDLE closed = CreateMutexW(nullptr, FALSE, UniqueMutexName("closed").c_str());
    ASSERT_NE(closed, nullptr);
    CloseHandle(closed);
    const struct {
        const char* what;
        HANDLE handle;
        bool owned;
    } cases[] = {{"null handle", nullptr, false}, {"closed handle", closed, false}, {"the mutex", mutex, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CAutoLock outer(mutex);
            ASSERT_TRUE(outer.Owned());
            {
                CAutoLock inner(c.handle);
                EXPECT_EQ(inner.Owned(), c.owned);
            }
            EXPECT_FALSE(OtherThreadCanTake(mutex));  // the outer scope still holds it
        }
        EXPECT_TRUE(OtherThreadCanTake(mutex));
    }
    // Entering a critical section has no failing result, so the guard reports it as owned.
    CCriticalSection section;
    CAutoLock entered(section);
    EXPECT_TRUE(entered.Owned());
    CloseHandle(mutex);
}

TEST(CAutoLock, OwnsAMutexThatADeadProcessAbandoned) {
    const std::wstring name = UniqueMutexName("abandoned");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    // The child reports through this pipe once it has waited for the mutex, so the parent knows
    // that it was owned when the child died.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        HANDLE own = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        const char ok = own && WaitForSingleObject(own, INFINITE) == WAIT_OBJECT_0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        // _exit runs no destructors or exit handlers, so nothing releases the mutex on the way
        // out.
        _exit(0);  // dies owning it
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    int status = 0;
    // The child must be gone before the guard waits, so that the wait meets an abandoned mutex and
    // not one with a living owner.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    {
        CAutoLock lock(mutex);
        EXPECT_FALSE(OtherThreadCanTake(mutex));
    }
    // This also shows that the abandoned state is cleared: OtherThreadCanTake returns false for an
    // abandoned wait.
    EXPECT_TRUE(OtherThreadCanTake(mutex));
    close(ready[0]);
    close(ready[1]);
    CloseHandle(mutex);
    plat::RemoveNamedMutexStorage(name.c_str());
}

TEST(ProcessWideLocks, ExistBeforeAnyObjectAndAreReentrant) {
    for (CRITICAL_SECTION* lock : {&EventListLock, &MetadataLock}) {
        CAutoLock outer(lock);
        {
            CAutoLock inner(lock);
            EXPECT_EQ(lock->RecursionCount, 2);
        }
        EXPECT_FALSE(OtherThreadCanEnter(lock));
    }
    EXPECT_TRUE(OtherThreadCanEnter(&EventListLock));
    EXPECT_TRUE(OtherThreadCanEnter(&MetadataLock));
}

// Loading the module makes its static objects, the two process-wide locks among them; unloading it
// deletes every section it made. Twice, to show each load does it exactly once.
TEST(ProcessWideLocks, MadeAndDeletedOncePerModuleLoad) {
    const std::string path = QS_BUILD_DIR_PATH "/QsDMFT/libQsDMFTNB.so";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "module not built: " << path;

    uint64_t madePerLoad = 0;
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        // The counts cover the whole process, so only the differences between snapshots say
        // anything about the module.
        const auto before = plat::GetCriticalSectionCounts();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        const auto loaded = plat::GetCriticalSectionCounts();
        EXPECT_GE(loaded.initialised - before.initialised, 2u);
        EXPECT_EQ(loaded.deleted, before.deleted);
        ASSERT_EQ(dlclose(module), 0);
        // With RTLD_NOLOAD, dlopen returns a handle only for a module that is still resident. Null
        // proves that dlclose really unloaded it, without which the delete count below would mean
        // nothing.
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed loaded";
        const auto unloaded = plat::GetCriticalSectionCounts();
        EXPECT_EQ(unloaded.deleted - before.deleted, loaded.initialised - before.initialised);
        // The first load sets the reference figure that the second load has to match.
        if (load == 0) madePerLoad = loaded.initialised - before.initialised;
        EXPECT_EQ(loaded.initialised - before.initialised, madePerLoad);
    }
}

}  // namespace
