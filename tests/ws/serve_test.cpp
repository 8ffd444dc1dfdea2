// /ws end to end: an in-process server with shortened hub settings and
// Beast clients scripted from the test.
#include "ws/serve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>

#include "../server/harness.h"
#include "support/log_capture.h"

namespace kavor::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One scripted window. Reads run the client's own I/O until a message
// arrives, the connection ends or the limit passes (then the connection is
// cut, so a broken server fails the test instead of hanging it).
class TestClient {
 public:
  beast::error_code connect(int port, const std::string& target = "/ws", const std::string& origin = "") {
    beast::error_code ec;
    asio::connect(ws_.next_layer(), tcp::resolver(ioc_).resolve("127.0.0.1", std::to_string(port)), ec);
    if (ec) return ec;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    ws_.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
    return ec;
  }

  beast::error_code send(const std::string& bytes, bool binary = false) {
    ws_.binary(binary);
    beast::error_code result;
    bool done = false;
    ws_.async_write(asio::buffer(bytes), [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    run(done, 10s);
    return result;
  }

  struct Read {
    std::string message;
    bool text = false;
    beast::error_code error;
  };
  Read read(std::chrono::milliseconds limit = 10s) {
    Read r;
    beast::flat_buffer buffer;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      r.error = ec;
      done = true;
    });
    run(done, limit);
    if (!r.error) {
      r.message = beast::buffers_to_string(buffer.data());
      r.text = ws_.got_text();
    }
    return r;
  }

  websocket::response_type response;

 private:
  void run(bool& done, std::chrono::milliseconds limit) {
    ioc_.restart();
    ioc_.run_for(limit);
    if (!done) {
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
      ioc_.restart();
      ioc_.run();
    }
  }

  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
};

// Makes sure every client is registered and nothing is left to read: each
// in turn sends a token that it and every client before it read back.
void joinAll(const std::vector<TestClient*>& clients) {
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const std::string token = "join-" + std::to_string(i);
    ASSERT_FALSE(clients[i]->send(token));
    for (std::size_t j = 0; j <= i; ++j) {
      for (;;) {
        auto r = clients[j]->read();
        ASSERT_FALSE(r.error) << r.error.message();
        if (r.message == token) break;
      }
    }
  }
}

struct Engine {
  std::shared_ptr<Hub> hub;
  std::unique_ptr<server::Server> srv;
};

Engine startEngine(HubSettings settings = {}, server::ServerOptions options = {}) {
  Engine e;
  e.hub = std::make_shared<Hub>(std::move(settings));
  e.hub->start();
  std::vector<server::Route> rows;
  for (server::Route& r : server::engineRoutes()) {
    if (r.pattern == "/ws" || r.pattern == "/health") rows.push_back(std::move(r));
  }
  options.hub = e.hub;
  e.srv = server::testing::startServer(server::testing::localConfig(), std::move(rows), std::move(options));
  return e;
}

TEST(ServeWS, EveryMessageReachesEveryClientUnchangedTheSenderIncluded) {
  Engine e = startEngine();
  ASSERT_TRUE(e.srv);
  TestClient a, b;
  ASSERT_FALSE(a.connect(e.srv->port()));
  ASSERT_FALSE(b.connect(e.srv->port(), "/ws", "http://127.0.0.1:8080"));
  joinAll({&a, &b});
  const std::string message = "{\"type\":\"select\",\"payload\":\"Vehicle\"}";
  ASSERT_FALSE(a.send(message));
  for (TestClient* c : {&a, &b}) {
    auto r = c->read();
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(r.message, message);
    EXPECT_TRUE(r.text);
  }
}

// An open WebSocket keeps its connection's place under the caps: windows
// past the address's cap are refused with a clear status (health still
// answers), and one that closes gives its place back.
TEST(ServeWS, OpenWebSocketsCountTowardTheConnectionCaps) {
  server::ServerOptions options;
  options.maxConnectionsPerClient = 2;
  Engine e = startEngine({}, std::move(options));
  ASSERT_TRUE(e.srv);
  auto first = std::make_unique<TestClient>();
  TestClient second;
  ASSERT_FALSE(first->connect(e.srv->port()));
  ASSERT_FALSE(second.connect(e.srv->port()));
  joinAll({first.get(), &second});
  {
    TestClient third;
    EXPECT_TRUE(third.connect(e.srv->port())) << "a third window got in";
    EXPECT_EQ(third.response.result_int(), 503);
    EXPECT_THAT(third.response.body(), ::testing::HasSubstr(R"("status":"too_many_connections")"));
  }
  auto health = test::httpRequest(e.srv->port(), "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  first.reset();
  beast::error_code ec = websocket::error::upgrade_declined;
  for (int attempt = 0; attempt < 2000 && ec; ++attempt) {
    TestClient again;
    ec = again.connect(e.srv->port());
    if (ec) std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(ec) << "the closed window's place was not given back: " << ec.message();
}

TEST(ServeWS, BinaryMessagesAreRelayedAsTextOnlyWhenValidUTF8) {
  struct Case {
    std::string name;
    std::string bytes;
    bool relayed;
  };
  Engine e = startEngine();
  ASSERT_TRUE(e.srv);
  TestClient sender, other;
  ASSERT_FALSE(sender.connect(e.srv->port()));
  ASSERT_FALSE(other.connect(e.srv->port()));
  joinAll({&sender, &other});
  for (const Case& c : std::vector<Case>{
           {"ascii", "Hello", true},
           {"two-byte letters", "H\xc3\xa9llo", true},
           {"empty", "", true},
           {"ff 00", std::string("\xff\x00", 2), false},
           {"cut sequence", "abc\xe2\x82", false},
       }) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(sender.send(c.bytes, true));
    ASSERT_FALSE(sender.send("marker"));
    for (TestClient* client : {&sender, &other}) {
      auto r = client->read();
      ASSERT_FALSE(r.error) << r.error.message();
      if (c.relayed) {
        EXPECT_EQ(r.message, c.bytes);
        EXPECT_TRUE(r.text);
        r = client->read();
        ASSERT_FALSE(r.error) << r.error.message();
      }
      // Not relayed: nobody sees it and everybody stays connected.
      EXPECT_EQ(r.message, "marker");
    }
  }
}

TEST(ServeWS, AMessageOverTheLimitEndsOnlyItsSender) {
  Engine e = startEngine();
  ASSERT_TRUE(e.srv);
  TestClient sender, other;
  ASSERT_FALSE(sender.connect(e.srv->port()));
  ASSERT_FALSE(other.connect(e.srv->port()));
  joinAll({&sender, &other});
  const std::string largest(1048576, 'a');
  ASSERT_FALSE(sender.send(largest));
  for (TestClient* c : {&sender, &other}) {
    auto r = c->read();
    ASSERT_FALSE(r.error) << r.error.message();
    EXPECT_EQ(r.message.size(), largest.size());
  }
  sender.send(largest + "a");  // may fail once the server has given up
  EXPECT_TRUE(sender.read().error);
  TestClient third;
  ASSERT_FALSE(third.connect(e.srv->port()));
  joinAll({&other, &third});
  ASSERT_FALSE(third.send("still here"));
  auto r = other.read();
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.message, "still here");
}

TEST(ServeWS, AClientThatFallsBehindGetsItsQueueThenAClose) {
  std::atomic<bool> holding{true};
  HubSettings settings;
  settings.holdWrites = [&](std::string_view target) { return holding.load() && target == "/ws?held"; };
  Engine e = startEngine(settings);
  ASSERT_TRUE(e.srv);
  TestClient held, other;
  // A client is registered once its own message comes back through the hub.
  ASSERT_FALSE(held.connect(e.srv->port(), "/ws?held"));
  ASSERT_FALSE(held.send("ready"));
  ASSERT_FALSE(other.connect(e.srv->port()));
  ASSERT_FALSE(other.send("go"));
  for (;;) {
    auto r = other.read();
    ASSERT_FALSE(r.error) << r.error.message();
    if (r.message == "go") break;
  }
  // "ready" and "go" are queued for the held client: 254 more fill it, and
  // the next broadcast drops it.
  for (int i = 0; i < 256; ++i) e.hub->BroadcastJSON("m" + std::to_string(i));
  for (int i = 0; i < 256; ++i) {
    auto r = other.read();
    ASSERT_FALSE(r.error) << i << ": " << r.error.message();
    ASSERT_EQ(r.message, "m" + std::to_string(i));
  }
  holding = false;
  std::vector<std::string> want = {"ready", "go"};
  for (int i = 0; i < 254; ++i) want.push_back("m" + std::to_string(i));
  for (const std::string& w : want) {
    auto r = held.read();
    ASSERT_FALSE(r.error) << w << ": " << r.error.message();
    ASSERT_EQ(r.message, w);
  }
  auto last = held.read();
  EXPECT_EQ(last.error, websocket::error::closed) << last.error.message();
}

TEST(ServeWS, AClientThatAnswersNoPingIsCutOffAfterTheReadDeadline) {
  HubSettings settings;
  settings.readDeadline = 300ms;
  settings.pingPeriod = 100ms;
  Engine e = startEngine(settings);
  ASSERT_TRUE(e.srv);
  TestClient silent, answering;
  ASSERT_FALSE(silent.connect(e.srv->port()));
  ASSERT_FALSE(answering.connect(e.srv->port()));
  joinAll({&silent, &answering});
  // A client that reads answers pings by itself (Beast does).
  auto reading = std::async(std::launch::async, [&] { return answering.read(10s); });
  std::this_thread::sleep_for(1200ms);
  e.hub->BroadcastJSON("late");
  auto r = reading.get();
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.message, "late");
  // The silent one never read, so never answered: it was cut off.
  EXPECT_TRUE(silent.read(5s).error);
}

TEST(ServeWS, RefusedUpgradesAreAnsweredAndLogged) {
  Engine e = startEngine();
  ASSERT_TRUE(e.srv);
  test::LogCapture log;
  auto plain = test::httpRequest(e.srv->port(), "GET", "/ws");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
  auto refused = test::httpRequest(e.srv->port(), "GET", "/ws", {{"Origin", "http://evil.example"},
                                                                  {"Connection", "Upgrade"},
                                                                  {"Upgrade", "websocket"},
                                                                  {"Sec-WebSocket-Version", "13"},
                                                                  {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "{\"status\":\"untrusted_origin\"}");
  // The transport logs after the answer: wait for the line.
  for (int i = 0; i < 100; ++i) {
    if (log.text().find("websocket upgrade failed: ") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_THAT(log.text(), ::testing::HasSubstr("websocket upgrade failed: "));
}

TEST(ServeWS, TheHandlerChecksTheOriginItself) {
  struct Case {
    std::string origin;  // empty: no header
    bool upgrades;
  };
  auto hub = std::make_shared<Hub>();
  server::Handler h = ServeWS({"http://127.0.0.1:8080"}, hub);
  for (const Case& c : std::vector<Case>{
           {"", true}, {"http://127.0.0.1:8080", true}, {"http://127.0.0.1:8081", false}, {"https://127.0.0.1:8080", false}}) {
    SCOPED_TRACE(c.origin);
    test::LogCapture log;
    server::Request req;
    req.method = "GET";
    req.path = "/ws";
    if (!c.origin.empty()) req.headers.set("Origin", c.origin);
    server::Response res;
    h(req, res);
    EXPECT_EQ(static_cast<bool>(res.takeover), c.upgrades);
    if (!c.upgrades) {
      EXPECT_EQ(res.status, 403);
      EXPECT_THAT(log.text(), ::testing::HasSubstr("websocket upgrade failed: "));
    }
  }
}

}  // namespace
}  // namespace kavor::ws
