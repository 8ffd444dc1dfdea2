/*
 * Runs a child process for tests and bounds how long a test may wait for it. start launches the
 * program, wait polls for its exit until a guard expires, and the destructor kills a child that
 * has not been reaped. runProgram builds on these: it closes the child's input, drains both output
 * pipes side by side, then spends what is left of the guard on the exit.
 */
#include "transcript/child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sysmlls::testing {

namespace platform = kavor::platform;

std::unique_ptr<Child> Child::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  platform::ignoreSigpipe();
  platform::ProcessOptions options;
  options.program = argv.at(0);
  options.args.assign(argv.begin() + 1, argv.end());
  for (const auto& e : env) {
    const auto eq = e.find('=');
    // Splits at the first '=', so "A=b=c" sets A to "b=c"; an entry without '=' becomes a name
    // with an empty value.
    options.env.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
  }
  options.newProcessGroup = true;
  auto p = platform::startProcess(options);
  if (!p) return nullptr;
  return std::unique_ptr<Child>(new Child(std::move(*p)));
}

Child::~Child() { kill(); }

std::optional<int> Child::wait(std::chrono::milliseconds guard) {
  if (!process_.exitStatus()) {
    // The platform's wait blocks; look first, without reaping, so that the
    // guard can stop a stuck test.
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
      siginfo_t info{};
      const int r = ::waitid(P_PID, static_cast<id_t>(process_.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
      // With WNOHANG a child that still runs also gives 0, but leaves si_pid at 0, so the pid
      // tells the two apart.
      if (r == 0 && info.si_pid == process_.pid()) break;
      if (r < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  auto status = process_.wait();
  if (!status) return std::nullopt;
  // A child ended by SIGKILL (9) gives 137.
  return status->exited() ? status->code : 128 + status->signal;
}

void Child::kill() {
  if (process_.pid() <= 0) return;
  if (!process_.exitStatus()) {
    (void)process_.killGroup(SIGKILL);
    (void)process_.wait();
  }
}

void Child::killGroup() { (void)process_.killGroup(SIGKILL); }

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds guard) {
  RunResult result;
  auto child = Child::start(argv, env);
  if (!child) return result;
  child->closeStdin();
  const auto deadline = std::chrono::steady_clock::now() + guard;
  int fds[2] = {child->stdoutFd(), child->stderrFd()};
  std::string* sinks[2] = {&result.out, &result.err};
  bool open[2] = {true, true};
  // Reading one stream to its end first could hang: the child may block on the other pipe once
  // that is full.
  while ((open[0] || open[1]) && std::chrono::steady_clock::now() < deadline) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      p[n] = {fds[i], POLLIN, 0};
      // Once stdout has ended, slot 0 holds stream 1, so results go back through this map.
      which[n++] = i;
    }
    if (::poll(p, n, 100) <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        open[which[k]] = false;
      } else {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      }
    }
  }
  // Output that ends 3 s into a 20 s guard leaves 17 s for the exit; past the deadline this is 0,
  // and wait still looks once.
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                             std::chrono::milliseconds(0));
  if (const auto status = child->wait(left)) result.status = *status;
  return result;
}

}  // namespace sysmlls::testing
