/*
 * Flips the cancelled flag once, wakes the waiting threads and runs the registered callbacks.
 */
#include "server/request_context.h"

namespace kavor::server {

void RequestContext::cancel() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mu_);
    if (cancelled_.exchange(true)) return;
    // Callbacks leave the list under the lock but run after its release, so one may itself call
    // onCancel; a later registration sees the flag and runs directly.
    run.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& fn : run) fn();
}

bool RequestContext::waitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return cancelled_.load(); });
}

void RequestContext::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return cancelled_.load(); });
}

void RequestContext::onCancel(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!cancelled_.load()) {
      callbacks_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

}  // namespace kavor::server
