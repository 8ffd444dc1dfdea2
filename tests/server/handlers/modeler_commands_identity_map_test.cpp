// Which graph element each drawn thing becomes: hand-built graphs for the
// matching rules, and real candidates analysed by the project's own
// language server for the whole computation and its staging folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/context.h"
#include "server/handlers/modeler_command_fixture.h"
#include "server/handlers/modeler_commands_identity_map.h"
#include "server/handlers/modeler_commands_resolve.h"
#include "server/handlers/modeler_draft_support.h"

namespace kavor::handlers {
namespace {

using modeler_test::decodeDocument;

graph::Node node(std::string id, std::string name, std::string parent = "") {
  graph::Node n;
  n.FQN = id;
  n.ID = std::move(id);
  n.Name = std::move(name);
  n.ParentID = std::move(parent);
  return n;
}

graph::Edge edge(std::string source, std::string kind, std::string target) {
  graph::Edge e;
  e.ID = source + ":" + kind + ":" + target + ":";
  e.Source = std::move(source);
  e.Target = std::move(target);
  e.Kind = std::move(kind);
  return e;
}

graph::Attribute part(std::string name, std::string fqn) {
  graph::Attribute a;
  a.Name = std::move(name);
  a.FQN = std::move(fqn);
  return a;
}

ModelerDraftDocument doc(const std::string& json) { return decodeDocument(json); }

TEST(ModelerIdentityMap, DrawnElementsAreMatchedUnderTheirOwners) {
  graph::Graph g;
  g.Nodes = {node("P", "P"), node("P::Car", "Car", "P"), node("P::Car::Wheel", "Wheel", "P::Car"),
             node("P::Car::Wheel::Hub", "Hub", "P::Car::Wheel"), node("P::Twin", "Twin", "P"),
             node("P::Other::Twin", "Twin", "P::Other"), node("P::S", "S", "P"),
             node("P::S::start", "start", "P::S"), node("P::S::done", "Done state", "P::S")};
  // Two nodes named Twin under P::Other: the owner's own member decides.
  g.Nodes.push_back(node("P::Other", "Other", "P"));
  g.Nodes.back().Ports = std::vector{graph::Port{.Name = "Dup"}};
  g.Nodes.push_back(node("P::Other::Dup", "Dup", "P::Other"));
  g.Nodes.push_back(node("P::Other::x::Dup", "Dup", "P::Other"));

  struct Row {
    const char* name;
    std::string json;
    ModelerIdentityMap expected;
  };
  const std::vector<Row> rows = {
      {"a nested part listed before its drawn owner",
       R"({"scope":{"subjectFqn":"P"},"elements":[
           {"id":"h","semanticKind":"part-definition","ownerId":"w","properties":{"name":"Hub"}},
           {"id":"w","semanticKind":"part-definition","ownerId":"c","properties":{"name":"Wheel"}},
           {"id":"c","semanticKind":"part-definition","properties":{"name":"Car"}}]})",
       {{"c", "P::Car"}, {"w", "P::Car::Wheel"}, {"h", "P::Car::Wheel::Hub"}}},
      {"ownerFqn, then the subject",
       R"({"scope":{"subjectFqn":"P::Car"},"elements":[
           {"id":"a","ownerFqn":"P::Car::Wheel","properties":{"name":"Hub"}},
           {"id":"b","properties":{"name":"Wheel"}}]})",
       {{"a", "P::Car::Wheel::Hub"}, {"b", "P::Car::Wheel"}}},
      {"two nodes with the name fall back to the owner's member",
       R"({"scope":{"subjectFqn":"P"},"elements":[{"id":"d","ownerId":"P::Other","properties":{"name":"Dup"}}]})",
       {{"d", "P::Other::Dup"}}},
      {"initial and final by their words",
       R"({"scope":{"subjectFqn":"P::S"},"elements":[
           {"id":"i","semanticKind":"initial-node","properties":{"name":"whatever"}},
           {"id":"f","semanticKind":"final-state","properties":{"name":"x"}}]})",
       {}},
      {"unmatched things get no entry",
       R"({"scope":{"subjectFqn":"P"},"elements":[{"id":"n","properties":{"name":"Nope"}}]})", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(canonicalModelerIdentityMap(g, doc(row.json)), row.expected);
  }

  // The kind words: "start" ends no id in "::initial", so only a name or an
  // id with the word matches.
  graph::Graph states;
  states.Nodes = {node("S", "S"), node("S::initial", "", "S"), node("S::b", "Final state", "S")};
  EXPECT_EQ(canonicalModelerIdentityMap(states, doc(R"({"scope":{"subjectFqn":"S"},"elements":[
           {"id":"i","semanticKind":"initial-node","properties":{"name":"whatever"}},
           {"id":"f","semanticKind":"final-state","properties":{"name":"x"}}]})")),
            (ModelerIdentityMap{{"i", "S::initial"}, {"f", "S::b"}}));
}

TEST(ModelerIdentityMap, DrawnRelationsMapToTheirEdgesOrMembers) {
  graph::Graph g;
  g.Nodes = {node("P", "P"), node("P::A", "A", "P"), node("P::B", "B", "P"), node("P::C", "C", "P"),
             node("P::V", "V", "P")};
  g.Nodes[1].Parts = std::vector{part("b", "P::A::b")};
  g.Edges = {edge("P::A", "generalization", "P::B"), edge("P::A", "composition", "P::C"),
             edge("P::A", "composition", "P::C")};
  g.Edges.back().ID += "second";
  g.Views = std::vector{graph::View{.Name = "V", .FQN = "P::V", .Exposes = std::vector<std::string>{" P::A "}}};
  const std::string json = R"({"scope":{"subjectFqn":"P"},"relations":[
      {"id":"s","capabilityId":"subclassification","semanticKind":"subclassification",
       "source":{"elementId":"P::A"},"target":{"elementId":"P::B"}},
      {"id":"c","capabilityId":"composition","semanticKind":"composition",
       "source":{"elementId":"P::A"},"target":{"elementId":"P::C"},"properties":{"name":"b"}},
      {"id":"v","capabilityId":"view-expose","semanticKind":"view-expose",
       "source":{"elementId":"V"},"target":{"elementId":"P::A"}},
      {"id":"n","capabilityId":"dependency","semanticKind":"dependency",
       "source":{"elementId":"P::B"},"target":{"elementId":"P::C"}}]})";
  EXPECT_EQ(canonicalModelerIdentityMap(g, doc(json)),
            (ModelerIdentityMap{{"s", "P::A:generalization:P::B:"}, {"c", "P::A::b"}, {"v", "P::V::expose::P::A"}}));
}

TEST(ModelerIdentityMap, ARenameMapsTheOldNamesOfEverythingInside) {
  graph::Graph g;
  g.Nodes = {node("Pkg", "Pkg"), node("Pkg::B", "B", "Pkg"), node("Pkg::B::x", "x", "Pkg::B"),
             node("Pkg::Bx", "Bx", "Pkg")};
  auto rename = [](const std::string& to) {
    return doc(R"({"operations":[{"type":"update","properties":{"name":")" + to +
               R"("},"sourceTarget":{"file":"f","fqn":"Pkg::A","name":"A"}}]})");
  };
  EXPECT_EQ(canonicalModelerIdentityMap(g, rename("B")),
            (ModelerIdentityMap{{"Pkg::A", "Pkg::B"}, {"Pkg::A::x", "Pkg::B::x"}}));
  EXPECT_EQ(canonicalModelerIdentityMap(g, rename("A")), ModelerIdentityMap{});
}

TEST(ModelerIdentityMap, AMemberIsAPartAPortAnAttributeOrACompartmentEntry) {
  graph::Node n = node("P::A", "A");
  n.Parts = std::vector{part("wheel", ""), part("wheel", "P::A::wheel")};
  n.Ports = std::vector{graph::Port{.Name = "p"}};
  n.Attributes = std::vector{graph::Attribute{.Name = "mass"}};
  n.Compartments = std::vector{graph::Compartment{.Name = "actions", .Entries = std::vector<std::string>{" go : Go"}}};
  EXPECT_EQ(canonicalOwnedMemberIdentity("wheel", n), "P::A::wheel");
  EXPECT_EQ(canonicalOwnedMemberIdentity("p", n), "P::A::p");
  EXPECT_EQ(canonicalOwnedMemberIdentity("mass", n), "P::A::mass");
  EXPECT_EQ(canonicalOwnedMemberIdentity("go", n), "P::A::go");
  EXPECT_EQ(canonicalOwnedMemberIdentity("none", n), "");
  EXPECT_EQ(canonicalOwnedMemberIdentity("", n), "");
}

// The whole computation on candidates of the demo model.
struct IdentityForCandidate : modeler_test::ModelerCommandFixture {
  std::size_t stages() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      if (entry.path().filename().string().starts_with("kavor-source-edit-")) ++n;
    }
    return n;
  }
  // The map of the draft's candidate; with `failure` the language server
  // fails once the draft is resolved.
  platform::Result<ModelerIdentityMap> mapFor(const std::string& documentJSON, const std::string& failure = "") {
    ModelerCommandRequest req = request(documentJSON);
    auto resolved = resolveModelerCommand(platform::background(), *analyzer, project.get(), req);
    EXPECT_TRUE(resolved) << resolved.error().message;
    if (!resolved) return platform::fail("unresolved");
    auto candidate = resolved->build(original);
    EXPECT_TRUE(candidate);
    if (!failure.empty()) analyzer->failWith(failure);
    return canonicalModelerIdentityMapForCandidate(platform::background(), *analyzer, project.get(), vehicle,
                                                   *candidate, req.document);
  }
};

TEST_F(IdentityForCandidate, DrawnThingsMapToTheirQualifiedNamesAndTheStageIsGone) {
  auto wheelMap = mapFor(wheel());
  ASSERT_TRUE(wheelMap) << wheelMap.error().message();
  EXPECT_EQ(*wheelMap, (ModelerIdentityMap{{"d1", "Demo::Wheel"}}));
  auto piston = mapFor(document(R"("elements":[)" + element("d2", "part-definition", "Piston", "Demo::Engine") + "]"));
  ASSERT_TRUE(piston) << piston.error().message();
  EXPECT_EQ(*piston, (ModelerIdentityMap{{"d2", "Demo::Engine::Piston"}}));
  EXPECT_EQ(stages(), 0u);

  auto failed = mapFor(wheel(), "the language server went away");
  EXPECT_FALSE(failed);
  EXPECT_EQ(stages(), 0u);
}

}  // namespace
}  // namespace kavor::handlers
