#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/behaviour_view.h"
#include "recovery_harness.h"
#include "support/temp_dir.h"

#ifndef KAVOR_SYSML_LS_BINARY
#define KAVOR_SYSML_LS_BINARY ""
#endif

namespace kavor::graph::testing {
namespace {

// The source a statement a line: each "{" and ";" ends a line and each "}"
// stands on its own.
std::string aStatementALine(const std::string& oneLine) {
  std::string out;
  for (char c : oneLine) {
    if (c == '}') out += "\n";
    out += c;
    if (c == '{' || c == ';' || c == '}') out += "\n";
  }
  return out;
}

// A behaviour body nested in a definition or usage, mapped from its analysed
// model, is a diagram of its own, named as the model names it, drawing its
// nodes and its lines, whatever the line breaks: each diagram kind has its
// rows, at one and two levels down. (The model names a behaviour of a part
// usage under the part's definition, as it draws no box for the usage.)
TEST(BehaviourView, NestedBehaviourIsItsOwnDiagramWhateverTheLineBreaks) {
  if (std::string(KAVOR_SYSML_LS_BINARY).empty()) GTEST_SKIP() << "sysml-ls is not built";
  struct Row {
    std::string source, subject;
    std::vector<std::string> nodes;
    std::vector<std::pair<std::string, std::string>> edges;
  };
  const std::map<std::string_view, std::vector<Row>> rows = {
      {"state",
       {{"package T { part def Car { state modes { entry; then off; state off; state running; "
         "transition first off then running; } } }",
         "T::Car::modes",
         {"initial", "off", "running"},
         {{"initial", "off"}, {"off", "running"}}},
        {"package T { part def Car { part wheel { state turns { entry; then still; state still; state rolling; "
         "transition first still then rolling; } } } }",
         "T::Car::turns",
         {"initial", "still", "rolling"},
         {{"initial", "still"}, {"still", "rolling"}}}}},
      {"activity",
       {{"package T { part def Car { action drive { first start; then action go; then action halt; } } }",
         "T::Car::drive",
         {"start", "go", "halt"},
         {{"start", "go"}, {"go", "halt"}}},
        {"package Q { action def Drive { action run { first start; then action fuel; then action drive; } } }",
         "Q::Drive::run",
         {"start", "fuel", "drive"},
         {{"start", "fuel"}, {"fuel", "drive"}}},
        {"package Q { action def Outer { action mid { action inner { first start; then action x; then action y; } } } }",
         "Q::Outer::mid::inner",
         {"start", "x", "y"},
         {{"start", "x"}, {"x", "y"}}}}},
  };
  for (const BehaviourDiagramKind& kind : behaviourDiagramKinds()) {
    auto found = rows.find(kind.name);
    ASSERT_NE(found, rows.end()) << "no rows for the " << kind.name << " diagram";
    for (const Row& row : found->second) {
      for (const std::string& text : {row.source, aStatementALine(row.source)}) {
        SCOPED_TRACE(std::string(kind.name) + " " + row.subject + ":\n" + text);
        test::TempDir dir;
        const Graph graph = analysedGraph(KAVOR_SYSML_LS_BINARY, dir.write("model.sysml", text), "");
        std::optional<Graph> drawn = BehaviourGraph(graph, kind.kind, row.subject);
        if (!drawn) {
          ADD_FAILURE() << "no diagram";
          continue;
        }
        for (const std::string& name : row.nodes) {
          const std::string id = row.subject + "::" + name;
          EXPECT_TRUE(std::any_of(drawn->Nodes.begin(), drawn->Nodes.end(), [&](const Node& n) { return n.ID == id; }))
              << "no node " << id;
        }
        for (const auto& [from, to] : row.edges) {
          const std::string source = row.subject + "::" + from, target = row.subject + "::" + to;
          EXPECT_TRUE(std::any_of(drawn->Edges.begin(), drawn->Edges.end(),
                                  [&](const Edge& e) { return e.Source == source && e.Target == target; }))
              << "no line " << source << " -> " << target;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavor::graph::testing
