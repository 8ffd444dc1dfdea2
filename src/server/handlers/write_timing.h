#pragma once
// Timing of one write, phase by phase, logged as one "[write]" line after
// the write succeeded. Off when KAVOR_WRITE_TIMING is "0" at start.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kavor::handlers {

struct writePhase {
  std::string name;
  std::chrono::steady_clock::duration took{};
};

struct writeTimer {
  std::string label;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point mark;
  std::vector<writePhase> phases;
};

// Whether write timing is on for this process.
bool writeTimingOn();

// A timer, or null when write timing is off.
std::shared_ptr<writeTimer> newWriteTimer(std::string label);
// Both do nothing on a null timer.
void timerPhase(writeTimer* timer, std::string name);
void timerLog(const writeTimer* timer);

}  // namespace kavor::handlers
