#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "graph/model_mapper.h"
#include "platform/scope_exit.h"
#include "recovery_harness.h"
#include "support/files.h"

namespace kavor::graph::testing {
namespace {

// The state-machine and activity passes together on one small model,
// mapped the way `kavor-devtool map` maps it from the repository root.
class BehaviourFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(test::sourceDir());
    platform::ScopeExit back([&] { std::filesystem::current_path(before); });
    model_ = modelFromJSON(test::readFixture("recovery/behaviour.model.json"));
    platform::Result<Graph> mapped = ModelToGraph("tests/fixtures/recovery/behaviour.sysml", &model_);
    ASSERT_TRUE(mapped) << mapped.error().message();
    graph_ = std::move(*mapped);
  }

  const Node* node(const std::string& id) const {
    for (const Node& n : graph_.Nodes) {
      if (n.ID == id) return &n;
    }
    return nullptr;
  }

  std::set<std::string> edgeIDs(std::string_view kind, std::string_view sourcePrefix = "") const {
    std::set<std::string> out;
    for (const Edge& e : graph_.Edges) {
      if (e.Kind == kind && e.Source.starts_with(sourcePrefix)) out.insert(e.ID);
    }
    return out;
  }

  lsp::ModelResult model_;
  Graph graph_;
};

TEST_F(BehaviourFixture, StatesCarryTheirNestingAndDetails) {
  for (const char* id : {"B::Lamp::off", "B::Lamp::on", "B::Lamp::busy", "B::Lamp::parallelMode", "B::Lamp::on::bright",
                         "B::Lamp::on::dimmed", "B::Lamp::busy::a", "B::Lamp::busy::b", "B::Lamp::parallelMode::x",
                         "B::lampStates::idle", "B::lampStates::running", "B::mode::manual", "B::mode::auto"}) {
    SCOPED_TRACE(id);
    const Node* n = node(id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Kind, "state");
    EXPECT_EQ(n->UsageKeyword, "state");
    ASSERT_TRUE(n->State);
    EXPECT_TRUE(n->State->EntryActions && n->State->DoActions && n->State->ExitActions);
  }
  checkGraph(graph_, json(R"j({"nodes": [
      {"id": "B::Lamp::on", "state": {"isComposite": true, "entryActions": ["action glow"], "doActions": [], "exitActions": []}},
      {"id": "B::Lamp::on::bright", "parentId": "B::Lamp::on"},
      {"id": "B::Lamp::on::dimmed", "parentId": "B::Lamp::on"},
      {"id": "B::Lamp::busy", "state": {"isComposite": true, "isParallel": true}},
      {"id": "B::Lamp::busy::a", "parentId": "B::Lamp::busy"},
      {"id": "B::Lamp::busy::b", "parentId": "B::Lamp::busy"},
      {"id": "B::Lamp::parallelMode", "state": {"isComposite": true}},
      {"id": "B::Lamp::initial", "kind": "pseudo_state"},
      {"id": "B::lampStates::initial", "kind": "pseudo_state"}]})j"));
  for (const char* id : {"B::Lamp::off", "B::Lamp::on", "B::Lamp::busy", "B::Lamp::parallelMode"}) {
    EXPECT_EQ(node(id)->ParentID, "") << id;
  }
  EXPECT_FALSE(node("B::Lamp::parallelMode")->State->IsParallel);
}

TEST_F(BehaviourFixture, ExactlyTheWrittenTransitions) {
  const std::set<std::string> expected = {
      "B::Lamp::initial:transition:B::Lamp::off:",
      "B::Lamp::off:transition:B::Lamp::on:switchOn",
      "B::Lamp::on:transition:B::Lamp::off:toOff",
      "B::Lamp::on::bright:transition:B::Lamp::on::dimmed:tick",
      "B::Lamp::on::dimmed:transition:B::Lamp::on::bright:brighten\nboost [highPower] / action warn",
      "B::lampStates::initial:transition:B::lampStates::idle:",
      "B::lampStates::idle:transition:B::lampStates::running:go",
      "B::mode::manual:transition:B::mode::auto:",
  };
  EXPECT_EQ(edgeIDs("transition"), expected);
}

TEST_F(BehaviourFixture, ActivityNodesAndPorts) {
  checkGraph(graph_, json(R"j({"nodes": [
      {"id": "B::Make::start", "kind": "pseudo_state"},
      {"id": "B::Make::fork__1", "kind": "fork"},
      {"id": "B::Make::join__2", "kind": "fork", "usageKeyword": "join"},
      {"id": "B::Make::decide__3", "kind": "decision"},
      {"id": "B::Make::merge__4", "kind": "decision", "usageKeyword": "merge"},
      {"id": "B::Make::while (n < 3)__5", "kind": "action", "usageKeyword": "action", "actionDetail": "while (n < 3)"}]})j"),
             json(R"j({"nodes": [{"id": "B::Snap::start"}]})j"));
  const std::vector<std::pair<std::string, Port>> ports = {
      {"B::Make::check", Port{.Name = "blank", .Direction = "in", .Type = "Blank"}},
      {"B::Make", Port{.Name = "raw", .Direction = "in", .Type = "Stock"}},
  };
  for (const auto& [id, port] : ports) {
    SCOPED_TRACE(id);
    ASSERT_NE(node(id), nullptr);
    ASSERT_TRUE(node(id)->Ports);
    EXPECT_EQ(*node(id)->Ports, std::vector<Port>{port});
  }
}

TEST_F(BehaviourFixture, ExactlyTheWrittenSuccessions) {
  const std::string p = "B::Make::";
  auto succession = [&](std::string from, std::string to, std::string label = "") {
    return p + from + ":action_succession:" + p + to + ":" + label;
  };
  const std::set<std::string> expected = {
      succession("start", "fork__1"),           succession("fork__1", "cut"),
      succession("fork__1", "drill"),           succession("cut", "join__2"),
      succession("drill", "join__2"),           succession("join__2", "check"),
      succession("check", "decide__3"),         succession("decide__3", "pack", "check.ok"),
      succession("decide__3", "scrap", "not check.ok"), succession("pack", "merge__4"),
      succession("scrap", "merge__4"),          succession("merge__4", "ship"),
      succession("ship", "while (n < 3)__5"),   succession("while (n < 3)__5", "polish", "n < 3"),
      succession("polish", "rinse"),            succession("rinse", "while (n < 3)__5", "repeat"),
  };
  EXPECT_EQ(edgeIDs("action_succession", "B::Make"), expected);
  checkGraph(graph_, json(R"j({"edges": [
      {"id": "B::Make::cut.blankOut:flow:B::Make::drill.blankIn:Blank", "kind": "flow"},
      {"id": "B::Make::drill.x:binding:B::Make::ship.y:", "kind": "binding"},
      {"id": "B::Snap::focus:action_succession:B::Snap::shoot:"},
      {"id": "B::work::grab:action_succession:B::work::place:"},
      {"id": "B::assemble::weld:action_succession:B::assemble::paint:"}]})j"));
}

}  // namespace
}  // namespace kavor::graph::testing
