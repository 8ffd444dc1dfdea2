#include "platform/free_later.h"

#include <gtest/gtest.h>

#include "platform/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace kavor::platform {
namespace {

// Where the values handed over were freed: each value once, by number.
struct Frees {
  std::mutex mu;
  std::vector<int> count;
  std::vector<std::thread::id> where;
  explicit Frees(std::size_t n) : count(n, 0), where(n) {}
  void freed(int id) {
    std::lock_guard lock(mu);
    ++count[static_cast<std::size_t>(id)];
    where[static_cast<std::size_t>(id)] = std::this_thread::get_id();
  }
};

// A value that says where it was freed; a moved-from one says nothing.
struct Tracked {
  Frees* frees = nullptr;
  int id = 0;
  std::vector<char> payload = std::vector<char>(64);
  Tracked(Frees* f, int i) : frees(f), id(i) {}
  Tracked(Tracked&& o) noexcept : frees(std::exchange(o.frees, nullptr)), id(o.id), payload(std::move(o.payload)) {}
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    if (frees) frees->freed(id);
  }
};

// A value whose freeing holds the disposer's thread until the gate opens.
struct Blocker {
  std::shared_ptr<std::promise<void>> entered = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate;
  explicit Blocker(std::shared_future<void> g) : gate(std::move(g)) {}
  Blocker(Blocker&&) noexcept = default;
  ~Blocker() {
    if (!entered) return;
    entered->set_value();
    gate.wait();
  }
};

// Hands a blocker to `d` and returns once its thread is freeing it: what
// is handed over afterwards stays held until `open` is set.
void holdTheThread(Disposer& d, std::shared_future<void> gate) {
  Blocker b(std::move(gate));
  std::future<void> entered = b.entered->get_future();
  EXPECT_TRUE(d.hand(std::move(b), 1));
  entered.wait();
}

TEST(Disposer, EveryValueIsFreedOnceOffTheCallersThreads) {
  constexpr int kCallers = 4;
  constexpr int kEach = 200;
  Frees frees(kCallers * kEach);
  Disposer d(Disposer::Limits{.items = kCallers * kEach, .bytes = std::size_t{1} << 30});
  std::vector<std::thread> callers;
  std::vector<std::thread::id> callerIds(kCallers);
  std::atomic<int> refused{0};
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      callerIds[static_cast<std::size_t>(c)] = std::this_thread::get_id();
      for (int i = 0; i < kEach; ++i) {
        if (!d.hand(Tracked(&frees, c * kEach + i), 64)) ++refused;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  d.drain();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(d.held(), 0u);
  EXPECT_EQ(d.freedLater(), static_cast<std::size_t>(kCallers * kEach));
  std::set<std::thread::id> freers;
  for (int i = 0; i < kCallers * kEach; ++i) {
    EXPECT_EQ(frees.count[static_cast<std::size_t>(i)], 1) << i;
    freers.insert(frees.where[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(freers.size(), 1u);
  for (std::thread::id caller : callerIds) EXPECT_FALSE(freers.contains(caller));
  EXPECT_FALSE(freers.contains(std::this_thread::get_id()));
}

TEST(Disposer, PastItsBoundTheCallerFreesTheValue) {
  // Each case: the limits, then the bytes of the values handed over while a
  // first value (1 byte) holds the thread, and whether each was taken.
  struct Case {
    const char* name;
    Disposer::Limits limits;
    std::vector<std::size_t> bytes;
    std::vector<bool> taken;
  } cases[] = {
      {"items", {.items = 3, .bytes = 1000}, {1, 1, 1, 1}, {true, true, false, false}},
      {"bytes", {.items = 100, .bytes = 100}, {80, 20, 19, 1}, {true, false, true, false}},
      {"one value past the bytes", {.items = 100, .bytes = 100}, {200, 5}, {false, true}},
      {"one item", {.items = 1, .bytes = 1000}, {1}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frees frees(c.bytes.size());
    std::promise<void> open;
    Disposer d(c.limits);
    holdTheThread(d, open.get_future().share());
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      EXPECT_EQ(d.hand(Tracked(&frees, static_cast<int>(i)), c.bytes[i]), c.taken[i]) << i;
      // One refused is freed at once, here; one taken not before the gate opens.
      EXPECT_EQ(frees.count[i], c.taken[i] ? 0 : 1) << i;
      if (!c.taken[i]) {
        EXPECT_EQ(frees.where[i], std::this_thread::get_id()) << i;
      }
    }
    open.set_value();
    d.drain();
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      EXPECT_EQ(frees.count[i], 1) << i;
      if (c.taken[i]) {
        EXPECT_NE(frees.where[i], std::this_thread::get_id()) << i;
      }
    }
    EXPECT_EQ(d.held(), 0u);
    const auto taken = static_cast<std::size_t>(std::count(c.taken.begin(), c.taken.end(), true));
    EXPECT_EQ(d.freedLater(), taken + 1);
    EXPECT_EQ(d.freedAtOnce(), c.bytes.size() - taken);
  }
}

TEST(Disposer, OnceFreedItTakesAgain) {
  Frees frees(3);
  Disposer d(Disposer::Limits{.items = 1, .bytes = 1000});
  EXPECT_TRUE(d.hand(Tracked(&frees, 0), 1));
  d.drain();
  EXPECT_EQ(d.held(), 0u);
  EXPECT_TRUE(d.hand(Tracked(&frees, 1), 1));
  d.drain();
  EXPECT_TRUE(d.hand(Tracked(&frees, 2), 1));
  d.drain();
  EXPECT_EQ(frees.count, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(d.freedAtOnce(), 0u);
}

TEST(Disposer, DestroyingItFreesEverythingItHolds) {
  constexpr int kValues = 50;
  Frees frees(kValues);
  std::promise<void> open;
  auto d = std::make_unique<Disposer>(Disposer::Limits{.items = 1000, .bytes = 1000});
  holdTheThread(*d, open.get_future().share());
  for (int i = 0; i < kValues; ++i) EXPECT_TRUE(d->hand(Tracked(&frees, i), 1));
  EXPECT_EQ(d->held(), static_cast<std::size_t>(kValues + 1));
  // The disposer ends on another thread while its own is still held: it
  // must wait for the gate and then free the rest before it returns.
  std::thread ender([&] { d.reset(); });
  open.set_value();
  ender.join();
  for (int i = 0; i < kValues; ++i) EXPECT_EQ(frees.count[static_cast<std::size_t>(i)], 1) << i;
}

TEST(Disposer, WorkThatNeedsTheMemoryFreesWhatTheThreadHasNotStarted) {
  constexpr int kValues = 5;
  Frees frees(kValues);
  std::promise<void> open;
  Disposer d(Disposer::Limits{.items = 100, .bytes = 1000});
  holdTheThread(d, open.get_future().share());
  for (int i = 0; i < kValues; ++i) EXPECT_TRUE(d.hand(Tracked(&frees, i), 10));
  EXPECT_EQ(d.freeHere(), static_cast<std::size_t>(kValues));
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(frees.count[static_cast<std::size_t>(i)], 1) << i;
    EXPECT_EQ(frees.where[static_cast<std::size_t>(i)], std::this_thread::get_id()) << i;
  }
  EXPECT_EQ(d.held(), 1u);  // the value the thread is freeing stays with it
  EXPECT_EQ(d.freeHere(), 0u);
  // A lower bound holds from then on: the room the freed values left is
  // only what the new bound allows.
  d.limitBytes(15);
  Frees more(2);
  EXPECT_FALSE(d.hand(Tracked(&more, 0), 20));
  EXPECT_EQ(more.count[0], 1);
  EXPECT_TRUE(d.hand(Tracked(&more, 1), 10));
  open.set_value();
  d.drain();
  EXPECT_EQ(d.held(), 0u);
  EXPECT_EQ(d.freedLater(), static_cast<std::size_t>(kValues + 2));
  EXPECT_EQ(more.count[1], 1);
}

TEST(Disposer, OneNeverHandedAnythingEndsAtOnce) {
  Disposer d;
  d.drain();
  EXPECT_EQ(d.held(), 0u);
  EXPECT_EQ(d.freedLater(), 0u);
}

TEST(FreeLater, TheProcessDisposerFreesWhatItIsGiven) {
  Frees frees(1);
  freeLater(Tracked(&frees, 0), 64);
  processDisposer().drain();
  EXPECT_EQ(frees.count[0], 1);
}

// What a value let go by finished work holds until it is freed, as the
// process's figure would count it.
std::atomic<std::uint64_t> letGo{0};

struct LetGo {
  std::uint64_t bytes = 0;
  explicit LetGo(std::uint64_t b) : bytes(b) { letGo += b; }
  LetGo(LetGo&& o) noexcept : bytes(std::exchange(o.bytes, 0)) {}
  LetGo& operator=(LetGo&&) = delete;
  ~LetGo() { letGo -= bytes; }
};

TEST(FreeLater, WhatFinishedWorkLetGoIsNoReasonForABudgetToRefuse) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // The process's disposer is busy with another value (on a busy machine
  // its thread can wait long for a core) when a finished request lets go
  // of 70 MiB; the process holds 10 MiB beside it.
  std::promise<void> open;
  holdTheThread(processDisposer(), open.get_future().share());
  freeLater(LetGo(70 * kMiB), 1);
  ASSERT_EQ(letGo.load(), 70 * kMiB);
  auto budget = std::make_shared<MemoryBudget>(100 * kMiB, 100 * kMiB, [] { return 10 * kMiB + letGo.load(); });
  MemoryCharge mine(budget);
  const Status st = mine.take(30 * kMiB);
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(letGo.load(), 0u);
  open.set_value();
  processDisposer().drain();
}

}  // namespace
}  // namespace kavor::platform
