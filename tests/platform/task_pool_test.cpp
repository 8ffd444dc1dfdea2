// A task that throws, out of memory or otherwise, loses only itself: the
// worker that ran it takes the next task and the process goes on.
#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <stdexcept>
#include <string>

namespace kavor::platform {
namespace {

struct Throw {
  std::string name;
  void (*raise)();
};

const Throw kThrows[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }},
    {"runtime_error", [] { throw std::runtime_error("boom"); }},
    {"not_an_exception", [] { throw 7; }},
};

TEST(TaskPool, ATaskThatThrowsLeavesTheWorkerForTheNextTask) {
  for (const Throw& row : kThrows) {
    SCOPED_TRACE(row.name);
    TaskPool pool(1);  // one worker: the next task runs where the throw was
    std::promise<void> thrown;
    pool.submit([&] {
      thrown.set_value();
      row.raise();
    });
    thrown.get_future().wait();
    std::promise<int> next;
    pool.submit([&] { next.set_value(42); });
    EXPECT_EQ(next.get_future().get(), 42);
    pool.shutdown();
  }
}

}  // namespace
}  // namespace kavor::platform
