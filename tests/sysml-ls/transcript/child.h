#pragma once
// A child process with pipes on its standard streams, in a process group of
// its own so that a stuck test can end everything it started.
// Stands in until the platform's child-process function is available.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sysmlls::testing {

class Child {
 public:
  // Starts argv[0] (looked up on PATH) with the parent's environment plus
  // `env` ("NAME=value", overriding). Returns nullptr when it cannot start.
  static std::unique_ptr<Child> start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env = {});
  ~Child();

  pid_t pid() const { return pid_; }
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  int stderrFd() const { return err_; }
  void closeStdin();

  // Waits up to `guard` for the exit; returns the exit status (128 + signal
  // when a signal ended it) or nothing when the guard expired.
  std::optional<int> wait(std::chrono::milliseconds guard);
  // Kills the whole process group and reaps the child.
  void kill();
  // Kills whatever is left of the process group, also after the child was
  // reaped.
  void killGroup();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace sysmlls::testing
