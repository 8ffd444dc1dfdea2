// Every endpoint that keeps graphs in a cache builds a missing graph once,
// however many requests ask for it at the same time.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/free_later.h"
#include "server/handlers/graph.h"
#include "server/handlers/model_changes.h"
#include "server/handlers/model_graph.h"
#include "server/handlers/projection_search.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace kavor::handlers {
namespace {

using test::FakeAnalyzer;
using test::TempDir;

struct CachedEndpoint {
  const char* name;
  bool manifest;  // the requested file lies in the fixture's model
  std::function<server::Handler(std::shared_ptr<FakeAnalyzer>, std::shared_ptr<Project>,
                                std::shared_ptr<modelGraphCache>)>
      make;
  std::vector<server::QueryParam> extraQuery;
  bool sameBodies = true;  // false: each answer also tells what changed since the one before
};

// The endpoints whose handlers are given a modelGraphCache.
const std::vector<CachedEndpoint>& cachedEndpoints() {
  static const std::vector<CachedEndpoint> endpoints = {
      {"GET /api/graph, a file alone", false,
       [](auto a, auto p, auto c) { return Graph(a, p, kGraphRequestDeadline, c); }, {}},
      {"GET /api/graph, a file of a model", true,
       [](auto a, auto p, auto c) { return Graph(a, p, kGraphRequestDeadline, c); }, {}},
      {"GET /api/graph, an internal structure", true,
       [](auto a, auto p, auto c) { return Graph(a, p, kGraphRequestDeadline, c); }, {{"context", "Vehicle"}}},
      {"GET /api/model-graph", true, [](auto a, auto p, auto c) { return ModelGraph(a, p, c); }, {}},
      {"GET /api/projection", true, [](auto a, auto p, auto c) { return Projection(a, p, c); },
       {{"subject", "Vehicles::Vehicle"}}},
      {"GET /api/search", true, [](auto a, auto p, auto c) { return Search(a, p, c); }, {{"q", "wheel"}}},
      // A file alone is not kept, but searches of it that run at once share one analysis.
      {"GET /api/search, a file alone", false, [](auto a, auto p, auto c) { return Search(a, p, c); },
       {{"q", "vehicle"}}},
      {"GET /api/model/changes", true,
       [](auto a, auto p, auto c) { return ModelChanges(a, p, c, std::make_shared<modelLedger>()); }, {}, false},
  };
  return endpoints;
}

struct Fixture {
  TempDir model, project;
  std::string file;
  explicit Fixture(bool manifest) {
    for (const char* name : {"kavor.manifest.json", "vehicle.sysml", "parts.sysml", "empty.sysml"}) {
      if (manifest || std::string(name) == "vehicle.sysml") {
        model.write(name, test::readFixture(std::string("graph-model/") + name));
      }
    }
    file = model.join("vehicle.sysml");
  }
  std::vector<server::QueryParam> query(const CachedEndpoint& e) const {
    std::vector<server::QueryParam> q = {{"file", file}};
    q.insert(q.end(), e.extraQuery.begin(), e.extraQuery.end());
    return q;
  }
};

int analyses(const FakeAnalyzer& a) { return a.fileCalls + a.modelCalls; }

// A graph the cache lets go (replaced under a new fingerprint, or pushed
// out by another key) is freed with the bodies kept beside it, and the
// graphs it keeps stay.
TEST(GraphCaches, AGraphLetGoIsFreed) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> puts;  // key, fingerprint; the first is watched
    bool kept;
  } cases[] = {
      {"replaced", {{"a", "1"}, {"a", "2"}}, false},
      {"pushed out", {{"a", "1"}, {"b", "1"}, {"c", "1"}}, false},
      {"kept beside another", {{"a", "1"}, {"b", "1"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modelGraphCache cache(2);
    std::weak_ptr<const graph::Graph> watchedGraph;
    std::weak_ptr<const std::string> watchedBody;
    for (const auto& [key, fingerprint] : c.puts) {
      GraphPtr graph = std::make_shared<graph::Graph>();
      if (watchedGraph.expired()) {
        watchedGraph = graph;
        cache.put(key, fingerprint, graph);
        cache.keepAnswer(key, fingerprint, graph, "", "{}");
        watchedBody = cache.answer(key, fingerprint, graph, "");
        ASSERT_FALSE(watchedBody.expired());
      } else {
        cache.put(key, fingerprint, graph);
      }
    }
    platform::processDisposer().drain();
    EXPECT_EQ(watchedGraph.expired(), !c.kept);
    EXPECT_EQ(watchedBody.expired(), !c.kept);
  }
}

// Requests that miss the cache together share one build: as many analyses
// as one request alone makes, and every request gets the same answer.
TEST(GraphCaches, ConcurrentMissesShareOneBuild) {
  constexpr int kRequests = 6;
  for (const CachedEndpoint& e : cachedEndpoints()) {
    SCOPED_TRACE(e.name);
    Fixture f(e.manifest);
    auto project = std::make_shared<Project>(e.manifest ? f.model.path() : f.project.path());

    auto alone = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
    server::Response single =
        test::callHandler(e.make(alone, project, std::make_shared<modelGraphCache>()), "GET", f.query(e));
    ASSERT_EQ(single.status, 200) << single.body;
    const int perBuild = analyses(*alone);
    ASSERT_GT(perBuild, 0);

    auto fake = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
    fake->gateFiles = true;
    fake->hold();
    auto cache = std::make_shared<modelGraphCache>();
    server::Handler handler = e.make(fake, project, cache);
    std::vector<server::Response> answers(kRequests);
    std::vector<std::thread> requests;
    for (int i = 0; i < kRequests; ++i) {
      requests.emplace_back([&, i] { answers[i] = test::callHandler(handler, "GET", f.query(e)); });
    }
    // Every request has come as far as it goes while the analysis is held:
    // into the analyser, or waiting for another request's build.
    test::waitFor([&] { return fake->held() + static_cast<int>(cache->waitingForABuild()) == kRequests; });
    fake->release();
    for (std::thread& t : requests) t.join();

    EXPECT_EQ(analyses(*fake), perBuild);
    for (const server::Response& answer : answers) {
      EXPECT_EQ(answer.status, 200) << answer.body;
      if (e.sameBodies) {
        EXPECT_EQ(answer.body, single.body);
      }
    }
  }
}

// A request whose deadline ends while another's build runs stops waiting;
// the build goes on for the one that runs it.
TEST(GraphCaches, AWaitingRequestKeepsItsOwnDeadline) {
  Fixture f(true);
  auto project = std::make_shared<Project>(f.model.path());
  auto fake = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
  fake->hold();
  modelGraphCache cache;
  auto index = manifest::Discover(*manifest::Load(f.model.path()));
  ASSERT_TRUE(index);
  platform::Result<GraphPtr> first;
  std::thread leader([&] {
    first = cachedUnifiedGraph(platform::background(), *fake, *index, cache, CachedGraphs::completeOnly);
  });
  fake->waitHeld();
  auto [ended, cancel] = platform::withCancel(platform::background());
  std::thread follower([&, ctx = ended] {
    platform::Result<GraphPtr> second = cachedUnifiedGraph(ctx, *fake, *index, cache, CachedGraphs::completeOnly);
    ASSERT_FALSE(second);
    EXPECT_TRUE(platform::is(second.error(), platform::errCanceled())) << second.error().message();
  });
  test::waitFor([&] { return cache.waitingForABuild() == 1; });
  cancel();
  follower.join();
  fake->release();
  leader.join();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(fake->modelCalls, 1);
}

}  // namespace
}  // namespace kavor::handlers
