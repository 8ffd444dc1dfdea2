// The memory budget's accounting: a request past its own limit, or past
// what the engine has left, is refused with the limit named, and whatever
// a charge took goes back when it goes.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kavor::platform {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

const MemoryRefusal* refusalOf(const Status& st) {
  if (st) return nullptr;
  EXPECT_TRUE(is(st.error(), errOverMemoryBudget()));
  return as<MemoryRefusal>(st.error());
}

TEST(MemoryBudget, RefusesPastEachLimitAndNamesIt) {
  struct Row {
    const char* name;
    std::uint64_t others;  // held by other work first
    std::uint64_t asked;
    bool refused;
    MemoryRefusal::Kind kind;
    const char* text;  // part of the refusal's message
  };
  const Row rows[] = {
      {"within both", 10 * kMiB, 50 * kMiB, false, {}, ""},
      {"exactly the request limit", 0, 64 * kMiB, false, {}, ""},
      {"past the request limit alone", 0, 64 * kMiB + 1, true, MemoryRefusal::Kind::request,
       "memory limit of 64 MB allows one request"},
      {"past what others leave", 60 * kMiB, 50 * kMiB, true, MemoryRefusal::Kind::engine,
       "memory limit of 100 MB is held by other work"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto budget = std::make_shared<MemoryBudget>(100 * kMiB, 64 * kMiB);
    MemoryCharge others(budget);
    ASSERT_TRUE(others.take(row.others));
    MemoryCharge mine(budget);
    Status st = mine.take(row.asked);
    if (!row.refused) {
      EXPECT_TRUE(st);
      EXPECT_EQ(mine.held(), row.asked);
      EXPECT_EQ(budget->held(), row.others + row.asked);
      continue;
    }
    const MemoryRefusal* refusal = refusalOf(st);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->kind, row.kind);
    EXPECT_EQ(refusal->limit, row.kind == MemoryRefusal::Kind::request ? 64 * kMiB : 100 * kMiB);
    EXPECT_NE(st.error().message().find(row.text), std::string::npos) << st.error().message();
    // A refused share takes nothing.
    EXPECT_EQ(mine.held(), 0u);
    EXPECT_EQ(budget->held(), row.others);
  }
}

std::uint64_t residentNow = 0;

TEST(MemoryBudget, RefusesWhileWhatTheProcessHoldsLeavesNoRoom) {
  // Past what the process holds, the refusal is the engine's while other
  // work is charged (waiting may free it) and the request's when nothing
  // else is (the model alone does not fit).
  struct Row {
    const char* name;
    std::uint64_t others;
    MemoryRefusal::Kind kind;
  };
  for (const Row& row : {Row{"other work charged", 5 * kMiB, MemoryRefusal::Kind::engine},
                         Row{"nothing else charged", 0, MemoryRefusal::Kind::request}}) {
    SCOPED_TRACE(row.name);
    auto budget = std::make_shared<MemoryBudget>(100 * kMiB, 100 * kMiB, [] { return residentNow; });
    MemoryCharge theirs(budget);
    ASSERT_TRUE(theirs.take(row.others));
    MemoryCharge mine(budget);
    residentNow = 70 * kMiB;
    EXPECT_TRUE(mine.take(20 * kMiB));
    residentNow = 90 * kMiB;
    const MemoryRefusal* refusal = refusalOf(mine.take(20 * kMiB));
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->kind, row.kind);
    EXPECT_EQ(mine.held(), 20 * kMiB);
    EXPECT_EQ(budget->held(), 20 * kMiB + row.others);
  }
  EXPECT_GT(processResidentBytes(), 0u);
}

// What the allocator keeps for reuse, the process's figure counts until it
// is given back.
std::uint64_t keptFree = 0;
int givenBack = 0;

TEST(MemoryBudget, FreeMemoryIsGivenBackBeforeWhatTheProcessHoldsRefuses) {
  struct Row {
    const char* name;
    std::uint64_t inUse;   // what the process holds in use
    std::uint64_t kept;    // and free, kept by the allocator
    std::uint64_t others;  // the share of other work, not allocated yet
    bool refused;
    int giveBacks;
  };
  for (const Row& row : {Row{"room once the free memory is given back", 60 * kMiB, 35 * kMiB, 0, false, 1},
                         Row{"no room even then", 90 * kMiB, 5 * kMiB, 0, true, 1},
                         Row{"room without giving anything back", 30 * kMiB, 35 * kMiB, 0, false, 0},
                         // Room by either figure alone, but the other work
                         // is about to take its share of the kept pages.
                         Row{"work in flight that has not taken its memory yet", 30 * kMiB, 35 * kMiB, 40 * kMiB,
                             false, 1}}) {
    SCOPED_TRACE(row.name);
    residentNow = row.inUse;
    keptFree = row.kept;
    givenBack = 0;
    auto budget = std::make_shared<MemoryBudget>(
        100 * kMiB, 100 * kMiB, [] { return residentNow + keptFree; },
        [] {
          ++givenBack;
          keptFree = 0;
        });
    MemoryCharge theirs(budget);
    if (row.others) {
      keptFree = 0;
      ASSERT_TRUE(theirs.take(row.others));
      keptFree = row.kept;
    }
    MemoryCharge mine(budget);
    const Status st = mine.take(20 * kMiB);
    EXPECT_EQ(!st, row.refused);
    EXPECT_EQ(givenBack, row.giveBacks);
    EXPECT_EQ(mine.held(), row.refused ? 0 : 20 * kMiB);
  }
}

std::atomic<int> quietGiveBacks{0};

// Waits for `done`, however long the machine takes.
template <class F>
void waitFor(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(QuietGiveBack, GivesBackOnceWorkHasBeenOverForTheQuiet) {
  quietGiveBacks = 0;
  {
    // Never quiet for long enough: nothing is given back, and going away
    // does not wait for the quiet.
    QuietGiveBack g(std::chrono::hours(1), [] { ++quietGiveBacks; });
    for (int i = 0; i < 100; ++i) g.poke(i % 2 == 0);
    EXPECT_EQ(g.given(), 0u);
  }
  EXPECT_EQ(quietGiveBacks, 0);
  {
    QuietGiveBack g(std::chrono::milliseconds(0), [] { ++quietGiveBacks; });
    EXPECT_EQ(g.given(), 0u);  // nothing ended, nothing given back
    // Small work and large work are each given back in their turn.
    g.poke(false);
    waitFor([&] { return g.given() == 1; });
    g.poke(true);
    waitFor([&] { return g.given() == 2; });
  }
  EXPECT_EQ(quietGiveBacks, 2);
}

TEST(MemoryBudget, AChargeGivesBackAllItTookWhenItGoes) {
  auto budget = std::make_shared<MemoryBudget>(100 * kMiB, 100 * kMiB);
  {
    MemoryCharge a(budget);
    ASSERT_TRUE(a.take(30 * kMiB));
    ASSERT_TRUE(a.take(30 * kMiB));
    MemoryCharge b(budget);
    EXPECT_FALSE(b.take(50 * kMiB));
    EXPECT_EQ(budget->held(), 60 * kMiB);
  }
  EXPECT_EQ(budget->held(), 0u);
  MemoryCharge c(budget);
  EXPECT_TRUE(c.take(100 * kMiB));
}

TEST(MemoryBudget, WorkTakesFromTheChargeItsContextCarries) {
  auto budget = std::make_shared<MemoryBudget>(10 * kMiB, 10 * kMiB);
  auto charge = std::make_shared<MemoryCharge>(budget);
  auto [child, cancel] = withCancel(withMemoryCharge(background(), charge));
  EXPECT_TRUE(chargeMemory(child, 4 * kMiB));
  EXPECT_EQ(charge->held(), 4 * kMiB);
  EXPECT_FALSE(chargeMemory(child, 7 * kMiB));
  // Work under no charge is never refused.
  EXPECT_TRUE(chargeMemory(background(), std::uint64_t{1} << 62));
  cancel();
}

TEST(MemoryBudget, ALoanGoesBackWhenItsStepEnds) {
  auto budget = std::make_shared<MemoryBudget>(10 * kMiB, 10 * kMiB);
  auto charge = std::make_shared<MemoryCharge>(budget);
  Context work = withMemoryCharge(background(), charge);
  ASSERT_TRUE(chargeMemory(work, 2 * kMiB));
  {
    Result<MemoryLoan> loan = lendMemory(work, 6 * kMiB);
    ASSERT_TRUE(loan);
    EXPECT_EQ(budget->held(), 8 * kMiB);
    EXPECT_FALSE(lendMemory(work, 3 * kMiB));
  }
  EXPECT_EQ(charge->held(), 2 * kMiB);
  EXPECT_EQ(budget->held(), 2 * kMiB);
  EXPECT_TRUE(lendMemory(work, 8 * kMiB));
  EXPECT_TRUE(lendMemory(background(), std::uint64_t{1} << 62));
}

TEST(MemoryBudget, ConcurrentChargesNeverHoldMoreThanTheEngineLimit) {
  auto budget = std::make_shared<MemoryBudget>(64 * kMiB, 64 * kMiB);
  std::vector<std::unique_ptr<MemoryCharge>> charges;
  for (int i = 0; i < 8; ++i) charges.push_back(std::make_unique<MemoryCharge>(budget));
  std::vector<std::thread> threads;
  for (auto& charge : charges) {
    threads.emplace_back([&charge] {
      for (int i = 0; i < 1000; ++i) (void)charge->take(kMiB / 16);
    });
  }
  for (auto& t : threads) t.join();
  std::uint64_t sum = 0;
  for (auto& charge : charges) sum += charge->held();
  EXPECT_EQ(sum, budget->held());
  EXPECT_LE(budget->held(), 64 * kMiB);
  charges.clear();
  EXPECT_EQ(budget->held(), 0u);
}

}  // namespace
}  // namespace kavor::platform
