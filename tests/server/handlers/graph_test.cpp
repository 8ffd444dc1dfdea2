#include "server/handlers/graph.h"
#include "server/handlers/file_graph.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "atomicfile/atomicfile.h"
#include "platform/json.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kavor::handlers {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using test::FakeAnalyzer;
using test::TempDir;

const char* const kModelFiles[] = {"kavor.manifest.json", "vehicle.sysml", "parts.sysml", "empty.sysml"};

// A copy of the committed fixture model in a fresh folder.
void copyFixture(const TempDir& dir) {
  for (const char* name : kModelFiles) dir.write(name, test::readFixture(std::string("graph-model/") + name));
}

std::string recordings() { return test::fixturePath("graph-model-recordings"); }

server::Response get(const server::Handler& handler, std::vector<server::QueryParam> query) {
  server::Request req;
  req.method = "GET";
  req.path = "/api/graph";
  req.query = std::move(query);
  server::Response res;
  handler(req, res);
  return res;
}

Json body(const server::Response& res) {
  auto j = platform::parseJSON(res.body);
  EXPECT_TRUE(j.has_value()) << res.body;
  return j ? *j : Json();
}

std::vector<std::string> warningCodes(const Json& graph) {
  std::vector<std::string> out;
  if (graph.contains("warnings")) {
    for (const Json& w : graph["warnings"]) out.push_back(w["code"].get<std::string>());
  }
  return out;
}

const Json* nodeByFQN(const Json& graph, const std::string& fqn) {
  for (const Json& n : graph["nodes"]) {
    if (n["fqn"] == fqn) return &n;
  }
  return nullptr;
}

// The value without the "file" and "targetFile" members of its objects.
Json withoutRecordFiles(Json value) {
  if (value.is_object()) {
    value.erase("file");
    value.erase("targetFile");
  }
  if (value.is_object() || value.is_array()) {
    for (Json& member : value) member = withoutRecordFiles(std::move(member));
  }
  return value;
}

TEST(GraphEndpoint, Answers) {
  TempDir model;
  copyFixture(model);
  TempDir broken;
  copyFixture(broken);
  broken.write("kavor.manifest.json", "{");
  auto project = std::make_shared<Project>(model.path());

  struct Case {
    std::string name;
    std::function<void(FakeAnalyzer&)> script;  // null: no analyser at all
    std::vector<server::QueryParam> query;
    int status;
    std::string body;  // exact; empty: a graph (checked below)
    // The request's deadline: short only where it is to pass, since the
    // mapping stops once it has passed.
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
  };
  auto fails = [](FakeAnalyzer& a) { a.fileError = platform::Error("language server is not available"); };
  auto blocks = [](FakeAnalyzer& a) { a.blockFile = true; };
  auto noModel = [](FakeAnalyzer& a) { a.noFileModel = true; };
  auto plain = [](FakeAnalyzer&) {};
  const std::string vehicle = model.join("vehicle.sysml");
  const Case cases[] = {
      {"no analyser", nullptr, {{"file", vehicle}}, 503, "{\"status\":\"lsp_unavailable\"}\n"},
      {"no file", plain, {}, 400, "{\"status\":\"missing_file\"}\n"},
      {"empty file", plain, {{"file", ""}}, 400, "{\"status\":\"missing_file\"}\n"},
      {"another scheme", plain, {{"file", "http://x/a.sysml"}}, 400,
       "{\"message\":\"unsupported target scheme \\\"http\\\"\",\"status\":\"invalid_file\"}\n"},
      {"a manifest that is not JSON", plain, {{"file", broken.join("vehicle.sysml")}}, 502,
       "{\"message\":\"parse kavor.manifest.json: invalid JSON at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal\",\"status\":\"model_access_failed\"}\n"},
      {"the analysis fails", fails, {{"file", vehicle}}, 502,
       "{\"message\":\"language server is not available\",\"status\":\"analysis_failed\"}\n"},
      {"the analysis runs past the deadline", blocks, {{"file", vehicle}}, 502,
       "{\"message\":\"the work took longer than its time limit of 50ms and was stopped; try again once the engine is "
       "less busy, or open a smaller part of the model\",\"status\":\"analysis_failed\"}\n",
       std::chrono::milliseconds(50)},
      {"no model for an IBD", noModel, {{"file", vehicle}, {"context", "Vehicle"}}, 422,
       "{\"message\":\"no semantic model for this document\",\"status\":\"ibd_unavailable\"}\n"},
      {"an unknown context", plain, {{"file", vehicle}, {"context", "Nope"}}, 422,
       "{\"message\":\"part \\\"Nope\\\" not found\",\"status\":\"ibd_failed\"}\n"},
      {"no model and an unreadable file", noModel, {{"file", model.join("gone.sysml")}}, 500,
       "{\"message\":\"read source file: open \\u003cpath\\u003e: no such file or directory\",\"status\":\"graph_failed\"}\n"},
      {"a file graph", plain, {{"file", vehicle}}, 200, ""},
      {"an IBD", plain, {{"file", vehicle}, {"context", "Vehicle"}}, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<FakeAnalyzer> fake;
    if (c.script) {
      fake = std::make_shared<FakeAnalyzer>(recordings());
      c.script(*fake);
      // The unreadable file must reach the mapping: this fake skips reading.
      if (c.name == "no model and an unreadable file") fake->readsFile = false;
    }
    auto handler = Graph(fake, project, c.deadline);
    server::Response res = get(handler, c.query);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json");
    if (!c.body.empty()) {
      EXPECT_EQ(res.body, c.body);
    } else {
      Json g = body(res);
      EXPECT_TRUE(g["nodes"].is_array());
      EXPECT_TRUE(g["edges"].is_array());
    }
    // Records read from source name their file as the caller gave it (the
    // "file" and "targetFile" of imports and the like); nothing else of a
    // graph, and nothing of a refusal, holds the model folder's path.
    const std::string shown = c.body.empty() ? platform::writeJSON(withoutRecordFiles(body(res))) : res.body;
    EXPECT_EQ(shown.find(model.path()), std::string::npos);
    EXPECT_EQ(shown.find(broken.path()), std::string::npos);
  }
}

TEST(GraphEndpoint, InternalStructureOfTheFixture) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  auto handler = Graph(fake, std::make_shared<Project>(model.path()));
  server::Response res = get(handler, {{"file", model.join("vehicle.sysml")}, {"context", "Vehicle"}});
  ASSERT_EQ(res.status, 200) << res.body;
  Json g = body(res);

  std::vector<std::string> nodes;
  for (const Json& n : g["nodes"]) nodes.push_back(n["id"].get<std::string>() + "|" + n["kind"].get<std::string>() + "|" + n["name"].get<std::string>());
  EXPECT_EQ(nodes, (std::vector<std::string>{"ibd::Vehicle::(self)|block|Vehicle", "ibd::Vehicle::engine|usage|engine : Engine",
                                              "ibd::Vehicle::wheels|usage|wheels : Wheel"}));
  EXPECT_EQ(g["nodes"][0]["fqn"], "Vehicles::Vehicle");
  EXPECT_EQ(g["nodes"][0]["attributes"], Json::parse(R"([{"name":"mass","type":"Real","value":"1500"}])"));

  std::vector<std::string> edges;
  for (const Json& e : g["edges"]) {
    edges.push_back(e["kind"].get<std::string>() + " " + e["source"].get<std::string>() + ">" +
                    e["target"].get<std::string>() + " " + e.value("sourcePort", "-") + "/" + e.value("targetPort", "-"));
  }
  EXPECT_EQ(edges, (std::vector<std::string>{
                       "composition ibd::Vehicle::(self)>ibd::Vehicle::engine -/-",
                       "composition ibd::Vehicle::(self)>ibd::Vehicle::wheels -/-",
                       "association ibd::Vehicle::engine>ibd::Vehicle::wheels drive/hub",
                       "binding ibd::Vehicle::engine>ibd::Vehicle::wheels rpm/speed",
                       "transition ibd::Vehicle::engine>ibd::Vehicle::wheels -/-",
                   }));

  const Json& engine = g["nodes"][1];
  Json ports = Json::array();
  for (const Json& p : engine["ports"]) ports.push_back({{"name", p["name"]}, {"direction", p["direction"]}});
  EXPECT_EQ(ports, Json::parse(R"([{"name":"drive","direction":"out"},{"name":"fuelIn","direction":"in"}])"));
  EXPECT_EQ(engine.value("hasInternalParts", false), true);
  EXPECT_EQ(engine["links"][0], Json::parse(R"({"kind":"definition","sourceFqn":"Vehicles::Vehicle::engine",
                                                  "targetFqn":"Parts::Engine","label":"Engine"})"));
  const Json& wheels = g["nodes"][2];
  ASSERT_EQ(wheels["ports"].size(), 1u);
  EXPECT_EQ(wheels["ports"][0]["name"], "hub");
  EXPECT_EQ(wheels["ports"][0]["direction"], "in");
  EXPECT_FALSE(wheels.contains("hasInternalParts"));

  // Blanks around the context name change nothing.
  server::Response padded = get(handler, {{"file", model.join("vehicle.sysml")}, {"context", " Vehicle "}});
  EXPECT_EQ(padded.body, res.body);
}

TEST(GraphEndpoint, FileGraphsAndTheWholeModel) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  auto handler = Graph(fake, std::make_shared<Project>(model.path()));

  // Links merged from the whole model, analysed in model order.
  server::Response parts = get(handler, {{"file", model.join("parts.sysml")}});
  ASSERT_EQ(parts.status, 200) << parts.body;
  Json partsGraph = body(parts);
  const Json* engine = nodeByFQN(partsGraph, "Parts::Engine");
  ASSERT_NE(engine, nullptr);
  Json usages = Json::parse(R"({"kind":"usages","sourceFqn":"Parts::Engine","targetFqn":"Vehicles::Vehicle",
                                 "label":"Vehicles::Vehicle::engine"})");
  ASSERT_TRUE(engine->contains("links")) << parts.body;
  EXPECT_NE(std::find((*engine)["links"].begin(), (*engine)["links"].end(), usages), (*engine)["links"].end());
  ASSERT_EQ(fake->modelRequests().size(), 1u);
  EXPECT_EQ(fake->modelRequests()[0],
            (std::vector<std::string>{model.join("vehicle.sysml"), model.join("parts.sysml"), model.join("empty.sysml")}));

  // A file URI gives the same body as the plain path.
  server::Response byURI = get(handler, {{"file", "file://" + model.join("vehicle.sysml")}});
  EXPECT_EQ(byURI.body, get(handler, {{"file", model.join("vehicle.sysml")}}).body);

  server::Response empty = get(handler, {{"file", model.join("empty.sysml")}});
  Json e = body(empty);
  EXPECT_EQ(e["nodes"], Json::array());
  EXPECT_EQ(e["edges"], Json::array());

  // Alone (no manifest above it): analysed once, as its own whole model,
  // nothing merged.
  TempDir alone;
  alone.write("parts.sysml", test::readFixture("graph-model/parts.sysml"));
  auto lone = std::make_shared<FakeAnalyzer>(recordings());
  server::Response single = get(Graph(lone, std::make_shared<Project>(model.path())), {{"file", alone.join("parts.sysml")}});
  ASSERT_EQ(single.status, 200);
  Json singleGraph = body(single);
  const Json* loneEngine = nodeByFQN(singleGraph, "Parts::Engine");
  ASSERT_NE(loneEngine, nullptr);
  EXPECT_FALSE(loneEngine->contains("links")) << single.body;
  EXPECT_EQ(lone->fileCalls, 1);
  EXPECT_TRUE(lone->modelRequests().empty());
}

TEST(GraphEndpoint, WarningsInTheirOrder) {
  TempDir model;
  copyFixture(model);
  // A package spread over two files with a member in each: the index warns.
  model.write("more.sysml", "package Parts {\n    part def Cylinder;\n}\n");
  auto fake = std::make_shared<FakeAnalyzer>(recordings());

  TempDir root;  // the active project, holding a refused record
  fs::create_directories(root.join(".kavor/transactions-unresolved/r1"));
  root.write(".kavor/transactions-unresolved/r1/transaction.json",
             R"({"operationId":"op-1","phase":"presentation_committed","sourcePath":")" + model.join("vehicle.sysml") +
                 R"(","layoutPath":"","layoutExists":false,"quarantineReason":"the file had changed","quarantinedAt":"2026-01-31T09:05:00Z"})");
  auto handler = Graph(fake, std::make_shared<Project>(root.path()));

  Json file = body(get(handler, {{"file", model.join("vehicle.sysml")}}));
  std::vector<std::string> codes = warningCodes(file);
  ASSERT_GE(codes.size(), 2u) << file.dump();
  EXPECT_EQ(codes[codes.size() - 2], "namespace.indistinguishable_members");
  EXPECT_EQ(codes.back(), "workspace.recovery_refused");
  const Json& notice = file["warnings"].back();
  EXPECT_EQ(notice["details"]["records"], "1");
  EXPECT_EQ(notice["details"]["reason"], "the file had changed");
  EXPECT_TRUE(notice["message"].get<std::string>().starts_with(
      "Kavor was interrupted while saving vehicle.sysml and did NOT put it back"));

  // more.sysml has no recorded model, which the internal structure, drawn
  // without its links, says; it carries no notices.
  Json ibd = body(get(handler, {{"file", model.join("vehicle.sysml")}, {"context", "Vehicle"}}));
  EXPECT_EQ(warningCodes(ibd), (std::vector<std::string>{"model.file_not_analyzed"}));

  // A file with no manifest above it still carries the project's notice.
  TempDir alone;
  alone.write("parts.sysml", test::readFixture("graph-model/parts.sysml"));
  Json single = body(get(handler, {{"file", alone.join("parts.sysml")}}));
  EXPECT_EQ(warningCodes(single), (std::vector<std::string>{"workspace.recovery_refused"}));

  fs::remove_all(root.join(".kavor"));
  EXPECT_TRUE(warningCodes(body(get(handler, {{"file", alone.join("parts.sysml")}}))).empty());
}

TEST(GraphEndpoint, InternalStructureReferencesAndCrossFilePorts) {
  // a.sysml: part def V { part e : E; } with a view of its own; b.sysml
  // declares E with a port and a second view.
  TempDir model;
  model.write("kavor.manifest.json", R"({"modelName":"M","version":"1","entryPackage":"P","rootFile":"a.sysml"})");
  model.write("a.sysml", "package P {\n    part def V {\n        part e : E;\n    }\n}\n");
  model.write("b.sysml", "package Q {\n    part def E {\n        in port p;\n    }\n}\n");
  TempDir rec;
  rec.write("a.sysml.model.json", R"({"elements":[{"type":"package","name":"P","children":[
      {"type":"part def","name":"V","children":[{"type":"part","name":"e","attributes":{"partType":"E"}}]},
      {"type":"view","name":"fileView","attributes":{"exposeTargets":"P::V::e"}}]}]})");
  rec.write("b.sysml.model.json", R"({"elements":[{"type":"package","name":"Q","children":[
      {"type":"part def","name":"E","children":[{"type":"port","name":"p","attributes":{"direction":"in"}},
                                                  {"type":"part","name":"inner"}]},
      {"type":"view","name":"modelView","attributes":{"exposeTargets":"e"}}]}]})");

  struct Case {
    std::string name;
    bool modelFails;
    std::vector<std::string> references;
    bool portsAndInternals;
  } cases[] = {
      {"the whole model analysed", false, {"fileView", "modelView"}, true},
      {"the whole-model analysis fails", true, {"fileView"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeAnalyzer>(rec.path());
    if (c.modelFails) fake->modelError = platform::Error("no model files could be opened");
    server::Response res = get(Graph(fake, std::make_shared<Project>(model.path())),
                               {{"file", model.join("a.sysml")}, {"context", "V"}});
    ASSERT_EQ(res.status, 200) << res.body;
    Json g = body(res);
    const Json& e = g["nodes"][1];
    ASSERT_EQ(e["id"], "ibd::V::e");
    std::vector<std::string> refs;
    for (const Json& l : e.value("links", Json::array())) {
      if (l["kind"] == "references") refs.push_back(l["targetFqn"].get<std::string>());
    }
    EXPECT_EQ(refs, c.references);
    EXPECT_EQ(e["ports"].size(), c.portsAndInternals ? 1u : 0u);
    EXPECT_EQ(e.value("hasInternalParts", false), c.portsAndInternals);
  }
}

// With a cache, an unchanged model's graph is not analysed again and is
// the same answer; a changed file, a file left out of the analysis and the
// project's quarantine notices are seen at once.
TEST(GraphEndpoint, ACacheServesAnUnchangedModelWithoutAnalysis) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  TempDir root;
  auto handler = Graph(fake, std::make_shared<Project>(root.path()), kGraphRequestDeadline,
                       std::make_shared<modelGraphCache>(kFileGraphCacheEntries));
  const std::vector<server::QueryParam> vehicle = {{"file", model.join("vehicle.sysml")}};
  server::Response first = get(handler, vehicle);
  ASSERT_EQ(first.status, 200) << first.body;
  const int files = fake->fileCalls, models = fake->modelCalls;

  server::Response again = get(handler, vehicle);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(fake->fileCalls, files);
  EXPECT_EQ(fake->modelCalls, models);

  // Another context is another graph.
  ASSERT_EQ(get(handler, {{"file", model.join("vehicle.sysml")}, {"context", "Vehicle"}}).status, 200);
  EXPECT_GT(fake->fileCalls, files);

  // A quarantine notice appears on the cached graph.
  fs::create_directories(root.join(".kavor/transactions-unresolved/r1"));
  root.write(".kavor/transactions-unresolved/r1/transaction.json",
             R"({"operationId":"op-1","phase":"presentation_committed","sourcePath":")" + model.join("vehicle.sysml") +
                 R"(","layoutPath":"","layoutExists":false,"quarantineReason":"changed","quarantinedAt":"2026-01-31T09:05:00Z"})");
  const int beforeNotice = fake->fileCalls;
  EXPECT_EQ(warningCodes(body(get(handler, vehicle))).back(), "workspace.recovery_refused");
  EXPECT_EQ(fake->fileCalls, beforeNotice);
  fs::remove_all(root.join(".kavor"));

  // Touching another file of the model analyses again.
  model.touch("parts.sysml", 5);
  get(handler, vehicle);
  EXPECT_EQ(fake->fileCalls, beforeNotice + 1);

  // A graph whose model was not analysed whole is served but not kept.
  fake->leaveOut = {"parts.sysml"};
  model.touch("parts.sysml", 10);
  get(handler, vehicle);
  get(handler, vehicle);
  EXPECT_EQ(fake->fileCalls, beforeNotice + 3);
}

// A graph the cache keeps is answered as the graph just built: written
// again from the cache (a notice added to it), from a build the cache does
// not keep, or from a handler without a cache, it says the same apart from
// the notice.
TEST(GraphEndpoint, AKeptGraphAnswersAsTheGraphJustBuilt) {
  TempDir model;
  copyFixture(model);
  TempDir root;
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  auto cached = Graph(fake, std::make_shared<Project>(root.path()), kGraphRequestDeadline,
                      std::make_shared<modelGraphCache>(kFileGraphCacheEntries));
  auto uncached = Graph(fake, std::make_shared<Project>(root.path()), kGraphRequestDeadline, nullptr);
  const std::vector<server::QueryParam> vehicle = {{"file", model.join("vehicle.sysml")}};
  server::Response built = get(cached, vehicle);
  ASSERT_EQ(built.status, 200) << built.body;
  const Json fresh = body(built);
  ASSERT_FALSE(fresh["nodes"].empty());
  EXPECT_EQ(body(get(uncached, vehicle)), fresh);

  fs::create_directories(root.join(".kavor/transactions-unresolved/r1"));
  root.write(".kavor/transactions-unresolved/r1/transaction.json",
             R"({"operationId":"op-1","phase":"presentation_committed","sourcePath":")" + model.join("vehicle.sysml") +
                 R"(","layoutPath":"","layoutExists":false,"quarantineReason":"changed","quarantinedAt":"2026-01-31T09:05:00Z"})");
  const int analysed = fake->fileCalls;
  for (const server::Handler* handler : {&cached, &uncached}) {
    Json noticed = body(get(*handler, vehicle));
    ASSERT_EQ(warningCodes(noticed).back(), "workspace.recovery_refused");
    noticed["warnings"].erase(noticed["warnings"].size() - 1);
    if (noticed["warnings"].empty()) noticed.erase("warnings");
    EXPECT_EQ(noticed, fresh) << (handler == &cached ? "from the cache" : "built again");
  }
  EXPECT_EQ(fake->fileCalls, analysed + 1) << "the cached handler answers from its cache";
}

// A cached graph is served only while everything it was built from holds:
// the requested file wherever it lies, and the identity ledger whose
// identities it carries. After each change the next request analyses again
// and answers what the files now say.
TEST(GraphEndpoint, ACachedGraphFollowsEveryInputItWasBuiltFrom) {
  const std::string vehicleText = test::readFixture("graph-model/vehicle.sysml");
  struct Case {
    const char* name;
    std::string file;  // the requested file, relative to the folder
    bool manifest;     // the folder holds the fixture's model
    std::function<void(const TempDir&)> change;
  };
  const Case cases[] = {
      {"a file without a manifest, changed on disk", "lone/vehicle.sysml", false,
       [&](const TempDir& d) { d.write("lone/vehicle.sysml", vehicleText + "part def Added;\n"); }},
      {"a file without a manifest, replaced by the engine's writer with as many bytes", "lone/vehicle.sysml", false,
       [&](const TempDir& d) {
         std::string same = vehicleText;
         same.back() = same.back() == ' ' ? '\n' : ' ';
         ASSERT_TRUE(atomicfile::WriteFile(d.join("lone/vehicle.sysml"), same, 0644));
       }},
      {"a model file in a folder the scan skips", "build/vehicle.sysml", true,
       [&](const TempDir& d) { d.write("build/vehicle.sysml", vehicleText + "part def Added;\n"); }},
      {"the identity ledger changed by hand", "vehicle.sysml", true,
       [](const TempDir& d) { d.write("kavor.identity.json", "{"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.manifest) copyFixture(dir);
    dir.write(c.file, vehicleText);
    auto fake = std::make_shared<FakeAnalyzer>(recordings());
    auto handler = Graph(fake, std::make_shared<Project>(dir.path()), kGraphRequestDeadline,
                         std::make_shared<modelGraphCache>(kFileGraphCacheEntries));
    const std::vector<server::QueryParam> query = {{"file", dir.join(c.file)}};
    server::Response first = get(handler, query);
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(get(handler, query).body, first.body);
    const int analysed = fake->fileCalls;
    ASSERT_EQ(get(handler, query).body, first.body);
    ASSERT_EQ(fake->fileCalls, analysed) << "an unchanged model is served from the cache";

    c.change(dir);
    server::Response after = get(handler, query);
    ASSERT_EQ(after.status, 200) << after.body;
    EXPECT_EQ(fake->fileCalls, analysed + 1) << "the change is seen by the next request";
  }
}

// Without an analysed model the endpoint serves the graph of the file's
// recorded document symbols, not an empty one.
TEST(GraphEndpoint, FallsBackToTheSymbolGraph) {
  TempDir model;
  copyFixture(model);
  auto fake = std::make_shared<FakeAnalyzer>(recordings());
  fake->noFileModel = true;
  auto handler = Graph(fake, std::make_shared<Project>(model.path()));
  server::Response res = get(handler, {{"file", model.join("vehicle.sysml")}});
  ASSERT_EQ(res.status, 200) << res.body;
  Json g = body(res);

  std::vector<std::string> nodes;
  for (const Json& n : g["nodes"]) nodes.push_back(n["id"].get<std::string>() + "|" + n["kind"].get<std::string>());
  for (const char* id : {"Vehicles::Vehicle|block", "Engine|block", "Wheel|block"}) {
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), id), nodes.end()) << id;
  }
  EXPECT_EQ(std::find(nodes.begin(), nodes.end(), "Vehicles|package"), nodes.end());
  std::vector<std::string> edges;
  for (const Json& e : g["edges"]) edges.push_back(e["id"].get<std::string>());
  for (const char* id : {"Vehicles::Vehicle:composition:Engine:engine", "Vehicles::Vehicle:composition:Wheel:wheels [4]"}) {
    EXPECT_NE(std::find(edges.begin(), edges.end(), id), edges.end()) << id;
  }
  const Json& vehicle = g["nodes"][0];
  EXPECT_EQ(vehicle["id"], "Vehicles::Vehicle");
  EXPECT_EQ(vehicle["attributes"][0]["name"], "mass");
}

}  // namespace
}  // namespace kavor::handlers
