/*
 * Plays the server end of an LSP conversation inside the test process, using two Unix socket
 * pairs: one for framed JSON in both directions, one for stderr text. The client ends leave
 * through transport(), and start() runs a thread that cuts the input into frames, logs each one
 * and passes it to the handler. Handlers and tests answer through senders that all end in
 * writeRaw(), serialised by writeMu_. The log, document texts, counters and end-of-input flag are
 * shared with test threads under mu_, and cv_ wakes those waiting for a message.
 */
#include "scripted_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include "lsp/framing.h"
#include "platform/process.h"

namespace kavor::lsp::test {

using platform::Result;
using platform::Status;
using namespace std::chrono_literals;

namespace {

// Turns a hang into a failure; never reached when things work.
constexpr auto kGuard = 60s;

// Ignore SIGPIPE in this test binary, as the engine does at start.
const bool kSigpipeIgnored = [] {
  platform::ignoreSigpipe();
  return true;
}();

// A send may accept only part of the data, so the view shrinks until it is empty: if 4 of 10 bytes
// go out, the next round offers the last 6. MSG_NOSIGNAL turns a closed far end into an error
// return instead of a signal.
Status sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::fail(platform::systemError("write", errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Returns 0 at end of stream, which callers must tell apart from an error.
Result<std::size_t> readFd(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t k = ::read(fd, buf, n);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno == EINTR) continue;
    return platform::fail(platform::systemError("read", errno));
  }
}

// Owns both descriptors and closes them on destruction. No process stands behind it, so wait()
// returns at once and finished() reports only whether kill() was called.
class SocketTransport final : public Transport {
 public:
  SocketTransport(int io, int err) : io_(io), err_(err) {}
  ~SocketTransport() override {
    ::close(io_);
    ::close(err_);
  }
  Result<std::size_t> read(char* buf, std::size_t n) override { return readFd(io_, buf, n); }
  Result<std::size_t> readStderr(char* buf, std::size_t n) override { return readFd(err_, buf, n); }
  Status write(std::string_view bytes) override { return sendAll(io_, bytes); }
  // Half-close: the peer reads end of input, while its remaining replies can still be read here.
  Status closeInput() override {
    ::shutdown(io_, SHUT_WR);
    return {};
  }
  bool finished() override { return killed_; }
  Status kill() override {
    // The flag is set first, so a reader woken by the shutdown already finds finished() true.
    // Shutting down rather than closing keeps the descriptor numbers reserved until the destructor
    // runs.
    killed_ = true;
    ::shutdown(io_, SHUT_RDWR);
    ::shutdown(err_, SHUT_RDWR);
    return {};
  }
  void wait() override {}

 private:
  int io_;
  int err_;
  std::atomic<bool> killed_{false};
};

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return readFd(fd_, buf, n); }

 private:
  int fd_;
};

}  // namespace

ScriptedPeer::ScriptedPeer() {
  int io[2];
  int err[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, io), 0);
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err), 0);
  ioPeer_ = io[0];
  ioClient_ = io[1];
  errPeer_ = err[0];
  errClient_ = err[1];
}

// The order matters: shutdown wakes a readLoop() blocked in read, join waits for it to leave, and
// only then are the descriptors closed. The client ends are still held here only if transport()
// was not called.
ScriptedPeer::~ScriptedPeer() {
  ::shutdown(ioPeer_, SHUT_RDWR);
  ::shutdown(errPeer_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(ioPeer_);
  ::close(errPeer_);
  if (ioClient_ >= 0) ::close(ioClient_);
  if (errClient_ >= 0) ::close(errClient_);
}

// Ownership of the client ends moves to the returned object, so this can be called only once; the
// -1 values stop the destructor from closing them again.
std::unique_ptr<Transport> ScriptedPeer::transport() {
  auto t = std::make_unique<SocketTransport>(ioClient_, errClient_);
  ioClient_ = -1;
  errClient_ = -1;
  return t;
}

// The handler is stored before the thread exists, so readLoop() can use it without a lock.
void ScriptedPeer::start(Handler handler) {
  handler_ = std::move(handler);
  thread_ = std::thread([this] { readLoop(); });
}

void ScriptedPeer::readLoop() {
  // A frame reader of our own that also keeps the raw header.
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t headerEnd;
    // One read can bring half a header or several frames, so bytes left in the buffer are searched
    // before more are read.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      Result<std::size_t> n = readFd(ioPeer_, chunk, sizeof chunk);
      if (!n || *n == 0) {
        std::lock_guard lock(mu_);
        inputEnded_ = true;
        cv_.notify_all();
        return;
      }
      buffer.append(chunk, *n);
    }
    Received r;
    r.header = buffer.substr(0, headerEnd + 4);
    std::size_t length = 0;
    std::size_t at = r.header.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", and stoul stops at the carriage return. Without that
    // header the length stays 0 and the body is empty.
    if (at != std::string::npos) length = std::stoul(r.header.substr(at + 16));
    buffer.erase(0, headerEnd + 4);
    while (buffer.size() < length) {
      Result<std::size_t> n = readFd(ioPeer_, chunk, sizeof chunk);
      if (!n || *n == 0) {
        std::lock_guard lock(mu_);
        inputEnded_ = true;
        cv_.notify_all();
        return;
      }
      buffer.append(chunk, *n);
    }
    r.body = buffer.substr(0, length);
    buffer.erase(0, length);
    // A body that does not parse is still logged, with its raw text but no method or id.
    if (Result<Json> v = platform::parseJSON(r.body)) r.message = std::move(*v);
    if (r.message.is_object()) {
      if (r.message.contains("method")) r.method = r.message["method"].get<std::string>();
      if (r.message.contains("id")) r.id = r.message["id"];
      if (r.message.contains("params") && r.message["params"].is_object() &&
          r.message["params"].contains("textDocument")) {
        r.uri = r.message["params"]["textDocument"].value("uri", "");
      }
    }
    {
      // The lock is released before the handler runs, because a handler may take mu_ itself, as
      // defaultHandle() does.
      std::lock_guard lock(mu_);
      log_.push_back(r);
    }
    if (handler_) handler_(*this, r);
    {
      // Announce after handling, so that a test that waited for a message
      // also sees what the handler did about it.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    }
  }
}

// The body is framed without being checked, so a test can send invalid JSON in a correct frame;
// writeRaw() skips the framing too.
void ScriptedPeer::sendBody(const std::string& body) { writeRaw(frame(body)); }

void ScriptedPeer::send(const Json& message) { sendBody(platform::writeJSON(message)); }

void ScriptedPeer::reply(const Json& id, const Json& result) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["result"] = result;
  send(m);
}

void ScriptedPeer::replyError(const Json& id, std::int64_t code, const std::string& message) {
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["error"] = Json::object({{"code", code}, {"message", message}});
  send(m);
}

void ScriptedPeer::publish(const std::string& uri, const Json& diagnostics, std::optional<Json> version) {
  Json params = Json::object();
  params["uri"] = uri;
  params["diagnostics"] = diagnostics;
  if (version) params["version"] = *version;
  Json m = Json::object();
  m["jsonrpc"] = "2.0";
  m["method"] = "textDocument/publishDiagnostics";
  m["params"] = params;
  send(m);
}

// The lock keeps frames whole when the handler thread and a test thread send at once.
void ScriptedPeer::writeRaw(const std::string& bytes) {
  std::lock_guard lock(writeMu_);
  (void)sendAll(ioPeer_, bytes);
}

void ScriptedPeer::writeStderr(const std::string& text) { (void)sendAll(errPeer_, text); }

// Ends only the sending direction, so readLoop() goes on receiving from the client.
void ScriptedPeer::closeOutput() {
  ::shutdown(errPeer_, SHUT_WR);
  std::lock_guard lock(writeMu_);
  ::shutdown(ioPeer_, SHUT_WR);
}

// Ends both directions, so readLoop() stops as well and sets inputEnded_.
void ScriptedPeer::hangUp() {
  ::shutdown(errPeer_, SHUT_RDWR);
  std::lock_guard lock(writeMu_);
  ::shutdown(ioPeer_, SHUT_RDWR);
}

// Counts from 1 over the whole log, not from the previous call: after didOpen, didChange,
// didChange, asking for didChange with nth 2 gives the third entry. On timeout the test is marked
// failed and an empty Received comes back.
Received ScriptedPeer::waitFor(const std::string& method, int nth) {
  std::unique_lock lock(mu_);
  Received found;
  bool ok = cv_.wait_for(lock, kGuard, [&] {
    int seen = 0;
    for (const Received& r : log_) {
      if (r.method == method && ++seen == nth) {
        found = r;
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(ok) << "the peer never received " << method << " #" << nth;
  return found;
}

void ScriptedPeer::waitInputEnd() {
  std::unique_lock lock(mu_);
  EXPECT_TRUE(cv_.wait_for(lock, kGuard, [&] { return inputEnded_; })) << "the peer's input never ended";
}

std::vector<Received> ScriptedPeer::log() {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::string> ScriptedPeer::methods() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Received& r : log_) out.push_back(r.method);
  return out;
}

std::map<std::string, std::string> ScriptedPeer::texts() {
  std::lock_guard lock(mu_);
  return texts_;
}

int ScriptedPeer::publications() {
  std::lock_guard lock(mu_);
  return publications_;
}

Json markerDiagnostics(const std::string& text) {
  Json list = Json::array();
  std::istringstream in(text);
  std::string line;
  std::int64_t n = 0;
  while (std::getline(in, line)) {
    if (line.find("ERROR") != std::string::npos) {
      Json range = Json::object({{"start", Json::object({{"line", n}, {"character", 0}})},
                                 {"end", Json::object({{"line", n}, {"character", static_cast<std::int64_t>(line.size())}})}});
      list.push_back(Json::object({{"range", range}, {"severity", 1}, {"message", "marker"}}));
    }
    ++n;
  }
  return list;
}

void ScriptedPeer::defaultHandle(const Received& r, bool nameVersion) {
  // Mixing an lvalue with a temporary makes the conditional yield a copy, which the reference
  // keeps alive until the function returns.
  const Json& params = r.message.is_object() && r.message.contains("params") ? r.message["params"] : Json();
  if (r.method == "initialize") {
    reply(r.id, Json::object({{"capabilities", Json::object()}}));
  } else if (r.method == "shutdown") {
    reply(r.id, nullptr);
  } else if (r.method == "textDocument/didOpen" || r.method == "textDocument/didChange") {
    std::string text = r.method == "textDocument/didOpen" ? params["textDocument"]["text"].get<std::string>()
                                                          : params["contentChanges"][0]["text"].get<std::string>();
    {
      // State is updated before publishing, so a client that has seen the diagnostics also finds
      // texts() and publications() current. The lock ends first, so the socket write does not hold
      // mu_.
      std::lock_guard lock(mu_);
      texts_[r.uri] = text;
      ++publications_;
    }
    publish(r.uri, markerDiagnostics(text),
            nameVersion ? std::optional<Json>(params["textDocument"]["version"]) : std::nullopt);
  } else if (r.method == "textDocument/didClose") {
    std::lock_guard lock(mu_);
    texts_.erase(r.uri);
  } else if (r.method == "sysml/model") {
    replyError(r.id, -32603, "no model for " + r.uri);
  } else if (r.method == "textDocument/documentSymbol") {
    reply(r.id, Json::array());
  } else if (!r.id.is_null() && !r.method.empty()) {
    replyError(r.id, -32601, "method not found: " + r.method);
  }
}

}  // namespace kavor::lsp::test
