// The five constructs the engine explains with hints of its own: each of the
// four that are not the language gets exactly its own hint on the line of a
// diagnostic, and recovers into the model the engine then expects; a
// conjugated port type is the language and draws nothing.
#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis.h"
#include "support/engine_rules.h"
#include "syntax/line_map.h"

namespace sysmlls::analysis {
namespace {

struct HintCase {
  const char* text;
  int hint;              // 0: no diagnostic at all
  const char* type;      // the recovered element: the first element, or the first child of the first
  const char* name;
};

TEST(EngineHints, FiveConstructs) {
  const HintCase cases[] = {
      {"package P {\n  state machine def X {\n  }\n}", 1, "state def", "X"},
      {"package P {\n  association def A {\n  }\n}", 2, "connection def", "A"},
      {"package A::B {\n  part def C;\n}", 3, "package", "B"},
      {"part def P {\n  verify r by x;\n}", 4, "verify requirement", "r"},
      {"part def P {\n  port p : ~Q;\n}", 0, "port", "p"},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parseDocument("file:///h.sysml", Language::SysML, c.text);
    Json diagnostics = syntaxDiagnostics(*doc);
    for (const Json& d : semanticDiagnostics(*doc)) diagnostics.push_back(d);
    syntax::LineMap lines(c.text);
    std::string text = c.text;
    if (c.hint == 0) {
      EXPECT_EQ(diagnostics, Json::array());
    } else {
      ASSERT_FALSE(diagnostics.empty());
      int own = 0;
      for (const Json& d : diagnostics) {
        auto line = lines.lineText(static_cast<std::uint32_t>(d["range"]["start"]["line"].get<int>()));
        int hint = testing::rejectedConstructPattern(line);
        EXPECT_TRUE(hint == 0 || hint == c.hint) << d.dump();
        own += hint == c.hint;
      }
      EXPECT_EQ(own, 1);
    }
    Json model = modelAnswer(*doc);
    const Json& top = model["elements"][0];
    const Json& el = top["children"].empty() ? top : top["children"][0];
    EXPECT_EQ(el["type"], c.type);
    EXPECT_EQ(el["name"], c.name);
  }
}

}  // namespace
}  // namespace sysmlls::analysis
