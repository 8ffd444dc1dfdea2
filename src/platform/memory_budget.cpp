#include "platform/memory_budget.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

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
// a thread of its own that gives unused pages back to the system over a few
// seconds even while the engine is idle.
__attribute__((used)) const char* malloc_conf = "narenas:2,background_thread:true";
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

// Work that held this much, or was refused, gives the allocator's free
// memory back to the system when it ends, so that what the process holds
// follows the work.
constexpr std::uint64_t kTrimAfter = std::uint64_t{8} << 20;

MemoryCharge::~MemoryCharge() {
  if (!budget_) return;
  const std::uint64_t mine = held_.load();
  budget_->held_.fetch_sub(mine);
  if (mine >= kTrimAfter || refusal()) giveBackFreeMemory();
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
  const std::uint64_t resident = budget_->resident_ ? budget_->resident_() : 0;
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
