#pragma once
// Runs tasks on worker threads kept between them: the transport's request
// tasks, away from its I/O threads, and the pieces runTogether fans out.
// The pool grows on demand, so a task never waits for a worker while
// others are busy, up to a ceiling beyond which tasks queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavor::platform {

class TaskPool {
 public:
  explicit TaskPool(std::size_t maxWorkers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);
  // Runs what is queued, then joins every worker. Later submissions are
  // dropped.
  void shutdown();

 private:
  void work();

  std::size_t maxWorkers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kavor::platform
