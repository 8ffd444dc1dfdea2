#pragma once
// The byte pipes between the client and a language server. The client only
// ever sees this interface, so tests can put a scripted peer on the other
// end (in memory, on a socket pair) instead of a child process.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kavor::lsp {

class Transport {
 public:
  virtual ~Transport() = default;

  // The server's output: at most n bytes, 0 at its end. Only the read task
  // calls this.
  virtual platform::Result<std::size_t> read(char* buf, std::size_t n) = 0;
  // The server's error output, the same way; only the copier calls this.
  // A transport without one returns 0 at once.
  virtual platform::Result<std::size_t> readStderr(char* buf, std::size_t n) = 0;
  // Writes every byte to the server's input. Calls are serialised by the
  // client.
  virtual platform::Status write(std::string_view bytes) = 0;
  // Ends the server's input. Never called during a write.
  virtual platform::Status closeInput() = 0;
  // Whether the server has already gone (its process was reaped).
  virtual bool finished() = 0;
  // Ends the server and everything it started, without waiting.
  virtual platform::Status kill() = 0;
  // Waits until the server has ended; the outcome is not reported.
  virtual void wait() = 0;
  // The server's process group, or -1 when it runs in no process.
  virtual int processGroup() const { return -1; }
};

// A server run as `program script --stdio` in a process group of its own,
// looked up on PATH when `program` holds no "/", with three close-on-exec
// pipes and the engine's working folder and environment. Errors: "start
// server process: %w" when it cannot be started.
platform::Result<std::unique_ptr<Transport>> startServerProcess(const std::string& program,
                                                                const std::string& script);

}  // namespace kavor::lsp
