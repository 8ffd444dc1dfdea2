#pragma once
// Runs its function once on every way out of a scope: returns, errors and
// exceptions alike. run() runs it early; later runs do nothing.
#include <functional>
#include <utility>

namespace kavor::platform {

class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { run(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void run() {
    if (!fn_) return;
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn();
  }

 private:
  std::function<void()> fn_;
};

}  // namespace kavor::platform
