// The engine's two model walks over the behaviour, connection and
// requirement constructs: the nodes they make, the entries performed actions
// and exhibited states give their owner, and what they must not see (the
// body of an exhibited state, successions implied by `then`). The engine's
// headers are reached by path: the server has folders of the same names.
#include <gtest/gtest.h>

#include <set>
#include <string>

// The engine's protocol records first: the walks' headers name them.
#include "../../../src/lsp/protocol.h"
#include "../../../src/graph/model_members.h"
#include "../../../src/graph/model_nodes.h"
#include "../../../src/platform/json.h"
#include "analysis/analysis.h"

namespace sysmlls::analysis {
namespace {

TEST(EngineWalk, BehaviourAndConnectionConstructs) {
  const char* text =
      "package P {\n"
      "  part def Car {\n"
      "    perform action drive : Drive;\n"
      "    exhibit state states : CarStates {\n"
      "      state on;\n"
      "    }\n"
      "    connect a to b;\n"
      "    first drive then stop;\n"
      "  }\n"
      "  action def Drive {\n"
      "    first start;\n"
      "    then action accelerate;\n"
      "    fork f;\n"
      "  }\n"
      "  state def CarStates {\n"
      "    entry; then off;\n"
      "    state off;\n"
      "    transition first off then on;\n"
      "  }\n"
      "  connection def Link;\n"
      "  action act;\n"
      "  requirement def R { subject v : Car; }\n"
      "}\n";
  auto doc = parseDocument("file:///w.sysml", Language::SysML, text);
  ASSERT_EQ(syntaxDiagnostics(*doc), Json::array());
  std::string body = modelAnswer(*doc).dump(-1, ' ', false, Json::error_handler_t::replace);
  auto model = kavor::platform::decodeJSON<kavor::lsp::ModelResult>(body);
  ASSERT_TRUE(model.has_value());
  kavor::graph::Mapper m;
  m.model = &*model;
  ASSERT_TRUE(model->Elements.has_value());
  for (const auto& e : *model->Elements) kavor::graph::collectModelNodes(m, false, {}, "", e);
  for (const auto& e : *model->Elements) kavor::graph::applyModelMembers(m, nullptr, {}, e);
  std::set<std::string> ids;
  const kavor::graph::Node* car = nullptr;
  for (const auto& n : m.graph.Nodes) {
    ids.insert(n.ID);
    if (n.ID == "P::Car") car = &n;
  }
  for (const char* want : {"P", "P::Car", "P::Drive", "P::CarStates", "P::act", "P::R"})
    EXPECT_TRUE(ids.count(want)) << want;
  // The exhibited state's body, the connection definition and the
  // successions make no nodes.
  for (const auto& id : ids) {
    EXPECT_EQ(id.find("P::Car::on"), std::string::npos);
    EXPECT_NE(id, "P::Link");
  }
  ASSERT_NE(car, nullptr);
  ASSERT_TRUE(car->PerformActions.has_value());
  EXPECT_EQ(*car->PerformActions, std::vector<std::string>{"drive : Drive"});
  ASSERT_TRUE(car->ExhibitStates.has_value());
  EXPECT_EQ(car->ExhibitStates->size(), 1u);
}

}  // namespace
}  // namespace sysmlls::analysis
