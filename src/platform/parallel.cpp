#include "platform/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/task_pool.h"

namespace kavor::platform {

namespace {

// One call's tasks. Tasks 1..count-1 are claimed by number, by the pool's
// workers and by the caller once task 0 has returned, so a task no worker
// has started by then runs on the calling thread instead of waiting for
// one (calls made from within a task never wait on each other). The pool
// holds the call as long as one of its hand-overs is queued.
struct Call {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{1};
  std::vector<std::exception_ptr> thrown;
  std::mutex mu;
  std::condition_variable done;
  std::size_t returned = 0;  // of tasks 1..count-1

  void run(std::size_t i) {
    try {
      (*task)(i);
    } catch (...) {
      thrown[i] = std::current_exception();
    }
  }

  // Runs the next unclaimed task; false when none is left.
  bool runNext() {
    const std::size_t i = next.fetch_add(1);
    if (i >= count) return false;
    run(i);
    std::lock_guard lock(mu);
    if (++returned == count - 1) done.notify_all();
    return true;
  }
};

// Kept between calls: a thread started for each call costs more than many
// a task (the kernel's start and end of a thread, the allocator's
// per-thread caches made and given back, the stack's pages dropped), and a
// request fans out several times.
TaskPool& workers() {
  static TaskPool pool(std::max<std::size_t>(4, 2 * usableCores()));
  return pool;
}

}  // namespace

void runTogether(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  auto call = std::make_shared<Call>();
  call->task = &task;
  call->count = count;
  call->thrown.resize(count);
  if (count > 1) {
    TaskPool& pool = workers();
    try {
      for (std::size_t i = 1; i < count; ++i) pool.submit([call] { call->runNext(); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller runs what no worker takes.
    }
  }
  call->run(0);
  if (count > 1) {
    while (call->runNext()) {
    }
    std::unique_lock lock(call->mu);
    call->done.wait(lock, [&] { return call->returned == count - 1; });
  }
  for (const std::exception_ptr& e : call->thrown) {
    if (e) std::rethrow_exception(e);
  }
}

std::size_t usableCores() {
  // A process pinned to some cores (taskset, a cpuset) runs on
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
