#include "platform/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kavor::platform {
namespace {

TEST(RunTogether, EveryTaskRunsOnceTheFirstOnTheCallingThread) {
  for (std::size_t count : {0u, 1u, 2u, 7u, 32u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    std::thread::id first;
    runTogether(count, [&](std::size_t i) {
      ++runs[i];
      if (i == 0) first = std::this_thread::get_id();
    });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    if (count > 0) {
      EXPECT_EQ(first, std::this_thread::get_id());
    }
  }
}

TEST(RunTogether, TheFirstThrowIsRethrownOnceAllHaveReturned) {
  std::atomic<int> finished{0};
  try {
    runTogether(4, [&](std::size_t i) {
      if (i == 1) throw std::runtime_error("one");
      if (i == 3) throw std::runtime_error("three");
      ++finished;
    });
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "one");
  }
  EXPECT_EQ(finished.load(), 2);
}

// Calls from several threads at once, each task fanning out again: every
// task runs once and every call returns.
TEST(RunTogether, CallsAtOnceAndWithinTasksEachRunEveryTaskOnce) {
  constexpr std::size_t kCallers = 8, kRounds = 40, kOuter = 4, kInner = 3;
  std::vector<std::atomic<int>> runs(kCallers * kRounds * kOuter * kInner);
  runTogether(kCallers, [&](std::size_t caller) {
    for (std::size_t round = 0; round < kRounds; ++round) {
      runTogether(kOuter, [&](std::size_t outer) {
        runTogether(kInner, [&](std::size_t inner) {
          ++runs[((caller * kRounds + round) * kOuter + outer) * kInner + inner];
        });
      });
    }
  });
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// A request fans out several times; a thread started and ended for each
// task would cost more than many a task. Calls one after another run on
// threads kept for them.
TEST(RunTogether, CallsOneAfterAnotherShareTheirThreads) {
  constexpr std::size_t kCalls = 200, kCount = 3;
  std::mutex mu;
  std::set<pid_t> threads;
  for (std::size_t call = 0; call < kCalls; ++call) {
    runTogether(kCount, [&](std::size_t i) {
      if (i == 0) return;
      std::lock_guard lock(mu);
      threads.insert(gettid());
    });
  }
  EXPECT_LT(threads.size(), kCalls * (kCount - 1) / 2) << "threads for " << kCalls * (kCount - 1) << " tasks";
}

TEST(UsefulThreads, OnePerShareWithinTheCores) {
  const std::size_t cores = usableCores();
  struct Case {
    std::size_t items, perThread, want;
  } cases[] = {
      {0, 100, 1},
      {99, 100, 1},
      {250, 100, std::min<std::size_t>(2, cores)},
      {1'000'000, 100, cores},
      {5, 0, cores},
  };
  for (const Case& c : cases) EXPECT_EQ(usefulThreads(c.items, c.perThread), c.want) << c.items << "/" << c.perThread;
}

// Pinned to fewer cores than the machine has (taskset, a cpuset), work
// fans out over the cores it may use, not the machine's.
TEST(UsefulThreads, CountOnlyTheCoresThisThreadMayUse) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  for (int keep : {1, 2}) {
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu) {
      if (CPU_ISSET(cpu, &before)) {
        CPU_SET(cpu, &pinned);
        ++kept;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
    EXPECT_EQ(usableCores(), static_cast<std::size_t>(kept));
    EXPECT_EQ(usefulThreads(1'000'000, 100), static_cast<std::size_t>(kept)) << "pinned to " << kept;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

}  // namespace
}  // namespace kavor::platform
