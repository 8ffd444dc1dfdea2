#pragma once
// Pieces shared by the service's operations (service.cpp, candidate.cpp).
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "lsp/timing.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/scope_exit.h"

namespace kavor::lsp::detail {

using platform::ScopeExit;

using lsp::wholeMillis;

// Measures the steps of one operation: each step's text is "name=<ms>ms",
// the time since the previous step (or since the clock was made).
class StepClock {
 public:
  StepClock() : start_(platform::Clock::now()), mark_(start_) {}
  std::string step(std::string_view name);
  std::int64_t totalMillis() const { return wholeMillis(platform::Clock::now() - start_); }

 private:
  platform::Clock::time_point start_;
  platform::Clock::time_point mark_;
};

// Runs `fn` under a fresh context with its own deadline that the caller's
// cancellation does not reach.
void underCleanupContext(const platform::Context& ctx, platform::Duration timeout,
                         const std::function<void(const platform::Context&)>& fn);

// Writes an "[lsp] " line to the process logger.
void logLine(const std::string& line);

}  // namespace kavor::lsp::detail
