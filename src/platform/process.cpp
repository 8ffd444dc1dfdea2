/*
 * Starts child processes with posix_spawnp, talks to them over pipes and reaps them exactly once.
 * startProcess prepares pipes, environment and arguments, spawns, and moves our pipe ends into a
 * State owned by the Process; readSome, readAll and writeAll then work on those descriptors.
 * wait() records the exit status under `mu`, and kill, exitStatus, hasExited and the destructor
 * consult it there, because the pid may be reused once the child is reaped. The remaining
 * functions change or read process-wide settings: signal handling and the open file limit.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <pthread.h>
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace kavor::platform {

// Code 3 gives "exit status 3"; SIGKILL, described as "Killed", gives "signal: killed". A signal
// without a description is shown by its number.
std::string ExitStatus::text() const {
  if (exited()) return "exit status " + std::to_string(code);
  const char* descr = sigdescr_np(signal);
  if (descr == nullptr) return "signal: " + std::to_string(signal);
  std::string d = descr;
  if (!d.empty() && d[0] >= 'A' && d[0] <= 'Z') d[0] = static_cast<char>(d[0] - 'A' + 'a');
  return "signal: " + d;
}

// The operation and error number also travel as a SystemError payload, so a caller can test the
// number without parsing the message.
Error systemError(std::string_view op, int errnum) {
  std::string msg(op);
  msg += ": ";
  msg += errnoText(errnum);
  return Error::typed(std::move(msg), SystemError{std::string(op), errnum});
}

const Error& errProcessFinished() {
  static const Error e("process already finished");
  return e;
}

namespace {

// Resetting to -1 makes a second call do nothing, which Pipe's destructor relies on after
// startProcess has closed an end itself.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Moves a descriptor to 3 or above (close-on-exec), so that moving the
// child's ends onto 0, 1 and 2 can never overwrite one of them.
Status liftAboveStdio(int& fd) {
  // If we run with descriptor 0 closed, pipe2 may hand out 0, and the copy made here gets the
  // lowest free number from 3 up. On failure the old descriptor stays with its Pipe.
  if (fd > 2) return {};
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(systemError("dup pipe", errno));
  ::close(fd);
  fd = moved;
  return {};
}

// Owns both ends until release() hands one over, so an early return from startProcess closes
// whatever was opened.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    closeFd(r);
    closeFd(w);
  }
  Status open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("pipe", errno));
    // Both ends are stored before either is lifted, so the destructor closes them if lifting
    // fails.
    r = fds[0];
    w = fds[1];
    if (auto s = liftAboveStdio(r); !s) return s;
    return liftAboveStdio(w);
  }
  int release(int& fd) {
    int out = fd;
    fd = -1;
    return out;
  }
};

// Starts from a copy of our environment and applies the overrides in order, so the last of two
// equal names wins.
std::vector<std::string> childEnvironment(const ProcessOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : o.env) {
    std::string entry = name + "=" + value;
    bool replaced = false;
    for (std::string& have : env) {
      // The "=" test keeps longer names apart: an override of PATH leaves "PATHEXT=x" alone. The
      // loop goes on after a hit so that duplicates are replaced too.
      if (have.size() > name.size() && have.compare(0, name.size(), name) == 0 && have[name.size()] == '=') {
        have = entry;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  return env;
}

// Builds the null-terminated array that exec expects. The pointers lead into `strings`, which must
// outlive the result and stay unchanged while it is used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Exit code 3 becomes code 3 with signal 0; death by SIGKILL leaves code at -1 and sets signal to
// 9.
ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

}  // namespace

// Lives on the heap so that a Process can be moved although mutexes and atomics cannot. When both
// locks are needed, `waitMu` is taken before `mu`.
struct Process::State {
  pid_t pid = -1;
  bool ownGroup = false;
  std::atomic<int> in{-1}, out{-1}, err{-1};
  // Serialises waits, so a second waiter never waits on a reaped (and
  // possibly reused) pid.
  std::mutex waitMu;
  // Guards `status`; kill checks it so that it never signals a reused pid.
  mutable std::mutex mu;
  std::optional<ExitStatus> status;

  ~State() {
    for (std::atomic<int>* fd : {&in, &out, &err}) {
      int f = fd->exchange(-1);
      if (f >= 0) ::close(f);
    }
  }
};

Process::Process() = default;
Process::Process(Process&&) noexcept = default;

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // Takes over the old child so that its destructor kills and reaps it; assigning s_ alone would
    // only close its pipes. The assignment therefore blocks until that child has ended.
    Process old(std::move(*this));
    s_ = std::move(o.s_);
  }
  return *this;
}

Process::~Process() {
  if (!s_) return;
  bool reaped;
  {
    std::lock_guard lock(s_->mu);
    // The lock is dropped before wait(), which takes `mu` itself. For a child already reaped
    // nothing is signalled, so grandchildren left in its group keep running.
    reaped = s_->status.has_value();
  }
  if (!reaped) {
    ::kill(s_->ownGroup ? -s_->pid : s_->pid, SIGKILL);
    (void)wait();
  }
}

pid_t Process::pid() const { return s_ ? s_->pid : -1; }
int Process::stdinFd() const { return s_ ? s_->in.load() : -1; }
int Process::stdoutFd() const { return s_ ? s_->out.load() : -1; }
int Process::stderrFd() const { return s_ ? s_->err.load() : -1; }

namespace {
void closeAtomic(std::atomic<int>& fd) {
  // The exchange gives the descriptor to one caller only, so two closes cannot both hit the same
  // number.
  int f = fd.exchange(-1);
  if (f >= 0) ::close(f);
}
}  // namespace

void Process::closeStdin() {
  if (s_) closeAtomic(s_->in);
}
void Process::closeStdout() {
  if (s_) closeAtomic(s_->out);
}
void Process::closeStderr() {
  if (s_) closeAtomic(s_->err);
}

Status Process::kill(int sig) {
  if (!s_) return fail(Error("kill: no process"));
  // Held across the check and the signal, since wait() reaps under the same lock. A child that has
  // ended but is not yet reaped still accepts the signal.
  std::lock_guard lock(s_->mu);
  if (s_->status) return fail(errProcessFinished());
  if (::kill(s_->pid, sig) != 0) {
    if (errno == ESRCH) return fail(errProcessFinished());
    return fail(systemError("kill", errno));
  }
  return {};
}

Status Process::killGroup(int sig) {
  if (!s_) return fail(Error("kill group: no process"));
  // A negative pid addresses the group with that id, which is the child's only if it was started
  // as a group leader.
  if (!s_->ownGroup) return fail(Error("kill group: the process was not started in a group of its own"));
  if (::kill(-s_->pid, sig) != 0) {
    if (errno == ESRCH) return fail(errProcessFinished());
    return fail(systemError("kill group", errno));
  }
  return {};
}

Result<ExitStatus> Process::wait() {
  if (!s_) return fail(Error("wait: no process"));
  // Waiters queue here while `mu` stays free during the blocking wait, so another thread can still
  // kill the child being waited for.
  std::lock_guard waitLock(s_->waitMu);
  {
    std::lock_guard lock(s_->mu);
    if (s_->status) return *s_->status;
  }
  // Wait without reaping first, so that kill never races the reaping:
  // the pid stays ours until waitpid below, which runs under `mu`.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(systemError("wait", errno));
  }
  std::lock_guard lock(s_->mu);
  int st = 0;
  pid_t r;
  do {
    // Returns without a long wait, because waitid has already seen the child end; `mu` is thus
    // held only briefly.
    r = ::waitpid(s_->pid, &st, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(systemError("wait", errno));
  s_->status = decode(st);
  return *s_->status;
}

std::optional<ExitStatus> Process::exitStatus() const {
  if (!s_) return std::nullopt;
  std::lock_guard lock(s_->mu);
  return s_->status;
}

bool Process::hasExited() const {
  if (!s_) return false;
  // Under `mu`, so wait() cannot reap the pid between the two checks.
  std::lock_guard lock(s_->mu);
  if (s_->status) return true;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  // With WNOHANG, waitid also returns 0 when the child is still running; si_pid then stays 0, so
  // only a matching pid means it ended.
  return r == 0 && info.si_pid == s_->pid;
}

// Everything that can be checked or allocated is done before the spawn, so those failures leave no
// child behind. With nullStdio no pipes are opened and the handle's three descriptors are -1.
Result<Process> startProcess(const ProcessOptions& o) {
  if (o.program.empty()) return fail(Error("start process: no program given"));
  const std::string startOp = "start " + o.program;
  if (!o.dir.empty()) {
    // Checked here: a failing chdir inside the spawn would read as if the
    // program were missing.
    struct stat st{};
    if (::stat(o.dir.c_str(), &st) != 0) return fail(wrap(startOp, pathError("chdir", o.dir, errno)));
    if (!S_ISDIR(st.st_mode)) return fail(wrap(startOp, pathError("chdir", o.dir, ENOTDIR)));
  }

  Pipe in, out, err;
  if (!o.nullStdio) {
    for (Pipe* p : {&in, &out, &err}) {
      if (auto s = p->open(); !s) return fail(wrap(startOp, s.error()));
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (o.nullStdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    // dup2 clears close-on-exec on the copies.
    posix_spawn_file_actions_adddup2(&actions, in.r, 0);
    posix_spawn_file_actions_adddup2(&actions, out.w, 1);
    posix_spawn_file_actions_adddup2(&actions, err.w, 2);
  }
  // Our own descriptors are close-on-exec, but not every library's are.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!o.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signal mask and ignored signals survive exec, so without these flags a child would inherit our
  // ignored SIGPIPE and any signal the calling thread blocks.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (o.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid, which killGroup relies on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argStrings;
  argStrings.reserve(o.args.size() + 1);
  argStrings.push_back(o.program);
  argStrings.insert(argStrings.end(), o.args.begin(), o.args.end());
  // Taken only once argStrings is complete, since a later reallocation could leave the pointers
  // dangling.
  std::vector<char*> argv = pointers(argStrings);
  std::vector<std::string> envStrings = childEnvironment(o);
  std::vector<char*> envp = pointers(envStrings);

  pid_t pid = -1;
  // glibc reports a failed exec (including a failed PATH lookup) as the
  // return value, so a missing program never turns into a child exiting 127.
  int rc = ::posix_spawnp(&pid, o.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself rather than setting errno. The Pipe destructors
  // close all ends on this path.
  if (rc != 0) return fail(pathError("start", o.program, rc));

  // The child's ends now live in the child only.
  closeFd(in.r);
  // While we held a write end of the child's output, our reads would never reach end of stream.
  closeFd(out.w);
  closeFd(err.w);

  Process p;
  p.s_ = std::make_unique<Process::State>();
  p.s_->pid = pid;
  p.s_->ownGroup = o.newProcessGroup;
  // Ownership passes to State here; the Pipe destructors then find -1 and leave these ends open.
  p.s_->in = in.release(in.w);
  p.s_->out = out.release(out.r);
  p.s_->err = err.release(err.r);
  return p;
}

Result<std::size_t> readSome(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return fail(systemError("read", errno));
  }
}

// Returns only once every write end of the pipe is closed. On a read error the bytes gathered so
// far are dropped.
Result<std::string> readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto r = readSome(fd, buf, sizeof buf);
    if (!r) return fail(r.error());
    if (*r == 0) return out;
    out.append(buf, *r);
  }
}

// If write takes 4 of 10 bytes, the next round sends the other 6. After an error, part of the data
// may already have been written.
Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return {};
}

#if defined(__SANITIZE_ADDRESS__)
void checkLeaksOnSigterm() {
  // Only a run that asks for it: everywhere else SIGTERM ends the engine as
  // it always does, which its callers and tests expect.
  const char* asked = std::getenv("KAVOR_LEAK_CHECK_ON_SIGTERM");
  if (asked == nullptr || std::string_view(asked) != "1") return;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Every later thread inherits the mask, so only the waiter below takes it;
  // children get an empty mask at spawn.
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  // The set is captured by value because the detached thread outlives this call.
  std::thread([term] {
    int sig = 0;
    while (::sigwait(&term, &sig) != 0) {
    }
    // The recoverable check reports leaks and returns instead of ending the process, which leaves
    // the exit status to the next line.
    const int leaks = __lsan_do_recoverable_leak_check();
    std::_Exit(leaks != 0 ? 23 : 0);
  }).detach();
}
#else
void checkLeaksOnSigterm() {}
#endif

void ignoreSigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

std::size_t openFileLimit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  // RLIM_INFINITY is replaced by 1048576, a finite count that callers can calculate with.
  if (limit.rlim_cur == RLIM_INFINITY) return static_cast<std::size_t>(1) << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

void raiseOpenFileLimit() {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  // A process may raise its soft limit up to the hard one without privileges. Children started
  // afterwards inherit the new limit.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kavor::platform
