#include "platform/parallel.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kavor::platform {

namespace {

// One call's tasks, shared by the caller and the workers that run them.
struct Call {
  const std::function<void(std::size_t)>* task = nullptr;
  std::vector<std::exception_ptr> thrown;
  std::mutex mu;
  std::condition_variable done;
  std::size_t pending = 0;  // handed over and not yet returned

  // Counts task `i` as returned; the last one wakes the caller, whose call
  // may end as soon as it sees none pending, so nothing of the call is
  // touched once `mu` is let go.
  void finished() {
    std::lock_guard lock(mu);
    if (--pending == 0) done.notify_all();
  }

  void run(std::size_t i) {
    try {
      (*task)(i);
    } catch (...) {
      thrown[i] = std::current_exception();
    }
  }
};

struct Job {
  Call* call;
  std::size_t index;
};

// The threads that run the tasks after the first. They are kept between
// calls: a thread started for each call costs more than many a task (the
// kernel's start and end of a thread, the allocator's per-thread caches
// made and given back, the stack's pages dropped), and a request fans out
// several times. A task is handed to a waiting worker, or to a worker
// started for it when none waits, so every task has a thread as soon as
// it is handed over whatever other calls are doing; past `kept_` waiting
// workers, a worker that finds nothing to do ends.
class Workers {
 public:
  Workers() : kept_(std::max<std::size_t>(4, 2 * usableCores())) {}

  ~Workers() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  // Queues tasks 1..count-1 of `call`; false when no worker takes them
  // (the process is ending), and the caller runs them itself.
  bool hand(Call& call, std::size_t count) {
    std::size_t start = 0;
    std::size_t woken = 0;
    {
      std::lock_guard lock(mu_);
      if (stopping_) return false;
      call.pending = count - 1;
      for (std::size_t i = 1; i < count; ++i) jobs_.push_back({&call, i});
      woken = std::min(waiting_, count - 1);
      waiting_ -= woken;
      wakeups_ += woken;
      start = count - 1 - woken;
    }
    for (std::size_t i = 0; i < woken; ++i) wake_.notify_one();
    for (std::size_t i = 0; i < start; ++i) {
      try {
        std::lock_guard lock(mu_);
        if (stopping_) break;  // the workers left run what is queued
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the caller runs what is left
      }
    }
    return true;
  }

  // Takes back a task of `call` that no worker has started.
  bool takeBack(Call& call, Job& job) {
    std::lock_guard lock(mu_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.call == &call; });
    if (it == jobs_.end()) return false;
    job = *it;
    jobs_.erase(it);
    return true;
  }

 private:
  // A worker is started for a task, or woken for one, and looks for it in
  // the queue (another worker may have taken it on its way back); then it
  // waits. After a task it counts as waiting before the caller can see the
  // task returned, so that a call right after finds it.
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!jobs_.empty()) {
        const Job job = jobs_.front();
        jobs_.pop_front();
        lock.unlock();
        job.call->run(job.index);
        lock.lock();
        const bool ends = stopping_ || waiting_ >= kept_;
        if (!ends) ++waiting_;
        job.call->finished();
        if (ends) return endHere();
      } else {
        if (stopping_ || waiting_ >= kept_) return endHere();
        ++waiting_;
      }
      wake_.wait(lock, [&] { return wakeups_ > 0 || stopping_; });
      if (wakeups_ > 0) {
        --wakeups_;
      } else {
        --waiting_;  // stopping, and woken by no hand-over
      }
    }
  }

  // A worker that ends on its own leaves the list of threads to join
  // (called with `mu_` held).
  void endHere() {
    const std::thread::id me = std::this_thread::get_id();
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == me; });
    if (it == threads_.end()) return;  // the destructor took it, to join
    it->detach();
    threads_.erase(it);
  }

  const std::size_t kept_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0;  // workers waiting with no hand-over meant for them
  std::size_t wakeups_ = 0;  // hand-overs not yet taken up by a waiting worker
  bool stopping_ = false;
};

Workers& workers() {
  static Workers w;
  return w;
}

}  // namespace

void runTogether(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  Call call;
  call.task = &task;
  call.thrown.resize(count);
  Workers& pool = workers();
  const bool handed = count > 1 && pool.hand(call, count);
  call.run(0);
  if (handed) {
    // A task no worker has started by now runs here rather than wait for one.
    for (Job job; pool.takeBack(call, job);) {
      call.run(job.index);
      call.finished();
    }
    std::unique_lock lock(call.mu);
    call.done.wait(lock, [&] { return call.pending == 0; });
  } else {
    for (std::size_t i = 1; i < count; ++i) call.run(i);
  }
  for (const std::exception_ptr& e : call.thrown) {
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
