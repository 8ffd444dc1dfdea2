#include "platform/task_pool.h"

#include <exception>
#include <new>

#include "platform/log.h"

namespace kavor::platform {

namespace {

// A task that throws loses only itself: the worker logs it and takes the
// next one. Running out of memory in one request must not end the engine.
void runGuarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::bad_alloc&) {
    platform::logLine("[server] a task ran out of memory and was dropped; the engine goes on");
  } catch (const std::exception& e) {
    platform::logf("[server] a task failed and was dropped: %s", e.what());
  } catch (...) {
    platform::logLine("[server] a task failed and was dropped");
  }
}

}  // namespace

TaskPool::TaskPool(std::size_t maxWorkers) : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  // Idle workers not yet woken by earlier submissions take what is queued.
  if (idle_ >= tasks_.size()) {
    cv_.notify_one();
    return;
  }
  if (workers_.size() < maxWorkers_) {
    workers_.emplace_back([this] { work(); });
  }
  cv_.notify_one();
}

void TaskPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping, nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    runGuarded(task);
    task = nullptr;  // what the task holds goes before the worker waits again
    lock.lock();
  }
}

void TaskPool::shutdown() {
  std::vector<std::thread> join;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    join.swap(workers_);
  }
  cv_.notify_all();
  for (auto& t : join) {
    if (t.joinable()) t.join();
  }
}

}  // namespace kavor::platform
