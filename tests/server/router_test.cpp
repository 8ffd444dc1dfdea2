#include "server/router.h"

#include <gtest/gtest.h>

#include <set>

#include "server/handlers/project.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::server {
namespace {

TEST(Router, MatchesPatternsOnTheRawPathDecodingEachSegment) {
  Shared shared;
  // Each route answers its pattern and the parameters it was given.
  auto echo = [](std::string name) {
    return [name](Shared&) -> Handler {
      return [name](Request& req, Response& res) {
        res.body = name;
        for (const auto& [k, v] : req.pathParams) res.body += "|" + k + "=" + v;
      };
    };
  };
  const std::vector<Route> table = {
      {"GET", "/api/items", Group::api, echo("items")},
      {"GET", "/api/items/{id}", Group::api, echo("item")},
      {"GET", "/api/p/{projectId}/e/{elementId}", Group::sysmlv2, echo("element")},
      {"POST", "/api/items", Group::api, echo("post")},
  };
  Handler router = makeRouter(shared, table, [](Request&, Response& res) { res.status = 418; });

  struct Case {
    std::string method;
    std::string target;  // raw, as it arrives; empty: only the decoded path
    std::string path;    // the decoded path
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/items", "/api/items", 200, "items"},
      {"GET", "/api/items?x=1", "/api/items", 200, "items"},
      {"GET", "/api/items/42", "/api/items/42", 200, "item|id=42"},
      // An encoded "/" stays inside its segment.
      {"GET", "/api/p/Extra/e/P::a%2Fb", "/api/p/Extra/e/P::a/b", 200, "element|projectId=Extra|elementId=P::a/b"},
      {"GET", "/api/p/Extra/e/P::a%2Fb?x=%2F", "/api/p/Extra/e/P::a/b", 200,
       "element|projectId=Extra|elementId=P::a/b"},
      {"GET", "/api/p/A%20B/e/%27x%3Fy%23z%27", "/api/p/A B/e/'x?y#z'", 200,
       "element|projectId=A B|elementId='x?y#z'"},
      {"GET", "/api/items/a%2Fb/c", "/api/items/a/b/c", 404, ""},
      {"GET", "/api/items/", "/api/items/", 404, ""},
      {"DELETE", "/api/items", "/api/items", 405, ""},
      {"GET", "/elsewhere", "/elsewhere", 418, ""},
      // In-process callers without a raw target match on the decoded path.
      {"GET", "", "/api/items/7", 200, "item|id=7"},
  };
  for (const Case& c : cases) {
    Request req;
    req.method = c.method;
    req.target = c.target;
    req.path = c.path;
    Response res;
    router(req, res);
    EXPECT_EQ(res.status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body) << c.target;
    }
  }
}

}  // namespace
}  // namespace kavor::server

namespace kavor::server {
namespace {

// The model-level endpoints each keep their own graph cache: a graph one
// of them analysed is never served by another, and each serves its own
// again until a model file changes.
TEST(EngineRoutes, ModelEndpointsNeverShareAGraphCache) {
  test::TempDir model;
  test::copyFixtureFolder("graph-model", model.path());
  auto fake = std::make_shared<test::FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
  Shared shared;
  shared.analyzer = fake;
  shared.activeProject = std::make_shared<handlers::Project>(model.path());
  shared.startupProject = shared.activeProject;
  const std::set<std::string> paths = {"/api/model-graph", "/api/projection", "/api/search", "/api/model/changes"};
  std::vector<Route> rows;
  for (const Route& r : engineRoutes()) {
    if (r.method == "GET" && paths.contains(r.pattern)) rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), paths.size());
  Handler router = makeRouter(shared, rows, [](Request&, Response& res) { res.status = 418; });
  const std::string vehicle = model.join("vehicle.sysml");
  auto call = [&](const std::string& path) {
    Request req;
    req.method = "GET";
    req.path = path;
    req.query = {{"file", vehicle}, {"subject", "Vehicles::Vehicle"}, {"q", "engine"}};
    Response res;
    router(req, res);
    EXPECT_EQ(res.status, 200) << path;
  };
  int expected = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& path : paths) {
      call(path);
      if (round == 0) ++expected;
      EXPECT_EQ(fake->modelCalls, expected) << path << " round " << round;
    }
  }
  model.touch("parts.sysml", 5);
  for (const std::string& path : paths) {
    call(path);
    EXPECT_EQ(fake->modelCalls, ++expected) << path << " after a touch";
  }
}

}  // namespace
}  // namespace kavor::server

namespace kavor::server {
namespace {

// Every route's work takes its memory from the engine's budget: work past
// a limit answers the refusal naming the limit, whatever the handler made
// of the error, and work that runs out of memory outright answers 503; the
// memory goes back either way and the next request is served.
TEST(Router, WorkPastTheMemoryBudgetAnswersTheRefusalNamingTheLimit) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  Shared shared;
  shared.memory = std::make_shared<platform::MemoryBudget>(100 * kMiB, 64 * kMiB);
  // A handler that takes `mib` and, refused, answers as most handlers do
  // with an analysis failure of their own.
  auto taking = [](std::uint64_t mib) {
    return [mib](Shared&) -> Handler {
      return [mib](Request& req, Response& res) {
        if (auto st = platform::chargeMemory(req.context, mib << 20); !st) {
          res.status = 502;
          res.body = "{\"status\":\"analysis_failed\"}";
          return;
        }
        res.body = "done";
      };
    };
  };
  const std::vector<Route> table = {
      {"GET", "/api/small", Group::api, taking(10)},
      {"GET", "/api/large", Group::api, taking(65)},
      {"GET", "/api/crowded", Group::api, taking(50)},
      {"GET", "/api/oom", Group::api, [](Shared&) -> Handler {
         return [](Request&, Response&) { throw std::bad_alloc(); };
       }},
  };
  Handler router = makeRouter(shared, table, [](Request&, Response& res) { res.status = 404; });
  struct Case {
    std::string path;
    std::uint64_t othersHold;  // MiB other work holds while the request runs
    int status;
    std::string text;  // in the body
    bool retryAfter;
  };
  const std::vector<Case> cases = {
      {"/api/small", 0, 200, "done", false},
      {"/api/large", 0, 413, "memory limit of 64 MB allows one request", false},
      {"/api/crowded", 60, 503, "memory limit of 100 MB is held by other work", true},
      {"/api/crowded", 0, 200, "done", false},
      {"/api/oom", 0, 503, "ran out of memory", true},
      {"/api/small", 0, 200, "done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::MemoryCharge held(shared.memory);
    ASSERT_TRUE(held.take(c.othersHold * kMiB));
    Request req;
    req.method = "GET";
    req.path = c.path;
    Response res;
    router(req, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_NE(res.body.find(c.text), std::string::npos) << res.body;
    EXPECT_EQ(res.headers.get("Retry-After").has_value(), c.retryAfter);
    req = Request{};  // the request's share goes with it
    EXPECT_EQ(shared.memory->held(), c.othersHold * kMiB);
  }
}

}  // namespace
}  // namespace kavor::server
