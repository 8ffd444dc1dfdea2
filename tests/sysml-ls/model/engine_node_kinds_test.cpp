// The engine's model walk turns our type phrases into the node kinds the
// model format promises. The engine's headers are reached by path: the
// server has folders of the same names.
#include <gtest/gtest.h>

#include "../../../src/lsp/protocol.h"
#include "../../../src/graph/model_nodes.h"
#include "analysis/analysis.h"

namespace sysmlls::analysis {
namespace {

TEST(EngineNodeKinds, DefinitionPhrases) {
  struct Case {
    const char* declaration;
    const char* phrase;
    const char* nodeKind;
  };
  const Case cases[] = {
      {"attribute def A;", "attribute def", "attribute_definition"},
      {"enum def E;", "enum def", "enumeration"},
      {"occurrence def O;", "occurrence def", "occurrence_definition"},
      {"individual def I;", "occurrence def", "occurrence_definition"},
      {"item def I;", "item def", "item_definition"},
      {"part def P;", "part def", "block"},
      {"individual part def P;", "part def", "block"},
      {"port def P;", "port def", "port"},
      {"interface def I;", "interface def", "interface"},
      {"allocation def A;", "allocation def", "block"},
      {"flow def F;", "flow def", "flow_definition"},
      {"calc def C;", "calc def", "calculation"},
      {"constraint def C;", "constraint def", "constraint"},
      {"requirement def R;", "requirement def", "requirement"},
      {"concern def C;", "concern def", "block"},
      {"case def C;", "case def", "case"},
      {"analysis def A;", "analysis def", "analysis_case"},
      {"verification def V;", "verification def", "verification_case"},
      {"use case def U;", "use case def", "use_case"},
      {"view def V;", "view def", "view_definition"},
      {"viewpoint def V;", "viewpoint def", "block"},
      {"rendering def R;", "rendering def", "block"},
      {"metadata def M;", "metadata def", "block"},
      {"#Hazard def H;", "#Hazard def", "block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declaration);
    auto doc = parseDocument("file:///k.sysml", Language::SysML, c.declaration);
    Json model = modelAnswer(*doc);
    ASSERT_EQ(model["elements"].size(), 1u);
    std::string phrase = model["elements"][0]["type"].get<std::string>();
    EXPECT_EQ(phrase, c.phrase);
    auto kind = kavor::graph::modelNodeKind(phrase);
    EXPECT_TRUE(kind.found);
    EXPECT_EQ(kind.kind, c.nodeKind);
  }
  // Connection definitions make no node, and action and state definitions
  // are definitions the walk knows.
  for (const char* phrase : {"action def", "state def"}) EXPECT_TRUE(kavor::graph::isModelDefinitionType(phrase));
}

}  // namespace
}  // namespace sysmlls::analysis
