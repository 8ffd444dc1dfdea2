// Members that only some bodies allow: read everywhere, and a warning (never
// an error) where the owner's body has no place for them.
#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis.h"

namespace sysmlls::analysis {
namespace {

// Checks which members draw a misplacement warning and in which bodies. Each case is parsed, must
// have no syntax diagnostics, and has its misplacement warnings flattened into one string that is
// compared with the expected one. Cases come in allowed and disallowed variants, so both a lost
// warning and a needless one are caught. A separate test holds KerML to no semantic diagnostics.
struct PlacementCase {
  const char* name;
  const char* text;
  const char* want;  // "line:col message" of each misplacement warning, or ""
};

TEST(Placement, MembersOutsideTheirBodiesAreWarnedAbout) {
  const PlacementCase cases[] = {
      {"transition in a part def", "part def P {\n  transition first a then b;\n}",
       "1:2 'transition' has no meaning inside a part def; it is ignored\n"},
      {"transition in a state", "state def S {\n  transition first a then b;\n}", ""},
      {"transition in an exhibited state", "part def P {\n  exhibit state s {\n    transition first a then b;\n  }\n}",
       ""},
      {"entry in an action def", "action def A {\n  entry;\n}",
       "1:2 'entry' has no meaning inside a action def; it is ignored\n"},
      {"entry in a state", "state s {\n  entry action a;\n  do action b;\n  exit;\n}", ""},
      {"target transition in an action", "action def A {\n  accept e then b;\n}",
       "1:2 'accept' has no meaning inside a action def; it is ignored\n"},
      {"fork in a part def", "part def P {\n  fork f;\n}", "1:2 'fork' has no meaning inside a part def; it is ignored\n"},
      {"fork in a state", "state def S {\n  fork f;\n}", "1:2 'fork' has no meaning inside a state def; it is ignored\n"},
      {"control nodes in an action", "action def A {\n  fork f; join j; merge m; decide d;\n}", ""},
      {"send in a package", "package P {\n  send x to y;\n}", "1:2 'send' has no meaning inside a package; it is ignored\n"},
      {"action nodes in a calculation", "calc def C {\n  first s;\n  then assign x := 1;\n  terminate;\n}", ""},
      {"initial node in a part def", "part def P {\n  first s;\n}",
       "1:2 'first' has no meaning inside a part def; it is ignored\n"},
      {"if action at the root", "if c { }", "0:0 'if' has no meaning inside a namespace; it is ignored\n"},
      {"loop in a use case", "use case def U {\n  loop { }\n}", ""},
      {"subject in a part def", "part def P {\n  subject s;\n}",
       "1:2 'subject' has no meaning inside a part def; it is ignored\n"},
      {"subject in a requirement", "requirement def R {\n  subject s;\n  require constraint c;\n  assume a;\n}", ""},
      {"actor in an action", "action def A {\n  actor a;\n}", "1:2 'actor' has no meaning inside a action def; it is ignored\n"},
      {"actor in a use case", "use case u {\n  actor a;\n  objective o;\n}", ""},
      {"require in a part def", "part def P {\n  require constraint c;\n}",
       "1:2 'require' has no meaning inside a part def; it is ignored\n"},
      {"frame in a viewpoint", "viewpoint def V {\n  frame c;\n  stakeholder s;\n}", ""},
      {"objective in a part", "part p {\n  objective { }\n}",
       "1:2 'objective' has no meaning inside a part; it is ignored\n"},
      {"expose in a part def", "part def P {\n  expose A::*;\n}",
       "1:2 'expose' has no meaning inside a part def; it is ignored\n"},
      {"render in a package", "package P {\n  render asTree;\n}",
       "1:2 'render' has no meaning inside a package; it is ignored\n"},
      {"expose and render in a view", "view v {\n  expose A::*;\n  render asTree;\n}\nview def V {\n  render rendering r;\n}",
       ""},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseDocument("file:///p.sysml", Language::SysML, c.text);
    EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
    std::string got;
    for (const Json& d : semanticDiagnostics(*doc)) {
      // Checked before the filter below, so it covers semantic diagnostics of other codes too. In
      // the Language Server Protocol, severity 2 is a warning.
      EXPECT_EQ(d["severity"], 2);
      // Other codes stay out of the comparison, so they cannot disturb the expected text.
      if (d["code"] != "semantic.misplaced") continue;
      // Warnings are joined in the order they arrive, each ended by a newline. The expected
      // strings therefore need that newline as well.
      got += std::to_string(d["range"]["start"]["line"].get<int>()) + ":" +
             std::to_string(d["range"]["start"]["character"].get<int>()) + " " + d["message"].get<std::string>() + "\n";
    }
    // An unexpected second warning fails here too, because it lengthens the string.
    EXPECT_EQ(got, c.want);
  }
}

// Asks for no semantic diagnostic of any code, which is stricter than the filter in the test
// above.
TEST(Placement, KerMLIsNeverMisplaced) {
  auto doc = parseDocument("file:///k.kerml", Language::KerML, "class C { succession a then b; }");
  EXPECT_EQ(semanticDiagnostics(*doc), Json::array());
}

}  // namespace
}  // namespace sysmlls::analysis
