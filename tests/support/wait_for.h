#pragma once
// Waits for a state another thread brings about, polling, never for a fixed
// time; fails the test after a long guard.
//
//   test::waitFor([&] { return analyzer->blocked() + waiting() == kRequests; });
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kavor::test {

inline void waitFor(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the state never came";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kavor::test
