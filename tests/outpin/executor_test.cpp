// The output pin's executor: worker counts, submission order under blocking jobs, waiting for
// all jobs, workers that block while idle, and what a job throws.
#include <gtest/gtest.h>
#include <pthread.h>
#include <windows.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "outpin/OutPinExecutor.h"

namespace {

TEST(ExecutorWorkerCount, OnePerProcessorLessTwoAtMostEight) {
    struct Case {
        DWORD processors;
        UINT32 workers;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 4}, {10, 8}, {64, 8}};
    for (const Case& c : cases) EXPECT_EQ(ExecutorWorkerCount(c.processors), c.workers) << c.processors;
}

// Jobs chained as the pin chains its sample tasks: each waits for its predecessor's future before
// it finishes. Were jobs started out of submission order, the workers could all end up waiting for
// a job that never starts (the test would hang); started in order, the chain always completes.
TEST(OutPinExecutor, ChainedBlockingJobsAllCompleteInSubmissionOrder) {
    for (UINT32 workers : {2u, 4u, 8u}) {
        SCOPED_TRACE(workers);
        COutPinExecutor executor(workers);
        EXPECT_EQ(executor.WorkerCount(), workers);
        constexpr int kJobs = 200;
        std::mutex lock;
        std::vector<int> finished;
        std::future<void> previous = executor.Async([] {});
        for (int i = 0; i < kJobs; ++i) {
            auto job = [&, i, prev = std::make_shared<std::future<void>>(std::move(previous))] {
                std::this_thread::yield();  // overlap the work of neighbouring jobs
                if (prev->valid()) prev->wait();
                std::lock_guard<std::mutex> g(lock);
                finished.push_back(i);
            };
            previous = executor.Async(job);
        }
        previous.wait();
        executor.WaitForAll();
        ASSERT_EQ(finished.size(), size_t(kJobs));
        for (int i = 0; i < kJobs; ++i) EXPECT_EQ(finished[i], i);
        EXPECT_EQ(executor.OutstandingJobs(), 0u);
    }
}

TEST(OutPinExecutor, WaitForAllReturnsOnlyAfterEveryJobFinished) {
    COutPinExecutor executor(4);
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> done{0};
    constexpr int kJobs = 6;  // more jobs than workers: some are still waiting to start
    for (int i = 0; i < kJobs; ++i) {
        executor.Async([&, open] {
            open.wait();
            done.fetch_add(1);
        });
    }
    // One more on a thread of its own, run there (RunHere): waited for as well.
    std::atomic<bool> hereStarted{false};
    std::thread here([&] {
        executor.RunHere([&] {
            hereStarted = true;
            open.wait();
            done.fetch_add(1);
        });
    });
    while (!hereStarted.load()) std::this_thread::yield();
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        executor.WaitForAll();
        waited = true;
        EXPECT_EQ(done.load(), kJobs + 1);
    });
    EXPECT_FALSE(waited.load());
    gate.set_value();
    waiter.join();
    here.join();
    EXPECT_TRUE(waited.load());
    EXPECT_EQ(executor.OutstandingJobs(), 0u);
}

TEST(OutPinExecutor, DestructionWaitsForRunningJobs) {
    std::atomic<int> done{0};
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::thread opener;
    {
        COutPinExecutor executor(2);
        for (int i = 0; i < 5; ++i) {
            executor.Async([&, open] {
                open.wait();
                done.fetch_add(1);
            });
        }
        opener = std::thread([&] { gate.set_value(); });
    }
    EXPECT_EQ(done.load(), 5);
    opener.join();
}

TEST(OutPinExecutor, WhatAJobThrowsReachesItsFutureOnly) {
    COutPinExecutor executor(2);
    std::future<void> failing = executor.Async([] { throw std::runtime_error("bad frame"); });
    std::atomic<bool> ran{false};
    std::future<void> next = executor.Async([&] { ran = true; });
    EXPECT_THROW(failing.get(), std::runtime_error);
    next.get();
    EXPECT_TRUE(ran.load());
}

// Jobs that come one at a time are served by one worker, which blocks between them: its CPU clock
// stands still while it waits (a spinning worker's would run on).
TEST(OutPinExecutor, JobsOneAtATimeReuseOneWorkerThatBlocksWhileIdle) {
    COutPinExecutor executor(8);
    std::set<std::thread::id> threads;
    clockid_t clock{};
    for (int i = 0; i < 50; ++i) {
        executor
            .Async([&] {
                threads.insert(std::this_thread::get_id());
                pthread_getcpuclockid(pthread_self(), &clock);
            })
            .get();
        executor.WaitForAll();  // the worker is back waiting before the next job comes
    }
    EXPECT_EQ(threads.size(), 1u);
    auto cpuNs = [&] {
        timespec t{};
        clock_gettime(clock, &t);
        return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    const int64_t before = cpuNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(cpuNs() - before, 5'000'000) << "ns of CPU in 100 ms of waiting";
    executor.Async([] {}).get();  // still there to serve
}

TEST(OutPinExecutor, VersionNamesTheLibraryInUse) {
    const std::string version = COutPinExecutor::Version();
    EXPECT_EQ(version.rfind("oneTBB ", 0), 0u) << version;
    EXPECT_GT(version.size(), 7u);
}

}  // namespace

namespace {

size_t ThreadCount() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
    return n;
}

// What the module's unload check relies on: the library's worker threads can be ended (and are
// waited for) once no executor is alive, not while one is; an executor made afterwards works.
TEST(OutPinExecutor, WorkerThreadsEndOnlyWithNoExecutorAliveAndComeBackAfter) {
    ASSERT_TRUE(FinishExecutorThreads());  // whatever earlier tests left
    // A runtime that starts a helper thread with the process's first thread (ThreadSanitizer's)
    // has done so before the count is taken.
    std::thread([] {}).join();
    const size_t before = ThreadCount();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            COutPinExecutor executor(4);
            std::vector<std::future<void>> done;
            std::atomic<int> ran{0};
            for (int i = 0; i < 16; ++i) done.push_back(executor.Async([&] { ran.fetch_add(1); }));
            for (auto& f : done) f.get();
            EXPECT_EQ(ran.load(), 16);
            EXPECT_GT(ThreadCount(), before);
            EXPECT_FALSE(FinishExecutorThreads());  // its arena is alive
            // A refused finalize leaves the executor working.
            executor.Async([&] { ran.fetch_add(1); }).get();
            EXPECT_EQ(ran.load(), 17);
        }
        EXPECT_TRUE(FinishExecutorThreads());
        EXPECT_EQ(ThreadCount(), before);  // every worker has exited, not just been told to
    }
}

}  // namespace
