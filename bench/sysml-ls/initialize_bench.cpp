// Start-up: from starting the process to the "initialize" answer, the way
// the engine starts the server (node launcher) and the binary alone.
// Target: the answer arrives < 200 ms after the process starts.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "support/paths.h"

extern char** environ;

namespace {

const std::string kBundle = sysmlls::testing::bundleDir();

std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Starts the program, writes "initialize", and returns the seconds until
// the whole answer has been read; negative on failure.
double startAndInitialize(std::vector<std::string> argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return -1;
  }
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":null}})";
  double seconds = -1;
  if (writeAll(in[1], frame(init))) {
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      const size_t header = got.find("\r\n\r\n");
      if (header != std::string::npos) {
        const size_t length = std::stoul(got.substr(16, header - 16));
        if (got.size() >= header + 4 + length) {
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          break;
        }
      }
    }
  }
  (void)writeAll(in[1], frame(R"({"jsonrpc":"2.0","method":"exit"})"));
  ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return seconds;
}

void run(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const double s = startAndInitialize(argv);
    if (s < 0) {
      state.SkipWithError("the server did not answer initialize");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["target_ms"] = 200;
}

void BM_InitializeThroughLauncher(benchmark::State& state) {
  run(state, {"node", kBundle + "/server.js", "--stdio"});
}
BENCHMARK(BM_InitializeThroughLauncher)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InitializeBinary(benchmark::State& state) { run(state, {kBundle + "/sysml-ls", "--stdio"}); }
BENCHMARK(BM_InitializeBinary)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
