#include "platform/parallel.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace kavor::platform {

void runTogether(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  std::vector<std::exception_ptr> thrown(count);
  auto run = [&](std::size_t i) {
    try {
      task(i);
    } catch (...) {
      thrown[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(count - 1);
    std::size_t started = 1;
    try {
      for (; started < count; ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
      // No thread to be had: the tasks left run here, one after another.
    }
    run(0);
    for (std::size_t i = started; i < count; ++i) run(i);
  }  // joined here
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

std::size_t usableCores() {
  // A process pinned to some cores (taskset, a container's cpuset) runs on
  // those alone: threads for the machine's other cores would only take
  // turns with the request's own.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<std::size_t>(n);
  }
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

std::size_t usefulThreads(std::size_t items, std::size_t perThread) {
  const std::size_t cores = usableCores();
  const std::size_t wanted = perThread == 0 ? cores : items / perThread;
  return std::clamp<std::size_t>(wanted, 1, cores);
}

}  // namespace kavor::platform
