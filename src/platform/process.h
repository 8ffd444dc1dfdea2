#pragma once
// Child processes with piped standard streams.
//
//   auto proc = startProcess({.program = "node", .args = {script, "--stdio"},
//                             .newProcessGroup = true});
//   if (!proc) return fail(wrap("start server process", proc.error()));
//   writeAll(proc->stdinFd(), frame);       // reader threads drain stdout/stderr
//   proc->closeStdin();
//   proc->killGroup(SIGKILL);
//   auto status = proc->wait();
//
// All pipe ends are close-on-exec, and the child's ends are moved onto 0, 1
// and 2 only inside the child, so no end ever leaks into a later child: a
// reader sees end-of-file as soon as its own child closes its side. The
// child inherits no descriptor above 2 at all: sockets opened without
// close-on-exec (a listener) would otherwise stay open, and bound, in it.
//
// SIGPIPE: the engine ignores SIGPIPE at start (ignoreSigpipe(); test
// binaries and tools call it too), so a write to a child that has gone
// returns EPIPE as an error value instead of killing the engine. Children
// start with SIGPIPE back at its default and no blocked signals.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace kavor::platform {

struct ProcessOptions {
  // Looked up on PATH when it holds no "/"; also the child's argv[0]. A
  // relative path with a "/" is taken from the child's working folder.
  std::string program{};
  // The arguments after argv[0].
  std::vector<std::string> args{};
  // The child's working folder; empty keeps ours.
  std::string dir{};
  // Set in the child on top of our environment (replacing equal names).
  std::vector<std::pair<std::string, std::string>> env{};
  // Start the child as the leader of a process group of its own, so that
  // killGroup also reaches its children (e.g. the native program behind a
  // node launcher).
  bool newProcessGroup = false;
  // The child's standard streams are /dev/null and no pipes are made: for a
  // program that outlives its own use to us (a browser started through a
  // launcher), whose output nobody reads and which must never write into a
  // pipe that is gone.
  bool nullStdio = false;
};

struct ExitStatus {
  // The exit code, when the child exited; -1 when a signal ended it.
  int code = -1;
  // The signal that ended the child; 0 when it exited.
  int signal = 0;
  bool exited() const { return signal == 0; }
  // "exit status 3" or "signal: killed".
  std::string text() const;
};

// The payload of a failed system call on a pipe or a process: "op: reason".
struct SystemError {
  std::string op;
  int errnum = 0;
};
Error systemError(std::string_view op, int errnum);

// A signal was sent to a process (or group) that has finished.
const Error& errProcessFinished();

class Process {
 public:
  // An empty handle.
  Process();
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  // Kills (SIGKILL; the whole group when it has its own) and reaps a child
  // that has not been waited for, so no zombie is left; closes our ends.
  ~Process();

  pid_t pid() const;
  // Our ends of the pipes; -1 once closed.
  int stdinFd() const;
  int stdoutFd() const;
  int stderrFd() const;
  // Closing our end of stdin gives the child end-of-file. Closing an end
  // must not race a read or write on it in another thread.
  void closeStdin();
  void closeStdout();
  void closeStderr();

  // Sends `sig` to the child; errProcessFinished() once it has been reaped.
  Status kill(int sig);
  // Sends `sig` to the child's whole process group (newProcessGroup only).
  // It still works after the child was reaped, for grandchildren it left
  // behind; errProcessFinished() when nothing of the group is left.
  Status killGroup(int sig);
  // Blocks until the child ends and reaps it. Safe from several threads;
  // every call gives the same status.
  Result<ExitStatus> wait();
  // The status once the child has been reaped by wait().
  std::optional<ExitStatus> exitStatus() const;
  // Whether the child has ended, reaped or not; never blocks and never
  // reaps (wait() still gives the status).
  bool hasExited() const;

 private:
  struct State;
  friend Result<Process> startProcess(const ProcessOptions&);
  std::unique_ptr<State> s_;
};

// Starts a child with three pipes. A program that cannot be started (not
// found, not executable, missing working folder) is an error value naming
// it, e.g. "start nodejs: no such file or directory", that tests as
// errNotExist() or errPermission().
Result<Process> startProcess(const ProcessOptions& options);

// Reads what is there (at most n bytes), retrying on EINTR; 0 at end of
// stream.
Result<std::size_t> readSome(int fd, char* buf, std::size_t n);
// Reads to end of stream.
Result<std::string> readAll(int fd);
// Writes every byte, retrying on EINTR and partial writes. A reader that
// has gone gives "write: broken pipe" (EPIPE) when SIGPIPE is ignored.
Status writeAll(int fd, std::string_view data);

// Ignores SIGPIPE for the whole process; call once at start.
void ignoreSigpipe();

// In an AddressSanitizer build started with KAVOR_LEAK_CHECK_ON_SIGTERM=1:
// SIGTERM runs the leak check on the live
// process and ends it with status 0 (no leak) or 23 (leaks, reported on
// standard error), so a test can ask a running engine for its leaks;
// freed memory the sanitizer keeps on purpose makes resident size no
// measure there. Elsewhere it does nothing and SIGTERM keeps its default.
// Call first thing in main, before any thread exists.
void checkLeaksOnSigterm();

// The process's limit of open descriptors (its soft limit); 1024 when it
// cannot be read, unlimited read as a large number.
std::size_t openFileLimit();
// Raises the soft limit of open descriptors to the hard one, so that
// connections and model files do not run out at the common default of 1024.
void raiseOpenFileLimit();

}  // namespace kavor::platform
