#pragma once
// How much memory the engine's large pieces of work may hold: one limit for
// the engine as a whole and one for each request.
//
//   auto budget = std::make_shared<MemoryBudget>(1_GiB, 1_GiB);
//   auto charge = std::make_shared<MemoryCharge>(budget);
//   Context work = withMemoryCharge(req.context, charge);
//   ...
//   if (Status st = chargeMemory(work, replyBytes * 8); !st) return fail(st.error());
//
// Work takes its share as it grows (a reply read, a graph built, an answer
// written), before it allocates it. Past a limit the share is refused with
// an error carrying a MemoryRefusal; everything a charge took goes back to
// the budget when the charge goes, however the work ended. The figures are
// estimates of what the work holds at its peak, not a count of every
// allocation: they bound the few pieces of work whose size follows the
// model's, and leave small requests alone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/free_later.h"

namespace kavor::platform {

// The engine's default limit, and each request's: 1 GiB.
inline constexpr std::uint64_t kDefaultMemoryLimit = std::uint64_t{1} << 30;

struct MemoryRefusal {
  enum class Kind {
    request,  // the work alone would pass the request limit: the model is too large for it
    engine,   // other work holds the rest of the engine's limit: the work may succeed later
  };
  Kind kind = Kind::request;
  std::uint64_t limit = 0;  // bytes: the limit that was reached
};

// What every refusal of a charge counts as.
const Error& errOverMemoryBudget();

// Gives the allocator's free memory back to the system now.
void giveBackFreeMemory();

class MemoryBudget {
 public:
  // What the process holds now, in bytes; 0 when it cannot tell.
  using ResidentBytes = std::uint64_t (*)();
  // Gives the allocator's free memory back to the system.
  using GiveBack = void (*)();

  // With `resident`, a share is also refused while what the process holds
  // and the share together pass the engine's limit: the estimates of the
  // work in flight leave out caches, answers being written and the
  // allocator's own keeping, which the process's figure counts. Before
  // such a refusal what finished work let go is freed and the allocator's
  // free memory given back (`giveBack`), and the process's figure read
  // again: memory let go, or freed and kept for reuse, is no reason to
  // refuse.
  MemoryBudget(std::uint64_t engineLimit, std::uint64_t requestLimit, ResidentBytes resident = nullptr,
               GiveBack giveBack = freeHeldAndGiveBack)
      : engineLimit_(engineLimit), requestLimit_(requestLimit), resident_(resident), giveBack_(giveBack) {}
  std::uint64_t engineLimit() const { return engineLimit_; }
  std::uint64_t requestLimit() const { return requestLimit_; }
  // What the live charges hold together.
  std::uint64_t held() const { return held_.load(); }

 private:
  friend class MemoryCharge;
  const std::uint64_t engineLimit_;
  const std::uint64_t requestLimit_;
  const ResidentBytes resident_;
  const GiveBack giveBack_;
  std::atomic<std::uint64_t> held_{0};
};

// One piece of work's share of a budget. Any thread may take from it.
class MemoryCharge {
 public:
  explicit MemoryCharge(std::shared_ptr<MemoryBudget> budget) : budget_(std::move(budget)) {}
  ~MemoryCharge();
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

  // Adds `bytes` to this share, or refuses and adds nothing: "the model
  // needs more than the engine's memory limit of N MB allows one request"
  // (request kind) or "the engine's memory limit of N MB is held by other
  // work" (engine kind).
  Status take(std::uint64_t bytes);
  std::uint64_t held() const { return held_.load(); }
  // The first refusal this charge gave, if any: whoever answers for the
  // work says why it stopped, whatever the work made of the error.
  std::optional<Error> refusal() const;
  // Gives back `bytes` taken earlier (never more than this charge holds).
  void give(std::uint64_t bytes);

 private:
  std::shared_ptr<MemoryBudget> budget_;
  std::atomic<std::uint64_t> held_{0};
  mutable std::mutex mu_;
  std::optional<Error> refusal_;
  Status refuse(Error e);
};

// A child of `ctx` whose work takes its memory from `charge`.
Context withMemoryCharge(const Context& ctx, std::shared_ptr<MemoryCharge> charge);

// Takes `bytes` from the charge `ctx` carries; work without a charge is
// never refused.
Status chargeMemory(const Context& ctx, std::uint64_t bytes);

// A share taken for one step of the work (a document parsed and then
// dropped): given back when the loan goes. Empty for work without a charge.
class MemoryLoan {
 public:
  MemoryLoan() = default;
  MemoryLoan(std::shared_ptr<MemoryCharge> charge, std::uint64_t bytes) : charge_(std::move(charge)), bytes_(bytes) {}
  MemoryLoan(MemoryLoan&& o) noexcept : charge_(std::move(o.charge_)), bytes_(o.bytes_) { o.bytes_ = 0; }
  MemoryLoan& operator=(MemoryLoan&&) = delete;
  ~MemoryLoan() {
    if (charge_) charge_->give(bytes_);
  }

 private:
  std::shared_ptr<MemoryCharge> charge_;
  std::uint64_t bytes_ = 0;
};

// Takes `bytes` from the charge `ctx` carries until the loan goes.
Result<MemoryLoan> lendMemory(const Context& ctx, std::uint64_t bytes);

// The resident memory of this process (/proc/self/statm); 0 when it cannot
// be read.
std::uint64_t processResidentBytes();

// Keeps the allocator to a few arenas, however many threads serve
// requests: memory one worker freed is then found by the next instead of
// staying with an arena of its own, so what the process holds follows its
// work. Called once at start, before threads are started.
void keepAllocatorCompact();

// Gives the allocator's free memory back once work has freed some and
// been over for `quiet`, on a thread of its own: work that comes meanwhile
// reuses the pages instead of having the system clear them again, which
// costs more the larger the model (the engine's allocator gives nothing
// back by itself). At most once per `quiet`, however often work ends, and
// not until `quiet` after the last large work.
class QuietGiveBack {
 public:
  QuietGiveBack(std::chrono::steady_clock::duration quiet, MemoryBudget::GiveBack giveBack);
  // Joins the thread; what was poked and not yet given back stays.
  ~QuietGiveBack();
  QuietGiveBack(const QuietGiveBack&) = delete;
  QuietGiveBack& operator=(const QuietGiveBack&) = delete;

  // Work that may have freed memory ended now; `large`: it held or freed
  // much, and more such work may follow. Cheap while a give-back is due.
  void poke(bool large);
  // How many times memory was given back.
  std::size_t given() const;

 private:
  void run();
  std::chrono::steady_clock::time_point due() const;
  const std::chrono::steady_clock::duration quiet_;
  const MemoryBudget::GiveBack giveBack_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point lastLarge_{};
  std::chrono::steady_clock::time_point pendingSince_{};
  // A give-back is due. Written under the lock; read without it by a
  // small poke.
  std::atomic<bool> pending_{false};
  bool stopping_ = false;
  std::size_t given_ = 0;
  std::thread thread_;  // started with the first poke
};

// Work that held this much, or a value of this size freed later, is large
// work: the allocator's free memory is given back only once such work has
// been over for a while.
inline constexpr std::uint64_t kGiveBackAfter = std::uint64_t{8} << 20;

// Pokes the process's QuietGiveBack (10 s of quiet): work has ended;
// `large`: it held or freed kGiveBackAfter or more, or was refused.
void giveBackFreeMemoryWhenQuiet(bool large);

// "N MB", the limit as a refusal names it (whole mebibytes, rounded up).
std::string memoryLimitText(std::uint64_t bytes);

}  // namespace kavor::platform
