#pragma once
// The server binary over pipes, spoken to frame by frame, as a client
// process sees it: what is measured here includes the framing, the pipe and
// the server's own JSON writing.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "rpc/framing.h"
#include "rpc/io.h"
#include "support/paths.h"

extern char** environ;

namespace sysmlls::bench {

class Child {
 public:
  using Json = sysmlls::rpc::Json;
  using Clock = std::chrono::steady_clock;

  // The bundle's sysml-ls in --stdio mode with this library folder.
  explicit Child(const std::string& library)
      : Child({sysmlls::testing::bundleDir() + "/sysml-ls", "--stdio"}, {"SYSML_LS_LIBRARY=" + library}) {}

  // Any program (looked up on PATH) with the caller's environment plus
  // `environment` (NAME=value entries, which replace the caller's).
  Child(std::vector<std::string> argv, const std::vector<std::string>& environment) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      const bool replaced = std::any_of(environment.begin(), environment.end(),
                                        [&](const std::string& x) { return x.rfind(name, 0) == 0; });
      if (!replaced) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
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

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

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

  bool send(const Json& message) { return sysmlls::rpc::writeAll(in_, sysmlls::rpc::encodeFrame(message)); }

  bool notify(const std::string& method, Json params) {
    return send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }

  bool open(const std::string& uri, const std::string& text, bool kerml = false) {
    Json doc = {{"uri", uri}, {"languageId", kerml ? "kerml" : "sysml"}, {"version", ++version_}, {"text", text}};
    return notify("textDocument/didOpen", Json{{"textDocument", std::move(doc)}});
  }

  // Sends a request and returns its response; null when the server is gone
  // or silent for a minute. lastByteAt() is then when the response's last
  // byte was read, before it was parsed here.
  Json call(const std::string& method, Json params = Json::object()) {
    const int64_t id = ++lastId_;
    if (!send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}})) return nullptr;
    for (;;) {
      Json m = next();
      if (m.is_null()) return m;
      if (!m.contains("method") && m.value("id", int64_t{-1}) == id) return m;
    }
  }

  // Reads until the server publishes diagnostics for `uri`; false when it
  // is gone or silent for a minute.
  bool waitPublish(const std::string& uri) {
    for (;;) {
      Json m = next();
      if (m.is_null()) return false;
      if (m.value("method", std::string()) == "textDocument/publishDiagnostics" &&
          m["params"].value("uri", std::string()) == uri)
        return true;
    }
  }

  Clock::time_point lastByteAt() const { return lastByteAt_; }
  std::size_t lastFrameBytes() const { return lastFrameBytes_; }

 private:
  Json next() {
    for (;;) {
      const size_t header = buffer_.find("\r\n\r\n");
      if (header != std::string::npos) {
        const size_t length = std::stoul(buffer_.substr(16, header - 16));
        if (buffer_.size() >= header + 4 + length) {
          lastFrameBytes_ = length;
          Json m = Json::parse(buffer_.begin() + static_cast<std::ptrdiff_t>(header + 4),
                               buffer_.begin() + static_cast<std::ptrdiff_t>(header + 4 + length));
          buffer_.erase(0, header + 4 + length);
          return m;
        }
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return nullptr;
      // Whatever the pipe holds is taken in one read, as a client that
      // reads as fast as it can would.
      chunk_.resize(1 << 20);
      const ssize_t n = ::read(out_, chunk_.data(), chunk_.size());
      if (n <= 0) return nullptr;
      lastByteAt_ = Clock::now();
      buffer_.append(chunk_.data(), static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int64_t lastId_ = 0;
  int64_t version_ = 0;
  std::string buffer_;
  std::vector<char> chunk_;
  Clock::time_point lastByteAt_{};
  std::size_t lastFrameBytes_ = 0;
};

}  // namespace sysmlls::bench
