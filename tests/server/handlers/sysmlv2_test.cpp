/*
 * Checks how a semantic graph turns into SysML v2 elements and how HTTP handlers serve the result.
 * The first tests call the mapping functions on tables and on a graph built by hand, and the
 * discovery test runs on manifests written to a temporary folder. The endpoint tests share a
 * fixture that copies a model into a sub folder and call the handlers directly, so project lookup,
 * analysis and mapping run together without a socket. Their analyser is a fake that works from
 * recordings and can be made to fail or to hold its callers, which the last test uses to line up
 * requests.
 */
#include "server/handlers/sysmlv2.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/json.h"
#include "support/fake_analyzer.h"
#include "support/files.h"
#include "support/handler_call.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace kavor::handlers {
namespace {

using platform::Json;
using test::FakeAnalyzer;
using test::TempDir;

// The prefix in under is joined as it stands, so it must be empty for the root itself or end in a
// slash: "b/" gives b/kavor.manifest.json and b/p.sysml. The manifest's rootFile names the model
// file written next to it.
void writeManifest(const TempDir& dir, const std::string& under, const std::string& name) {
  Json m = {{"modelName", name}, {"version", "1.0.0"}, {"entryPackage", "P"}, {"rootFile", "p.sysml"}};
  dir.write(under + "kavor.manifest.json", platform::writeJSON(m));
  dir.write(under + "p.sysml", "package P;\n");
}

graph::Node node(std::string id, std::string kind, std::string parent = "") {
  graph::Node n;
  n.ID = std::move(id);
  // The name is what follows the last colon: in P::Car that colon is at index 2, so the name
  // starts at 3 and reads Car. An id without a colon is used whole. This reads n.ID because the
  // parameter has already been moved from.
  n.Name = n.ID.substr(n.ID.rfind(':') == std::string::npos ? 0 : n.ID.rfind(':') + 1);
  n.Kind = std::move(kind);
  n.ParentID = std::move(parent);
  return n;
}

graph::Edge edge(std::string source, std::string kind, std::string target, std::string label = "") {
  graph::Edge e;
  e.Source = std::move(source);
  e.Target = std::move(target);
  e.Kind = std::move(kind);
  e.Label = std::move(label);
  // Built from the fields, since the parameters are moved from by now. An empty label still leaves
  // its colon, so expected ids such as P::Car:composition:P::Car::engine: must end in one.
  e.ID = e.Source + ":" + e.Kind + ":" + e.Target + ":" + e.Label;
  return e;
}

// Several kinds may share one type, as fork and decision do with ControlNode. A kind without a
// type of its own, the empty string included, falls back to Element for a node and to Relationship
// for an edge.
TEST(SysMLTypes, EveryNodeAndEdgeKindRow) {
  const std::vector<std::pair<std::string, std::string>> nodes = {
      {"package", "Package"},
      {"block", "PartDefinition"},
      {"usage", "PartUsage"},
      {"actor", "PartUsage"},
      {"item_definition", "ItemDefinition"},
      {"occurrence_definition", "OccurrenceDefinition"},
      {"interface", "InterfaceDefinition"},
      {"constraint", "ConstraintDefinition"},
      {"enumeration", "EnumerationDefinition"},
      {"requirement", "RequirementDefinition"},
      {"use_case", "UseCaseDefinition"},
      {"analysis_case", "AnalysisCaseDefinition"},
      {"verification_case", "VerificationCaseDefinition"},
      {"action", "ActionUsage"},
      {"state", "StateUsage"},
      {"pseudo_state", "StateUsage"},
      {"fork", "ControlNode"},
      {"decision", "ControlNode"},
      {"port", "Element"},
      {"attribute", "Element"},
      {"", "Element"},
  };
  for (const auto& [kind, type] : nodes) EXPECT_EQ(sysmlNodeType(kind), type) << kind;
  const std::vector<std::pair<std::string, std::string>> edges = {
      {"composition", "FeatureMembership"},
      {"aggregation", "FeatureMembership"},
      {"association", "Association"},
      {"directed_association", "Association"},
      {"generalization", "Subclassification"},
      {"realization", "Specialization"},
      {"dependency", "Dependency"},
      {"binding", "BindingConnector"},
      {"allocation", "AllocationUsage"},
      {"transition", "TransitionUsage"},
      {"satisfy", "SatisfyRequirementUsage"},
      {"verify", "RequirementVerificationMembership"},
      {"include", "IncludeUseCaseUsage"},
      {"flow", "Relationship"},
      {"", "Relationship"},
  };
  for (const auto& [kind, type] : edges) EXPECT_EQ(sysmlEdgeType(kind), type) << kind;
}

TEST(GraphToSysMLElements, IdentitiesOwnersAndEdgeEnds) {
  graph::Graph g;
  g.Nodes.push_back(node("P", "package"));
  g.Nodes.push_back(node("P::Car", "block", "P"));
  // back() is the node pushed last, so this has to stand before the next push_back. The identity
  // set here must replace P::Car as the element's @id, as an owner and as an edge end, while edge
  // ids keep the node identifier.
  g.Nodes.back().ElementID = "e-0123456789abcdef01234567";
  g.Nodes.back().Doc = "A car.";
  g.Nodes.push_back(node("P::Car::engine", "usage", "P::Car"));
  // A parent that is not drawn is referenced as it stands.
  g.Nodes.push_back(node("Q::Loose", "port", "Q"));
  g.Nodes.back().ElementID = "  ";
  g.Edges.push_back(edge("P::Car", "composition", "P::Car::engine"));
  g.Edges.push_back(edge("P::Car::engine", "flow", "Q::Loose", "fuel"));
  // A second edge out of P::Car, so its ownedRelationship has to list two ids. Composition and
  // dependency both count, which shows that the list goes by source and not by kind.
  g.Edges.push_back(edge("P::Car", "dependency", "P"));

  std::vector<sysmlElement> elements = graphToSysMLElements(g);
  // Nodes come first in graph order and edges follow, so the four nodes take indexes 0 to 3 and
  // the edges start at 4. The checks below index by that layout, hence the assertion that stops
  // the test on another size.
  ASSERT_EQ(elements.size(), 7u);
  Json all = Json::array();
  for (const sysmlElement& e : elements) all.push_back(toJSON(e));
  const std::string car = "e-0123456789abcdef01234567";
  // The package has no parent, documentation or outgoing edge, and those keys are left out instead
  // of being written as null or as an empty list.
  EXPECT_EQ(all[0], Json::parse(R"({"@id":"P","@type":"Package","name":"P","qualifiedName":"P"})"));
  EXPECT_EQ(all[1], Json::parse(R"({"@id":")" + car +
                                R"(","@type":"PartDefinition","name":"Car","qualifiedName":"P::Car",
      "documentation":"A car.","owner":{"@id":"P"},
      "ownedRelationship":[{"@id":"P::Car:composition:P::Car::engine:"},{"@id":"P::Car:dependency:P:"}]})"));
  // The parent is given as P::Car, but the reference must carry that node's identity; otherwise a
  // client could not follow the owner to an element of the list.
  EXPECT_EQ(all[2]["owner"], (Json{{"@id", car}}));
  EXPECT_EQ(all[2]["@type"], "PartUsage");
  EXPECT_EQ(all[3]["@id"], "Q::Loose") << "a blank identity falls back to the node identifier";
  EXPECT_EQ(all[3]["@type"], "Element");
  EXPECT_EQ(all[3]["owner"], (Json{{"@id", "Q"}}));
  EXPECT_EQ(all[4], Json::parse(R"({"@id":"P::Car:composition:P::Car::engine:","@type":"FeatureMembership",
      "source":[{"@id":")" + car + R"("}],"target":[{"@id":"P::Car::engine"}]})"));
  EXPECT_EQ(all[5]["@type"], "Relationship");
  EXPECT_EQ(all[5]["name"], "fuel");
  // Keys stand in a fixed order.
  std::vector<std::string> keys;
  for (auto it = all[1].begin(); it != all[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"@id", "@type", "name", "qualifiedName", "documentation", "owner",
                                            "ownedRelationship"}));
}

TEST(DiscoverSysMLProjects, RootFirstThenSubFoldersInByteOrder) {
  TempDir root;
  writeManifest(root, "", "Root model");
  writeManifest(root, "b/", "A+B");
  // Upper case B is 0x42 and lower case b is 0x62, so B must be listed first although it is
  // written second. The two folders stay apart only on a file system that distinguishes case.
  writeManifest(root, "B/", "A B");
  writeManifest(root, "c/", "++");
  root.write("d/kavor.manifest.json", "{");  // does not load
  writeManifest(root, "e/deeper/", "Too deep");
  root.write("f.sysml", "package F;");

  // Three entries must leave no trace in the result: d, whose manifest is broken, e/deeper, which
  // lies two levels down, and f.sysml, which is a file and not a folder.
  std::vector<sysmlProject> projects = discoverSysMLProjects(root.path());
  Json got = platform::toJSON(projects);
  Json want = Json::array();
  want.push_back({{"@id", "Root_model"}, {"@type", "Project"}, {"name", "Root model"}, {"version", "1.0.0"},
                  {"kavor:root", root.path()}});
  // "A B" and "A+B" both reduce to the id A_B and both stay listed, so an id need not be unique;
  // the name and kavor:root still tell the two apart. The name "++" leaves nothing to build an id
  // from and is listed with an empty one.
  want.push_back({{"@id", "A_B"}, {"@type", "Project"}, {"name", "A B"}, {"version", "1.0.0"},
                  {"kavor:root", root.join("B")}});
  want.push_back({{"@id", "A_B"}, {"@type", "Project"}, {"name", "A+B"}, {"version", "1.0.0"},
                  {"kavor:root", root.join("b")}});
  want.push_back({{"@id", ""}, {"@type", "Project"}, {"name", "++"}, {"version", "1.0.0"},
                  {"kavor:root", root.join("c")}});
  EXPECT_EQ(got, want);
  // An empty path and a folder that does not exist both yield an empty list, not an error.
  EXPECT_TRUE(discoverSysMLProjects("").empty());
  EXPECT_TRUE(discoverSysMLProjects(root.join("nowhere")).empty());
}

class SysMLEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files go one level below the folder that the project opens, so the handlers can reach
    // the model only by discovering it in a sub folder.
    for (const char* name : {"kavor.manifest.json", "vehicle.sysml", "parts.sysml", "empty.sysml"}) {
      model.write(std::string("vehicles/") + name, test::readFixture(std::string("graph-model/") + name));
    }
    analyzer = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
    project = std::make_shared<Project>(model.path());
  }

  // Takes the place of the router: the path parameters are set as a route match would supply them.
  // It uses its arguments and locals alone and no fixture member, so several threads can call it
  // at once.
  server::Response get(const server::Handler& h, std::vector<std::pair<std::string, std::string>> params) {
    server::Request req;
    req.method = "GET";
    req.pathParams = std::move(params);
    server::Response res;
    h(req, res);
    return res;
  }

  // Declared first and therefore destroyed last, after the fixture's pointer to the project opened
  // on this folder.
  TempDir model;
  std::shared_ptr<FakeAnalyzer> analyzer;
  std::shared_ptr<Project> project;
};

TEST_F(SysMLEndpoints, ProjectsElementsAndOneElement) {
  auto projects = get(SysMLProjects(project), {});
  EXPECT_EQ(projects.status, 200);
  EXPECT_EQ(projects.headers.get("Content-Type").value_or(""), "application/json");
  auto list = platform::parseJSON(projects.body);
  ASSERT_TRUE(list) << projects.body;
  // One entry, because the opened folder has no manifest of its own and vehicles is its only sub
  // folder.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["@id"], "Vehicles");

  auto all = get(SysMLProjectElements(analyzer, project), {{"projectId", "Vehicles"}});
  ASSERT_EQ(all.status, 200) << all.body;
  auto elements = platform::parseJSON(all.body);
  ASSERT_TRUE(elements && elements->is_array() && !elements->empty()) << all.body;
  const Json* vehicle = nullptr;
  const Json* anEdge = nullptr;
  for (const Json& e : *elements) {
    // Ids come from the model's identity ledger, so the element is found by its name.
    if (e.value("qualifiedName", "") == "Vehicles::Vehicle") vehicle = &e;
    // The source key tells an edge element from a node element, and the first one found is enough.
    // Both pointers reach into elements, which must stay unchanged while they are in use.
    if (anEdge == nullptr && e.contains("source")) anEdge = &e;
  }
  ASSERT_NE(vehicle, nullptr) << all.body;
  EXPECT_EQ((*vehicle)["@type"], "PartDefinition");
  ASSERT_NE(anEdge, nullptr) << all.body;
  EXPECT_EQ((*anEdge)["source"].size(), 1u);
  EXPECT_EQ((*anEdge)["target"].size(), 1u);

  // An element fetched by its id must equal its entry in the full list. One node and one edge are
  // tried, since both kinds share a single id space on this endpoint.
  for (const Json* wanted : {vehicle, anEdge}) {
    auto one = get(SysMLProjectElement(analyzer, project),
                   {{"projectId", "Vehicles"}, {"elementId", (*wanted)["@id"].get<std::string>()}});
    ASSERT_EQ(one.status, 200) << one.body;
    // A body that does not parse becomes a null value, which cannot equal the wanted object, so
    // the check fails without reading an empty result.
    EXPECT_EQ(platform::parseJSON(one.body).value_or(Json()), *wanted);
  }
}

TEST_F(SysMLEndpoints, EveryFailureIsNotFound) {
  const std::string noProject = R"({"message":"no such project, or it could not be analysed","status":"not_found"})"
                                "\n";
  const std::string noElement = R"({"message":"no element with that id in this project","status":"not_found"})"
                                "\n";
  // A separate analyser carries the error, so that the fixture's own one keeps answering for the
  // other cases.
  auto failing = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
  failing->modelError = platform::Error("the language server stopped");
  struct Case {
    std::string name;
    std::shared_ptr<lsp::Analyzer> analyzer;
    std::shared_ptr<Project> project;
    std::vector<std::pair<std::string, std::string>> params;
    bool oneElement;
    std::string body;
  };
  // Ids are matched by case, so "vehicles", which is also the folder's name, finds nothing. A
  // missing analyser and a failed analysis give the same answer as an unknown project. With both
  // ids unknown, the project is reported, because it is looked up before the element.
  const std::vector<Case> cases = {
      {"unknown project", analyzer, project, {{"projectId", "Nope"}}, false, noProject},
      {"project id in another case", analyzer, project, {{"projectId", "vehicles"}}, false, noProject},
      {"empty project id", analyzer, project, {{"projectId", ""}}, false, noProject},
      {"no analyser", nullptr, project, {{"projectId", "Vehicles"}}, false, noProject},
      {"analysis fails", failing, project, {{"projectId", "Vehicles"}}, false, noProject},
      {"unknown project, one element", analyzer, project, {{"projectId", "Nope"}, {"elementId", "x"}}, true,
       noProject},
      {"unknown element", analyzer, project, {{"projectId", "Vehicles"}, {"elementId", "nope"}}, true, noElement},
  };
  for (const Case& c : cases) {
    auto h = c.oneElement ? SysMLProjectElement(c.analyzer, c.project) : SysMLProjectElements(c.analyzer, c.project);
    auto res = get(h, c.params);
    EXPECT_EQ(res.status, 404) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
    EXPECT_EQ(res.headers.get("Content-Type").value_or(""), "application/json") << c.name;
  }
}

// Requests for the same unchanged model that run at once share one analysis
// of it, on both element endpoints; nothing is kept, so a later request
// analyses again.
TEST_F(SysMLEndpoints, RequestsThatRunAtOnceShareOneAnalysis) {
  constexpr int kRequests = 6;
  // A first request supplies an id that exists. It goes through the fixture's analyser, so it does
  // not add to the calls counted on the fakes below.
  auto all = platform::parseJSON(get(SysMLProjectElements(analyzer, project), {{"projectId", "Vehicles"}}).body);
  ASSERT_TRUE(all && all->is_array() && !all->empty());
  const std::string someId = (*all)[0]["@id"].get<std::string>();
  using Make = server::Handler (*)(std::shared_ptr<lsp::Analyzer>, std::shared_ptr<Project>,
                                   std::shared_ptr<platform::SingleFlight>);
  struct Endpoint {
    const char* name;
    Make make;
    std::vector<std::pair<std::string, std::string>> params;
  };
  const Endpoint endpoints[] = {
      {"the elements", &SysMLProjectElements, {{"projectId", "Vehicles"}}},
      {"one element", &SysMLProjectElement, {{"projectId", "Vehicles"}, {"elementId", someId}}},
  };
  for (const Endpoint& e : endpoints) {
    SCOPED_TRACE(e.name);
    auto fake = std::make_shared<FakeAnalyzer>(test::fixturePath("graph-model-recordings"));
    // Holding the analysis keeps the first request unfinished until the others have arrived.
    // Without it, one request could end before the next began, and each would rightly analyse for
    // itself.
    fake->hold();
    auto builds = std::make_shared<platform::SingleFlight>();
    // The handler is built once per endpoint and used by all the threads, so they share one
    // SingleFlight. A call through a function pointer has to pass every argument, this one
    // included.
    server::Handler handler = e.make(fake, project, builds);
    std::vector<server::Response> answers(kRequests);
    std::vector<std::thread> requests;
    // Each thread writes its own slot of a vector that already has its full size, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    for (int i = 0; i < kRequests; ++i) requests.emplace_back([&, i] { answers[i] = get(handler, e.params); });
    // With sharing, one request is held in the analyser and five wait on its result, which makes
    // 6. Without sharing, six held and none waiting also make 6, so the wait ends either way and
    // the count of model calls decides.
    test::waitFor([&] { return fake->held() + static_cast<int>(builds->waiting()) == kRequests; });
    fake->release();
    for (std::thread& t : requests) t.join();
    EXPECT_EQ(fake->modelCalls, 1);
    for (const server::Response& answer : answers) {
      EXPECT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.body, answers.front().body);
    }
    // This request starts after the shared one has finished. It must give the same body but raise
    // the count from 1 to 2.
    EXPECT_EQ(get(handler, e.params).body, answers.front().body);
    EXPECT_EQ(fake->modelCalls, 2) << "nothing is kept";
  }
}

}  // namespace
}  // namespace kavor::handlers
