#pragma once
// A child process with pipes on its standard streams, in a process group of
// its own so that a stuck test can end everything it started. A thin layer
// over the platform's child processes that adds the tests' hang guards.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/process.h"

namespace sysmlls::testing {

class Child {
 public:
  // Starts argv[0] (looked up on PATH) with the parent's environment plus
  // `env` ("NAME=value", overriding). Returns nullptr when it cannot start.
  static std::unique_ptr<Child> start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env = {});
  ~Child();

  pid_t pid() const { return process_.pid(); }
  int stdinFd() const { return process_.stdinFd(); }
  int stdoutFd() const { return process_.stdoutFd(); }
  int stderrFd() const { return process_.stderrFd(); }
  void closeStdin() { process_.closeStdin(); }
  void closeStdout() { process_.closeStdout(); }

  // Waits up to `guard` for the exit; returns the exit status (128 + signal
  // when a signal ended it) or nothing when the guard expired.
  std::optional<int> wait(std::chrono::milliseconds guard);
  // Kills the whole process group and reaps the child.
  void kill();
  // Kills whatever is left of the process group, also after the child was
  // reaped.
  void killGroup();

 private:
  explicit Child(kavor::platform::Process p) : process_(std::move(p)) {}
  kavor::platform::Process process_;
};

// Runs a program to its end with an empty standard input and collects its
// output (under the hang guard `guard`).
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     std::chrono::milliseconds guard = std::chrono::seconds(20));

}  // namespace sysmlls::testing
