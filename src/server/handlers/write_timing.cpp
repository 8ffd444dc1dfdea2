#include "server/handlers/write_timing.h"

#include "lsp/framing.h"
#include "platform/format.h"
#include "platform/log.h"

namespace kavor::handlers {

using Clock = std::chrono::steady_clock;

bool writeTimingOn() { return lsp::writeTimingEnabled(); }

std::shared_ptr<writeTimer> newWriteTimer(std::string label) {
  if (!writeTimingOn()) return nullptr;
  auto t = std::make_shared<writeTimer>();
  t->label = std::move(label);
  t->started = Clock::now();
  t->mark = t->started;
  return t;
}

void timerPhase(writeTimer* timer, std::string name) {
  if (!timer) return;
  Clock::time_point now = Clock::now();
  timer->phases.push_back(writePhase{std::move(name), now - timer->mark});
  timer->mark = now;
}

void timerLog(const writeTimer* timer) {
  if (!timer || timer->phases.empty()) return;
  auto ms = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::string phases;
  for (const writePhase& p : timer->phases) {
    if (!phases.empty()) phases += ' ';
    phases += platform::format("%s=%dms", p.name, ms(p.took));
  }
  platform::logf("[write] %s total=%dms %s", timer->label, ms(Clock::now() - timer->started), phases);
}

}  // namespace kavor::handlers
