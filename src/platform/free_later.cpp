#include "platform/free_later.h"

#include <sys/resource.h>
#include <unistd.h>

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
// thread must not take the core from the request it was woken by. It runs
// as an ordinary thread with a small share (nice 10), not only on idle
// cores (SCHED_IDLE): on a machine kept busy, a thread that waits for an
// idle core waits as long as the machine stays busy, and what it holds
// stays held. With the smallest share (nice 19) a busy machine still kept
// it from a model's analysis for half a minute.
void runAtLowPriority() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

}  // namespace

void Disposer::run() {
  runAtLowPriority();
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with nothing left
    // One value at a time: the rest stay in the queue, where work that
    // needs their memory can free them itself (freeHere).
    Entry e = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    e.item.reset();
    // The engine's allocator keeps what was freed for reuse until the
    // engine is quiet. The work this value came from said when it ended
    // whether it was large; its freeing does not put the give-back off
    // again, or a thread that waits long for a core would put it off for
    // as long as it waits.
    giveBackFreeMemoryWhenQuiet(false);
    lock.lock();
    noteFreed(1, e.bytes);
  }
}

void Disposer::noteFreed(std::size_t items, std::size_t bytes) {
  heldItems_ -= items;
  heldBytes_ -= bytes;
  freedLater_ += items;
  emptied_.notify_all();
}

std::size_t Disposer::freeHere() {
  std::vector<Entry> mine;
  {
    std::lock_guard lock(mu_);
    mine.swap(queue_);
  }
  if (mine.empty()) return 0;
  std::size_t bytes = 0;
  for (Entry& e : mine) {
    bytes += e.bytes;
    e.item.reset();
  }
  std::lock_guard lock(mu_);
  noteFreed(mine.size(), bytes);
  return mine.size();
}

void Disposer::limitBytes(std::size_t bytes) {
  std::lock_guard lock(mu_);
  limits_.bytes = bytes;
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

void freeHeldAndGiveBack() {
  (void)processDisposer().freeHere();
  giveBackFreeMemory();
}

}  // namespace kavor::platform
