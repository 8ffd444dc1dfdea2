#pragma once
// The life of one request: cancelled when the client goes away. Handlers
// wait on it and derive their deadlines from it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace kavor::server {

class RequestContext {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Waits until cancelled or `timeout` passes; true when cancelled.
  bool waitFor(std::chrono::nanoseconds timeout);
  // Blocks until cancelled.
  void wait();
  // Runs `fn` on cancellation (at once when already cancelled).
  void onCancel(std::function<void()> fn);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> callbacks_;
};

}  // namespace kavor::server
