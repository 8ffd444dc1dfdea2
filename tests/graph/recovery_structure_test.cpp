/*
 * Maps one fixture through ModelToGraph, from a model stored as JSON and the source path beside
 * it, and compares the graph with hand-written expectations. The working directory is moved first,
 * because the import targets are expected as relative paths. Imports are compared field by field;
 * nodes, edges, feature relationships and flows go to checkGraph as two JSON documents, one of
 * records to find and one of records that must be absent. The last step looks through the warnings
 * for relationship codes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "graph/model_mapper.h"
#include "platform/file.h"
#include "platform/scope_exit.h"
#include "recovery_harness.h"
#include "support/files.h"

namespace kavor::graph::testing {
namespace {

// The structural passes together on one small model, mapped the way
// `kavor-devtool map` maps it from the repository root, so that paths are
// the relative ones a user gives.
TEST(RecoveryStructure, TheFixtureMapsToEveryStructuralRecord) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(test::sourceDir());
  // The working directory belongs to the whole process, so tests that run later in the same binary
  // would inherit the move. The guard undoes it even when a failed ASSERT returns early.
  platform::ScopeExit back([&] { std::filesystem::current_path(before); });

  const std::string dir = "tests/fixtures/recovery/structure";
  const std::string modelText = test::readFixture("recovery/structure/main.model.json");
  const lsp::ModelResult model = modelFromJSON(modelText);
  platform::Result<Graph> graph = ModelToGraph(dir + "/main.sysml", &model);
  ASSERT_TRUE(graph) << graph.error().message();
  const std::string other = dir + "/other.sysml";

  ASSERT_TRUE(graph->Imports);
  // The fields are line, start column, end column, target and file. The start is that of the
  // `import` keyword and the end lies just past the `;`: `import Nowhere::*;` has 18 characters,
  // so a start of 16 gives 34. An import whose target is not found keeps the written name and has
  // an empty file.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string, std::string>> imports = {
      {2, 5, 17, "Q", other},
      {3, 5, 32, "Q::Inner", other},
      {4, 5, 24, "Q::Inner::X", other},
      {5, 16, 34, "Nowhere", ""},
  };
  // Stops the test on a different count, since the loop uses one index for both lists.
  ASSERT_EQ(graph->Imports->size(), imports.size());
  for (std::size_t i = 0; i < imports.size(); ++i) {
    const Import& got = (*graph->Imports)[i];
    const auto& [line, start, end, target, file] = imports[i];
    SCOPED_TRACE(target);
    EXPECT_EQ(got.OwnerFQN, "P");
    EXPECT_EQ(got.Line, line);
    EXPECT_EQ(got.StartColumn, start);
    EXPECT_EQ(got.EndColumn, end);
    EXPECT_EQ(got.TargetFQN, target);
    EXPECT_EQ(got.TargetFile, file);
  }
  EXPECT_EQ((*graph->Imports)[3].SourceText, "import Nowhere::*;");

  ASSERT_TRUE(graph->FeatureFlows);
  // Counted here because the JSON below names only records to find, so an extra flow would pass
  // unnoticed; it lists just three of the four imports.
  ASSERT_EQ(graph->FeatureFlows->size(), 1u);

  // A port typed `~FuelPort` has its directions reversed: `fuel` is `in` on FuelPort but `out` on
  // `fuelIn`, and `temp` the other way round. The dependency with two sources becomes the node
  // `P::dependency@32`: Car and Engine lead to it and it leads to SubsetsCount, so the direct
  // edges are listed as absent. The target `Count` is absent too, since `SubsetsCount` is one name
  // and not a `subsets` keyword with a name after it.
  checkGraph(*graph, json(R"({
      "imports": [
        {"line": 2, "kind": "namespace", "visibility": "private", "visibilityImplicit": true,
         "sourceText": "import Q::*;"},
        {"line": 3, "kind": "namespace", "visibility": "public", "recursive": true},
        {"line": 4, "kind": "membership"}],
      "featureRelationships": [
        {"sourceFqn": "P::FuelPort::fuel", "target": "Fuel", "kind": "feature_typing", "line": 6},
        {"sourceFqn": "P::FuelPort::temp", "target": "baseTemp", "kind": "subsetting", "line": 6},
        {"sourceFqn": "P::FuelIf::supplier", "targetFqn": "P::FuelPort", "line": 10},
        {"sourceFqn": "P::Car::engine", "targetFqn": "P::Engine", "ownerFqn": "P::Car", "kind": "feature_typing",
         "line": 16},
        {"sourceFqn": "P::Car::limit", "target": "SubsetsCount", "targetFqn": "P::SubsetsCount",
         "kind": "feature_typing"},
        {"sourceFqn": "P::Car::fuelIn", "target": "~FuelPort", "targetFqn": "P::FuelPort"},
        {"sourceFqn": "P::car", "targetFqn": "P::Car", "kind": "feature_typing"},
        {"sourceFqn": "P::Größe::g", "target": "Real", "kind": "feature_typing"}],
      "nodes": [
        {"id": "P::FuelPort", "attributes": [
          {"name": "fuel", "type": "Fuel", "direction": "in", "relation": "typing"},
          {"name": "temp", "type": "baseTemp", "direction": "out", "relation": "subsetting"}]},
        {"id": "P::FuelIf", "ports": [
          {"name": "supplier", "type": "FuelPort", "relation": "typing", "reference": true},
          {"name": "consumer", "type": "FuelPort", "relation": "typing", "reference": true}]},
        {"id": "P::Car",
         "parts": [{"name": "engine", "type": "Engine", "relation": "typing"}],
         "attributes": [{"name": "limit", "type": "SubsetsCount", "relation": "typing"}],
         "ports": [{"name": "fuelIn", "type": "FuelPort", "relation": "typing", "conjugated": true,
                    "effectiveFeatures": [{"name": "fuel", "direction": "out"}, {"name": "temp", "direction": "in"}]}]},
        {"id": "P::SportsCar", "specializes": ["Car"]},
        {"id": "P::level", "declaredValue": "Level::high"},
        {"id": "P::dependency@32", "kind": "connection", "isNary": true, "parentId": "P"}],
      "edges": [
        {"id": "P::SportsCar:subclassification:P::Car:"},
        {"id": "P::car:feature_typing:P::Car:"},
        {"id": "P::Car:association:P::Engine:Mount [1] [0..*]", "label": "Mount", "sourceMultiplicity": "1",
         "targetMultiplicity": "0..*", "backing": {"type": "relationship_block", "name": "Mount", "fqn": "P::Mount",
                                                   "sourceEndName": "carEnd", "targetEndName": "engineEnd"}},
        {"id": "P::car:dependency:P::Engine:Use", "backing": {"fqn": "P::Use", "sourceEndName": "car",
                                                              "targetEndName": "Engine"}},
        {"id": "P::Car:dependency:P::dependency@32:"},
        {"id": "P::Engine:dependency:P::dependency@32:"},
        {"id": "P::dependency@32:dependency:P::SubsetsCount:"}],
      "featureFlows": [
        {"ownerFqn": "P::FuelIf", "sourceFqn": "P::FuelIf::supplier", "targetFqn": "P::FuelIf::consumer",
         "sourceFeature": "supplier.fuel", "targetFeature": "consumer.fuel", "kind": "association", "line": 13}]
    })"),
             json(R"({
      "featureRelationships": [{"target": "Count"}],
      "edges": [
        {"id": "P::car:subsetting:P::Car:"},
        {"id": "P::Car:dependency:P::SubsetsCount:"},
        {"id": "P::Engine:dependency:P::SubsetsCount:"},
        {"label": "Ghost"}, {"source": "Car", "target": "Engine"}],
      "nodes": [{"id": "P::Ghost"}, {"id": "Ghost"}]
    })"));
  // Warnings with other codes are accepted, and so is a graph that has no warning list at all.
  if (graph->Warnings) {
    for (const GraphWarning& w : *graph->Warnings) EXPECT_FALSE(w.Code.starts_with("relationship.")) << w.Code;
  }
}

}  // namespace
}  // namespace kavor::graph::testing
