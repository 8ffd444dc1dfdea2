#include "platform/memory_budget.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "platform/format.h"

// The engine program links jemalloc (src/CMakeLists.txt): with large
// models glibc's allocator spends a growing share of the time merging and
// searching its free lists, so the cost per element rose with the model's
// size, and it kept freed memory where it could not be given back. Programs
// without it (the tests, the sanitizer builds) keep glibc's allocator; the
// two functions below serve either.
extern "C" {
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));
// Read by jemalloc at start: two arenas whatever the number of threads, and
// freed pages kept for reuse until the engine gives them back itself
// (QuietGiveBack). Left to its own timing, jemalloc gave back pages freed
// by one request while the next was about to take as many again, and it
// gives back allocations of more than 8 MiB as soon as they are freed: the
// system then cleared every page again, so a graph of 100,000 parts cost
// three times as much per part as one of 1,000.
__attribute__((used)) const char* malloc_conf = "narenas:2,dirty_decay_ms:-1,muzzy_decay_ms:-1";
}

namespace kavor::platform {

namespace {

const ContextKey<std::shared_ptr<MemoryCharge>> kChargeKey{"memory charge"};

Error refusalOf(MemoryRefusal::Kind kind, std::uint64_t limit) {
  std::string text = kind == MemoryRefusal::Kind::request
                         ? platform::format("the model needs more than the engine's memory limit of %s allows one request",
                                            memoryLimitText(limit))
                         : platform::format("the engine's memory limit of %s is held by other work", memoryLimitText(limit));
  return Error::typed(std::move(text), MemoryRefusal{kind, limit}, {}, {errOverMemoryBudget()});
}

}  // namespace

const Error& errOverMemoryBudget() {
  static const Error e("over the memory budget");
  return e;
}

std::string memoryLimitText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  return platform::format("%d MB", static_cast<std::int64_t>((bytes + kMiB - 1) / kMiB));
}

MemoryCharge::~MemoryCharge() {
  if (!budget_) return;
  const std::uint64_t mine = held_.load();
  budget_->held_.fetch_sub(mine);
  giveBackFreeMemoryWhenQuiet(mine >= kGiveBackAfter || refusal());
}

QuietGiveBack::QuietGiveBack(std::chrono::steady_clock::duration quiet, MemoryBudget::GiveBack giveBack)
    : quiet_(quiet), giveBack_(giveBack) {}

QuietGiveBack::~QuietGiveBack() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void QuietGiveBack::poke(bool large) {
  // Every request's end pokes: while a give-back is due, a small one has
  // nothing to add.
  if (!large && pending_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mu_);
  if (stopping_) return;
  const auto now = std::chrono::steady_clock::now();
  if (large) lastLarge_ = now;
  if (pending_) return;
  pending_ = true;
  pendingSince_ = now;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to wait on: give back now, as the work ends.
      pending_ = false;
      ++given_;
      giveBack_();
      return;
    }
  }
  wake_.notify_all();
}

std::size_t QuietGiveBack::given() const {
  std::lock_guard lock(mu_);
  return given_;
}

std::chrono::steady_clock::time_point QuietGiveBack::due() const {
  return std::max(lastLarge_, pendingSince_) + quiet_;
}

void QuietGiveBack::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || pending_; });
    // Large work that ends meanwhile moves the moment on.
    while (!stopping_ && std::chrono::steady_clock::now() < due()) wake_.wait_until(lock, due());
    if (stopping_) return;
    pending_ = false;
    ++given_;
    lock.unlock();
    giveBack_();
    lock.lock();
  }
}

void giveBackFreeMemoryWhenQuiet(bool large) {
  // Never destroyed: work that ends while the process exits (a disposer
  // emptied at exit, a charge held by another static) may still poke it.
  // What the disposer still holds by then is freed with the rest: its
  // thread may not have had a core since.
  static QuietGiveBack* process = new QuietGiveBack(std::chrono::seconds(10), freeHeldAndGiveBack);
  process->poke(large);
}

void keepAllocatorCompact() {
  if (mallctl == nullptr) ::mallopt(M_ARENA_MAX, 2);
}

void giveBackFreeMemory() {
  if (mallctl == nullptr) {
    ::malloc_trim(0);
    return;
  }
  // Every arena at once (jemalloc's MALLCTL_ARENAS_ALL).
  (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

std::uint64_t processResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int read = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

Status MemoryCharge::take(std::uint64_t bytes) {
  if (!budget_ || bytes == 0) return {};
  const std::uint64_t mine = held_.fetch_add(bytes) + bytes;
  if (mine > budget_->requestLimit_) {
    held_.fetch_sub(bytes);
    return refuse(refusalOf(MemoryRefusal::Kind::request, budget_->requestLimit_));
  }
  const std::uint64_t all = budget_->held_.fetch_add(bytes) + bytes;
  std::uint64_t resident = budget_->resident_ ? budget_->resident_() : 0;
  // Pages freed and kept for reuse count in what the process holds: give
  // them back before judging by it. The shares of work in flight may not be
  // in that figure yet (work takes its share before it allocates): while
  // the two together would pass the limit, the kept pages are given back
  // too. Several requests that start at once otherwise each see room that
  // only the pages the allocator keeps take, and grow past the limit
  // together.
  if (budget_->resident_ && budget_->giveBack_ && all <= budget_->engineLimit_ &&
      resident + all > budget_->engineLimit_) {
    budget_->giveBack_();
    resident = budget_->resident_();
  }
  if (all > budget_->engineLimit_ || resident + bytes > budget_->engineLimit_) {
    budget_->held_.fetch_sub(bytes);
    held_.fetch_sub(bytes);
    // With no other work charged, waiting frees nothing: the model alone
    // does not fit, whatever the process holds beside it.
    const MemoryRefusal::Kind kind = all - mine == 0 ? MemoryRefusal::Kind::request : MemoryRefusal::Kind::engine;
    return refuse(refusalOf(kind, budget_->engineLimit_));
  }
  return {};
}

Status MemoryCharge::refuse(Error e) {
  std::lock_guard lock(mu_);
  if (!refusal_) refusal_ = e;
  return fail(std::move(e));
}

std::optional<Error> MemoryCharge::refusal() const {
  std::lock_guard lock(mu_);
  return refusal_;
}

void MemoryCharge::give(std::uint64_t bytes) {
  if (!budget_) return;
  bytes = std::min(bytes, held_.load());
  held_.fetch_sub(bytes);
  budget_->held_.fetch_sub(bytes);
}

Result<MemoryLoan> lendMemory(const Context& ctx, std::uint64_t bytes) {
  const std::shared_ptr<MemoryCharge>* charge = ctx.value(kChargeKey);
  if (charge == nullptr || !*charge) return MemoryLoan();
  if (Status st = (*charge)->take(bytes); !st) return fail(st.error());
  return MemoryLoan(*charge, bytes);
}

Context withMemoryCharge(const Context& ctx, std::shared_ptr<MemoryCharge> charge) {
  return withValue(ctx, kChargeKey, std::move(charge));
}

Status chargeMemory(const Context& ctx, std::uint64_t bytes) {
  const std::shared_ptr<MemoryCharge>* charge = ctx.value(kChargeKey);
  if (charge == nullptr || !*charge) return {};
  return (*charge)->take(bytes);
}

}  // namespace kavor::platform
