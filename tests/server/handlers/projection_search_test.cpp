#include "server/handlers/projection_search.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/json.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::FakeAnalyzer;
using test::TempDir;

void copyFixture(const TempDir& dir) { test::copyFixtureFolder("graph-model", dir.path()); }

std::string recordings() { return test::fixturePath("graph-model-recordings"); }

server::Response get(const server::Handler& h, std::vector<server::QueryParam> query) {
  return test::callHandler(h, "GET", std::move(query));
}

graph::Node named(const std::string& id, const std::string& name, const std::string& kind = "block",
                  const std::string& doc = "") {
  graph::Node n;
  n.ID = id;
  n.Name = name;
  n.Kind = kind;
  n.Doc = doc;
  return n;
}

std::vector<std::string> hitNames(const std::vector<searchResult>& hits) {
  std::vector<std::string> out;
  for (const searchResult& h : hits) out.push_back(h.name + "/" + h.matchedOn);
  return out;
}

TEST(SearchRanking, ScoresAndOrder) {
  graph::Graph g;
  for (const graph::Node& n :
       {named("P::SmallEngine", "SmallEngine"), named("P::engine", "engine", "usage"), named("P::Engines", "Engines"),
        named("P::Engine", "Engine"), named("Vehicle::engine", "engine", "usage"), named("P::Motor", "Motor")}) {
    g.Nodes.push_back(n);
  }
  EXPECT_EQ(hitNames(searchGraph(&g, " Engine ", 50)),
            (std::vector<std::string>{"Engine/name", "engine/name", "engine/name", "Engines/name", "SmallEngine/name"}));
  auto hits = searchGraph(&g, "engine", 50);
  EXPECT_EQ(hits[1].id, "P::engine") << "equal names go by identifier";
  EXPECT_EQ(hits[2].id, "Vehicle::engine");

  struct Case {
    std::string query;
    graph::Node node;
    int score;  // 0: no hit
    std::string matchedOn;
  } cases[] = {
      {"engine", named("a", "Engine"), 100, "name"},
      {"engine", named("a", "Engines"), 80, "name"},
      {"engine", named("a", "SmallEngine"), 60, "name"},
      {"vehicle", named("Vehicle::engine", "engine"), 40, "fqn"},
      {"bloc", named("a", "x", "block"), 20, "kind"},
      {"torque", named("a", "x", "block", "Carries TORQUE"), 10, "doc"},
      {"zz", named("a", "x", "block", "doc"), 0, ""},
      {"élan", named("a", "ÉLAN"), 100, "name"},
  };
  for (const Case& c : cases) {
    auto s = scoreNode(c.query, c.node);
    EXPECT_EQ(s ? s->score : 0, c.score) << c.query << " " << c.node.Name;
    if (s) {
      EXPECT_EQ(s->matchedOn, c.matchedOn) << c.query;
    }
  }
  EXPECT_TRUE(searchGraph(&g, "   ", 50).empty());
  EXPECT_TRUE(searchGraph(nullptr, "engine", 50).empty());
}

TEST(SearchRanking, Limits) {
  graph::Graph g;
  for (int i = 0; i < 60; ++i) g.Nodes.push_back(named("P::n" + std::to_string(i), "n" + std::to_string(i)));
  struct Case {
    std::string text;
    std::size_t hits;
  } cases[] = {{"", 50}, {"0", 50}, {"-3", 50}, {"x", 50}, {"2x", 50}, {"2", 2}, {"55", 55}, {"100", 60}};
  for (const Case& c : cases) {
    EXPECT_EQ(searchGraph(&g, "n", searchLimit(c.text)).size(), c.hits) << c.text;
  }
  auto best = searchGraph(&g, "n1", 2);
  EXPECT_EQ(hitNames(best), (std::vector<std::string>{"n1/name", "n10/name"}));
}

struct EndpointCase {
  std::string name;
  bool analyzer;
  std::function<void(FakeAnalyzer&)> script;
  std::vector<server::QueryParam> query;
  int status;
  std::string body;  // exact; empty: checked below
};

// The case's analyser: none, or one replaying the recordings as scripted.
std::shared_ptr<FakeAnalyzer> analyzerFor(const EndpointCase& c) {
  if (!c.analyzer) return nullptr;
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  if (c.script) c.script(*fake);
  return fake;
}

void expectJSONAnswer(const server::Response& res, const EndpointCase& c) {
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
}

TEST(ProjectionEndpoint, Answers) {
  TempDir model;
  copyFixture(model);
  TempDir broken;
  copyFixture(broken);
  broken.write("kavor.manifest.json", "{");
  TempDir lone;
  lone.write("solo.sysml", "package S;\n");
  auto project = std::make_shared<Project>(model.path());
  const std::string vehicle = model.join("vehicle.sysml");
  const EndpointCase cases[] = {
      {"no analyser", false, nullptr, {{"subject", "Vehicles::Vehicle"}}, 503, R"({"status":"lsp_unavailable"})"},
      {"no subject", true, nullptr, {{"subject", "  "}, {"file", vehicle}}, 400, R"({"status":"missing_subject"})"},
      {"no manifest",
       true,
       nullptr,
       {{"subject", "S"}, {"file", lone.join("solo.sysml")}},
       200,
       R"({"status":"no_manifest"})"},
      {"a manifest that does not load",
       true,
       nullptr,
       {{"subject", "S"}, {"file", broken.join("vehicle.sysml")}},
       200,
       R"({"message":"parse kavor.manifest.json: invalid JSON at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal","status":"error"})"},
      {"the analysis fails",
       true,
       [](FakeAnalyzer& a) { a.modelError = platform::Error("server gone"); },
       {{"subject", "Vehicles::Vehicle"}},
       502,
       R"({"message":"server gone","status":"analysis_failed"})"},
      {"unresolved",
       true,
       nullptr,
       {{"subject", " Vehicles::Missing "}, {"file", vehicle}},
       200,
       R"({"nodes":[{"id":"Vehicles::Missing","fqn":"Vehicles::Missing","name":"unresolved: Missing","kind":"block","attributes":[],"ports":[]}],"edges":[]})"},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FakeAnalyzer> fake = analyzerFor(c);
    server::Response res = get(Projection(fake, project, std::make_shared<modelGraphCache>()), c.query);
    expectJSONAnswer(res, c);
    EXPECT_EQ(res.body, c.body + "\n");
  }
}

std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const Json& x : list) out.push_back(x["id"].get<std::string>());
  return out;
}

TEST(ProjectionEndpoint, NamesAModelFileOnly) {
  TempDir model;
  copyFixture(model);
  TempDir other;
  other.write("kavor.manifest.json", R"({"modelName":"O","version":"1","rootFile":"o.sysml"})");
  other.write("o.sysml", "package O;\n");
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  for (const std::string& file : {other.write("notes.txt", "x"), other.mkdir("dir.sysml"), std::string("/etc/shadow")}) {
    SCOPED_TRACE(file);
    server::Response res =
        get(Projection(fake, std::make_shared<Project>(model.path()), std::make_shared<modelGraphCache>()),
            {{"subject", "O"}, {"file", file}});
    EXPECT_EQ(res.status, 400);
    EXPECT_NE(res.body.find(R"("status":"invalid_file")"), std::string::npos) << res.body;
  }
  EXPECT_EQ(fake->modelCalls, 0);
}

TEST(ProjectionEndpoint, ScopesOverTheModel) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  auto h = Projection(fake, std::make_shared<Project>(model.path()), std::make_shared<modelGraphCache>());
  auto project = [&](std::vector<server::QueryParam> q) {
    server::Response res = get(h, std::move(q));
    EXPECT_EQ(res.status, 200) << res.body;
    auto j = platform::parseJSON(res.body);
    return j ? *j : Json();
  };
  const Json whole = project({{"subject", "Vehicles::Vehicle"}, {"scope", "whole"}});
  const Json focused = project({{"subject", "Vehicles::Vehicle"}, {"scope", "focused"}});
  // The subject and exactly the other ends of its edges, in whole-graph order.
  std::set<std::string> expected = {"Vehicles::Vehicle"};
  for (const Json& e : whole["edges"]) {
    if (e["source"] == "Vehicles::Vehicle") expected.insert(e["target"].get<std::string>());
    if (e["target"] == "Vehicles::Vehicle") expected.insert(e["source"].get<std::string>());
  }
  std::vector<std::string> inOrder;
  for (const std::string& id : ids(whole["nodes"])) {
    if (expected.contains(id)) inOrder.push_back(id);
  }
  EXPECT_GT(inOrder.size(), 1u);
  EXPECT_EQ(ids(focused["nodes"]), inOrder);
  const Json connected = project({{"subject", "Vehicles::Vehicle"}});
  EXPECT_EQ(connected, project({{"subject", "Vehicles::Vehicle"}, {"scope", "connected"}}));
  EXPECT_GE(connected["nodes"].size(), focused["nodes"].size());
  EXPECT_EQ(fake->modelCalls, 1) << "one analysis, then the cache";
}

TEST(SearchEndpoint, Answers) {
  TempDir model;
  copyFixture(model);
  TempDir lone;
  lone.write("parts.sysml", test::readFixture("graph-model/parts.sysml"));
  auto project = std::make_shared<Project>(model.path());
  const std::string vehicle = model.join("vehicle.sysml");
  const EndpointCase cases[] = {
      {"no analyser", false, nullptr, {{"file", vehicle}, {"q", "x"}}, 503, R"({"status":"lsp_unavailable"})"},
      {"no file",
       true,
       nullptr,
       {{"q", "engine"}},
       400,
       R"({"message":"query parameter 'file' is required","status":"missing_file"})"},
      {"another host", true, nullptr, {{"file", "file://elsewhere/m/a.sysml"}, {"q", "x"}}, 400, ""},
      // Only a model file is analysed: its name first, then what it is.
      {"a file that is no model", true, nullptr, {{"file", lone.write("passwd", "root:x:0:0\n")}, {"q", "root"}}, 400,
       ""},
      {"the machine's password file", true, nullptr, {{"file", "/etc/passwd"}, {"q", "root"}}, 400, ""},
      {"a folder named like a model", true, nullptr, {{"file", lone.mkdir("dir.sysml")}, {"q", "x"}}, 400, ""},
      {"blank query", true, nullptr, {{"file", vehicle}, {"q", "  "}}, 200, R"({"query":"","results":[]})"},
      {"the analysis fails",
       true,
       [](FakeAnalyzer& a) { a.modelError = platform::Error("server gone"); },
       {{"file", vehicle}, {"q", "engine"}},
       502,
       R"({"message":"server gone","status":"analysis_failed"})"},
      {"the lone file's analysis fails",
       true,
       [](FakeAnalyzer& a) { a.fileError = platform::Error("server gone"); },
       {{"file", lone.join("parts.sysml")}, {"q", "engine"}},
       502,
       R"({"message":"server gone","status":"analysis_failed"})"},
      {"a hit",
       true,
       nullptr,
       {{"file", vehicle}, {"q", " Cylinder "}, {"limit", "1"}},
       200,
       R"({"query":"Cylinder","results":[{"id":"Parts::Cylinder","name":"Cylinder","kind":"block","matchedOn":"name"}]})"},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FakeAnalyzer> fake = analyzerFor(c);
    server::Response res = get(Search(fake, project, std::make_shared<modelGraphCache>()), c.query);
    expectJSONAnswer(res, c);
    if (c.body.empty()) {
      EXPECT_NE(res.body.find(R"("status":"invalid_file")"), std::string::npos) << res.body;
    } else {
      EXPECT_EQ(res.body, c.body + "\n");
    }
    if (fake && c.name == "blank query") {
      EXPECT_EQ(fake->fileCalls + fake->modelCalls, 0) << "nothing analysed";
    }
  }
}

TEST(SearchEndpoint, CachesModelsButNotLoneFiles) {
  TempDir model;
  copyFixture(model);
  TempDir lone;
  lone.write("parts.sysml", test::readFixture("graph-model/parts.sysml"));
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  auto h = Search(fake, std::make_shared<Project>(model.path()), std::make_shared<modelGraphCache>());
  for (int round = 0; round < 2; ++round) {
    server::Response res = get(h, {{"file", lone.join("parts.sysml")}, {"q", "wheel"}});
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find(R"("id":"Parts::Wheel")"), std::string::npos) << res.body;
  }
  EXPECT_EQ(fake->fileCalls, 2) << "a file outside any model is analysed every time";
  EXPECT_EQ(fake->modelCalls, 0);

  // An incomplete model graph is kept, and its warning passed on.
  fake->leaveOut.insert("parts.sysml");
  for (int round = 0; round < 2; ++round) {
    server::Response res = get(h, {{"file", model.join("vehicle.sysml")}, {"q", "vehicle"}});
    EXPECT_NE(res.body.find(R"("warnings":[{"code":"model.file_not_analyzed")"), std::string::npos) << res.body;
  }
  EXPECT_EQ(fake->modelCalls, 1);
  model.touch("parts.sysml", 5);
  get(h, {{"file", model.join("vehicle.sysml")}, {"q", "vehicle"}});
  EXPECT_EQ(fake->modelCalls, 2) << "a changed file is analysed again";
}

}  // namespace
}  // namespace kavor::handlers
