// GET and POST /api/project through the real server, guards and router.
#include <atomic>

#include <gtest/gtest.h>

#include "harness.h"
#include "server/router.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kavor::server {
namespace {

const test::HeaderList kFromWindow = {{"Origin", "http://127.0.0.1:8080"}, {"Content-Type", "application/json"}};

std::unique_ptr<Server> startOn(const std::string& modelDir) {
  config::EngineConfig cfg = testing::localConfig();
  cfg.modelDir = modelDir;
  return testing::startServer(cfg, engineRoutes());
}

TEST(ProjectEndpoint, ReadAndRepoint) {
  test::TempDir model, other;
  other.write("file.sysml", "package P;");
  auto srv = startOn(model.path());
  ASSERT_TRUE(srv);
  auto get = [&] { return test::httpRequest(srv->port(), "GET", "/api/project"); };
  auto first = get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->header("Content-Type"), "application/json");
  EXPECT_EQ(first->body, "{\"status\":\"ok\",\"root\":\"" + model.path() + "\"}\n");

  struct Case {
    const char* name;
    test::HeaderList headers;
    std::string body;
    int status;
    std::string answer;  // exact body; "" to check `contains`
    std::string contains;
  };
  const std::string missing = other.join("absent");
  const Case cases[] = {
      {"a plain tool", {{"Content-Type", "application/json"}}, "{\"path\":\"" + other.path() + "\"}", 403, "",
       "\"status\":\"ui_only\""},
      {"blank path", kFromWindow, R"({"path":"  "})", 400,
       "{\"message\":\"path is required\",\"status\":\"invalid_path\"}\n", ""},
      {"a file", kFromWindow, "{\"path\":\"" + other.join("file.sysml") + "\"}", 400,
       "{\"message\":\"not a directory\",\"status\":\"invalid_path\"}\n", ""},
      {"not JSON", kFromWindow, "nope", 400, "{\"message\":\"invalid JSON body\",\"status\":\"invalid_request\"}\n",
       ""},
      {"missing folder", kFromWindow, "{\"path\":\"" + missing + "\"}", 400, "", "\\u003cpath\\u003e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    auto reply = test::httpRequest(srv->port(), "POST", "/api/project", c.headers, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (!c.answer.empty()) {
      EXPECT_EQ(reply->body, c.answer);
    }
    if (!c.contains.empty()) {
      EXPECT_NE(reply->body.find(c.contains), std::string::npos) << reply->body;
    }
    EXPECT_EQ(reply->body.find(other.path()), std::string::npos) << "a path reached the answer";
    if (std::string(c.name) == "missing folder") {
      EXPECT_NE(log.text().find("[api] redacted error detail before responding: stat " + missing), std::string::npos)
          << log.text();
    }
    EXPECT_EQ(get()->body, first->body) << "a refused re-point changed the root";
  }

  auto ok = test::httpRequest(srv->port(), "POST", "/api/project", kFromWindow,
                              "{\"path\":\" " + other.path() + " \"}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"status\":\"ok\",\"root\":\"" + other.path() + "\"}\n");
  EXPECT_EQ(get()->body, ok->body);
  // The start-up project is never re-pointed.
  EXPECT_EQ(srv->shared().startupProject->root(), model.path());
}

class FakeCoordinator : public handlers::WorkspaceAdmission {
 public:
  std::atomic<int> admitted{0}, released{0};
  std::optional<platform::Error> recoveryFailure;
  std::string recoveredRoot;
  std::function<void()> admit() override {
    ++admitted;
    return [this] { ++released; };
  }
  platform::Status recoverAdmitted(const std::string& root) override {
    recoveredRoot = root;
    if (recoveryFailure) return platform::fail(*recoveryFailure);
    return {};
  }
};

TEST(ProjectEndpoint, RecoveryOfTheNewRootUnderAdmission) {
  test::TempDir model, other;
  auto srv = startOn(model.path());
  ASSERT_TRUE(srv);
  auto coordinator = std::make_shared<FakeCoordinator>();
  // The handler takes its coordinator when it is made, so make it anew.
  Handler set = handlers::SetProjectRoot(coordinator, srv->shared().activeProject);

  Request req;
  req.method = "POST";
  req.headers.set("Sec-Fetch-Site", "same-origin");
  req.body = "{\"path\":\"" + other.path() + "\"}";
  Response res;
  set(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(coordinator->recoveredRoot, other.path());
  EXPECT_EQ(coordinator->admitted, 1);
  EXPECT_EQ(coordinator->released, 1);

  coordinator->recoveryFailure = platform::Error("recover /home/u/m/.kavor/transactions/x: broken");
  req.body = "{\"path\":\"" + model.path() + "\"}";
  Response failed;
  set(req, failed);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "{\"message\":\"recover \\u003cpath\\u003e: broken\",\"status\":\"recovery_failed\"}\n");
  EXPECT_EQ(srv->shared().activeProject->root(), other.path()) << "the previous root is back";
  EXPECT_EQ(coordinator->released, 2);

  // A plain tool is refused before the admission is taken.
  Request plain;
  plain.method = "POST";
  plain.body = req.body;
  Response refused;
  set(plain, refused);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(coordinator->admitted, 2);
}

}  // namespace
}  // namespace kavor::server
