/*
 * Backs the ticking waits with real time through one stateless clock, built on first use and
 * shared by all callers until the process ends.
 */
#include "lsp/timing.h"

namespace kavor::lsp {

namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  platform::Clock::time_point now() override { return platform::Clock::now(); }
  int sleepUntil(const platform::Context& ctx, const platform::Flag& stop, platform::Clock::time_point at) override {
    return platform::waitAny(ctx, stop, platform::Timer{at});
  }
};

}  // namespace

WaitClock& steadyWaitClock() {
  static SteadyWaitClock clock;
  return clock;
}

}  // namespace kavor::lsp
