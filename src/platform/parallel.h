#pragma once
// Runs a few pieces of one request's work at once, on threads of their own.
//
//   std::vector<Part> parts(platform::usefulThreads(items, kItemsPerThread));
//   platform::runTogether(parts.size(), [&](std::size_t i) { parts[i] = work(i); });
//
// runTogether calls `task(0)` on the calling thread and the other tasks on
// worker threads kept between calls (a task no worker has started by the
// time task 0 returns runs on the calling thread, after it), and returns
// once every task has returned.
// The first exception a task throws (by task number) is thrown again on
// the calling thread once all have returned.
// Each task must touch only what no other task writes.
#include <cstddef>
#include <functional>

namespace kavor::platform {

void runTogether(std::size_t count, const std::function<void(std::size_t)>& task);

// The cores the calling thread may run on (at least one).
std::size_t usableCores();

// How many threads work of `items` items is worth: one per `perThread`
// items, at least one, and no more than the usable cores.
std::size_t usefulThreads(std::size_t items, std::size_t perThread);

}  // namespace kavor::platform
