/*
 * Passes items between threads through one deque guarded by mu_, with cv_ waking a waiting drain.
 */
#include "rpc/queue.h"

namespace sysmlls::rpc {

void MessageQueue::push(Incoming item) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
  }
  // Notified after the lock is released, so the woken thread need not wait for it.
  cv_.notify_one();
}

void MessageQueue::pushAll(std::vector<Incoming> items) {
  if (items.empty()) return;
  {
    std::lock_guard lock(mu_);
    for (auto& item : items) items_.push_back(std::move(item));
  }
  cv_.notify_one();
}

std::vector<Incoming> MessageQueue::waitDrain() {
  std::unique_lock lock(mu_);
  // The condition covers spurious wake-ups and items queued before the wait began.
  cv_.wait(lock, [&] { return !items_.empty(); });
  std::vector<Incoming> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

std::vector<Incoming> MessageQueue::tryDrain() {
  std::lock_guard lock(mu_);
  std::vector<Incoming> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

}  // namespace sysmlls::rpc
