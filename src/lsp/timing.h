#pragma once
// The durations the bridge waits by, and the clock of its ticking waits.
#include <chrono>
#include <cstdint>

#include "platform/context.h"
#include "platform/duration.h"

namespace kavor::lsp {

using platform::Duration;

// Every duration the client and its callers wait by. The defaults are the
// production values; tests scale them down where a time-out must fire.
struct Timings {
  Duration tick = std::chrono::milliseconds(10);           // quiet barrier and grace wait
  Duration grace = std::chrono::seconds(3);                 // after a reopen that cleared problems
  Duration quietPeriod = std::chrono::milliseconds(400);    // the callers' barrier period
  Duration quietBudget = std::chrono::seconds(2);           // the callers' barrier deadline
  Duration firstVerdict = std::chrono::seconds(8);          // each document's first verdict
  Duration cleanup = std::chrono::seconds(2);               // detached clean-up
  Duration longCleanup = std::chrono::seconds(5);           // detached clean-up of a whole model
};

// The clock of the quiet barrier and the grace wait, so their arithmetic
// can be tested with a manual clock.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual platform::Clock::time_point now() = 0;
  // Sleeps until `at`. Returns 0 when `ctx` ended first, 1 when `stop` was
  // set first, 2 when `at` came.
  virtual int sleepUntil(const platform::Context& ctx, const platform::Flag& stop, platform::Clock::time_point at) = 0;
};

// The steady clock with real sleeps.
WaitClock& steadyWaitClock();

// A duration in whole milliseconds, fractions cut off, as the timing lines
// write it.
inline std::int64_t wholeMillis(platform::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace kavor::lsp
