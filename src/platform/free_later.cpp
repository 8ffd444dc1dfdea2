#include "platform/free_later.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

#include "platform/memory_budget.h"

namespace kavor::platform {

Disposer::Disposer() : Disposer(Limits{}) {}

Disposer::Disposer(Limits limits) : limits_(limits) {}

Disposer::~Disposer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  // The thread frees everything still held before it ends.
  if (thread_.joinable()) thread_.join();
}

bool Disposer::take(std::unique_ptr<Item> item, std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    const bool full = heldItems_ >= limits_.items || bytes > limits_.bytes - std::min(heldBytes_, limits_.bytes);
    if (!full && !stopping_ && !noThread_ && !thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        noThread_ = true;
      }
    }
    if (!full && !stopping_ && !noThread_) {
      queue_.push_back(Entry{std::move(item), bytes});
      ++heldItems_;
      heldBytes_ += bytes;
      ++takenLater_;
    } else {
      ++freedAtOnce_;
    }
  }
  if (!item) {
    wake_.notify_one();
    return true;
  }
  item.reset();  // on the caller's thread, outside the lock
  return false;
}

namespace {

// Freeing is the machine's least urgent work: woken by a request, the
// thread must not take the core from the request it was woken by, nor
// from any other work. Where the system cannot say so the thread runs as
// any other.
void runOnlyWhenIdle() {
#if defined(SCHED_IDLE)
  sched_param param{};
  param.sched_priority = 0;
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
#endif
}

}  // namespace

void Disposer::run() {
  runOnlyWhenIdle();
  std::vector<Entry> batch;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left
    batch.swap(queue_);
    lock.unlock();
    std::size_t bytes = 0;
    for (Entry& e : batch) {
      bytes += e.bytes;
      e.item.reset();
    }
    const std::size_t n = batch.size();
    batch.clear();
    // The engine's allocator keeps what was freed for reuse until the
    // engine is quiet.
    giveBackFreeMemoryWhenQuiet(bytes >= kGiveBackAfter);
    lock.lock();
    heldItems_ -= n;
    heldBytes_ -= bytes;
    freedLater_ += n;
    emptied_.notify_all();
  }
}

void Disposer::drain() {
  std::unique_lock lock(mu_);
  const std::size_t target = takenLater_;
  emptied_.wait(lock, [&] { return freedLater_ >= target; });
}

std::size_t Disposer::held() const {
  std::lock_guard lock(mu_);
  return heldItems_;
}

std::size_t Disposer::freedLater() const {
  std::lock_guard lock(mu_);
  return freedLater_;
}

std::size_t Disposer::freedAtOnce() const {
  std::lock_guard lock(mu_);
  return freedAtOnce_;
}

Disposer& processDisposer() {
  static Disposer disposer;
  return disposer;
}

}  // namespace kavor::platform
