/*
 * Maps a fixture of usages through ModelToGraph and checks what the graph gains from it: nodes and
 * edges through checkGraph, then feature flows, satisfactions and warnings as whole values. The
 * working directory is changed for the mapping and restored by a scope guard, because the relative
 * file path is itself part of the expected flow and satisfaction records.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "graph/model_mapper.h"
#include "platform/scope_exit.h"
#include "recovery_harness.h"
#include "support/files.h"

namespace kavor::graph::testing {
namespace {

// The usage-level passes together on one small model, mapped the way
// `kavor-devtool map` maps it from the repository root.
TEST(UsageFixture, MapsWhatTheUsagePassesAdd) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(test::sourceDir());
  platform::ScopeExit back([&] { std::filesystem::current_path(before); });
  const lsp::ModelResult model = modelFromJSON(test::readFixture("recovery/usage.model.json"));
  const std::string file = "tests/fixtures/recovery/usage.sysml";
  platform::Result<Graph> mapped = ModelToGraph(file, &model);
  ASSERT_TRUE(mapped) << mapped.error().message();
  const Graph& g = *mapped;

  checkGraph(g, json(R"({
      "nodes": [
        {"id": "U::SpeedReq", "kind": "requirement", "usageKeyword": "requirement def",
         "compartments": [{"name": "subject", "entries": ["v : Vehicle"]},
                          {"name": "require constraints", "entries": ["{ speed < 200 }"]}]},
        {"id": "U::Drive", "kind": "use_case"},
        {"id": "driver", "kind": "actor", "parentId": "U"},
        {"id": "U::Total", "doc": "docking + a + b == limit"},
        {"id": "U::go", "lane": "e"},
        {"id": "U::total", "kind": "calculation", "usageKeyword": "calc", "declaredType": "Compute", "parentId": "U"}],
      "edges": [
        {"id": "U::Drive:association:driver:"},
        {"id": "U::CheckSpeed:verify:U::SpeedReq:"},
        {"id": "U::e:binding:U::w:"},
        {"id": "U::go:allocation:U::e:"},
        {"id": "U::e:association:U::w:", "backing": {"type": "relationship_block", "name": "connect"}},
        {"id": "U::w:association:U::e:", "backing": {"type": "relationship_block", "name": "flow"}}]})"));

  ASSERT_TRUE(g.FeatureFlows);
  ASSERT_EQ(g.FeatureFlows->size(), 2u);
  // The two kinds of flow fill their ends differently. A message points straight at the features,
  // such as `U::Vehicle::engine::a`, and leaves the feature texts empty; a flow points at the
  // parts and keeps `engine.torqueOut` and `wheel.torqueIn` as text.
  const FeatureFlow message{"U::Vehicle", "U::Vehicle::engine::a", "U::Vehicle::wheel::b", "", "", "message", "ping",
                            file, 6};
  const FeatureFlow flow{"U::Vehicle", "U::Vehicle::engine", "U::Vehicle::wheel", "engine.torqueOut",
                         "wheel.torqueIn", "flow", "Torque", file, 5};
  EXPECT_EQ((*g.FeatureFlows)[0], message);
  EXPECT_EQ((*g.FeatureFlows)[1], flow);

  ASSERT_TRUE(g.UsageSatisfactions);
  ASSERT_EQ(g.UsageSatisfactions->size(), 1u);
  const UsageSatisfaction satisfaction{"U::Vehicle", "speedReq", "U::Vehicle::speedReq", "SpeedReq", "U::SpeedReq",
                                       "U::Vehicle::engine::ctrl", file, 7};
  EXPECT_EQ(g.UsageSatisfactions->front(), satisfaction);

  std::vector<std::tuple<std::string, std::string, std::int64_t>> warnings;
  if (g.Warnings) {
    for (const GraphWarning& w : *g.Warnings) warnings.emplace_back(w.Code, w.Name, w.Line);
  }
  const std::vector<std::tuple<std::string, std::string, std::int64_t>> expected = {
      {"relationship.endpoint_unresolved", "nowhere", 36}, {"connection.connect_undrawn", "", 15}};
  EXPECT_EQ(warnings, expected);
}

}  // namespace
}  // namespace kavor::graph::testing
