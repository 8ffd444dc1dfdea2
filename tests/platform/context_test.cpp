#include "platform/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kavor::platform {
namespace {

using namespace std::chrono_literals;

// A guard for waits that must end: far longer than any event a test
// triggers, so it only turns a hang into a failure.
constexpr auto kGuard = 60s;

// Blocks until `ctx` ends (or the guard passes, which fails the test).
void waitEnd(const Context& ctx) { ASSERT_EQ(waitAny(ctx, kGuard), 0) << "context never ended"; }

TEST(Context, CancelKeepsCanceledAsErrAndTheGivenCause) {
  Error given("server went away");
  struct Case {
    const char* name;
    bool withCause;
  };
  for (const Case& c : {Case{"plain cancel", false}, Case{"cancel with cause", true}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = withCancel(background());
    EXPECT_FALSE(ctx.done());
    EXPECT_FALSE(ctx.err().has_value());
    EXPECT_FALSE(ctx.cause().has_value());
    if (c.withCause) {
      cancel(given);
    } else {
      cancel();
    }
    ASSERT_TRUE(ctx.done());
    ASSERT_TRUE(ctx.err().has_value());
    EXPECT_EQ(ctx.err()->message(), "context canceled");
    EXPECT_TRUE(is(*ctx.err(), errCanceled()));
    ASSERT_TRUE(ctx.cause().has_value());
    if (c.withCause) {
      EXPECT_TRUE(ctx.cause()->sameAs(given));
      EXPECT_FALSE(is(*ctx.err(), given));
    } else {
      EXPECT_TRUE(is(*ctx.cause(), errCanceled()));
    }
    // A second cancel changes nothing.
    cancel(Error("later"));
    EXPECT_TRUE(is(*ctx.err(), errCanceled()));
    EXPECT_EQ(ctx.cause()->message(), c.withCause ? "server went away" : "context canceled");
  }
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = withTimeout(background(), 20ms);
  ASSERT_TRUE(ctx.deadline().has_value());
  waitEnd(ctx);
  ASSERT_TRUE(ctx.err().has_value());
  EXPECT_EQ(ctx.err()->message(), "context deadline exceeded");
  EXPECT_TRUE(is(*ctx.err(), errDeadlineExceeded()));
  EXPECT_FALSE(is(*ctx.err(), errCanceled()));
  EXPECT_TRUE(is(*ctx.cause(), errDeadlineExceeded()));
  EXPECT_GE(Clock::now(), *ctx.deadline());
  // The time the work was given goes with the error, for a refusal to name.
  const DeadlinePassed* passed = as<DeadlinePassed>(*ctx.err());
  ASSERT_NE(passed, nullptr);
  EXPECT_EQ(passed->limit, Clock::duration(20ms));
  // Cancelling after the end keeps the deadline as the reason.
  cancel();
  EXPECT_TRUE(is(*ctx.err(), errDeadlineExceeded()));
}

TEST(Context, DeadlineInThePastEndsAtOnce) {
  auto [ctx, cancel] = withDeadline(background(), Clock::now() - 1s);
  ASSERT_TRUE(ctx.done());
  EXPECT_TRUE(is(*ctx.err(), errDeadlineExceeded()));
  ASSERT_NE(as<DeadlinePassed>(*ctx.err()), nullptr);
  EXPECT_EQ(as<DeadlinePassed>(*ctx.err())->limit, Clock::duration::zero());
}

TEST(Context, ChildTakesTheEarlierDeadline) {
  struct Case {
    const char* name;
    Clock::duration parent, child;
    bool parentEarlier;
  };
  const Case cases[] = {
      {"parent earlier", 20ms, 8s, true},
      {"child earlier", 1h, 20ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancelParent] = withTimeout(background(), c.parent);
    auto [child, cancelChild] = withTimeout(parent, c.child);
    ASSERT_TRUE(parent.deadline() && child.deadline());
    if (c.parentEarlier) {
      EXPECT_EQ(*child.deadline(), *parent.deadline());
    } else {
      EXPECT_LT(*child.deadline(), *parent.deadline());
    }
    waitEnd(child);
    EXPECT_TRUE(is(*child.err(), errDeadlineExceeded()));
    // The limit named is the one that ended the work.
    ASSERT_NE(as<DeadlinePassed>(*child.err()), nullptr);
    EXPECT_EQ(as<DeadlinePassed>(*child.err())->limit, Clock::duration(20ms));
    // The parent ended too exactly when its deadline was the earlier one.
    EXPECT_EQ(parent.done(), c.parentEarlier);
    cancelParent();
    cancelChild();
  }
}

TEST(Context, ParentEndReachesGrandchildrenWithItsCause) {
  Error why("shutting down");
  auto [parent, cancel] = withCancel(background());
  auto [child, cancelChild] = withCancel(parent);
  auto [grandchild, cancelGrandchild] = withTimeout(child, 8s);
  cancel(why);
  for (const Context& c : {child, grandchild}) {
    ASSERT_TRUE(c.done());
    EXPECT_TRUE(is(*c.err(), errCanceled()));
    EXPECT_TRUE(c.cause()->sameAs(why));
  }
}

TEST(Context, ChildOfAnEndedParentIsBornEnded) {
  auto [parent, cancel] = withCancel(background());
  cancel();
  auto [child, cancelChild] = withTimeout(parent, 8s);
  ASSERT_TRUE(child.done());
  EXPECT_TRUE(is(*child.err(), errCanceled()));
}

TEST(Context, CancellingAChildLeavesTheParentRunning) {
  auto [parent, cancel] = withCancel(background());
  auto [child, cancelChild] = withCancel(parent);
  auto [sibling, cancelSibling] = withCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(sibling.done());
  cancel();
  EXPECT_TRUE(sibling.done());
}

TEST(Context, DetachedSurvivesTheParentAndEndsAtItsOwnTimeout) {
  static const ContextKey<std::string> requestKey{"request"};
  auto [outer, cancelOuter] = withTimeout(background(), 8s);
  Context parent = withValue(outer, requestKey, std::string("r-17"));
  Context free = detached(parent);
  EXPECT_FALSE(free.deadline().has_value()) << "the parent's deadline must not carry over";
  auto [cleanup, cancelCleanup] = withTimeout(free, 20ms);
  cancelOuter();
  ASSERT_TRUE(parent.done());
  EXPECT_FALSE(free.done());
  waitEnd(cleanup);
  // It ended by its own deadline, never by the parent's cancel.
  EXPECT_TRUE(is(*cleanup.err(), errDeadlineExceeded()));
  EXPECT_FALSE(free.done());
  // Values still reach through.
  ASSERT_NE(cleanup.value(requestKey), nullptr);
  EXPECT_EQ(*cleanup.value(requestKey), "r-17");
}

TEST(Context, ValuesAreFoundThroughAncestorsByKeyIdentity) {
  static const ContextKey<int> a{"a"};
  static const ContextKey<int> b{"a"};  // same name, different key
  Context one = withValue(background(), a, 1);
  auto [child, cancel] = withCancel(one);
  Context two = withValue(child, a, 2);
  EXPECT_EQ(*one.value(a), 1);
  EXPECT_EQ(*child.value(a), 1);
  EXPECT_EQ(*two.value(a), 2);
  EXPECT_EQ(two.value(b), nullptr);
  EXPECT_EQ(background().value(a), nullptr);
  cancel();
  EXPECT_TRUE(two.done()) << "a value context ends with its parent";
}

TEST(Context, OnDoneRunsOnceAndStopPreventsIt) {
  auto [ctx, cancel] = withCancel(background());
  std::atomic<int> runs{0}, stopped{0};
  Subscription kept = ctx.onDone([&] { ++runs; });
  Subscription dropped = ctx.onDone([&] { ++stopped; });
  EXPECT_TRUE(dropped.stop());
  cancel();
  cancel();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(stopped.load(), 0);
  EXPECT_FALSE(kept.stop()) << "it ran already";
  // Subscribing after the end runs at once.
  Subscription late = ctx.onDone([&] { ++runs; });
  EXPECT_EQ(runs.load(), 2);
  // Background never ends and keeps nothing.
  Subscription never = background().onDone([&] { ++runs; });
  EXPECT_FALSE(never.stop());
  EXPECT_EQ(runs.load(), 2);
}

TEST(WaitAny, ReturnsAtOnceForEventsThatFiredBeforeTheWait) {
  auto [ctx, cancel] = withCancel(background());
  Slot<int> slot;
  Flag flag;
  Flag other;
  ASSERT_TRUE(slot.put(7));
  EXPECT_FALSE(slot.put(8)) << "the first put wins";
  EXPECT_EQ(waitAny(ctx, other, slot, kGuard), 2);
  EXPECT_EQ(slot.take(), 7);
  EXPECT_EQ(slot.take(), std::nullopt);
  EXPECT_TRUE(slot.ready());

  ASSERT_TRUE(flag.set());
  EXPECT_FALSE(flag.set());
  EXPECT_EQ(waitAny(ctx, other, flag, kGuard), 2);
  // With several fired, the earliest argument wins, the context first.
  cancel();
  EXPECT_EQ(waitAny(ctx, flag, kGuard), 0);
  EXPECT_EQ(waitAny(background(), flag, ctx), 1);
}

TEST(WaitAny, WakesForAnEventFromAnotherThread) {
  struct Case {
    const char* name;
    int want;
  };
  const Case cases[] = {{"context cancelled", 0}, {"slot filled", 1}, {"flag set", 2}, {"other context", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = withCancel(background());
    auto [session, endSession] = withCancel(background());
    Slot<std::string> slot;
    Flag flag;
    std::jthread actor([&, want = c.want] {
      switch (want) {
        case 0:
          cancel();
          break;
        case 1:
          slot.put("reply");
          break;
        case 2:
          flag.set();
          break;
        case 3:
          endSession(Error("stopped"));
          break;
      }
    });
    int got = waitAny(ctx, slot, flag, session, kGuard);
    EXPECT_EQ(got, c.want);
    if (got == 1) {
      EXPECT_EQ(slot.take(), "reply");
    }
  }
}

TEST(WaitAny, TimerFiresWhenNothingElseDoes) {
  Flag never;
  auto before = Clock::now();
  EXPECT_EQ(waitAny(background(), never, 20ms), 2);
  EXPECT_GE(Clock::now() - before, 20ms);
  EXPECT_EQ(waitAny(background(), Timer::after(10ms), never), 1);
  // The earliest timer decides.
  EXPECT_EQ(waitAny(background(), kGuard, Timer::after(1ms)), 2);
}

// A reader thread filling a reply slot races a canceller; the waiter must
// see exactly one winner every round, and what it reports must be true.
TEST(WaitAny, ProducerAndCancellerRaceAlwaysGiveOneWinner) {
  int slotWins = 0, cancelWins = 0;
  for (int round = 0; round < 1000; ++round) {
    auto [ctx, cancel] = withCancel(background());
    Slot<int> slot;
    std::atomic<bool> go{false};
    std::jthread producer([&, round] {
      while (!go.load()) std::this_thread::yield();
      slot.put(round);
    });
    std::jthread canceller([&] {
      while (!go.load()) std::this_thread::yield();
      cancel();
    });
    go.store(true);
    int got = waitAny(ctx, slot);
    ASSERT_TRUE(got == 0 || got == 1) << "round " << round << " gave " << got;
    if (got == 1) {
      ++slotWins;
      ASSERT_EQ(slot.take(), round);
    } else {
      ++cancelWins;
      ASSERT_TRUE(ctx.done());
    }
  }
  EXPECT_EQ(slotWins + cancelWins, 1000);
}

// Many waiters on one flag, set once: every waiter wakes.
TEST(WaitAny, OneFlagWakesEveryWaiter) {
  Flag stop;
  std::atomic<int> woke{0};
  {
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 8; ++i) {
      waiters.emplace_back([&] {
        Slot<int> neverFilled;
        if (waitAny(background(), neverFilled, stop, kGuard) == 2) ++woke;
      });
    }
    stop.set();
  }
  EXPECT_EQ(woke.load(), 8);
}

// The shape of a JSON-RPC client: a reader thread fills one slot per request
// id; callers wait on their slot or the end of the session. Every caller gets
// its own reply or the stop, never another's reply and never nothing.
TEST(WaitAny, PendingRequestTableGetsEachReplyOrTheStop) {
  constexpr int kCallers = 16;
  std::mutex mu;
  std::map<int, Slot<std::string>> pending;
  Flag stopped;
  std::vector<std::string> got(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int id = 0; id < kCallers; ++id) {
      Slot<std::string> slot;
      {
        std::lock_guard lock(mu);
        pending.emplace(id, slot);
      }
      callers.emplace_back([&, id, slot] {
        auto [ctx, cancel] = withTimeout(background(), kGuard);
        switch (waitAny(ctx, slot, stopped)) {
          case 0:
            got[id] = "timeout";
            break;
          case 1:
            got[id] = *slot.take();
            break;
          case 2:
            got[id] = "stopped";
            break;
        }
      });
    }
    std::jthread reader([&] {
      // Replies for even ids, last first, then the session ends.
      for (int id = kCallers - 2; id >= 0; id -= 2) {
        Slot<std::string> slot;
        {
          std::lock_guard lock(mu);
          slot = pending.at(id);
          pending.erase(id);
        }
        slot.put("reply " + std::to_string(id));
      }
      stopped.set();
    });
  }
  for (int id = 0; id < kCallers; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(got[id], id % 2 == 0 ? "reply " + std::to_string(id) : "stopped");
  }
}

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(Context, DeadlinesShareOneTimerThread) {
  // Make sure the timer thread exists, then count.
  { auto [warm, c] = withTimeout(background(), 1h); }
  int before = threadCount();
  ASSERT_GT(before, 0);
  std::vector<std::pair<Context, CancelFunc>> many;
  for (int i = 0; i < 200; ++i) many.push_back(withTimeout(background(), 1h + std::chrono::seconds(i)));
  EXPECT_EQ(threadCount(), before);
  for (auto& [ctx, cancel] : many) cancel();
}

}  // namespace
}  // namespace kavor::platform
