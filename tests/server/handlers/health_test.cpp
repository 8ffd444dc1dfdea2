/*
 * Calls the health handler directly, without a running server, and compares the JSON body byte for
 * byte, so key order, escaping and the closing newline all count. One UpdateStatus is shared by
 * every handler built here, so it is set again before each call. The last handler shows which
 * input is read late.
 */
#include "server/handlers/health.h"

#include <gtest/gtest.h>

namespace kavor::handlers {
namespace {

TEST(Health, AnswersStatusModeVersionAndUpdate) {
  auto updates = std::make_shared<UpdateStatus>();
  std::string lsp = "starting";
  struct Case {
    const char* name;
    StatusProvider status;
    std::string version;
    std::optional<UpdateInfo> update;
    std::string want;
  };
  const Case cases[] = {
      {"current status, no update key", [&] { return lsp; }, "dev", std::nullopt,
       "{\"status\":\"ok\",\"lsp\":\"starting\",\"mode\":\"release\",\"version\":\"dev\"}\n"},
      {"no service reads stopped, empty version reads dev", nullptr, "", std::nullopt,
       "{\"status\":\"ok\",\"lsp\":\"stopped\",\"mode\":\"release\",\"version\":\"dev\"}\n"},
      {"a known update", [&] { return lsp; }, "0.1.51+b35.abcdef01", UpdateInfo{"0.2.0", "https://x/<y>"},
       "{\"status\":\"ok\",\"lsp\":\"starting\",\"mode\":\"release\",\"version\":\"0.1.51+b35.abcdef01\","
       "\"update\":{\"version\":\"0.2.0\",\"url\":\"https://x/\\u003cy\\u003e\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updates->Set(c.update);
    server::Handler h = Health(c.status, "release", c.version, updates);
    server::Request req;
    server::Response res;
    h(req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(res.body, c.want);
  }

  // The status is read per request.
  updates->Set(std::nullopt);
  server::Handler h = Health([&] { return lsp; }, "dev", "dev", updates);
  // The lambda holds lsp by reference and the handler already exists, so a status read once at
  // construction would still answer "starting" here.
  lsp = "error";
  server::Request req;
  server::Response res;
  h(req, res);
  EXPECT_NE(res.body.find("\"lsp\":\"error\""), std::string::npos);
  // A null UpdateStatus must read as no update.
  EXPECT_FALSE(Get(nullptr));
}

}  // namespace
}  // namespace kavor::handlers
