#include "internal/platform/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <system_error>
#include <vector>

#include "tests/address_space.hpp"

namespace arbmath::platform {
namespace {

// Every job of every round runs exactly once, whatever the number of workers and of jobs.
TEST(WorkerPoolTest, RunsEveryJobOncePerRound) {
  for (const std::size_t workers : {0U, 1U, 3U}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    EXPECT_EQ(pool.Workers(), workers);
    for (const std::size_t count : {0U, 1U, 2U, 7U, 100U, 1000U}) {
      std::vector<std::atomic<int>> runs(count);
      for (int round = 0; round < 20; ++round) {
        pool.Run(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      }
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 20) << "job " << i;
    }
  }
}

// A job that throws on a worker thread (an allocation that fails) reaches the caller of Run
// instead of ending the process; the jobs not begun are skipped and the next round runs whole.
TEST(WorkerPoolTest, AJobsExceptionReachesTheCaller) {
  for (const std::size_t workers : {0U, 3U}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    std::atomic<std::size_t> begun{0};
    EXPECT_THROW(pool.Run(100000,
                          [&](std::size_t i) {
                            begun.fetch_add(1);
                            if (i % 7 == 3) throw std::bad_alloc();
                          }),
                 std::bad_alloc);
    EXPECT_LT(begun.load(), 100000U);
    std::atomic<std::size_t> runs{0};
    pool.Run(1000, [&](std::size_t) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 1000U);
  }
}

// A thread the system refuses is an exception, with the threads started before joined: a
// joinable thread's destructor would end the process.
TEST(WorkerPoolTest, ARefusedThreadIsAnErrorAndTheStartedOnesAreJoined) {
  if (testing::kSanitized) GTEST_SKIP() << "address-space limits mean nothing under a sanitizer";
  EXPECT_EXIT(
      {
        if (!testing::LimitAddressSpace(std::size_t{64} << 20)) std::_Exit(2);
        try {
          const WorkerPool pool(256);
        } catch (const std::system_error&) {
          std::_Exit(0);
        }
        std::_Exit(3);  // every thread started: the limit did not bite
      },
      ::testing::ExitedWithCode(0), "");
}

// The count follows the thread's affinity mask (a process under taskset or in a cpuset), not
// the machine's processors.
TEST(WorkerPoolTest, UsableCoresFollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(UsableCores(), static_cast<std::size_t>(CPU_COUNT(&all)));
  std::size_t first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const std::size_t pinned = UsableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(pinned, 1U);
}

// A child forked after the pool started has none of its workers: the pool says so, and a pool
// the child starts works. The child reports through its exit status; the alarm turns a hang
// into a failure.
TEST(WorkerPoolTest, AForkedChildKnowsThePoolIsNotItsOwn) {
  WorkerPool pool(2);
  std::atomic<int> sum{0};
  pool.Run(10, [&](std::size_t i) { sum += static_cast<int>(i); });
  ASSERT_EQ(sum.load(), 45);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(20);
    if (pool.InThisProcess()) _exit(1);
    WorkerPool own(2);
    std::atomic<int> childSum{0};
    own.Run(10, [&](std::size_t i) { childSum += static_cast<int>(i); });
    _exit(childSum.load() == 45 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not exit (status " << status << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pool.InThisProcess());
}

}  // namespace
}  // namespace arbmath::platform
