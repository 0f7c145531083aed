// The named mutex: one object per name across threads and processes, recursion, ownership,
// abandonment by a dead process, time-outs, and its owner-only storage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "plat/sync.h"

namespace {

// A name of this test run, and its storage removed at the end whatever happened.
class NamedMutexTest : public ::testing::Test {
protected:
    // The name joins the process id and the running test's name, so neither two runs at once nor
    // two tests of one run meet on one mutex. With process id 4711 the recursion test uses
    // QsDMFT_Test_4711_RecursiveForTheOwningThreadOnly.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_name = L"QsDMFT_Test_" + std::to_wstring(getpid()) + L"_";
        // Test names are C++ identifiers, so widening them character by character is enough; no
        // decoding is needed.
        for (const char* c = info->name(); *c; ++c) m_name.push_back(wchar_t(*c));
    }
    // gtest calls this even after a fatal ASSERT has left the test body early and skipped its
    // CloseHandle calls, which would otherwise leave the storage behind.
    void TearDown() override { plat::RemoveNamedMutexStorage(m_name.c_str()); }
    LPCWSTR Name() const { return m_name.c_str(); }

private:
    std::wstring m_name;
};

// One byte at a time between parent and child.
class Channel {
public:
    // A Channel must exist before Fork, because the child reaches the pipe only through the
    // descriptors it inherits. ASSERT cannot be used in a constructor, hence EXPECT.
    Channel() { EXPECT_EQ(pipe(m_fd), 0); }
    // This runs in the parent only: the child leaves through _exit, and the kernel closes its
    // copies.
    ~Channel() {
        close(m_fd[0]);
        close(m_fd[1]);
    }
    void Send(char c) { EXPECT_EQ(write(m_fd[1], &c, 1), 1); }
    // Blocks until a byte arrives. End of file or an error gives a zero character, which differs
    // from every byte the tests send, so a comparison with the expected letter fails.
    char Receive() {
        char c = 0;
        return read(m_fd[0], &c, 1) == 1 ? c : '\0';
    }

private:
    int m_fd[2];
};

// Runs body in a forked child and returns its exit status (the body's result).
pid_t Fork(const std::function<int()>& body) {
    // The child works on its own copy of memory. What the body writes through captured references
    // stays there, so results come back only through the exit status or a Channel.
    const pid_t pid = fork();
    // _exit skips exit handlers, static destructors and the flushing of buffered output, so the
    // child neither repeats gtest's output nor runs on into the rest of the parent's test. Only
    // the low eight bits of the result survive.
    if (pid == 0) _exit(body());
    return pid;
}
// Gives 0 to 255 for a normal exit and -1 for a failed wait or a death by signal, so the two
// cannot be confused.
int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(NamedMutexTest, OneObjectPerNameAndOwnerOnlyStorage) {
    // A stale error is planted so that the check for ERROR_SUCCESS proves that creating a new
    // mutex resets the last error.
    SetLastError(ERROR_INVALID_DATA);
    HANDLE first = CreateMutexW(nullptr, FALSE, Name());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE second = CreateMutexW(nullptr, TRUE, Name());  // exists: initial ownership is ignored
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, Name());
    ASSERT_NE(opened, nullptr);

    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // Zero is also WAIT_OBJECT_0, so the check for WAIT_TIMEOUT fails unless the thread really
    // stored its result.
    std::atomic<DWORD> otherWait{0};
    // The probe needs a thread of its own: the mutex is recursive, so a wait by the owning thread
    // would succeed and show nothing.
    std::thread([&] { otherWait = WaitForSingleObject(opened, 0); }).join();
    EXPECT_EQ(otherWait.load(), WAIT_TIMEOUT) << "all three handles name one mutex";
    // The mutex was taken through one handle and is released through another, because ownership
    // belongs to the thread and not to the handle.
    EXPECT_TRUE(ReleaseMutex(second));

    const std::string storage = plat::NamedMutexStorageName(Name());
    // Opened without O_CREAT, so this succeeds only if the mutex itself made the shared memory
    // object under that name.
    const int fd = shm_open(storage.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    // The mask drops the file type bits. 0600 leaves reading and writing to the owner and nothing
    // to group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());

    SetLastError(0);
    // A failed open must not create storage for the name it asked for, which the last check of
    // this block confirms.
    const std::wstring missing = std::wstring(Name()) + L"_missing";
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, missing.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(plat::NamedMutexStorageExists(missing.c_str()));

    // Two of three handles go first. The storage has to outlive them, since the handle from
    // OpenMutexW counts as much as those from CreateMutexW.
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_TRUE(plat::NamedMutexStorageExists(Name()));
    CloseHandle(opened);
    EXPECT_FALSE(plat::NamedMutexStorageExists(Name())) << "the last close removes the storage";
}

TEST(NamedMutexStorage, NamesNeverBecomePaths) {
    // 300 characters are more than MAX_PATH, which is 260, so this name is refused outright and
    // not shortened.
    const std::wstring longName(300, L'x');
    const std::wstring hashedName(MAX_PATH, L'/');  // fits MAX_PATH, too long once escaped
    const struct {
        std::wstring name;
        bool valid;
    } cases[] = {
        {L"QsDMFT_Sync_ExtUnitCmd", true}, {L"../../etc/passwd", true}, {L"a/b", true},     {L"a%2Fb", true},
        {L"Global\\name", true},           {L"\u00c4\u00d6 x", true},   {hashedName, true}, {L"", false},
        {longName, false},
    };
    // Collects the storage names so far, so that each new one is compared with all before it. The
    // pair a/b and a%2Fb would collide if a slash were escaped that way and a percent sign left
    // alone.
    std::vector<std::string> seen;
    for (const auto& c : cases) {
        const std::string storage = plat::NamedMutexStorageName(c.name.c_str());
        SCOPED_TRACE(storage);
        EXPECT_EQ(storage.empty(), !c.valid);
        if (!c.valid) continue;
        // Searching backwards from position 0 can only match at the start, so this is a
        // starts-with test. The user id in the prefix keeps the mutexes of different users apart.
        EXPECT_EQ(storage.rfind("/qsdmft-" + std::to_string(geteuid()) + "-mtx-", 0), 0u);
        // The leading slash belongs to the shared memory name; any further one would make it a
        // path, so the search starts at index 1.
        EXPECT_EQ(storage.find('/', 1), std::string::npos);
        EXPECT_LE(storage.size(), 255u);
        for (const auto& other : seen) EXPECT_NE(storage, other);
        seen.push_back(storage);
    }
    EXPECT_EQ(plat::NamedMutexStorageName(L"QsDMFT_Sync_ExtUnitCmd"),
              "/qsdmft-" + std::to_string(geteuid()) + "-mtx-QsDMFT_Sync_ExtUnitCmd");

    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, longName.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));

    // The hashed form works like any other.
    const std::wstring unique = std::wstring(L"QsDMFT_Test_") + std::to_wstring(getpid()) + hashedName.substr(20);
    // Dropping 20 of the 260 slashes makes room for the 12 characters of the prefix and up to 8
    // digits of process id, so the name stays within MAX_PATH while still being too long once
    // escaped.
    HANDLE a = CreateMutexW(nullptr, FALSE, unique.c_str());
    ASSERT_NE(a, nullptr);
    HANDLE b = OpenMutexW(SYNCHRONIZE, FALSE, unique.c_str());
    EXPECT_NE(b, nullptr);
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_FALSE(plat::NamedMutexStorageExists(unique.c_str()));
}

TEST_F(NamedMutexTest, RecursiveForTheOwningThreadOnly) {
    HANDLE m = CreateMutexW(nullptr, TRUE, Name());
    ASSERT_NE(m, nullptr);
    // Creation with initial ownership counted as the first entry, so this wait is the second and
    // the next the third.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // three entries
    std::atomic<DWORD> release{0}, wait{0};
    std::thread([&] {
        // The last error is kept per thread, so it has to be read here and not after the join.
        release = ReleaseMutex(m) ? 0 : GetLastError();
        wait = WaitForSingleObject(m, 0);
    }).join();
    EXPECT_EQ(release.load(), DWORD(ERROR_NOT_OWNER));
    EXPECT_EQ(wait.load(), WAIT_TIMEOUT);
    // Each release takes back one entry; the mutex becomes free at the third, and the fourth call
    // below finds no owner to release for.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReleaseMutex(m)) << i;
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    // Only another thread can show that the mutex is free. It releases before it ends, since a
    // thread ending as owner would leave the mutex abandoned.
    std::thread([&] {
        wait = WaitForSingleObject(m, 0);
        ReleaseMutex(m);
    }).join();
    EXPECT_EQ(wait.load(), WAIT_OBJECT_0) << "free after as many releases as entries";
    CloseHandle(m);
}

TEST_F(NamedMutexTest, SecondThreadBlocksWhileTheFirstHoldsIt) {
    HANDLE m = CreateMutexW(nullptr, TRUE, Name());
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE tried = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE acquired = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> firstTry{0}, mixedWait{0};
    std::thread waiter([&] {
        firstTry = WaitForSingleObject(m, 0);
        SetEvent(tried);
        const HANDLE objects[] = {never, m};  // a mixed wait: an event and the cross-process mutex
        mixedWait = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
        SetEvent(acquired);
        ReleaseMutex(m);
    });
    // Waiting for this event makes sure the waiter's first try ran while this thread still owned
    // the mutex; releasing earlier would make its result a matter of timing.
    ASSERT_EQ(WaitForSingleObject(tried, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(firstTry.load(), WAIT_TIMEOUT);
    // The waiter cannot have got through yet, because this thread has not released the mutex.
    EXPECT_EQ(WaitForSingleObject(acquired, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(acquired, INFINITE), WAIT_OBJECT_0);
    // The waiter sets its event before it releases, so only the join guarantees that the mutex is
    // free for the zero wait below.
    waiter.join();
    // The result names the index of the object that ended the wait: the mutex is at index 1, after
    // the event that stays unset.
    EXPECT_EQ(mixedWait.load(), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    ReleaseMutex(m);
    for (HANDLE h : {m, never, tried, acquired}) CloseHandle(h);
}

TEST_F(NamedMutexTest, WaitAllTakesSeveralTogetherOrNone) {
    const std::wstring secondName = std::wstring(Name()) + L"_2";
    HANDLE first = CreateMutexW(nullptr, FALSE, Name());
    HANDLE second = CreateMutexW(nullptr, FALSE, secondName.c_str());
    // Manual reset and signalled from the start, so the event is not what holds a wait-all back,
    // and a successful one does not use it up.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    const HANDLE all[] = {first, second, event};
    std::atomic<DWORD> whileHeld{0}, firstAfter{0};
    std::thread([&] {
        // This thread holds one of the two mutexes while a nested thread tries for all. The holder
        // itself could not test this, as it may enter its own mutex again.
        WaitForSingleObject(second, INFINITE);
        std::thread([&] {
            whileHeld = WaitForMultipleObjects(3, all, TRUE, 10);
            firstAfter = WaitForSingleObject(first, 0);  // not left owned by the failed wait-all
            if (firstAfter == WAIT_OBJECT_0) ReleaseMutex(first);
        }).join();
        ReleaseMutex(second);
    }).join();
    EXPECT_EQ(whileHeld.load(), WAIT_TIMEOUT);
    EXPECT_EQ(firstAfter.load(), WAIT_OBJECT_0);
    // With both mutexes free a zero time-out suffices, and this thread then owns both, so each
    // needs its own release.
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(first));
    EXPECT_TRUE(ReleaseMutex(second));
    for (HANDLE h : {first, second, event}) CloseHandle(h);
    // TearDown only knows the fixture's own name, so the second mutex is checked and cleaned up
    // here.
    EXPECT_FALSE(plat::NamedMutexStorageExists(secondName.c_str()));
    plat::RemoveNamedMutexStorage(secondName.c_str());
}

TEST_F(NamedMutexTest, AnotherProcessSharesItByName) {
    HANDLE m = CreateMutexW(nullptr, FALSE, Name());
    ASSERT_NE(m, nullptr);
    Channel toParent, toChild;
    // gtest failures in the child would not reach the parent, so each step has its own exit code,
    // 9 to 13, and Reap shows which one failed.
    const pid_t child = Fork([&] {
        if (GetCurrentThreadId() != DWORD(gettid())) return 9;  // the child's own id, not the parent's
        HANDLE own = OpenMutexW(SYNCHRONIZE, FALSE, Name());
        if (!own) return 10;
        if (WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 11;
        toParent.Send('h');  // holding it
        if (toChild.Receive() != 'r') return 12;
        if (!ReleaseMutex(own)) return 13;
        CloseHandle(own);
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 'h');
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 20), WAIT_TIMEOUT);
    // This event stays unset and the mutex belongs to the child, so the wait-all has to run into
    // its time-out.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const HANDLE both[] = {e, m};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m)) << "another process owns it";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    toChild.Send('r');
    // The 60 seconds only keep a broken run from hanging. WAIT_ABANDONED here would mean that the
    // child ended without its release being seen.
    EXPECT_EQ(WaitForSingleObject(m, 60000), WAIT_OBJECT_0) << "released, not abandoned";
    EXPECT_EQ(Reap(child), 0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(e);
    CloseHandle(m);
    EXPECT_FALSE(plat::NamedMutexStorageExists(Name()));
}

// A mutex like the extension units' command mutex, left owned (twice) by a process that dies. It
// has a name of this run: the module's own name is shared by every process that runs it at once.
class NamedMutexAbandon : public NamedMutexTest {};

TEST_F(NamedMutexAbandon, ProcessDyingAsOwnerLeavesItAbandoned) {
    const LPCWSTR name = Name();
    HANDLE m = CreateMutexW(nullptr, FALSE, name);
    ASSERT_NE(m, nullptr);
    Channel toParent, toChild;
    const pid_t child = Fork([&] {
        HANDLE own = CreateMutexW(nullptr, FALSE, name);
        // ERROR_ALREADY_EXISTS shows that the child reached the parent's mutex and did not make
        // one of its own. It must be read before another call changes the last error.
        if (!own || GetLastError() != ERROR_ALREADY_EXISTS) return 10;
        if (WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 11;
        if (WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 12;
        toParent.Send('h');
        // Keeps the child alive as owner until the parent has seen it hold the mutex; the byte
        // received does not matter.
        toChild.Receive();
        return 0;  // dies owning it, without a release
    });
    ASSERT_EQ(toParent.Receive(), 'h');
    toChild.Send('x');
    // A timed wait sees the owner die (before or during the wait) and owns the mutex.
    EXPECT_EQ(WaitForSingleObject(m, 60000), WAIT_ABANDONED);
    // The child is reaped only after the wait, so its death has to be noticed even while it is
    // still a zombie with a valid process id.
    EXPECT_EQ(Reap(child), 0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m)) << "the new owner holds it once, whatever the dead owner's count";
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

}  // namespace
