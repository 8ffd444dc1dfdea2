/*
 * Runs the language server as a child process and carries its traffic over the three standard
 * streams. Starting it yields a transport that owns the process handle, and every later read,
 * write, kill or wait goes through that handle.
 */
#include "lsp/transport.h"

#include <signal.h>

#include <utility>

#include "platform/format.h"
#include "platform/process.h"

namespace kavor::lsp {

using platform::fail;
using platform::Result;
using platform::Status;

namespace {

class ProcessTransport final : public Transport {
 public:
  explicit ProcessTransport(platform::Process p) : p_(std::move(p)) {}

  Result<std::size_t> read(char* buf, std::size_t n) override { return platform::readSome(p_.stdoutFd(), buf, n); }
  Result<std::size_t> readStderr(char* buf, std::size_t n) override {
    return platform::readSome(p_.stderrFd(), buf, n);
  }
  Status write(std::string_view bytes) override { return platform::writeAll(p_.stdinFd(), bytes); }
  Status closeInput() override {
    p_.closeStdin();
    return {};
  }
  bool finished() override { return p_.exitStatus().has_value(); }
  Status kill() override {
    // The whole group: the server may be a launcher with a native child
    // that holds our pipes.
    Status st = p_.killGroup(SIGKILL);
    // A server that has already ended counts as killed, so ending it twice is no error.
    if (!st && platform::is(st.error(), platform::errProcessFinished())) return {};
    return st;
  }
  void wait() override { (void)p_.wait(); }
  // The child is started as the leader of a new group, so its pid is also the group's id.
  int processGroup() const override { return static_cast<int>(p_.pid()); }

 private:
  platform::Process p_;
};

}  // namespace

Result<std::unique_ptr<Transport>> startServerProcess(const std::string& program, const std::string& script) {
  // The new group is what lets kill reach the server's own children without signalling the engine.
  Result<platform::Process> p = platform::startProcess(
      {.program = program, .args = {script, "--stdio"}, .dir = {}, .env = {}, .newProcessGroup = true});
  if (!p) return fail(platform::errorf("start server process: %w", p.error()));
  return std::unique_ptr<Transport>(new ProcessTransport(std::move(*p)));
}

}  // namespace kavor::lsp
