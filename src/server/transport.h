#pragma once
// The HTTP/1.1 transport: accepts connections (a bounded number per client
// address), reads request headers and admitted bodies under timeouts on the
// I/O threads, runs each request on the task pool (or, for the few cheap
// ones, on the I/O thread), runs the waits that handlers hand back without
// holding a worker, and writes the answer. The handler sees only the plain
// structs of http.h.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "server/http/http.h"

namespace kavor::server {

struct TransportSettings {
  std::string address = "127.0.0.1:8080";  // host ":" port; port 0 picks one
  // From the start of waiting for a request's header to its end.
  std::chrono::nanoseconds readHeaderTimeout = std::chrono::seconds(5);
  // From one byte of a request body to the next; a body that stalls longer
  // closes its connection unanswered.
  std::chrono::nanoseconds readBodyTimeout = std::chrono::seconds(10);
  // From the start of a request body to its last byte, however steadily it
  // drips in; past it the answer is 408 "body_too_slow" and the connection
  // closes.
  std::chrono::nanoseconds readBodyDeadline = std::chrono::seconds(120);
  std::size_t maxWorkers = 512;
  // Connections one client address may hold open at once (at most half the
  // process's descriptor limit), and connections from every address
  // together (at most the descriptor limit less a reserve for files, the
  // language server and health checks). A WebSocket keeps its connection's
  // place for as long as it is open. A connection past either cap is
  // answered 503 "too_many_connections" with "Retry-After" and closed, so
  // that one client cannot starve the others and many cannot starve the
  // engine; a few of them are still read, so that a request answered inline
  // (health) gets its answer.
  std::size_t maxConnectionsPerClient = 1024;
  std::size_t maxConnections = 4096;
  // Whether a request's body is read, and under which cap (see
  // admitBody); empty: every body of PUT, POST and PATCH is read uncapped.
  // Bodies are read on the I/O threads, before a worker sees the request.
  std::function<BodyAdmission(const Request&)> admitBody = {};
  // Requests answered on the I/O thread itself, never queued behind the
  // workers: only cheap handlers that never block (health).
  std::function<bool(const Request&)> answerInline = {};
  int ioThreads = 2;
  // The request line and header fields together; past it the answer is 431.
  // The HTTP parser cannot hold one field of 64 KiB or more and throws on
  // it, so the limit stays below that.
  std::size_t headerLimit = 64 << 10;
};

// Opens a listener on `address` with the server's own socket options and
// closes it again: whether the server could listen there now.
platform::Status probeListen(const std::string& address);

class HttpServer {
 public:
  HttpServer(TransportSettings settings, Handler root);
  ~HttpServer();  // stops serving and waits for running requests
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Resolves the address, opens the listener and starts serving in the
  // background. Fails for a malformed address or port, or when the port
  // cannot be bound.
  platform::Status listen();
  // The bound port (after listen).
  int port() const;
  // Blocks until shutdown.
  void wait();
  void shutdown();

  struct Impl;  // the transport's own; defined with the connection code

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavor::server
