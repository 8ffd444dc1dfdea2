#include "platform/parallel.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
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
