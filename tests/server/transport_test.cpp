// The transport and the router through the real server on loopback: body
// reading, method answers, compression, failure recovery, concurrency,
// client disconnects and the read-header timeout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "platform/process.h"
#include "server/handlers/model_revision.h"
#include "support/temp_dir.h"
#include "support/log_capture.h"
#include "platform/context.h"
#include "server/http/connection.h"

#include <boost/asio/write.hpp>
#include <boost/url/url.hpp>

namespace kavor::server {
namespace {

using testing::answerJSON;
using testing::row;

// A chunked body declares no length, so the server can learn its size only by counting while it
// reads. The test pins what follows the first byte past the cap: a 413 that names the limit, a
// handler left untouched, and a closed connection, since unread chunks may still be on their way
// and would stand before any next request.
TEST(Transport, ChunkedBodyPastTheCapIsRefusedAsADeclaredOneAndClosesTheConnection) {
  std::atomic<bool> reached{false};
  // `reached` is captured by reference and declared ahead of `srv`, so it is destroyed after the
  // server whose handler writes to it.
  auto srv = testing::startServer(
      testing::localConfig(),
      {row("POST", "/api/upload", Group::api, [&](Request& req, Response& res) {
        reached = true;
        if (req.bodyError) {
          answerJSON(res, R"({"status":"body_unreadable"})", 400);
          return;
        }
        answerJSON(res, "{\"size\":" + std::to_string(req.body.size()) + "}");
      })});
  ASSERT_TRUE(srv);

  struct Case {
    const char* name;
    size_t size;
    int want;
    bool refused;
  };
  // The cap is 8 MiB, 8 * 1048576 = 8388608 bytes, and it is inclusive: that size passes and
  // 8388609 does not.
  const Case cases[] = {
      {"at the cap", 8388608, 200, false},
      {"one byte past the cap", 8388609, 413, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reached = false;
    test::HttpConnection conn(srv->port());
    ASSERT_TRUE(conn.send(test::requestText("POST", "/api/upload", {{"Transfer-Encoding", "chunked"}}, "", srv->port())));
    // 1 MiB chunks; the server may stop reading (and close) once past the
    // cap, so a failed send is fine there.
    size_t left = c.size;
    const std::string block(1 << 20, 'z');
    bool sent = true;
    while (left > 0 && sent) {
      // Each turn sends one chunk as hex size, data and line end. At the cap that makes eight
      // chunks headed 100000; the second row adds a ninth, headed 1, with the single byte that
      // crosses the line.
      size_t n = std::min(left, block.size());
      char head[32];
      std::snprintf(head, sizeof head, "%zx\r\n", n);
      sent = conn.send(head) && conn.send(std::string_view(block).substr(0, n)) && conn.send("\r\n");
      left -= n;
    }
    if (sent) conn.send("0\r\n\r\n");
    auto reply = conn.read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.want);
    EXPECT_EQ(reply->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reached.load(), !c.refused) << "a body past the cap never reaches the handler";
    if (c.refused) {
      EXPECT_EQ(reply->body, R"({"status":"request_too_large","limitBytes":8388608})");
      EXPECT_EQ(reply->header("Content-Type"), "application/json");
      EXPECT_EQ(reply->header("Connection"), "close");
      EXPECT_TRUE(conn.waitClosed());
    } else {
      EXPECT_EQ(reply->body, R"({"size":8388608})");
    }
  }
}

// The client holds its body back until the server answers the Expect header. The server must
// therefore settle what it can from the headers alone, here the declared length, before it invites
// the body with 100 Continue.
TEST(Transport, ExpectContinueOnlyAfterTheGuards) {
  auto srv = testing::startServer(testing::localConfig(),
                                  {row("POST", "/api/echo", Group::api, [](Request& req, Response& res) {
                                    answerJSON(res, req.body);
                                  })});
  ASSERT_TRUE(srv);
  {
    SCOPED_TRACE("admitted: 100 Continue, then the answer");
    test::HttpConnection conn(srv->port());
    ASSERT_TRUE(conn.send(test::requestText("POST", "/api/echo", {{"Expect", "100-continue"}, {"Content-Length", "2"}},
                                            "", srv->port())));
    // The interim answer arrives before any body byte is sent.
    auto go = conn.read(false, true);
    ASSERT_TRUE(go);
    EXPECT_EQ(go->status, 100);
    ASSERT_TRUE(conn.send("{}"));
    auto reply = conn.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "{}");
  }
  {
    SCOPED_TRACE("refused by the cap: no 100 Continue, the body is never read");
    test::HttpConnection conn(srv->port());
    ASSERT_TRUE(conn.send(test::requestText("POST", "/api/echo",
                                            {{"Expect", "100-continue"}, {"Content-Length", "8388609"}}, "",
                                            srv->port())));
    auto reply = conn.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(conn.waitClosed());
  }
}

// Checks how path and method together pick the answer: a known path under another method gives 405
// with an Allow header naming the methods that would work, and a path no route matches gives 404
// whatever the method.
TEST(Transport, MethodAnswers) {
  Handler ok = [](Request&, Response& res) { answerJSON(res, "{}"); };
  Handler front = [](Request& req, Response& res) {
    res.headers.set("Content-Type", "text/plain; charset=utf-8");
    res.body = "front " + req.method + " " + req.path;
  };
  std::vector<Route> routes = {
      row("GET", "/health", Group::top, ok),
      row("GET", "/api/one", Group::api, ok),
      row("GET", "/api/two", Group::api, ok),
      row("POST", "/api/two", Group::api, ok),
      row("GET", "/api/sysmlv2/projects/{projectId}/elements/{elementId}", Group::sysmlv2,
          [](Request& req, Response& res) { answerJSON(res, req.pathValue("projectId") + "/" + req.pathValue("elementId")); }),
  };
  config::EngineConfig cfg = testing::localConfig();
  ServerOptions options;
  options.routes = routes;
  auto started = startLocal(cfg, options);
  ASSERT_TRUE(started);
  auto& srv = *started;
  (void)front;

  struct Case {
    const char* name;
    std::string method, target;
    int want;
    std::vector<std::string> allow;
    std::string body;
  };
  const std::string kRefused = "{\"status\":\"method_not_allowed\"}\n";
  // /api/two is registered twice, for GET and for POST, so a DELETE must list both. In the row on
  // decoding, %6F is the letter o, so /api/%6Fne has to reach the /api/one route: matching works
  // on the decoded path. A {name} segment stops at a slash, so p1/x does not fit projectId.
  const Case cases[] = {
      {"GET-only api route asked with POST", "POST", "/api/one", 405, {"GET"}, kRefused},
      {"two methods", "DELETE", "/api/two", 405, {"GET", "POST"}, kRefused},
      {"top-level route asked with POST", "POST", "/health", 405, {"GET"}, kRefused},
      {"unknown api path", "GET", "/api/one/more", 404, {}, "404 page not found\n"},
      {"the group root", "GET", "/api", 404, {}, "404 page not found\n"},
      {"front end until it exists", "GET", "/index.html", 404, {}, "404 page not found\n"},
      {"front end, any method", "DELETE", "/some/page", 404, {}, "404 page not found\n"},
      {"path parameters", "GET", "/api/sysmlv2/projects/p1/elements/e-2", 200, {}, "p1/e-2"},
      {"a parameter is one segment", "GET", "/api/sysmlv2/projects/p1/x/elements/e", 404, {}, "404 page not found\n"},
      {"percent-decoded path", "GET", "/api/%6Fne", 200, {}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = test::httpRequest(srv->port(), c.method, c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.want);
    EXPECT_EQ(reply->headerValues("Allow"), c.allow);
    EXPECT_EQ(reply->body, c.body);
    if (c.want == 404) {
      EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// Compression depends on three things at once: the route's place under /api, the content type of
// the answer and what the client accepts. The rows vary them in turn and check both the coding and
// the Vary header.
TEST(Transport, Compression) {
  const std::string json = "{\"items\":[" + std::string(2000, '1') + "]}";
  auto typed = [](std::string type, std::string body) {
    return [type, body](Request&, Response& res) {
      res.headers.set("Content-Type", type);
      res.body = body;
    };
  };
  auto srv = testing::startServer(testing::localConfig(),
                                  {
                                      row("GET", "/top/json", Group::top, typed("application/json", json)),
                                      row("GET", "/api/json", Group::api, typed("application/json; charset=utf-8", json)),
                                      row("GET", "/api/png", Group::api, typed("image/png", json)),
                                      row("GET", "/api/svg", Group::api, typed("image/svg+xml", json)),
                                      row("GET", "/api/empty", Group::api, typed("application/json", "")),
                                      row("GET", "/api/sysmlv2/projects", Group::sysmlv2, typed("application/json", json)),
                                  });
  ASSERT_TRUE(srv);
  struct Case {
    const char* name;
    std::string target, accept;
    std::string wantCoding;  // empty: not compressed
    // Vary is wanted wherever another client could have got another form, even when this answer
    // went out plain, as with identity; a shared cache could otherwise hand one client's form to
    // the next. Where compression is not considered, as for PNG or /top/json, the header must be
    // absent.
    bool wantVary;
  };
  const Case cases[] = {
      {"gzip", "/api/json", "gzip, deflate, br", "gzip", true},
      {"deflate only", "/api/json", "deflate", "deflate", true},
      {"gzip refused with q=0", "/api/json", "gzip;q=0, deflate;q=0.5", "deflate", true},
      {"nothing accepted", "/api/json", "", "", true},
      {"identity only", "/api/json", "identity", "", true},
      {"wildcard", "/api/json", "*", "gzip", true},
      {"svg is textual", "/api/svg", "gzip", "gzip", true},
      {"the standard-API group is inside /api", "/api/sysmlv2/projects", "gzip", "gzip", true},
      {"top-level route", "/top/json", "gzip", "", false},
      {"png passes as it is", "/api/png", "gzip", "", false},
      {"empty body", "/api/empty", "gzip", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HeaderList headers;
    if (!c.accept.empty()) headers.emplace_back("Accept-Encoding", c.accept);
    auto reply = test::httpRequest(srv->port(), "GET", c.target, headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Encoding").value_or(""), c.wantCoding);
    EXPECT_EQ(reply->header("Vary").has_value(), c.wantVary);
    if (c.wantCoding.empty()) {
      if (c.target != "/api/empty") {
        EXPECT_EQ(reply->body, json);
      }
    } else {
      EXPECT_LT(reply->body.size(), json.size());
      EXPECT_EQ(test::inflateBody(reply->body), json);
      // The first byte tells the formats apart: 0x1f opens a gzip stream and 0x78 a zlib one.
      // "deflate" in HTTP means the zlib wrapping, so this also guards against sending a raw
      // deflate stream.
      EXPECT_EQ(static_cast<unsigned char>(reply->body[0]), c.wantCoding == "gzip" ? 0x1f : 0x78);
    }
  }
}

// A handler that throws must cost only its own request: the client gets a plain 500, the log gets
// the reason, and the connection as well as the server goes on.
TEST(Transport, FailureInAHandlerGivesA500AndServingGoesOn) {
  auto srv = testing::startServer(testing::localConfig(),
                                  {
                                      row("GET", "/api/throw", Group::api,
                                          [](Request&, Response& res) {
                                            // This header is already set when the throw comes, yet
                                            // the 500 is expected as text/plain, so whatever the
                                            // handler had prepared must be dropped.
                                            res.headers.set("Content-Type", "application/json");
                                            throw std::runtime_error("boom");
                                          }),
                                      row("GET", "/api/odd", Group::api, [](Request&, Response&) { throw 42; }),
                                      row("GET", "/api/ok", Group::api, [](Request&, Response& res) { answerJSON(res, "{}"); }),
                                  });
  ASSERT_TRUE(srv);
  struct Case {
    const char* target;
    std::string wantLog;
  };
  // An int is not derived from std::exception and has no what(), so the second row can only be
  // logged as unknown; a catch of std::exception alone would let it through.
  const Case cases[] = {
      {"/api/throw", "panic while handling GET /api/throw: boom"},
      {"/api/odd", "panic while handling GET /api/odd: unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The capture begins before the request and is read as soon as the answer is in, without
    // polling, so the log line has to be written before the 500 is sent.
    test::LogCapture log;
    test::HttpConnection conn(srv->port());
    ASSERT_TRUE(conn.send(test::requestText("GET", c.target, {}, "", srv->port())));
    auto reply = conn.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply->body, "internal server error\n");
    EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "http://localhost:5173");
    EXPECT_THAT(log.messages(), ::testing::Contains(::testing::StartsWith(c.wantLog)));
    // The same connection serves the next request.
    ASSERT_TRUE(conn.send(test::requestText("GET", "/api/ok", {}, "", srv->port())));
    auto next = conn.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

TEST(Transport, HeldRequestsDoNotDelayOthers) {
  constexpr int kHeld = 8;
  // The latch, mutex, condition variable and flag are shared by reference with the handlers, so
  // they stand before `srv` and outlive it. The latch starts at eight, one count for each held
  // request; counting below zero is undefined, so no request may enter twice.
  std::latch entered(kHeld);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  auto srv = testing::startServer(testing::localConfig(),
                                  {
                                      row("GET", "/api/held", Group::api,
                                          [&](Request&, Response& res) {
                                            entered.count_down();
                                            std::unique_lock lock(mu);
                                            // The predicate makes the order of events harmless: a
                                            // handler that gets here after `release` is set goes
                                            // on at once, and a spurious wakeup goes back to
                                            // waiting.
                                            cv.wait(lock, [&] { return release; });
                                            answerJSON(res, "{}");
                                          }),
                                      row("GET", "/api/quick", Group::api,
                                          [](Request&, Response& res) { answerJSON(res, R"({"quick":true})"); }),
                                  });
  ASSERT_TRUE(srv);
  std::vector<std::unique_ptr<test::HttpConnection>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<test::HttpConnection>(srv->port()));
    ASSERT_TRUE(held.back()->send(test::requestText("GET", "/api/held", {}, "", srv->port())));
  }
  // Without this wait the quick request could be served before the others had taken their threads,
  // and the test would prove nothing.
  entered.wait();  // all eight are inside their handler
  auto quick = test::httpRequest(srv->port(), "GET", "/api/quick");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, R"({"quick":true})");
  {
    // Setting the flag under `mu` closes the gap between a handler's look at it and its going to
    // sleep; otherwise the notify below could fall into that gap and be lost.
    std::lock_guard lock(mu);
    // The ninth was answered while the eight still waited.
    EXPECT_FALSE(release);
    release = true;
  }
  cv.notify_all();
  for (auto& c : held) {
    auto reply = c->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

// Nothing but the end of req.context lets the handler go on, so the test passes only if the server
// notices the closed socket while the handler is still running.
TEST(Transport, ClientGoingAwayEndsTheRequestContext) {
  std::latch entered(1);
  platform::Slot<bool> ended;
  auto srv = testing::startServer(testing::localConfig(),
                                  {row("GET", "/api/watch", Group::api, [&](Request& req, Response& res) {
                                    entered.count_down();
                                    platform::waitAny(req.context);
                                    ended.put(true);
                                    res.status = 204;
                                  })});
  ASSERT_TRUE(srv);
  test::LogCapture log;
  {
    test::HttpConnection conn(srv->port());
    ASSERT_TRUE(conn.send(test::requestText("GET", "/api/watch", {}, "", srv->port())));
    // The connection must not close before the handler has started, or the server might drop the
    // request unhandled and `ended` would stay empty.
    entered.wait();
  }  // the client closes its connection here
  auto [ctx, cancel] = platform::withTimeout(platform::background(), std::chrono::seconds(20));
  // The result is the position of what became ready: 0 for the 20-second timeout, 1 for `ended`.
  ASSERT_EQ(platform::waitAny(ctx, ended), 1) << "the handler's context never ended";
  // The request still leaves its log line once the handler returns.
  bool logged = false;
  for (int i = 0; i < 2000 && !logged; ++i) {
    for (const std::string& m : log.messages()) logged = logged || m.starts_with("GET /api/watch ");
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(logged);
}

// The header timeout covers the arrival of the request head and must not run on into the handler.
// With the limit at 200 ms, one client stalls within its head and is cut off, while another has a
// handler that takes 600 ms and still gets its answer.
TEST(Transport, ReadHeaderTimeout) {
  std::latch entered(1);
  platform::Flag finish;
  ServerOptions options;
  options.readHeaderTimeout = std::chrono::milliseconds(200);
  auto srv = testing::startServer(testing::localConfig(),
                                  {row("GET", "/api/slow", Group::api,
                                       [&](Request&, Response& res) {
                                         entered.count_down();
                                         // Runs well past the header timeout.
                                         auto [ctx, cancel] =
                                             platform::withTimeout(platform::background(), std::chrono::milliseconds(600));
                                         platform::waitAny(ctx, finish);
                                         answerJSON(res, R"({"slow":true})");
                                       })},
                                  options);
  ASSERT_TRUE(srv);
  {
    SCOPED_TRACE("half a header is cut off");
    test::HttpConnection conn(srv->port());
    // The blank line that ends a request head is missing, so the server keeps waiting for more
    // until its timer closes the connection.
    ASSERT_TRUE(conn.send("GET /api/slow HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    EXPECT_TRUE(conn.waitClosed());
  }
  {
    SCOPED_TRACE("a slow handler still answers in full");
    auto reply = test::httpRequest(srv->port(), "GET", "/api/slow");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"slow":true})");
  }
}

// A kept-alive answer says how long the connection may stay idle before
// the server drops it, so that a client drops it first; an answer that
// closes says nothing of it.
TEST(Transport, KeptAliveAnswersNameTheIdleTimeout) {
  ServerOptions options;
  // The header counts whole seconds, so 7.5 s is announced as timeout=7. Rounding up to 8 would
  // invite a request in the half second after the server has closed.
  options.readHeaderTimeout = std::chrono::milliseconds(7500);
  auto srv = testing::startServer(
      testing::localConfig(), {row("GET", "/api/x", Group::api, [](Request&, Response& res) { answerJSON(res, "{}"); })},
      options);
  ASSERT_TRUE(srv);
  struct Case {
    const char* name;
    const char* connection;  // the request's Connection header, if any
    std::optional<std::string> keepAlive;
  };
  const Case cases[] = {
      {"HTTP/1.1 keeps the connection", nullptr, "timeout=7"},
      {"the client asks to close", "close", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpConnection conn(srv->port());
    std::string request = "GET /api/x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (c.connection) request += std::string("Connection: ") + c.connection + "\r\n";
    ASSERT_TRUE(conn.send(request + "\r\n"));
    auto reply = conn.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Keep-Alive"), c.keepAlive);
  }
}

// How many client connections a test may hold open at once beside the
// server's ends of them, within this process's descriptor limit.
int connectionsWithinLimit(int wanted) {
  platform::raiseOpenFileLimit();
  const std::size_t limit = platform::openFileLimit();
  // Both ends of a connection live in this process, so each costs two descriptors, and 256 are set
  // aside for everything else. A limit of 1024 leaves (1024 - 256) / 2 = 384 connections; 600 need
  // a limit of at least 1456. At 256 or less the result is 0, which also keeps the unsigned
  // subtraction from wrapping.
  const std::size_t room = limit > 256 ? (limit - 256) / 2 : 0;
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(wanted), room));
}

Route healthRow() {
  return row("GET", "/health", Group::top, [](Request&, Response& res) { answerJSON(res, R"({"status":"ok"})"); });
}

// /health and a request that needs a worker both answer (each read is
// bounded by the client's own receive timeout).
void expectServing(int port) {
  for (int i = 0; i < 3; ++i) {
    auto health = test::httpRequest(port, "GET", "/health");
    // An ASSERT returns from this helper only, not from the calling test, which goes on and is
    // still marked as failed.
    ASSERT_TRUE(health) << "health did not answer";
    EXPECT_EQ(health->status, 200);
  }
  auto quick = test::httpRequest(port, "GET", "/api/quick");
  ASSERT_TRUE(quick) << "a request for a worker did not answer";
  EXPECT_EQ(quick->body, R"({"quick":true})");
}

Route quickRow() {
  return row("GET", "/api/quick", Group::api, [](Request&, Response& res) { answerJSON(res, R"({"quick":true})"); });
}

// A request may take a worker only once its body is complete. Were a stalled body to hold one, 600
// of them would use up all 512 and /api/quick would go unanswered.
TEST(Transport, StalledBodiesHoldNoWorker) {
  constexpr int kStalled = 600;  // more than the 512 workers
  if (connectionsWithinLimit(kStalled) < kStalled) {
    GTEST_SKIP() << kStalled << " connections need more descriptors than ulimit -n gives ("
                 << platform::openFileLimit() << ")";
  }
  ServerOptions options;
  options.readBodyTimeout = std::chrono::minutes(10);  // they stay open while the others are served
  // The pause between pieces and the time for the whole body are limited separately; both are
  // raised, as either one, left short, could cut the connections off during the test.
  options.readBodyDeadline = std::chrono::minutes(10);
  auto srv = testing::startServer(testing::localConfig(),
                                  {healthRow(), quickRow(),
                                   row("POST", "/api/echo", Group::api,
                                       [](Request& req, Response& res) { answerJSON(res, req.body); })},
                                  options);
  ASSERT_TRUE(srv);
  // Each declares ten bytes and sends one.
  std::vector<std::unique_ptr<test::HttpConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<test::HttpConnection>(srv->port()));
    ASSERT_TRUE(stalled.back()->send(
        test::requestText("POST", "/api/echo", {{"Content-Length", "10"}}, "", srv->port()) + "{"));
  }
  expectServing(srv->port());
  auto echoed = test::httpRequest(srv->port(), "POST", "/api/echo", {}, R"({"b":2})");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->body, R"({"b":2})");
  // The stalled ones were held, not dropped: one that goes on is answered.
  ASSERT_TRUE(stalled.front()->send(R"("a":1234})"));
  // The first byte sent was the opening brace; the nine just added complete the ten declared, so
  // the body is whole and goes to the handler.
  auto late = stalled.front()->read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, R"({"a":1234})");
}

// Here the requests are complete and have reached their route; what they wait for is a change in
// the model. As 600 of them outnumber the workers, each wait has to be parked without a worker of
// its own.
TEST(Transport, WaitingLongPollsHoldNoWorker) {
  constexpr int kWaiting = 600;
  if (connectionsWithinLimit(kWaiting) < kWaiting) {
    GTEST_SKIP() << kWaiting << " connections need more descriptors than ulimit -n gives ("
                 << platform::openFileLimit() << ")";
  }
  test::TempDir model;
  model.write("kavor.manifest.json", R"({"modelName":"M","version":"1","entryPackage":"A","rootFile":"a.sysml"})");
  const std::string a = model.write("a.sysml", "package A;\n");
  auto project = std::make_shared<handlers::Project>(model.path());
  // Each watch names the present revision as the one it already has, so it has nothing to report
  // and stays open until the files change.
  const std::string since = *handlers::currentModelRevision(a);
  auto srv = testing::startServer(
      testing::localConfig(),
      {healthRow(), quickRow(),
       // The engine's own look interval: 600 watches looking ten times as
       // often outrun a sanitizer build's I/O threads, which is no fault.
       row("GET", "/api/model/watch", Group::api, handlers::ModelWatch(project, {handlers::ModelWatchTiming{}.tick,
                                                                                 std::chrono::minutes(10)}))});
  ASSERT_TRUE(srv);
  boost::urls::url target("/api/model/watch");
  target.params().append({"file", a});
  target.params().append({"since", since});
  std::vector<std::unique_ptr<test::HttpConnection>> watching;
  for (int i = 0; i < kWaiting; ++i) {
    watching.push_back(std::make_unique<test::HttpConnection>(srv->port()));
    ASSERT_TRUE(watching.back()->send(test::requestText("GET", target.buffer(), {}, "", srv->port())));
  }
  expectServing(srv->port());
  // Every watch is still there: a change reaches them all. The new file
  // appears whole, so no look can see it half written.
  std::filesystem::rename(model.write("b.part", "package B;\n"), model.join("b.sysml"));
  const std::string now = *handlers::currentModelRevision(a);
  for (auto& c : watching) {
    auto reply = c->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"status":"changed","revision":")" + now + "\"}\n");
  }
}

// /health must be answered without a worker from the pool: a check that queued behind busy
// handlers would make a busy engine look like a dead one.
TEST(Transport, HealthNeverWaitsBehindBusyWorkers) {
  constexpr int kWorkers = 4;
  std::latch entered(kWorkers);
  platform::Flag release;
  ServerOptions options;
  options.maxWorkers = kWorkers;
  auto srv = testing::startServer(testing::localConfig(),
                                  {healthRow(), row("GET", "/api/held", Group::api,
                                                    [&](Request&, Response& res) {
                                                      entered.count_down();
                                                      platform::waitAny(platform::background(), release);
                                                      answerJSON(res, "{}");
                                                    })},
                                  options);
  ASSERT_TRUE(srv);
  std::vector<std::unique_ptr<test::HttpConnection>> held;
  for (int i = 0; i < kWorkers; ++i) {
    held.push_back(std::make_unique<test::HttpConnection>(srv->port()));
    ASSERT_TRUE(held.back()->send(test::requestText("GET", "/api/held", {}, "", srv->port())));
  }
  entered.wait();  // every worker is taken
  auto health = test::httpRequest(srv->port(), "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_FALSE(release.isSet());
  release.set();
  for (auto& c : held) {
    auto reply = c->read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

// A server whose one route, POST /api/echo, answers the body it was sent
// and notes in `reached` that a request got that far.
std::unique_ptr<Server> echoServer(const ServerOptions& options, std::atomic<bool>& reached) {
  // The handler keeps a reference to `reached`, so the caller must declare the flag before the
  // server it gets back.
  return testing::startServer(testing::localConfig(),
                              {row("POST", "/api/echo", Group::api, [&reached](Request& req, Response& res) {
                                reached = true;
                                answerJSON(res, req.body);
                              })},
                              options);
}

TEST(Transport, AStalledBodyIsCutOffAndNeverReachesAWorker) {
  std::atomic<bool> reached{false};
  ServerOptions options;
  options.readBodyTimeout = std::chrono::milliseconds(200);
  auto srv = echoServer(options, reached);
  ASSERT_TRUE(srv);
  test::HttpConnection conn(srv->port());
  ASSERT_TRUE(conn.send(test::requestText("POST", "/api/echo", {{"Content-Length", "10"}}, "", srv->port()) + "{"));
  EXPECT_TRUE(conn.waitClosed());
  EXPECT_FALSE(reached.load());
  // A body that keeps coming is read in full.
  auto whole = test::httpRequest(srv->port(), "POST", "/api/echo", {}, R"({"a":1})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, R"({"a":1})");
}

// A connection made from `from` (another loopback address), or -1.
int connectFrom(const char* from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{};
  tv.tv_sec = 20;  // a hang guard
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // bind comes before connect because the source address the server sees is settled by the time of
  // connecting. On failure the socket is closed here and the caller gets -1; on success the caller
  // owns the descriptor and has to close it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a fresh connection made from `from`; the status, or 0
// when there was no answer.
int statusFrom(const char* from, int port, std::string_view target) {
  int fd = connectFrom(from, port);
  if (fd < 0) return 0;
  int status = 0;
  {
    std::string request = test::requestText("GET", target, {{"Connection", "close"}}, "", port);
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the whole test program. A failed or short send leaves the status at 0.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char head[64] = {};
      // A status line such as "HTTP/1.1 200 OK" has its code at offset 9, after eight characters
      // of version and a space, and atoi stops at the next space. More than 12 bytes guarantee all
      // three digits. MSG_WAITALL gathers up to 63 bytes, or fewer if the server closes, and the
      // 64th stays zero to end the string.
      if (::recv(fd, head, sizeof head - 1, MSG_WAITALL) > 12) status = std::atoi(head + 9);
    }
  }
  ::close(fd);
  return status;
}

// A request on a fresh connection, sent until the idle connections before
// it are counted (until the server has accepted them, one may still get in):
// the refusal, or the last answer when none came.
std::optional<test::HttpReply> refusalOnceCounted(int port) {
  std::optional<test::HttpReply> reply;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    test::HttpConnection extra(port);
    // The tests that call this register only /health, so an admitted request finds no route and
    // the loop tries again. /health itself would not do, as it is answered even past the cap. A
    // failed send goes straight to the next attempt.
    if (!extra.send(test::requestText("GET", "/api/anything", {}, "", port))) continue;
    reply = extra.read();
    if (reply && reply->status == 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return reply;
}

TEST(Transport, ConnectionsPastTheClientCapAreRefusedAndOthersServed) {
  ServerOptions options;
  options.maxConnectionsPerClient = 3;
  options.readHeaderTimeout = std::chrono::minutes(10);  // the idle ones stay
  auto srv = testing::startServer(testing::localConfig(), {healthRow()}, options);
  ASSERT_TRUE(srv);
  std::vector<std::unique_ptr<test::HttpConnection>> idle;
  // These send nothing and must count all the same: the cap is on open connections, not on
  // requests. Three fill the cap of 3, and the probe that follows is the fourth.
  for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<test::HttpConnection>(srv->port()));
  std::optional<test::HttpReply> refused = refusalOnceCounted(srv->port());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), "1");
  EXPECT_EQ(refused->header("Content-Type"), "application/json");
  EXPECT_EQ(refused->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(refused->body,
            R"({"message":"too many connections from this address; try again shortly","status":"too_many_connections"})");
  // Health still answers the address at its cap, and another client is not
  // starved.
  EXPECT_EQ(statusFrom("127.0.0.1", srv->port(), "/health"), 200);
  EXPECT_EQ(statusFrom("127.0.0.2", srv->port(), "/health"), 200);
  // Once one of the three goes, the address is served again.
  idle.pop_back();
  int status = 0;
  for (int attempt = 0; attempt < 2000 && status != 200; ++attempt) {
    auto again = test::httpRequest(srv->port(), "GET", "/health");
    status = again ? again->status : 0;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status, 200);
}

// The total cap counts every address: connections spread over several
// cannot take the engine's descriptors either, and health still answers.
TEST(Transport, ConnectionsPastTheTotalCapAreRefusedWhateverTheirAddress) {
  ServerOptions options;
  options.maxConnections = 4;
  options.readHeaderTimeout = std::chrono::minutes(10);  // the idle ones stay
  auto srv = testing::startServer(testing::localConfig(), {healthRow()}, options);
  ASSERT_TRUE(srv);
  std::vector<int> idle;
  // Four addresses with one connection apiece fill the total of 4 while each client holds just
  // one, so the refusal has to come from the total; the message expected below names the engine,
  // not the address.
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    idle.push_back(connectFrom(from, srv->port()));
    ASSERT_GE(idle.back(), 0) << from;
  }
  std::optional<test::HttpReply> refused = refusalOnceCounted(srv->port());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), "1");
  EXPECT_EQ(refused->body,
            R"({"message":"too many connections to the engine; try again shortly","status":"too_many_connections"})");
  EXPECT_EQ(statusFrom("127.0.0.6", srv->port(), "/health"), 200);
  for (int fd : idle) ::close(fd);
}

// A body that keeps dripping in, each piece well within the pause allowed
// between pieces, is cut off at the deadline of the whole body with an
// answer that names it; nobody sees the request.
TEST(Transport, ADrippingBodyIsAnsweredAtItsDeadline) {
  std::atomic<bool> reached{false};
  ServerOptions options;
  options.readBodyTimeout = std::chrono::minutes(10);
  // With ten minutes allowed between pieces, a byte every 20 ms cannot trip the pause limit; only
  // the 300 ms for the whole body is left to end the request.
  options.readBodyDeadline = std::chrono::milliseconds(300);
  auto srv = echoServer(options, reached);
  ASSERT_TRUE(srv);
  test::HttpConnection conn(srv->port());
  // At one byte per 20 ms some 15 bytes arrive in 300 ms, so the million declared is far out of
  // reach and the body cannot complete first.
  ASSERT_TRUE(conn.send(test::requestText("POST", "/api/echo", {{"Content-Length", "1000000"}}, "", srv->port())));
  platform::Flag answered;
  // Sending goes on in a second thread because the main one blocks in conn.read() for the answer;
  // stopping the drip to read would make this a stalled body, not a slow one.
  std::thread drip([&] {
    // A byte at a time until the answer comes (bounded: 20 s at most).
    for (int i = 0; i < 1000 && !answered.isSet() && conn.send("x"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto reply = conn.read();
  // The order matters: the flag ends the drip loop, the join waits for it, and only then may an
  // ASSERT return from the test. Leaving with the thread still joinable would call std::terminate.
  answered.set();
  drip.join();
  ASSERT_TRUE(reply) << "the dripping body was not answered";
  EXPECT_EQ(reply->status, 408);
  EXPECT_EQ(reply->header("Content-Type"), "application/json");
  EXPECT_EQ(reply->body,
            R"({"limit":"300ms","message":"the request body did not arrive within 300ms","status":"body_too_slow"})");
  EXPECT_FALSE(reached.load());
  // A body that arrives in time is read in full.
  auto whole = test::httpRequest(srv->port(), "POST", "/api/echo", {}, R"({"a":1})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, R"({"a":1})");
}

// One connection carries three requests. The first two go out in a single send, before any answer,
// and the counter shows that they are served one after the other in the order sent.
TEST(Transport, KeepAliveAndPipelining) {
  std::atomic<int> n{0};
  auto srv = testing::startServer(testing::localConfig(),
                                  {row("GET", "/api/n", Group::api, [&](Request&, Response& res) {
                                    answerJSON(res, std::to_string(++n));
                                  })});
  ASSERT_TRUE(srv);
  test::HttpConnection conn(srv->port());
  std::string two = test::requestText("GET", "/api/n", {}, "", srv->port());
  two += two;
  ASSERT_TRUE(conn.send(two));
  auto a = conn.read();
  auto b = conn.read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "1");
  EXPECT_EQ(b->body, "2");
  ASSERT_TRUE(conn.send(test::requestText("HEAD", "/api/n", {}, "", srv->port())));
  // An answer to HEAD has no body even where a header gives a length, so the reader is told not to
  // wait for one.
  auto head = conn.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
}

TEST(Transport, ListenFailures) {
  struct Case {
    const char* name;
    std::string address;
    std::string wantPrefix;
  };
  // Ports end at 65535, so 70000 is a number but out of range. Without brackets the colons of
  // "::1:8080" do not show where the address ends, so it counts as having no port; "[::1]:8080"
  // would be the clear form.
  const Case cases[] = {
      {"port out of range", "127.0.0.1:70000", "listen tcp: address 127.0.0.1:70000: invalid port"},
      {"negative port", "127.0.0.1:-1", "listen tcp: address 127.0.0.1:-1: invalid port"},
      {"bare IPv6 literal", "::1:8080", "listen tcp ::1:8080: missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransportSettings s;
    s.address = c.address;
    HttpServer http(s, [](Request&, Response&) {});
    auto st = http.listen();
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().message(), ::testing::StartsWith(c.wantPrefix));
  }
  // A port already taken.
  auto first = testing::startServer(testing::localConfig(), {});
  ASSERT_TRUE(first);
  TransportSettings s;
  // `first` stays in scope to the end of the test and holds its port, so the second server cannot
  // bind the same address and port.
  s.address = "127.0.0.1:" + std::to_string(first->port());
  HttpServer second(s, [](Request&, Response&) {});
  auto st = second.listen();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("bind"));
}

}  // namespace
}  // namespace kavor::server

namespace kavor::server {
namespace {

// A handler can take over the raw socket instead of filling in an answer, as a WebSocket endpoint
// needs. The server must then write nothing of its own: the client has to read exactly the one
// line sent below.
TEST(Transport, HandlerTakesTheConnectionOver) {
  auto srv = testing::startServer(
      testing::localConfig(),
      {testing::row("GET", "/ws", Group::top, [](Request&, Response& res) {
        res.takeover = [](Connection&& taken) {
          // Speak something else on the socket: echo the request target.
          auto conn = std::make_shared<Connection>(std::move(taken));
          std::string reply = "TAKEN " + std::string(conn->request.target()) + "\n";
          // The error_code overloads report failure through `ec` and do not throw, so a client
          // that has already gone cannot raise an exception here.
          boost::system::error_code ec;
          boost::asio::write(conn->socket, boost::asio::buffer(reply), ec);
          conn->socket.close(ec);
        };
      })});
  ASSERT_TRUE(srv);
  test::HttpConnection conn(srv->port());
  ASSERT_TRUE(conn.send(test::requestText("GET", "/ws?x=1", {}, "", srv->port())));
  EXPECT_EQ(conn.readToEnd(), "TAKEN /ws?x=1\n");

  // The guards ran before the handler: a foreign Origin never reaches it.
  auto refused = test::httpRequest(srv->port(), "GET", "/ws", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

}  // namespace
}  // namespace kavor::server
