// Concurrent calls for one key share one run of the work.
#include "platform/single_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace kavor::platform {
namespace {

using test::waitFor;

TEST(SingleFlight, ConcurrentCallersOfOneKeyShareOneRun) {
  constexpr int kCallers = 8;
  SingleFlight flights;
  Flag go;
  std::atomic<int> ran{0};
  std::vector<std::optional<int>> got(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      got[i] = flights.run<int>(background(), "k", [&] {
        ++ran;
        (void)waitAny(background(), go);
        return 42;
      });
    });
  }
  waitFor([&] { return ran == 1 && flights.waiting() == kCallers - 1; });
  go.set();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(flights.runs(), 1u);
  for (const std::optional<int>& g : got) EXPECT_EQ(g, 42);
  EXPECT_EQ(flights.waiting(), 0u);

  // Once it has ended, the next call runs the work again.
  EXPECT_EQ(flights.run<int>(background(), "k", [] { return 7; }), 7);
  // Other keys never wait for each other.
  EXPECT_EQ(flights.run<int>(background(), "other", [&] { return flights.run<int>(background(), "k2", [] { return 3; }).value_or(0); }), 3);
}

TEST(SingleFlight, AWaiterLeavesWhenItsContextEnds) {
  SingleFlight flights;
  Flag go;
  std::optional<int> leader;
  std::thread lead([&] {
    leader = flights.run<int>(background(), "k", [&] {
      (void)waitAny(background(), go);
      return 1;
    });
  });
  waitFor([&] { return flights.runs() == 1; });
  auto [ctx, cancel] = withCancel(background());
  std::optional<int> waiter = 5;
  std::thread wait([&, c = ctx] { waiter = flights.run<int>(c, "k", [] { return 2; }); });
  waitFor([&] { return flights.waiting() == 1; });
  cancel();
  wait.join();
  EXPECT_EQ(waiter, std::nullopt);
  go.set();
  lead.join();
  EXPECT_EQ(leader, 1);
}

// A run whose caller's context ended, or whose work threw, is not shared:
// a waiting caller runs the work again under its own context.
TEST(SingleFlight, AnAbandonedRunIsRunAgainByAWaiter) {
  struct Case {
    const char* name;
    bool throws;  // otherwise the leader's context ends while its work runs
  };
  for (const Case& c : {Case{"the leader's context ended", false}, Case{"the leader's work threw", true}}) {
    SCOPED_TRACE(c.name);
    SingleFlight flights;
    Flag go;
    auto [leaderCtx, cancelLeader] = withCancel(background());
    std::thread lead([&, lc = leaderCtx] {
      try {
        (void)flights.run<int>(lc, "k", [&]() -> int {
          (void)waitAny(background(), go);
          if (c.throws) throw std::runtime_error("failed");
          return 1;
        });
      } catch (const std::runtime_error&) {
      }
    });
    waitFor([&] { return flights.runs() == 1; });
    std::optional<int> waiter;
    std::thread wait([&] { waiter = flights.run<int>(background(), "k", [] { return 2; }); });
    waitFor([&] { return flights.waiting() == 1; });
    if (!c.throws) cancelLeader();
    go.set();
    lead.join();
    wait.join();
    EXPECT_EQ(waiter, 2);
    EXPECT_EQ(flights.runs(), 2u);
  }
}

}  // namespace
}  // namespace kavor::platform
