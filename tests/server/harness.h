#pragma once
// A server on 127.0.0.1 with a port the system picks, assembled with a test
// route table, for tests that go through the real transport and guards.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/http_client.h"
#include "server/server.h"

namespace kavor::server::testing {

inline config::EngineConfig localConfig() {
  config::EngineConfig c;
  c.port = 8080;  // configured port: the loopback origins use it
  return c;
}

inline config::EngineConfig remoteConfig() {
  config::EngineConfig c = localConfig();
  c.host = "0.0.0.0";
  c.remote.enabled = true;
  c.remote.token = "0123456789abcdef";
  c.remote.allowedHosts = {"kavor.test", "port.test:8080"};
  c.remote.allowedOrigins = {"http://kavor.test:8080"};
  return c;
}

inline Route row(std::string method, std::string pattern, Group group, Handler h) {
  return Route{std::move(method), std::move(pattern), group, [h = std::move(h)](Shared&) { return h; }};
}

inline void answerJSON(Response& res, std::string body, int status = 200) {
  res.status = status;
  res.headers.set("Content-Type", "application/json");
  res.body = std::move(body);
}

inline std::unique_ptr<Server> startServer(const config::EngineConfig& cfg, std::vector<Route> routes,
                                           ServerOptions options = {}) {
  options.routes = std::move(routes);
  auto srv = startLocal(cfg, std::move(options));
  EXPECT_TRUE(srv.has_value()) << (srv ? "" : srv.error().message());
  return srv ? std::move(*srv) : nullptr;
}

}  // namespace kavor::server::testing
