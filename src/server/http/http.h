#pragma once
// The plain request and response that guards, the router and handlers see.
// A component of its own below the handlers, so handlers need nothing of
// the server around them.
// The transport (Boost.Beast) stays behind these structs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/context.h"

namespace kavor::server {

struct Header {
  std::string name;
  std::string value;
};

// Header fields in arrival (or insertion) order. Names compare without
// regard to case; a name may repeat.
class Headers {
 public:
  // The first value of `name`, or nullopt.
  std::optional<std::string> get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> values(std::string_view name) const;
  bool has(std::string_view name) const;
  // Replaces every field of `name` with one.
  void set(std::string_view name, std::string value);
  // Adds one more field, keeping the ones already there.
  void add(std::string_view name, std::string value);
  void remove(std::string_view name);
  const std::vector<Header>& all() const { return fields_; }

 private:
  std::vector<Header> fields_;
};

bool equalFoldASCII(std::string_view a, std::string_view b);

struct QueryParam {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string path;    // percent-decoded path of the target
  std::string target;  // the raw request target, query included
  std::vector<QueryParam> query;
  Headers headers;
  std::optional<std::uint64_t> contentLength;  // declared length, if any
  bool chunked = false;                        // a body of unknown length follows
  std::vector<std::pair<std::string, std::string>> pathParams;

  // Set by the router for PUT, POST and PATCH before the handler runs: the
  // body, or the failure that reading it gave (errBodyTooLarge past the cap).
  std::string body;
  std::optional<platform::Error> bodyError;

  // Ends when the client goes away while the handler runs (and once the
  // answer is written). Handlers derive their deadlines from it.
  platform::Context context;

  // The cap the body-limit guard chose; nullopt leaves the body unbounded.
  std::optional<std::uint64_t> bodyLimit;

  // Transport hooks. `readBody` reads the whole body under a limit;
  // `watchClose` starts watching for the client going away. Both may be empty
  // (requests built by tests).
  std::function<platform::Result<std::string>(std::optional<std::uint64_t> limit)> readBody;
  std::function<void()> watchClose;

  // First value of a query parameter.
  std::optional<std::string> queryValue(std::string_view name) const;
  // A path parameter ({projectId}); empty when absent.
  std::string pathValue(std::string_view name) const;
  // The first cookie named `name`.
  std::optional<std::string> cookie(std::string_view name) const;
  // Whether the request may carry a body the handler has not read.
  bool hasBody() const { return chunked || contentLength.value_or(0) > 0; }
};

// Whether the transport reads a request's body before a worker sees the
// request, and under which cap (none: nullopt).
struct BodyAdmission {
  bool read = true;
  std::optional<std::uint64_t> cap;
};

// What reading a body past its cap fails with.
const platform::Error& errBodyTooLarge();

// A connection handed over by the transport (see Response::takeover); its
// definition, with the socket and what was read, is in connection.h, which
// only code that speaks another protocol on the socket includes.
struct Connection;
struct Response;

// A wait a handler hands back instead of holding its worker (a long poll):
// the transport calls `step` on a worker once every `interval`, holding no
// worker in between, until `step` gives true, having filled the answer.
// Once the request's context ends (the client went away) `step` is not
// called again and nothing is written. `finish` holds what the layers
// around the handler still do once the wait is over (compression of the
// answer, the log line), in the order added; it runs either way.
struct Waiting {
  std::chrono::steady_clock::duration interval;
  std::function<bool(Response&)> step;
  std::vector<std::function<void(Response&)>> finish;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // The connection is closed once the answer is written.
  bool closeAfter = false;
  // Set by a handler that takes the connection over (the WebSocket upgrade
  // on GET /ws, after the guards): instead of writing this answer, the
  // transport hands the connection to it and forgets it.
  std::function<void(Connection&&)> takeover;
  // Set by a handler that waits before it can answer (see Waiting).
  std::shared_ptr<Waiting> waiting;
};

// Adds what a layer around the handler does to the answer: now, or once the
// answer's wait is over.
void afterAnswer(Response& res, std::function<void(Response&)> touch);

// Runs the answer's wait (if any) to its end on this thread, for callers
// without a transport: steps every interval until one fills the answer or
// the request's context ends (the answer is then left empty), then the
// finishing touches.
void runWaiting(const Request& req, Response& res);

using Handler = std::function<void(Request&, Response&)>;

// The router's plain not-found answer.
void writeNotFound(Response& res);

// Splits a raw query string into name/value pairs (percent- and
// plus-decoded), in order.
std::vector<QueryParam> parseQuery(std::string_view rawQuery);

}  // namespace kavor::server
