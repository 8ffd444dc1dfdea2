#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/context.h"
#include "support/temp_dir.h"

namespace kavor::platform {
namespace {

using namespace std::chrono_literals;
using kavor::test::TempDir;

// Like the engine, this binary ignores SIGPIPE so that a write to a gone
// child is an error value.
[[maybe_unused]] const bool sigpipeIgnored = [] {
  ignoreSigpipe();
  return true;
}();

// Turns a hang into a failure: when the test has not finished its part
// after a long while, the process is killed, which ends every read on it
// and makes the outcome checks fail. Never fires in a passing run.
class HangGuard {
 public:
  HangGuard(pid_t pid, bool group) {
    thread_ = std::jthread([done = done_, pid, group] {
      if (waitAny(background(), done, 60s) == 2) ::kill(group ? -pid : pid, SIGKILL);
    });
  }
  ~HangGuard() { done_.set(); }

 private:
  Flag done_;
  std::jthread thread_;
};

Process mustStart(ProcessOptions o) {
  auto p = startProcess(o);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  if (!p) return Process();
  return std::move(*p);
}

// "R" running, "S" sleeping, "Z" zombie ...; empty when the pid is gone.
std::string procState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return "";
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return "";
  return line.substr(close + 2, 1);
}

pid_t procParent(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

TEST(Process, CatCopiesAllBytesWhileBothStreamsDrain) {
  std::string input(300000, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 31 + i / 251) % 256);
  Process p = mustStart({.program = "sh", .args = {"-c", "cat; echo err >&2; exit 3"}});
  ASSERT_GT(p.pid(), 0);
  HangGuard guard(p.pid(), false);
  Result<std::string> out, err;
  Status wrote;
  {
    // Far more than a pipe holds: this deadlocks unless all three streams
    // move at once.
    std::jthread writer([&] {
      wrote = writeAll(p.stdinFd(), input);
      p.closeStdin();
    });
    std::jthread outReader([&] { out = readAll(p.stdoutFd()); });
    std::jthread errReader([&] { err = readAll(p.stderrFd()); });
  }
  ASSERT_TRUE(wrote.has_value()) << wrote.error().message();
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(out->size(), input.size());
  EXPECT_TRUE(*out == input) << "stdout differs from what was written";
  EXPECT_EQ(*err, "err\n");
  auto st = p.wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited());
  EXPECT_EQ(st->code, 3);
  EXPECT_EQ(st->text(), "exit status 3");
}

TEST(Process, StartOptionsReachTheChild) {
  TempDir dir;
  // setenv would race other threads of this binary; PATH is always there.
  const char* pathVar = std::getenv("PATH");
  ASSERT_NE(pathVar, nullptr);
  const std::string path = pathVar;
  const std::string longerPath = path + ":/nonexistent-kavor";
  struct Case {
    const char* name;
    ProcessOptions options;
    std::string want;
  };
  const std::string script = "printf '%s|' \"$@\"";
  const Case cases[] = {
      {"arguments kept apart, empty and quoted ones too",
       {.program = "sh", .args = {"-c", script, "sh", "a b", "", "c'd\"e", "$HOME"}},
       "a b||c'd\"e|$HOME|"},
      {"absolute program path", {.program = "/bin/sh", .args = {"-c", "echo abs"}}, "abs\n"},
      {"working folder", {.program = "sh", .args = {"-c", "pwd -P"}, .dir = dir.path()},
       std::filesystem::canonical(dir.path()).string() + "\n"},
      {"environment inherited", {.program = "sh", .args = {"-c", "printf '%s' \"$PATH\""}}, path},
      {"environment added and replaced",
       {.program = "sh",
        .args = {"-c", "printf '%s|%s' \"$KAVOR_PROC_TEST_NEW\" \"$PATH\""},
        .env = {{"KAVOR_PROC_TEST_NEW", "added"}, {"PATH", longerPath}}},
       "added|" + longerPath},
      {"replaced, not duplicated",
       {.program = "sh", .args = {"-c", "env | grep -c '^PATH='"}, .env = {{"PATH", longerPath}}},
       "1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Process p = mustStart(c.options);
    if (p.pid() < 0) continue;
    HangGuard guard(p.pid(), false);
    p.closeStdin();
    auto out = readAll(p.stdoutFd());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.want);
    auto st = p.wait();
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->code, 0);
  }
}

TEST(Process, ProgramThatCannotStartIsAnErrorNamingIt) {
  TempDir dir;
  std::string notExecutable = dir.write("script.sh", "#!/bin/sh\necho hi\n");
  ::chmod(notExecutable.c_str(), 0644);
  struct Case {
    const char* name;
    ProcessOptions options;
    std::string named;
    const Error* sentinel;
  };
  const Case cases[] = {
      {"missing on PATH", {.program = "kavor-no-such-program"}, "kavor-no-such-program", &errNotExist()},
      {"missing path", {.program = "/nonexistent/kavor-prog"}, "/nonexistent/kavor-prog", &errNotExist()},
      {"not executable", {.program = notExecutable}, notExecutable, &errPermission()},
      {"missing working folder", {.program = "sh", .dir = "/nonexistent-kavor-dir"}, "/nonexistent-kavor-dir",
       &errNotExist()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = startProcess(c.options);
    ASSERT_FALSE(p.has_value()) << "started pid " << p->pid();
    const std::string& msg = p.error().message();
    EXPECT_NE(msg.find(c.named), std::string::npos) << msg;
    EXPECT_EQ(msg.rfind("start " + c.options.program + ": ", 0), 0u) << msg;
    EXPECT_TRUE(is(p.error(), *c.sentinel)) << msg;
  }
  auto p = startProcess({.program = "kavor-no-such-program"});
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "start kavor-no-such-program: no such file or directory");
}

TEST(Process, KillNineIsReportedAsTheSignal) {
  Process p = mustStart({.program = "sleep", .args = {"60"}});
  ASSERT_GT(p.pid(), 0);
  ASSERT_TRUE(p.kill(SIGKILL).has_value());
  // Two waiters see the same status, and neither touches a reaped pid.
  Result<ExitStatus> a, b;
  {
    std::jthread other([&] { a = p.wait(); });
    b = p.wait();
  }
  for (const auto* st : {&a, &b}) {
    ASSERT_TRUE(st->has_value()) << st->error().message();
    EXPECT_FALSE((*st)->exited());
    EXPECT_EQ((*st)->signal, 9);
    EXPECT_EQ((*st)->text(), "signal: killed");
  }
  ASSERT_TRUE(p.exitStatus().has_value());
  auto again = p.kill(SIGKILL);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(is(again.error(), errProcessFinished()));
}

TEST(Process, HasExitedSeesTheEndWithoutReaping) {
  Process running = mustStart({.program = "sleep", .args = {"60"}});
  Process quick = mustStart({.program = "sh", .args = {"-c", "exit 4"}});
  ASSERT_GT(running.pid(), 0);
  ASSERT_GT(quick.pid(), 0);
  // The end of a child has no event of its own here; poll, under a guard
  // that only turns a hang into a failure.
  for (int i = 0; i < 60000 && !quick.hasExited(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(quick.hasExited());
  EXPECT_EQ(procState(quick.pid()), "Z") << "hasExited must not reap";
  EXPECT_FALSE(quick.exitStatus().has_value());
  auto st = quick.wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->code, 4);
  EXPECT_TRUE(quick.hasExited());
  EXPECT_FALSE(running.hasExited());
}

TEST(Process, DestroyingTheHandleOfARunningChildReapsIt) {
  pid_t pid;
  {
    Process p = mustStart({.program = "sleep", .args = {"60"}});
    pid = p.pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(procParent(pid), ::getpid());
    // A moved handle owns the child; the moved-from one must not act on it.
    Process moved = std::move(p);
    EXPECT_EQ(moved.pid(), pid);
  }
  int st = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(pid, &st, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the child was not reaped";
  // Gone from /proc, or (unlikely) reused by a process that is not ours.
  EXPECT_TRUE(procState(pid).empty() || procParent(pid) != ::getpid());
}

TEST(Process, ClosingStdinGivesEndOfFileWhileALaterChildRuns) {
  Process a = mustStart({.program = "cat"});
  ASSERT_GT(a.pid(), 0);
  // B is started after A; if A's pipe ends leaked into B, A would never
  // see end-of-file while B lives.
  Process b = mustStart({.program = "sh", .args = {"-c", "sleep 60"}});
  ASSERT_GT(b.pid(), 0);
  HangGuard guard(a.pid(), false);
  ASSERT_TRUE(writeAll(a.stdinFd(), "hello").has_value());
  a.closeStdin();
  EXPECT_EQ(a.stdinFd(), -1);
  auto out = readAll(a.stdoutFd());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "hello");
  auto st = a.wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->exited()) << st->text() << " (A was killed by the guard: it never saw end-of-file)";
  EXPECT_EQ(st->code, 0);
  EXPECT_FALSE(b.exitStatus().has_value());
  EXPECT_EQ(procParent(b.pid()), ::getpid()) << "B must still be running";
}

TEST(Process, GroupKillReachesTheGrandchild) {
  Process p = mustStart({.program = "sh", .args = {"-c", "sleep 60 & echo $!; wait"}, .newProcessGroup = true});
  ASSERT_GT(p.pid(), 0);
  HangGuard guard(p.pid(), true);
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos) {
    auto n = readSome(p.stdoutFd(), &c, 1);
    ASSERT_TRUE(n.has_value());
    ASSERT_EQ(*n, 1u) << "no pid line before end of stream";
    line += c;
  }
  pid_t grandchild = std::stoi(line);
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(::getpgid(p.pid()), p.pid());
  EXPECT_EQ(::getpgid(grandchild), p.pid());

  ASSERT_TRUE(p.killGroup(SIGKILL).has_value());
  auto st = p.wait();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGKILL);
  // The orphaned grandchild is reaped by whoever adopts it; it counts as
  // gone once it is no more or a zombie.
  std::string state = procState(grandchild);
  for (int i = 0; i < 6000 && !(state.empty() || state == "Z" || state == "X"); ++i) {
    std::this_thread::sleep_for(10ms);
    state = procState(grandchild);
  }
  EXPECT_TRUE(state.empty() || state == "Z" || state == "X") << "grandchild still in state " << state;
}

TEST(Process, KillGroupNeedsAGroupOfItsOwn) {
  Process p = mustStart({.program = "sleep", .args = {"60"}});
  ASSERT_GT(p.pid(), 0);
  auto r = p.killGroup(SIGKILL);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(::getpgid(p.pid()), ::getpgid(0)) << "the child stays in our group";
  // Our own group was not signalled: we are still here, and so is the child.
  EXPECT_FALSE(p.exitStatus().has_value());
}

TEST(Process, WriteToAChildThatHasGoneIsBrokenPipe) {
  Process p = mustStart({.program = "true"});
  ASSERT_GT(p.pid(), 0);
  ASSERT_TRUE(p.wait().has_value());
  auto r = writeAll(p.stdinFd(), std::string(1 << 20, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "write: broken pipe");
  const SystemError* se = as<SystemError>(r.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->errnum, EPIPE);
}

// We ignore SIGPIPE; a child must not inherit that, nor our blocked signals.
TEST(Process, ChildStartsWithDefaultSignals) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  Process p = mustStart({.program = "cat", .args = {"/proc/self/status"}});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GT(p.pid(), 0);
  auto out = readAll(p.stdoutFd());
  ASSERT_TRUE(out.has_value());
  auto field = [&](const std::string& name) -> unsigned long long {
    auto at = out->find("\n" + name + ":");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(out->substr(at + name.size() + 2), nullptr, 16);
  };
  EXPECT_EQ(field("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is ignored in the child";
  EXPECT_EQ(field("SigBlk") & (1ull << (SIGTERM - 1)), 0u) << "SIGTERM is blocked in the child";
  ASSERT_TRUE(p.wait().has_value());
}

}  // namespace
}  // namespace kavor::platform
