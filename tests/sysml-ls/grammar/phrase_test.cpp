// The phrases, names, symbol details and kinds of the connection, behaviour,
// requirement, view and KerML constructs, as the engine's readers compare
// them, and the children filter for the forms that report no element.
#include <gtest/gtest.h>

#include <string>

#include "analysis/analysis.h"
#include "support/schema_check.h"

namespace sysmlls::analysis {
namespace {

// Parses small bodies and compares what the model and the document symbols report for the members.
// The first test wraps one member in an owner that allows it, then reads the same element twice,
// from modelAnswer and from documentSymbols. The second feeds in members that should leave no
// trace in the model and counts what remains. The third does the two-sided comparison for KerML
// declarations at the top level. The expected strings are compared exactly, so a changed phrase or
// symbol detail shows up here.
struct PhraseCase {
  // Must be a body that permits the member, since the semantic diagnostics have to be empty. `fork
  // f;` thus sits in an action def and not in a part def.
  const char* owner;   // the wrapping body's head, e.g. "action def W"
  const char* member;  // the construct, the first member of the body
  const char* type;
  // A form that merely refers to something takes the last segment of the reference: `perform
  // engine.drive;` expects `drive` and `exit a.b;` expects `b`. Where nothing supplies a name, the
  // model must hold an empty string.
  const char* name;
  const char* detail;  // "" when the element gets no symbol (no name)
  // Compared only when detail is not empty; the rows without a symbol carry 0 as a filler.
  int kind;
};

// Each row runs through the parser, the model and the symbols in turn. The ASSERT checks end the
// whole test at the first row that breaks them, so later rows are not tried; the EXPECT checks let
// the loop go on.
TEST(Phrases, EveryConstructGetsItsPhraseNameAndSymbol) {
  const PhraseCase cases[] = {
      // Connections, flows, allocations.
      {"part def W", "connection c : C connect a.p to b.q;", "connection", "c", "ConnectionUsage", 8},
      {"part def W", "connect a to b;", "connection", "", "", 0},
      {"part def W", "interface i : I connect a.p to b.q;", "interface", "i", "InterfaceUsage", 8},
      {"part def W", "allocation x : A allocate a to b;", "allocation", "x", "AllocationUsage", 8},
      {"part def W", "allocate a to b;", "allocation", "", "", 0},
      {"part def W", "flow f of T from a.x to b.y;", "flow", "f", "FlowUsage", 8},
      {"part def W", "succession flow s of T from a to b;", "succession flow", "s", "SuccessionFlowUsage", 24},
      {"part def W", "message m of P from a to b;", "message", "m", "FlowUsage", 24},
      {"part def W", "binding n bind a = b;", "binding", "n", "BindingConnectorAsUsage", 8},
      {"part def W", "succession s first a then b;", "succession", "s", "SuccessionAsUsage", 24},
      {"connection def W", "end part e : E;", "part", "e", "PartUsage", 8},
      // Behaviour.
      {"action def W", "action a : A;", "action", "a", "ActionUsage", 12},
      {"part def W", "perform action d : Drive;", "perform action", "d", "PerformActionUsage", 12},
      {"part def W", "perform engine.drive;", "perform action", "drive", "PerformActionUsage", 12},
      {"action def W", "fork f;", "fork", "f", "ForkNode", 12},
      {"action def W", "join j;", "join", "j", "JoinNode", 12},
      {"action def W", "merge m;", "merge", "m", "MergeNode", 12},
      {"action def W", "decide d;", "decide", "d", "DecisionNode", 12},
      {"action def W", "action r accept s : S via p;", "accept", "r", "AcceptActionUsage", 12},
      {"action def W", "action t send x to y;", "send", "t", "SendActionUsage", 12},
      {"action def W", "action u assign x := 1;", "assign", "u", "AssignmentActionUsage", 12},
      {"action def W", "action v terminate;", "terminate", "v", "TerminateActionUsage", 12},
      {"action def W", "if c { }", "if", "", "", 0},
      {"action def W", "while c { }", "while", "", "", 0},
      {"action def W", "loop { }", "loop", "", "", 0},
      {"action def W", "for i in xs { }", "for", "", "", 0},
      {"state def W", "state s parallel { }", "state", "s", "StateUsage", 12},
      {"part def W", "exhibit state s : S;", "exhibit state", "s", "ExhibitStateUsage", 12},
      {"state def W", "entry action e : E;", "entry action", "e", "ActionUsage", 12},
      {"state def W", "do action d;", "do action", "d", "ActionUsage", 12},
      {"state def W", "exit a.b;", "exit action", "b", "ActionUsage", 12},
      {"state def W", "transition t first a then b;", "transition", "t", "TransitionUsage", 24},
      {"state def W", "accept e then s;", "transition", "", "", 0},
      {"part def W", "calc c : C;", "calc", "c", "CalculationUsage", 12},
      {"calc def W", "return attribute r : Real;", "attribute", "r", "AttributeUsage", 7},
      {"part def W", "constraint c;", "constraint", "c", "ConstraintUsage", 8},
      {"requirement def W", "require constraint c;", "constraint", "c", "ConstraintUsage", 8},
      {"requirement def W", "assume constraint a;", "assumption", "a", "ConstraintUsage", 8},
      {"part def W", "assert not constraint x;", "assert constraint", "x", "AssertConstraintUsage", 8},
      // Requirements, cases, views.
      {"part def W", "requirement r : R;", "requirement", "r", "RequirementUsage", 19},
      {"part def W", "satisfy R by v;", "satisfy requirement", "R", "SatisfyRequirementUsage", 8},
      {"requirement def W", "verify requirement v : V;", "verify requirement", "v", "RequirementUsage", 8},
      {"requirement def W", "frame concern c;", "concern", "c", "ConcernUsage", 19},
      {"requirement def W", "subject s : S;", "subject", "s", "RefUsage", 7},
      {"requirement def W", "subject;", "subject", "", "", 0},
      {"use case def W", "actor a : A;", "actor", "a", "PartUsage", 7},
      {"requirement def W", "stakeholder s : S;", "stakeholder", "s", "PartUsage", 7},
      {"case def W", "objective o;", "objective", "o", "RequirementUsage", 19},
      {"part def W", "use case u : U;", "use case", "u", "UseCaseUsage", 8},
      {"part def W", "analysis a : A;", "analysis", "a", "AnalysisCaseUsage", 8},
      {"part def W", "verification v : V;", "verification", "v", "VerificationCaseUsage", 8},
      {"use case def W", "include use case x : T;", "include use case", "x", "IncludeUseCaseUsage", 8},
      {"use case def W", "include T;", "include use case", "T", "IncludeUseCaseUsage", 8},
      {"part def W", "viewpoint vp : VP;", "viewpoint", "vp", "ViewpointUsage", 19},
      {"part def W", "view v : V { expose P::*; render asTreeDiagram; }", "view", "v", "ViewUsage", 8},
  };
  for (const PhraseCase& c : cases) {
    std::string text = std::string(c.owner) + " {\n  " + c.member + "\n}\n";
    SCOPED_TRACE(text);
    auto doc = parseDocument("file:///p.sysml", Language::SysML, text);
    EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
    // Names such as `C` or `a.p` are not declared in these texts, and the list must be empty all
    // the same.
    EXPECT_EQ(semanticDiagnostics(*doc), Json::array());
    Json model = modelAnswer(*doc);
    // Checks the shape of the whole answer, beyond the few fields compared below.
    EXPECT_TRUE(testing::SchemaChecker::modelResult().check(model).empty());
    const Json& kids = model["elements"][0]["children"];
    // One member must give exactly one child: the ends of a connector or the contents of a nested
    // body may not appear beside it. This has to hold before kids[0] is read.
    ASSERT_EQ(kids.size(), 1u) << model.dump();
    EXPECT_EQ(kids[0]["type"], c.type);
    EXPECT_EQ(kids[0]["name"], c.name);
    Json symbols = documentSymbols(*doc);
    ASSERT_EQ(symbols.size(), 1u);
    // A nameless element appears in the model but not among the symbols. The owner's symbol must
    // then lack the `children` key altogether, not hold an empty array, and the row ends here
    // because there is no child symbol to read.
    if (std::string(c.detail).empty()) {
      EXPECT_FALSE(symbols[0].contains("children")) << symbols.dump();
      continue;
    }
    ASSERT_TRUE(symbols[0].contains("children")) << symbols.dump();
    const Json& s = symbols[0]["children"][0];
    EXPECT_EQ(s["detail"], c.detail);
    EXPECT_EQ(s["kind"], c.kind);
    std::string detail = c.detail;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& ch : detail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // True for rows whose phrase is exactly `transition` or contains `succession`, which includes
    // `succession flow`.
    bool referring = std::string(c.type) == "transition" || std::string(c.type).find("succession") != std::string::npos;
    // Works in both directions. `succession flow` with `SuccessionFlowUsage` gives true on both
    // sides, and `message` with `FlowUsage` gives false on both. A detail that gained or lost one
    // of these words would fail even if the table were edited to match.
    EXPECT_EQ(detail.find("transition") != std::string::npos || detail.find("succession") != std::string::npos,
              referring);
  }
}

// The five top-level declarations are read by index below, so their order in the text matters, and
// a new one belongs at the end.
TEST(Phrases, FormsThatReportNoElement) {
  // `then x;`, `first x;`, `entry;`, expose, filter and render members and
  // the ends of connectors are not elements; a member after `then` is, with
  // `then` inside its range; an exhibited state's body reports nothing.
  auto doc = parseDocument("file:///n.sysml", Language::SysML,
                           "action def A {\n  first s;\n  then b;\n  then action c;\n  connect x to y;\n}\n"
                           "state def S {\n  entry; then off;\n  state off;\n}\n"
                           "part def P {\n  exhibit state e {\n    state on;\n  }\n}\n"
                           "view def V {\n  filter @M;\n  render asTreeDiagram;\n  part q;\n}\n"
                           "view v {\n  expose P::*;\n}\n");
  EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
  Json model = modelAnswer(*doc);
  const Json& els = model["elements"];
  ASSERT_EQ(els.size(), 5u);
  // Of the four members of `A`, `first s;` and `then b;` drop out, which leaves the action and the
  // connection.
  ASSERT_EQ(els[0]["children"].size(), 2u) << els[0].dump();
  EXPECT_EQ(els[0]["children"][0]["type"], "action");
  EXPECT_EQ(els[0]["children"][0]["range"]["start"], (Json{{"line", 3}, {"character", 2}}));
  EXPECT_EQ(els[0]["children"][1]["type"], "connection");
  // Neither `entry;` nor `then off;` counts, only the declared state.
  ASSERT_EQ(els[1]["children"].size(), 1u);
  EXPECT_EQ(els[1]["children"][0]["name"], "off");
  ASSERT_EQ(els[2]["children"].size(), 1u);
  // The exhibited state itself is reported, but `state on;` inside it is not. Its children must be
  // an empty array, not an absent key.
  EXPECT_EQ(els[2]["children"][0]["children"], Json::array());
  ASSERT_EQ(els[3]["children"].size(), 1u);
  EXPECT_EQ(els[3]["children"][0]["name"], "q");
  // The view holds only an expose member, so nothing is left to report.
  EXPECT_EQ(els[4]["children"], Json::array());
}

// The phrase is the keyword as written, except that `namespace` is reported as `package`. The
// symbol detail keeps them apart, as it expects `Namespace`.
TEST(Phrases, KerMLKeywordsAreThePhrases) {
  struct KerMLCase {
    const char* text;
    const char* type;
    const char* detail;
  };
  const KerMLCase cases[] = {
      {"namespace N;", "package", "Namespace"},       {"type T;", "type", "Type"},
      {"classifier C;", "classifier", "Classifier"},  {"class C;", "class", "Class"},
      {"struct S;", "struct", "Structure"},           {"datatype D;", "datatype", "DataType"},
      {"assoc A;", "assoc", "Association"},           {"assoc struct A;", "assoc struct", "AssociationStructure"},
      {"behavior B;", "behavior", "Behavior"},        {"function F;", "function", "Function"},
      {"predicate P;", "predicate", "Predicate"},     {"interaction I;", "interaction", "Interaction"},
      {"metaclass M;", "metaclass", "Metaclass"},     {"feature f;", "feature", "Feature"},
      {"step s;", "step", "Step"},                    {"expr e;", "expr", "Expression"},
      {"bool b;", "bool", "BooleanExpression"},       {"inv i;", "inv", "Invariant"},
      {"connector c from a to b;", "connector", "Connector"},
      {"binding b of x = y;", "binding", "BindingConnector"},
      {"succession s first a then b;", "succession", "Succession"},
      {"flow f from a to b;", "flow", "Flow"},
      {"succession flow f from a to b;", "succession flow", "SuccessionFlow"},
      {"multiplicity m [1];", "multiplicity", "MultiplicityRange"},
  };
  // Each text is a single declaration at the root, so the element and its symbol are read at index
  // 0 with no owner around them.
  for (const KerMLCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parseDocument("file:///k.kerml", Language::KerML, c.text);
    EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
    Json model = modelAnswer(*doc);
    ASSERT_EQ(model["elements"].size(), 1u);
    EXPECT_EQ(model["elements"][0]["type"], c.type);
    Json symbols = documentSymbols(*doc);
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0]["detail"], c.detail);
  }
  // Relationship declarations are not elements.
  auto doc = parseDocument("file:///r.kerml", Language::KerML,
                           "specialization S subclassifier A specializes B;\nsubtype X :> Y;\nclass Z;");
  EXPECT_EQ(syntaxDiagnostics(*doc), Json::array());
  // Three statements go in and only `class Z;` is counted. The specialization and the subtype must
  // still parse without a diagnostic.
  EXPECT_EQ(modelAnswer(*doc)["elements"].size(), 1u);
}

}  // namespace
}  // namespace sysmlls::analysis
