// Resident memory of the server process, as "sysml-ls/state" reports it
// (residentBytes): with the library loaded and nothing open, and with the
// 208 files beside the library open. Targets: < 200 MB idle; < 300 MB with
// the whole corpus open. Measured once per run; the time is not a target.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_corpus.h"
#include "rpc/framing.h"
#include "support/paths.h"

extern char** environ;

namespace {

using sysmlls::rpc::Json;

// The server binary over pipes, spoken to frame by frame.
class Child {
 public:
  explicit Child(const std::string& library) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = {"SYSML_LS_LIBRARY=" + library};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("SYSML_LS_LIBRARY=", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = sysmlls::testing::bundleDir() + "/sysml-ls";
    std::string stdio = "--stdio";
    char* argv[] = {program.data(), stdio.data(), nullptr};
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      pid_ = -1;
      return;
    }
    in_ = in[1];
    out_ = out[0];
  }

  ~Child() {
    if (pid_ < 0) return;
    send(Json{{"jsonrpc", "2.0"}, {"method", "exit"}});
    ::close(in_);
    ::close(out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  bool started() const { return pid_ > 0; }

  bool send(const Json& message) {
    const std::string s = sysmlls::rpc::encodeFrame(message);
    size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::write(in_, s.data() + done, s.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Sends a request and returns its response; null when the server is gone
  // or silent for a minute.
  Json call(const std::string& method, Json params = Json::object()) {
    const int64_t id = ++lastId_;
    if (!send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}})) return nullptr;
    for (;;) {
      Json m = next();
      if (m.is_null()) return m;
      if (!m.contains("method") && m.value("id", int64_t{-1}) == id) return m;
    }
  }

 private:
  Json next() {
    for (;;) {
      const size_t header = buffer_.find("\r\n\r\n");
      if (header != std::string::npos) {
        const size_t length = std::stoul(buffer_.substr(16, header - 16));
        if (buffer_.size() >= header + 4 + length) {
          Json m = Json::parse(buffer_.substr(header + 4, length));
          buffer_.erase(0, header + 4 + length);
          return m;
        }
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return nullptr;
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int64_t lastId_ = 0;
  std::string buffer_;
};

void residentMemory(benchmark::State& state, bool wholeCorpus) {
  const std::string library = sysmlls::bench::libraryFolder();
  if (library.empty() || sysmlls::bench::nonLibraryFiles().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  double megabytes = 0;
  for (auto _ : state) {
    Child child(library);
    if (!child.started() || child.call("initialize", Json{{"processId", nullptr}}).is_null()) {
      state.SkipWithError("the server did not start");
      return;
    }
    if (wholeCorpus) {
      int64_t version = 0;
      for (const auto& f : sysmlls::bench::nonLibraryFiles()) {
        Json doc = {{"uri", f.uri}, {"languageId", f.kerml ? "kerml" : "sysml"}, {"version", ++version}, {"text", f.text}};
        child.send(Json{{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"}, {"params", {{"textDocument", doc}}}});
      }
    }
    const Json reply = child.call("sysml-ls/state");
    if (reply.is_null() || !reply.contains("result")) {
      state.SkipWithError("no state answer");
      return;
    }
    megabytes = static_cast<double>(reply["result"]["residentBytes"].get<int64_t>()) / 1e6;
    child.call("shutdown");
  }
  state.counters["resident_MB"] = megabytes;
  state.counters["target_MB"] = wholeCorpus ? 300 : 200;
}

void BM_ResidentIdleWithLibrary(benchmark::State& state) { residentMemory(state, false); }
BENCHMARK(BM_ResidentIdleWithLibrary)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResidentWholeCorpusOpen(benchmark::State& state) { residentMemory(state, true); }
BENCHMARK(BM_ResidentWholeCorpusOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
